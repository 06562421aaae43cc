// Start-up of qel_app against a bare gtkmm window, on the same machine in the
// same run: the time from exec to what the user waits for, as the X server
// has it, and the peak resident memory (VmHWM) at that moment. The moments
// are reported by a GTK module (first_frame_probe, through GTK_MODULES), so
// the programs run unchanged: the first frame of every program, the sign-in
// form of qel_app signed out (a fresh home without a token, and a service
// address where nothing listens) and the home with its cards of qel_app
// signed in (the demo service plays the service, its sign-in token planted
// in the fresh home's token file), when the demo service program is there.
// The probe moves the pointer off the window.
//
// Run under a display and a session bus, as the tests run:
//   xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- bench/startup_bench [starts] [name=program ...]
// Each program starts the given number of times (default 15), in turns;
// extra name=program pairs are other builds of qel_app (for example an older
// one), measured signed out and signed in like it.

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

// A moment the probe reports, by its tag: the time since exec and the peak
// memory then.
struct Moment {
    double ms = 0;
    double peakMb = 0;
};

struct Program {
    std::string name;
    std::string path;
    // The probe's tag of the screen the user waits for ("frame" for the bare
    // window: its first frame is all it shows).
    std::string goal = "frame";
    // The service's variables (else a service address where nothing
    // listens) and the token to plant (else none).
    std::vector<std::string> env = {};
    std::string token = {};
    std::vector<Moment> frames = {};
    std::vector<Moment> goals = {};
};

struct Start {
    Moment frame;
    Moment goal;
};

long long nowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

std::string freshHome() {
    char dir[] = "/tmp/qel-startup-XXXXXX";
    if (!mkdtemp(dir)) throw std::runtime_error("no temporary directory");
    return dir;
}

// The token in the store's file mode, and a "dbus-send" first on PATH that
// fails, so that the store's keyring probe decides for the file. (Under
// dbus-run-session the probe would start a keyring daemon by bus
// activation, one without the token.)
std::string plantToken(const std::string& home, const std::string& token) {
    const std::string dir = home + "/data/tavrio", bin = home + "/bin";
    g_mkdir_with_parents(dir.c_str(), 0700);
    g_mkdir_with_parents(bin.c_str(), 0700);
    const std::string file = dir + "/secure.json", probe = bin + "/dbus-send";
    const std::string text = "{\"token\":\"" + token + "\"}";
    if (!g_file_set_contents(file.c_str(), text.c_str(), gssize(text.size()), nullptr) ||
        g_chmod(file.c_str(), 0600) != 0 || !g_file_set_contents(probe.c_str(), "#!/bin/sh\nexit 1\n", -1, nullptr) ||
        g_chmod(probe.c_str(), 0700) != 0)
        throw std::runtime_error("cannot plant the token in " + file);
    return bin;
}

