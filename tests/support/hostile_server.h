#pragma once
// A plain TCP server on 127.0.0.1 that answers every HTTP request with a body
// far too large to be welcome: `bodyBytes` bytes made up as they are sent,
// written as fast as the client takes them, so that a test can tell how much
// of it the client really read before giving up. It counts the body bytes
// that the kernel accepted for sending and notes every connection that the
// client closed before the whole body was out.
//
//   test::HostileServer server({.bodyBytes = 50 << 20});
//   ... httpSend({.url = server.url("/anything")}) ...
//   EXPECT_TRUE(server.closedEarly());
//
// It runs on the test's main loop, like FakeService.

#include <cstdint>
#include <memory>
#include <string>

namespace qel::test {

class HostileServer {
public:
    struct Options {
        std::uint64_t bodyBytes = 50ull << 20;
        // Sends "Content-Length"; without it the body ends when the
        // connection does, so only counting tells the client it is too long.
        bool announceLength = true;
        std::string contentType = "application/json";
    };

    explicit HostileServer(Options options);
    ~HostileServer();
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;

    // "http://127.0.0.1:PORT", no trailing slash.
    std::string baseUrl() const;
    std::string url(const std::string& path) const { return baseUrl() + path; }

    // Requests whose head arrived.
    std::size_t requests() const;
    // Body bytes written to the connections so far, all together.
    std::uint64_t bytesSent() const;
    // Connections ended by the client before their whole body was sent.
    std::size_t closedEarly() const;
    // Connections that are over (sent in full or closed early).
    std::size_t finished() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace qel::test
