// The fake service that every service and screen test talks to: scripted
// answers, recorded requests, delays and real TLS.

#include "support/fake_service.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/http.h"
#include "support/loop.h"

using namespace qel;
using test::FakeService;
using test::Reply;

// Exercises the test server itself through httpSend, the project's own HTTP client, so that the
// service tests can rely on its behaviour. Requests are matched to scripted routes, answered at
// once, late or not at all, and recorded for later inspection whether or not a route matched. The
// remaining tests cover what happens when either side goes away during a call, and TLS with a
// certificate that is refused until the test CA is trusted.
TEST(FakeService, ScriptedRoutesAndRecordedRequests) {
    FakeService service;
    service.on("POST", "/a", Reply::json(201, R"({"ok":true})").with("X-Extra", "1"));
    // Answers both the DELETE and the GET sent to this path below.
    service.on("", "/any", Reply::text(200, "any method"));

    auto reply = test::runTask(httpSend({.method = "POST",
                                         .url = service.url("/a?x=1&y=two%20words"),
                                         .headers = {{"Authorization", "Bearer t"}},
                                         .body = R"({"k":"v"})"}));
    EXPECT_EQ(reply.status, 201u);
    EXPECT_EQ(reply.mediaType, "application/json");
    EXPECT_EQ(reply.body, R"({"ok":true})");

    auto& r = service.lastRequest();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/a");
    // The query is recorded as it was sent, while queryParam decodes it: %20 comes back as a
    // space.
    EXPECT_EQ(r.query, std::optional<std::string>("x=1&y=two%20words"));
    EXPECT_EQ(r.queryParam("y"), std::optional<std::string>("two words"));
    // Header names are found whatever their case.
    EXPECT_EQ(r.header("authorization"), std::optional<std::string>("Bearer t"));
    // The request did not set this header; the client adds it to a request with a body.
    EXPECT_EQ(r.header("Content-Type"), std::optional<std::string>("application/json"));
    EXPECT_EQ(r.body, R"({"k":"v"})");

    EXPECT_EQ(test::runTask(httpSend({.method = "DELETE", .url = service.url("/any")})).body, "any method");
    auto plain = test::runTask(httpSend({.url = service.url("/any")}));
    EXPECT_EQ(plain.status, 200u);
    EXPECT_EQ(service.lastRequest().query, std::nullopt);

    // No route matches, so the server answers 404 with an empty body.
    auto missing = test::runTask(httpSend({.url = service.url("/nothing")}));
    EXPECT_EQ(missing.status, 404u);
    EXPECT_EQ(missing.body, "");

    // The POST, the DELETE and the GET to /any, and the unmatched request, which is recorded too.
    EXPECT_EQ(service.requests().size(), 4u);
    EXPECT_EQ(service.requests("", "/any").size(), 2u);
    EXPECT_EQ(service.requests("GET", "/any").size(), 1u);
    // Only a POST went to /a. Asking for a request that never came throws, so a test cannot go on
    // with an empty record.
    EXPECT_THROW(service.lastRequest("GET", "/a"), std::out_of_range);
}

TEST(FakeService, HandlersSequencesAndFallback) {
    FakeService service;
    service.on("GET", "/echo", [](const test::RecordedRequest& r) {
        return Reply::text(200, r.queryParam("say").value_or("?")).with("Set-Cookie", "s=1; Path=/");
    });
    // The last answer of a sequence repeats, so three requests give 503, 200, 200.
    service.sequence("GET", "/flaky", {Reply::text(503, "busy"), Reply::text(200, "fine")});
    // Takes the place of the plain 404 for requests without a route.
    service.setFallback([](const test::RecordedRequest& r) { return Reply::html(410, "<p>" + r.path + "</p>"); });

    EXPECT_EQ(test::runTask(httpSend({.url = service.url("/echo?say=hello")})).body, "hello");
    std::vector<unsigned> statuses;
    for (int i = 0; i < 3; ++i) statuses.push_back(test::runTask(httpSend({.url = service.url("/flaky")})).status);
    EXPECT_EQ(statuses, (std::vector<unsigned>{503, 200, 200}));
    auto other = test::runTask(httpSend({.url = service.url("/else")}));
    EXPECT_EQ(other.status, 410u);
    EXPECT_EQ(other.text(), "<p>/else</p>");

    // With its route removed, the path is answered by the fallback and its 410.
    service.off("GET", "/echo");
    EXPECT_EQ(test::runTask(httpSend({.url = service.url("/echo")})).status, 410u);
}

