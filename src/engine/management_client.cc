// The engine's side of OpenVPN's management interface: connecting, logging
// in, subscribing to state and byte counts, releasing the hold, and turning
// notifications into stages and byte reports. The end of the connection is
// the end of OpenVPN.

#include <gio/gunixsocketaddress.h>
#include <glib.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string_view>

#include "core/async.h"
#include "engine/line_splitter.h"
#include "engine/root_openvpn_engine.h"
#include "openvpn/profile_filter.h"

namespace qel {

namespace {

constexpr int kAttempts = 20;
constexpr guint kConnectTimeoutS = 1;
constexpr std::int64_t kRetryPauseMs = 500;
constexpr std::int64_t kStatsPeriodMs = 1000;
constexpr std::int64_t kLongestHoldS = 300;
constexpr std::string_view kAuthToken = ">PASSWORD:Auth-Token:";

Task<GObjectPtr<GSocketConnection>> openConnection(std::string socketPath) {
    auto client = adopt(g_socket_client_new());
    g_socket_client_set_timeout(client.get(), kConnectTimeoutS);
    auto address = adopt(g_unix_socket_address_new(socketPath.c_str()));
    auto res = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
        g_socket_client_connect_async(client.get(), G_SOCKET_CONNECTABLE(address.get()), nullptr, cb, data);
    });
    GError* error = nullptr;
    auto connection = adopt(g_socket_client_connect_finish(client.get(), res.get(), &error));
    GErrorPtr drop(error);
    // The client's timeout stays on the socket and would end any read that
    // waits longer: a quiet management connection must stay open.
    if (connection) g_socket_set_timeout(g_socket_connection_get_socket(connection.get()), 0);
    co_return connection;
}

std::vector<std::string_view> splitAt(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    while (true) {
        auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    return parts;
}

// A decimal integer with an optional sign and surrounding blanks, or nothing.
std::optional<std::int64_t> decimal(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.starts_with('+')) return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

Task<bool> RootOpenVpnEngine::connectManagement(std::string socketPath, std::string password) {
    auto alive = lifetime_.token();
    const auto run = run_;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        if (stopping_ || run != run_ || !running_) co_return false;
        // An administrator side that has ended has no OpenVPN left to reach.
        if (rootSide_ && rootSide_->ended().done()) co_return false;
        auto connection = co_await openConnection(socketPath);
        if (!alive) co_return false;
        if (connection) {
            if (run != run_ || !running_) co_return false;
            socket_ = connection;
            socketCancel_ = Cancellable();
            outbox_.clear();
            writing_ = false;
            holdAnswered_ = false;
            spawn(readManagement(connection, *socketCancel_));
            send(password + "\nstate on\nbytecount 1\n");
            // A disconnect asked for while the socket was being reached could
            // not be passed on; now it can.
            if (stopping_) send("signal SIGTERM\n");
            co_return true;
        }
        if (attempt < kAttempts) {
            co_await delay(kRetryPauseMs);
            if (!alive) co_return false;
        }
    }
    co_return false;
}

Task<void> RootOpenVpnEngine::readManagement(GObjectPtr<GSocketConnection> connection, Cancellable cancel) {
    auto alive = lifetime_.token();
    auto* in = g_io_stream_get_input_stream(G_IO_STREAM(connection.get()));
    LineSplitter splitter;
    bool ended = false;
    while (!ended) {
        auto res = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
            g_input_stream_read_bytes_async(in, 4096, G_PRIORITY_DEFAULT, cancel.get(), cb, data);
        });
        GError* error = nullptr;
        GBytesPtr bytes(g_input_stream_read_bytes_finish(in, res.get(), &error));
        GErrorPtr drop(error);
        if (!alive || cancel.cancelled()) co_return;
        std::vector<std::string> lines;
        gsize size = 0;
        const auto* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes.get(), &size)) : nullptr;
        // A failed read ends the connection just as its end does.
        if (size == 0) {
            ended = true;
            lines = splitter.finish();
        } else {
            lines = splitter.feed(std::string_view(data, size));
        }
        for (const auto& line : lines) {
            // Lines that are not UTF-8 are dropped.
            if (!g_utf8_validate(line.data(), gssize(line.size()), nullptr)) continue;
            onMgmt(line);
            if (!alive || cancel.cancelled()) co_return;
        }
    }
    if (socket_.get() == connection.get()) co_await onExit();
}

void RootOpenVpnEngine::send(std::string text) {
    if (!socket_) return;
    outbox_ += text;
    if (!writing_) spawn(flush());
}

