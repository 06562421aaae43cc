#pragma once
// The reading rules shared by the service's records: members that must have
// a type, text forms, integers that may come as digit strings, flags that
// are set only by JSON true.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"

namespace qel::reading {

// The member, or nullptr when it is absent or null (the two mean the same).
const Json* member(const Json& object, const char* name);

// A member that must be a string when present; throws ReplyFormatError
// naming the member and the record otherwise.
std::optional<std::string> stringMember(const Json& object, const char* name, const char* record);

// A JSON integer unchanged; anything else in text form parsed as a decimal
// integer; fallback when that fails or the member is absent.
std::int64_t integerMember(const Json& object, const char* name, std::int64_t fallback);

// Set only when the member is JSON true.
bool trueMember(const Json& object, const char* name);

}  // namespace qel::reading
