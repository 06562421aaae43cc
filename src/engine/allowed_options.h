#pragma once
// The directives a downloaded profile may carry. OpenVPN runs the profile as
// administrator, so only what a VPN service's client profile needs passes:
// where to connect and how, ciphers and TLS checks, key material written
// into the profile itself, routes and DNS options, keepalive, compression,
// MTU and logging. Everything else (scripts, plugins, files to read or
// write, users, management, other processes) is dropped, whatever it does.
// Plain C++, so that the administrator helper judges with the same table.

#include <string>
#include <string_view>
#include <vector>

namespace qel {

// Whether a directive line with these arguments may stay. Key material is
// allowed only in the profile itself: as an inline block or "[inline]",
// never as a file name.
bool allowedDirective(std::string_view directive, const std::vector<std::string>& args);

// Whether an inline block <tag> ... </tag> may stay (<connection> is not
// data and is read apart).
bool allowedBlock(std::string_view tag);

}  // namespace qel
