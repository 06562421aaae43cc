#pragma once
// How the connect card and the trial picker read the connection
// controller's stage: the one place that knows how a stage is written.

#include <string>

#include "connection/connector.h"

namespace qel {

struct StageView {
    bool connected = false;  // the tunnel is up
    bool settled = true;     // connected or disconnected: nothing under way
    bool connecting = false;
    std::string name = "disconnected";  // as the stage is named, in lower case
};

inline StageView stageView(const std::string& stage) {
    return StageView{.connected = stage == "connected",
                     .settled = stage == "connected" || stage == "disconnected",
                     .connecting = stage == "connecting",
                     .name = stage};
}

inline StageView currentStage() { return stageView(Connector::stage.get()); }

}  // namespace qel
