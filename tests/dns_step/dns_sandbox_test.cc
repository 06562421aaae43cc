// The DNS step and the helper's undo as OpenVPN and the helper run them, as
// root inside a DNS sandbox (tests/support/dns-sandbox): a tunnel device and
// a gateway of their own, the recording systemd-resolved or resolvconf
// stand-in, and a session directory under the sandbox's /run.

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/child_process.h"
#include "support/needs.h"

using namespace qel::test;
using testing::HasSubstr;
using testing::Not;

namespace {

// Shell functions for the driver scripts: a tunnel device tun7 (and tun8),
// a gateway 10.0.0.1 on qv0, the routes OpenVPN would have added through
// it, a session directory S, and `step DEV STEP [VAR=VALUE...]` running
// the DNS step there as OpenVPN does (nothing but its own variables).
constexpr const char* kPrelude = R"sh(
set -e
for d in tun7 tun8; do ip tuntap add $d mode tun; ip link set $d up; done
ip link add qv0 type veth peer name qv1
ip addr add 10.0.0.2/24 dev qv0; ip link set qv0 up; ip link set qv1 up
ip route add 192.0.2.1/32 via 10.0.0.1
ip route add 198.51.100.0/24 via 10.0.0.1
ip route add 203.0.113.0/24 via 10.0.0.1
S=/run/tavrio-qel/session-0-T1abcd
install -d -m 0711 /run/tavrio-qel $S
cd $S
step() { local dev=$1 name=$2; shift 2; env -i dev=$dev "$@" "$DNS_STEP" $name; }
PUSH=(foreign_option_1="dhcp-option DNS 10.8.0.1" foreign_option_2="dhcp-option DOMAIN /*/*"
      foreign_option_3="dhcp-option DOMAIN-SEARCH corp.example" foreign_option_4="dhcp-option DNS6 fd00::53")
ROUTES=(trusted_ip=192.0.2.1 route_net_gateway=10.0.0.1 route_network_1=198.51.100.0
        route_netmask_1=255.255.255.0 route_gateway_1=10.0.0.1)
)sh";

struct Sandbox {
    std::string record = makeScratchDir("qel-dns-test");
    ~Sandbox() { removeTree(record); }

    // Runs the script after the prelude; its output and exit status.
    std::string run(bool resolved, const std::string& script, int* status = nullptr) {
        std::vector<std::string> argv{QEL_DNS_SANDBOX, "--record", record};
        if (resolved) argv.insert(argv.end(), {"--resolve1", QEL_FAKE_RESOLVE1});
        argv.insert(argv.end(), {"--", "bash", "-c", std::string(kPrelude) + script + "\n"});
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        std::vector<std::string> env{std::string("DNS_STEP=") + QEL_DNS_STEP, std::string("UNDO=") + QEL_UNDO_RUNNER,
                                     "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        char* out = nullptr;
        int wait = 0;
        GError* error = nullptr;
        g_spawn_sync(nullptr, args.data(), envp.data(), G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr, &out, nullptr,
                     &wait, &error);
        if (error) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
        }
        std::string text = out ? out : "";
        g_free(out);
        if (status) *status = g_spawn_check_wait_status(wait, nullptr) ? 0 : 1;
        return text;
    }
    std::string file(const std::string& name) const { return readText(record + "/" + name); }
};

}  // namespace

