#pragma once
// A test fixture around ScriptedPlatformEngine in virtual time: time moves only when
// the test advances it, while sockets and files work for real.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/future.h"
#include "scripted_platform_engine.h"
#include "support/loop.h"

namespace qel::test {

class ScriptedRun : public ::testing::Test {
protected:
    static constexpr const char* kProfile = "client\nremote 127.0.0.1 1194\n";

    EngineScript script() const {
        EngineScript s;
        s.sessionBase = scratch.path;
        return s;
    }

    void start(EngineScript s, std::string profile = kProfile) {
        engine = std::make_unique<ScriptedPlatformEngine>(r, std::move(s));
        connecting = share(engine->connect(std::move(profile)));
    }

    // Starts a run and waits until its peer has the opening write.
    void startRun(EngineScript s, std::string profile = kProfile) {
        start(std::move(s), std::move(profile));
        ASSERT_TRUE(runUntil([&] { return engine->peer != nullptr; }));
        ASSERT_TRUE(engine->peer->waitReceived("bytecount 1\n"));
        ASSERT_TRUE(runUntil([&] { return connecting->done(); }));
    }
    void startRun() { startRun(script()); }

    // Sends notification lines and waits until the engine has handled them.
    void say(const std::string& lines) {
        auto mark = ">INFO:sync " + std::to_string(++syncs_);
        engine->peer->send(lines + mark + "\n");
        ASSERT_TRUE(runUntil([&] { return r.logsContaining("MGMT " + mark) == 1; }));
    }

    // How connect ended: "" when it completed normally, else the error's text.
    std::string outcome() const {
        if (!connecting || !connecting->done()) return "(not finished)";
        try {
            connecting->get();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }

    // Lets real I/O finish while virtual time stands still.
    static void settle(int ms = 50) { runFor(ms); }

    bool dirExists() const { return g_file_test(engine->dir.c_str(), G_FILE_TEST_EXISTS); }

    VirtualClock clock;
    ScratchDir scratch;
    EngineRecorder r;
    std::unique_ptr<ScriptedPlatformEngine> engine;
    std::optional<Future<void>> connecting;

private:
    int syncs_ = 0;
};

}  // namespace qel::test
