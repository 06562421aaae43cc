// The safe form of downloaded profiles, checked line by line the way
// OpenVPN's own parser reads them (attack_profiles_test.cc feeds the result
// to the real one).

#include "openvpn/profile_filter.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <limits>
#include <map>

#include "openvpn/allowed_options.h"
#include "support/openvpn_node.h"

using namespace qel;

namespace {
using Strings = std::vector<std::string>;
}

TEST(SafeProfile, KeepsOnlyAllowedDirectivesInEverySpelling) {
    struct Case {
        std::string line;
        std::string dropped;  // the reported directive; "" when the line stays
    };
    for (const auto& c : std::vector<Case>{
             // what a service's client profile needs stays
             {"client", ""},
             {"remote vpn.example 1194 udp", ""},
             {"remote vpn.example 443 tcp-client", ""},
             {"proto tcp", ""},
             {"dev tun", ""},
             {"dev-type tap", ""},
             {"nobind", ""},
             {"resolv-retry infinite", ""},
             {"remote-cert-tls server", ""},
             {"verify-x509-name 'CN=vpn example' subject", ""},
             {"data-ciphers AES-256-GCM:AES-128-GCM", ""},
             {"auth SHA256", ""},
             {"key-direction 1", ""},
             {"redirect-gateway def1 bypass-dhcp", ""},
             {"dhcp-option DNS 10.8.0.1", ""},
             {"pull-filter ignore \"route-ipv6\"", ""},
             {"keepalive 10 60", ""},
             {"compress lz4-v2", ""},
             {"verb 3", ""},
             {"auth-retry nointeract", ""},
             {"providers legacy default", ""},
             {"ca [inline]", ""},
             {"tls-auth [inline] 1", ""},
             {"http-proxy proxy.example 8080", ""},
             {"http-proxy proxy.example 8080 auto-nct", ""},
             {"http-proxy proxy.example 8080 \"\" basic", ""},
             {"socks-proxy proxy.example 1080", ""},
             {"setenv opt block-ipv6", ""},
             // what services' profiles carry for OpenVPN on other systems
             {"ignore-unknown-option block-outside-dns register-dns", ""},
             {"ignore-unknown-option up", ""},
             {"setenv opt block-outside-dns", ""},
             {"setenv opt ip-win32 dynamic", ""},
             // ciphers and TLS settings that keep the tunnel encrypted
             {"cipher AES-256-CBC", ""},
             {"data-ciphers ?AES-256-GCM:CHACHA20-POLY1305", ""},
             {"auth none", ""},
             {"tls-cipher DEFAULT:!aNULL:!eNULL:-NULL", ""},
             {"tls-ciphersuites TLS_AES_256_GCM_SHA384", ""},
             {"tls-cert-profile legacy", ""},
             {"--persist-tun", ""},
             {"remote 127.0.0.1 1194 # up /tmp/x.sh", ""},
             {"# up /tmp/x.sh", ""},
             {"; up /tmp/x.sh", ""},
             {"", ""},
             // programs, code, files, users, other processes: dropped
             {"up /tmp/x.sh", "up"},
             {"route-up /tmp/x.sh", "route-up"},
             {"script-security 2", "script-security"},
             {"plugin /tmp/x.so", "plugin"},
             {"tls-verify x", "tls-verify"},
             {"config /etc/other.conf", "config"},
             {"cd /", "cd"},
             {"daemon", "daemon"},
             {"user nobody", "user"},
             {"log /etc/passwd", "log"},
             {"status /etc/passwd 1", "status"},
             {"writepid /etc/passwd", "writepid"},
             {"management 127.0.0.1 7505", "management"},
             {"management-client-user root", "management-client-user"},
             {"genkey secret /etc/shadow", "genkey"},
             {"engine /tmp/evil.so", "engine"},
             {"providers /tmp/evil", "providers"},
             {"dev-node /dev/net/tun", "dev-node"},
             {"lport 53", "lport"},
             {"bind", "bind"},
             {"setenv opt bind", "bind"},
             // sends the MAC address of the default route's interface
             {"push-peer-info", "push-peer-info"},
             // unknown on every system, or known here: only the allow-list decides
             {"block-outside-dns", "block-outside-dns"},
             {"setenv opt show-adapters", "show-adapters"},
             {"setenv opt route-method exe", "route-method"},
             {"setenv opt Block-Outside-DNS", "Block-Outside-DNS"},
             // key material and credentials only inline
             {"ca /etc/ssl/ca.pem", "ca"},
             {"cert c.pem", "cert"},
             {"key k.pem", "key"},
             {"tls-auth ta.key 1", "tls-auth"},
             {"tls-crypt-v2 v2.key", "tls-crypt-v2"},
             {"pkcs12 p.p12", "pkcs12"},
             {"auth-user-pass", "auth-user-pass"},
             {"auth-user-pass /root/secret", "auth-user-pass"},
             {"http-proxy-user-pass /root/secret", "http-proxy-user-pass"},
             {"http-proxy proxy.example 8080 /root/secret basic", "http-proxy"},
             {"http-proxy proxy.example 8080 stdin", "http-proxy"},
             {"socks-proxy proxy.example 1080 /root/secret", "socks-proxy"},
             {"auth-retry interact", "auth-retry"},
             // arguments that are not what a client takes
             {"proto tcp-server", "proto"},
             {"remote vpn.example 1194 tcp-server", "remote"},
             {"dev ../eth0", "dev"},
             {"dev tun$(id)", "dev"},
             {"dev-type null", "dev-type"},
             // variables for scripts: setenv is dropped whole
             {"setenv BASH_ENV session.ovpn", "setenv"},
             {"setenv opt setenv BASH_ENV x", "setenv"},
             {"setenv opt", "setenv"},
             {"setenv-safe X 1", "setenv-safe"},
             // spellings OpenVPN accepts for the same directive
             {"  \tup /tmp/x.sh", "up"},
             {"--up /tmp/x.sh", "up"},
             {"up\t/tmp/x.sh", "up"},
             {"'up' /tmp/x.sh", "up"},
             {"\"--up\" /tmp/x.sh", "up"},
             {"up /tmp/x.sh\r", "up"},
             {"setenv opt up /tmp/x.sh", "up"},
             // after "setenv opt" OpenVPN keeps the dashes: an unknown name
             {"setenv opt --remote vpn.example", "--remote"},
             {"UP /tmp/x.sh", "UP"},
             {"\xEF\xBB\xBFremote vpn.example", "\xEF\xBB\xBFremote"},
             // lines OpenVPN refuses go too
             {"remote vpn.example \"unclosed", "remote"},
             {"u\\p /tmp/x.sh", "u\\p"},
         }) {
        auto safe = safeProfile("client\n" + c.line + "\nremote 127.0.0.1 1194\n");
        EXPECT_FALSE(safe.malformed) << c.line;
        if (c.dropped.empty()) {
            EXPECT_EQ(safe.text, "client\n" + c.line + "\nremote 127.0.0.1 1194\n") << c.line;
            EXPECT_EQ(safe.ignored, Strings{}) << c.line;
        } else {
            EXPECT_EQ(safe.text, "client\nremote 127.0.0.1 1194\n") << c.line;
            EXPECT_EQ(safe.ignored, Strings{c.dropped}) << c.line;
        }
    }
}

