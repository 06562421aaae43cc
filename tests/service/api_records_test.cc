// The token endpoints (profiles, signed-in links, orders, trials) and the
// records read from their replies, against a real HTTP server.

#include <gtest/gtest.h>

#include "service/api.h"
#include "support/fake_service.h"
#include "support/loop.h"
#include "support/service_env.h"

using namespace qel;
using test::Reply;

namespace {

// Checks the calls that need a sign-in token and the records made from their JSON. The call tests
// script a route, run the call and compare the result or the failure together with the request the
// server recorded; the record tests hand JSON text straight to fromJson and need no server. The
// pattern throughout is that missing or null members get defaults, while a wrong type is either
// replaced by a default or refused with ReplyFormatError, depending on the member. These rules
// differ between records, even for members with the same name, so a shared reader cannot be
// changed for one without checking the others.
constexpr const char* kProfiles = "/wp-json/qel/v1/profiles";
constexpr const char* kWebLink = "/wp-json/qel/v1/web-link";
constexpr const char* kOrder = "/wp-json/qel/v1/order-status";
constexpr const char* kTrialLocations = "/wp-json/qel/v1/trial-locations";
constexpr const char* kTrial = "/wp-json/qel/v1/trial";

class ApiRecords : public ::testing::Test {
protected:
    // Each test starts signed in, because without a token these calls fail before they send
    // anything.
    void SetUp() override { env.signIn("tok"); }

    test::FakeService service;
    test::ServiceEnv env{service};
};

// Holds the parts of an ApiException that callers act on, so one comparison covers all three. The
// flags default to false, so a message alone in braces also demands that neither flag is set.
struct Failure {
    std::string message;
    bool unauthorized = false;
    bool notFound = false;
    bool operator==(const Failure&) const = default;
};

// GoogleTest uses this to print a Failure when a comparison does not hold.
std::ostream& operator<<(std::ostream& out, const Failure& f) {
    return out << '"' << f.message << '"' << (f.unauthorized ? " unauthorized" : "") << (f.notFound ? " notFound" : "");
}

template <typename T>
std::optional<Failure> failure(Task<T> task) {
    // An empty result means the call succeeded. Exceptions other than ApiException pass through,
    // so a format failure cannot be mistaken for a message.
    try {
        test::runTask(std::move(task));
    } catch (const ApiException& e) {
        return Failure{e.message, e.unauthorized, e.notFound};
    }
    return std::nullopt;
}

// One call of each token endpoint, by name.
struct Endpoint {
    const char* name;
    const char* method;
    const char* path;
    std::function<Task<void>()> call;
};

// The order matters: the table of messages further down is matched to this list by index.
std::vector<Endpoint> endpoints() {
    return {
        {"profiles", "GET", kProfiles, []() -> Task<void> { co_await Api::profiles(); }},
        {"webLink", "POST", kWebLink, []() -> Task<void> { co_await Api::webLink("/nodes/"); }},
        {"orderStatus", "GET", kOrder, []() -> Task<void> { co_await Api::orderStatus(7); }},
        {"trialOffer", "GET", kTrialLocations, []() -> Task<void> { co_await Api::trialOffer(); }},
        {"startTrial", "POST", kTrial, []() -> Task<void> { co_await Api::startTrial("de-1"); }},
    };
}

}  // namespace

