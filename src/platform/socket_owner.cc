#include "platform/socket_owner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>

namespace qel {

namespace {

// An IPv4 socket address as the kernel keeps it: address and port in
// network order.
struct Endpoint {
    in_addr address{};
    __be16 port = 0;
};

std::optional<Endpoint> endpointOf(GSocketAddress* socketAddress) {
    if (!socketAddress || g_socket_address_get_family(socketAddress) != G_SOCKET_FAMILY_IPV4) return std::nullopt;
    sockaddr_in native{};
    if (!g_socket_address_to_native(socketAddress, &native, sizeof native, nullptr)) return std::nullopt;
    return Endpoint{native.sin_addr, native.sin_port};
}

// A netlink socket closed when it goes.
struct Netlink {
    int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    ~Netlink() {
        if (fd >= 0) ::close(fd);
    }
};

bool alive(const inet_diag_msg& found) {
    // Only a socket with a file behind it belongs to a process; the states
    // a client is in while its request is read or answered.
    if (found.idiag_inode == 0) return false;
    return found.idiag_state == TCP_ESTABLISHED || found.idiag_state == TCP_FIN_WAIT1 ||
           found.idiag_state == TCP_FIN_WAIT2;
}

}  // namespace

std::optional<uid_t> loopbackPeerOwner(GSocketAddress* remote, GSocketAddress* local) {
    auto client = endpointOf(remote);
    auto server = endpointOf(local);
    if (!client || !server) return std::nullopt;

    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // An exact lookup, not a dump: one socket or an error.
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0U;
    // The client's socket: its own end is the peer, its far end is us.
    message.request.id.idiag_sport = client->port;
    message.request.id.idiag_dport = server->port;
    std::memcpy(message.request.id.idiag_src, &client->address, sizeof client->address);
    std::memcpy(message.request.id.idiag_dst, &server->address, sizeof server->address);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    Netlink netlink;
    if (netlink.fd < 0) return std::nullopt;
    // The kernel answers at once; the limit only bounds a kernel that would not.
    timeval limit{1, 0};
    setsockopt(netlink.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(netlink.fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
        ssize_t(sizeof message))
        return std::nullopt;

    alignas(nlmsghdr) char answer[8192];
    ssize_t got = recv(netlink.fd, answer, sizeof answer, 0);
    if (got <= 0) return std::nullopt;
    auto* header = reinterpret_cast<nlmsghdr*>(answer);
    auto left = unsigned(got);
    for (; NLMSG_OK(header, left); header = NLMSG_NEXT(header, left)) {
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;  // NLMSG_ERROR: no such socket
        if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
        if (std::memcmp(found->id.idiag_src, message.request.id.idiag_src, sizeof found->id.idiag_src) != 0 ||
            found->id.idiag_sport != client->port || found->id.idiag_dport != server->port)
            return std::nullopt;
        if (!alive(*found)) return std::nullopt;
        return uid_t(found->idiag_uid);
    }
    return std::nullopt;
}

}  // namespace qel
