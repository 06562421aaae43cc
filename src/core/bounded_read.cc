#include "core/bounded_read.h"

#include "core/async.h"
#include "core/errors.h"

namespace qel {

namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;

}  // namespace

Task<std::optional<std::string>> readAtMost(GObjectPtr<GInputStream> stream, std::size_t maxBytes,
                                            GCancellable* cancel) {
    std::string text;
    for (;;) {
        // Never asks for more than one byte past the limit, so a stream that
        // is too long is found out without reading what lies beyond.
        const std::size_t room = maxBytes - text.size();
        const std::size_t wanted = room < kChunkBytes ? room + 1 : kChunkBytes;
        auto res = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
            g_input_stream_read_bytes_async(stream.get(), wanted, G_PRIORITY_DEFAULT, cancel, cb, data);
        });
        GError* error = nullptr;
        GBytesPtr chunk(g_input_stream_read_bytes_finish(stream.get(), res.get(), &error));
        throwIfError(error);
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(chunk.get(), &size));
        if (size == 0) co_return text;
        text.append(data, size);
        if (text.size() > maxBytes) co_return std::nullopt;
    }
}

}  // namespace qel
