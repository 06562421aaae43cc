// Sign-in, account creation, sign-out and the request conventions, against a
// real HTTP server playing the service and a private token file.

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/settings.h"
#include "service/api.h"
#include "support/fake_service.h"
#include "support/loop.h"
#include "support/service_env.h"

using namespace qel;
using test::Reply;

namespace {

// Runs the account calls of Api to their end against a local HTTP server and compares what the
// server recorded, what the caller got or had thrown, and which token is stored afterwards. A test
// scripts a route first, then runs the call with runTask; scripting the same route again replaces
// the answer, which the loops below rely on. ApiException carries text from the service or a fixed
// message, while an unusable reply, a failed connection and a refused address each have an
// exception type of their own. No failed call may touch the token that is already stored.
constexpr const char* kLogin = "/wp-json/qel/v1/login";
constexpr const char* kRegister = "/wp-json/qel/v1/register";
// Compared as exact text, so rewording the message in login means changing it here too.
constexpr const char* kLoginFailed = "Login failed. Check your username and password.";

class ApiAccount : public ::testing::Test {
protected:
    // Must stay above env, which is built from it: members are created in this order and destroyed
    // in reverse, so the server outlives the environment that refers to it.
    test::FakeService service;
    test::ServiceEnv env{service};
};

// Runs the task and gives the ApiException it failed with.
template <typename T>
ApiException apiFailure(Task<T> task) {
    try {
        // An exception of another type is not caught here and fails the calling test, so each use
        // also checks the kind of failure.
        test::runTask(std::move(task));
    } catch (const ApiException& e) {
        return e;
    }
    // Reached when the task succeeded. Throwing fails the test instead of handing back a made-up
    // exception.
    throw std::runtime_error("no ApiException");
}

}  // namespace

TEST_F(ApiAccount, LoginSendsTrimmedNameAndUntouchedPasswordAndStoresTheToken) {
    service.on("POST", kLogin, Reply::json(200, R"({"token":"tok-1","user":"x"})"));
    test::runTask(Api::login("  alice \t", "  p\"w \u00e9 "));

    auto r = service.lastRequest("POST", kLogin);
    // The name lost its spaces and tab, but the password keeps its spaces at both ends because
    // they may be part of it. The quote is escaped for JSON and the accented letter goes out as
    // its own bytes, not as an escape.
    EXPECT_EQ(r.body, "{\"username\":\"alice\",\"password\":\"  p\\\"w \u00e9 \"}");
    EXPECT_EQ(r.header("Content-Type"), std::optional<std::string>("application/json"));
    EXPECT_EQ(r.header("Authorization"), std::nullopt);
    EXPECT_EQ(test::runTask(Api::token()), std::optional<std::string>("tok-1"));
}

TEST_F(ApiAccount, FailedLoginKeepsTheOldToken) {
    // No login below succeeds, so this token must still be stored at the end of the test.
    env.signIn("old");
    // Any status but 200 gives the fixed message, whatever the body says.
    for (unsigned status : {500u, 401u, 403u, 404u, 400u}) {
        service.on("POST", kLogin, Reply::json(status, R"({"error":"server words"})"));
        auto e = apiFailure(Api::login("a", "b"));
        EXPECT_EQ(e.message, kLoginFailed) << status;
        // Even 401 and 403 leave this flag unset. At login they mean wrong credentials, not the
        // expired session they stand for at the token endpoints.
        EXPECT_FALSE(e.unauthorized);
        EXPECT_FALSE(e.notFound);
    }
    // A 200 without a usable token is a reply-format failure, not an ApiException.
    for (const char* body : {R"({"user":"x"})", R"({"token":42})", R"({"token":null})", "[]", "<html>ok</html>",
                             R"({"token":"bad\r\nInjected: 1"})"}) {
        // The last body is valid JSON with a string token, but its escapes decode to a line break.
        // In an Authorization header that would begin a second header line, so such a token counts
        // as unusable.
        service.on("POST", kLogin, Reply::json(200, body));
        EXPECT_THROW(test::runTask(Api::login("a", "b")), ReplyFormatError) << body;
    }
    EXPECT_EQ(env.storedToken(), std::optional<std::string>("old"));
}

