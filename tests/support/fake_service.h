#pragma once
// A real HTTP server on 127.0.0.1 (libsoup) that plays any remote service in
// tests: the VPN service's REST API, the IP echo and geolocation services,
// web pages. Each test scripts the answers per method and path and reads back
// every request that arrived. It runs on the GLib main loop of the test, so
// the test must iterate the loop (test::runTask, test::runUntil) while the
// client talks to it.
//
//   test::FakeService service;
//   service.on("POST", "/wp-json/qel/v1/login", test::Reply::json(200, R"({"token":"t"})"));
//   ... client uses service.baseUrl() ...
//   EXPECT_EQ(service.requests("POST", "/wp-json/qel/v1/login").size(), 1u);
//
// Unscripted requests get 404 with an empty body (see setFallback).

#include <libsoup/soup.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qel::test {

// One request as it arrived.
struct RecordedRequest {
    std::string method;
    std::string path;                                          // decoded path, without the query
    std::optional<std::string> query;                          // raw text after "?", none when the URL had no "?"
    std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
    std::string body;                                          // raw bytes
    std::string remoteAddress;                                 // the client's IP address

    // The first header of that name (case-insensitive), or none.
    std::optional<std::string> header(const std::string& name) const;
    // The value of one query parameter (decoded), or none.
    std::optional<std::string> queryParam(const std::string& name) const;

    // What a libsoup server received: method, path, query, headers and body.
    static RecordedRequest of(SoupServerMessage* msg, const char* path);
};

// An answer. contentType is the whole "Content-Type" header value, charset
// included (e.g. "text/html; charset=ISO-8859-1"); empty sends none.
struct Reply {
    unsigned status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;  // extra headers (Set-Cookie, Location, ...)
    // Real milliseconds to wait before answering; negative: never answer
    // (the connection stays open until the server goes away).
    int delayMs = 0;

    static Reply json(unsigned status, std::string body);
    static Reply html(unsigned status, std::string body);
    static Reply text(unsigned status, std::string body);
    // status 302 (or another 3xx) with "Location".
    static Reply redirect(std::string location, unsigned status = 302);
    static Reply hang();

    // Builder-style tweaks: Reply::json(200, "{}").after(500).with("X-A", "b")
    Reply after(int ms) &&;
    Reply with(std::string name, std::string value) &&;

    // Answers a message with this status, these headers and this body.
    void sendTo(SoupServerMessage* msg) const;
};

using Handler = std::function<Reply(const RecordedRequest&)>;

class FakeService {
public:
    struct Options {
        // Serve HTTPS with the test certificate (tests/support/tls), trusted
        // by the client through setHttpTrustForTests(testCaFile()).
        bool tls = false;
        // Keep every request for requests() and friends; a long-running
        // server (the demo service) turns it off.
        bool keepRequests = true;
        // Serve on this listening socket (bound elsewhere, for instance in
        // another network namespace) instead of a new port on 127.0.0.1.
        GSocket* socket = nullptr;
    };

    FakeService();
    explicit FakeService(Options options);
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    // "http://127.0.0.1:PORT" (or "https://...", or the socket's address), no trailing slash.
    std::string baseUrl() const;
    // baseUrl() + path.
    std::string url(const std::string& path) const;
    std::uint16_t port() const;

    // Scripts one route. method "" matches every method; an exact method wins
    // over "". A later call for the same route replaces the earlier one.
    void on(const std::string& method, const std::string& path, Reply reply);
    void on(const std::string& method, const std::string& path, Handler handler);
    // Answers the route with these replies in turn; the last one repeats.
    void sequence(const std::string& method, const std::string& path, std::vector<Reply> replies);
    // Drops a route.
    void off(const std::string& method, const std::string& path);
    // The answer for unscripted routes (default: 404, empty body).
    void setFallback(Handler handler);

    // Every request so far, in arrival order; or those of one route (method
    // "" for any method).
    const std::vector<RecordedRequest>& requests() const;
    std::vector<RecordedRequest> requests(const std::string& method, const std::string& path) const;
    // The last request, or of one route; throws std::out_of_range when none came.
    const RecordedRequest& lastRequest() const;
    RecordedRequest lastRequest(const std::string& method, const std::string& path) const;
    void clearRequests();
    // Iterates the main loop until n requests in all have arrived (false after ms).
    bool waitForRequests(std::size_t n, int ms = 10000) const;

    // Absolute path of the CA that signed the test server certificate.
    static std::string testCaFile();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace qel::test
