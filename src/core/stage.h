#pragma once
// The stage of the VPN connection. The engine reports it as text
// ("disconnected", "connecting", "connected", "disconnecting"); the
// connection controller turns that text into a Stage once, and everything
// above it compares the enum.

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace qel {

enum class Stage { Disconnected, Connecting, Connected, Disconnecting };

// "disconnected", "connecting", "connected" or "disconnecting".
std::string stageText(Stage stage);
// The stage of one of those texts; none for any other text.
std::optional<Stage> stageFromText(std::string_view text);

// The text form, for test output.
std::ostream& operator<<(std::ostream& out, Stage stage);

}  // namespace qel
