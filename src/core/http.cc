#include "core/http.h"

#include <libsoup/soup.h>

#include "core/async.h"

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

    Cancellable cancel;
    bool timedOut = false;
    Timer limit;
    if (request.timeoutMs > 0) {
        limit = Timer(request.timeoutMs, [&timedOut, cancel] {
            timedOut = true;
            cancel.cancel();
        });
    }

    SoupSession* s = session();
    auto res = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
        soup_session_send_and_read_async(s, message.get(), G_PRIORITY_DEFAULT, cancel.get(), cb, data);
    });
    GError* error = nullptr;
    GBytesPtr bytes(soup_session_send_and_read_finish(s, res.get(), &error));
    if (timedOut) {
        GErrorPtr drop(error);
        throw TimeoutError();
    }
    if (error) {
        GErrorPtr owned(error);
        throw NetworkError(error->message ? error->message : "Network error");
    }

    HttpReply reply;
    reply.status = soup_message_get_status(message.get());
    GHashTable* params = nullptr;
    const char* type = soup_message_headers_get_content_type(soup_message_get_response_headers(message.get()), &params);
    if (type) reply.mediaType = lower(type);
    if (params) {
        if (auto* cs = static_cast<const char*>(g_hash_table_lookup(params, "charset"))) reply.charset = cs;
        g_hash_table_destroy(params);
    }
    if (bytes) {
        gsize size = 0;
        auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
        reply.body.assign(data ? data : "", size);
    }
    co_return reply;
}

}  // namespace qel
