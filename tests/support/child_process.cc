/*
 * Starts and stops helper processes for the tests and handles their scratch files. Long-running
 * helpers are started asynchronously and later passed to stopGently, which signals them and relies
 * on endsWithin to wait and, if need be, to kill. That wait runs the main loop, since the end of a
 * process is reported there. Short programs run to their end in one blocking call.
 */
#include "child_process.h"

#include <ftw.h>
#include <glib/gstdio.h>
#include <signal.h>
#include <sys/prctl.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "core/errors.h"
#include "loop.h"

namespace qel::test {

GObjectPtr<GSubprocess> startEndingWithParent(const std::vector<std::string>& argv) {
    // Borrows the text of argv, which must outlive the spawn; the list has to end with a null
    // pointer.
    std::vector<const char*> args;
    for (auto& arg : argv) args.push_back(arg.c_str());
    args.push_back(nullptr);
    auto launcher = adopt(g_subprocess_launcher_new(
        GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE)));
    // Runs in the child before the program starts. The kernel then sends SIGTERM when the parent
    // dies, so a crashed test leaves no daemon behind.
    g_subprocess_launcher_set_child_setup(
        launcher.get(), [](gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); }, nullptr, nullptr);
    GError* error = nullptr;
    auto process = adopt(g_subprocess_launcher_spawnv(launcher.get(), args.data(), &error));
    throwIfError(error);
    return process;
}

ProgramRun runProgram(const std::vector<std::string>& argv) {
    std::vector<const char*> args;
    for (const auto& arg : argv) args.push_back(arg.c_str());
    args.push_back(nullptr);
    char* out = nullptr;
    char* err = nullptr;
    int status = 0;
    GError* error = nullptr;
    ProgramRun ran;
    // G_SPAWN_DEFAULT does not search PATH, so argv needs the program's full path.
    if (!g_spawn_sync(nullptr, const_cast<char**>(args.data()), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                      &status, &error)) {
        ran.err = error->message;
        g_error_free(error);
        return ran;
    }
    GCharPtr ownedOut(out), ownedErr(err);
    ran.out = out ? out : "";
    ran.err = err ? err : "";
    // True only for a normal exit with status 0.
    ran.ok = g_spawn_check_wait_status(status, nullptr);
    return ran;
}

bool endsWithin(GSubprocess* process, int ms) {
    // Shared with the callback, which may come after this function returned.
    auto done = std::make_shared<bool>(false);
    g_subprocess_wait_async(
        process, nullptr,
        [](GObject*, GAsyncResult*, gpointer data) {
            // Takes over the heap copy made for this call and frees it on return.
            std::unique_ptr<std::shared_ptr<bool>> flag(static_cast<std::shared_ptr<bool>*>(data));
            **flag = true;
        },
        new std::shared_ptr<bool>(done));
    if (runUntil([&] { return *done; }, ms)) return true;
    g_subprocess_force_exit(process);
    // Waits again, so that the killed process is also collected.
    runUntil([&] { return *done; }, 5000);
    return false;
}

void stopGently(GObjectPtr<GSubprocess> process, int signal) {
    if (!process) return;
    g_subprocess_send_signal(process.get(), signal);
    endsWithin(process.get(), 3000);
}

std::string readText(const std::string& path) {
    char* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) return "";
    GCharPtr owned(contents);
    // The length keeps any zero bytes in the text.
    return std::string(contents, length);
}

void writeText(const std::string& path, const std::string& text) {
    GError* error = nullptr;
    if (!g_file_set_contents(path.c_str(), text.c_str(), gssize(text.size()), &error)) throwIfError(error);
}

std::string makeScratchDir(const std::string& prefix) {
    // g_mkdtemp writes the final name over the X characters.
    std::string path = "/tmp/" + prefix + "-XXXXXX";
    if (!g_mkdtemp(path.data())) throw std::runtime_error("cannot create a scratch directory");
    return path;
}

void removeTree(const std::string& dir) {
    if (dir.empty()) return;
    // Visits contents before their directory, as remove needs it empty, and deletes symbolic links
    // without following them.
    nftw(
        dir.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

}  // namespace qel::test
