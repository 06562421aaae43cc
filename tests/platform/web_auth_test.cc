// The web sign-in facility with a real listener on a loopback port, a
// recorder in place of the system browser and a real HTTP client playing the
// browser that comes back; another local user is played by a real process
// of another uid.

#include "platform/web_auth.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "core/errors.h"
#include "core/gobject_ptr.h"
#include "core/json.h"
#include "support/loop.h"
#include "support/loopback_port.h"
#include "support/needs.h"
#include "support/playing_browser.h"
#include "support/recording_browser.h"

using namespace qel;

namespace {

constexpr const char* kPage = "<!DOCTYPE html><title>TAVRIO</title><p>How it ended.</p>";
constexpr const char* kRole = "QEL_WEB_AUTH_ROLE";

// One sign-in: waits for the return and answers it at once with kPage.
Task<std::string> signIn(WebAuthRequest request) {
    auto waiting = WebAuth::authenticate(std::move(request));
    auto back = co_await std::move(waiting);
    back.respond(kPage);
    co_return back.url();
}

class WebAuthTest : public ::testing::Test {
protected:
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }

    // Starts a sign-in and waits until it opened the browser (or ended).
    Future<std::string> start(std::string startUrl = "https://sso.example/start",
                              std::optional<Cancellable> cancel = std::nullopt) {
        std::size_t opened = browser.opened.size();
        WebAuthRequest request{std::move(startUrl), origin(), 300'000, std::move(cancel)};
        auto result = share(signIn(std::move(request)));
        test::runUntil([&] { return result.done() || browser.opened.size() > opened; });
        return result;
    }

    std::uint16_t port = test::freeLoopbackPort();
    test::RecordingBrowser browser;
    test::PlayingBrowser client;
};

// The failure code an authentication ended with.
std::string failureOf(const Future<std::string>& result) {
    try {
        result.get();
        return "none";
    } catch (const WebAuthError& e) {
        return std::string(webAuthCode(e.failure)) + ": " + e.what();
    }
}

// Runs argv to its end (the main loop goes on meanwhile); its standard output.
std::string runToEnd(const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    GError* error = nullptr;
    auto child = adopt(g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error));
    throwIfError(error);
    std::optional<std::string> out;
    g_subprocess_communicate_utf8_async(
        child.get(), nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            char* text = nullptr;
            g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), result, &text, nullptr, nullptr);
            *static_cast<std::optional<std::string>*>(data) = text ? text : "";
            g_free(text);
        },
        &out);
    EXPECT_TRUE(test::runUntil([&] { return out.has_value(); }, 60'000));
    return out.value_or("");
}

std::vector<std::string> asUser(unsigned uid, std::vector<std::string> command) {
    const auto id = std::to_string(uid);
    std::vector<std::string> args = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
    args.insert(args.end(), command.begin(), command.end());
    return args;
}

}  // namespace

TEST_F(WebAuthTest, AGetOfTheRootEndsTheWaitAndOtherRequestsDoNot) {
    auto result = start();
    ASSERT_EQ(browser.opened, std::vector<std::string>{"https://sso.example/start"});

    struct Stray {
        const char* method;
        const char* target;
    };
    for (auto [method, target] :
         {Stray{"GET", "/favicon.ico"}, Stray{"GET", "/callback?code=x"}, Stray{"GET", "//?code=x"},
          Stray{"POST", "/?code=x"}, Stray{"HEAD", "/?code=x"}, Stray{"PUT", "/?error=x"}}) {
        EXPECT_EQ(client.visit(method, origin() + target).status, 404u) << method << " " << target;
        test::runFor(20);
        EXPECT_FALSE(result.done()) << method << " " << target;
    }
    EXPECT_EQ(browser.raised, 0);

    auto landing = client.get(origin() + "/?state=s%2B1&code=a%2Bb");
    EXPECT_EQ(landing.status, 200u);
    EXPECT_EQ(landing.contentType, "text/html");
    EXPECT_EQ(landing.cacheControl, "no-store");
    EXPECT_EQ(landing.body, kPage);
    ASSERT_TRUE(test::runUntil([&] { return result.done(); }));
    EXPECT_EQ(result.get(), origin() + "/?state=s%2B1&code=a%2Bb");
    EXPECT_EQ(browser.raised, 1);
    // It takes one return only: the port is closed behind it.
    ASSERT_TRUE(test::runUntil([&] { return test::canListenOn(port); }));
    EXPECT_THROW(client.get(origin() + "/?code=again"), GErrorException);
}

