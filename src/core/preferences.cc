/*
 * Reads the on/off preferences from one JSON file and writes them back when one changes. The first
 * load() applies the file's values and only then starts observing them. From then on a change
 * marks the shared writer dirty, and a single writeAll() at a time rewrites the file until nothing
 * is dirty. saved() waits for that writer to go idle.
 */
#include "core/preferences.h"

#include <gio/gio.h>

#include <optional>
#include <vector>

#include "core/async.h"
#include "core/diagnostics.h"
#include "core/files.h"
#include "core/future.h"
#include "core/gobject_ptr.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/private_files.h"

namespace qel {

namespace {

constexpr std::size_t kLargestFile = 64 * 1024;

struct Entry {
    const char* key;
    Observable<bool>* value;
};

// Reading, writing and watching all go through this list, so a preference that is missing here is
// neither loaded nor saved. The key is the member's name in the file; renaming one turns the old
// member into an unknown one.
std::vector<Entry> entries() {
    return {{"allow_local_network", &Preferences::allowLocalNetwork},
            {"block_outside_vpn", &Preferences::blockOutsideVpn},
            {"connect_without_password", &Preferences::connectWithoutPassword},
            {"keep_in_tray", &Preferences::keepInTray},
            {"notifications", &Preferences::notifications},
            {"reconnect", &Preferences::reconnect},
            {"start_at_login", &Preferences::startAtLogin},
            {"start_minimized", &Preferences::startMinimized}};
}

// Members of the file this version does not know, written back unchanged.
OrderedJson& unknownMembers() {
    static OrderedJson members = OrderedJson::object();
    return members;
}

std::optional<Future<void>>& loading() {
    static std::optional<Future<void>> future;
    return future;
}

// changed() starts a writer only while running is empty, which keeps two writes from overlapping.
// The subscriptions in watching must stay alive, as dropping one ends its observation.
struct Writer {
    bool dirty = false;
    std::optional<Future<void>> running;  // resolves when the writer is idle
    std::vector<Subscription> watching;
};

Writer& writer() {
    static Writer w;
    return w;
}

std::string directory() { return configDir() + "/tavrio"; }

Task<void> moveAside(std::string path) {
    auto from = adopt(g_file_new_for_path(path.c_str()));
    auto to = adopt(g_file_new_for_path((path + ".corrupt").c_str()));
    auto moved = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
        g_file_move_async(from.get(), to.get(), GFileCopyFlags(G_FILE_COPY_OVERWRITE | G_FILE_COPY_NOFOLLOW_SYMLINKS),
                          G_PRIORITY_DEFAULT, nullptr, nullptr, nullptr, cb, data);
    });
    GError* error = nullptr;
    g_file_move_finish(from.get(), moved.get(), &error);
    GErrorPtr drop(error);
    printProblem("Preferences: " + path + " was unreadable; kept as " + path + ".corrupt, defaults apply");
}

// Known keys are erased from the unknown members even when their value was unusable; otherwise
// contents() would put the old value over the current one. With {"reconnect": "yes", "x": 1},
// reconnect keeps its present value and only "x" is remembered.
void apply(const OrderedJson& file) {
    auto& unknown = unknownMembers();
    unknown = OrderedJson::object();
    for (auto& [key, value] : file.items()) unknown[key] = value;
    for (auto& entry : entries()) {
        auto it = file.find(entry.key);
        if (it != file.end() && it->is_boolean()) entry.value->set(it->get<bool>());
        unknown.erase(entry.key);
    }
}

std::string contents() {
    OrderedJson file = OrderedJson::object();
    for (auto& entry : entries()) file[entry.key] = entry.value->get();
    for (auto& [key, value] : unknownMembers().items()) file[key] = value;
    return file.dump(2) + "\n";
}

Task<void> writeAll() {
    auto& w = writer();
    Future<void> idle;
    // Set before the first co_await, so that a change during the write finds a writer at work and
    // only sets dirty.
    w.running = idle;
    while (w.dirty) {
        // Cleared before contents() takes its snapshot: a change made during the write sets it
        // again and gets another round. Three changes during one write cause one more write, not
        // three. A failed write is not repeated until the next change.
        w.dirty = false;
        try {
            co_await makePrivateDirectory(directory());
            co_await writeFileAtomic(Preferences::path(), contents());
        } catch (const std::exception& e) {
            printProblem("Preferences: could not write " + Preferences::path() + ": " + e.what());
        }
    }
    // Emptied before resolve(), so that code resumed by it can make a change and start a new
    // writer.
    w.running.reset();
    idle.resolve();
}

void changed() {
    auto& w = writer();
    w.dirty = true;
    if (!w.running) spawn(writeAll());
}

Task<void> readAndWatch() {
    const auto path = Preferences::path();
    auto text = co_await readOwnFile(path, kLargestFile);
    // No text leaves the values as they are and the file in place, be it missing or refused by
    // readOwnFile(), for instance for being over 64 KiB.
    if (text) {
        auto file = parseOrderedJson(*text);
        if (file && file->is_object()) {
            apply(*file);
        } else {
            co_await moveAside(path);
        }
    }
    for (auto& entry : entries()) writer().watching.push_back(entry.value->observe([](bool) { changed(); }));
}

}  // namespace

std::string Preferences::path() { return directory() + "/settings.json"; }

Task<void> Preferences::load() {
    if (!loading()) loading() = share(readAndWatch());
    auto loaded = *loading();
    co_await loaded;
}

Task<void> Preferences::saved() {
    // Waits on a copy, because writeAll() empties the shared one before it resolves.
    if (auto running = writer().running) co_await *running;
}

}  // namespace qel
