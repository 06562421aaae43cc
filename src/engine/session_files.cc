/*
 * Reads an open file from an offset to its end, and makes random base-36 text. The read takes the
 * size once, seeks there and gathers pieces up to that size, so bytes appended meanwhile are left
 * for a later call.
 */
#include "engine/session_files.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "core/async.h"
#include "core/errors.h"

namespace qel {

// The seek moves the stream's own position, so two reads of one stream must not overlap.
Task<std::optional<std::string>> readFrom(GObjectPtr<GFileInputStream> stream, std::int64_t offset) {
    GError* error = nullptr;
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
    // With size 5000 and offset 4200, 800 bytes are wanted; a short read just leads to another
    // round.
    const auto wanted = std::size_t(size - offset);
    while (text.size() < wanted) {
        auto read = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
            g_input_stream_read_bytes_async(G_INPUT_STREAM(stream.get()),
                                            std::min<std::size_t>(wanted - text.size(), 1 << 20), G_PRIORITY_DEFAULT,
                                            nullptr, cb, data);
        });
        GBytesPtr piece(g_input_stream_read_bytes_finish(G_INPUT_STREAM(stream.get()), read.get(), &error));
        // An error drops the pieces gathered so far, so a caller can repeat the same offset
        // without getting bytes twice.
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

std::string randomBase36(std::size_t n) {
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string result;
    unsigned char buffer[64];
    while (result.size() < n) {
        ssize_t got = getrandom(buffer, sizeof buffer, 0);
        if (got < 0) {
            // A signal may interrupt the call before it gives any bytes; the digits made so far
            // are kept.
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("No secure random source: ") + std::strerror(errno));
        }
        // Byte 100 gives 100 % 36 = 28, the digit "s"; byte 253 gives none, so one buffer may not
        // suffice and the outer loop draws again.
        for (ssize_t i = 0; i < got && result.size() < n; ++i) {
            // 252 is the largest multiple of 36 below 256: no digit is favoured.
            if (buffer[i] < 252) result += kDigits[buffer[i] % 36];
        }
    }
    return result;
}

}  // namespace qel
