#pragma once
// How the connect card and the trial picker read the connection
// controller's stage: the one place that knows how a stage is written.

#include <string>

#include "connection/connector.h"
#include "core/stage.h"

namespace qel {

struct StageView {
    bool connected = false;  // the tunnel is up
    bool settled = true;     // connected or disconnected: nothing under way
    bool connecting = false;
    std::string name = "disconnected";  // as the stage is named, in lower case
};

inline StageView stageView(Stage stage) {
    return StageView{.connected = stage == Stage::Connected,
                     .settled = stage == Stage::Connected || stage == Stage::Disconnected,
                     .connecting = stage == Stage::Connecting,
                     .name = stageText(stage)};
}

inline StageView currentStage() { return stageView(Connector::stage.get()); }

// The line under a restore's status while the tunnel is being brought back:
// what happens to traffic meanwhile.
inline constexpr const char* kUnprotectedLine = "Traffic is not protected until the VPN is back.";
inline std::string restoreLine() {
    return Connector::protection() == LeakProtection::Active ? std::string(kTrafficBlocked) : kUnprotectedLine;
}

// What the screen of a profile says about restoring its dropped tunnel: ""
// when none is under way (or it is another profile's).
inline std::string restoreText(const Profile& profile) {
    const std::string& status = Connector::restoreStatus.get();
    if (status.empty() || !Connector::lastConnectWasFor(profile)) return "";
    return status;
}

// What a press on a profile's power button does, as its accessible name and
// tooltip begin: "Disconnect", "Connect", or while a change is under way the
// stage itself ("Connecting").
inline std::string powerActionText(bool connected, bool busy) {
    if (connected) return "Disconnect";
    if (!busy) return "Connect";
    std::string text = currentStage().name;
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = char(text[0] - 'a' + 'A');
    return text;
}

}  // namespace qel
