// The app's cost while connected: the connection controller over the real
// engine and a real tunnel, the statistics screen open in a real window, and
// bytes flowing through the tunnel at a steady pace. Over a window of real
// time it reports this process's CPU share of one core and its wake-ups a
// second (context switches of all its threads, and of the main thread
// alone), then the same with the window hidden (the app in the background),
// with the draws of the statistics screen counted in both.
//
// Only the app's own work is counted: the node (OpenVPN in a network
// namespace and its HTTP echo) runs in a child process of this program, the
// download is a curl child, OpenVPN's client is the helper's child.
// Where the machine cannot make namespaces, the node is the OpenVPN test node
// with "dev null" and no bytes flow beyond OpenVPN's own; the output says so.
//
// Target: under 2 % of one core while shown and hidden; no draw while hidden.
// Run under a display and a session bus, as root (the namespace):
//   xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- bench/cpu_bench [seconds] [KB/s]
// (defaults: 60 seconds each, 256 KB/s)

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gtkmm/main.h>
#include <gtkmm/settings.h>
#include <gtkmm/window.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "connection/connector.h"
#include "core/gobject_ptr.h"
#include "core/preferences.h"
#include "core/settings.h"
#include "screens/graph_painter.h"
#include "screens/stats_screen.h"
#include "support/loop.h"
#include "support/netns_node.h"
#include "support/openvpn_node.h"
#include "support/service_env.h"
#include "ui/app_scaffold.h"
#include "ui/theme.h"

using namespace qel;

namespace {

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// utime + stime in clock ticks of a /proc/.../stat line.
long long cpuTicks(const std::string& statPath) {
    const std::string stat = fileText(statPath);
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    // Fields after the name start at 3 (state); utime is 14, stime 15.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::atoll(field.c_str());
        if (i == 15) stime = std::atoll(field.c_str());
    }
    return utime + stime;
}

