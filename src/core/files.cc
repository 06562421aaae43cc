/*
 * Wraps GIO's asynchronous file calls in coroutines, which wait in gioCall and then collect the
 * result with the matching finish function. Writing first creates the parent directories, then
 * fills a temporary file and renames it over the target. Reading turns a failure into an empty
 * optional, while the other two throw GErrorException.
 */
#include "core/files.h"

#include <gio/gio.h>

#include "core/async.h"

namespace qel {

Task<std::optional<std::string>> readFile(std::string path) {
    auto file = adopt(g_file_new_for_path(path.c_str()));
    auto res = co_await gioCall(
        [&](GAsyncReadyCallback cb, gpointer data) { g_file_load_contents_async(file.get(), nullptr, cb, data); });
    char* contents = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    if (!g_file_load_contents_finish(file.get(), res.get(), &contents, &length, nullptr, &error)) {
        GErrorPtr drop(error);
        co_return std::nullopt;
    }
    GCharPtr owned(contents);
    // The explicit length keeps zero bytes inside the file from cutting the text short.
    co_return std::string(contents, length);
}

Task<void> makeDirectories(std::string path) {
    // g_file_make_directory_with_parents has no async form; directory creation
    // is a single short system call per level, done here level by level.
    auto dir = adopt(g_file_new_for_path(path.c_str()));
    std::vector<GObjectPtr<GFile>> missing;
    // Walks up until a directory exists. For /a/b/c with only /a present, missing becomes c, b,
    // and the reversed loop below creates b before c.
    for (auto d = dir; d; d = adopt(g_file_get_parent(d.get()))) {
        if (g_file_query_exists(d.get(), nullptr)) break;
        missing.push_back(d);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        auto res = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
            g_file_make_directory_async(it->get(), G_PRIORITY_DEFAULT, nullptr, cb, data);
        });
        GError* error = nullptr;
        if (!g_file_make_directory_finish(it->get(), res.get(), &error)) {
            // Something else may have created the directory since the check above; it then counts
            // as present and keeps its mode.
            if (error && error->domain == G_IO_ERROR && error->code == G_IO_ERROR_EXISTS) {
                GErrorPtr drop(error);
                continue;
            }
            throwIfError(error);
        }
        // GIO creates directories with the umask's mode; ours are the user's alone.
        auto info = adopt(g_file_info_new());
        g_file_info_set_attribute_uint32(info.get(), G_FILE_ATTRIBUTE_UNIX_MODE, 0700);
        auto modeSet = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
            g_file_set_attributes_async(it->get(), info.get(), G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, G_PRIORITY_DEFAULT,
                                        nullptr, cb, data);
        });
        g_file_set_attributes_finish(it->get(), modeSet.get(), nullptr, &error);
        throwIfError(error);
    }
}

Task<void> writeFileAtomic(std::string path, std::string contents) {
    auto file = adopt(g_file_new_for_path(path.c_str()));
    if (auto parent = adopt(g_file_get_parent(file.get()))) {
        GCharPtr parentPath(g_file_get_path(parent.get()));
        co_await makeDirectories(parentPath.get());
    }
    // A fresh private file beside the target (GIO writes a file that does not
    // exist yet in place, so the target itself is never written directly),
    // then one rename over the target.
    GCharPtr suffix(g_strdup_printf(".tmp-%08x%08x", g_random_int(), g_random_int()));
    auto temp = adopt(g_file_new_for_path((path + suffix.get()).c_str()));
    auto written = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
        // GIO does not copy the bytes, so they must outlive the call; contents is a by-value
        // parameter and stays in the coroutine frame across the wait.
        g_file_replace_contents_async(temp.get(), contents.data(), contents.size(), nullptr, FALSE,
                                      G_FILE_CREATE_PRIVATE, nullptr, cb, data);
    });
    GError* error = nullptr;
    if (g_file_replace_contents_finish(temp.get(), written.get(), nullptr, &error)) {
        auto moved = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
            // Without the no-fallback flag GIO could copy and delete instead of renaming, and
            // readers might see a half-written target.
            g_file_move_async(temp.get(), file.get(),
                              GFileCopyFlags(G_FILE_COPY_OVERWRITE | G_FILE_COPY_NO_FALLBACK_FOR_MOVE),
                              G_PRIORITY_DEFAULT, nullptr, nullptr, nullptr, cb, data);
        });
        if (g_file_move_finish(temp.get(), moved.get(), &error)) co_return;
    }
    // Holds the error of whichever step failed, write or rename, across the wait for the cleanup
    // below.
    GErrorPtr failure(error);
    auto removed = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
        g_file_delete_async(temp.get(), G_PRIORITY_DEFAULT, nullptr, cb, data);
    });
    // A failed delete is ignored, so the caller gets the original failure.
    g_file_delete_finish(temp.get(), removed.get(), nullptr);
    // release() hands the error over because throwIfError frees it itself.
    throwIfError(failure.release());
}

}  // namespace qel
