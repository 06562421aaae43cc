#include "service/profile.h"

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
    if (const Json* renew = member(object, "renew"); renew && renew->is_string()) p.renew = renew->get<std::string>();
    p.geo = GeoInfo::fromJson(object);
    return p;
}

}  // namespace qel
