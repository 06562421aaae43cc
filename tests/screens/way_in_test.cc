// The way into the app in a real window against the fake service: the gate's
// one token read, the sign-in and account screens with their messages and
// diagnostic lines, and the social buttons with their shared provider list,
// their icons and the pending state (a recorder stands in for the system
// browser; a real HTTP client plays the browser coming back).

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include "connection/virtual_time_engine.h"
#include "core/errors.h"
#include "core/settings.h"
#include "screens/app_context.h"
#include "screens/gate.h"
#include "screens/home_shell.h"
#include "screens/login_screen.h"
#include "screens/qel_app.h"
#include "screens/register_screen.h"
#include "screens/social_buttons.h"
#include "service/api.h"
#include "service/secure_store.h"
#include "service/social_provider_list.h"
#include "support/fake_service.h"
#include "support/loop.h"
#include "support/loopback_port.h"
#include "support/playing_browser.h"
#include "support/recording_browser.h"
#include "support/screen_test.h"
#include "support/service_env.h"
#include "ui/neon_background.h"
#include "ui/neon_button.h"
#include "ui/neon_field.h"
#include "ui/neon_spinner.h"
#include "ui/title_bar.h"
#include "web/payment_done.h"
#include "widget_probe.h"

namespace qel {
namespace {

using test::Reply;

// Drives the application root through signing in, creating an account and signing in through a
// provider, against a fake service. The fixture prepares the routes and the environment first,
// then open() builds the application and waits until the gate has decided, and helpers type and
// click as a user would. The tests then turn the main loop until a condition holds and compare
// what the screens show with the requests received and the token stored. Replies and stored tokens
// a screen needs at its start therefore have to be set before open(). A derived fixture adds a
// recorded browser and a loopback port, so a test can play the return from the provider's page.
constexpr const char* kProviders = "/wp-json/tavrio-social/v1/app/providers";
constexpr const char* kLogin = "/wp-json/qel/v1/login";
constexpr const char* kRegister = "/wp-json/qel/v1/register";
constexpr const char* kExchange = "/wp-json/tavrio-social/v1/app/exchange";
// The order matters: tests take Google as button 0 and Microsoft as button 1, and the Tab order
// follows it too.
constexpr const char* kTwoProviders = R"({"providers": [
  {"id": "google", "label": "Google", "start": "https://www.tavrio.com/social/start?provider=google"},
  {"id": "microsoft", "label": "Microsoft", "start": "https://www.tavrio.com/social/start?provider=microsoft"}]})";

// The whole application root in a window of the sign-in screen's size, with
// the service, the IP echo service and the virtual-time engine for the home shell.
struct WayIn : ::testing::Test {
    // env is built from service, so the environment already points at the fake service when this
    // body runs. The variable is set before Settings::reload() so that the reload picks it up.
    WayIn() : env(service) {
        setenv("QEL_IP_ECHO_URL", service.url("/ip").c_str(), 1);
        Settings::reload();
        // The provider list outlives a single screen, so one loaded by an earlier test would spoil
        // the request counts of the next.
        SocialProviderList::forgetForTests();
        service.on("GET", "/ip", Reply::json(200, R"({"ip":"198.51.100.23"})"));
        service.on("GET", "/wp-json/qel/v1/profiles", Reply::json(200, "[]"));
        service.on("GET", kProviders, Reply::json(200, kTwoProviders));
    }
    // The body of a destructor runs before the members go, so the screens are swapped for an empty
    // box while service, env and context still exist.
    ~WayIn() override { window.show(Gtk::manage(new Gtk::Box())); }

