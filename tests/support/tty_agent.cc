/*
 * Starts pkttyagent on a fresh pseudo-terminal and plays the user at the other end of it. The
 * constructor opens the terminal pair, spawns the agent on one side and runs the main loop until
 * the agent closes its notify pipe. After that the work is done by two main-loop callbacks:
 * onOutput collects what the agent prints and counts its prompts, and typeAnswer writes one answer
 * for each prompt counted. Both need a running loop, so a test has to keep it turning while it
 * waits for polkit.
 */
#include "tty_agent.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "core/errors.h"
#include "loop.h"

namespace qel::test {

namespace {

constexpr std::string_view kPrompt = "Password: ";

// In the child: its own session, with the terminal on standard input as
// its controlling terminal, where pkttyagent asks.
void takeTerminal(gpointer) {
    // TIOCSCTTY works only for a session leader without a controlling terminal, so setsid() has to
    // come first.
    setsid();
    ioctl(STDIN_FILENO, TIOCSCTTY, 0);
}

}  // namespace

TtyAgent::TtyAgent(int pid, Answer answer, std::string password) : answer_(answer), password_(std::move(password)) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        throw std::runtime_error("no pseudo-terminal for pkttyagent");
    const int terminal = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    int notify[2];
    if (terminal < 0 || !g_unix_open_pipe(notify, FD_CLOEXEC, nullptr))
        throw std::runtime_error("no pseudo-terminal for pkttyagent");
    g_unix_set_fd_nonblocking(master_, TRUE, nullptr);

    auto launcher = adopt(g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE));
    // The launcher owns every descriptor it takes, so each standard stream needs a duplicate of
    // its own.
    g_subprocess_launcher_take_stdin_fd(launcher.get(), terminal);
    g_subprocess_launcher_take_stdout_fd(launcher.get(), dup(terminal));
    g_subprocess_launcher_take_stderr_fd(launcher.get(), dup(terminal));
    g_subprocess_launcher_take_fd(launcher.get(), notify[1], 3);
    g_subprocess_launcher_set_child_setup(launcher.get(), takeTerminal, nullptr, nullptr);
    const auto process = std::to_string(pid);
    const char* argv[] = {"/usr/bin/pkttyagent", "--process", process.c_str(), "--notify-fd", "3", nullptr};
    GError* error = nullptr;
    process_ = adopt(g_subprocess_launcher_spawnv(launcher.get(), argv, &error));
    // While this process held the pipe's write end, the hang-up awaited below could not arrive.
    launcher = {};  // closes this side's copies of the terminal and the pipe's end
    if (error) close(notify[0]);
    throwIfError(error);
    watch_ = g_unix_fd_add(master_, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), onOutput, this);

    // pkttyagent closes the descriptor once it has registered.
    bool registered = false;
    const guint closed = g_unix_fd_add(
        notify[0], GIOCondition(G_IO_IN | G_IO_HUP),
        [](gint, GIOCondition, gpointer flag) {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &registered);
    const bool inTime = runUntil([&] { return registered; }, 10000);
    // The source points at the local flag, so it must not outlive the constructor; when it fired,
    // it has already removed itself.
    if (!inTime) g_source_remove(closed);
    close(notify[0]);
    if (!inTime) throw std::runtime_error("pkttyagent did not register: " + transcript_);
}

TtyAgent::~TtyAgent() {
    if (watch_) g_source_remove(watch_);
    if (typing_) g_source_remove(typing_);
    if (process_) {
        g_subprocess_force_exit(process_.get());
        g_subprocess_wait(process_.get(), nullptr, nullptr);
    }
    if (master_ >= 0) close(master_);
}

gboolean TtyAgent::onOutput(gint fd, GIOCondition, gpointer data) {
    auto* self = static_cast<TtyAgent*>(data);
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EAGAIN) return G_SOURCE_CONTINUE;
    if (n <= 0) {
        // Returning G_SOURCE_REMOVE destroys the source; the zero keeps the destructor from
        // removing it again.
        self->watch_ = 0;
        return G_SOURCE_REMOVE;
    }
    self->transcript_.append(buffer, std::size_t(n));
    // scanned_ moves only past complete prompts, so one split over two reads ("Pass", then "word:
    // ") is still found, and none is counted twice.
    for (auto at = self->transcript_.find(kPrompt, self->scanned_); at != std::string::npos;
         at = self->transcript_.find(kPrompt, self->scanned_)) {
        self->scanned_ = at + kPrompt.size();
        ++self->prompts_;
        ++self->unanswered_;
    }
    if (self->unanswered_ > 0 && !self->typing_) self->typing_ = g_timeout_add(10, typeAnswer, self);
    return G_SOURCE_CONTINUE;
}

// pkttyagent turns echo off after its prompt, dropping whatever was typed
// before: the answer waits for that.
gboolean TtyAgent::typeAnswer(gpointer data) {
    auto* self = static_cast<TtyAgent*>(data);
    termios mode{};
    if (tcgetattr(self->master_, &mode) == 0 && (mode.c_lflag & ECHO)) return G_SOURCE_CONTINUE;
    std::string typed;
    switch (self->answer_) {
        case Answer::Right:
            typed = self->password_ + "\n";
            break;
        case Answer::Wrong:
            typed = "not-" + self->password_ + "\n";
            break;
        case Answer::Interrupt:
            // Ctrl-C needs no newline: the terminal turns the byte into SIGINT for its foreground
            // process group.
            typed = "\x03";
            break;
    }
    if (write(self->master_, typed.data(), typed.size()) != ssize_t(typed.size()))
        self->transcript_ += "\n(the answer could not be typed)\n";
    --self->unanswered_;
    if (self->unanswered_ > 0) return G_SOURCE_CONTINUE;
    self->typing_ = 0;
    return G_SOURCE_REMOVE;
}

}  // namespace qel::test
