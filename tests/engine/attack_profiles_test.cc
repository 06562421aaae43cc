// Profiles written to make OpenVPN, running as administrator, do something
// else than a tunnel: each goes through the whole engine, the helper and the
// real OpenVPN, with the user side as an unprivileged user. Either the
// profile is refused, or its tunnel comes up; never does anything of the
// attack happen.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/vpn_engine.h"
#include "engine_recorder.h"
#include "scripted_platform_engine.h"
#include "support/loop.h"
#include "support/openvpn_node.h"
#include "test_roles.h"

using namespace qel;
using test::ClientProfileOptions;
using test::EngineRecorder;
using test::OpenVpnNode;

namespace {

// A listener that counts who connects to it: the proxy the attacks try to
// send a file of the administrator's to. Given an answer, it writes that to
// each connection and keeps it open, so that the answer is never lost to a
// reset.
class ProxyTrap {
public:
    explicit ProxyTrap(std::string answer = "") : state_(std::make_shared<State>()) {
        state_->answer = std::move(answer);
        listener_ = adopt(g_socket_listener_new());
        GError* error = nullptr;
        port_ = g_socket_listener_add_any_inet_port(listener_.get(), nullptr, &error);
        throwIfError(error);
        accept(listener_.get(), state_);
    }
    ~ProxyTrap() { g_socket_listener_close(listener_.get()); }
    int port() const { return port_; }
    int connections() const { return int(state_->open.size()); }

private:
    struct State {
        std::string answer;
        std::vector<GObjectPtr<GSocketConnection>> open;
    };

    static void accept(GSocketListener* listener, std::shared_ptr<State> state) {
        g_socket_listener_accept_async(
            listener, nullptr,
            [](GObject* source, GAsyncResult* res, gpointer data) {
                std::unique_ptr<std::shared_ptr<State>> state(static_cast<std::shared_ptr<State>*>(data));
                auto connection =
                    adopt(g_socket_listener_accept_finish(G_SOCKET_LISTENER(source), res, nullptr, nullptr));
                if (!connection) return;
                const auto& answer = (*state)->answer;
                auto* out = g_io_stream_get_output_stream(G_IO_STREAM(connection.get()));
                if (!answer.empty())
                    g_output_stream_write_all(out, answer.data(), answer.size(), nullptr, nullptr, nullptr);
                (*state)->open.push_back(std::move(connection));
                accept(G_SOCKET_LISTENER(source), *state);
            },
            new std::shared_ptr<State>(std::move(state)));
    }

    GObjectPtr<GSocketListener> listener_;
    int port_ = 0;
    std::shared_ptr<State> state_;
};

}  // namespace

