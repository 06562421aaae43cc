// The safe form of downloaded profiles, checked line by line the way
// OpenVPN's own parser reads them (openvpn_engine_test.cc feeds the result to
// the real one).

#include "engine/profile_filter.h"

#include <gtest/gtest.h>

using namespace qel;

namespace {
using Strings = std::vector<std::string>;
}

TEST(SafeProfile, DropsDangerousLinesInEverySpelling) {
    struct Case {
        std::string line;
        std::string directive;  // "" when the line stays
    };
    for (const auto& c : std::vector<Case>{
             // programs and code
             {"up /tmp/x.sh", "up"},
             {"down /tmp/x.sh", "down"},
             {"down-pre", "down-pre"},
             {"route-up /tmp/x.sh", "route-up"},
             {"route-pre-down x", "route-pre-down"},
             {"ipchange x", "ipchange"},
             {"learn-address x", "learn-address"},
             {"tls-verify x", "tls-verify"},
             {"tls-crypt-v2-verify x", "tls-crypt-v2-verify"},
             {"auth-user-pass-verify x via-env", "auth-user-pass-verify"},
             {"client-connect x", "client-connect"},
             {"client-disconnect x", "client-disconnect"},
             {"client-crresponse x", "client-crresponse"},
             {"plugin /tmp/x.so", "plugin"},
             {"iproute /tmp/ip", "iproute"},
             {"dns-updown /tmp/x", "dns-updown"},
             {"dns-script /tmp/x", "dns-script"},
             {"script-security 2", "script-security"},
             {"setenv-safe X 1", "setenv-safe"},
             {"tls-export-cert /tmp", "tls-export-cert"},
             {"pkcs11-providers /tmp/p11.so", "pkcs11-providers"},
             {"providers /tmp/evil", "providers"},
             {"engine /tmp/evil.so", "engine"},
             // where OpenVPN writes, who it runs as, what else it reads
             {"config /etc/other.conf", "config"},
             {"cd /", "cd"},
             {"chroot /tmp", "chroot"},
             {"daemon", "daemon"},
             {"user nobody", "user"},
             {"group nogroup", "group"},
             {"log /etc/passwd", "log"},
             {"log-append /etc/passwd", "log-append"},
             {"syslog", "syslog"},
             {"status /etc/passwd 1", "status"},
             {"writepid /etc/passwd", "writepid"},
             {"tmp-dir /tmp", "tmp-dir"},
             {"management 127.0.0.1 7505", "management"},
             {"management-hold", "management-hold"},
             {"management-client-user root", "management-client-user"},
             {"replay-persist /etc/passwd", "replay-persist"},
             // files read as root
             {"auth-user-pass /root/secret", "auth-user-pass"},
             {"askpass /root/secret", "askpass"},
             {"ca /etc/ssl/ca.pem", "ca"},
             {"cert c.pem", "cert"},
             {"key k.pem", "key"},
             {"extra-certs e.pem", "extra-certs"},
             {"pkcs12 p.p12", "pkcs12"},
             {"dh dh.pem", "dh"},
             {"tls-auth ta.key 1", "tls-auth"},
             {"tls-crypt tc.key", "tls-crypt"},
             {"tls-crypt-v2 v2.key", "tls-crypt-v2"},
             {"secret static.key", "secret"},
             {"crl-verify crl.pem", "crl-verify"},
             {"http-proxy-user-pass /root/secret", "http-proxy-user-pass"},
             {"http-proxy proxy.example 8080 /root/secret basic", "http-proxy"},
             {"socks-proxy proxy.example 1080 /root/secret", "socks-proxy"},
             // spellings OpenVPN accepts
             {"  \tup /tmp/x.sh", "up"},
             {"--up /tmp/x.sh", "up"},
             {"up\t/tmp/x.sh", "up"},
             {"'up' /tmp/x.sh", "up"},
             {"\"up\" /tmp/x.sh", "up"},
             {"\"--up\" /tmp/x.sh", "up"},
             {"u\\p /tmp/x.sh", ""},  // a stray backslash: OpenVPN refuses the line
             {"up /tmp/x.sh\r", "up"},
             {"setenv opt up /tmp/x.sh", "up"},
             {"setenv opt --up /tmp/x.sh", "up"},
             {"--setenv opt script-security 2", "script-security"},
             {"setenv opt setenv opt plugin x", "plugin"},
             {"\xEF\xBB\xBFup /tmp/x.sh", "up"},
             // lines that stay
             {"auth-user-pass", ""},
             {"auth-user-pass [inline]", ""},
             {"ca [inline]", ""},
             {"dh none", ""},
             {"key-direction 1", ""},
             {"http-proxy proxy.example 8080", ""},
             {"http-proxy proxy.example 8080 auto", ""},
             {"providers legacy default", ""},
             {"setenv UV_ID 1", ""},
             {"setenv opt block-outside-dns", ""},
             {"UP /tmp/x.sh", ""},
             {"upx /tmp/x.sh", ""},
             {"# up /tmp/x.sh", ""},
             {"; up /tmp/x.sh", ""},
             {"remote 127.0.0.1 1194 # up /tmp/x.sh", ""},
             {"\"up /tmp/x.sh\"", ""},
             {"up\\ x /tmp/x.sh", ""},
             {"up \"unclosed", ""},  // refused by OpenVPN as a whole
             {"", ""},
         }) {
        auto safe = safeProfile("client\n" + c.line + "\nremote 127.0.0.1 1194\n");
        if (c.directive.empty()) {
            EXPECT_EQ(safe.text, "client\n" + c.line + "\nremote 127.0.0.1 1194\n") << c.line;
            EXPECT_EQ(safe.ignored, Strings{}) << c.line;
        } else {
            EXPECT_EQ(safe.text, "client\nremote 127.0.0.1 1194\n") << c.line;
            EXPECT_EQ(safe.ignored, Strings{c.directive}) << c.line;
        }
    }
}

