// The demo service as scripts/run starts it: the real program, signed in
// with the account it prints, through the app's own Api, engine and helper
// (the pkexec stand-in).

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <signal.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/gobject_ptr.h"
#include "core/http.h"
#include "core/settings.h"
#include "engine/vpn_engine.h"
#include "service/api.h"
#include "support/fake_service.h"
#include "support/loop.h"
#include "support/needs.h"
#include "support/openvpn_node.h"
#include "support/service_env.h"

#ifndef QEL_DEMO_SERVICE
#error "QEL_DEMO_SERVICE must name the demo service of this build (tools/demo_service/CMakeLists.txt)"
#endif

using namespace qel;
using namespace qel::test;

namespace {

// The program, running until the object goes, and what it printed.
class DemoProcess {
public:
    // Starts the program and collects its output line by line until "Ready.". If the output ends
    // before that, the constructor throws, so a test never begins with a service that is not up.
    DemoProcess() {
        const char* argv[] = {QEL_DEMO_SERVICE, nullptr};
        GError* error = nullptr;
        process_ = adopt(g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error));
        if (error) throw std::runtime_error(error->message);
        lines_ = adopt(g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_.get())));
        while (lines.empty() || lines.back() != "Ready.") {
            auto line = readLine();
            if (!line) throw std::runtime_error("the demo service ended before it was ready");
            lines.push_back(*line);
        }
    }
    ~DemoProcess() {
        // After a completed stop() there is no process left to end.
        if (!process_) return;
        // The kill itself happens on GLib's worker thread: wait for it, or
        // the program outlives this process.
        g_subprocess_force_exit(process_.get());
        g_subprocess_wait(process_.get(), nullptr, nullptr);
    }

    // The value printed after "name" ("user name:", "QEL_SERVICE_URL=").
    std::string printed(const std::string& name) const {
        // Takes the first line that contains the name and skips the spaces after it: for "user
        // name:", a line "user name: abc" gives "abc".
        for (auto& line : lines) {
            auto at = line.find(name);
            if (at == std::string::npos) continue;
            auto value = line.substr(at + name.size());
            return value.substr(value.find_first_not_of(' '));
        }
        return "";
    }

    // The OpenVPN node the program started (0 when none runs).
    int nodePid() const {
        // Linux lists the children of a process's main thread in this file, as process ids
        // separated by spaces.
        const std::string children = "/proc/" + std::string(g_subprocess_get_identifier(process_.get())) + "/task/" +
                                     g_subprocess_get_identifier(process_.get()) + "/children";
        char* text = nullptr;
        if (!g_file_get_contents(children.c_str(), &text, nullptr, nullptr)) return 0;
        GCharPtr owned(text);
        // atoi stops at the first space, so this is the first child; an empty list gives 0.
        return std::atoi(text);
    }

    // Sends the signal and waits for the end; the exit status.
    int stop(int signal) {
        // The wait is asynchronous so that the loop keeps running meanwhile. If the program does
        // not end in 10 seconds the result is -1 and process_ is kept, which leaves the destructor
        // to kill it.
        g_subprocess_send_signal(process_.get(), signal);
        bool done = false;
        g_subprocess_wait_async(
            process_.get(), nullptr, [](GObject*, GAsyncResult*, gpointer d) { *static_cast<bool*>(d) = true; }, &done);
        if (!runUntil([&] { return done; }, 10000)) return -1;
        int status = g_subprocess_get_exit_status(process_.get());
        // Marks the program as ended for the destructor. nodePid() needs the process, so it has to
        // be called before stop().
        process_ = {};
        return status;
    }

    // What the program printed, up to and including "Ready."; printed() searches it even after the
    // program has ended.
    std::vector<std::string> lines;

private:
    // Reads one line while running the loop, for at most 20 seconds. An empty optional means that
    // no line came, either at the end of the output or on a read error.
    std::optional<std::string> readLine() {
        struct Read {
            bool done = false;
            std::optional<std::string> line;
        } read;
        g_data_input_stream_read_line_async(
            lines_.get(), G_PRIORITY_DEFAULT, nullptr,
            [](GObject* stream, GAsyncResult* result, gpointer data) {
                auto* r = static_cast<Read*>(data);
                if (char* line =
                        g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(stream), result, nullptr, nullptr)) {
                    // The string is copied here, because the line returned by GLib belongs to the
                    // caller and is freed next.
                    r->line = line;
                    g_free(line);
                }
                r->done = true;
            },
            &read);
        if (!runUntil([&] { return read.done; }, 20000)) throw std::runtime_error("the demo service printed nothing");
        return read.line;
    }

    GObjectPtr<GSubprocess> process_;
    GObjectPtr<GDataInputStream> lines_;
};