TEST_F(ApiAccount, RegisterStoresTheTokenOrReportsTheServiceError) {
    service.on("POST", kRegister, Reply::json(200, R"({"token":"new-tok"})"));
    test::runTask(Api::registerAccount("bob", "bob@example.com", " pw ", Cancellable()));
    EXPECT_EQ(service.lastRequest().body, R"({"username":"bob","email":"bob@example.com","password":" pw "})");
    EXPECT_EQ(env.storedToken(), std::optional<std::string>("new-tok"));

    struct Case {
        Reply reply;
        std::string message;
    };
    // A numeric error is turned into text, so 17 gives "17". A null or absent error, or a body
    // that is not JSON, gives the fixed message. A 200 whose token is null or absent is a failure
    // too and takes its text from the error member if there is one.
    for (const auto& c : std::vector<Case>{
             {Reply::json(400, R"({"error":"Username taken"})"), "Username taken"},
             {Reply::json(400, R"({"error":17})"), "17"},
             {Reply::html(400, "<html><body>Bad</body></html>"), "Could not create account."},
             {Reply::json(200, R"({"ok":true})"), "Could not create account."},
             {Reply::json(200, R"({"token":null,"error":"Pending approval"})"), "Pending approval"},
             {Reply::json(500, R"({"error":null})"), "Could not create account."},
             // No special meaning for 401/403/404 here.
             {Reply::json(403, R"({"error":"Registrations closed"})"), "Registrations closed"},
             {Reply::json(404, "{}"), "Could not create account."},
         }) {
        service.on("POST", kRegister, c.reply);
        auto e = apiFailure(Api::registerAccount("bob", "b@x", "pw", Cancellable()));
        EXPECT_EQ(e.message, c.message) << c.reply.body;
        EXPECT_FALSE(e.unauthorized);
        EXPECT_FALSE(e.notFound);
    }
    // A token of the wrong type is treated differently from a missing one: it is a format failure,
    // not an ApiException with a message.
    service.on("POST", kRegister, Reply::json(200, R"({"token":5})"));
    EXPECT_THROW(test::runTask(Api::registerAccount("bob", "b@x", "pw", Cancellable())), ReplyFormatError);
    EXPECT_EQ(env.storedToken(), std::optional<std::string>("new-tok"));
}

TEST_F(ApiAccount, RepliesAreDecodedByTheirCharset) {
    // "error" in Latin-1 and in an explicit charset; JSON without one is UTF-8.
    struct Case {
        std::string contentType, body, message;
    };
    // Each body spells the same accented letter, as the single byte E9 in Latin-1 or as C3 A9 in
    // UTF-8, and each message must come out as UTF-8. The third row shows that text/plain without
    // a charset is read as Latin-1.
    for (const auto& c : std::vector<Case>{
             {"application/json", "{\"error\":\"caf\xC3\xA9\"}", "caf\xC3\xA9"},
             {"application/json; charset=ISO-8859-1", "{\"error\":\"caf\xE9\"}", "caf\xC3\xA9"},
             {"text/plain", "{\"error\":\"caf\xE9\"}", "caf\xC3\xA9"},
             {"text/plain; charset=utf-8", "{\"error\":\"caf\xC3\xA9\"}", "caf\xC3\xA9"},
         }) {
        // Status 400 makes the decoded error text come out as the exception's message, where it
        // can be compared.
        service.on("POST", kRegister, Reply{400, c.body, c.contentType});
        EXPECT_EQ(apiFailure(Api::registerAccount("a", "b", "c", Cancellable())).message, c.message) << c.contentType;
    }
}

TEST_F(ApiAccount, LogoutForgetsTheTokenWithoutTellingTheService) {
    env.signIn("tok");
    test::runTask(Api::logout());
    EXPECT_EQ(test::runTask(Api::token()), std::nullopt);
    EXPECT_TRUE(service.requests().empty());
    // Signing out twice is harmless.
    test::runTask(Api::logout());
}

