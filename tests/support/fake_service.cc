/*
 * Runs a libsoup server inside the test process and answers requests from routes the test sets. A
 * request is copied into a RecordedRequest, logged, matched to a handler and turned into a Reply,
 * which is sent at once or held on a paused message until its delay ends. Server, routes, log and
 * held replies share one Impl, whose address the libsoup and GLib callbacks carry. The server
 * works only while the main loop runs, so a test must not block in the thread that drives it.
 */
#include "fake_service.h"

#include <libsoup/soup.h>

#include <list>
#include <stdexcept>

#include "core/errors.h"
#include "core/gobject_ptr.h"
#include "loop.h"

namespace qel::test {

namespace {

// HTTP header names ignore case, so "content-type" finds "Content-Type".
bool sameName(const std::string& a, const std::string& b) { return g_ascii_strcasecmp(a.c_str(), b.c_str()) == 0; }

}  // namespace

// Copies what the test may want to see, as the message belongs to libsoup and ends with the
// exchange. Repeated headers stay separate entries in their order of arrival, and query stays
// unset when the URL has none.
RecordedRequest RecordedRequest::of(SoupServerMessage* msg, const char* path) {
    RecordedRequest r;
    r.method = soup_server_message_get_method(msg);
    r.path = path ? path : "/";
    if (const char* q = g_uri_get_query(soup_server_message_get_uri(msg))) r.query = q;
    if (const char* host = soup_server_message_get_remote_host(msg)) r.remoteAddress = host;
    soup_message_headers_foreach(
        soup_server_message_get_request_headers(msg),
        [](const char* name, const char* value, gpointer data) {
            static_cast<RecordedRequest*>(data)->headers.emplace_back(name, value);
        },
        &r);
    GBytesPtr body(soup_message_body_flatten(soup_server_message_get_request_body(msg)));
    if (body) {
        gsize size = 0;
        auto* bytes = static_cast<const char*>(g_bytes_get_data(body.get(), &size));
        // An empty body can come with a null data pointer, which assign() must not be given.
        r.body.assign(bytes ? bytes : "", size);
    }
    return r;
}

// Headers are appended, so two of the same name both go out. The body is copied because the Reply
// may be gone before libsoup writes it. Without a content type the body is sent with no
// Content-Type header.
void Reply::sendTo(SoupServerMessage* msg) const {
    soup_server_message_set_status(msg, status, nullptr);
    auto* out = soup_server_message_get_response_headers(msg);
    for (auto& [name, value] : headers) soup_message_headers_append(out, name.c_str(), value.c_str());
    if (!contentType.empty()) {
        soup_server_message_set_response(msg, contentType.c_str(), SOUP_MEMORY_COPY, body.data(), body.size());
    } else if (!body.empty()) {
        soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_COPY, body.data(),
                                 body.size());
    }
}

// Returns the first match when a header is repeated.
std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    for (auto& [n, v] : headers)
        if (sameName(n, name)) return v;
    return std::nullopt;
}

// Values come back percent-decoded, while "+" stays a plus. The last of several equal names wins:
// "a=1&a=2&b=x%20y" gives "2" for a and "x y" for b. A malformed query counts as having no
// parameters.
std::optional<std::string> RecordedRequest::queryParam(const std::string& name) const {
    if (!query) return std::nullopt;
    GHashTable* params = g_uri_parse_params(query->c_str(), -1, "&", G_URI_PARAMS_NONE, nullptr);
    if (!params) return std::nullopt;
    std::optional<std::string> value;
    if (auto* v = static_cast<const char*>(g_hash_table_lookup(params, name.c_str()))) value = v;
    g_hash_table_unref(params);
    return value;
}

Reply Reply::json(unsigned status, std::string body) { return Reply{status, std::move(body), "application/json"}; }
Reply Reply::html(unsigned status, std::string body) {
    return Reply{status, std::move(body), "text/html; charset=utf-8"};
}
Reply Reply::text(unsigned status, std::string body) {
    return Reply{status, std::move(body), "text/plain; charset=utf-8"};
}
Reply Reply::redirect(std::string location, unsigned status) {
    Reply r{status, "", ""};
    r.headers.emplace_back("Location", std::move(location));
    return r;
}
// A negative delay marks a reply that is never sent; hold() sets no timer for it.
Reply Reply::hang() {
    Reply r;
    r.delayMs = -1;
    return r;
}
// Works on temporaries so calls can be chained, as in Reply::json(200,
// "{}").after(50).with("X-Test", "1"). A delay of 0 sends at once.
Reply Reply::after(int ms) && {
    delayMs = ms;
    return std::move(*this);
}
Reply Reply::with(std::string name, std::string value) && {
    headers.emplace_back(std::move(name), std::move(value));
    return std::move(*this);
}

