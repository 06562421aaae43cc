#pragma once
// The administrator side of one OpenVPN run, as the engine sees it once
// runAsRoot has returned: the session directory it made, OpenVPN's log
// (opened before OpenVPN started, so it stays readable after the directory
// is gone), and the means to end it.

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>

#include "core/future.h"
#include "core/gobject_ptr.h"
#include "core/task.h"

namespace qel {

class RootSide {
public:
    virtual ~RootSide() = default;
    // Asks the administrator side to stop OpenVPN, should it still run, and
    // to remove the session directory. Destroying a RootSide does the same.
    virtual void release() = 0;
    // Completes once it has done that and ended.
    virtual Future<void> ended() = 0;
    // Once OpenVPN has ended on its own while the block holds: starts it
    // again in the same directory with the same password; true once it
    // listens.
    virtual Task<bool> restart() { co_return false; }
    // Drops the block outside the tunnel; the session goes on without it.
    virtual void unblock() {}
};

struct RootRun {
    // A one-line message when OpenVPN does not run; nothing when it does.
    std::optional<std::string> failure;
    // "" until the administrator side has made the directory.
    std::string dir;
    // Empty until the engine has opened the log.
    GObjectPtr<GFileInputStream> log;
    std::shared_ptr<RootSide> side;
    // The block outside the tunnel holds (asked for, and the profile's
    // device is a real tunnel).
    bool blocked = false;
};

}  // namespace qel