    // Builds a new application root and turns the loop until the gate has read its token. Each
    // call replaces app, so screens fetched before a second call must not be used after it.
    QelApp& open() {
        app = Gtk::manage(new QelApp(context));
        window.show(app);
        // EXPECT and not ASSERT, because ASSERT can return only from a void function and this one
        // returns a reference.
        EXPECT_TRUE(test::runUntil([&] { return app->gate().signedIn() != Gate::SignedIn::Undecided; }));
        window.settle();
        return *app;
    }
    // Null while the gate shows something else, such as its spinner or the home shell. Tests use
    // that as the sign of a sign-out having arrived; other callers must be sure the sign-in screen
    // is up.
    LoginScreen* login() { return dynamic_cast<LoginScreen*>(app->gate().shown()); }
    bool onHomeShell() { return dynamic_cast<HomeShell*>(app->gate().shown()) != nullptr; }
    RegisterScreen* openRegister() {
        test::click(*login()->createAccountButton().get_child());
        // Depth 2 is the gate's page with the account screen on top. The transition has to end as
        // well, so that later clicks meet a screen at rest.
        test::runUntil([&] { return app->pages().depth() == 2 && !app->pages().transitionRunning(); });
        window.settle();
        return dynamic_cast<RegisterScreen*>(app->pages().pageAt(1));
    }
    // Opens the account screen and creates the account "ana".
    RegisterScreen* createAccount() {
        // Returns right after the click without waiting for an answer, so the reply for the
        // register route has to be set before this helper is called.
        open();
        auto* reg = openRegister();
        reg->username().setText("ana");
        reg->password().setText("pw12345678");
        reg->confirmation().setText("pw12345678");
        test::click(reg->createButton());
        return reg;
    }
    // Needs the sign-in screen to be showing, and returns without waiting for the answer: the
    // caller waits for an error, the end of the busy state or the home shell.
    void submitLogin(const std::string& user, const std::string& password) {
        login()->username().setText(user);
        login()->password().setText(password);
        test::click(login()->signInButton());
    }

    // Outlives the screens that lead to it.
    AppContext context{test::virtualTimeEngines()};
    // Members are built in this order and destroyed in reverse: env needs service to exist, and
    // window goes before either of them.
    test::FakeService service;
    test::ServiceEnv env;
    test::TestWindow window{460, 820};
    QelApp* app = nullptr;
};

TEST_F(WayIn, StoredTokenEvenEmptyOpensTheHomeShell) {
    // An empty token is still a stored token, unlike std::nullopt. The second pass checks that the
    // gate asks whether a token exists and not whether it has text.
    for (const std::string token : {"tok-1", ""}) {
        env.signIn(token);
        open();
        EXPECT_EQ(app->gate().signedIn(), Gate::SignedIn::Yes) << "token \"" << token << "\"";
        EXPECT_TRUE(onHomeShell());
    }
}

TEST_F(WayIn, WithoutTokenTheSpinnerGivesWayToSignInAndOnlyTheProviderListIsAsked) {
    // A keyring probe that takes a while keeps the gate undecided.
    env.writeProgram("dbus-send", "#!/bin/sh\nsleep 1\nexit 1\n");
    // The replaced dbus-send has to be in place before the restart, so that the store's next probe
    // runs it.
    env.restartStore();
    // open() is not used here because it waits for the decision, and the spinner can be seen only
    // before that.
    app = Gtk::manage(new QelApp(context));
    window.show(app);
    window.settle();
    ASSERT_EQ(app->gate().signedIn(), Gate::SignedIn::Undecided);
    EXPECT_NE(dynamic_cast<NeonSpinner*>(app->gate().shown()), nullptr);
    window.save("gate_spinner");

    ASSERT_TRUE(test::runUntil([&] { return app->gate().signedIn() == Gate::SignedIn::No; }));
    ASSERT_NE(login(), nullptr);
    window.settle();
    // The user name is the first thing asked for: the keyboard starts there.
    EXPECT_EQ(window.window().get_focus(), &login()->username().entry());
    // Leaves time for a stray request to arrive. The count of one then also rules out the profile
    // and IP echo routes, which belong to the home shell.
    test::runFor(500);
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0].method + " " + service.requests()[0].path, std::string("GET ") + kProviders);
}

