// The life of one OpenVPN run: session files, the command line, the start as
// administrator, log polling, the connect timeout, disconnect and the end.

#include "engine/root_openvpn_engine.h"

#include <glib.h>

#include <string_view>

#include "core/errors.h"
#include "core/exit_hooks.h"
#include "core/files.h"
#include "core/process.h"
#include "engine/profile_filter.h"
#include "engine/session_files.h"

namespace qel {

namespace {

constexpr std::int64_t kLogPollMs = 500;
constexpr std::size_t kPasswordLength = 12;

// Log fragments whose whole line explains why OpenVPN failed.
constexpr std::string_view kFailureMarks[] = {"Options error", "Exiting due to fatal error", "Cannot open TUN",
                                              "Cannot allocate TUN"};

std::string trim(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return std::string(s);
}

// The application-exit hook's work: a plain function, so that nothing of a
// lambda has to outlive the call.
Task<void> disconnectBeforeExit(RootOpenVpnEngine* engine, LifetimeToken alive) {
    if (alive) co_await engine->disconnect();
}

}  // namespace

RootOpenVpnEngine::RootOpenVpnEngine(StageCallback onStage, BytesCallback onBytes, LogCallback onLog,
                                     EngineConfig config)
    : VpnEngine(std::move(onStage), std::move(onBytes), std::move(onLog)), _config(std::move(config)) {}

RootOpenVpnEngine::~RootOpenVpnEngine() { _closeSocket(); }

std::string RootOpenVpnEngine::sh(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

void RootOpenVpnEngine::_stage(const std::string& stage) {
    if (onStage) onStage(stage);
}

void RootOpenVpnEngine::_log(const std::string& line) {
    if (onLog) onLog(line);
}

Task<void> RootOpenVpnEngine::connect(std::string profileText) {
    auto alive = _lifetime.token();
    // A run whose end is being handled finishes first.
    while (_ending && !_running && !_starting) {
        auto ending = *_ending;
        co_await ending;
        if (!alive) co_return;
    }
    if (_running || _starting) co_return;

    auto openVpn = findOpenVpn();
    if (!openVpn) {
        _lastError = "VPN engine not found. Install it with: sudo apt install openvpn";
        _stage("disconnected");
        throw EngineError(_lastError);
    }
    _stopping = false;
    _lastError = "";
    _bytesIn = 0;
    _bytesOut = 0;
    _stage("connecting");
    if (!_exitHook) _exitHook = ExitHooks::add([this, alive] { return disconnectBeforeExit(this, alive); });

    // Until OpenVPN runs, a second connect returns at once.
    _starting = true;
    std::string dir, password, command;
    int port = 0;
    try {
        _dir = co_await sessionDir();
        if (!alive) co_return;
        dir = *_dir;
        auto safe = safeProfile(profileText);
        for (const auto& directive : safe.ignored) _log("Ignored option: " + directive);
        co_await writeFileAtomic(dir + "/session.ovpn", safe.text);
        if (!alive) co_return;
        password = randomBase36(kPasswordLength);
        co_await writeFileAtomic(dir + "/mgmt.pw", password);
        if (!alive) co_return;
        std::vector<std::string> chmod{_config.chmod, "600", dir + "/mgmt.pw"};
        co_await runProcess(std::move(chmod), {.captureOutput = false, .quiet = true});
        if (!alive) co_return;
        co_await writeFileAtomic(dir + "/openvpn.log", "");
        if (!alive) co_return;
        _logFile = dir + "/openvpn.log";
        _logOffset = 0;
        port = co_await _freePort();
        if (!alive) co_return;
    } catch (const std::exception& e) {
        // OpenVPN was not started: the stage stays "connecting" and the
        // directory, if made, stays for the next connect to ignore.
        if (alive) _starting = false;
        throw EngineError(e.what());
    }

    // "--log" goes first, so that OpenVPN's complaints about the profile
    // itself land in the log rather than on a standard output nobody reads.
    std::vector<std::string> args{
        *openVpn, "--log",        *_logFile,   "--config",           dir + "/session.ovpn", "--cd",
        dir,      "--management", "127.0.0.1", std::to_string(port), dir + "/mgmt.pw",      "--management-hold"};
    for (auto& option : extraOptions()) args.push_back(std::move(option));
    args.push_back("--daemon");
    for (const auto& arg : args) command += (command.empty() ? "" : " ") + sh(arg);

    std::optional<std::string> failure;
    try {
        failure = co_await runAsRoot(command);
    } catch (const std::exception& e) {
        failure = std::string("Could not start the VPN engine: ") + e.what();
    }
    if (!alive) co_return;
    if (failure) {
        // OpenVPN's own reason, when it wrote one before giving up, says more
        // than the launcher's exit status; it is read before the log goes.
        co_await _readLog();
        if (!alive) co_return;
        auto message = _lastError.empty() ? *failure : _lastError;
        co_await _cleanup();
        if (!alive) co_return;
        _starting = false;
        _lastError = message;
        _stage("disconnected");
        throw EngineError(_lastError);
    }

    _starting = false;
    _running = true;
    const auto run = ++_run;
    _exited = Future<void>();
    _logTimer = PeriodicTimer(kLogPollMs, [this] {
        if (!_logReading) spawn(_readLog());
    });
    _connectTimer = Timer(_config.connectTimeoutMs, [this] { _onConnectTimeout(); });

    const bool reached = co_await _connectManagement(port, password);
    if (!alive || reached) co_return;
    // The run ended meanwhile and another began: leave that one alone.
    if (run != _run) throw EngineError("Could not reach the VPN engine.");
    co_await _readLog();
    if (!alive) co_return;
    if (_lastError.empty()) _lastError = "Could not reach the VPN engine.";
    co_await _onExit();
    if (!alive) co_return;
    throw EngineError(_lastError);
}

void RootOpenVpnEngine::_onConnectTimeout() {
    if (!_running || _clock) return;
    if (_lastError.empty()) _lastError = "Timed out connecting to the VPN server.";
    spawn(disconnect());
}

Task<void> RootOpenVpnEngine::disconnect() {
    if (!_running) co_return;
    auto alive = _lifetime.token();
    _stopping = true;
    _stage("disconnecting");
    if (!_running || !_exited) co_return;
    if (_socket) _send("signal SIGTERM\n");
    auto exited = *_exited;
    Timer limit(_config.stopTimeoutMs, [this, alive] {
        if (alive) spawn(_onExit());
    });
    co_await exited;
}

Task<int> RootOpenVpnEngine::_freePort() {
    GError* error = nullptr;
    auto socket = adopt(g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error));
    throwIfError(error);
    auto loopback = adopt(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    auto anyPort = adopt(g_inet_socket_address_new(loopback.get(), 0));
    if (!g_socket_bind(socket.get(), anyPort.get(), FALSE, &error)) throwIfError(error);
    if (!g_socket_listen(socket.get(), &error)) throwIfError(error);
    auto bound = adopt(g_socket_get_local_address(socket.get(), &error));
    throwIfError(error);
    const int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound.get()));
    g_socket_close(socket.get(), nullptr);
    co_return port;
}