TEST_F(WebAuthTest, AReturnWithoutAQueryIsAReturnToo) {
    auto result = start();
    EXPECT_EQ(client.get(origin() + "/").body, kPage);
    ASSERT_TRUE(test::runUntil([&] { return result.done(); }));
    EXPECT_EQ(result.get(), origin() + "/");
}

TEST_F(WebAuthTest, ANewSignInClosesTheListenerLeftFromTheEarlierOne) {
    auto first = start("https://sso.example/first");
    auto second = start("https://sso.example/second");
    ASSERT_TRUE(test::runUntil([&] { return first.done(); }));
    EXPECT_EQ(failureOf(first).substr(0, 8), "CANCELED");
    EXPECT_FALSE(second.done());
    EXPECT_EQ(client.get(origin() + "/?error=access_denied").status, 200u);
    ASSERT_TRUE(test::runUntil([&] { return second.done(); }));
    EXPECT_EQ(second.get(), origin() + "/?error=access_denied");
    EXPECT_EQ(browser.opened.size(), 2u);
}

TEST_F(WebAuthTest, CancellingEndsTheWaitAndFreesThePort) {
    Cancellable cancel;
    auto result = start("https://sso.example/start", cancel);
    EXPECT_FALSE(test::canListenOn(port));
    cancel.cancel();
    ASSERT_TRUE(test::runUntil([&] { return result.done(); }));
    EXPECT_EQ(failureOf(result), "CANCELED: The sign-in in the browser was canceled");
    EXPECT_TRUE(test::canListenOn(port));
    EXPECT_EQ(browser.raised, 0);
}

TEST_F(WebAuthTest, ABrowserThatCannotStartEndsTheSignInAndFreesThePort) {
    browser.answer = false;
    auto refused = start();
    ASSERT_TRUE(refused.done());
    EXPECT_EQ(failureOf(refused), "BROWSER_FAILED: The web browser could not be started");
    EXPECT_TRUE(test::canListenOn(port));

    browser.throws = true;
    auto failed = start();
    ASSERT_TRUE(failed.done());
    EXPECT_EQ(failureOf(failed), "BROWSER_FAILED: The web browser could not be started: no browser installed");
    EXPECT_TRUE(test::canListenOn(port));
}

// Another local user sends returns of its own (a code, an error, a bare
// "/", a flood) and then tries to take the port: nothing is answered, the
// wait goes on, and our own browser then finishes the sign-in. Run twice:
// with the listener as root, and (as a child of this test) as uid 65534,
// where the other user is 65533.
TEST_F(WebAuthTest, AnotherUsersRequestsAreClosedUnansweredAndTheWaitGoesOn) {
    const bool child = std::getenv(kRole) != nullptr;
    if (!child) {
        QEL_NEEDS_ROOT("to play another user");
    }
    const unsigned other = child ? 65533 : 65534;

    auto result = start();
    auto out = runToEnd(asUser(other, {"/usr/bin/python3", QEL_SOURCE_DIR "/tests/platform/other_user_visits.py",
                                       std::to_string(port), "/?code=ATTACKERS-CODE", "/?error=x", "/"}));
    auto seen = parseJson(out);
    ASSERT_TRUE(seen && seen->is_object()) << out;
    for (auto& [target, reply] : (*seen)["replies"].items()) EXPECT_EQ(reply, "") << target;
    EXPECT_EQ((*seen)["flood"], Json::array({""}));
    EXPECT_EQ((*seen)["bind"], "EADDRINUSE");
    test::runFor(50);
    EXPECT_FALSE(result.done());
    EXPECT_EQ(browser.raised, 0);

    EXPECT_EQ(client.get(origin() + "/?code=OURS").body, kPage);
    ASSERT_TRUE(test::runUntil([&] { return result.done(); }));
    EXPECT_EQ(result.get(), origin() + "/?code=OURS");

    if (child || geteuid() != 0) return;
    // Now the listener itself as an unprivileged user: it may still start the
    // other user's process (setpriv needs CAP_SETUID and CAP_SETGID).
    GCharPtr self(g_file_read_link("/proc/self/exe", nullptr));
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    auto args = asUser(65534, {"--inh-caps=+setuid,+setgid", "--ambient-caps=+setuid,+setgid", "/usr/bin/env",
                               std::string(kRole) + "=listener", "GSETTINGS_BACKEND=memory", self.get(), filter});
    auto report = runToEnd(args);
    EXPECT_NE(report.find("[  PASSED  ] 1 test"), std::string::npos) << report;
}