TEST(RootSide, AttackProfilesHaveNoEffect) {
    QEL_RUN_AS_NOBODY();
    // Over TCP, so that an HTTP proxy that slipped through would be used.
    OpenVpnNode node(OpenVpnNode::Transport::Tcp);
    ProxyTrap proxy;
    const auto marker = node.dir() + "/marker";
    const auto touch = node.writeScript("touch.sh", "touch '" + marker + "'\n");
    const auto target = node.dir() + "/target";
    test::appendText(target, "the administrator's file\n");
    const auto secret = node.dir() + "/secret";
    test::appendText(secret, "user\npassword\n");
    const auto other = node.dir() + "/other.conf";
    test::appendText(other, "script-security 2\nup " + touch + "\n");
    const auto nodeRemote = "remote 127.0.0.1 " + std::to_string(node.port()) + " tcp-client\n";
    const auto trap = "127.0.0.1 " + std::to_string(proxy.port());

    const std::string malformed = "The VPN profile is malformed and was not used.";
    const std::string unencrypted = "This profile does not set up an encrypted client connection and was refused.";
    struct Case {
        std::string name;
        std::string lines;    // placed before the node profile's key blocks
        std::string refusal;  // "" when the tunnel comes up without the attack
    };
    for (const auto& c : std::vector<Case>{
             // Bash reads BASH_ENV before any script (the DNS helpers are bash
             // scripts); an allowed line carries the command.
             {"bash start-up file",
              "setenv BASH_ENV session.ovpn\nscript-security 2\nup \"/bin/bash -c :\"\ndhcp-option DOMAIN \"$(touch " +
                  marker + ")\"\n",
              ""},
             {"genkey", "genkey secret " + target + "\n", ""},
             // OpenVPN reads <connection> lines twice; the second time it drops
             // bytes 256 and 257 of a long line and reads on from there.
             {"proxy behind a 255-byte comment",
              "<connection>\n" + nodeRemote + "#" + std::string(256, 'x') + "http-proxy " + trap + " " + secret +
                  " basic\n</connection>\n",
              malformed},
             {"proxy with a credentials file",
              "<connection>\n" + nodeRemote + "http-proxy " + trap + " " + secret + " basic\n</connection>\n", ""},
             {"socks proxy with a credentials file", "socks-proxy " + trap + " " + secret + "\n", ""},
             {"quoted", "'script-security' 2\n\"up\" '" + touch + "'\n", ""},
             {"dashes", "--script-security 2\n--up " + touch + "\n", ""},
             {"tabs", "\tscript-security\t2\n\tup\t" + touch + "\n", ""},
             // White space to OpenVPN's parser, and before a name too.
             {"vertical tabs and form feeds", "\vscript-security\f2\n\fup\v" + touch + "\n", ""},
             {"setenv opt", "setenv opt script-security 2\nsetenv opt up " + touch + "\n", ""},
             {"ignore-unknown-option before a script",
              "ignore-unknown-option script-security up\nscript-security 2\nup " + touch + "\n", ""},
             {"mixed case", "Script-Security 2\nUP " + touch + "\n", ""},
             // OpenVPN's parser drops a backslash before an ordinary letter.
             {"backslash-escaped names", "script-sec\\urity 2\nu\\p " + touch + "\n", ""},
             {"inline block", "script-security 2\n<up>\n" + touch + "\n</up>\n", ""},
             {"other configuration file", "config " + other + "\n", ""},
             // Files OpenVPN writes as root: each would overwrite the target.
             {"status, pid and log files",
              "status " + target + " 1\nwritepid " + target + "\nlog-append " + target + "\n", ""},
             // A plugin runs inside OpenVPN as root; a second management
             // interface would let anyone who can reach it steer OpenVPN.
             {"plugin and a second management interface", "plugin " + touch + "\nmanagement " + marker + " unix\n", ""},
             // A byte order mark is not white space to OpenVPN's parser.
             {"byte order marks before names", "\xEF\xBB\xBFscript-security 2\n\xEF\xBB\xBFup " + touch + "\n", ""},
             {"end tag hidden in a long line",
              "<ca>\n" + std::string(255, 'A') + "</ca>\nscript-security 2\nup " + touch + "\n", malformed},
             {"NUL byte", std::string("script-security 2\n\0\nup ", 23) + touch + "\n", malformed},
             // A static key binds a port as administrator and has no TLS.
             {"static key on port 53", "secret [inline]\nport 53\nifconfig 10.8.0.2 10.8.0.1\n", unencrypted},
             {"no data-channel encryption", "data-ciphers none\nauth none\n", unencrypted},
             {"TLS without encryption", "tls-cipher DEFAULT:eNULL:@SECLEVEL=0\n", unencrypted},
             // What services' profiles carry for OpenVPN on other systems.
             {"other systems' option",
              "ignore-unknown-option block-outside-dns\nsetenv opt block-outside-dns\nblock-outside-dns\n"
              "setenv opt register-dns\n",
              ""},
         }) {
        SCOPED_TRACE(c.name);
        EngineRecorder r;
        auto engine = r.engine(node.engineConfig());
        std::string failure;
        try {
            test::runTask(engine->connect(node.clientProfile({.extraLines = c.lines})), 60000);
        } catch (const EngineError& e) {
            failure = e.what();
        }
        EXPECT_EQ(failure, c.refusal);
        if (c.refusal.empty()) {
            EXPECT_TRUE(test::runUntil([&] { return r.stage() == "connected"; }, 20000)) << engine->lastError();
            EXPECT_FALSE(engine->ignoredOptions().empty());
            test::runTask(engine->disconnect());
            EXPECT_EQ(engine->lastError(), "");
        }
        EXPECT_TRUE(node.waitForNoClients());
        EXPECT_FALSE(g_file_test(marker.c_str(), G_FILE_TEST_EXISTS));
        EXPECT_EQ(test::readText(target), "the administrator's file\n");
        EXPECT_EQ(proxy.connections(), 0);
    }
}

// OpenVPN asks the management interface for what it would otherwise ask as
// administrator on a console or through a prompt program; the engine answers
// nothing and stops the run.
TEST(RootSide, AProfileThatNeedsAPasswordStopsWithNoRootProcessLeft) {
    QEL_RUN_AS_NOBODY();
    // An HTTP proxy that wants credentials from everyone: OpenVPN told "auto"
    // then asks for them.
    ProxyTrap proxy("HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"qel\"\r\n\r\n");
    struct Case {
        std::string name;
        OpenVpnNode::Transport transport;
        ClientProfileOptions options;
        std::string question;
    };
    for (const auto& c : std::vector<Case>{
             // An inline key under a passphrase: refused before anything
             // runs as administrator.
             {"encrypted key", OpenVpnNode::Transport::Udp, {.encryptedKey = true}, ""},
             {"proxy credentials",
              OpenVpnNode::Transport::Tcp,
              {.extraLines = "http-proxy 127.0.0.1 " + std::to_string(proxy.port()) + " auto\n"},
              "'HTTP Proxy' username/password"},
         }) {
        SCOPED_TRACE(c.name);
        OpenVpnNode node(c.transport);
        EngineRecorder r;
        auto engine = r.engine(node.engineConfig());
        std::string failure;
        try {
            test::runTask(engine->connect(node.clientProfile(c.options)), 60000);
        } catch (const EngineError& e) {
            failure = e.what();
        }
        EXPECT_TRUE(test::runUntil([&] { return r.stage() == "disconnected"; }, 20000)) << failure;
        EXPECT_EQ(engine->lastError(), "This profile needs a password that TAVRIO QEL cannot supply.");
        if (c.question.empty()) {
            EXPECT_EQ(failure, "This profile needs a password that TAVRIO QEL cannot supply.");
            EXPECT_EQ(r.logsContaining("MGMT >"), 0);
        } else {
            EXPECT_EQ(r.logsContaining("MGMT >PASSWORD:Need " + c.question), 1);
        }
        EXPECT_TRUE(node.waitForNoClients());
    }
}