TEST(SafeProfile, InlineBlocksStayOnlyForKeyMaterialAndWhole) {
    const std::string profile =
        "\xEF\xBB\xBF# first line with a byte order mark\r\n"
        "client\r\n"
        "<ca>\n"
        "up /tmp/inside-a-block-is-data\n"
        "  </ca> and the rest of this line\n"
        "\"<tls-auth>\"\n"
        "log /etc/passwd\n"
        "\t</tls-auth>\n"
        "--<auth-user-pass>\n"
        "user\n"
        "</auth-user-pass>\n"
        "<up>\n"
        "/tmp/x.sh\n"
        "</up>\n"
        "<dh>\n"
        "</dh>\n"
        "key-direction 1\n"
        "up /tmp/x.sh";
    auto safe = safeProfile(profile);
    EXPECT_FALSE(safe.malformed);
    EXPECT_EQ(safe.text,
              "# first line with a byte order mark\r\n"
              "client\r\n"
              "<ca>\n"
              "up /tmp/inside-a-block-is-data\n"
              "  </ca> and the rest of this line\n"
              "\"<tls-auth>\"\n"
              "log /etc/passwd\n"
              "\t</tls-auth>\n"
              "--<auth-user-pass>\n"
              "user\n"
              "</auth-user-pass>\n"
              "key-direction 1\n");
    EXPECT_EQ(safe.ignored, (Strings{"up", "dh", "up"}));
}

