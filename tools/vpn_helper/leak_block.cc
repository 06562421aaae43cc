#include "leak_block.h"

#include <nftables/libnftables.h>

#include <cstdio>

namespace qel::vpn_helper {

namespace {

std::string tableName(uid_t uid) { return "tavrio_qel_" + std::to_string(uid); }

// Replies to connections that came in from a local address go back to that
// address: the destination rules cover them.
constexpr const char* kLocalNetwork =
    "        ip daddr { 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, 169.254.0.0/16, 224.0.0.0/4, "
    "255.255.255.255 } accept\n"
    "        ip6 daddr { fc00::/7, fe80::/10, ff00::/8 } accept\n";

}  // namespace

std::string blockRules(uid_t uid, bool allowLocalNetwork) {
    char mark[16];
    std::snprintf(mark, sizeof mark, "0x%x", kSessionMark);
    // The order matters: DNS is dropped before the local network is let
    // through, and after the tunnel and OpenVPN's own packets are.
    return "table inet " + tableName(uid) +
           " {\n"
           "    flags owner\n"
           "    chain output {\n"
           "        type filter hook output priority filter; policy drop;\n"
           "        oifname \"lo\" accept\n"
           "        oifname \"qel*\" accept\n"
           "        meta mark " +
           mark +
           " accept\n"
           "        udp dport 53 drop\n"
           "        tcp dport { 53, 853 } drop\n"
           "        udp sport 68 udp dport 67 accept\n"
           "        udp sport 546 udp dport 547 accept\n"
           "        icmpv6 type { nd-router-solicit, nd-router-advert, nd-neighbor-solicit, nd-neighbor-advert, "
           "mld2-listener-report } accept\n" +
           (allowLocalNetwork ? kLocalNetwork : "") +
           "    }\n"
           "}\n";
}

LeakBlock::LeakBlock() : ctx_(nft_ctx_new(NFT_CTX_DEFAULT)) {
    // Errors stay in the context instead of reaching the app's standard error.
    if (ctx_) {
        nft_ctx_buffer_output(ctx_);
        nft_ctx_buffer_error(ctx_);
    }
}

LeakBlock::~LeakBlock() {
    lift();
    if (ctx_) nft_ctx_free(ctx_);
}

bool LeakBlock::run(const std::string& script) { return ctx_ && nft_run_cmd_from_buffer(ctx_, script.c_str()) == 0; }

bool LeakBlock::apply(uid_t uid, bool allowLocalNetwork) {
    if (!run(blockRules(uid, allowLocalNetwork))) return false;
    table_ = tableName(uid);
    return true;
}

void LeakBlock::lift() {
    if (table_.empty()) return;
    run("delete table inet " + table_ + "\n");
    table_.clear();
}

}  // namespace qel::vpn_helper
