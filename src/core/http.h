#pragma once
// HTTP(S) requests through one shared libsoup session on the main loop.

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

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    // Sent with "Content-Type" set to contentType when present.
    std::optional<std::string> body;
    std::string contentType = "application/json";
    // Overall limit for the whole exchange (0: none). Throws TimeoutError.
    std::int64_t timeoutMs = 0;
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