struct FakeService::Impl {
    // A reply held back by a delay (or forever).
    struct Pending {
        Impl* impl = nullptr;
        GObjectPtr<SoupServerMessage> msg;
        Reply reply;
        guint timer = 0;
        gulong disconnected = 0;
    };

    GObjectPtr<SoupServer> server;
    std::string base;
    std::uint16_t port = 0;
    std::map<std::pair<std::string, std::string>, Handler> routes;
    Handler fallback = [](const RecordedRequest&) { return Reply{404, "", ""}; };
    std::vector<RecordedRequest> log;
    // When false the log stays empty, so waitForRequests() times out for a count above 0.
    bool keepRequests = true;
    // A list, because timers and signal handlers keep the address of their entry, which must not
    // move when others come and go.
    std::list<Pending> pending;

    // An exact method match wins over a route stored with an empty method, which serves all
    // methods. The result points into routes and is valid until that entry is removed.
    Handler* route(const std::string& method, const std::string& path) {
        if (auto it = routes.find({method, path}); it != routes.end()) return &it->second;
        if (auto it = routes.find({"", path}); it != routes.end()) return &it->second;
        return nullptr;
    }

    // Detaches both callbacks before erasing the entry they point to; p is dangling afterwards.
    // The message is not resumed here: that is the caller's choice.
    void drop(Pending* p) {
        if (p->timer) g_source_remove(p->timer);
        if (p->disconnected) g_signal_handler_disconnect(p->msg.get(), p->disconnected);
        pending.remove_if([p](const Pending& q) { return &q == p; });
    }

    void hold(SoupServerMessage* msg, Reply reply) {
        auto& p = pending.emplace_back();
        p.impl = this;
        p.msg = GObjectPtr<SoupServerMessage>::ref(msg);
        p.reply = std::move(reply);
        // Without the pause libsoup would send the response as soon as the handler returned.
        soup_server_message_pause(msg);
        // A client that gives up must not be answered later.
        p.disconnected = g_signal_connect(msg, "disconnected", G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
                                              auto* p = static_cast<Pending*>(data);
                                              p->impl->drop(p);
                                          }),
                                          &p);
        // A hanging reply stays until the client disconnects or the service is destroyed.
        if (p.reply.delayMs < 0) return;
        p.timer = g_timeout_add(
            guint(p.reply.delayMs),
            [](gpointer data) -> gboolean {
                auto* p = static_cast<Pending*>(data);
                // The running timer ends itself through G_SOURCE_REMOVE, so drop() must not remove
                // it as well.
                p->timer = 0;
                // Keeps the message alive past drop(), which destroys the entry and its reference.
                // The reply is sent before that because it lives in the entry too, and the message
                // resumes last, with its response complete.
                auto msg = p->msg;
                p->reply.sendTo(msg.get());
                p->impl->drop(p);
                soup_server_message_unpause(msg.get());
                return G_SOURCE_REMOVE;
            },
            &p);
    }

    // Entry point for each request. The request is logged before its handler runs, so a handler
    // that reads requests() finds its own request there.
    static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        RecordedRequest request = RecordedRequest::of(msg, path);
        if (self->keepRequests) self->log.push_back(request);
        Reply reply;
        // An exception must not travel through libsoup's C frames, so it becomes a 500 whose text
        // shows the test what went wrong.
        try {
            Handler* handler = self->route(request.method, request.path);
            reply = handler ? (*handler)(request) : self->fallback(request);
        } catch (const std::exception& e) {
            reply = Reply::text(500, std::string("fake service handler threw: ") + e.what());
        }
        if (reply.delayMs != 0)
            self->hold(msg, std::move(reply));
        else
            reply.sendTo(msg);
    }
};

FakeService::FakeService() : FakeService(Options{}) {}

