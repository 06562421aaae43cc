#include "engine/helper_launch.h"

#include <glib.h>

#include <csignal>
#include <memory>

#include "core/async.h"
#include "core/errors.h"
#include "core/text.h"
#include "engine/session_claim.h"
#include "openvpn/helper_modes.h"
#include "openvpn/helper_protocol.h"
#include "openvpn/root_protected.h"

namespace qel {

namespace {

constexpr gsize kMaxErrorBytes = 64 * 1024;

// The helper as the engine keeps it for the run. Closing its standard input
// tells it that the app is done (or gone).
// The user's session claim is held until the helper has ended, whatever
// becomes of this object before.
class HelperProcess : public RootSide {
public:
    HelperProcess(GObjectPtr<GSubprocess> process, SessionClaim claim) : process_(std::move(process)) {
        struct Waiting {
            Future<void> ended;
            SessionClaim claim;
        };
        g_subprocess_wait_async(
            process_.get(), nullptr,
            [](GObject* source, GAsyncResult* res, gpointer data) {
                std::unique_ptr<Waiting> waiting(static_cast<Waiting*>(data));
                g_subprocess_wait_finish(G_SUBPROCESS(source), res, nullptr);
                // Let go before anyone waiting for the end resumes: a new
                // start may follow at once.
                waiting->claim = SessionClaim();
                waiting->ended.resolve();
            },
            new Waiting{ended_, std::move(claim)});
    }
    ~HelperProcess() override { release(); }

    void release() override {
        auto* in = g_subprocess_get_stdin_pipe(process_.get());
        if (in && !g_output_stream_is_closed(in)) g_output_stream_close(in, nullptr, nullptr);
    }
    Future<void> ended() override { return ended_; }

private:
    GObjectPtr<GSubprocess> process_;
    Future<void> ended_;
};

// Failures are not examined: a helper that stopped listening tells by its end.
Task<void> writeAll(GOutputStream* out, std::string text) {
    auto res = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
        g_output_stream_write_all_async(out, text.data(), text.size(), G_PRIORITY_DEFAULT, nullptr, cb, data);
    });
    GError* error = nullptr;
    g_output_stream_write_all_finish(out, res.get(), nullptr, &error);
    GErrorPtr drop(error);
}

Task<std::optional<std::string>> readLine(GDataInputStream* in) {
    auto res = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
        g_data_input_stream_read_line_async(in, G_PRIORITY_DEFAULT, nullptr, cb, data);
    });
    gsize length = 0;
    GError* error = nullptr;
    GCharPtr line(g_data_input_stream_read_line_finish(in, res.get(), &length, &error));
    GErrorPtr drop(error);
    if (!line) co_return std::nullopt;
    co_return std::string(line.get(), length);
}

// What the helper wrote to standard error, up to its end.
Task<std::string> readAll(GInputStream* in) {
    std::string text;
    while (text.size() < kMaxErrorBytes) {
        auto res = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
            g_input_stream_read_bytes_async(in, 4096, G_PRIORITY_DEFAULT, nullptr, cb, data);
        });
        GError* error = nullptr;
        GBytesPtr piece(g_input_stream_read_bytes_finish(in, res.get(), &error));
        GErrorPtr drop(error);
        gsize n = 0;
        const auto* data = piece ? static_cast<const char*>(g_bytes_get_data(piece.get(), &n)) : nullptr;
        if (n == 0) break;
        text.append(data, n);
    }
    co_return text;
}

Task<GObjectPtr<GFileInputStream>> openLog(std::string path, std::string& failure) {
    auto file = adopt(g_file_new_for_path(path.c_str()));
    auto res = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
        g_file_read_async(file.get(), G_PRIORITY_DEFAULT, nullptr, cb, data);
    });
    GError* error = nullptr;
    auto stream = adopt(g_file_read_finish(file.get(), res.get(), &error));
    GErrorPtr drop(error);
    if (!stream) failure = std::string("Could not start the VPN engine: ") + (error ? error->message : path);
    co_return stream;
}

std::string exitMessage(GSubprocess* process, const std::string& err) {
    if (g_subprocess_get_if_exited(process))
        if (auto refusal = pkexecRefusal(g_subprocess_get_exit_status(process), err)) return *refusal;
    auto text = trimText(err);
    if (text == vpn_helper::kInUse) return text;
    return "Could not start the VPN engine" + (text.empty() ? "" : ": " + text);
}

}  // namespace

