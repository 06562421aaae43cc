// The life of one OpenVPN run: the profile check, the start as
// administrator, log polling, the connect timeout, disconnect and the end.

#include "engine/root_openvpn_engine.h"

#include <glib.h>

#include <string_view>

#include "core/exit_hooks.h"
#include "core/text.h"
#include "engine/line_splitter.h"
#include "engine/session_files.h"
#include "openvpn/helper_protocol.h"
#include "openvpn/profile_filter.h"

namespace qel {

namespace {

constexpr std::int64_t kLogPollMs = 500;
// How long the end of a run waits for the administrator side to finish: it
// ends an OpenVPN that still runs within three seconds (SIGTERM, SIGTERM a
// second later, SIGKILL two seconds after that), then undoes what the
// session changed within two more.
constexpr std::int64_t kRootEndWaitMs = 6000;

// Log fragments whose whole line explains why OpenVPN failed.
constexpr std::string_view kFailureMarks[] = {"Options error", "Exiting due to fatal error", "Cannot open TUN",
                                              "Cannot allocate TUN"};

// The application-exit hook's work: a plain function, so that nothing of a
// lambda has to outlive the call.
Task<void> disconnectBeforeExit(RootOpenVpnEngine* engine, LifetimeToken alive) {
    if (alive) co_await engine->disconnect();
}

}  // namespace

RootOpenVpnEngine::RootOpenVpnEngine(StageCallback onStage, BytesCallback onBytes, LogCallback onLog,
                                     EngineConfig config)
    : VpnEngine(std::move(onStage), std::move(onBytes), std::move(onLog)), config_(std::move(config)) {}

// The administrator side goes with the engine: its destructor releases it.
RootOpenVpnEngine::~RootOpenVpnEngine() { closeSocket(); }

void RootOpenVpnEngine::stage(const std::string& name) {
    if (onStage) onStage(name);
}

void RootOpenVpnEngine::log(const std::string& line) {
    if (onLog) onLog(line);
}

void RootOpenVpnEngine::protection(LeakProtection state) {
    if (onLeakProtection) onLeakProtection(state);
}

Task<void> RootOpenVpnEngine::connect(std::string profileText) {
    auto alive = lifetime_.token();
    // A run whose end is being handled finishes first.
    while (ending_ && !running_ && !starting_) {
        auto ending = *ending_;
        co_await ending;
        if (!alive) co_return;
    }
    if (running_ || starting_) co_return;
    // OpenVPN ended on its own while the block held: the same administrator
    // side starts it again, with no new prompt and its own copy of the profile.
    bool restarted = false;
    if (blocked_ && rootSide_) {
        restarted = co_await restartHeld();
        if (!alive) co_return;
    }
    if (!restarted) {
        co_await launch(std::move(profileText));
        if (!alive) co_return;
    }
    running_ = true;
    const auto run = ++run_;
    exited_ = Future<void>();
    logTimer_ = PeriodicTimer(kLogPollMs, [this] {
        if (!logReading_) spawn(readLog());
    });
    connectTimer_ = Timer(config_.connectTimeoutMs, [this] { onConnectTimeout(); });

    const bool reached = co_await connectManagement(*dir_ + "/mgmt.sock", password_);
    if (!alive || reached) co_return;
    // The run ended meanwhile and another began: leave that one alone.
    if (run != run_) throw EngineError("Could not reach the VPN engine.");
    co_await readLog();
    if (!alive) co_return;
    if (lastError_.empty() && !stopping_) lastError_ = "Could not reach the VPN engine.";
    co_await onExit();
    if (!alive) co_return;
    throw EngineError(lastError_);
}

Task<void> RootOpenVpnEngine::launch(std::string profileText) {
    auto alive = lifetime_.token();
    ignoredOptions_.clear();

    auto openVpn = findOpenVpn();
    if (!openVpn) {
        lastError_ = "VPN engine not found. Install it with: sudo apt install openvpn";
        stage("disconnected");
        throw EngineError(lastError_);
    }
    stopping_ = false;
    lastError_ = "";
    errorSettled_ = false;
    bytesIn_ = 0;
    bytesOut_ = 0;
    stage("connecting");
    if (!exitHook_) exitHook_ = ExitHooks::add([this, alive] { return disconnectBeforeExit(this, alive); });

    // The administrator side judges the profile again by the same rules;
    // this pass is for the user's notice and for refusing early.
    auto safe = safeProfile(profileText);
    ignoredOptions_ = safe.ignored;
    if (safe.malformed) {
        lastError_ = std::string(safe.refusal);
        stage("disconnected");
        throw EngineError(lastError_);
    }
    for (const auto& directive : safe.ignored) log("Ignored option: " + directive);

    std::string password;
    try {
        password = randomBase36(vpn_helper::kPasswordLength);
    } catch (const std::exception& e) {
        // OpenVPN was not started: the stage stays "connecting".
        throw EngineError(e.what());
    }

    // Until OpenVPN runs, a second connect returns at once.
    starting_ = true;
    RootRun started;
    // A prompt answered at once is not worth a word on screen.
    bool waiting = false;
    Timer permission(kPermissionWaitMs, [this, alive, &waiting] {
        if (!alive) return;
        waiting = true;
        if (onPermissionWait) onPermissionWait(true);
    });
    startStop_ = StartStop{};
    auto startEnded = startStop_->ended;
    try {
        started = co_await runAsRoot(password, std::move(profileText), startStop_->stop);
    } catch (const std::exception& e) {
        started.failure = std::string("Could not start the VPN engine: ") + e.what();
    }
    if (!alive) co_return;
    startStop_.reset();
    permission.cancel();
    if (waiting && onPermissionWait) onPermissionWait(false);
    if (!started.failure && started.dir.empty()) started.failure = "Could not start the VPN engine";
    if (!started.dir.empty()) {
        dir_ = started.dir;
        // OpenVPN runs inside it and names it nowhere in its own log.
        log("Session directory: " + started.dir);
    }
    log_ = std::move(started.log);
    logOffset_ = 0;
    rootSide_ = std::move(started.side);
    if (started.failure) {
        // OpenVPN's own reason, when it wrote one before giving up, says more
        // than the launcher's exit status.
        co_await endRootSide();
        if (!alive) co_return;
        co_await readLog();
        if (!alive) co_return;
        // A start the user stopped is no failure to tell.
        auto message = stopping_ ? "" : lastError_.empty() ? *started.failure : lastError_;
        dir_.reset();
        log_ = {};
        starting_ = false;
        stopping_ = false;
        lastError_ = message;
        stage("disconnected");
        startEnded.resolve();
        throw EngineError(lastError_);
    }

    starting_ = false;
    startEnded.resolve();
    password_ = password;
    redirectsGateway_ = safe.redirectsGateway;
    pushedRedirect_ = false;
    blocked_ = started.blocked;
    if (blocked_)
        protection(LeakProtection::Active);
    else if (protectionChoice_.blockOutsideVpn)
        protection(LeakProtection::NotAvailable);
}

Task<bool> RootOpenVpnEngine::restartHeld() {
    auto alive = lifetime_.token();
    auto side = rootSide_;
    stopping_ = false;
    lastError_ = "";
    errorSettled_ = false;
    bytesIn_ = 0;
    bytesOut_ = 0;
    bool restarted = false;
    if (!side->ended().done()) {
        starting_ = true;
        stage("connecting");
        restarted = co_await side->restart();
        if (!alive) co_return true;
        starting_ = false;
    }
    if (restarted) co_return true;
    // The administrator side is gone (or failed): so is its block.
    blocked_ = false;
    co_await endRootSide();
    if (!alive) co_return true;
    dir_.reset();
    log_ = {};
    protection(LeakProtection::Off);
    if (stopping_) {
        // The user disconnected meanwhile.
        stopping_ = false;
        stage("disconnected");
        throw EngineError(lastError_);
    }
    co_return false;
}

Task<void> RootOpenVpnEngine::checkRedirect(std::uint64_t run) {
    auto alive = lifetime_.token();
    // A pushed "redirect-gateway" is in the log by now; it may not be read yet.
    co_await readLog();
    if (!alive || run != run_ || !blocked_ || pushedRedirect_ || !rootSide_) co_return;
    rootSide_->unblock();
    blocked_ = false;
    protection(LeakProtection::NotAvailable);
}

void RootOpenVpnEngine::onConnectTimeout() {
    if (!running_ || clock_) return;
    if (lastError_.empty()) lastError_ = "Timed out connecting to the VPN server.";
    spawn(disconnect());
}

Task<void> RootOpenVpnEngine::disconnect() {
    if (startStop_ && !startStop_->stop.cancelled()) {
        // The administrator side is being started, its password prompt
        // perhaps open: the start ends, as one the user stopped.
        stopping_ = true;
        stage("disconnecting");
        startStop_->stop.cancel();
        auto ended = startStop_->ended;
        co_await ended;
        co_return;
    }
    auto alive = lifetime_.token();
    if (!running_ && blocked_ && rootSide_) {
        // OpenVPN had ended and the block held for a restart: it ends now.
        stopping_ = true;
        blocked_ = false;
        co_await endRootSide();
        if (!alive) co_return;
        stopping_ = false;
        dir_.reset();
        log_ = {};
        protection(LeakProtection::Off);
        co_return;
    }
    if (!running_) co_return;
    stopping_ = true;
    stage("disconnecting");
    if (!running_ || !exited_) co_return;
    if (socket_) send("signal SIGTERM\n");
    auto exited = *exited_;
    Timer limit(config_.stopTimeoutMs, [this, alive] {
        if (alive) spawn(onExit());
    });
    co_await exited;
}

Task<void> RootOpenVpnEngine::readLog() {
    auto alive = lifetime_.token();
    while (logReading_) {
        auto busy = *logReading_;
        co_await busy;
        if (!alive) co_return;
    }
    if (!log_) co_return;
    Future<void> mine;
    logReading_ = mine;
    const auto stream = log_;
    const auto offset = logOffset_;
    auto text = co_await readFrom(stream, offset);
    if (!alive) {
        mine.resolve();
        co_return;
    }
    logReading_.reset();
    const auto read = text ? completeLogLines(*text) : LogLines{};
    if (read.consumed > 0 && log_.get() == stream.get() && logOffset_ == offset) {
        logOffset_ += std::int64_t(read.consumed);
        for (const auto& line : read.lines) {
            onLogLine(line);
            if (!alive) break;
        }
    }
    mine.resolve();
}

void RootOpenVpnEngine::onLogLine(const std::string& line) {
    log(line);
    if (line.find("PUSH_REPLY") != std::string::npos && line.find("redirect-gateway") != std::string::npos)
        pushedRedirect_ = true;
    if (errorSettled_) return;
    if (auto failure = logLineFailure(line)) lastError_ = std::move(*failure);
}

LogLines completeLogLines(std::string_view text) {
    LogLines read;
    auto lastLf = text.rfind('\n');
    if (lastLf == std::string_view::npos) return read;
    read.consumed = lastLf + 1;
    GCharPtr valid(g_utf8_make_valid(text.data(), gssize(lastLf)));
    for (const auto& line : splitLines(valid.get())) {
        auto trimmed = trimText(line);
        if (!trimmed.empty()) read.lines.push_back(std::move(trimmed));
    }
    return read;
}

std::optional<std::string> logLineFailure(const std::string& line) {
    // An option the server pushed that OpenVPN does not know (often one for
    // other systems): OpenVPN says so and keeps the tunnel.
    if (line.find("Options error") != std::string::npos && line.find("[PUSH-OPTIONS]") != std::string::npos)
        return std::nullopt;
    if (line.find("AUTH_FAILED") != std::string::npos) return "Authentication failed.";
    for (auto mark : kFailureMarks)
        if (line.find(mark) != std::string::npos) return line;
    return std::nullopt;
}

Task<void> RootOpenVpnEngine::onExit() {
    if (!running_) co_return;
    auto alive = lifetime_.token();
    running_ = false;
    Future<void> ending;
    ending_ = ending;
    logTimer_.cancel();
    connectTimer_.cancel();
    statsTimer_.cancel();
    clock_.reset();
    closeSocket();
    // OpenVPN ended on its own while the block holds: the administrator side
    // keeps it and waits for the next connect's restart.
    const bool hold = blocked_ && !stopping_ && rootSide_ && !rootSide_->ended().done();
    if (!hold) co_await endRootSide();
    if (!alive) {
        ending.resolve();
        co_return;
    }
    // OpenVPN's last words, still readable through the open log.
    co_await readLog();
    if (!alive) {
        ending.resolve();
        co_return;
    }
    if (!hold) {
        dir_.reset();
        log_ = {};
        if (std::exchange(blocked_, false)) protection(LeakProtection::Off);
    }
    if (!stopping_ && lastError_.empty()) lastError_ = "VPN engine stopped unexpectedly.";
    stopping_ = false;
    auto exited = std::exchange(exited_, std::nullopt);
    ending_.reset();
    // The stage goes out before anyone waiting for the end resumes, so that a
    // caller of disconnect() already finds the engine "disconnected".
    stage("disconnected");
    if (exited) exited->resolve();
    ending.resolve();
}

Task<void> RootOpenVpnEngine::endRootSide() {
    auto side = std::move(rootSide_);
    if (!side) co_return;
    side->release();
    auto ended = side->ended();
    if (ended.done()) co_return;
    Future<void> waited;
    ended.then([waited]() mutable { waited.resolve(); });
    Timer limit(kRootEndWaitMs, [waited]() mutable { waited.resolve(); });
    co_await waited;
}

}  // namespace qel
