#pragma once
// The directives a downloaded profile may carry. OpenVPN runs the profile as
// administrator, so only what a VPN service's client profile needs passes:
// where to connect and how, ciphers and TLS checks, key material written
// into the profile itself, routes and DNS options, keepalive, compression,
// MTU and logging. Everything else (scripts, plugins, files to read or
// write, users, management, other processes) is dropped, whatever it does;
// a profile that would leave the tunnel unencrypted, or that is no TLS
// client, is refused whole.
// Plain C++, so that the administrator helper judges with the same table.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

// What becomes of a directive line or an inline block.
enum class Verdict {
    Keep,
    Drop,
    // The whole profile goes: it would turn the tunnel's encryption off or
    // weaken it below what a client tunnel needs.
    Refuse,
};

// The verdict on a directive line with these arguments. Key material is
// allowed only in the profile itself: as an inline block or "[inline]",
// never as a file name.
Verdict judgeDirective(std::string_view directive, const std::vector<std::string>& args);

// The verdict on an inline block <tag> ... </tag> (<connection> is not data
// and is read apart).
Verdict judgeBlock(std::string_view tag);

// Options that OpenVPN knows on other systems only. Services' profiles carry
// "setenv opt" before them, which makes an option this OpenVPN does not know
// a warning rather than an error; here they do nothing.
bool otherSystemsOption(std::string_view name);
std::span<const std::string_view> otherSystemsOptions();

// Whether a data-channel cipher authenticates its packets itself (AEAD),
// and so needs no "auth" digest.
bool aeadCipher(std::string_view name);

// The rules that span lines: the profile sets up a TLS client ("client" or
// "tls-client"), and "auth none" never stands beside a cipher that would
// then go unauthenticated. Sees every kept directive.
class EncryptionCheck {
public:
    void see(std::string_view directive, const std::vector<std::string>& args);
    bool encryptedClient() const;

private:
    bool client_ = false;
    bool authNone_ = false;
    bool unauthenticatedCipher_ = false;
};

}  // namespace qel
