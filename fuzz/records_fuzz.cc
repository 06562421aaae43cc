// The service's records: the profile list, an order's status and the trial
// offer, each read from any JSON. A reply of the wrong shape may only fail
// with ReplyFormatError; anything else escaping is a crash.

#include "fuzz_check.h"
#include "service/api_error.h"
#include "service/order_status.h"
#include "service/profile.h"
#include "service/trial_offer.h"

using namespace qel;

namespace {

void checkPlace(const std::optional<GeoInfo>& geo) {
    if (!geo) return;
    FUZZ_CHECK(geo->code.size() == 2);
    FUZZ_CHECK(!geo->country.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto json = parseJson(fuzz::text(data, size));
    if (!json) return 0;
    try {
        for (const auto& profile : profileList(*json)) checkPlace(profile.geo);
    } catch (const ReplyFormatError&) {
    }
    try {
        OrderStatus::fromJson(*json);
    } catch (const ReplyFormatError&) {
    }
    try {
        for (const auto& location : TrialOffer::fromJson(*json).locations) checkPlace(location.geo);
    } catch (const ReplyFormatError&) {
    }
    return 0;
}