TEST_F(ApiRecords, NoTokenNoRequest) {
    // Undoes the sign-in from SetUp.
    test::runTask(Api::logout());
    for (auto& e : endpoints()) {
        // The failure is marked unauthorized, just like a refusal by the service, so callers can
        // handle both the same way.
        EXPECT_EQ(failure(e.call()), (Failure{"Not signed in", true, false})) << e.name;
    }
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(ApiRecords, FailureStatusesGiveTheMessagesOfEachEndpoint) {
    struct Row {
        const char* name;
        // What to expect for 401 and 403, for 404 with an empty object, for 500 with an HTML page,
        // and for 400 with an error member.
        Failure refused, missing, other, withError;
    };
    // Two differences are easy to lose here: profiles keeps its own message even when the service
    // sends an error text, and neither profiles nor webLink sets notFound for a 404.
    const std::vector<Row> table = {
        {"profiles",
         {"Session expired", true},
         {"Could not load profiles."},
         {"Could not load profiles."},
         {"Could not load profiles."}},
        {"webLink", {"Session expired", true}, {"Could not open page."}, {"Could not open page."}, {"Nope"}},
        {"orderStatus",
         {"Session expired", true},
         {"Could not check the order.", false, true},
         {"Could not check the order."},
         {"Nope"}},
        {"trialOffer",
         {"Session expired", true},
         {"Could not load the trial locations.", false, true},
         {"Could not load the trial locations."},
         {"Nope"}},
        {"startTrial",
         {"Session expired", true},
         {"Could not start your trial. Please try again.", false, true},
         {"Could not start your trial. Please try again."},
         {"Nope"}},
    };
    auto all = endpoints();
    for (std::size_t i = 0; i < all.size(); ++i) {
        auto& e = all[i];
        auto& row = table[i];
        // Stops the test if the two lists get out of step, before a row is compared with the wrong
        // endpoint.
        ASSERT_STREQ(e.name, row.name);
        for (unsigned status : {401u, 403u}) {
            // The text in the body must not show up: a refused token gives the same message at
            // each endpoint.
            service.on(e.method, e.path, Reply::json(status, R"({"error":"whatever it says"})"));
            EXPECT_EQ(failure(e.call()), row.refused) << e.name << " " << status;
        }
        service.on(e.method, e.path, Reply::json(404, "{}"));
        EXPECT_EQ(failure(e.call()), row.missing) << e.name << " 404";
        // The body cannot be parsed, yet the status has already decided the failure, so the
        // endpoint's message is expected and not a format failure.
        service.on(e.method, e.path, Reply::html(500, "<html>oops</html>"));
        EXPECT_EQ(failure(e.call()), row.other) << e.name << " 500";
        service.on(e.method, e.path, Reply::json(400, R"({"error":"Nope"})"));
        EXPECT_EQ(failure(e.call()), row.withError) << e.name << " error member";
        // Every call carried the token.
        EXPECT_EQ(service.lastRequest().header("Authorization"), std::optional<std::string>("Bearer tok"));
    }
}

TEST_F(ApiRecords, OkStatusWithoutJson) {
    // The status promises success here, so only the body can reveal the problem.
    for (auto& e : endpoints()) service.on(e.method, e.path, Reply::html(200, "<html>maintenance</html>"));
    // profiles passes the decoding failure on; the others fall back to their message.
    EXPECT_THROW(test::runTask(Api::profiles()), ReplyFormatError);
    EXPECT_EQ(failure(Api::webLink("/x")), (Failure{"Could not open page."}));
    EXPECT_EQ(failure(Api::orderStatus()), (Failure{"Could not check the order."}));
    EXPECT_EQ(failure(Api::trialOffer()), (Failure{"Could not load the trial locations."}));
    EXPECT_EQ(failure(Api::startTrial("a")), (Failure{"Could not start your trial. Please try again."}));
    // A JSON array is not an object either.
    service.on("GET", kOrder, Reply::json(200, "[1]"));
    EXPECT_EQ(failure(Api::orderStatus()), (Failure{"Could not check the order."}));
}

TEST_F(ApiRecords, ProfilesAsBareArrayOrWrapped) {
    // One id is a number and the other a string of digits; both must be read as numbers.
    const std::string list = R"([{"id":3,"name":"Frankfurt","ovpn":"client\n"},{"id":"12","name":"Oslo"}])";
    std::vector<std::vector<Profile>> results;
    // The second body is the same list inside an object, as {"profiles":[...]}.
    for (const std::string& body : {list, R"({"profiles":)" + list + "}"}) {
        service.on("GET", kProfiles, Reply::json(200, body));
        results.push_back(test::runTask(Api::profiles()));
    }
    ASSERT_EQ(results[0].size(), 2u);
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0][0].name, "Frankfurt");
    // The raw literal holds a JSON escape, which parsing turns into a real line break.
    EXPECT_EQ(results[0][0].ovpn, "client\n");
    EXPECT_EQ(results[0][1].id, 12);

    auto r = service.lastRequest();
    EXPECT_EQ(r.body, "");
    // A request without a body must not claim a content type.
    EXPECT_EQ(r.header("Content-Type"), std::nullopt);

    // An object without a list, a null list and a plain string count as having no profiles, not as
    // failures.
    for (const char* body : {"{}", R"({"profiles":null})", R"("text")"}) {
        service.on("GET", kProfiles, Reply::json(200, body));
        EXPECT_TRUE(test::runTask(Api::profiles()).empty()) << body;
    }
    // Here a list or member is present but has the wrong type. One bad entry fails the whole
    // reply; it is not skipped.
    for (const char* body : {R"({"profiles":{"id":1}})", R"([1,2])", R"([{"name":5}])", R"([{"ovpn":[]}])",
                             R"([{"status":true}])", R"([{"expiry":1}])"}) {
        service.on("GET", kProfiles, Reply::json(200, body));
        EXPECT_THROW(test::runTask(Api::profiles()), ReplyFormatError) << body;
    }
}