long long switchesOf(const std::string& statusPath) {
    std::istringstream status(fileText(statusPath));
    long long total = 0;
    for (std::string line; std::getline(status, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
            total += std::atoll(line.c_str() + line.find(':') + 1);
    return total;
}

// The context switches of all threads, also of those that have ended.
long long processSwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

int threadCount() {
    int n = 0;
    GDir* dir = g_dir_open("/proc/self/task", 0, nullptr);
    if (!dir) return 0;
    while (g_dir_read_name(dir)) ++n;
    g_dir_close(dir);
    return n;
}

struct Sample {
    gint64 at = g_get_monotonic_time();
    long long cpu = cpuTicks("/proc/self/stat");
    long long mainCpu = cpuTicks("/proc/self/task/" + std::to_string(getpid()) + "/stat");
    long long switches = processSwitches();
    long long mainSwitches = switchesOf("/proc/self/task/" + std::to_string(getpid()) + "/status");
    std::int64_t bytesIn = Connector::stats.get().bytesIn;
};

// Runs the main loop for ms of real time with no timer of its own (a polling
// driver would add its own wake-ups to the figure).
void runLoop(int ms) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_timeout_add(
        guint(ms),
        [](gpointer l) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
        },
        loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
}

void report(const char* what, const Sample& a, const Sample& b, int draws, int graphDraws) {
    const double seconds = double(b.at - a.at) / 1e6;
    const double tick = double(sysconf(_SC_CLK_TCK));
    std::printf("%s, %.1f s, %d threads:\n", what, seconds, threadCount());
    std::printf("  CPU %.2f %% of one core (main thread %.2f %%)\n", 100.0 * double(b.cpu - a.cpu) / tick / seconds,
                100.0 * double(b.mainCpu - a.mainCpu) / tick / seconds);
    std::printf("  wake-ups %.1f /s (main thread %.1f /s)\n", double(b.switches - a.switches) / seconds,
                double(b.mainSwitches - a.mainSwitches) / seconds);
    std::printf("  draws of the statistics screen %d (%.1f /s), of its graph %d\n", draws, double(draws) / seconds,
                graphDraws);
    std::printf("  received through the tunnel %.0f KB/s\n", double(b.bytesIn - a.bytesIn) / 1024 / seconds);
}

// One curl at a steady pace, started again whenever it ends.
struct Download {
    std::string url;
    int rateKb = 0;
    GObjectPtr<GSubprocess> curl;
    int started = 0;

    void start() {
        const std::string rate = std::to_string(rateKb) + "k";
        const char* curlArgv[] = {"curl", "-s", "-o", "/dev/null", "--limit-rate", rate.c_str(), url.c_str(), nullptr};
        curl = adopt(g_subprocess_newv(curlArgv, G_SUBPROCESS_FLAGS_NONE, nullptr));
        if (!curl) return;
        ++started;
        g_subprocess_wait_async(
            curl.get(), nullptr,
            [](GObject* process, GAsyncResult*, gpointer self) {
                auto* d = static_cast<Download*>(self);
                if (process == G_OBJECT(d->curl.get())) d->start();  // else stopped
            },
            this);
    }
    void stop() {
        if (!curl) return;
        auto ending = std::move(curl);
        g_subprocess_force_exit(ending.get());
        g_subprocess_wait(ending.get(), nullptr, nullptr);
    }
};

// The node side, in its own process: sets up the node, prints "tun" or
// "null", the echo's address (or "-") and the client profile, then serves
// until its input closes.
int runNode() {
    std::optional<test::NetnsNode> tun;
    std::optional<test::OpenVpnNode> null;
    try {
        tun.emplace();
        std::cout << "tun\n" << tun->echoUrl() << "\n" << tun->clientProfile();
    } catch (const test::NetnsUnavailable& e) {
        std::cerr << "no namespace: " << e.what() << "\n";
        null.emplace();
        std::cout << "null\n-\n" << null->clientProfile();
    }
    std::cout.flush();
    close(STDOUT_FILENO);
    bool open = true;
    g_unix_fd_add(
        STDIN_FILENO, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
        [](gint fd, GIOCondition, gpointer flag) -> gboolean {
            char buf[64];
            if (read(fd, buf, sizeof buf) > 0) return G_SOURCE_CONTINUE;
            *static_cast<bool*>(flag) = false;
            return G_SOURCE_REMOVE;
        },
        &open);
    while (open) g_main_context_iteration(nullptr, TRUE);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--node") return runNode();
    const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
    const int rateKb = argc > 2 ? std::max(1, std::atoi(argv[2])) : 256;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "No display: run under xvfb-run and dbus-run-session\n");
        return 2;
    }
    gtk_init(&argc, &argv);
    Gtk::Main::init_gtkmm_internals();
    setenv("QEL_ASSETS_DIR", QEL_SOURCE_DIR "/assets", 1);
    Neon::install();

    test::ServiceEnv env;
    const std::string runtime = env.dataHome() + "/runtime";
    g_mkdir_with_parents(runtime.c_str(), 0700);
    g_setenv("XDG_RUNTIME_DIR", runtime.c_str(), TRUE);

    // The node in a child process.
    GError* error = nullptr;
    const char* nodeArgv[] = {"/proc/self/exe", "--node", nullptr};
    auto node = adopt(g_subprocess_newv(
        nodeArgv, GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE), &error));
    if (!node) {
        std::fprintf(stderr, "cannot start the node: %s\n", error->message);
        return 1;
    }
    char* out = nullptr;
    auto lines = adopt(g_data_input_stream_new(g_subprocess_get_stdout_pipe(node.get())));
    std::string kind, echoUrl, profileText;
    {
        gsize length = 0;
        if ((out = g_data_input_stream_read_line(lines.get(), &length, nullptr, nullptr))) kind = out, g_free(out);
        if ((out = g_data_input_stream_read_line(lines.get(), &length, nullptr, nullptr))) echoUrl = out, g_free(out);
        while ((out = g_data_input_stream_read_line(lines.get(), &length, nullptr, nullptr)))
            profileText += std::string(out) + "\n", g_free(out);
    }
    if (kind != "tun" && kind != "null") {
        std::fprintf(stderr, "the node did not start\n");
        return 1;
    }
    const bool tunnel = kind == "tun";
    std::printf("node: %s\n", tunnel ? "OpenVPN with dev tun in a network namespace, downloads through the tunnel"
                                     : "OpenVPN with dev null (no namespace here): no bytes flow but OpenVPN's own");

    if (tunnel) g_setenv("QEL_IP_ECHO_URL", (echoUrl + "/").c_str(), TRUE);
    Settings::reload();
    // The real helper in this machine's own network: never the block.
    Preferences::blockOutsideVpn.set(false);
    const EngineConfig config = tunnel ? test::NetnsNode::engineConfig() : test::OpenVpnNode::engineConfig();
    ConnectionController controller([config](StageCallback onStage, BytesCallback onBytes, LogCallback onLog) {
        return createConfiguredEngine(config, std::move(onStage), std::move(onBytes), std::move(onLog));
    });
    Connector::init();
    Profile profile;
    profile.id = 1;
    profile.name = "Tunnel node";
    profile.status = "active";
    profile.ovpn = profileText;

    // The window as the app shows it: the screen pushed on the home pages.
    Gtk::Window window;
    window.set_default_size(1280, 720);
    window.get_style_context()->add_class("neon-window");
    auto* scaffold = Gtk::manage(new AppScaffold());
    scaffold->pages().setRoot(Gtk::manage(new Gtk::Box()));
    auto* screen = Gtk::manage(new StatsScreen(profile));
    scaffold->pages().push(screen);
    window.add(*scaffold);
    int draws = 0, graphDraws = 0;
    auto count = [](int& n) {
        return [&n](const Cairo::RefPtr<Cairo::Context>&) {
            ++n;
            return false;
        };
    };
    screen->signal_draw().connect(count(draws), false);
    screen->graph().signal_draw().connect(count(graphDraws), false);
    window.show_all();

    spawn(Connector::connect(profile));
    if (!test::runUntil([] { return Connector::stage.get() == Stage::Connected; }, 30000)) {
        std::fprintf(stderr, "not connected: %s\n", Connector::error.get().c_str());
        return 1;
    }
    std::printf("connected; %d s shown, then %d s hidden\n", seconds, seconds);

    // The download: one curl at the given pace, started again if it ends.
    Download download{echoUrl + "/bytes/67108864", rateKb, {}};
    if (tunnel) download.start();
    runLoop(3000);  // the rates settle

    auto measure = [&](const char* what) {
        Sample from;
        draws = graphDraws = 0;
        runLoop(seconds * 1000);
        report(what, from, Sample(), draws, graphDraws);
    };
    measure("shown");
    window.hide();
    runLoop(1000);
    measure("hidden");

    download.stop();
    std::printf("downloads started: %d\n", download.started);
    Connector::disconnect();
    test::runUntil([] { return Connector::stage.get() == Stage::Disconnected; }, 10000);
    g_output_stream_close(g_subprocess_get_stdin_pipe(node.get()), nullptr, nullptr);
    g_subprocess_wait(node.get(), nullptr, nullptr);
    return 0;
}