TEST_F(ApiAccount, RefreshProfilesNotifiesEveryTime) {
    int seen = 0;
    auto sub = Api::profilesChanged.observe([&](const int&) { ++seen; });
    int before = Api::profilesChanged.get();
    Api::refreshProfiles();
    Api::refreshProfiles();
    // Two and not three: observe does not call the observer with the current value when it is
    // added.
    EXPECT_EQ(seen, 2);
    // Compared with the value read beforehand, because profilesChanged belongs to Api and not to
    // the fixture, so other tests may have raised it already.
    EXPECT_EQ(Api::profilesChanged.get(), before + 2);
}

TEST_F(ApiAccount, NetworkFailuresPassUnchangedAndStoreNothing) {
    env.signIn("old");
    // A port with nothing listening.
    std::string closed;
    {
        // Started only to be given a port. It is gone at the closing brace, which leaves a
        // well-formed address that nobody answers.
        test::FakeService gone;
        closed = gone.baseUrl();
    }
    env.useUrl(closed);
    EXPECT_THROW(test::runTask(Api::login("a", "b")), NetworkError);
    EXPECT_THROW(test::runTask(Api::registerAccount("a", "b", "c", Cancellable())), NetworkError);
    EXPECT_THROW(test::runTask(Api::profiles()), NetworkError);
    EXPECT_EQ(env.storedToken(), std::optional<std::string>("old"));
}

TEST_F(ApiAccount, OnlyHttpsOrLoopbackMayCarryTheToken) {
    env.signIn("tok");
    for (const char* url : {"http://example.com", "ftp://127.0.0.1", "not a url", "http://127.0.0.2:8080",
                            "http://localhost.example.com"}) {
        env.useUrl(url);
        EXPECT_THROW(Api::checkServiceUrl(), ServiceUrlError) << url;
        // The calls must make the same check themselves, without the caller asking for it first.
        EXPECT_THROW(test::runTask(Api::login("a", "b")), ServiceUrlError) << url;
        EXPECT_THROW(test::runTask(Api::profiles()), ServiceUrlError) << url;
    }
    env.useUrl("http://example.com");
    // The loop above has already shown that this address is refused; only the wording is compared
    // here.
    try {
        Api::checkServiceUrl();
    } catch (const ServiceUrlError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "The service address \"http://example.com\" is refused: the sign-in token is only sent over "
                  "https:// (http:// is allowed only for 127.0.0.1, ::1 and localhost).");
    }
    // The scheme is matched without regard to case, a port is allowed, and the IPv6 address stands
    // in brackets as URLs require.
    for (const char* url : {"https://www.example.com", "HTTPS://example.com/", "http://127.0.0.1:8080",
                            "http://localhost:1", "http://[::1]:8080"}) {
        env.useUrl(url);
        EXPECT_NO_THROW(Api::checkServiceUrl()) << url;
    }
    env.useUrl("https://example.com//");
    // Both trailing slashes are cut, since paths such as kLogin bring their own leading slash.
    EXPECT_EQ(Api::checkServiceUrl(), "https://example.com");
}

TEST_F(ApiAccount, SignInOverRealTls) {
    test::FakeService secure({.tls = true});
    secure.on("POST", kLogin, Reply::json(200, R"({"token":"tls-tok"})"));
    secure.on("GET", "/wp-json/qel/v1/profiles", Reply::json(200, R"([{"id":1,"name":"Node"}])"));
    env.use(secure);

    // Without the test CA the certificate is refused and nothing is stored.
    EXPECT_THROW(test::runTask(Api::login("a", "b")), NetworkError);
    EXPECT_EQ(env.storedToken(), std::nullopt);

    setHttpTrustForTests(test::FakeService::testCaFile());
    test::runTask(Api::login("a", "b"));
    auto profiles = test::runTask(Api::profiles());
    // Set back before the assertions, because ASSERT_EQ can leave the test early and the setting
    // does not belong to the fixture.
    setHttpTrustForTests("");
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(profiles[0].name, "Node");
    EXPECT_EQ(secure.lastRequest().header("Authorization"), std::optional<std::string>("Bearer tls-tok"));
    EXPECT_EQ(secure.requests().size(), 2u);  // the refused handshake never reached the handler
}
