// The real qel_app program under the test session's X server: every start is
// its own process with its own window, the window appears once its first
// frame is drawn, arguments change nothing, a failing facility only prints
// its line, and SIGTERM or SIGINT end the program cleanly. The program talks
// to the fake service and keeps its token in a private file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/gobject_ptr.h"
#include "support/child_process.h"
#include "support/fake_service.h"
#include "support/fake_site.h"
#include "support/fake_tray_watcher.h"
#include "support/loop.h"
#include "support/private_bus.h"
#include "support/service_env.h"

// Xlib's macros (None, Bool, Status) clash with names above: last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace qel {
namespace {

struct XWindowInfo {
    Window id;
    std::string name;
    int width, height;
    bool viewable;
    bool transparent;  // _NET_WM_WINDOW_OPACITY set below fully opaque
};

// The top-level windows that a process shows, read from the X server.
std::vector<XWindowInfo> windowsOf(Display* display, pid_t pid) {
    std::vector<XWindowInfo> found;
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    const Atom opacityAtom = XInternAtom(display, "_NET_WM_WINDOW_OPACITY", False);
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) return found;
    for (unsigned i = 0; i < count; ++i) {
        auto cardinal = [&](Atom property) -> std::optional<unsigned long> {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            std::optional<unsigned long> value;
            if (XGetWindowProperty(display, children[i], property, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                   &after, &data) == Success &&
                data && items == 1)
                value = *reinterpret_cast<unsigned long*>(data);
            if (data) XFree(data);
            return value;
        };
        if (cardinal(pidAtom) != std::optional<unsigned long>(pid)) continue;
        XWindowAttributes attrs;
        if (!XGetWindowAttributes(display, children[i], &attrs) || attrs.c_class != InputOutput) continue;
        char* name = nullptr;
        XFetchName(display, children[i], &name);
        const auto opacity = cardinal(opacityAtom);
        found.push_back({children[i], name ? name : "", attrs.width, attrs.height, attrs.map_state == IsViewable,
                         opacity && *opacity < 0xFFFFFFFFul});
        if (name) XFree(name);
    }
    if (children) XFree(children);
    return found;
}

