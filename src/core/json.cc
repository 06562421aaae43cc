#include "core/json.h"

namespace qel {

std::optional<Json> parseJson(const std::string& text) {
    Json parsed = Json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

std::string textForm(const Json& value) {
    if (value.is_null()) return "";
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    return value.dump();
}

std::string textForm(const Json& object, const char* member) {
    if (!object.is_object()) return "";
    auto it = object.find(member);
    return it == object.end() ? "" : textForm(*it);
}

}  // namespace qel