TEST_F(WayIn, ATokenReadEarlyThatIsInShowsItsSideWithoutASpinner) {
    struct Case {
        std::optional<std::string> token;
        Gate::SignedIn side;
    };
    // The case with a token comes first and the logout at the end of the pass removes it, so the
    // second pass starts with nothing stored.
    for (const auto& [token, side] : {Case{"tok-1", Gate::SignedIn::Yes}, Case{std::nullopt, Gate::SignedIn::No}}) {
        if (token) env.signIn(*token);
        env.restartStore();
        auto read = Gate::readTokenEarly();
        // The read has to be finished before the application is built, otherwise the gate would
        // have to start undecided.
        ASSERT_TRUE(test::runUntil([&] { return read.done(); }));
        EXPECT_EQ(read.get(), token);
        // Decided in the gate's constructor: no loop turn in between.
        app = Gtk::manage(new QelApp(context));
        EXPECT_EQ(app->gate().signedIn(), side);
        EXPECT_EQ(dynamic_cast<NeonSpinner*>(app->gate().shown()), nullptr);
        window.show(app);
        window.settle();
        EXPECT_EQ(onHomeShell(), side == Gate::SignedIn::Yes);
        // Clears the stored token for the next pass, which expects std::nullopt from the early
        // read.
        test::runTask(Api::logout());
    }
}

TEST_F(WayIn, AKeyringIsReadOnlyAfterTheGatesFirstFrame) {
    // The keyring answers the probe but not the lookup: a read would end
    // in the sign-in screen at once.
    env.writeProgram("dbus-send", "#!/bin/sh\nexit 0\n");
    env.restartStore();
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qel-bus", 1);
    // This gate is never put in a window, so it never draws a frame, and its read stays waiting
    // however long the loop turns.
    auto undrawn = std::make_unique<Gate>();
    // Waiting for the probe here shows that the keyring is in use, so the undecided state below
    // cannot come from a probe still running.
    EXPECT_TRUE(test::runTask(SecureStore::useKeyring()));
    test::runFor(300);
    EXPECT_EQ(undrawn->signedIn(), Gate::SignedIn::Undecided);
    undrawn.reset();  // the read waiting for its frame ends with it

    // The same store with a gate that is drawn: now the read runs, fails and decides for signed
    // out.
    open();
    EXPECT_EQ(app->gate().signedIn(), Gate::SignedIn::No);
}

TEST_F(WayIn, AStoreThatFailsToReadCountsAsSignedOut) {
    // The keyring answers the probe but not the lookup: its bus is gone.
    env.signIn("tok-in-the-file");
    env.writeProgram("dbus-send", "#!/bin/sh\nexit 0\n");
    env.restartStore();
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qel-bus", 1);
    // The token in the file is not used as a fallback: once the probe has chosen the keyring, a
    // failed lookup throws. The gate has to turn that exception into the signed-out side.
    EXPECT_ANY_THROW(test::runTask(Api::token()));
    open();
    EXPECT_EQ(app->gate().signedIn(), Gate::SignedIn::No);
    EXPECT_NE(login(), nullptr);
}

TEST_F(WayIn, FailedSignInKeepsInputsShowsTheMessageAndANewSubmitClearsItFirst) {
    // The first refusal comes at once, the second after 600 ms, which leaves time to look at the
    // busy state in between.
    service.sequence("POST", kLogin,
                     {Reply::json(403, R"({"error":"bad"})"), Reply::json(403, R"({"error":"bad"})").after(600)});
    open();
    submitLogin("  ana ", "pw 1");
    ASSERT_TRUE(test::runUntil([&] { return login()->error().has_value(); }));
    EXPECT_EQ(*login()->error(), "Login failed. Check your username and password.");
    EXPECT_EQ(login()->username().text(), "  ana ");
    EXPECT_EQ(login()->password().text(), "pw 1");
    const auto texts = test::labelTexts(*login());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Login failed. Check your username and password."), texts.end());
    // The user name goes out trimmed, the password as typed.
    const auto body = service.lastRequest("POST", kLogin).body;
    EXPECT_EQ(body, R"({"username":"ana","password":"pw 1"})");

    // Nothing is typed again: the second submit works from the inputs the first failure left in
    // place.
    test::click(login()->signInButton());
    // 100 ms lies well inside the 600 ms delay, so the old message must be gone and the button
    // waiting while no answer has come yet.
    test::runFor(100);
    EXPECT_FALSE(login()->error().has_value());
    EXPECT_TRUE(login()->busy());
    EXPECT_EQ(login()->signInButton().shownLabel(), "SIGNING IN...");
    EXPECT_FALSE(login()->signInButton().enabled());
    ASSERT_TRUE(test::runUntil([&] { return !login()->busy(); }));
    EXPECT_TRUE(login()->error().has_value());
    EXPECT_TRUE(login()->signInButton().enabled());
}