// One start: exec, wait for the probe's line, stop the program.
Start startOnce(const Program& program) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    const std::string home = freshHome();
    const std::string bin = program.token.empty() ? "" : plantToken(home, program.token);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        for (const char* drop : {"HOME=", "XDG_", "QEL_", "GTK_MODULES="})
            if (entry.rfind(drop, 0) == 0) entry.clear();
        if (!bin.empty() && entry.rfind("PATH=", 0) == 0) entry = "PATH=" + bin + ":" + entry.substr(5);
        if (!entry.empty()) env.push_back(entry);
    }
    env.push_back("HOME=" + home);
    env.push_back("XDG_DATA_HOME=" + home + "/data");
    env.push_back("XDG_CONFIG_HOME=" + home + "/config");
    env.push_back("XDG_CACHE_HOME=" + home + "/cache");
    if (program.env.empty()) env.push_back("QEL_SERVICE_URL=https://127.0.0.1:9");
    env.insert(env.end(), program.env.begin(), program.env.end());
    env.push_back(std::string("GTK_MODULES=") + QEL_FIRST_FRAME_PROBE);
    env.push_back("QEL_FIRST_FRAME_FD=3");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);  // dup2 clears close-on-exec
    std::vector<char*> argv = {const_cast<char*>(program.path.c_str()), nullptr};
    pid_t pid = 0;
    const long long started = nowNs();
    int failed = posix_spawn(&pid, program.path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (failed) throw std::runtime_error("cannot start " + program.path);

    // The probe's lines until the goal's, for at most 30 s.
    std::string lines;
    std::optional<Moment> frame, goal;
    const long long deadline = started + 30'000'000'000LL;
    while (!goal) {
        pollfd wait{fds[0], POLLIN, 0};
        const long long left = (deadline - nowNs()) / 1'000'000;
        char chunk[512];
        ssize_t got = 0;
        if (left <= 0 || poll(&wait, 1, int(left)) != 1 || (got = read(fds[0], chunk, sizeof chunk)) <= 0) break;
        lines.append(chunk, size_t(got));
        for (size_t end; (end = lines.find('\n')) != std::string::npos; lines.erase(0, end + 1)) {
            char tag[16] = {};
            long long ns = 0;
            long peakKb = 0, rssKb = 0;
            if (std::sscanf(lines.c_str(), "%15s %lld %ld %ld", tag, &ns, &peakKb, &rssKb) != 4) continue;
            const Moment moment{double(ns - started) / 1e6, double(peakKb) / 1024.0};
            if (std::string(tag) == "frame") frame = moment;
            if (program.goal == tag) goal = moment;
        }
    }
    close(fds[0]);
    kill(pid, SIGTERM);
    int status = 0;
    rusage usage{};
    for (int i = 0; i < 50 && wait4(pid, &status, WNOHANG, &usage) == 0; ++i) usleep(100'000);
    if (kill(pid, 0) == 0) {
        kill(pid, SIGKILL);
        wait4(pid, &status, 0, &usage);
    }
    g_autofree char* quoted = g_shell_quote(home.c_str());
    std::string remove = std::string("rm -rf ") + quoted;
    if (std::system(remove.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", home.c_str());
    if (!frame || !goal) throw std::runtime_error(program.name + " drew no " + program.goal + " within 30 s");
    return {*frame, *goal};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double quartile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[size_t(q * double(v.size() - 1) + 0.5)];
}

// The demo service, started for the signed-in starts and stopped at the end.
class Demo {
public:
    Demo() {
        char dir[] = "/tmp/qel-startup-demo-XXXXXX";
        if (!mkdtemp(dir)) throw std::runtime_error("no temporary directory");
        dir_ = dir;
        const std::string envFile = dir_ + "/env";
        const std::string log = dir_ + "/log";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> argv = {const_cast<char*>(QEL_DEMO_SERVICE), const_cast<char*>("--env-file"),
                                   const_cast<char*>(envFile.c_str()), nullptr};
        int failed = posix_spawn(&pid_, QEL_DEMO_SERVICE, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (failed) throw std::runtime_error("cannot start the demo service");
        char* text = nullptr;
        for (int i = 0; i < 200 && !g_file_get_contents(envFile.c_str(), &text, nullptr, nullptr); ++i) usleep(50'000);
        if (!text) throw std::runtime_error("the demo service wrote no variables");
        gchar** lines = g_strsplit(text, "\n", -1);
        for (gchar** line = lines; *line; ++line) {
            const char* eq = std::strchr(*line, '=');
            if (!eq) continue;
            g_autofree char* value = g_shell_unquote(eq + 1, nullptr);
            if (!value) continue;
            std::string name(*line, std::size_t(eq - *line));
            env_.push_back(name + "=" + value);
            if (name == "QEL_SERVICE_URL") serviceUrl_ = value;
        }
        g_strfreev(lines);
        g_free(text);
        token_ = signIn();
    }
    ~Demo() {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        g_autofree char* quoted = g_shell_quote(dir_.c_str());
        if (std::system((std::string("rm -rf ") + quoted).c_str()) != 0)
            std::fprintf(stderr, "could not remove %s\n", dir_.c_str());
    }
    Demo(const Demo&) = delete;
    Demo& operator=(const Demo&) = delete;

    const std::vector<std::string>& env() const { return env_; }
    const std::string& token() const { return token_; }

private:
    // The demo account's token, from the service's own sign-in.
    std::string signIn() const {
        const std::string url = serviceUrl_ + "/wp-json/qel/v1/login";
        const char* argv[] = {"curl",      "-s",
                              "-H",        "Content-Type: application/json",
                              "-d",        R"({"username":"demo","password":"tavrio-demo"})",
                              url.c_str(), nullptr};
        g_autofree char* out = nullptr;
        gint status = 1;
        g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, nullptr,
                     &status, nullptr);
        const std::string reply = out ? out : "";
        const auto key = reply.find("\"token\":\"");
        if (status != 0 || key == std::string::npos) throw std::runtime_error("demo sign-in failed: " + reply);
        const auto from = key + 9;
        return reply.substr(from, reply.find('"', from) - from);
    }

    std::string dir_;
    pid_t pid_ = 0;
    std::vector<std::string> env_;
    std::string serviceUrl_;
    std::string token_;
};

std::vector<double> column(const std::vector<Moment>& moments, double Moment::*field) {
    std::vector<double> values;
    for (const auto& m : moments) values.push_back(m.*field);
    return values;
}

// "median [first quartile, third quartile] (ratio to the reference)"
void printFigure(const char* label, const std::vector<double>& values, double reference) {
    std::printf("  %s %7.1f [%7.1f, %7.1f] (%.2fx)", label, median(values), quartile(values, 0.25),
                quartile(values, 0.75), median(values) / reference);
}

}  // namespace

int main(int argc, char* argv[]) {
    int starts = 15;
    std::vector<std::pair<std::string, std::string>> apps = {{"qel_app", QEL_APP}};
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (auto eq = arg.find('='); eq != std::string::npos)
            apps.emplace_back(arg.substr(0, eq), arg.substr(eq + 1));
        else
            starts = std::max(1, std::atoi(argv[i]));
    }
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "No display: run under xvfb-run and dbus-run-session\n");
        return 2;
    }
    std::optional<Demo> demo;
    try {
        demo.emplace();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "signed in not measured: %s\n", e.what());
    }
    std::vector<Program> programs = {{"bare window", QEL_BARE_WINDOW}};
    for (const auto& [name, path] : apps) {
        programs.push_back({name + " out", path, "form"});
        if (demo) programs.push_back({name + " in", path, "cards", demo->env(), demo->token()});
    }
    try {
        for (auto& program : programs) startOnce(program);  // warm the file cache
        for (int round = 0; round < starts; ++round)
            for (auto& program : programs) {
                auto start = startOnce(program);
                program.frames.push_back(start.frame);
                program.goals.push_back(start.goal);
            }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    const double bareFrame = median(column(programs[0].frames, &Moment::ms));
    const double barePeak = median(column(programs[0].frames, &Moment::peakMb));
    std::printf(
        "%d starts each; ms from exec and peak RSS in MB: median [quartiles] (ratio to the bare window's first "
        "frame)\n"
        "out: the sign-in form drawn; in: the home with its cards drawn\n",
        starts);
    for (const auto& p : programs) {
        std::printf("%-16s", p.name.c_str());
        printFigure("frame", column(p.frames, &Moment::ms), bareFrame);
        printFigure("peak", column(p.frames, &Moment::peakMb), barePeak);
        if (p.goal != "frame") {
            std::printf("\n%-16s", "");
            printFigure(p.goal == "form" ? "form " : "cards", column(p.goals, &Moment::ms), bareFrame);
            printFigure("peak", column(p.goals, &Moment::peakMb), barePeak);
        }
        std::printf("\n");
    }
    return 0;
}