// Up applies what it keeps through the backend that runs, route-up records
// the routes; OpenVPN then ends without its down step (SIGKILL), and the
// helper's undo takes back the DNS settings and the routes through the
// machine's gateway, and nothing else.
TEST(DnsSandbox, UndoTakesBackWhatUpAppliedOnBothBackends) {
    QEL_NEEDS_ROOT("for the namespaces");
    for (bool resolved : {true, false}) {
        SCOPED_TRACE(resolved ? "systemd-resolved" : "resolvconf");
        Sandbox box;
        const auto out = box.run(resolved, R"sh(
step tun7 up "${PUSH[@]}"
step tun7 route-up "${ROUTES[@]}"
echo "index $(ip -o link show tun7 | cut -d: -f1)"
"$UNDO" $S
"$UNDO" $S
echo "left: $(ls $S)"
ip -4 route show | sed 's/^/route: /'
)sh");
        EXPECT_THAT(out, HasSubstr("tavrio-qel-dns: Dropped a pushed option: dhcp-option DOMAIN /*/*"));
        EXPECT_THAT(out, HasSubstr("left: \n"));
        EXPECT_THAT(out, Not(HasSubstr("192.0.2.1")));
        EXPECT_THAT(out, Not(HasSubstr("198.51.100.0")));
        EXPECT_THAT(out, HasSubstr("route: 203.0.113.0/24 via 10.0.0.1"));
        const auto index =
            out.substr(out.find("index ") + 6, out.find('\n', out.find("index ")) - out.find("index ") - 6);
        if (resolved) {
            EXPECT_EQ(box.file("resolve1.calls"), "Started\nSetLinkDNS " + index +
                                                      " 10.8.0.1 fd00::53\nSetLinkDomains " + index +
                                                      " corp.example\nRevertLink " + index + "\n");
            EXPECT_EQ(box.file("resolve1.links"), "");
            EXPECT_EQ(box.file("resolvconf.calls"), "");
        } else {
            const auto name = "vpn" + index + ".tavrio-qel";
            EXPECT_FALSE(g_file_test((box.record + "/resolvconf/" + name).c_str(), G_FILE_TEST_EXISTS));
            EXPECT_EQ(box.file("resolvconf.calls"), "-a " + name +
                                                        "\n  nameserver 10.8.0.1\n  nameserver fd00::53\n  search "
                                                        "corp.example\n-d " +
                                                        name + "\n");
        }
    }
}

// Route-up and down act only on the device that up recorded; down then
// takes the settings back itself.
TEST(DnsSandbox, LaterStepsIgnoreAnotherDevice) {
    QEL_NEEDS_ROOT("for the namespaces");
    Sandbox box;
    const auto out = box.run(true, R"sh(
step tun7 up "${PUSH[@]}"
step tun8 route-up "${ROUTES[@]}"
step tun8 down
echo "after other: $(cut -d' ' -f2- /run/qel-test-dns/resolve1.links | tr '\n' ,) $(ls)"
step tun7 down
echo "after own: $(cat /run/qel-test-dns/resolve1.links) $(ls)"
)sh");
    EXPECT_THAT(out, HasSubstr("Device tun8 is not the one this session set up; nothing done."));
    EXPECT_THAT(out, HasSubstr("after other: dns 10.8.0.1,dns fd00::53,domain corp.example, dns.record\n"));
    EXPECT_THAT(out, HasSubstr("after own:  \n"));
}

// Nothing is done for a user's pkexec, outside a session directory, or in
// one that others may write to.
TEST(DnsSandbox, RefusesPkexecAndUntrustedDirectories) {
    QEL_NEEDS_ROOT("for the namespaces");
    Sandbox box;
    const auto out = box.run(true, R"sh(
set +e
PKEXEC_UID=1000 "$DNS_STEP" up; echo "pkexec: $?"
mkdir -p /run/tavrio-qel/notsession-1; cd /run/tavrio-qel/notsession-1
step tun7 up "${PUSH[@]}"; echo "name: $?"
install -d -m 0777 /run/tavrio-qel/session-0-Open01; cd /run/tavrio-qel/session-0-Open01
step tun7 up "${PUSH[@]}"; echo "writable: $? $(ls)"
cd $S; step nosuch0 up "${PUSH[@]}"; echo "device: $? $(ls)"
)sh");
    EXPECT_THAT(out, HasSubstr("Refused: started through pkexec.\npkexec: 1\n"));
    EXPECT_THAT(out, HasSubstr("is not a session directory.\nname: 1\n"));
    EXPECT_THAT(out, HasSubstr("is not the administrator's.\nwritable: 1 \n"));
    EXPECT_THAT(out, HasSubstr("No such device: nosuch0; DNS settings left alone.\ndevice: 0 \n"));
    EXPECT_EQ(box.file("resolve1.calls"), "Started\n");
}