// The three cases fail at different depths: no connection, a body that cannot be parsed, and valid
// JSON without a token. The same message is expected for each.
TEST_F(WayIn, NetworkFailuresShowTheirTextAndPrintALineWithoutThePassword) {
    const std::string password = "s3cret-Passw0rd";
    struct Case {
        const char* what;
        std::function<void()> arrange;
    } cases[] = {
        {"no answer", [&] { env.useUrl("http://127.0.0.1:" + std::to_string(test::freeLoopbackPort())); }},
        {"not JSON", [&] { service.on("POST", kLogin, Reply::html(200, "<p>" + password + "</p>")); }},
        {"no token", [&] { service.on("POST", kLogin, Reply::json(200, R"({"user":")" + password + R"("})")); }},
    };
    for (const auto& c : cases) {
        // Points the application back at the fake service, since the first case moved it to a port
        // where nobody listens.
        env.use(service);
        c.arrange();
        open();
        // Capturing starts after open(), so the output begins with the line of the failed sign-in
        // and the prefix check can look at position 0.
        testing::internal::CaptureStdout();
        submitLogin("ana", password);
        // The result is not asserted: an ASSERT failing here would leave the test with stdout
        // still captured. A missing message shows up in the checks below instead.
        test::runUntil([&] { return login()->error().has_value(); });
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(login()->error().value_or(""), "Network error. Please try again.") << c.what;
        // rfind with position 0 can match only at the very start, so this tests for a prefix.
        EXPECT_EQ(out.rfind("Login failed: ", 0), 0u) << c.what << ": " << out;
        // Two of the replies carry the password in their body, so a line quoting the answer would
        // fail here just as one quoting the request would.
        EXPECT_EQ(out.find(password), std::string::npos) << c.what << ": " << out;
    }
}

TEST_F(WayIn, SignInLandsOnTheHomeShell) {
    service.on("POST", kLogin, Reply::json(200, R"({"token":"fresh"})"));
    open();
    submitLogin("ana", "pw");
    ASSERT_TRUE(test::runUntil([&] { return onHomeShell(); }));
    EXPECT_EQ(app->gate().signedIn(), Gate::SignedIn::Yes);
    EXPECT_EQ(env.storedToken(), std::optional<std::string>("fresh"));
}

// A refused token while the payment confirmation shows: the sign-in screen
// comes without it (nothing of the signed-in side stays over it).
TEST_F(WayIn, ASignOutClosesTheDialogsOfTheSignedInSide) {
    env.signIn("tok-1");
    open();
    ASSERT_TRUE(onHomeShell());
    // The shared task can be polled with done() while the loop runs, and its result read once the
    // dialog has closed.
    auto confirmed = share(showPaymentReceived(app->gate(), "1042", "$5.00"));
    ASSERT_EQ(app->modalCount(), 1u);

    // The reply changes only after the home shell is up, so the refresh below is what meets the
    // 401 and sends the gate back to the sign-in screen.
    service.on("GET", "/wp-json/qel/v1/profiles", Reply::json(401, R"({"message":"Session expired"})"));
    Api::refreshProfiles();
    ASSERT_TRUE(test::runUntil([&] { return login() != nullptr; }));
    window.settle();
    EXPECT_EQ(app->modalCount(), 0u);
    // Asserted first because get() is meaningful only for a finished task.
    ASSERT_TRUE(confirmed.done());
    EXPECT_FALSE(confirmed.get());  // closed by the sign-out, not by the user
}