TEST(SafeProfile, ConnectionBlocksAreReadAsOptionsWithTheSameList) {
    auto safe = safeProfile(
        "<connection>\n"
        "remote vpn.example 1194\n"
        "http-proxy proxy.example 8080 /root/secret basic\n"
        "<connection>\n"
        "setenv opt up /tmp/x.sh\n"
        "</connection>\n"
        "client\n");
    EXPECT_FALSE(safe.malformed);
    EXPECT_EQ(safe.text, "<connection>\nremote vpn.example 1194\n</connection>\nclient\n");
    EXPECT_EQ(safe.ignored, (Strings{"http-proxy", "connection", "up"}));

    // A block opened inside it ends with it: what follows is judged again.
    safe = safeProfile("<connection>\n<ca>\n</connection>\nup /tmp/x.sh\nclient\n");
    EXPECT_EQ(safe.text, "<connection>\n<ca>\n</connection>\nclient\n");
    EXPECT_EQ(safe.ignored, Strings{"up"});
}

TEST(SafeProfile, WhatOpenVpnCouldReadOtherwiseRefusesTheWholeProfile) {
    const std::string pem = "<ca>\n-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n</ca>\n";
    struct Case {
        std::string profile;
        bool malformed;
    };
    for (const auto& c : std::vector<Case>{
             // 254 bytes and a line feed are one of OpenVPN's records
             {"#" + std::string(253, 'x') + "\nclient\n", false},
             {"#" + std::string(254, 'x') + "\nclient\n", true},
             {"#" + std::string(253, 'x') + "\r\nclient\n", true},
             {"client\n#" + std::string(300, 'x'), true},
             // the lines of a <connection> block are read twice
             {"<connection>\n#" + std::string(254, 'x') + "http-proxy p 1 /root/secret basic\n</connection>\n", true},
             {"<connection>\n<ca>\n" + std::string(300, 'A') + "\n</ca>\n</connection>\n", true},
             // long data inside a key block is only data...
             {"client\n<ca>\n" + std::string(600, 'A') + "\n</ca>\n", false},
             // ...unless an end tag hides in one of its records
             {"<ca>\n" + std::string(255, 'A') + "</ca>\nscript-security 2\n" + pem, true},
             {"<ca>\n</ca>" + std::string(260, 'A') + "\n", true},
             {std::string("client\n\0up /tmp/x\n", 18), true},
             {std::string("client\n<ca>\n\0</ca>\n", 19), true},
             {"client\n" + std::string(kMaxProfileBytes, '#'), true},
         }) {
        auto safe = safeProfile(c.profile);
        EXPECT_EQ(safe.malformed, c.malformed) << c.profile.substr(0, 60);
        if (c.malformed) {
            EXPECT_EQ(safe.refusal, kMalformedProfile);
            EXPECT_EQ(safe.text, "");
            EXPECT_EQ(safe.ignored, Strings{});
        }
    }
}

TEST(SafeProfile, WhatIsNoEncryptedClientTunnelRefusesTheWholeProfile) {
    struct Case {
        std::string profile;
        bool refused;
    };
    for (const auto& c : std::vector<Case>{
             // a client by either name, in any spelling OpenVPN takes
             {"client\n", false},
             {"tls-client\nport 5353\n", false},
             {"--client\n", false},
             {"setenv opt tls-client\n", false},
             {"remote vpn.example 1194\n", true},
             {"pull\nremote vpn.example 1194\n", true},
             {"tls-server\nremote vpn.example 1194\n", true},
             {"# client\n<ca>\nclient\n</ca>\n", true},
             // a static key, whatever else the profile says
             {"secret [inline]\nport 53\nifconfig 10.8.0.2 10.8.0.1\n", true},
             {"secret static.key\nclient\n", true},
             {"setenv opt secret [inline]\nclient\n", true},
             {"client\n<secret>\n-----BEGIN OpenVPN Static key V1-----\n</secret>\n", true},
             // no encryption on the data channel
             {"client\ncipher none\n", true},
             {"client\ndata-ciphers AES-256-GCM:none\n", true},
             {"client\ndata-ciphers ?NONE\n", true},
             {"client\ndata-ciphers-fallback none\n", true},
             {"client\nncp-ciphers AES-128-GCM:NULL\n", true},
             // no authentication for a cipher that does not bring its own
             {"client\nauth none\ndata-ciphers AES-256-GCM:CHACHA20-POLY1305\n", false},
             {"client\nauth none\ncipher AES-256-CBC\n", true},
             {"client\ndata-ciphers-fallback BF-CBC\nauth none\n", true},
             {"client\ndata-ciphers AES-256-GCM:?AES-128-CBC\nauth none\n", true},
             {"client\nauth SHA256\ncipher AES-256-CBC\n", false},
             // TLS suites without encryption or authentication, or OpenSSL's
             // security level 0 that lets them back in
             {"client\ntls-cipher DEFAULT:eNULL\n", true},
             {"client\ntls-cipher 'HIGH aNULL'\n", true},
             {"client\ntls-cipher DEFAULT:@SECLEVEL=0\n", true},
             {"client\ntls-cipher TLS-ECDHE-RSA-WITH-NULL-SHA\n", true},
             {"client\ntls-cipher HIGH+aNULL\n", true},
             {"client\ntls-ciphersuites TLS_AES_128_GCM_SHA256:@SECLEVEL=0\n", true},
             {"client\ntls-cert-profile insecure\n", true},
         }) {
        auto safe = safeProfile(c.profile);
        EXPECT_EQ(safe.malformed, c.refused) << c.profile;
        if (c.refused) {
            EXPECT_EQ(safe.refusal, "This profile does not set up an encrypted client connection and was refused.");
            EXPECT_EQ(safe.text, "");
            EXPECT_EQ(safe.ignored, Strings{});
        } else {
            EXPECT_EQ(safe.text, c.profile);
        }
    }
}

