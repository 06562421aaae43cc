#pragma once
// Start at login through the XDG autostart directory: the entry
// "$XDG_CONFIG_HOME/autostart/tavrio-qel.desktop" exists exactly while the
// preference is on, and starts the program with "--minimized" when start
// minimised is on too.

#include <string>

#include "core/observable.h"
#include "core/task.h"

namespace qel {

class Autostart {
public:
    // program: the absolute path of the program to start (currentProgram()).
    // Follows Preferences::startAtLogin and startMinimized from now on,
    // starting with their present values.
    explicit Autostart(std::string program);
    Autostart(const Autostart&) = delete;
    Autostart& operator=(const Autostart&) = delete;

    // Completes once the entry matches the preferences as they are now.
    Task<void> settled();

    static std::string path();
    // The entry's text for that program.
    static std::string entryText(const std::string& program, bool minimized);
    // The running program's own path ("/proc/self/exe"), "" when unknown.
    static std::string currentProgram();

    static constexpr const char* kMinimizedFlag = "--minimized";

private:
    void changed();
    Task<void> writeAll();

    std::string program_;
    bool dirty_ = false;
    bool writing_ = false;
    Observable<int> idle_{0};  // counts finished writes
    Subscription atLogin_;
    Subscription minimized_;
};

}  // namespace qel