TEST_F(WayIn, OnlyTheButtonSubmitsTabRunsThroughTheControlsInOrderAndAllHaveNames) {
    open();
    // The provider buttons arrive with the list, and the expected Tab order below needs both of
    // them.
    test::runUntil([&] { return login()->socialButtons().buttons().size() == 2; });
    window.settle();
    auto& screen = *login();
    test::giveKeyboard(window.window());
    screen.username().entry().grab_focus();
    screen.username().setText("ana");
    test::pressKey(window.window(), GDK_KEY_Return);
    screen.password().entry().grab_focus();
    test::pressKey(window.window(), GDK_KEY_Return);
    test::pressKey(window.window(), GDK_KEY_KP_Enter);
    // Time for a request to reach the service if one of the three key presses had submitted the
    // form.
    test::runFor(200);
    EXPECT_TRUE(service.requests("POST", kLogin).empty());
    EXPECT_FALSE(screen.busy());

    // Starts from the user name again, so the five Tab presses must visit the five controls of the
    // list in turn.
    screen.username().entry().grab_focus();
    std::vector<Gtk::Widget*> expected{&screen.password().entry(), &screen.signInButton(),
                                       screen.socialButtons().buttons()[0], screen.socialButtons().buttons()[1],
                                       &screen.createAccountButton()};
    for (auto* next : expected) {
        test::pressKey(window.window(), GDK_KEY_Tab);
        EXPECT_EQ(window.window().get_focus(), next) << test::accessibleName(*next);
    }

    std::vector<std::pair<Gtk::Widget*, std::string>> named{
        {&screen.username().entry(), "Username"},
        {&screen.password().entry(), "Password"},
        {&screen.signInButton(), "Sign in"},
        {screen.socialButtons().buttons()[0], "Continue with Google"},
        {screen.socialButtons().buttons()[1], "Continue with Microsoft"},
        {&screen.createAccountButton(), "New here? Create an account"}};
    for (auto& [widget, name] : named) EXPECT_EQ(test::accessibleName(*widget), name);
}

// The page frame a screen is shown in.
Gtk::Widget* frameOf(Gtk::Widget& screen) {
    // Climbs from the screen's parent to the nearest NeonBackground; null if the screen has none
    // above it.
    for (auto* w = screen.get_parent(); w; w = w->get_parent())
        if (dynamic_cast<NeonBackground*>(w)) return w;
    return nullptr;
}

TEST_F(WayIn, EveryTabStopOfTheSignInScreenIsAVisibleControl) {
    open();
    ASSERT_TRUE(test::runUntil([&] { return login() && login()->socialButtons().buttons().size() == 2; }));
    window.settle();
    test::giveKeyboard(window.window());
    // Twice round the six controls, both ways, from the start and from the page itself.
    for (auto direction : {GdkModifierType(0), GDK_SHIFT_MASK}) {
        for (bool fromPage : {false, true}) {
            if (fromPage) frameOf(*login())->grab_focus();
            // Two rounds of six controls are 12 presses; the 13th checks the step that wraps round
            // after the second round.
            for (int press = 1; press <= 13; ++press) {
                test::pressKey(window.window(), GDK_KEY_Tab, direction);
                auto* focus = window.window().get_focus();
                EXPECT_TRUE(test::isVisibleControl(focus)) << "press " << press << (direction ? " back" : "") << ": "
                                                           << (focus ? G_OBJECT_TYPE_NAME(focus->gobj()) : "nothing");
            }
        }
    }
}

// The two passwords differ only in a trailing space, so the comparison has to work on the text as
// typed. User name and email are trimmed, including the tab after the address.
TEST_F(WayIn, PasswordsThatDifferSendNothingAndEqualOnesGoOutAsTyped) {
    service.on("POST", kRegister, Reply::json(400, R"({"error":"That user name is taken."})"));
    open();
    auto* reg = openRegister();
    ASSERT_NE(reg, nullptr);
    reg->username().setText("  ana  ");
    reg->email().setText(" ana@example.com\t");
    reg->password().setText(" pw12345 ");
    reg->confirmation().setText(" pw12345");
    test::click(reg->createButton());
    test::runFor(200);
    EXPECT_EQ(reg->error().value_or(""), "Passwords do not match.");
    EXPECT_FALSE(reg->busy());
    EXPECT_TRUE(service.requests("POST", kRegister).empty());

    reg->confirmation().setText(" pw12345 ");
    test::click(reg->createButton());
    // Waits for a message other than the old one: waiting for just any message could end at once
    // on the text of the first attempt.
    ASSERT_TRUE(test::runUntil([&] { return reg->error() && *reg->error() != "Passwords do not match."; }));
    EXPECT_EQ(*reg->error(), "That user name is taken.");
    // The password keeps both its spaces, and the confirmation is not part of the request.
    EXPECT_EQ(service.lastRequest("POST", kRegister).body,
              R"({"username":"ana","email":"ana@example.com","password":" pw12345 "})");
}

