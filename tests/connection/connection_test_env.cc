/*
 * Lets real main-loop work and virtual time take turns: pump() runs the loop with the clock
 * standing still, while settle() and advanceUntil() pump before each step they move the clock.
 * Replies from the echo service thus arrive before the next timers fall due.
 */
#include "connection_test_env.h"

#include <glib.h>

#include "core/settings.h"
#include "support/loop.h"

namespace qel::test {

ConnectionTest::ConnectionTest() {
    g_setenv("QEL_IP_ECHO_URL", echo.baseUrl().c_str(), TRUE);
    Settings::reload();
}

void ConnectionTest::TearDown() { settle(); }

void ConnectionTest::pump() {
    // Monotonic time is in microseconds: 200'000 is the 200 ms limit and the 2000 below the 2 ms
    // of quiet.
    const gint64 limit = g_get_monotonic_time() + 200'000;
    gint64 quietSince = g_get_monotonic_time();
    while (g_get_monotonic_time() < limit) {
        bool busy = false;
        while (g_main_context_iteration(nullptr, FALSE)) busy = true;
        const gint64 now = g_get_monotonic_time();
        if (busy) quietSince = now;
        if (now - quietSince >= 2000) return;
        g_usleep(100);
    }
}

void ConnectionTest::settle() {
    for (int i = 0; i < 400; ++i) {
        pump();
        if (clock.pendingTimers() == 0) return;
        clock.advance(1000);
    }
    ADD_FAILURE() << "timers still pending after 400 s of virtual time";
}

bool ConnectionTest::advanceUntil(const std::function<bool()>& pred, std::int64_t maxMs, std::int64_t stepMs) {
    // pred is tested before the first step, so a condition that already holds costs no virtual
    // time.
    for (std::int64_t spent = 0; spent <= maxMs; spent += stepMs) {
        pump();
        if (pred()) return true;
        clock.advance(stepMs);
    }
    return pred();
}

Profile ConnectionTest::profile(const std::string& name, const std::string& ovpn, std::int64_t id) {
    return Profile::fromJson(Json{{"id", id}, {"name", name}, {"ovpn", ovpn}});
}

std::string ConnectionTest::ovpnFor(const std::string& host, int port) {
    return "client\ndev tun\nproto udp\nremote " + host + " " + std::to_string(port) + " udp\n";
}

}  // namespace qel::test
