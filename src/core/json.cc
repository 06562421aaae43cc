#include "core/json.h"

namespace qel {

namespace {

// The parser reports the depth of every array and object it opens (0 for the
// outermost); past the limit the parse is abandoned and nothing deeper is
// built.
template <typename J>
std::optional<J> parseLimited(const std::string& text) {
    bool tooDeep = false;
    auto check = [&tooDeep](int depth, typename J::parse_event_t event, J&) {
        const bool opens = event == J::parse_event_t::object_start || event == J::parse_event_t::array_start;
        if (opens && depth >= kJsonDepthLimit) tooDeep = true;
        return !tooDeep;
    };
    J parsed = J::parse(text, check, false);
    if (tooDeep || parsed.is_discarded()) return std::nullopt;
    return parsed;
}

template <typename J>
std::string textOf(const J& value) {
    if (value.is_null()) return "";
    if (value.is_string()) return value.template get<std::string>();
    if (value.is_boolean()) return value.template get<bool>() ? "true" : "false";
    // Strings in parsed JSON are valid UTF-8; the replacement only guards
    // against a crash should one not be.
    return value.dump(-1, ' ', false, J::error_handler_t::replace);
}

template <typename J>
std::string memberText(const J& object, const char* member) {
    if (!object.is_object()) return "";
    auto it = object.find(member);
    return it == object.end() ? "" : textOf(*it);
}

}  // namespace

std::optional<Json> parseJson(const std::string& text) { return parseLimited<Json>(text); }
std::optional<OrderedJson> parseOrderedJson(const std::string& text) { return parseLimited<OrderedJson>(text); }

std::string textForm(const Json& value) { return textOf(value); }
std::string textForm(const Json& object, const char* member) { return memberText(object, member); }
std::string textForm(const OrderedJson& value) { return textOf(value); }
std::string textForm(const OrderedJson& object, const char* member) { return memberText(object, member); }

}  // namespace qel