TEST_F(WayIn, AccountScreenNetworkErrorPrintsALineWithoutThePassword) {
    const std::string password = "Another-s3cret";
    open();
    auto* reg = openRegister();
    // The address changes only once both screens are open, so the request that fails is the one
    // for the new account.
    env.useUrl("http://127.0.0.1:" + std::to_string(test::freeLoopbackPort()));
    reg->password().setText(password);
    reg->confirmation().setText(password);
    testing::internal::CaptureStdout();
    test::click(reg->createButton());
    test::runUntil([&] { return reg->error().has_value(); });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(reg->error().value_or(""), "Network error. Please try again.");
    EXPECT_EQ(out.rfind("Register failed: ", 0), 0u) << out;
    EXPECT_EQ(out.find(password), std::string::npos) << out;
}

TEST_F(WayIn, CreatedAccountLandsOnTheHomeShellWithTheAccountScreenClosed) {
    service.on("POST", kRegister, Reply::json(200, R"({"token":"new-account"})"));
    createAccount();
    ASSERT_TRUE(test::runUntil([&] { return onHomeShell(); }));
    // Depth 1 means the account screen has been taken off the stack and did not stay above the
    // home shell.
    EXPECT_EQ(app->pages().depth(), 1u);
    EXPECT_EQ(env.storedToken(), std::optional<std::string>("new-account"));
}

// The account screen lies on top of the sign-in screen and does not replace it, so going back must
// uncover the same fields with their text.
TEST_F(WayIn, BackFromTheAccountScreenKeepsTheSignInInputs) {
    open();
    login()->username().setText("ana");
    login()->password().setText("typed");
    auto* reg = openRegister();
    ASSERT_TRUE(reg->titleBar().backShown());
    EXPECT_EQ(test::accessibleName(reg->titleBar().backButton()), "Back");
    test::click(reg->titleBar().backButton());
    ASSERT_TRUE(test::runUntil([&] { return app->pages().depth() == 1; }));
    EXPECT_EQ(login()->username().text(), "ana");
    EXPECT_EQ(login()->password().text(), "typed");
}

TEST_F(WayIn, AnAccountAnsweredAfterBackIsNotSignedIn) {
    service.on("POST", kRegister, Reply::json(200, R"({"token":"late-account"})").after(300));
    auto* reg = createAccount();
    // Goes back only once the request has reached the service; otherwise the test could pass
    // because nothing was ever sent.
    ASSERT_TRUE(test::runUntil([&] { return service.requests("POST", kRegister).size() == 1; }));
    test::click(reg->titleBar().backButton());
    ASSERT_TRUE(test::runUntil([&] { return app->pages().depth() == 1; }));
    // The answer comes after 300 ms; the screen that asked is gone.
    test::runFor(1500);
    EXPECT_EQ(env.storedToken(), std::nullopt);
    EXPECT_EQ(app->gate().signedIn(), Gate::SignedIn::No);
}

TEST_F(WayIn, TwoProvidersShowOnBothScreensFromOneRequest) {
    open();
    ASSERT_TRUE(test::runUntil([&] { return login()->socialButtons().buttons().size() == 2; }));
    window.settle();
    auto texts = test::labelTexts(login()->socialButtons());
    EXPECT_EQ(texts, (std::vector<std::string>{"OR CONTINUE WITH", "Continue with Google", "Continue with Microsoft"}));
    window.save("signin");

    auto* reg = openRegister();
    ASSERT_TRUE(test::runUntil([&] { return reg->socialButtons().buttons().size() == 2; }));
    window.settle();
    EXPECT_EQ(test::labelTexts(reg->socialButtons()), texts);
    window.save("register");
    // The second screen takes its buttons from the list the first one loaded, so the count stays
    // at one for both.
    EXPECT_EQ(service.requests("GET", kProviders).size(), 1u);
}

TEST_F(WayIn, AnEmptyListShowsNothingAndIsAskedForAgain) {
    service.on("GET", kProviders, Reply::json(200, R"({"providers": []})"));
    open();
    test::runFor(300);
    EXPECT_FALSE(login()->socialButtons().get_visible());
    auto* reg = openRegister();
    // An empty answer is not kept as the list: opening the second screen sends a second request,
    // where a filled list would have been reused.
    ASSERT_TRUE(test::runUntil([&] { return service.requests("GET", kProviders).size() == 2; }));
    test::runFor(200);
    EXPECT_FALSE(reg->socialButtons().get_visible());
}