std::optional<std::string> pkexecRefusal(int exitStatus, const std::string& err) {
    switch (exitStatus) {
        case 126:
            return "Administrator password was not given.";
        case 127:
            // pkexec's one status for a refusal, for no agent to ask the
            // user and for a program it could not run: its line tells.
            if (err.find("No authentication agent found.") != std::string::npos) return std::string(kNoAgent);
            return "The administrator password was not accepted.";
        default:
            return std::nullopt;
    }
}

std::optional<std::string> helperUnusable(const std::string& pkexec, const std::string& helper) {
    if (!g_file_test(pkexec.c_str(), G_FILE_TEST_EXISTS)) return std::string(kPkexecMissing);
    if (!g_file_test(helper.c_str(), G_FILE_TEST_IS_REGULAR)) return std::string(kHelperMissing);
    if (!rootProtected(helper)) return std::string(kHelperUnprotected);
    return std::nullopt;
}

Task<RootRun> launchHelper(std::string pkexec, std::string helper, std::string password, std::string profile,
                           Cancellable stop) {
    RootRun run;
    if (auto unusable = helperUnusable(pkexec, helper)) {
        run.failure = std::move(unusable);
        co_return run;
    }
    // Another window of the user's holds the VPN: said before the password
    // prompt, which would be for nothing.
    SessionClaim claim(SessionClaim::defaultPath());
    if (claim.busy()) {
        run.failure = std::string(vpn_helper::kInUse);
        co_return run;
    }
    // A write to a helper that has already ended must fail, not end the app;
    // GIO's own sockets ignore SIGPIPE the same way.
    std::signal(SIGPIPE, SIG_IGN);

    // Fixed arguments only: nothing the user side chose reaches pkexec. No
    // prompt on a terminal the window does not show: without a desktop agent
    // pkexec fails at once instead.
    const std::string mode(vpn_helper::kConnectMode);
    const char* argv[] = {pkexec.c_str(), "--disable-internal-agent", helper.c_str(), mode.c_str(), nullptr};
    GError* error = nullptr;
    auto process =
        adopt(g_subprocess_newv(argv,
                                GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                 G_SUBPROCESS_FLAGS_STDERR_PIPE),
                                &error));
    throwIfError(error);
    auto side = std::make_unique<HelperProcess>(process, std::move(claim));
    auto* in = g_subprocess_get_stdin_pipe(process.get());
    auto out = adopt(g_data_input_stream_new(g_subprocess_get_stdout_pipe(process.get())));
    // Once the helper has answered, pkexec has become the helper, run as
    // root: no signal of the user's reaches it, its closed input ends it.
    bool answered = false;
    CancelHook onStop(stop, [&, helperSide = side.get()] {
        if (!answered) g_subprocess_send_signal(process.get(), SIGTERM);
        helperSide->release();
    });

    const vpn_helper::RequestHeader sizes{password.size(), profile.size()};
    co_await writeAll(in, vpn_helper::requestHeader(sizes) + password + profile);
    auto line = co_await readLine(out.get());
    answered = line.has_value();
    if (line && line->starts_with(vpn_helper::kDirPrefix) && !stop.cancelled()) {
        auto dir = line->substr(vpn_helper::kDirPrefix.size());
        if (vpn_helper::isSessionDir(dir)) {
            run.dir = dir;
            std::string failure;
            run.log = co_await openLog(dir + "/openvpn.log", failure);
            if (run.log && !stop.cancelled()) {
                co_await writeAll(in, std::string(vpn_helper::kGo) + "\n");
                line = co_await readLine(out.get());
                if (line == vpn_helper::kStarted && !stop.cancelled()) {
                    run.side = std::move(side);
                    co_return run;
                }
            } else {
                run.failure = failure;
            }
        }
    }
    // The helper failed, ended or was stopped: its exit status and standard
    // error say why.
    side->release();
    auto ended = side->ended();
    co_await ended;
    auto err = co_await readAll(g_subprocess_get_stderr_pipe(process.get()));
    if (!run.failure) run.failure = exitMessage(process.get(), err);
    run.side = std::move(side);
    co_return run;
}

}  // namespace qel