TEST(SafeProfile, InlineBlocksAndCommentsStayExactlyAsGiven) {
    const std::string profile =
        "# a comment with up /tmp/x.sh\r\n"
        "client\r\n"
        "<ca>\n"
        "up /tmp/inside-a-block-is-data\n"
        "-----BEGIN CERTIFICATE-----\n"
        "  </ca> and the rest of this line\n"
        "\"<tls-auth>\"\n"
        "log /etc/passwd\n"
        "\t</tls-auth>\n"
        "--<key>\n"
        "status x\n"
        "</key>\n"
        "key-direction 1\n"
        "up /tmp/x.sh";
    auto safe = safeProfile(profile);
    EXPECT_EQ(safe.text,
              "# a comment with up /tmp/x.sh\r\n"
              "client\r\n"
              "<ca>\n"
              "up /tmp/inside-a-block-is-data\n"
              "-----BEGIN CERTIFICATE-----\n"
              "  </ca> and the rest of this line\n"
              "\"<tls-auth>\"\n"
              "log /etc/passwd\n"
              "\t</tls-auth>\n"
              "--<key>\n"
              "status x\n"
              "</key>\n"
              "key-direction 1\n");
    EXPECT_EQ(safe.ignored, Strings{"up"});
}

TEST(SafeProfile, LinesLongerThanOpenVpnsBufferAreReadAsOpenVpnReadsThem) {
    // OpenVPN reads 255 bytes at a time: the rest of a long line is a line
    // of its own, and inside a block it can close the block early.
    const std::string filler(255, 'A');
    auto safe = safeProfile("<ca>\n" + filler + "</ca>\nscript-security 2\nup /tmp/x.sh\n<ca>\nPEM\n</ca>\n");
    EXPECT_EQ(safe.text, "<ca>\n" + filler + "</ca>\n<ca>\nPEM\n</ca>\n");
    EXPECT_EQ(safe.ignored, (Strings{"script-security", "up"}));

    // Outside a block, a 255-byte comment hides nothing from the filter.
    const std::string comment = "#" + std::string(254, 'x');
    safe = safeProfile(comment + "up /tmp/x.sh\nclient\n");
    EXPECT_EQ(safe.text, comment + "client\n");
    EXPECT_EQ(safe.ignored, Strings{"up"});
}

TEST(SafeProfile, ByteOrderMarkOfALaterLineCannotHideADirective) {
    // When the first line goes, the second becomes the first one, whose byte
    // order mark OpenVPN skips.
    auto safe = safeProfile("ca /etc/ca.pem\n\xEF\xBB\xBFup /tmp/x.sh\nclient\n");
    EXPECT_EQ(safe.text, "client\n");
    EXPECT_EQ(safe.ignored, (Strings{"ca", "up"}));
}

TEST(SafeProfile, ConnectionBlocksAreOptionsNotData) {
    // OpenVPN applies the lines of a <connection> block as options.
    auto safe = safeProfile(
        "<connection>\n"
        "remote vpn.example 1194\n"
        "http-proxy proxy.example 8080 /root/secret\n"
        "</connection>\n"
        "client\n");
    EXPECT_EQ(safe.text, "<connection>\nremote vpn.example 1194\n</connection>\nclient\n");
    EXPECT_EQ(safe.ignored, Strings{"http-proxy"});

    // A block opened inside it ends with it: what follows is filtered again.
    safe = safeProfile("<connection>\n<ca>\n</connection>\nup /tmp/x.sh\nclient\n");
    EXPECT_EQ(safe.text, "<connection>\n<ca>\n</connection>\nclient\n");
    EXPECT_EQ(safe.ignored, Strings{"up"});
}
