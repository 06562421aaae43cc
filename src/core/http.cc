#include "core/http.h"

#include <libsoup/soup.h>

#include "core/async.h"
#include "core/bounded_read.h"

namespace qel {

namespace {

std::string lower(std::string s) {
    for (auto& c : s) c = char(g_ascii_tolower(c));
    return s;
}

GObjectPtr<SoupSession>& sessionSlot() {
    static GObjectPtr<SoupSession> session;
    return session;
}

SoupSession* session() {
    auto& s = sessionSlot();
    // No idle limit: only callers that ask for one get a time limit.
    if (!s) s = adopt(soup_session_new_with_options("timeout", 0u, "idle-timeout", 0u, nullptr));
    return s.get();
}

std::string convertToUtf8(const std::string& bytes, const std::string& charset) {
    gsize written = 0;
    GCharPtr out(g_convert_with_fallback(bytes.data(), gssize(bytes.size()), "UTF-8", charset.c_str(), "\xEF\xBF\xBD",
                                         nullptr, &written, nullptr));
    if (!out) return bytes;
    return std::string(out.get(), written);
}

std::string validUtf8(const std::string& bytes) {
    GCharPtr valid(g_utf8_make_valid(bytes.data(), gssize(bytes.size())));
    return valid.get();
}

// The failure of an exchange: TimeoutError when the time limit cancelled it,
// NetworkError otherwise.
[[noreturn]] void fail(const char* message, bool timedOut) {
    if (timedOut) throw TimeoutError();
    throw NetworkError(message && *message ? message : "Network error");
}

// Ends an exchange that is left before its body was read to the end (a
// failure, a body over the limit, a caller that went away), so that nothing
// of it goes on in the session.
struct CancelUnlessDone {
    const Cancellable& cancel;
    bool done = false;
    ~CancelUnlessDone() {
        if (!done) cancel.cancel();
    }
};

// Status and content type of an answer whose body is still to come.
HttpReply replyHead(SoupMessage* message) {
    HttpReply reply;
    reply.status = soup_message_get_status(message);
    GHashTable* params = nullptr;
    const char* type = soup_message_headers_get_content_type(soup_message_get_response_headers(message), &params);
    if (type) reply.mediaType = lower(type);
    if (params) {
        if (auto* cs = static_cast<const char*>(g_hash_table_lookup(params, "charset"))) reply.charset = cs;
        g_hash_table_destroy(params);
    }
    return reply;
}

// The body length the answer announces; 0 when it announces none.
std::size_t declaredLength(SoupMessage* message) {
    auto* headers = soup_message_get_response_headers(message);
    if (soup_message_headers_get_encoding(headers) != SOUP_ENCODING_CONTENT_LENGTH) return 0;
    return std::size_t(soup_message_headers_get_content_length(headers));
}

void preconnected(GObject* source, GAsyncResult* result, gpointer) {
    soup_session_preconnect_finish(SOUP_SESSION(source), result, nullptr);
}

}  // namespace

bool HttpReply::isJson() const {
    return mediaType == "application/json" || (mediaType.size() > 5 && mediaType.ends_with("+json"));
}

std::string HttpReply::text() const {
    std::string cs = lower(charset);
    if (cs.empty()) cs = isJson() ? "utf-8" : "iso-8859-1";
    if (cs == "utf-8" || cs == "utf8") return validUtf8(body);
    return convertToUtf8(body, cs);
}

void setHttpTrustForTests(const std::string& caFile) {
    if (caFile.empty()) {
        g_object_set(session(), "tls-database", g_tls_backend_get_default_database(g_tls_backend_get_default()),
                     nullptr);
        return;
    }
    GError* error = nullptr;
    auto db = adopt(g_tls_file_database_new(caFile.c_str(), &error));
    throwIfError(error);
    soup_session_set_tls_database(session(), G_TLS_DATABASE(db.get()));
}

Task<HttpReply> httpSend(HttpRequest request) {
    auto message = adopt(soup_message_new(request.method.c_str(), request.url.c_str()));
    if (!message) throw NetworkError("Invalid address: " + request.url);
    auto* headers = soup_message_get_request_headers(message.get());
    for (auto& [name, value] : request.headers) soup_message_headers_replace(headers, name.c_str(), value.c_str());
    if (request.body) {
        GBytesPtr body(g_bytes_new(request.body->data(), request.body->size()));
        soup_message_set_request_body_from_bytes(message.get(), request.contentType.c_str(), body.get());
    }

    // One cancellable for the whole exchange, body included: the timer, a
    // body over the limit and a destroyed caller all end it. libsoup drops
    // the connection of a body that was not read to its end.
    Cancellable cancel;
    bool timedOut = false;
    Timer limit(request.timeoutMs > 0 ? request.timeoutMs : kDefaultRequestLimitMs, [&timedOut, cancel] {
        timedOut = true;
        cancel.cancel();
    });
    GObjectPtr<GInputStream> stream;
    // Declared after the stream, so that it cancels before the stream goes.
    CancelUnlessDone unfinished{cancel};

    SoupSession* s = session();
    auto sent = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
        soup_session_send_async(s, message.get(), G_PRIORITY_DEFAULT, cancel.get(), cb, data);
    });
    GError* error = nullptr;
    stream = adopt(soup_session_send_finish(s, sent.get(), &error));
    if (error) {
        GErrorPtr owned(error);
        fail(error->message, timedOut);
    }

    HttpReply reply = replyHead(message.get());
    const std::string tooLarge = "The reply is larger than " + std::to_string(request.maxBodyBytes) + " bytes";
    if (declaredLength(message.get()) > request.maxBodyBytes) throw ReplyTooLargeError(tooLarge);
    std::optional<std::string> body;
    try {
        body = co_await readAtMost(stream, request.maxBodyBytes, cancel.get());
    } catch (const GErrorException& e) {
        fail(e.what(), timedOut);
    }
    if (!body) throw ReplyTooLargeError(tooLarge);
    reply.body = std::move(*body);
    unfinished.done = true;
    co_return reply;
}

void httpPreconnect(const std::string& url) {
    auto message = adopt(soup_message_new("HEAD", url.c_str()));
    if (!message) return;
    soup_session_preconnect_async(session(), message.get(), G_PRIORITY_DEFAULT, nullptr, preconnected, nullptr);
}

}  // namespace qel
