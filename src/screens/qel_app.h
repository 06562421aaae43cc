#pragma once
// The root of the application's screens: the content of the main window. It
// holds the page stack (every page over its own NeonBackground), the notices
// and the modal layers, and its first page is the Gate.

#include "ui/app_scaffold.h"

namespace qel {

class Gate;

class QelApp : public AppScaffold {
public:
    QelApp();

    static constexpr const char* title = "TAVRIO QEL";

    Gate& gate() { return *gate_; }

private:
    Gate* gate_;
};

}  // namespace qel
