#include "engine/session_files.h"

#include <gio/gio.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/async.h"
#include "core/errors.h"

namespace qel {

Task<std::optional<std::string>> readFrom(std::string path, std::int64_t offset) {
    auto file = adopt(g_file_new_for_path(path.c_str()));
    GError* error = nullptr;
    auto opened = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
        g_file_read_async(file.get(), G_PRIORITY_DEFAULT, nullptr, cb, data);
    });
    auto stream = adopt(g_file_read_finish(file.get(), opened.get(), &error));
    if (!stream) {
        GErrorPtr drop(error);
        co_return std::nullopt;
    }
    auto queried = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
        g_file_input_stream_query_info_async(stream.get(), G_FILE_ATTRIBUTE_STANDARD_SIZE, G_PRIORITY_DEFAULT, nullptr,
                                             cb, data);
    });
    auto info = adopt(g_file_input_stream_query_info_finish(stream.get(), queried.get(), &error));
    if (!info) {
        GErrorPtr drop(error);
        co_return std::nullopt;
    }
    const std::int64_t size = g_file_info_get_size(info.get());
    if (offset >= size) co_return std::string();
    // A seek on a local file only moves the file position.
    if (!g_seekable_seek(G_SEEKABLE(stream.get()), offset, G_SEEK_SET, nullptr, &error)) {
        GErrorPtr drop(error);
        co_return std::nullopt;
    }
    // GIO allocates each piece itself, so no buffer of this frame is handed out.
    std::string text;
    const auto wanted = std::size_t(size - offset);
    while (text.size() < wanted) {
        auto read = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
            g_input_stream_read_bytes_async(G_INPUT_STREAM(stream.get()),
                                            std::min<std::size_t>(wanted - text.size(), 1 << 20), G_PRIORITY_DEFAULT,
                                            nullptr, cb, data);
        });
        GBytesPtr piece(g_input_stream_read_bytes_finish(G_INPUT_STREAM(stream.get()), read.get(), &error));
        if (!piece) {
            GErrorPtr drop(error);
            co_return std::nullopt;
        }
        gsize n = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(piece.get(), &n));
        if (n == 0) break;  // the file shrank meanwhile
        text.append(data, n);
    }
    co_return text;
}

namespace {

Task<void> removeFile(GObjectPtr<GFile> file) {
    auto res = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
        g_file_delete_async(file.get(), G_PRIORITY_DEFAULT, nullptr, cb, data);
    });
    GError* error = nullptr;
    g_file_delete_finish(file.get(), res.get(), &error);
    GErrorPtr drop(error);
}

Task<void> removeChildren(GObjectPtr<GFile> dir) {
    auto opened = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
        g_file_enumerate_children_async(dir.get(), G_FILE_ATTRIBUTE_STANDARD_NAME "," G_FILE_ATTRIBUTE_STANDARD_TYPE,
                                        G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, G_PRIORITY_DEFAULT, nullptr, cb, data);
    });
    GError* error = nullptr;
    auto children = adopt(g_file_enumerate_children_finish(dir.get(), opened.get(), &error));
    if (!children) {
        GErrorPtr drop(error);
        co_return;
    }
    std::vector<std::pair<GObjectPtr<GFile>, bool>> found;
    while (true) {
        auto batch = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
            g_file_enumerator_next_files_async(children.get(), 32, G_PRIORITY_DEFAULT, nullptr, cb, data);
        });
        GList* infos = g_file_enumerator_next_files_finish(children.get(), batch.get(), &error);
        if (!infos) {
            GErrorPtr drop(error);
            break;
        }
        for (GList* l = infos; l; l = l->next) {
            auto* info = G_FILE_INFO(l->data);
            auto child = adopt(g_file_get_child(dir.get(), g_file_info_get_name(info)));
            found.emplace_back(child, g_file_info_get_file_type(info) == G_FILE_TYPE_DIRECTORY);
        }
        g_list_free_full(infos, g_object_unref);
    }
    for (auto& [child, isDir] : found) {
        if (isDir) co_await removeChildren(child);
        co_await removeFile(child);
    }
}

}  // namespace

Task<void> removeTree(std::string path) {
    auto dir = adopt(g_file_new_for_path(path.c_str()));
    co_await removeChildren(dir);
    co_await removeFile(dir);
}

std::string makeUniqueDirectory(const std::string& parent, const std::string& prefix) {
    std::string name = parent + "/" + prefix + "XXXXXX";
    // mkdtemp's single system call: no other process can take the name between
    // choosing and creating it.
    if (!g_mkdtemp_full(name.data(), 0700)) {
        int code = errno;
        throw GErrorException(G_FILE_ERROR, g_file_error_from_errno(code),
                              "Could not create " + name + ": " + std::strerror(code));
    }
    return name;
}

std::string randomBase36(std::size_t n) {
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string result;
    unsigned char buffer[64];
    while (result.size() < n) {
        ssize_t got = getrandom(buffer, sizeof buffer, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("No secure random source: ") + std::strerror(errno));
        }
        for (ssize_t i = 0; i < got && result.size() < n; ++i) {
            // 252 is the largest multiple of 36 below 256: no digit is favoured.
            if (buffer[i] < 252) result += kDigits[buffer[i] % 36];
        }
    }
    return result;
}

}  // namespace qel
