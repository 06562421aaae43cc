#pragma once
// The owner of the other end of a loopback TCP connection, from the kernel's
// socket diagnostics: a process of another user on this machine can reach a
// loopback listener as easily as our own browser can.

#include <gio/gio.h>
#include <sys/types.h>

#include <optional>

namespace qel {

// The uid owning the client socket of an accepted IPv4 connection, whose
// local address is `remote` and whose peer is `local` (our end). None when
// the kernel knows no live socket for that exact 4-tuple: one already closed
// (time-wait, orphaned) reports uid 0 and inode 0 and would pass for root.
// One request and one answer on a netlink socket; it does not wait on the
// network.
std::optional<uid_t> loopbackPeerOwner(GSocketAddress* remote, GSocketAddress* local);

}  // namespace qel