TEST(ProfileRecord, ReadsEachMemberByItsRule) {
    auto read = [](const char* text) { return Profile::fromJson(Json::parse(text)); };

    auto bare = read("{}");
    EXPECT_EQ(bare.id, 0);
    // A profile without a name still gets a text that can be shown.
    EXPECT_EQ(bare.name, "Profile");
    EXPECT_EQ(bare.expiry, std::nullopt);
    EXPECT_EQ(bare.status, std::nullopt);
    EXPECT_EQ(bare.ovpn, "");
    EXPECT_FALSE(bare.trial);
    EXPECT_EQ(bare.renew, std::nullopt);
    EXPECT_EQ(bare.geo, std::nullopt);

    struct IdCase {
        const char* json;
        std::int64_t id;
    };
    // A string counts only if all of it is a number with an optional sign, so "12a" gives 0 and
    // not 12. A fraction gives 0 as well, unlike an order's id, which is cut. The last two values
    // are beyond the largest 64-bit signed number, 9223372036854775807, and give 0 instead of
    // wrapping round.
    for (auto c : std::vector<IdCase>{{R"({"id":42})", 42},
                                      {R"({"id":-5})", -5},
                                      {R"({"id":"17"})", 17},
                                      {R"({"id":"+17"})", 17},
                                      {R"({"id":"12a"})", 0},
                                      {R"({"id":" 12"})", 0},
                                      {R"({"id":"abc"})", 0},
                                      {R"({"id":4.5})", 0},
                                      {R"({"id":true})", 0},
                                      {R"({"id":null})", 0},
                                      {R"({"id":"99999999999999999999"})", 0},
                                      {R"({"id":18446744073709551615})", 0}}) {
        EXPECT_EQ(read(c.json).id, c.id) << c.json;
    }

    auto full = read(R"({"name":"N","expiry":"2025-01-01","status":"expired","trial":true,"renew":"/renew/3",
                         "country_code":"de","country":"Germany","city":"Berlin","ip":"1.2.3.4"})");
    EXPECT_EQ(full.name, "N");
    EXPECT_EQ(full.expiry, std::optional<std::string>("2025-01-01"));
    EXPECT_EQ(full.status, std::optional<std::string>("expired"));
    EXPECT_TRUE(full.trial);
    EXPECT_EQ(full.renew, std::optional<std::string>("/renew/3"));
    // The location is read from the profile's own members, not from a nested object, and the code
    // is changed to capitals.
    EXPECT_EQ(full.geo, (GeoInfo{"1.2.3.4", "DE", "Germany", "Berlin"}));

    // Only a JSON true marks a trial; the string "true" and the number 1 do not.
    EXPECT_FALSE(read(R"({"trial":"true"})").trial);
    EXPECT_FALSE(read(R"({"trial":1})").trial);
    // A renew of the wrong type is treated as absent, whereas a name of the wrong type fails the
    // reply.
    EXPECT_EQ(read(R"({"renew":5})").renew, std::nullopt);
    EXPECT_EQ(read(R"({"renew":{"path":"/x"}})").renew, std::nullopt);
    EXPECT_EQ(read(R"({"name":null})").name, "Profile");
}

