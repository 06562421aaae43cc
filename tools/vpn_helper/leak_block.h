#pragma once
// The block outside the tunnel: one nftables table per user,
// "inet tavrio_qel_<uid>", made through libnftables with the "owner" flag.
// The kernel removes an owned table when the netlink socket that made it
// closes, so the table lives exactly as long as this object's context, and
// no longer than the helper however it ends (SIGKILL included). Every
// change goes through that one context: other sockets, root's too, may not
// change an owned table.
//
// While the table holds, the machine's own output leaves only through
// loopback, the "qel*" tunnel devices of every session, or carrying the
// session mark (OpenVPN's own packets); DHCP and IPv6 neighbour discovery
// and MLD pass on every link. DNS outside the tunnel is always dropped. With
// the local network allowed, private, link-local and multicast addresses
// pass as well. Forwarded traffic is left alone.

#include <sys/types.h>

#include <string>

struct nft_ctx;

namespace qel::vpn_helper {

// The socket mark every session's OpenVPN puts on its packets ("--mark"):
// the same for all, so that one user's table lets another's sessions out.
inline constexpr unsigned kSessionMark = 0x7165;
// The tunnel devices' names: the kernel fills in the number.
inline constexpr const char* kDevicePattern = "qel%d";

// The nftables script of uid's table.
std::string blockRules(uid_t uid, bool allowLocalNetwork);

class LeakBlock {
public:
    // Opens the context; nothing is blocked yet.
    LeakBlock();
    ~LeakBlock();
    LeakBlock(const LeakBlock&) = delete;
    LeakBlock& operator=(const LeakBlock&) = delete;

    // Makes the table; false (and nothing blocked) when nftables cannot be
    // used here.
    bool apply(uid_t uid, bool allowLocalNetwork);
    // Drops the table, if any.
    void lift();
    bool active() const { return !table_.empty(); }

private:
    bool run(const std::string& script);

    nft_ctx* ctx_ = nullptr;
    std::string table_;
};

}  // namespace qel::vpn_helper