Task<void> RootOpenVpnEngine::_readLog() {
    auto alive = _lifetime.token();
    while (_logReading) {
        auto busy = *_logReading;
        co_await busy;
        if (!alive) co_return;
    }
    if (!_logFile) co_return;
    Future<void> mine;
    _logReading = mine;
    const auto path = *_logFile;
    const auto offset = _logOffset;
    auto text = co_await readFrom(path, offset);
    if (!alive) {
        mine.resolve();
        co_return;
    }
    _logReading.reset();
    // Complete lines only: a line still being written waits for the next poll.
    auto lastLf = text ? text->rfind('\n') : std::string::npos;
    if (lastLf != std::string::npos && _logFile == path && _logOffset == offset) {
        _logOffset += std::int64_t(lastLf) + 1;
        GCharPtr valid(g_utf8_make_valid(text->data(), gssize(lastLf)));
        for (const auto& line : splitLines(valid.get())) {
            _onLogLine(trim(line));
            if (!alive) break;
        }
    }
    mine.resolve();
}

void RootOpenVpnEngine::_onLogLine(const std::string& line) {
    if (line.empty()) return;
    _log(line);
    if (line.find("AUTH_FAILED") != std::string::npos) {
        _lastError = "Authentication failed.";
        return;
    }
    for (auto mark : kFailureMarks) {
        if (line.find(mark) != std::string::npos) {
            _lastError = line;
            return;
        }
    }
}

Task<void> RootOpenVpnEngine::_onExit() {
    if (!_running) co_return;
    auto alive = _lifetime.token();
    _running = false;
    Future<void> ending;
    _ending = ending;
    co_await _readLog();
    if (!alive) {
        ending.resolve();
        co_return;
    }
    _logTimer.cancel();
    _connectTimer.cancel();
    _statsTimer.cancel();
    _clock.reset();
    _closeSocket();
    co_await _cleanup();
    if (!alive) {
        ending.resolve();
        co_return;
    }
    if (!_stopping && _lastError.empty()) _lastError = "VPN engine stopped unexpectedly.";
    _stopping = false;
    auto exited = std::exchange(_exited, std::nullopt);
    _ending.reset();
    // The stage goes out before anyone waiting for the end resumes, so that a
    // caller of disconnect() already finds the engine "disconnected".
    _stage("disconnected");
    if (exited) exited->resolve();
    ending.resolve();
}

Task<void> RootOpenVpnEngine::_cleanup() {
    auto dir = std::exchange(_dir, std::nullopt);
    _logFile.reset();
    if (dir) co_await removeTree(*dir);
}

}  // namespace qel
