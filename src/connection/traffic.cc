// Traffic statistics: the engine's cumulative byte counters turned into
// rates over the real time between reports, and a one-minute rate history.

#include "connection/connector.h"
#include "core/clock.h"

namespace qel {

namespace {

constexpr std::size_t kHistoryLength = 60;
// Reports closer together than this give no rate: the interval is too short
// to say anything.
constexpr double kMinIntervalSeconds = 0.2;

double rate(std::int64_t now, std::int64_t before, double seconds) {
    double r = double(now - before) / 1024.0 / seconds;
    return r < 0 ? 0.0 : r;
}

}  // namespace

void ConnectionController::handleBytes(std::int64_t received, std::int64_t sent, std::optional<std::string> duration) {
    if (!duration) duration = lastDuration_;
    lastDuration_ = duration;

    // A monotonic clock, so that a change of the system time never makes a
    // rate out of nothing.
    const std::int64_t now = Clock::current().monotonicMs();
    double down = 0.0;
    double up = 0.0;
    if (lastAt_) {
        const double seconds = double(now - *lastAt_) / 1000.0;
        if (seconds > kMinIntervalSeconds) {
            down = rate(received, lastIn_, seconds);
            up = rate(sent, lastOut_, seconds);
        }
    }
    lastIn_ = received;
    lastOut_ = sent;
    lastAt_ = now;

    stats.set(Stats{down, up, received, sent, duration.value_or(Stats{}.duration)});
    downHistory.set(appended(downHistory.get(), down));
    upHistory.set(appended(upHistory.get(), up));
}

std::vector<double> ConnectionController::appended(const std::vector<double>& list, double value) {
    std::vector<double> copy = list;
    copy.push_back(value);
    if (copy.size() > kHistoryLength) copy.erase(copy.begin(), copy.end() - kHistoryLength);
    return copy;
}

void ConnectionController::resetStats() {
    lastIn_ = 0;
    lastOut_ = 0;
    lastAt_.reset();
    stats.set(Stats{});
    downHistory.set({});
    upHistory.set({});
}

}  // namespace qel