FakeService::FakeService(Options options) : impl_(std::make_unique<Impl>()) {
    GError* error = nullptr;
    impl_->keepRequests = options.keepRequests;
    impl_->server = adopt(soup_server_new(nullptr, nullptr));
    if (options.tls) {
        auto dir = std::string(QEL_SOURCE_DIR) + "/tests/support/tls/";
        auto cert =
            adopt(g_tls_certificate_new_from_files((dir + "server.pem").c_str(), (dir + "server.key").c_str(), &error));
        throwIfError(error);
        soup_server_set_tls_certificate(impl_->server.get(), cert.get());
    }
    // A null path registers the handler for all paths; choosing among them is left to route().
    soup_server_add_handler(impl_->server.get(), nullptr, &Impl::handle, impl_.get(), nullptr);
    int flags = options.tls ? SOUP_SERVER_LISTEN_HTTPS : 0;
    // Either listens on the socket given, or on port 0 of the IPv4 loopback, where the system
    // picks a free port so that parallel tests do not collide.
    if (options.socket)
        soup_server_listen_socket(impl_->server.get(), options.socket, SoupServerListenOptions(flags), &error);
    else
        soup_server_listen_local(impl_->server.get(), 0, SoupServerListenOptions(flags | SOUP_SERVER_LISTEN_IPV4_ONLY),
                                 &error);
    throwIfError(error);
    GSList* uris = soup_server_get_uris(impl_->server.get());
    if (!uris) throw std::runtime_error("fake service: no listening address");
    auto* uri = static_cast<GUri*>(uris->data);
    impl_->port = std::uint16_t(g_uri_get_port(uri));
    const std::string host = g_uri_get_host(uri);
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    impl_->base = std::string(options.tls ? "https" : "http") + "://" + host + ":" + std::to_string(impl_->port);
}

// Held replies go first, so no timer or disconnect handler can reach the Impl once it is freed.
FakeService::~FakeService() {
    while (!impl_->pending.empty()) impl_->drop(&impl_->pending.front());
    soup_server_disconnect(impl_->server.get());
}

std::string FakeService::baseUrl() const { return impl_->base; }
std::string FakeService::url(const std::string& path) const { return impl_->base + path; }
std::uint16_t FakeService::port() const { return impl_->port; }

void FakeService::on(const std::string& method, const std::string& path, Reply reply) {
    // The explicit Handler selects the other overload, which replaces a route already set for the
    // same method and path.
    on(method, path, Handler([reply](const RecordedRequest&) { return reply; }));
}

void FakeService::on(const std::string& method, const std::string& path, Handler handler) {
    impl_->routes[{method, path}] = std::move(handler);
}

void FakeService::sequence(const std::string& method, const std::string& path, std::vector<Reply> replies) {
    // With no replies, size() - 1 below would wrap around to a huge index.
    if (replies.empty()) throw std::invalid_argument("fake service: empty sequence");
    // Shared, so copies of the handler go on counting together. The last reply repeats: with 503
    // and 200, three requests get 503, 200 and 200.
    auto next = std::make_shared<std::size_t>(0);
    on(method, path, Handler([replies = std::move(replies), next](const RecordedRequest&) {
           auto i = std::min(*next, replies.size() - 1);
           ++*next;
           return replies[i];
       }));
}

// Needs the method the route was set with: removing "GET" leaves an any-method route for the path
// in place.
void FakeService::off(const std::string& method, const std::string& path) { impl_->routes.erase({method, path}); }

void FakeService::setFallback(Handler handler) { impl_->fallback = std::move(handler); }

const std::vector<RecordedRequest>& FakeService::requests() const { return impl_->log; }

std::vector<RecordedRequest> FakeService::requests(const std::string& method, const std::string& path) const {
    std::vector<RecordedRequest> out;
    for (auto& r : impl_->log)
        if (r.path == path && (method.empty() || r.method == method)) out.push_back(r);
    return out;
}

// The reference points into the log, so it may dangle once another request arrives or
// clearRequests() runs; copy what must last.
const RecordedRequest& FakeService::lastRequest() const {
    if (impl_->log.empty()) throw std::out_of_range("fake service: no request arrived");
    return impl_->log.back();
}

RecordedRequest FakeService::lastRequest(const std::string& method, const std::string& path) const {
    auto all = requests(method, path);
    if (all.empty()) throw std::out_of_range("fake service: no request to " + method + " " + path);
    return all.back();
}

void FakeService::clearRequests() { impl_->log.clear(); }

// Counts all logged requests since the start or the last clearRequests(), not just those arriving
// during the wait.
bool FakeService::waitForRequests(std::size_t n, int ms) const {
    return runUntil([&] { return impl_->log.size() >= n; }, ms);
}

std::string FakeService::testCaFile() { return std::string(QEL_SOURCE_DIR) + "/tests/support/tls/ca.pem"; }

}  // namespace qel::test
