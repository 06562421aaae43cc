#pragma once
// The root of the application's screens: the content of the main window. It
// holds the page stack (every page over its own NeonBackground), the notices
// and the modal layers, and its first page is the Gate. The screens inside
// find the program's AppContext through it.

#include "ui/app_scaffold.h"

namespace qel {

struct AppContext;
class Gate;

class QelApp : public AppScaffold {
public:
    // context outlives the view.
    explicit QelApp(AppContext& context);

    static constexpr const char* title = "TAVRIO QEL";

    Gate& gate() { return *gate_; }
    AppContext& context() { return context_; }

private:
    AppContext& context_;
    Gate* gate_;
};

}  // namespace qel
