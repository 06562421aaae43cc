#pragma once
// The desktop application object: non-unique (every start is its own
// process with its own window), registered with the session bus from the
// local command line, which keeps the arguments after the program name for
// the app's entry.

#include <gtkmm/application.h>

#include <functional>
#include <string>
#include <vector>

namespace qel {

class QelApplication : public Gtk::Application {
public:
    static constexpr const char* id = "com.tavrio.qel_app";

    // Sets the program name to the id, then makes the object. onActivate
    // builds the window (the composition root).
    static Glib::RefPtr<QelApplication> create(
        std::function<void(QelApplication&, const std::vector<std::string>&)> onActivate);

    const std::vector<std::string>& entryArguments() const { return entryArguments_; }

protected:
    explicit QelApplication(std::function<void(QelApplication&, const std::vector<std::string>&)> onActivate);

    bool local_command_line_vfunc(char**& arguments, int& exitStatus) override;
    void on_activate() override;

private:
    std::function<void(QelApplication&, const std::vector<std::string>&)> onActivate_;
    std::vector<std::string> entryArguments_;
};

}  // namespace qel
