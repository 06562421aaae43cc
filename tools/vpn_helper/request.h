#pragma once
// The engine's side of standard input: the request, the word to start, and
// after that its words (restart, unblock, stop) and its presence (the end
// of input means the app is gone).

#include <optional>
#include <string>

#include "waiting.h"

namespace qel::vpn_helper {

struct Request {
    std::string password;
    std::string profile;
    bool blockOutsideVpn = false;
    bool allowLocalNetwork = true;
};

class Input {
public:
    Input(int fd, int stopFd) : fd_(fd), stopFd_(stopFd) {}

    // Reads and bounds the request (helper_protocol.h). Throws HelperFailure
    // when it is malformed or late, Abandoned when the input ends first.
    Request request(Clock::time_point deadline);
    // Reads one line of at most maxBytes (without its line feed).
    std::string line(std::size_t maxBytes, Clock::time_point deadline);
    // Keeps what is there for takeLine(); false once the input has ended.
    bool readAvailable();
    // A complete line already read, without its line feed.
    std::optional<std::string> takeLine();

    int fd() const { return fd_; }

private:
    std::string bytes(std::size_t n, Clock::time_point deadline);
    // Reads more into buffer_; throws Abandoned at the end of input.
    void fill(Clock::time_point deadline);

    int fd_;
    int stopFd_;
    std::string buffer_;
};

}  // namespace qel::vpn_helper