TEST(GeoInfoRecord, CountryCodeRules) {
    auto geo = [](const char* text) { return GeoInfo::fromJson(Json::parse(text)); };
    // The code is trimmed and changed to capitals, and stands in for the empty country name. The
    // city is trimmed too, but the ip keeps its spaces.
    EXPECT_EQ(geo(R"({"country_code":" nl ","country":"","city":" Amsterdam ","ip":" 5.6.7.8 "})"),
              (GeoInfo{" 5.6.7.8 ", "NL", "NL", "Amsterdam"}));
    EXPECT_EQ(geo(R"({"country_code":"fr","country":"  France "})"), (GeoInfo{"", "FR", "France", ""}));
    // Without a code that has two characters after trimming there is no record at all, even if the
    // country's name is known.
    for (const char* none :
         {R"({"country_code":"DEU","country":"Germany"})", R"({"country_code":"d"})", R"({"country":"Germany"})",
          R"({"country_code":null})", R"({"country_code":123})", R"({"country_code":"   "})"}) {
        EXPECT_EQ(geo(none), std::nullopt) << none;
    }
}

TEST_F(ApiRecords, WebLinkSendsThePathAndReturnsTheUrl) {
    service.on("POST", kWebLink, Reply::json(200, R"({"url":"https://site/one-time?k=1"})"));
    EXPECT_EQ(test::runTask(Api::webLink("/my-account/orders/")), "https://site/one-time?k=1");
    auto r = service.lastRequest();
    EXPECT_EQ(r.body, R"({"path":"/my-account/orders/"})");
    EXPECT_EQ(r.header("Content-Type"), std::optional<std::string>("application/json"));

    // A null url counts as missing despite the 200, and the service's error text becomes the
    // message.
    service.on("POST", kWebLink, Reply::json(200, R"({"url":null,"error":"Later"})"));
    EXPECT_EQ(failure(Api::webLink("/x")), (Failure{"Later"}));
    // A url of the wrong type is a format failure instead, so no message is made from it.
    service.on("POST", kWebLink, Reply::json(200, R"({"url":7})"));
    EXPECT_THROW(test::runTask(Api::webLink("/x")), ReplyFormatError);
    // The service's text replaces the endpoint's own message for a 404, and notFound still stays
    // unset.
    service.on("POST", kWebLink, Reply::json(404, R"({"error":"No such page"})"));
    EXPECT_EQ(failure(Api::webLink("/x")), (Failure{"No such page"}));
}

TEST_F(ApiRecords, OrderStatusQueryAndReading) {
    service.on("GET", kOrder, Reply::json(200, R"({"id":1234,"number":"A-77","paid":true,"total":"9.99 EUR"})"));
    EXPECT_EQ(test::runTask(Api::orderStatus(1234)), (OrderStatus{1234, "A-77", true, "9.99 EUR"}));
    // The id travels in the query, as a GET has no body here.
    EXPECT_EQ(service.lastRequest().query, std::optional<std::string>("id=1234"));

    test::runTask(Api::orderStatus());
    EXPECT_EQ(service.lastRequest().path, kOrder);
    // Without an id the query is left out altogether; it is not sent empty or with id=0.
    EXPECT_EQ(service.lastRequest().query, std::nullopt);

    auto read = [](const char* text) { return OrderStatus::fromJson(Json::parse(text)); };
    // A missing number is filled from the id, so 55 gives "55".
    EXPECT_EQ(read(R"({"id":55})"), (OrderStatus{55, "55", false, ""}));
    // The id is cut to 55, but the number falls back to the value as it was sent, "55.9".
    EXPECT_EQ(read(R"({"id":55.9,"number":null})"), (OrderStatus{55, "55.9", false, ""}));
    // Cut towards zero, not rounded down, which would give -4.
    EXPECT_EQ(read(R"({"id":-3.7})").id, -3);
    // Numbers are accepted where text is expected and keep their written form.
    EXPECT_EQ(read(R"({"number":900,"total":12.5})"), (OrderStatus{0, "900", false, "12.5"}));
    EXPECT_EQ(read("{}"), (OrderStatus{0, "", false, ""}));
    for (const char* paid : {R"({"paid":"true"})", R"({"paid":"yes"})", R"({"paid":1})", R"({"paid":null})"})
        EXPECT_FALSE(read(paid).paid) << paid;
    // Stricter than a profile's id: a string of digits is refused, and a value too large for an
    // integer throws instead of becoming 0.
    for (const char* bad : {R"({"id":"12"})", R"({"id":true})", R"({"id":1e300})"})
        EXPECT_THROW(read(bad), ReplyFormatError) << bad;
}

TEST_F(ApiRecords, TrialOfferAndStart) {
    // The days arrive as a string, and the three locations are complete, a bare numeric id, and
    // nulls only.
    service.on("GET", kTrialLocations, Reply::json(200, R"({"days":"7","used":false,"locations":[
        {"id":"de-1","name":"Frankfurt","ip":"1.1.1.1","country_code":"de","country":"Germany"},
        {"id":5},
        {"name":null,"id":null}]})"));
    auto offer = test::runTask(Api::trialOffer());
    EXPECT_EQ(offer.days, 7);
    EXPECT_FALSE(offer.used);
    ASSERT_EQ(offer.locations.size(), 3u);
    // The ip appears twice because the location and its geo record are both read from the same
    // object.
    EXPECT_EQ(offer.locations[0],
              (TrialLocation{"de-1", "Frankfurt", "1.1.1.1", GeoInfo{"1.1.1.1", "DE", "Germany", ""}}));
    // The numeric id becomes text, and the missing name gets a default. Without a country code
    // there is no geo record.
    EXPECT_EQ(offer.locations[1], (TrialLocation{"5", "Trial location", "", std::nullopt}));
    EXPECT_EQ(offer.locations[2], (TrialLocation{"", "Trial location", "", std::nullopt}));

    auto read = [](const char* text) { return TrialOffer::fromJson(Json::parse(text)); };
    // A trial lasts 3 days when the service does not say.
    EXPECT_EQ(read("{}"), (TrialOffer{{}, 3, false}));
    EXPECT_EQ(read(R"({"days":5,"used":true})"), (TrialOffer{{}, 5, true}));
    // Values that are not whole numbers fall back to 3 instead of failing. "4 " does so because of
    // its trailing space, and 2.5 is not cut to 2.
    for (const char* days : {R"({"days":"five"})", R"({"days":2.5})", R"({"days":null})", R"({"days":"4 "})"})
        EXPECT_EQ(read(days).days, 3) << days;
    EXPECT_FALSE(read(R"({"used":"true"})").used);
    // The list gets no such leniency: a wrong type for it, or for one entry, fails the whole
    // offer.
    for (const char* bad : {R"({"locations":{}})", R"({"locations":"de"})", R"({"locations":[1]})"})
        EXPECT_THROW(read(bad), ReplyFormatError) << bad;

    service.on("POST", kTrial, Reply::json(200, R"({"location":"Frankfurt, DE"})"));
    EXPECT_EQ(test::runTask(Api::startTrial("de-1")), "Frankfurt, DE");
    // The chosen location's id is sent under the name server.
    EXPECT_EQ(service.lastRequest().body, R"({"server":"de-1"})");
    service.on("POST", kTrial, Reply::json(200, R"({"ok":true})"));
    // The trial has started even if the reply names no location, so the result is empty text and
    // not a failure.
    EXPECT_EQ(test::runTask(Api::startTrial("de-1")), "");
    service.on("POST", kTrial, Reply::json(200, R"({"location":42})"));
    // A number is accepted as the location and returned as text.
    EXPECT_EQ(test::runTask(Api::startTrial("de-1")), "42");
}
