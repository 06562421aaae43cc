/*
 * Reads a provider from JSON and tells whether it can be shown; an empty label does not rule it
 * out.
 */
#include "service/social_provider.h"

namespace qel {

SocialProvider SocialProvider::fromJson(const Json& object) {
    return {textForm(object, "id"), textForm(object, "label"), textForm(object, "start")};
}

bool SocialProvider::offered() const { return !id.empty() && start.starts_with("https://"); }

}  // namespace qel
