/*
 * Keeps one future of the provider list and hands out copies, so callers that ask during a fetch
 * join it. A counter ties each completion to its own fetch.
 */
#include "service/social_provider_list.h"

#include <optional>

#include "service/api.h"

namespace qel {

namespace {

struct Shared {
    std::optional<Future<std::vector<SocialProvider>>> list;
    // Tells a fetch that was forgotten from the one in use.
    unsigned fetches = 0;
};

Shared& sharedState() {
    static Shared state;
    return state;
}

}  // namespace

Future<std::vector<SocialProvider>> SocialProviderList::shared() {
    auto& state = sharedState();
    if (state.list) return *state.list;
    auto fetched = share(Api::socialProviders());
    unsigned fetch = ++state.fetches;
    state.list = fetched;
    // Fetch 1, forgotten (counter 2) and followed by fetch 3, ends with 1 != 3 and leaves the
    // newer list alone.
    fetched.then([fetched, fetch] {
        auto& now = sharedState();
        if (fetch == now.fetches && (fetched.failed() || fetched.get().empty())) now.list.reset();
    });
    return fetched;
}

void SocialProviderList::forgetForTests() {
    auto& state = sharedState();
    state.list.reset();
    ++state.fetches;
}

}  // namespace qel
