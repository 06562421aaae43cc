/*
 * Sends HTTP requests through libsoup and gathers the status, two headers and the body of the
 * answer. visit() runs the send() coroutine to its end, so callers see a plain blocking call. One
 * session serves all requests of the object, which lets libsoup reuse its connections.
 */
#include "playing_browser.h"

#include "core/async.h"
#include "loop.h"

namespace qel::test {

namespace {

// Takes its arguments by value: the coroutine frame then owns them across the suspension.
Task<Visit> send(GObjectPtr<SoupSession> session, std::string method, std::string url) {
    auto message = adopt(soup_message_new(method.c_str(), url.c_str()));
    if (!message) throw std::invalid_argument("not a URL: " + url);
    auto result = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
        soup_session_send_and_read_async(session.get(), message.get(), G_PRIORITY_DEFAULT, nullptr, cb, data);
    });
    GError* error = nullptr;
    GBytesPtr body(soup_session_send_and_read_finish(session.get(), result.get(), &error));
    // Only a failed exchange throws; an HTTP status such as 404 is an ordinary answer.
    throwIfError(error);
    Visit visit;
    visit.status = soup_message_get_status(message.get());
    SoupMessageHeaders* headers = soup_message_get_response_headers(message.get());
    auto header = [&](const char* name) {
        const char* value = soup_message_headers_get_one(headers, name);
        // A missing header becomes an empty string, since std::string must not be built from null.
        return std::string(value ? value : "");
    };
    visit.contentType = header("Content-Type");
    visit.cacheControl = header("Cache-Control");
    gsize size = 0;
    const void* bytes = body ? g_bytes_get_data(body.get(), &size) : nullptr;
    if (bytes) visit.body.assign(static_cast<const char*>(bytes), size);
    co_return visit;
}

}  // namespace

PlayingBrowser::PlayingBrowser() : session_(adopt(soup_session_new())) {}

Visit PlayingBrowser::visit(const std::string& method, const std::string& url) {
    return runTask(send(session_, method, url));
}

}  // namespace qel::test
