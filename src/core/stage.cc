/*
 * Converts stages to text and back through one table, so that both directions agree. A stage
 * without a row there gives "" from stageText() and is never returned by stageFromText().
 */
#include "core/stage.h"

#include <ostream>
#include <utility>

namespace qel {

namespace {

constexpr std::pair<Stage, std::string_view> kTexts[] = {
    {Stage::Disconnected, "disconnected"},
    {Stage::Connecting, "connecting"},
    {Stage::Connected, "connected"},
    {Stage::Disconnecting, "disconnecting"},
};

}  // namespace

std::string stageText(Stage stage) {
    for (const auto& [s, text] : kTexts)
        if (s == stage) return std::string(text);
    return "";
}

std::optional<Stage> stageFromText(std::string_view text) {
    // The match is exact, case included: "Connected" gives none.
    for (const auto& [s, t] : kTexts)
        if (t == text) return s;
    return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, Stage stage) { return out << stageText(stage); }

}  // namespace qel
