#pragma once
// The failures of the service client. ApiException is the one meant for the
// user (screens show its message word for word); a ReplyFormatError is a
// reply that does not have the shape the client needs. Failures to reach the
// service at all arrive as core's NetworkError.

#include <stdexcept>
#include <string>

namespace qel {

class ApiException : public std::runtime_error {
public:
    explicit ApiException(std::string message, bool unauthorized = false, bool notFound = false)
        : std::runtime_error(message), message(std::move(message)), unauthorized(unauthorized), notFound(notFound) {}

    std::string message;
    // No token is stored, or the service refused it (401/403): sign the user out.
    bool unauthorized;
    // The service answered 404 on a JSON endpoint: the feature is not offered.
    bool notFound;
};

// A reply that is not JSON where JSON is required, a member of the wrong type,
// a 200 sign-in without a token. The text names the problem, never a value
// from the reply (it may hold the token).
class ReplyFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The service base URL cannot carry the token: not HTTPS (and not loopback),
// or not a URL at all.
class ServiceUrlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace qel
