#pragma once
// JSON helpers shared by the records, the caches and the token file.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace qel {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Parses text; nothing when it is not JSON.
std::optional<Json> parseJson(const std::string& text);

// The text form of a member: a string unchanged, a number in its decimal
// digits, true or false as those words; absent and null give "". Objects and
// arrays give their compact JSON text.
std::string textForm(const Json& value);
std::string textForm(const Json& object, const char* member);

}  // namespace qel
