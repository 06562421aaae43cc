/*
 * Reads a file only after checking its owner and type, and sets permission bits, with GIO's
 * asynchronous calls awaited through gioCall(). readOwnFile() checks twice, first what lies at the
 * path and then the stream it opened, and goes on only if both describe the same file. Its GIO
 * failures become an empty result, while setMode() and makePrivateDirectory() throw.
 */
#include "core/private_files.h"

#include <gio/gio.h>
#include <unistd.h>

#include "core/async.h"
#include "core/bounded_read.h"
#include "core/diagnostics.h"
#include "core/files.h"

namespace qel {

namespace {

// Lists what the two helpers below read; an attribute that is not requested here may be absent
// from the result.
constexpr const char* kIdentity = G_FILE_ATTRIBUTE_UNIX_UID
    "," G_FILE_ATTRIBUTE_UNIX_DEVICE "," G_FILE_ATTRIBUTE_UNIX_INODE "," G_FILE_ATTRIBUTE_STANDARD_TYPE;

// The presence of the owner is tested first, because GIO returns 0 for an absent number, and 0
// would pass for the owner when the program runs as root.
bool ownRegularFile(GFileInfo* info) {
    return g_file_info_has_attribute(info, G_FILE_ATTRIBUTE_UNIX_UID) &&
           g_file_info_get_file_type(info) == G_FILE_TYPE_REGULAR &&
           g_file_info_get_attribute_uint32(info, G_FILE_ATTRIBUTE_UNIX_UID) == geteuid();
}

// Inode numbers are unique only within one device: inode 42 on two devices is two files, so both
// numbers must match.
bool sameFile(GFileInfo* a, GFileInfo* b) {
    return g_file_info_get_attribute_uint32(a, G_FILE_ATTRIBUTE_UNIX_DEVICE) ==
               g_file_info_get_attribute_uint32(b, G_FILE_ATTRIBUTE_UNIX_DEVICE) &&
           g_file_info_get_attribute_uint64(a, G_FILE_ATTRIBUTE_UNIX_INODE) ==
               g_file_info_get_attribute_uint64(b, G_FILE_ATTRIBUTE_UNIX_INODE);
}

}  // namespace

Task<std::optional<std::string>> readOwnFile(std::string path, std::size_t maxBytes) {
    auto file = adopt(g_file_new_for_path(path.c_str()));
    // Shared by the three finish calls below. GLib wants it null on entry, which holds because
    // each failure returns at once.
    GError* error = nullptr;

    // The path itself, not what a link there points to.
    auto queried = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
        g_file_query_info_async(file.get(), kIdentity, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, G_PRIORITY_DEFAULT, nullptr,
                                cb, data);
    });
    auto atPath = adopt(g_file_query_info_finish(file.get(), queried.get(), &error));
    if (!atPath) {
        GErrorPtr drop(error);
        co_return std::nullopt;
    }
    if (!ownRegularFile(atPath.get())) co_return std::nullopt;

    // Unlike the query above, opening follows symbolic links, so the first check alone says
    // nothing about what is opened here.
    auto opened = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
        g_file_read_async(file.get(), G_PRIORITY_DEFAULT, nullptr, cb, data);
    });
    auto stream = adopt(g_file_read_finish(file.get(), opened.get(), &error));
    if (!stream) {
        GErrorPtr drop(error);
        co_return std::nullopt;
    }
    // What was opened: the file checked above, unless it was switched since.
    auto described = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
        g_file_input_stream_query_info_async(stream.get(), kIdentity, G_PRIORITY_DEFAULT, nullptr, cb, data);
    });
    auto atStream = adopt(g_file_input_stream_query_info_finish(stream.get(), described.get(), &error));
    if (!atStream) {
        GErrorPtr drop(error);
        co_return std::nullopt;
    }
    // If inode 100 was checked and the path was then switched to inode 200 on the same device, the
    // stream reports 200 and nothing is read.
    if (!ownRegularFile(atStream.get()) || !sameFile(atPath.get(), atStream.get())) co_return std::nullopt;

    try {
        co_return co_await readAtMost(GObjectPtr<GInputStream>::ref(G_INPUT_STREAM(stream.get())), maxBytes, nullptr);
    } catch (const GErrorException&) {
        // Only GIO's errors become an empty result; another exception passes on to the caller.
        swallowed(G_LOG_DOMAIN, "Reading a private file");
        co_return std::nullopt;
    }
}

Task<void> setMode(std::string path, std::uint32_t mode) {
    auto file = adopt(g_file_new_for_path(path.c_str()));
    auto info = adopt(g_file_info_new());
    // The info carries this one attribute, so the finish call changes nothing but the mode.
    g_file_info_set_attribute_uint32(info.get(), G_FILE_ATTRIBUTE_UNIX_MODE, mode);
    auto res = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
        g_file_set_attributes_async(file.get(), info.get(), G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, G_PRIORITY_DEFAULT,
                                    nullptr, cb, data);
    });
    GError* error = nullptr;
    g_file_set_attributes_finish(file.get(), res.get(), nullptr, &error);
    throwIfError(error);
}

Task<void> makePrivateDirectory(std::string path) {
    // The directory must exist before its mode can be set. The path is copied here and moved only
    // in the last call.
    co_await makeDirectories(path);
    co_await setMode(std::move(path), 0700);
}

}  // namespace qel
