#pragma once
// The provider list shared by everything in the run that shows the social
// sign-in buttons: fetched once, when first asked for, and reused. An empty
// list is forgotten once it arrives, so that the next one to ask fetches it
// again (those that got it keep the empty list).

#include <vector>

#include "core/future.h"
#include "service/social_provider.h"

namespace qel {

class SocialProviderList {
public:
    SocialProviderList() = delete;

    static Future<std::vector<SocialProvider>> shared();
    // Tests only: the next call fetches again.
    static void forgetForTests();
};

}  // namespace qel