// One run of the program with its standard output in a file.
class Program {
public:
    // unsetEnv: names left out of the test's environment; binary: another
    // copy of the program.
    Program(const std::vector<std::string>& args, const std::map<std::string, std::string>& extraEnv = {},
            const std::vector<std::string>& unsetEnv = {}, const std::string& binary = QEL_BINARY_DIR "/qel_app") {
        out_ = std::string(std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "/tmp") + "/qel_app-out-" +
               std::to_string(getpid()) + "-" + std::to_string(++runs()) + ".txt";
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (!extraEnv.count(name) && name != "ASAN_OPTIONS" &&
                std::find(unsetEnv.begin(), unsetEnv.end(), name) == unsetEnv.end())
                env.push_back(entry);
        }
        for (const auto& [name, value] : extraEnv) env.push_back(name + "=" + value);
        // GLib, GTK and fontconfig keep caches for the life of the process,
        // which LeakSanitizer would report at exit (as in the GTK tests);
        // address and UB checks stay on.
        const char* asan = std::getenv("ASAN_OPTIONS");
        env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0");
        std::vector<std::string> argv{binary};
        argv.insert(argv.end(), args.begin(), args.end());
        auto pointers = [](std::vector<std::string>& list) {
            std::vector<char*> p;
            for (auto& s : list) p.push_back(s.data());
            p.push_back(nullptr);
            return p;
        };
        auto argp = pointers(argv), envp = pointers(env);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard error too: a program left behind by a failed test must not
        // hold the test runner's pipes open.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        if (posix_spawn(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        if (!status_ && pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        unlink(out_.c_str());
    }

    pid_t pid() const { return pid_; }
    std::string output() const {
        std::ifstream in(out_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The exit status once the program has ended (waits up to ms).
    std::optional<int> waitExit(int ms) {
        test::runUntil(
            [&] {
                int raw = 0;
                if (waitpid(pid_, &raw, WNOHANG) == pid_) status_ = raw;
                return status_.has_value();
            },
            ms);
        return status_;
    }

private:
    static int& runs() {
        static int n = 0;
        return n;
    }
    pid_t pid_ = -1;
    std::string out_;
    std::optional<int> status_;
};

struct ProgramTest : ::testing::Test {
    ProgramTest() : env(service) {
        service.on("GET", "/wp-json/tavrio-social/v1/app/providers", test::Reply::json(200, R"({"providers": []})"));
    }
    void SetUp() override {
        display = XOpenDisplay(nullptr);
        if (!display) GTEST_SKIP() << "needs the X server of scripts/test";
        // Windows come and go between listing and reading them: such
        // errors only mean that the window is gone.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    void TearDown() override {
        if (display) XCloseDisplay(display);
    }

    // The program's window once it is shown and its first frame was drawn.
    std::optional<XWindowInfo> shownWindow(const Program& program, int ms = 20000) {
        std::optional<XWindowInfo> shown;
        test::runUntil(
            [&] {
                for (const auto& w : windowsOf(display, program.pid()))
                    if (w.viewable && !w.transparent && w.name == "TAVRIO QEL") shown = w;
                return shown.has_value();
            },
            ms);
        return shown;
    }

    test::FakeService service;
    test::ServiceEnv env;
    Display* display = nullptr;
};

TEST_F(ProgramTest, TwoStartsGiveTwoProcessesWithAWindowEachWhateverTheArguments) {
    Program first({"--foo", "bar", "-x", "--gapplication-service"});
    Program second({});
    ASSERT_GT(first.pid(), 0);
    ASSERT_GT(second.pid(), 0);
    auto a = shownWindow(first), b = shownWindow(second);
    ASSERT_TRUE(a) << first.output();
    ASSERT_TRUE(b) << second.output();
    EXPECT_NE(a->id, b->id);
    for (const auto& w : {*a, *b}) {
        EXPECT_GE(w.width, 1280);
        EXPECT_GE(w.height, 720);
    }
    // Both reached their sign-in screen, whose buttons ask for the providers.
    EXPECT_TRUE(service.waitForRequests(2, 20000));
    EXPECT_FALSE(first.waitExit(0));
    EXPECT_FALSE(second.waitExit(0));
}

TEST_F(ProgramTest, TermAndInterruptSignalsEndTheProgramCleanly) {
    for (int signal : {SIGTERM, SIGINT}) {
        Program program({});
        ASSERT_TRUE(shownWindow(program)) << program.output();
        kill(program.pid(), signal);
        auto status = program.waitExit(15000);
        ASSERT_TRUE(status) << "still running after signal " << signal;
        EXPECT_TRUE(WIFEXITED(*status)) << "signal " << signal << " raw status " << *status;
        EXPECT_EQ(WEXITSTATUS(*status), 0) << "signal " << signal << "\n" << program.output();
        EXPECT_TRUE(windowsOf(display, program.pid()).empty());
    }
}

TEST_F(ProgramTest, AFacilityThatFailsPrintsItsLineAndTheStartGoesOn) {
    const std::string line =
        "URL opener: no application is set to open https:// links; "
        "the application may not work as expected\n";
    // A browser registered for https:// in a private desktop configuration.
    const std::string home = env.dataHome() + "/../desktop";
    ASSERT_EQ(std::system(("mkdir -p " + home + "/data/applications " + home + "/config").c_str()), 0);
    std::ofstream(home + "/data/applications/test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=/bin/true %u\n"
           "MimeType=x-scheme-handler/https;\n";
    std::ofstream(home + "/config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=test-browser.desktop\n";
    // The facilities register as the first frame is shown, before the window
    // is made visible; the sign-in screen asking for the providers shows the
    // start went on.
    {
        Program program({}, {{"XDG_DATA_HOME", home + "/data"}, {"XDG_CONFIG_HOME", home + "/config"}});
        ASSERT_TRUE(shownWindow(program)) << program.output();
        ASSERT_TRUE(service.waitForRequests(1, 20000)) << program.output();
        EXPECT_EQ(program.output().find("URL opener:"), std::string::npos) << program.output();
    }

    if (adopt(g_app_info_get_default_for_uri_scheme("https")))
        GTEST_SKIP() << "this machine has a browser for https://, so the opener cannot fail here";
    Program program({}, {{"XDG_CONFIG_HOME", home + "/empty-config"}});
    ASSERT_TRUE(shownWindow(program)) << program.output();
    ASSERT_TRUE(service.waitForRequests(2, 20000)) << program.output();
    EXPECT_TRUE(test::runUntil([&] { return program.output().find(line) != std::string::npos; }, 20000))
        << program.output();
}

TEST_F(ProgramTest, ProgramsItStartsSeeTheUsersOwnConfigFolders) {
    // The keyring probe is the first program it starts: this one writes down
    // what it was given.
    const std::string seen = env.dataHome() + "/seen-config-dirs";
    env.writeProgram("dbus-send", "#!/bin/sh\nprintf '%s' \"${XDG_CONFIG_DIRS-unset}\" > " + seen + "\nexit 1\n");
    auto readSeen = [&] {
        std::ifstream in(seen);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    std::vector<std::pair<std::map<std::string, std::string>, std::string>> cases = {
        {{{"XDG_CONFIG_DIRS", "/opt/qel-test/xdg:/etc/xdg"}}, "/opt/qel-test/xdg:/etc/xdg"}};
    if (!std::getenv("XDG_CONFIG_DIRS")) cases.push_back({{}, "unset"});
    for (const auto& [extra, expected] : cases) {
        std::remove(seen.c_str());
        Program program({}, extra);
        ASSERT_TRUE(test::runUntil([&] { return !readSeen().empty(); }, 20000)) << program.output();
        EXPECT_EQ(readSeen(), expected);
    }
}

TEST_F(ProgramTest, StartedMinimizedItWaitsInTheTrayOnlyWhileATrayShowsItsIcon) {
    // A session bus of the test's own, which the programs started below use.
    test::PrivateBus bus;
    auto client = bus.connect();
    auto hasShownWindow = [&](const Program& program) {
        for (const auto& w : windowsOf(display, program.pid()))
            if (w.viewable && w.name == "TAVRIO QEL") return true;
        return false;
    };
    {
        // No tray: the window stays on screen.
        Program program({"--minimized"});
        ASSERT_TRUE(shownWindow(program)) << program.output();
        test::runFor(2000);
        EXPECT_TRUE(hasShownWindow(program)) << program.output();
    }
    // A tray with a host: the program's icon registers and the window goes.
    std::optional<test::FakeTrayWatcher> watcher(std::in_place, client.get(), true);
    Program program({"--minimized"});
    ASSERT_TRUE(test::runUntil([&] { return !watcher->registered().empty(); }, 20000)) << program.output();
    EXPECT_TRUE(test::runUntil([&] { return !hasShownWindow(program); }, 10000)) << program.output();
    test::runFor(500);
    EXPECT_FALSE(hasShownWindow(program));
    EXPECT_FALSE(program.waitExit(0)) << "the program ended instead of waiting in the tray";
    // The tray goes away (its shell restarts, its extension is turned off):
    // the window comes back rather than stay out of the user's reach.
    watcher.reset();
    EXPECT_TRUE(test::runUntil([&] { return hasShownWindow(program); }, 10000)) << program.output();
}

// Signed in, the Nodes tab loads its page in the embedded browser, whose
// WebKit module lies beside app_core. A copy of the program and app_core
// (libapp_core.so) without the module says so in one line and the tab offers the browser.
TEST_F(ProgramTest, TheWebTabsLoadWithTheModuleAndSayWhenItIsMissing) {
    test::FakeSite site(service);
    service.on("GET", "/wp-json/qel/v1/profiles", test::Reply::json(200, "[]"));
    env.signIn("runner-token");
    const std::string missing = "Embedded browser: its module could not be loaded";
    // The accessibility bridge is on for the button press (the test session
    // turns it off).
    const std::vector<std::string> bridge = {"NO_AT_BRIDGE", "GTK_A11Y"};
    auto pressNodes = [](const Program& program) {
        return test::startEndingWithParent({"/usr/bin/python3", QEL_SOURCE_DIR "/tests/runner/press_button.py",
                                            std::to_string(program.pid()), "Nodes"});
    };
    {
        Program program({}, {}, bridge);
        ASSERT_TRUE(shownWindow(program)) << program.output();
        auto presser = pressNodes(program);
        auto loaded = [&] {
            const auto pages = site.pageRequests();
            return std::find(pages.begin(), pages.end(), "/nodes/") != pages.end();
        };
        EXPECT_TRUE(test::runUntil(loaded, 60000)) << program.output();
        EXPECT_EQ(program.output().find(missing), std::string::npos) << program.output();
    }

    // The copy: never files of the shared build tree moved or changed.
    const std::string copy = test::makeScratchDir("qel-app-copy");
    const std::string setup = "mkdir '" + copy + "/lib' && cp '" QEL_BINARY_DIR "/qel_app' '" + copy + "/' && cp '" +
                              QEL_BINARY_DIR "/lib/libapp_core.so' '" + copy +
                              "/lib/' && ln -s '" QEL_BINARY_DIR "/assets' '" + copy + "/assets'";
    ASSERT_EQ(std::system(setup.c_str()), 0) << setup;
    {
        const auto requestsBefore = service.requests("POST", "/wp-json/qel/v1/web-link").size();
        Program program({}, {}, bridge, copy + "/qel_app");
        ASSERT_TRUE(shownWindow(program)) << program.output();
        auto presser = pressNodes(program);
        EXPECT_TRUE(test::runUntil([&] { return program.output().find(missing) != std::string::npos; }, 60000))
            << program.output();
        const auto out = program.output();
        EXPECT_EQ(out.find(missing), out.rfind(missing)) << out;
        EXPECT_GT(service.requests("POST", "/wp-json/qel/v1/web-link").size(), requestsBefore);
    }
    test::removeTree(copy);
}

}  // namespace
}  // namespace qel