TEST(SafeProfile, AnInlineKeyUnderAPassphraseRefusesTheProfile) {
    const std::string needsPassword = "This profile needs a password that TAVRIO QEL cannot supply.";
    struct Case {
        std::string profile;
        std::string refusal;  // "" when kept
    };
    for (const auto& c : std::vector<Case>{
             {"client\n<key>\n-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIF\n-----END ENCRYPTED PRIVATE "
              "KEY-----\n</key>\n",
              needsPassword},
             {"client\n<key>\n-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-256-CBC,00\n\n"
              "MIIE\n-----END RSA PRIVATE KEY-----\n</key>\n",
              needsPassword},
             {"client\n<key>\n-----BEGIN PRIVATE KEY-----\nMIIE\n-----END PRIVATE KEY-----\n</key>\n", ""},
             // only the key block is read for it
             {"client\n<ca>\n-----BEGIN ENCRYPTED PRIVATE KEY-----\n</ca>\n# Proc-Type: 4,ENCRYPTED\n", ""},
             // a profile that is no encrypted client says that first
             {"<key>\n-----BEGIN ENCRYPTED PRIVATE KEY-----\n</key>\n",
              "This profile does not set up an encrypted client connection and was refused."},
         }) {
        auto safe = safeProfile(c.profile);
        EXPECT_EQ(safe.malformed, !c.refusal.empty()) << c.profile;
        EXPECT_EQ(safe.refusal, c.refusal) << c.profile;
        EXPECT_EQ(safe.text, c.refusal.empty() ? c.profile : "") << c.profile;
    }
}

TEST(SafeProfile, TellsTheLongestExitNoticeWaitOfTheKeptLines) {
    for (const auto& [lines, seconds] : std::vector<std::pair<std::string, int>>{
             {"", 0},
             {"explicit-exit-notify\n", 1},
             {"explicit-exit-notify 0\n", 0},
             {"explicit-exit-notify 30\nexplicit-exit-notify 1\n", 30},
             {"<connection>\nremote vpn.example\nexplicit-exit-notify 5\n</connection>\n", 5},
             {"explicit-exit-notify 3x\n", std::numeric_limits<int>::max()},
         }) {
        EXPECT_EQ(safeProfile("client\n" + lines).exitNotify, seconds) << lines;
    }
}

