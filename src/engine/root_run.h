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

namespace qel {

class RootSide {
public:
    virtual ~RootSide() = default;
    // Asks the administrator side to stop OpenVPN, should it still run, and
    // to remove the session directory. Destroying a RootSide does the same.
    virtual void release() = 0;
    // Completes once it has done that and ended.
    virtual Future<void> ended() = 0;
};

struct RootRun {
    // A one-line message when OpenVPN does not run; nothing when it does.
    std::optional<std::string> failure;
    // "" until the administrator side has made the directory.
    std::string dir;
    // Empty until the engine has opened the log.
    GObjectPtr<GFileInputStream> log;
    std::shared_ptr<RootSide> side;
};

}  // namespace qel
