#include "client_namespace.h"

#include <dirent.h>
#include <net/if.h>
#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <stdexcept>

#include "child_process.h"
#include "loop.h"
#include "netns_node.h"

#ifndef QEL_DNS_SANDBOX
#error "QEL_DNS_SANDBOX must name tests/support/dns-sandbox"
#endif

namespace qel::test {

namespace {

// Where dns-sandbox puts the record directory.
const std::string kRecords = "/run/qel-test-dns";
// The starter's namespaces, "<mnt inode>:<net inode>" (PID 1's cannot be
// read in every container).
const char* const kStarterNamespaces = "QEL_STARTER_NAMESPACES";

std::string ownNamespaces() {
    std::string ids;
    for (const char* kind : {"mnt", "net"}) {
        struct stat st {};
        if (stat((std::string("/proc/self/ns/") + kind).c_str(), &st) != 0)
            throw std::runtime_error(std::string("client side: cannot read the ") + kind + " namespace");
        ids += (ids.empty() ? "" : ":") + std::to_string(st.st_ino);
    }
    return ids;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (auto end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start))
        lines.push_back(text.substr(start, end - start));
    return lines;
}

bool sharesANamespace(const std::string& a, const std::string& b) {
    const auto splitA = a.find(':');
    const auto splitB = b.find(':');
    return splitA == std::string::npos || splitB == std::string::npos || a.substr(0, splitA) == b.substr(0, splitB) ||
           a.substr(splitA) == b.substr(splitB);
}

}  // namespace

std::vector<std::string> clientNamespaceCommand(const NetnsNode& node, const std::string& recordDir, ClientDns dns) {
    if (node.clientNamespace().empty()) throw std::logic_error("the node was made without a client namespace");
    // The sandbox makes namespaces of its own unless told it is inside
    // them: here they are the node's client network namespace and fresh
    // mount and PID namespaces.
    std::vector<std::string> argv{"/usr/bin/env",
                                  std::string(kStarterNamespaces) + "=" + ownNamespaces(),
                                  NetnsNode::ipProgram(),
                                  "netns",
                                  "exec",
                                  node.clientNamespace(),
                                  "/usr/bin/unshare",
                                  "--mount",
                                  "--pid",
                                  "--fork",
                                  "--kill-child",
                                  "--mount-proc",
                                  "--propagation",
                                  "private",
                                  "--",
                                  "/usr/bin/env",
                                  "QEL_DNS_SANDBOX=inside",
                                  QEL_DNS_SANDBOX,
                                  "--record",
                                  recordDir};
    if (dns == ClientDns::Resolved) argv.insert(argv.end(), {"--resolve1", QEL_FAKE_RESOLVE1});
    argv.push_back("--");
    return argv;
}

ClientSide::ClientSide() {
    const char* starter = std::getenv(kStarterNamespaces);
    struct stat st {};
    if (!starter || sharesANamespace(ownNamespaces(), starter) || stat(kRecords.c_str(), &st) != 0)
        throw std::runtime_error("client side: not started through clientNamespaceCommand()");
    // Routes compared before and after a session must not be still
    // settling: the veth's IPv6 link-local address waits out its duplicate
    // address detection (about 2 s) before its route appears.
    const auto ip = NetnsNode::ipProgram();
    if (!runUntil([&] { return runProgram({ip, "-6", "addr", "show", "tentative"}).out.empty(); }, 10000))
        throw std::runtime_error("client side: IPv6 addresses stayed tentative");
}

std::map<std::string, std::string> ClientSide::dnsState() const {
    std::map<std::string, std::string> state;
    const auto dir = kRecords + "/resolvconf";
    if (DIR* listing = opendir(dir.c_str())) {
        while (const dirent* entry = readdir(listing))
            if (entry->d_name[0] != '.')
                state["resolvconf/" + std::string(entry->d_name)] = readText(dir + "/" + entry->d_name);
        closedir(listing);
    }
    // resolved forgets a link's settings when the link goes; the stand-in
    // keeps them, so only links that still exist count.
    std::string links;
    for (const auto& line : splitLines(readText(kRecords + "/resolve1.links")))
        if (if_indextoname(unsigned(std::atoi(line.c_str())), std::array<char, IF_NAMESIZE>().data()))
            links += line + "\n";
    if (!links.empty()) state["resolve1.links"] = links;
    return state;
}

std::string ClientSide::dnsCalls() const {
    return readText(kRecords + "/resolvconf.calls") + readText(kRecords + "/resolve1.calls");
}

std::string ClientSide::routes() {
    const auto ip = NetnsNode::ipProgram();
    return runProgram({ip, "route", "show", "table", "all"}).out +
           runProgram({ip, "-6", "route", "show", "table", "all"}).out;
}

}  // namespace qel::test