// Writes the outbox in order, one write at a time; a failure is ignored, as
// the reader then sees the connection end.
Task<void> RootOpenVpnEngine::flush() {
    auto alive = lifetime_.token();
    auto connection = socket_;
    auto cancel = *socketCancel_;
    auto* out = g_io_stream_get_output_stream(G_IO_STREAM(connection.get()));
    writing_ = true;
    while (!outbox_.empty()) {
        auto text = std::exchange(outbox_, {});
        auto res = co_await gioCall([&](GAsyncReadyCallback cb, gpointer data) {
            g_output_stream_write_all_async(out, text.data(), text.size(), G_PRIORITY_DEFAULT, cancel.get(), cb, data);
        });
        GError* error = nullptr;
        const bool written = g_output_stream_write_all_finish(out, res.get(), nullptr, &error);
        GErrorPtr drop(error);
        if (!alive || socket_.get() != connection.get()) co_return;
        if (!written) outbox_.clear();
    }
    writing_ = false;
}

bool RootOpenVpnEngine::restart() {
    if (!running_ || stopping_ || !socket_) return false;
    send("signal SIGUSR1\n");
    return true;
}

void RootOpenVpnEngine::closeSocket() {
    if (socketCancel_) socketCancel_->cancel();
    if (socket_) g_socket_close(g_socket_connection_get_socket(socket_.get()), nullptr);
    socket_ = {};
    socketCancel_.reset();
    outbox_.clear();
    writing_ = false;
    holdTimer_.cancel();
}

void RootOpenVpnEngine::onMgmt(const std::string& line) {
    // A token the server gave for later logins is a credential: it stays out
    // of the log the user sees and may share.
    if (line.starts_with(kAuthToken))
        log("MGMT " + std::string(kAuthToken) + "(hidden)");
    else if (line.starts_with(">") && !line.starts_with(">BYTECOUNT:"))
        log("MGMT " + line);
    if (line.starts_with(">PASSWORD:Need '")) {
        onPasswordNeeded();
    } else if (line.starts_with(">HOLD:")) {
        onHold(line);
    } else if (line.starts_with(">BYTECOUNT:")) {
        auto parts = splitAt(std::string_view(line).substr(11), ',');
        if (parts.size() != 2) return;
        if (auto in = decimal(parts[0])) bytesIn_ = *in;
        if (auto out = decimal(parts[1])) bytesOut_ = *out;
    } else if (line.starts_with(">STATE:")) {
        auto parts = splitAt(std::string_view(line).substr(7), ',');
        if (parts.size() >= 2 && onTunnelState) onTunnelState(std::string(parts[1]));
        if (parts.size() >= 2 && parts[1] == "CONNECTED") onConnected();
    } else if (line.starts_with(">FATAL:")) {
        if (!errorSettled_) lastError_ = line.substr(7);
    }
}

// OpenVPN asks for a password it would otherwise have asked for on a console
// (proxy or login credentials not in the profile). None is given: the run
// stops, and what OpenVPN says about the unanswered question does not
// replace the reason.
void RootOpenVpnEngine::onPasswordNeeded() {
    if (!running_ || stopping_) return;
    settleOnPassword();
    spawn(disconnect());
}

void RootOpenVpnEngine::settleOnPassword() {
    lastError_ = std::string(kPasswordProfile);
    errorSettled_ = true;
}

void RootOpenVpnEngine::onHold(const std::string& line) {
    if (!socket_) return;
    if (!holdAnswered_) {
        // "hold off" before the release: OpenVPN then no longer stops at a
        // hold after each restart, and keeps its own growing pause between
        // attempts instead of retrying many times a second.
        holdAnswered_ = true;
        send("hold off\nhold release\n");
        return;
    }
    // Should OpenVPN hold again, it names the pause it would have waited
    // (">HOLD:Waiting for hold release:N"): release only after it.
    auto colon = line.rfind(':');
    auto seconds = decimal(std::string_view(line).substr(colon + 1)).value_or(0);
    seconds = std::clamp<std::int64_t>(seconds, 0, kLongestHoldS);
    holdTimer_ = Timer(seconds * 1000, [this] { send("hold release\n"); });
}

void RootOpenVpnEngine::onConnected() {
    connectTimer_.cancel();
    clock_ = Clock::current().monotonicMs();
    statsTimer_ = PeriodicTimer(kStatsPeriodMs, [this] { statsTick(); });
    stage("connected");
    if (blocked_ && !redirectsGateway_) spawn(checkRedirect(run_));
}

void RootOpenVpnEngine::statsTick() {
    if (!clock_ || !onBytes) return;
    onBytes(bytesIn_, bytesOut_, fmt(Clock::current().monotonicMs() - *clock_));
}

std::string RootOpenVpnEngine::fmt(std::int64_t elapsedMs) {
    const std::int64_t seconds = elapsedMs > 0 ? elapsedMs / 1000 : 0;
    char text[48];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return text;
}

}  // namespace qel
