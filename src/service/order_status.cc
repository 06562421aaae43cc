/*
 * Turns the service's order object into an OrderStatus. An absent or null id stays 0, while one
 * that is not a number or does not fit fails the whole read.
 */
#include "service/order_status.h"

#include <cmath>
#include <cstdint>

#include "service/api_error.h"
#include "service/json_reading.h"

namespace qel {

namespace {

// A number, a fraction cut towards zero.
std::int64_t orderId(const Json& value) {
    // Unsigned comes first because is_number_integer() is also true for unsigned values.
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        if (u <= std::uint64_t(INT64_MAX)) return std::int64_t(u);
    } else if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    } else if (value.is_number_float()) {
        // 12.9 gives 12 and -12.9 gives -12; 1e30 fails the range test and reaches the last throw.
        double cut = std::trunc(value.get<double>());
        // Outside this range the conversion would be undefined.
        if (cut >= -9.2e18 && cut <= 9.2e18) return std::int64_t(cut);
    } else {
        throw ReplyFormatError("The service sent an order whose \"id\" is not a number");
    }
    throw ReplyFormatError("The service sent an order whose \"id\" is out of range");
}

}  // namespace

OrderStatus OrderStatus::fromJson(const Json& object) {
    using namespace reading;
    OrderStatus s;
    const Json* id = member(object, "id");
    if (id) s.id = orderId(*id);
    // The fallback text is made from the JSON value, not from the converted s.id.
    if (const Json* number = member(object, "number"))
        s.number = textForm(*number);
    else if (id)
        s.number = textForm(*id);
    s.paid = trueMember(object, "paid");
    s.total = textForm(object, "total");
    return s;
}

}  // namespace qel
