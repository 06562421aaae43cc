/*
 * Builds profiles from the profiles reply: profileList() finds the array and hands each element to
 * Profile::fromJson(). An element that throws there fails the whole list, not just its own entry.
 */
#include "service/profile.h"

#include "service/api_error.h"
#include "service/json_reading.h"

namespace qel {

Profile Profile::fromJson(const Json& object) {
    using namespace reading;
    Profile p;
    p.id = integerMember(object, "id", 0);
    p.name = stringMember(object, "name", "profile").value_or("Profile");
    p.expiry = stringMember(object, "expiry", "profile");
    p.status = stringMember(object, "status", "profile");
    p.ovpn = stringMember(object, "ovpn", "profile").value_or("");
    p.trial = trueMember(object, "trial");
    // Unlike the strings above, a renew of another type is ignored, so it does not fail the list.
    if (const Json* renew = member(object, "renew"); renew && renew->is_string()) p.renew = renew->get<std::string>();
    p.geo = GeoInfo::fromJson(object);
    return p;
}

std::vector<Profile> profileList(const Json& reply) {
    // A reply object without "profiles" gives an empty list, not an error.
    const Json* list = reply.is_array() ? &reply : reading::member(reply, "profiles");
    std::vector<Profile> result;
    if (!list) return result;
    if (!list->is_array()) throw ReplyFormatError("The profiles reply has \"profiles\" that is not a list");
    for (const Json& element : *list) {
        if (!element.is_object()) throw ReplyFormatError("The profiles reply lists a profile that is not an object");
        result.push_back(Profile::fromJson(element));
    }
    return result;
}

}  // namespace qel
