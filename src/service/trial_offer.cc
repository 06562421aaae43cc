/*
 * Builds a trial offer from the service's JSON, location by location. A badly shaped location list
 * fails the whole offer with an exception, while a missing one leaves it empty.
 */
#include "service/trial_offer.h"

#include "service/api_error.h"
#include "service/json_reading.h"

namespace qel {

TrialLocation TrialLocation::fromJson(const Json& object) {
    using namespace reading;
    TrialLocation l;
    l.id = textForm(object, "id");
    // Assigned only when the member is found, so that otherwise the default "Trial location"
    // stays.
    if (const Json* name = member(object, "name")) l.name = textForm(*name);
    l.ip = textForm(object, "ip");
    l.geo = GeoInfo::fromJson(object);
    return l;
}

TrialOffer TrialOffer::fromJson(const Json& object) {
    using namespace reading;
    TrialOffer offer;
    if (const Json* locations = member(object, "locations")) {
        if (!locations->is_array())
            throw ReplyFormatError("The service sent a trial offer whose \"locations\" is not a list");
        for (const Json& element : *locations) {
            // One bad element discards the offer, unlike Api::socialProviders, which skips such
            // elements.
            if (!element.is_object()) throw ReplyFormatError("The service sent a trial location that is not an object");
            offer.locations.push_back(TrialLocation::fromJson(element));
        }
    }
    offer.days = integerMember(object, "days", 3);
    offer.used = trueMember(object, "used");
    return offer;
}

}  // namespace qel
