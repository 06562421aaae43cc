/*
 * Lambdas handed to the engine append each stage, byte report and log line to vectors in the order
 * they arrive. The query methods then read those vectors, from the newest entry back where the
 * latest state matters. Nothing is cleared between runs, so a recorder used for several connects
 * holds the reports of them all.
 */
#pragma once
// Records what an engine reports through its three callbacks.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/vpn_engine.h"

namespace qel::test {

struct EngineRecorder {
    struct Bytes {
        std::int64_t received;
        std::int64_t sent;
        std::string elapsed;
    };
    std::vector<std::string> stages;
    std::vector<Bytes> bytes;
    std::vector<std::string> logs;

    // The lambda holds a bare this, as do the other two, so the recorder must stay in place and
    // outlive the engine.
    StageCallback onStage() {
        return [this](const std::string& s) { stages.push_back(s); };
    }
    BytesCallback onBytes() {
        return [this](std::int64_t in, std::int64_t out, const std::string& e) { bytes.push_back({in, out, e}); };
    }
    LogCallback onLog() {
        return [this](const std::string& line) { logs.push_back(line); };
    }

    std::unique_ptr<VpnEngine> engine(EngineConfig config) {
        return createConfiguredEngine(std::move(config), onStage(), onBytes(), onLog());
    }

    std::string stage() const { return stages.empty() ? "" : stages.back(); }
    // Counts lines, not occurrences: a line with the fragment in it twice adds one.
    int logsContaining(const std::string& fragment) const {
        int n = 0;
        for (const auto& line : logs)
            if (line.find(fragment) != std::string::npos) ++n;
        return n;
    }
    // The session directory of the last run, as the engine reports it; ""
    // when not seen.
    std::string sessionDir() const {
        const std::string mark = "Session directory: ";
        for (auto line = logs.rbegin(); line != logs.rend(); ++line)
            if (line->starts_with(mark)) return line->substr(mark.size());
        return "";
    }
};

}  // namespace qel::test
