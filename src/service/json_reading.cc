/*
 * Gives the record parsers one way to read JSON members. The typed readers go through member(), so
 * for them a null counts as absent, not as a wrong type.
 */
#include "service/json_reading.h"

#include <cstdint>

#include "core/text.h"
#include "service/api_error.h"

namespace qel::reading {

const Json* member(const Json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

std::optional<std::string> stringMember(const Json& object, const char* name, const char* record) {
    const Json* value = member(object, name);
    if (!value) return std::nullopt;
    if (!value->is_string())
        throw ReplyFormatError(std::string("The service sent a ") + record + " whose \"" + name + "\" is not a string");
    return value->get<std::string>();
}

std::int64_t integerMember(const Json& object, const char* name, std::int64_t fallback) {
    const Json* value = member(object, name);
    if (!value) return fallback;
    if (value->is_number_unsigned()) {
        auto u = value->get<std::uint64_t>();
        // A larger value is not converted, which could turn it negative; it leaves this branch and
        // is tried as text below, along with strings, fractions and booleans. If parseDecimal()
        // gives nothing, the caller gets fallback.
        if (u <= std::uint64_t(INT64_MAX)) return std::int64_t(u);
    } else if (value->is_number_integer()) {
        return value->get<std::int64_t>();
    }
    return parseDecimal(textForm(*value)).value_or(fallback);
}

bool trueMember(const Json& object, const char* name) {
    const Json* value = member(object, name);
    return value && value->is_boolean() && value->get<bool>();
}

}  // namespace qel::reading
