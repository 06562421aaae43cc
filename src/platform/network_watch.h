#pragma once
// The system's network changes (GNetworkMonitor "network-changed"), with
// whether a network is available, handed to a callback until the watch goes.

#include <gio/gio.h>

#include <functional>

namespace qel {

class NetworkWatch {
public:
    explicit NetworkWatch(std::function<void(bool available)> onChanged);
    ~NetworkWatch();
    NetworkWatch(const NetworkWatch&) = delete;
    NetworkWatch& operator=(const NetworkWatch&) = delete;

private:
    static void changed(GNetworkMonitor* monitor, gboolean available, gpointer self);

    std::function<void(bool)> onChanged_;
    GNetworkMonitor* monitor_;  // the process-wide default, not owned
    gulong handler_ = 0;
};

}  // namespace qel
