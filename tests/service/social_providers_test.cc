// The provider list of social sign-in against the fake service, and the one
// list the run shares.

#include <gtest/gtest.h>

#include "core/clock.h"
#include "service/api.h"
#include "service/social_provider_list.h"
#include "support/fake_service.h"
#include "support/loop.h"
#include "support/service_env.h"

using namespace qel;
using test::Reply;

namespace {

constexpr const char* kProviders = "/wp-json/tavrio-social/v1/app/providers";

class SocialProviders : public ::testing::Test {
protected:
    // The shared list belongs to the process and not to the fixture, so without this the next test
    // could be given the list of this one.
    void TearDown() override { SocialProviderList::forgetForTests(); }

    test::FakeService service;
    test::ServiceEnv env{service};
};

}  // namespace

TEST_F(SocialProviders, OnlyProvidersWithAnIdAndAnHttpsStartAreOfferedInTheServiceOrder) {
    // Signed in on purpose: only then does the missing Authorization header below show that the
    // token is held back.
    env.signIn("tok");
    service.on("GET", kProviders, Reply::json(200, R"({"providers":[
        {"id":"google","label":"Google","start":"https://www.tavrio.com/s/google"},
        {"id":"plain","label":"Plain","start":"http://www.tavrio.com/s/plain"},
        {"id":"upper","label":"Upper","start":"HTTPS://www.tavrio.com/s/upper"},
        {"label":"No id","start":"https://www.tavrio.com/s/none"},
        {"id":"","label":"Empty id","start":"https://www.tavrio.com/s/empty"},
        {"id":"nostart","label":"No start"},
        "apple", 7, null, ["x"],
        {"id":42,"start":"https://www.tavrio.com/s/42","extra":true},
        {"id":"apple","label":null,"start":"https://appleid.example/?a=1"}
    ]})"));
    auto providers = test::runTask(Api::socialProviders());
    std::vector<SocialProvider> expected = {
        {"google", "Google", "https://www.tavrio.com/s/google"},
        {"42", "", "https://www.tavrio.com/s/42"},
        {"apple", "", "https://appleid.example/?a=1"},
    };
    EXPECT_EQ(providers, expected);
    auto request = service.lastRequest("GET", kProviders);
    EXPECT_EQ(request.header("Authorization"), std::nullopt);
    EXPECT_EQ(request.query, std::nullopt);
}

TEST_F(SocialProviders, AnyFailureGivesAnEmptyList) {
    const std::string one = R"({"id":"google","label":"Google","start":"https://x.example/g"})";
    for (const Reply& reply : {
             // The first two replies carry a proper list, so it is their status alone that empties
             // the result. The others have status 200 but a body of the wrong shape or no JSON at
             // all.
             Reply::json(500, R"({"providers":[)" + one + "]}"),
             Reply::json(404, R"({"providers":[)" + one + "]}"),
             Reply::json(200, "[" + one + "]"),
             Reply::json(200, R"({"providers":)" + one + "}"),
             Reply::json(200, R"({"items":[)" + one + "]}"),
             Reply::html(200, "<html>maintenance</html>"),
             Reply::json(200, ""),
         }) {
        service.on("GET", kProviders, reply);
        EXPECT_TRUE(test::runTask(Api::socialProviders()).empty()) << reply.status << " " << reply.body;
    }
    // Nothing is expected to listen on port 1, so this covers a connection that fails instead of a
    // bad reply.
    env.useUrl("http://127.0.0.1:1");
    EXPECT_TRUE(test::runTask(Api::socialProviders()).empty());
    env.useUrl("http://service.example");
    EXPECT_TRUE(test::runTask(Api::socialProviders()).empty());
}

TEST_F(SocialProviders, ASlowServiceGivesAnEmptyListAfterTenSeconds) {
    service.on("GET", kProviders, Reply::hang());
    VirtualClock clock;
    auto providers = share(Api::socialProviders());
    // The request must have reached the service before the clock moves; otherwise the time would
    // pass before the wait for the reply began.
    ASSERT_TRUE(service.waitForRequests(1));
    // One millisecond short of the ten seconds.
    clock.advance(9'999);
    test::runFor(20);
    EXPECT_FALSE(providers.done());
    clock.advance(1);
    ASSERT_TRUE(test::runUntil([&] { return providers.done(); }));
    EXPECT_TRUE(providers.get().empty());
}

TEST_F(SocialProviders, TheRunSharesOneListAndFetchesAnEmptyOneAgain) {
    service.on("GET", kProviders, Reply::json(200, R"({"providers":[]})"));
    auto first = SocialProviderList::shared();
    auto second = SocialProviderList::shared();
    ASSERT_TRUE(test::runUntil([&] { return first.done() && second.done(); }));
    EXPECT_TRUE(first.get().empty());
    // Two callers that came together caused a single request.
    EXPECT_EQ(service.requests("GET", kProviders).size(), 1u);

    service.on("GET", kProviders,
               Reply::json(200, R"({"providers":[{"id":"google","label":"Google","start":"https://x.example/g"}]})"));
    // The list before was empty and is therefore not kept: these two callers start one new fetch,
    // again shared between them.
    auto signInScreen = SocialProviderList::shared();
    auto accountScreen = SocialProviderList::shared();
    ASSERT_TRUE(test::runUntil([&] { return signInScreen.done() && accountScreen.done(); }));
    // Gives a surplus fetch time to reach the service, where the count below would show it.
    test::runFor(20);
    auto third = SocialProviderList::shared();
    // Done without running the loop: a list with entries is handed out from memory.
    ASSERT_TRUE(third.done());
    // One request for the empty list and one for the full one; the third caller added none.
    EXPECT_EQ(service.requests("GET", kProviders).size(), 2u);
    for (const auto* list : {&signInScreen, &accountScreen, &third}) {
        ASSERT_EQ(list->get().size(), 1u);
        EXPECT_EQ(list->get()[0].id, "google");
    }
    // The group that got the empty list keeps it.
    EXPECT_TRUE(first.get().empty());
}
