#pragma once
// The payment state of one order.

#include <cstdint>
#include <string>

#include "core/json.h"

namespace qel {

struct OrderStatus {
    std::int64_t id = 0;
    std::string number;  // shown to the user; the id when the service gives no number
    bool paid = false;
    std::string total;  // shown as it comes

    bool operator==(const OrderStatus&) const = default;

    // Throws ReplyFormatError when a member has the wrong type.
    static OrderStatus fromJson(const Json& object);
};

}  // namespace qel
