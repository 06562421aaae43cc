/*
 * Turns stage changes and the reconnector's signals into notices. Drops and giving up are posted
 * as they are heard, while onStage only queues a change and afterStage judges it from a zero
 * timer. A new connection takes one step more, through announceConnected, which may wait for the
 * place lookup. What was asked for or is being restored is remembered between stages in stopping_
 * and restoring_. The constructor reads Connector::stage, so a controller must live before a
 * Notifier is made.
 */
#include "connection/notifier.h"

#include <gio/gio.h>

#include "connection/connector.h"
#include "core/diagnostics.h"
#include "core/gobject_ptr.h"

namespace qel {

Notifier::Notifier(Reconnector& reconnector, std::function<bool()> enabled, Sender send, PlaceLookup place)
    : reconnector_(reconnector),
      enabled_(std::move(enabled)),
      send_(std::move(send)),
      place_(std::move(place)),
      previous_(Connector::stage()) {
    stageWatch_ = Connector::stage.observe([this](Stage s) { onStage(s); });
    droppedWatch_ = reconnector_.dropped.connect([this] {
        restoring_ = reconnector_.reconnecting();
        post({Notice::Kind::Dropped, "VPN connection dropped",
              reconnector_.reconnecting() ? "Reconnecting…" : "The VPN engine stopped unexpectedly."});
    });
    gaveUpWatch_ = reconnector_.gaveUp.connect([this] {
        restoring_ = false;
        // Told before the stop that ends a block outside the tunnel.
        const bool blocked = Connector::protection() == LeakProtection::Active;
        post({Notice::Kind::GaveUp, "VPN connection lost",
              blocked ? "Reconnecting did not succeed. Traffic is no longer blocked. Connect again when ready."
                      : "Reconnecting did not succeed. Connect again when ready."});
    });
}

void Notifier::onStage(Stage stage) {
    const Stage previous = std::exchange(previous_, stage);
    // Remembered until the matching Disconnected consumes it. Connected, Disconnecting,
    // Disconnected gives asked = true and no failure notice; Connecting straight to Disconnected
    // gives false, so an error is reported.
    if (stage == Stage::Disconnecting) stopping_ = true;
    if (stage == Stage::Connecting) stopping_ = false;
    bool asked = false;
    if (stage == Stage::Disconnected) asked = std::exchange(stopping_, false);
    // The controller sets the error after it has reported the stage: decide
    // once it has finished.
    changes_.push_back({stage, previous, asked});
    if (!later_.active()) {
        later_ = Timer(0, [this] {
            // The queue is emptied before the loop, so a change arriving during afterStage cannot
            // alter the vector being walked.
            for (const auto& change : std::exchange(changes_, {}))
                afterStage(change.stage, change.previous, change.asked);
        });
    }
}

void Notifier::afterStage(Stage stage, Stage previous, bool asked) {
    if (stage == Stage::Connected && previous != Stage::Connected) {
        // Name and server are taken now and passed by value, because the coroutine may still need
        // them after the profile has changed. Clearing restoring_ makes the next connect read as a
        // plain one.
        spawn(announceConnected(Connector::activeName().value_or(""), Connector::serverAddress(),
                                std::exchange(restoring_, false)));
        return;
    }
    if (stage != Stage::Disconnected) return;
    if (!reconnector_.reconnecting()) restoring_ = false;
    // A drop reports through the reconnector's "dropped", a restore under
    // way through the reconnector alone.
    if (asked || previous != Stage::Connecting || reconnector_.reconnecting()) return;
    const auto error = Connector::error();
    if (!error.empty()) post({Notice::Kind::Failed, "VPN connection failed", error});
}

Task<void> Notifier::announceConnected(std::string name, std::string server, bool restored) {
    auto alive = lifetime_.token();
    std::string place;
    if (place_) {
        try {
            place = co_await place_(server);
        } catch (const std::exception&) {
            swallowed(G_LOG_DOMAIN, "Looking up the server's place");
            place.clear();  // the notice goes without a place
        }
        // The lookup may outlast the notifier, and post below uses its members.
        if (!alive) co_return;
    }
    // Only if the tunnel is still up by the time the place is known.
    if (Connector::stage() != Stage::Connected) co_return;
    // With name "Node 1" and place "Oslo, Norway" the body is "Node 1 · Oslo, Norway"; without a
    // name the server address takes its place.
    std::string body = name.empty() ? server : name;
    if (!place.empty()) body += " · " + place;
    post({Notice::Kind::Connected, restored ? "VPN reconnected" : "VPN connected", body});
}

void Notifier::post(Notice notice) {
    // send_ may be empty and then nothing is sent, but enabled_ must hold a function, since
    // calling an empty one throws.
    if (enabled_() && send_) send_(notice);
}

Notifier::Sender Notifier::applicationSender() {
    return [](const Notice& notice) {
        GApplication* app = g_application_get_default();
        if (!app) return;
        // The new notification's reference is ours; sending does not take it, so the holder
        // releases it at the end.
        auto n = adopt(g_notification_new(notice.title.c_str()));
        g_notification_set_body(n.get(), notice.body.c_str());
        auto icon = adopt(g_themed_icon_new("com.tavrio.qel_app"));
        g_notification_set_icon(n.get(), icon.get());
        g_application_send_notification(app, "vpn-status", n.get());
    };
}

}  // namespace qel
