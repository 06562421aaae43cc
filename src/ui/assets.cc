#include "ui/assets.h"

#include <unistd.h>

#include <climits>
#include <coroutine>
#include <cstdlib>
#include <map>

#include "core/files.h"
#include "ui/svg_library.h"

namespace qel {

namespace {

int pending = 0;

std::string assetPath(const std::string& relative) { return assetsDir() + "/" + relative; }

template <typename T>
Task<T> counted(Task<T> load) {
    ++pending;
    T value = co_await std::move(load);
    --pending;
    co_return value;
}

// Resumes from the main loop once nothing of a higher priority is pending:
// input, replies, layout and the drawing of the frame under way come first.
struct LowPriorityTurn {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
        g_idle_add_full(
            G_PRIORITY_LOW,
            [](gpointer frame) {
                std::coroutine_handle<>::from_address(frame).resume();
                return G_SOURCE_REMOVE;
            },
            h.address(), nullptr);
    }
    void await_resume() const noexcept {}
};

Task<GObjectPtr<RsvgHandle>> loadSvg(std::string relative) {
    // Named values before co_await (see GCC 12 in core/task.h).
    auto reading = readFile(assetPath(relative));
    auto bytes = co_await std::move(reading);
    if (!bytes) co_return GObjectPtr<RsvgHandle>();
    // Loading librsvg and decoding wait for a quiet moment: the screen's
    // content (the home's cards) is drawn first, its icons a moment later.
    co_await LowPriorityTurn();
    co_return SvgLibrary::parse(*bytes);
}

Task<GObjectPtr<GdkPixbuf>> loadImage(std::string relative) {
    auto reading = readFile(assetPath(relative));
    auto bytes = co_await std::move(reading);
    auto decoding = decodeImage(std::move(bytes));
    co_return co_await std::move(decoding);
}

// The one load of a file, started by its first caller.
template <typename T>
Future<T> shared(std::map<std::string, Future<T>>& cache, const std::string& relative, Task<T> (*load)(std::string)) {
    auto it = cache.find(relative);
    if (it == cache.end()) it = cache.emplace(relative, share(counted(load(relative)))).first;
    return it->second;
}

}  // namespace

std::string assetsDir() {
    if (const char* env = std::getenv("QEL_ASSETS_DIR"); env && *env) return env;
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return "assets";
    std::string path(exe, std::size_t(n));
    return path.substr(0, path.rfind('/')) + "/assets";
}

int assetLoadsPending() { return pending; }

Task<GObjectPtr<GdkPixbuf>> decodeImage(std::optional<std::string> bytes) {
    if (!bytes || bytes->empty()) co_return GObjectPtr<GdkPixbuf>();
    auto loader = adopt(gdk_pixbuf_loader_new());
    GError* error = nullptr;
    bool ok =
        gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes->data()), bytes->size(), &error);
    GErrorPtr dropWrite(error);
    error = nullptr;
    ok = gdk_pixbuf_loader_close(loader.get(), &error) && ok;
    GErrorPtr dropClose(error);
    if (!ok) co_return GObjectPtr<GdkPixbuf>();
    co_return GObjectPtr<GdkPixbuf>::ref(gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

Future<GObjectPtr<RsvgHandle>> svgAsset(const std::string& relative) {
    static std::map<std::string, Future<GObjectPtr<RsvgHandle>>> cache;
    return shared(cache, relative, loadSvg);
}

Future<GObjectPtr<GdkPixbuf>> imageAsset(const std::string& relative) {
    static std::map<std::string, Future<GObjectPtr<GdkPixbuf>>> cache;
    return shared(cache, relative, loadImage);
}

}  // namespace qel