// Ids are matched exactly: "Google" with a capital gets the generic symbol, and "../icons/x" does
// too, so an id from the service never becomes part of an asset path.
TEST(SocialIcons, KnownIdsHaveTheirMarkAndColourOthersTheGenericSymbol) {
    struct Case {
        std::string id, asset;
        std::optional<Color> tint;
    } cases[] = {
        {"google", "social/google.svg", Neon::white},        {"apple", "social/apple.svg", Neon::white},
        {"microsoft", "social/microsoft.svg", std::nullopt}, {"facebook", "social/facebook.svg", Color::hex(0x1877F2)},
        {"yahoo", "social/yahoo.svg", Color::hex(0xB57BFF)}, {"github", "icons/log-in.svg", Neon::white},
        {"Google", "icons/log-in.svg", Neon::white},         {"../icons/x", "icons/log-in.svg", Neon::white},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SocialButtons::iconAsset(c.id), c.asset) << c.id;
        EXPECT_EQ(SocialButtons::iconTint(c.id).has_value(), c.tint.has_value()) << c.id;
        // A mismatch in has_value() does not stop the test, so both sides are checked before they
        // are dereferenced.
        if (c.tint && SocialButtons::iconTint(c.id)) {
            EXPECT_EQ(SocialButtons::iconTint(c.id)->css(), c.tint->css());
        }
    }
}

// A sign-in through a provider: the button waits (the others cannot be
// pressed), and what the browser brings back decides what is shown.
struct SocialPress : WayIn {
    // Declared before setting, which is built from it; comeBack() later calls the same port.
    std::uint16_t port = test::freeLoopbackPort();
    test::SignInPortSetting setting{port};
    test::RecordingBrowser browser;
    test::PlayingBrowser client;

    // Returns once the browser has been asked to open a page, with the sign-in still pending. The
    // group belongs to the current sign-in screen, so the reference is good only while that screen
    // lives.
    SocialButtons& pressGoogle() {
        open();
        auto& group = login()->socialButtons();
        test::runUntil([&] { return group.buttons().size() == 2; });
        window.settle();
        test::click(*group.buttons()[0]);
        EXPECT_TRUE(test::runUntil([&] { return !browser.opened.empty(); }));
        window.settle(50);
        return group;
    }
    // Opens the account screen and presses its group's provider i.
    RegisterScreen& pressOnTheAccountScreen(std::size_t i) {
        // Button i follows the order of the provider list: 0 is Google, 1 is Microsoft. at()
        // throws if the buttons have not arrived.
        open();
        auto* reg = openRegister();
        auto& group = reg->socialButtons();
        EXPECT_TRUE(test::runUntil([&] { return group.buttons().size() == 2; }));
        window.settle();
        test::click(*group.buttons().at(i));
        EXPECT_TRUE(test::runUntil([&] { return !browser.opened.empty(); }));
        return *reg;
    }
    // Plays the browser being sent back to the application. The query is put in as it stands, so
    // callers have to percent-encode it themselves.
    void comeBack(const std::string& query) { client.get("http://127.0.0.1:" + std::to_string(port) + "/?" + query); }
    // The sign-in was given up: another program can open the port again, a
    // late return of the browser finds nobody, and no code is exchanged.
    void expectGivenUp(const std::optional<std::string>& token) {
        // The token argument is what the store should hold at this point: std::nullopt when signed
        // out, or the token of another sign-in that has to survive.
        EXPECT_TRUE(test::runUntil([&] { return test::canListenOn(port); }));
        EXPECT_THROW(comeBack("code=late"), GErrorException);
        test::runFor(200);
        // Counts the exchanges of the whole test so far, so a second call also covers the time
        // since the first.
        EXPECT_TRUE(service.requests("POST", kExchange).empty());
        EXPECT_EQ(env.storedToken(), token);
    }
};

