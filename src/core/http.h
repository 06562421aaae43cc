#pragma once
// HTTP(S) requests through one shared libsoup session on the main loop.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/task.h"

namespace qel {

// The request never got an HTTP answer: no route, refused, TLS failure, bad URL.
class NetworkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The answer's body is longer than the request allows. It counts as a failed
// transfer: whoever handles NetworkError handles this too.
class ReplyTooLargeError : public NetworkError {
public:
    using NetworkError::NetworkError;
};

// The whole exchange of a request that names no time limit of its own.
inline constexpr std::int64_t kDefaultRequestLimitMs = 30'000;
// Body limits: the service's JSON replies (the default), and the small JSON
// answers of the geolocation and IP echo services.
inline constexpr std::size_t kDefaultBodyLimitBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kLookupBodyLimitBytes = 64 * 1024;

// Opens a connection to the URL's server on the shared session (with its TLS
// handshake) ahead of a first request there, which then finds it ready. A
// failure is silent: the request opens its own.
void httpPreconnect(const std::string& url);

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    // Sent with "Content-Type" set to contentType when present.
    std::optional<std::string> body;
    std::string contentType = "application/json";
    // Overall limit for the whole exchange, body included; 0 or less means
    // kDefaultRequestLimitMs: no request waits without end. Throws TimeoutError.
    std::int64_t timeoutMs = kDefaultRequestLimitMs;
    // The longest body accepted, enforced while it arrives: a longer one (or
    // a "Content-Length" that announces one) ends the request with
    // ReplyTooLargeError and the connection is dropped unread.
    std::size_t maxBodyBytes = kDefaultBodyLimitBytes;
};

struct HttpReply {
    unsigned status = 0;
    std::string mediaType;  // "application/json", lower case, without parameters
    std::string charset;    // as the Content-Type header names it, or ""
    std::string body;       // the raw bytes

    bool isJson() const;
    // The body decoded to UTF-8 by its charset; without one JSON is read as
    // UTF-8 and every other type as Latin-1. Undecodable bytes are replaced.
    std::string text() const;
};

Task<HttpReply> httpSend(HttpRequest request);

// Tests only: trust exactly the CA certificates in this PEM file (absolute path)
// for every later request; an empty path restores the system's CAs.
void setHttpTrustForTests(const std::string& caFile);

}  // namespace qel
