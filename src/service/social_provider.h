#pragma once
// One outside identity provider through which the service lets users sign in.

#include <string>

#include "core/json.h"

namespace qel {

struct SocialProvider {
    std::string id;     // a short key such as "google"
    std::string label;  // the name shown on the button
    std::string start;  // where the service starts this provider's sign-in

    bool operator==(const SocialProvider&) const = default;

    // Each member in its text form; absent gives "".
    static SocialProvider fromJson(const Json& object);
    // Offered only with an id and a start address on https://.
    bool offered() const;
};

}  // namespace qel
