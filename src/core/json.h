#pragma once
// JSON helpers shared by the records, the caches and the token file.
//
// Every JSON text that comes from outside the program (the service, the
// geolocation and IP echo services, files on disk, web pages) is read with
// parseJson or parseOrderedJson, which refuse nesting deeper than
// kJsonDepthLimit. nlohmann's parser itself copes with any depth, but
// dumping, copying and converting a value recurse once per level; with the
// limit in place every value read from outside is shallow enough for them.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace qel {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// The deepest nesting of arrays and objects accepted: [[1]] is 2 deep.
inline constexpr int kJsonDepthLimit = 64;

// Parses text; nothing when it is not JSON or nests deeper than the limit.
std::optional<Json> parseJson(const std::string& text);
// The same, keeping object members in the order of the text.
std::optional<OrderedJson> parseOrderedJson(const std::string& text);

// The text form of a member: a string unchanged, a number in its decimal
// digits, true or false as those words; absent and null give "". Objects and
// arrays give their compact JSON text.
std::string textForm(const Json& value);
std::string textForm(const Json& object, const char* member);
std::string textForm(const OrderedJson& value);
std::string textForm(const OrderedJson& object, const char* member);

}  // namespace qel