TEST_F(SocialPress, PendingProviderWaitsAndDisablesEveryProviderButton) {
    auto& group = pressGoogle();
    EXPECT_EQ(group.pending(), std::optional<std::string>("google"));
    // The pressed button is disabled along with the others, so a second press cannot start another
    // sign-in.
    for (auto* button : group.buttons()) EXPECT_FALSE(button->is_sensitive());
    EXPECT_NE(test::findWidget<NeonSpinner>(*group.buttons()[0]), nullptr);
    auto texts = test::labelTexts(group);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Waiting for Google..."), texts.end());
    // The main button is not affected.
    EXPECT_TRUE(login()->signInButton().enabled());

    // The query carries an error and a code together. The error must win: its decoded text is
    // shown and the code is not exchanged.
    comeBack("error=The%20provider%20said%20no&code=abc");
    ASSERT_TRUE(test::runUntil([&] { return !group.pending(); }));
    EXPECT_EQ(group.error(), std::optional<std::string>("The provider said no"));
    for (auto* button : group.buttons()) EXPECT_TRUE(button->is_sensitive());
    EXPECT_TRUE(service.requests("POST", kExchange).empty());
}

TEST_F(SocialPress, OtherFailuresNameTheProviderAndPrintTheirLine) {
    auto& group = pressGoogle();
    service.on("POST", kExchange, Reply::hang());
    // The service is moved away after the list has loaded and the browser has opened, so the
    // exchange of the code is the step that fails.
    env.useUrl("http://127.0.0.1:" + std::to_string(test::freeLoopbackPort()));
    testing::internal::CaptureStdout();
    comeBack("code=abc");
    test::runUntil([&] { return !group.pending(); });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(group.error(), std::optional<std::string>("Could not sign in with Google. Please try again."));
    EXPECT_EQ(out.rfind("Social sign-in failed: ", 0), 0u) << out;
}

TEST_F(SocialPress, ASignInFromTheAccountScreenClosesItAndOpensTheHomeShell) {
    // The exchange answers with the application's own token, which is stored just as one from a
    // password sign-in is.
    service.on("POST", kExchange, Reply::json(200, R"({"token":"social"})"));
    pressOnTheAccountScreen(1);
    comeBack("code=abc");
    ASSERT_TRUE(test::runUntil([&] { return onHomeShell(); }));
    EXPECT_EQ(app->pages().depth(), 1u);
    EXPECT_EQ(env.storedToken(), std::optional<std::string>("social"));
}

TEST_F(SocialPress, BackFromTheAccountScreenGivesUpItsSignIn) {
    // The exchange is set up to succeed, so if the abandoned sign-in went on, its token would
    // appear in the store.
    service.on("POST", kExchange, Reply::json(200, R"({"token":"social"})"));
    auto& reg = pressOnTheAccountScreen(0);
    test::click(reg.titleBar().backButton());
    ASSERT_TRUE(test::runUntil([&] { return app->pages().depth() == 1; }));
    expectGivenUp(std::nullopt);
    EXPECT_EQ(app->gate().signedIn(), Gate::SignedIn::No);
    EXPECT_FALSE(login()->socialButtons().pending());
}

TEST_F(SocialPress, APasswordSignInMeanwhileAndTheSignOutAfterItLeaveTheSocialSignInGivenUp) {
    service.on("POST", kExchange, Reply::json(200, R"({"token":"social"})"));
    service.on("POST", kLogin, Reply::json(200, R"({"token":"password"})"));
    // The home shell finds its token expired: the gate goes back to sign-in.
    service.on("GET", "/wp-json/qel/v1/profiles", Reply::json(401, R"({"error":"expired"})").after(1500));
    // The returned group is not kept, because the password sign-in replaces the screen it belongs
    // to.
    pressGoogle();
    submitLogin("ana", "pw");
    ASSERT_TRUE(test::runUntil([&] { return onHomeShell(); }));
    // Checked while the home shell is still signed in: the 1500 ms delay of the 401 leaves time
    // for it, and the stored token must be the one from the password sign-in.
    expectGivenUp("password");
    ASSERT_TRUE(test::runUntil([&] { return login() != nullptr; }));
    // After the sign-out the check runs again with no token expected, so returning to the sign-in
    // screen must not revive the listener or the old sign-in.
    expectGivenUp(std::nullopt);
    EXPECT_FALSE(login()->socialButtons().pending());
}

}  // namespace
}  // namespace qel