TEST(FakeService, CharsetAndMissingContentType) {
    FakeService service;
    service.on("GET", "/latin", Reply{200, "caf\xE9", "text/plain; charset=ISO-8859-1"});
    service.on("GET", "/bare", Reply{200, "caf\xE9", ""});
    auto latin = test::runTask(httpSend({.url = service.url("/latin")}));
    EXPECT_EQ(latin.charset, "ISO-8859-1");
    // The body stays as the raw byte E9; text() applies the charset and gives UTF-8.
    EXPECT_EQ(latin.text(), "caf\xC3\xA9");
    auto bare = test::runTask(httpSend({.url = service.url("/bare")}));
    EXPECT_EQ(bare.body, "caf\xE9");
}

TEST(FakeService, DelayedAndHangingReplies) {
    FakeService service;
    service.on("GET", "/slow", Reply::text(200, "late").after(300));
    service.on("GET", "/never", Reply::hang());

    auto start = g_get_monotonic_time();
    EXPECT_EQ(test::runTask(httpSend({.url = service.url("/slow")})).body, "late");
    // The clock counts microseconds, so 300 ms is 300'000. Only the lower bound is checked, since
    // a busy machine may take longer.
    EXPECT_GE(g_get_monotonic_time() - start, 300'000);

    // A client that gives up on a hanging route leaves the server usable.
    EXPECT_THROW(test::runTask(httpSend({.url = service.url("/never"), .timeoutMs = 200})), TimeoutError);
    // Runs the loop briefly, so that the server can deal with the connection the client dropped.
    test::runFor(50);
    EXPECT_EQ(test::runTask(httpSend({.url = service.url("/slow")})).body, "late");
    // A request is recorded when it arrives, even if it never gets an answer.
    EXPECT_EQ(service.requests("GET", "/never").size(), 1u);
}

TEST(FakeService, ServerGoneWhileAReplyIsHeld) {
    // Held by pointer so that the server can be destroyed in the middle of the call.
    auto service = std::make_unique<FakeService>();
    service->on("GET", "/never", Reply::hang());
    auto pending = share(httpSend({.url = service->url("/never")}));
    // The request must have arrived first; otherwise the test would only show a connection that
    // was never accepted.
    ASSERT_TRUE(service->waitForRequests(1));
    service.reset();
    ASSERT_TRUE(test::runUntil([&] { return pending.done(); }));
    // Losing the server must end the waiting call with an error, not leave it pending.
    EXPECT_THROW(pending.get(), NetworkError);
}

TEST(FakeService, ServesTlsWithTheTestCertificate) {
    FakeService service({.tls = true});
    service.on("GET", "/secure", Reply::json(200, "{}"));
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. The port differs from run to run.
    EXPECT_EQ(service.baseUrl().rfind("https://127.0.0.1:", 0), 0u);

    // Not trusted by the system's CAs.
    EXPECT_THROW(test::runTask(httpSend({.url = service.url("/secure")})), NetworkError);
    // Comes after the refusal above, which would not happen once the test CA is trusted.
    setHttpTrustForTests(FakeService::testCaFile());
    EXPECT_EQ(test::runTask(httpSend({.url = service.url("/secure")})).status, 200u);
    setHttpTrustForTests("");
}
