#pragma once
// What every controller test stands on: virtual time, the virtual-time engine,
// a fake IP echo service on 127.0.0.1 and a private secure store (file mode
// in a temporary directory, so that parallel tests never share "real_ip").

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "connection/connector.h"
#include "core/clock.h"
#include "service/profile.h"
#include "support/fake_service.h"
#include "support/service_env.h"
#include "virtual_time_engine.h"

namespace qel::test {

// Every value an observable takes from now on, with the time of the
// current clock.
template <typename T>
struct Recorder {
    std::vector<std::pair<std::int64_t, T>> values;
    Subscription sub;
    explicit Recorder(Observable<T>& o)
        : sub(o.observe([this](const T& v) { values.emplace_back(Clock::current().monotonicMs(), v); })) {}
    std::vector<T> plain() const {
        std::vector<T> out;
        for (auto& [at, v] : values) out.push_back(v);
        return out;
    }
};

class ConnectionTest : public ::testing::Test {
protected:
    ConnectionTest();
    void TearDown() override;

    // Runs main-loop work without moving virtual time until nothing has
    // happened for 2 ms of real time (requests to the fake echo service on
    // their way), at most 200 ms.
    static void pump();
    // Moves virtual time on, with real main-loop time in between for the
    // echo service and the store, until nothing waits on a timer any more.
    void settle();
    // Advances virtual time in steps of stepMs until pred() holds (false
    // after maxMs of virtual time).
    bool advanceUntil(const std::function<bool()>& pred, std::int64_t maxMs, std::int64_t stepMs = 100);

    // id 0: a profile the service gave no id, known by its name.
    static Profile profile(const std::string& name, const std::string& ovpn, std::int64_t id = 0);
    // A minimal profile text whose server is host and port.
    static std::string ovpnFor(const std::string& host, int port);

    ServiceEnv env;
    VirtualClock clock;
    FakeService echo;
    // The test's own controller, which Connector leads to; gone before the
    // clock and the echo service.
    std::optional<ConnectionController> controller{std::in_place, virtualTimeEngines()};
};

}  // namespace qel::test
