#pragma once
// One snapshot of the tunnel's traffic, as the screens show it.

#include <cstdint>
#include <string>

namespace qel {

struct Stats {
    double downRate = 0.0;              // KB/s, 1 KB = 1024 bytes
    double upRate = 0.0;                // KB/s
    std::int64_t bytesIn = 0;           // cumulative, as OpenVPN last reported it
    std::int64_t bytesOut = 0;          // cumulative, as OpenVPN last reported it
    std::string duration = "00:00:00";  // time since the tunnel came up, HH:MM:SS

    bool operator==(const Stats&) const = default;
};

}  // namespace qel