TEST(SafeProfile, OtherSystemsOptionsAreUnknownToThisOpenVpn) {
    // Each is kept after "setenv opt" only because this OpenVPN does not know
    // it: it then warns and goes on. --show-ciphers reads the whole profile
    // and stops without connecting. Arguments as the options take them, so
    // that a known option would be read without a word.
    const std::map<std::string_view, std::string> arguments{
        {"ip-win32", " dynamic"},
        {"route-method", " exe"},
        {"tap-sleep", " 1"},
        {"win-sys", " env"},
        {"windows-driver", " tap-windows6"},
        {"allow-nonadmin", " tap0"},
    };
    std::string profile = "client\n";
    for (auto name : otherSystemsOptions()) {
        auto args = arguments.find(name);
        profile += "setenv opt " + std::string(name) + (args != arguments.end() ? args->second : "") + "\n";
    }
    ASSERT_EQ(safeProfile(profile).text, profile);

    char* scratch = g_dir_make_tmp("qel-other-XXXXXX", nullptr);
    ASSERT_NE(scratch, nullptr);
    const std::string file = std::string(scratch) + "/other.ovpn";
    ASSERT_TRUE(g_file_set_contents(file.c_str(), profile.c_str(), -1, nullptr));
    const auto openVpn = test::OpenVpnNode::openVpnPath();
    const char* argv[] = {openVpn.c_str(), "--config", file.c_str(), "--show-ciphers", "--verb", "3", nullptr};
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint wait = 0;
    ASSERT_TRUE(g_spawn_sync(scratch, const_cast<char**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                             &wait, nullptr));
    const std::string output = std::string(out ? out : "") + (err ? err : "");
    g_free(out);
    g_free(err);
    g_unlink(file.c_str());
    g_rmdir(scratch);
    g_free(scratch);
    EXPECT_TRUE(g_spawn_check_wait_status(wait, nullptr));
    EXPECT_EQ(output.find("Options error"), std::string::npos) << output.substr(0, 2000);
    int line = 1;
    for (auto name : otherSystemsOptions()) {
        ++line;
        const auto warning = "Unrecognized option or missing or extra parameter(s) in " + file + ":" +
                             std::to_string(line) + ": " + std::string(name) + " ";
        EXPECT_NE(output.find(warning), std::string::npos) << warning;
    }
}

TEST(SafeProfile, TheResultIsItsOwnSafeForm) {
    // The administrator helper judges again what the user side already
    // judged: nothing more may go the second time.
    const std::string profile =
        "\xEF\xBB\xBFup /tmp/x.sh\nclient\n<up>\nx\n</up>\n<connection>\nremote a 1\nplugin x\n</connection>\n"
        "<key>\nKEY\n</key>\nsetenv opt verb 3\n";
    auto once = safeProfile(profile);
    auto twice = safeProfile(once.text);
    EXPECT_EQ(twice.text, once.text);
    EXPECT_EQ(twice.ignored, Strings{});
}

TEST(SafeProfile, WhatIsKeptOfTheFuzzSeedProfilesIsReadByOpenVpn) {
    // --show-ciphers: OpenVPN reads the whole configuration, refusing what it
    // cannot parse, then lists its ciphers and stops without connecting.
    const std::string seeds = std::string(QEL_SOURCE_DIR) + "/fuzz/seeds/profile_filter";
    GDir* dir = g_dir_open(seeds.c_str(), 0, nullptr);
    ASSERT_NE(dir, nullptr);
    char* scratch = g_dir_make_tmp("qel-kept-XXXXXX", nullptr);
    ASSERT_NE(scratch, nullptr);
    const std::string kept = std::string(scratch) + "/kept.ovpn";
    int profiles = 0;
    while (const char* name = g_dir_read_name(dir)) {
        SCOPED_TRACE(name);
        gchar* text = nullptr;
        gsize length = 0;
        ASSERT_TRUE(g_file_get_contents((seeds + "/" + name).c_str(), &text, &length, nullptr));
        auto safe = safeProfile(std::string_view(text, length));
        g_free(text);
        if (safe.malformed) continue;
        ++profiles;
        ASSERT_TRUE(g_file_set_contents(kept.c_str(), safe.text.data(), gssize(safe.text.size()), nullptr));
        const auto openVpn = test::OpenVpnNode::openVpnPath();
        const char* argv[] = {openVpn.c_str(), "--config", kept.c_str(), "--show-ciphers", "--verb", "1", nullptr};
        gchar* out = nullptr;
        gint wait = 0;
        ASSERT_TRUE(g_spawn_sync(scratch, const_cast<char**>(argv), nullptr, G_SPAWN_STDERR_TO_DEV_NULL, nullptr,
                                 nullptr, &out, nullptr, &wait, nullptr));
        const std::string output = out ? out : "";
        g_free(out);
        EXPECT_TRUE(g_spawn_check_wait_status(wait, nullptr)) << output.substr(0, output.find("\n\n"));
        EXPECT_EQ(output.find("Options error"), std::string::npos);
    }
    g_dir_close(dir);
    g_unlink(kept.c_str());
    g_rmdir(scratch);
    g_free(scratch);
    EXPECT_GE(profiles, 10);
}