// The parts of a response the tests look at. The location stays empty when the response has no
// such header.
struct Answer {
    unsigned status = 0;
    std::string location;
    std::string body;
};

// A browser's visit, sharing the session's cookies; redirects are not followed.
Answer visit(SoupSession* browser, const std::string& url) {
    auto message = adopt(soup_message_new("GET", url.c_str()));
    // The redirects themselves are under test: without this flag the session would follow a 302
    // and its status and target would be lost.
    soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
    GError* error = nullptr;
    GBytesPtr body(soup_session_send_and_read(browser, message.get(), nullptr, &error));
    if (error) throw std::runtime_error(error->message);
    Answer answer{soup_message_get_status(message.get()), "", ""};
    if (auto* location = soup_message_headers_get_one(soup_message_get_response_headers(message.get()), "Location"))
        answer.location = location;
    gsize size = 0;
    auto* data = static_cast<const char*>(g_bytes_get_data(body.get(), &size));
    // GLib may return null for an empty body, and a string must not be built from null.
    answer.body.assign(data ? data : "", size);
    return answer;
}

// A browser session that trusts the test certificate of the demo's https pages.
GObjectPtr<SoupSession> trustingBrowser() {
    GObjectPtr<SoupSession> browser = adopt(soup_session_new());
    GError* error = nullptr;
    auto ca = adopt(g_tls_file_database_new(FakeService::testCaFile().c_str(), &error));
    if (error) throw std::runtime_error(error->message);
    // Replaces the system's certificates for this session, so it accepts only servers whose
    // certificate leads back to the test authority.
    soup_session_set_tls_database(browser.get(), G_TLS_DATABASE(ca.get()));
    return browser;
}

// Starts a separate demo program for every test and signs in with the account it printed, so
// orders, trials and accounts made in one test are not seen by the next. The members are built in
// the order declared, which has the service ready before its address is used.
class DemoServiceTest : public ::testing::Test {
protected:
    DemoServiceTest() {
        // The address must be set before the login, which already talks to the service.
        env.useUrl(demo.printed("QEL_SERVICE_URL="));
        runTask(Api::login(demo.printed("user name:"), demo.printed("password:")));
    }

    DemoProcess demo;
    ServiceEnv env;
};

}  // namespace

TEST_F(DemoServiceTest, ListsThreeNodesOfWhichTheDemoNodeConnects) {
    EXPECT_EQ(demo.printed("QEL_CARD_PAYMENT_DOMAIN="), "localhost");
    // The failed attempt leaves the fixture's sign-in intact, as the profiles are still readable
    // below.
    EXPECT_THROW(runTask(Api::login(demo.printed("user name:"), "wrong")), ApiException);

    auto profiles = runTask(Api::profiles());
    ASSERT_EQ(profiles.size(), 3u);
    EXPECT_EQ(profiles[0].status, "active");
    EXPECT_EQ(profiles[1].status, "on-hold");
    EXPECT_EQ(profiles[2].status, "expired");
    EXPECT_TRUE(profiles[2].trial);
    for (auto& p : profiles) EXPECT_TRUE(p.geo) << p.name;

    QEL_NEEDS_ROOT("to connect through the helper");
    // Declared before the engine, whose callback writes into it, so it is destroyed after the
    // engine.
    std::vector<std::string> stages;
    auto engine = createConfiguredEngine(
        OpenVpnNode::engineConfig(), [&](const std::string& stage) { stages.push_back(stage); },
        [](std::int64_t, std::int64_t, const std::string&) {}, [](const std::string&) {});
    runTask(engine->connect(profiles[0].ovpn));
    // The end of connect() does not yet mean a working tunnel, so the test waits for the stage to
    // be reported.
    ASSERT_TRUE(runUntil([&] { return !stages.empty() && stages.back() == "connected"; }, 30000))
        << engine->lastError();
    runTask(engine->disconnect());
    EXPECT_EQ(stages.back(), "disconnected");

    // SIGTERM stops the program and its node.
    const int node = demo.nodePid();
    ASSERT_GT(node, 0);
    EXPECT_EQ(demo.stop(SIGTERM), 0);
    EXPECT_TRUE(runUntil([&] { return !OpenVpnNode::alive(node); }, 5000));
}

