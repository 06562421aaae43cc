#include "platform/autostart.h"

#include <gio/gio.h>

#include "core/async.h"
#include "core/diagnostics.h"
#include "core/files.h"
#include "core/gobject_ptr.h"
#include "core/paths.h"
#include "core/preferences.h"

namespace qel {

namespace {

// An Exec argument in double quotes with ", `, $ and \ escaped (what
// desktop launchers unquote), then escaped once more as a string value of
// the .desktop file.
std::string execArgument(const std::string& arg) {
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (char c : quoted) {
        if (c == '\\') value += '\\';
        value += c;
    }
    return value;
}

Task<void> removeFile(std::string path) {
    auto file = adopt(g_file_new_for_path(path.c_str()));
    auto res = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
        g_file_delete_async(file.get(), G_PRIORITY_DEFAULT, nullptr, cb, data);
    });
    GError* error = nullptr;
    g_file_delete_finish(file.get(), res.get(), &error);
    if (error && !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND)) throwIfError(error);
    GErrorPtr drop(error);
}

}  // namespace

Autostart::Autostart(std::string program) : program_(std::move(program)) {
    atLogin_ = Preferences::startAtLogin.observe([this](bool) { changed(); });
    minimized_ = Preferences::startMinimized.observe([this](bool) { changed(); });
    changed();
}

std::string Autostart::path() { return configDir() + "/autostart/tavrio-qel.desktop"; }

std::string Autostart::entryText(const std::string& program, bool minimized) {
    std::string exec = execArgument(program);
    if (minimized) exec += std::string(" ") + kMinimizedFlag;
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=TAVRIO QEL\n"
           "Comment=Private VPN nodes\n"
           "Exec=" +
           exec +
           "\n"
           "Icon=tavrio-qel\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::string Autostart::currentProgram() {
    GCharPtr link(g_file_read_link("/proc/self/exe", nullptr));
    return link ? link.get() : "";
}

void Autostart::changed() {
    dirty_ = true;
    if (!writing_) spawn(writeAll());
}

Task<void> Autostart::writeAll() {
    writing_ = true;
    while (dirty_) {
        dirty_ = false;
        try {
            if (Preferences::startAtLogin() && !program_.empty()) {
                co_await writeFileAtomic(path(), entryText(program_, Preferences::startMinimized()));
            } else {
                co_await removeFile(path());
            }
        } catch (const std::exception& e) {
            printProblem("Start at login: could not update " + path() + ": " + e.what());
        }
    }
    writing_ = false;
    idle_.set(idle_() + 1);
}

Task<void> Autostart::settled() {
    while (writing_ || dirty_) {
        Future<void> done;
        auto sub = idle_.observe([done](int) mutable { done.resolve(); });
        co_await done;
    }
}

}  // namespace qel
