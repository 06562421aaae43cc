/*
 * Forwards each change signal of the default monitor to the stored callback. The handler carries a
 * raw `this`, so the destructor disconnects it before the members go.
 */
#include "platform/network_watch.h"

namespace qel {

NetworkWatch::NetworkWatch(std::function<void(bool available)> onChanged)
    : onChanged_(std::move(onChanged)), monitor_(g_network_monitor_get_default()) {
    handler_ = g_signal_connect(monitor_, "network-changed", G_CALLBACK(changed), this);
}

NetworkWatch::~NetworkWatch() {
    if (handler_) g_signal_handler_disconnect(monitor_, handler_);
}

void NetworkWatch::changed(GNetworkMonitor*, gboolean available, gpointer self) {
    auto* watch = static_cast<NetworkWatch*>(self);
    if (watch->onChanged_) watch->onChanged_(available);
}

}  // namespace qel