TEST_F(DemoServiceTest, ARenewalOrderIsPaidAFewSecondsLaterAndSwitchesTheNodeOn) {
    // The site's renewal page, signed in through a signed link, sends the
    // order to the card payment provider.
    GObjectPtr<SoupSession> browser = adopt(soup_session_new());
    // Keeps the cookies from the sign-in visit, without which the next pages would not see a
    // signed-in user.
    soup_session_add_feature_by_type(browser.get(), SOUP_TYPE_COOKIE_JAR);
    auto signIn = visit(browser.get(), runTask(Api::webLink("/renew/102/")));
    ASSERT_EQ(signIn.status, 302u);
    // The redirect holds a path only, so the service address is put in front.
    auto renew = visit(browser.get(), Settings::get().serviceBaseUrl + signIn.location);
    ASSERT_NE(renew.body.find("class=\"logged-in"), std::string::npos) << renew.body;
    auto checkout = visit(browser.get(), Settings::get().serviceBaseUrl + "/checkout/?product=renew-102");
    ASSERT_EQ(checkout.status, 302u);
    ASSERT_EQ(checkout.location.rfind("https://localhost:", 0), 0u) << checkout.location;

    // The provider's page, over https with the test certificate.
    auto card = visit(trustingBrowser().get(), checkout.location);
    EXPECT_EQ(card.status, 200u);
    EXPECT_NE(card.body.find("Demo card payment"), std::string::npos);

    // Taken after the order was sent, so the measured time is not longer than the real wait for
    // the payment.
    const auto made = g_get_monotonic_time();
    // Called without an id it finds the order just made; the checks below then ask for that order
    // by its id.
    auto order = runTask(Api::orderStatus());
    EXPECT_FALSE(order.paid);
    EXPECT_EQ(order.total, "€9.00");
    bool paid = false;
    // At most 40 checks, 250 ms apart, give the payment about 10 seconds.
    for (int check = 0; check < 40 && !paid; ++check) {
        runFor(250);
        paid = runTask(Api::orderStatus(order.id)).paid;
    }
    ASSERT_TRUE(paid);
    EXPECT_GE(g_get_monotonic_time() - made, 3 * G_USEC_PER_SEC);

    auto profiles = runTask(Api::profiles());
    ASSERT_EQ(profiles.size(), 3u);
    // This is the node that starts as "on-hold" in the first test, now switched on by the paid
    // renewal.
    EXPECT_EQ(profiles[1].status, "active");
}

TEST_F(DemoServiceTest, ANewAccountStartsOneFreeTrialNode) {
    runTask(Api::registerAccount("newcomer", "newcomer@example.com", "secret-pw", Cancellable()));
    // Registering has also signed in the new account: the demo account of the fixture would show
    // three profiles.
    EXPECT_TRUE(runTask(Api::profiles()).empty());
    auto offer = runTask(Api::trialOffer());
    EXPECT_FALSE(offer.used);
    ASSERT_EQ(offer.locations.size(), 3u);

    EXPECT_EQ(runTask(Api::startTrial(offer.locations[0].id)), "Frankfurt, Germany");
    auto profiles = runTask(Api::profiles());
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_TRUE(profiles[0].trial);
    EXPECT_EQ(profiles[0].status, "active");
    EXPECT_NE(profiles[0].ovpn.find("remote 127.0.0.1 "), std::string::npos);  // the demo node
    try {
        runTask(Api::startTrial(offer.locations[1].id));
        // Records a failure without throwing, so the handler below does not hide it.
        ADD_FAILURE() << "a second trial started";
    } catch (const ApiException& e) {
        EXPECT_EQ(e.message, "You have already used your free trial.");
    }
}

TEST_F(DemoServiceTest, SocialSignInHandsTheBrowserBackWithACode) {
    auto providers = runTask(Api::socialProviders());
    ASSERT_EQ(providers.size(), 2u);
    // The provider's page sends the browser straight back to the app's listener.
    auto back = visit(trustingBrowser().get(), providers[0].start + "?app_return=http%3A%2F%2F127.0.0.1%3A43823%2F");
    ASSERT_EQ(back.status, 302u);
    ASSERT_EQ(back.location.rfind("http://127.0.0.1:43823/?code=", 0), 0u) << back.location;
    // The app trades the code once for the demo account's token.
    const std::string code = back.location.substr(back.location.find("code=") + 5);
    auto exchange = [&] {
        HttpRequest request;
        request.method = "POST";
        request.url = Settings::get().serviceBaseUrl + "/wp-json/tavrio-social/v1/app/exchange";
        request.body = R"({"code":")" + code + R"("})";
        return runTask(httpSend(std::move(request)));
    };
    auto traded = exchange();
    ASSERT_EQ(traded.status, 200u);
    // Replaces the fixture's password sign-in with the token from the exchange, so the profiles
    // below are fetched with that token.
    env.signIn(nlohmann::json::parse(traded.body).at("token").get<std::string>());
    EXPECT_EQ(runTask(Api::profiles()).size(), 3u);
    // The same code sent a second time is refused.
    EXPECT_EQ(exchange().status, 400u);
    // Anywhere else it does not go.
    EXPECT_EQ(visit(trustingBrowser().get(), providers[0].start + "?app_return=https%3A%2F%2Fexample.com%2F").status,
              400u);
}
