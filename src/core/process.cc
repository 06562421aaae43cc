/*
 * Starts a child process, waits for its end without blocking the main loop and returns its status
 * and output. A timer may kill the child first; the code after the wait then tells a timeout from
 * a failed communication and from a normal end.
 */
#include "core/process.h"

#include <gio/gio.h>

#include "core/async.h"

namespace qel {

namespace {

std::string bytesText(GBytes* bytes) {
    if (!bytes) return "";
    gsize size = 0;
    auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    return std::string(data ? data : "", size);
}

}  // namespace

Task<ProcessResult> runProcess(std::vector<std::string> argv, ProcessOptions options) {
    std::vector<const char*> args;
    // These pointers lead into argv, which lives in the coroutine's frame and must not change
    // while they are in use. GLib finds the end of the list by the closing null.
    for (auto& a : argv) args.push_back(a.c_str());
    args.push_back(nullptr);

    int flags = G_SUBPROCESS_FLAGS_NONE;
    if (options.captureOutput)
        flags |= G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE;
    else if (options.quiet)
        flags |= G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE;

    GError* error = nullptr;
    auto proc = adopt(g_subprocess_newv(args.data(), GSubprocessFlags(flags), &error));
    throwIfError(error);

    // The limit kills the child: cancelling the wait alone would leave it running.
    Cancellable cancel;
    bool timedOut = false;
    Timer limit;
    if (options.timeoutMs > 0) {
        // timedOut is captured by reference, so it must be declared before limit: locals are
        // destroyed in reverse order, and the timer has to go first.
        limit = Timer(options.timeoutMs, [&timedOut, cancel, proc] {
            timedOut = true;
            g_subprocess_force_exit(proc.get());
            cancel.cancel();
        });
    }

    GBytes* out = nullptr;
    GBytes* err = nullptr;
    auto res = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
        g_subprocess_communicate_async(proc.get(), nullptr, cancel.get(), cb, data);
    });
    g_subprocess_communicate_finish(proc.get(), res.get(), &out, &err, &error);
    GBytesPtr outPtr(out), errPtr(err);
    // Takes the error out and leaves null behind, as the second finish call below needs an empty
    // error.
    GErrorPtr failed(std::exchange(error, nullptr));
    // Tested before the error, since the cancelled wait also reports one and would otherwise lead
    // into the second wait.
    if (timedOut) throw TimeoutError();
    if (failed) {
        // Communication failed (for instance a closed pipe): still wait for the end.
        auto waited = co_await gioCall(
            [&](GAsyncReadyCallback cb, gpointer data) { g_subprocess_wait_async(proc.get(), nullptr, cb, data); });
        g_subprocess_wait_finish(proc.get(), waited.get(), &error);
        throwIfError(error);
    }

    ProcessResult result;
    // GLib allows asking for the exit status only after a normal exit: a child that ends with 3
    // gives 3, one that was killed gives -1.
    result.exitStatus = g_subprocess_get_if_exited(proc.get()) ? g_subprocess_get_exit_status(proc.get()) : -1;
    result.out = bytesText(out);
    result.err = bytesText(err);
    co_return result;
}

}  // namespace qel
