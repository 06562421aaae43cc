/*
 * Splits one byte stream into lines and counted blocks. The request is a header line giving two
 * sizes, then the password and the profile with nothing between them, so they must be read in that
 * order. Those reads wait in fill() until a deadline, while readAvailable() reads once and leaves
 * lines for takeLine(). Both ways share buffer_, which keeps bytes read past one item for the
 * next.
 */
#include "request.h"

#include <unistd.h>

#include <cerrno>

#include "helper_failure.h"
#include "openvpn/helper_protocol.h"

namespace qel::vpn_helper {

Request Input::request(Clock::time_point deadline) {
    auto header = parseRequestHeader(line(kMaxHeaderBytes, deadline));
    if (!header) throw HelperFailure("The request to the VPN helper is malformed.");
    Request request;
    request.password = bytes(header->passwordSize, deadline);
    request.profile = bytes(header->profileSize, deadline);
    request.blockOutsideVpn = header->blockOutsideVpn;
    request.allowLocalNetwork = header->allowLocalNetwork;
    if (!wellFormedPassword(request.password)) throw HelperFailure("The request to the VPN helper is malformed.");
    return request;
}

std::string Input::line(std::size_t maxBytes, Clock::time_point deadline) {
    while (true) {
        auto lf = buffer_.find('\n');
        // With maxBytes 4, "stop" and its line feed pass, as lf is 4. Five bytes without a line
        // feed fail below, while four still wait for more.
        if (lf != std::string::npos && lf <= maxBytes) {
            auto text = buffer_.substr(0, lf);
            buffer_.erase(0, lf + 1);
            return text;
        }
        if (buffer_.size() > maxBytes) throw HelperFailure("The request to the VPN helper is malformed.");
        fill(deadline);
    }
}

std::string Input::bytes(std::size_t n, Clock::time_point deadline) {
    while (buffer_.size() < n) fill(deadline);
    auto text = buffer_.substr(0, n);
    buffer_.erase(0, n);
    return text;
}

void Input::fill(Clock::time_point deadline) {
    int ready = waitReadable({fd_, stopFd_}, deadline);
    if (ready < 0) throw HelperFailure("The VPN helper waited too long for the app.");
    if (ready == stopFd_) throw Abandoned();
    char chunk[65536];
    ssize_t n = read(fd_, chunk, sizeof chunk);
    // Nothing was read, but line() and bytes() loop on buffer_ and come back with the same
    // deadline.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) throw Abandoned();
    buffer_.append(chunk, std::size_t(n));
}

bool Input::readAvailable() {
    char chunk[4096];
    ssize_t n = read(fd_, chunk, sizeof chunk);
    if (n < 0) return errno == EINTR || errno == EAGAIN;
    buffer_.append(chunk, std::size_t(n));
    // A flood cannot fill the helper's memory: past the limit only what
    // follows the last line feed stays, and of that nothing beyond a word.
    if (buffer_.size() > kMaxHeaderBytes) {
        const auto lf = buffer_.rfind('\n');
        buffer_.erase(0, lf == std::string::npos ? buffer_.size() : lf + 1);
        if (buffer_.size() > kMaxHeaderBytes) buffer_.clear();
    }
    // Zero bytes means the end of input; complete lines still in buffer_ can be taken even then.
    return n > 0;
}

std::optional<std::string> Input::takeLine() {
    const auto lf = buffer_.find('\n');
    if (lf == std::string::npos) return std::nullopt;
    auto text = buffer_.substr(0, lf);
    buffer_.erase(0, lf + 1);
    return text;
}

}  // namespace qel::vpn_helper
