#include "client_namespace.h"

#include <dirent.h>
#include <glib/gstdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "child_process.h"
#include "loop.h"
#include "netns_node.h"

namespace qel::test {

namespace {

const char* const kRecords = "/run/qel-client";
const char* const kBusSocket = "/run/dbus/system_bus_socket";
// The starter's namespaces, "<mnt inode>:<net inode>"; PID 1's cannot be
// read in every container.
const char* const kStarterNamespaces = "QEL_STARTER_NAMESPACES";

// Keeps what it is given per record name, as resolvconf keeps a file per
// interface, and a log of every call.
const char* const kRecordingResolvconf = R"(#!/bin/sh
records=/run/qel-client/resolvconf
[ "$1" = "-f" ] && shift
case "$1:$2" in
  -a:*/*|-d:*/*|-a:|-d:) echo "resolvconf: bad record name" >&2; exit 1 ;;
  -a:*) text=$(cat); printf -- '-a %s\n%s\n' "$2" "$text" >> "$records.calls"
        printf '%s\n' "$text" > "$records/$2" ;;
  -d:*) printf -- '-d %s\n' "$2" >> "$records.calls"; rm -f "$records/$2" ;;
  *) printf '%s\n' "$*" >> "$records.calls" ;;
esac
)";

const char* const kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";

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

void mountOrThrow(const char* source, const char* target, const char* type, const std::string& options) {
    if (mount(source, target, type, MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        throw std::runtime_error(std::string("client side: cannot mount ") + type + " on " + target + ": " +
                                 std::strerror(errno));
}

void makeDir(const std::string& path, mode_t mode) {
    if (g_mkdir_with_parents(path.c_str(), int(mode)) != 0)
        throw std::runtime_error("client side: cannot make " + path);
    chmod(path.c_str(), mode);
}

}  // namespace

std::vector<std::string> clientNamespaceCommand(const NetnsNode& node) {
    if (node.clientNamespace().empty()) throw std::logic_error("the node was made without a client namespace");
    return {"/usr/bin/env",
            std::string(kStarterNamespaces) + "=" + ownNamespaces(),
            NetnsNode::ipProgram(),
            "netns",
            "exec",
            node.clientNamespace(),
            "/usr/bin/unshare",
            "--mount",
            "--propagation",
            "private",
            "--"};
}

ClientSide::ClientSide() {
    if (geteuid() != 0) throw std::runtime_error("client side: needs root");
    // The one guard between these mounts and the machine's own /run: both
    // namespaces differ from those of the test that started this process.
    const char* starter = std::getenv(kStarterNamespaces);
    if (!starter) throw std::runtime_error("client side: not started through clientNamespaceCommand()");
    const auto own = ownNamespaces();
    const std::string theirs = starter;
    const auto split = own.find(':');
    const auto theirSplit = theirs.find(':');
    if (split == std::string::npos || theirSplit == std::string::npos ||
        own.substr(0, split) == theirs.substr(0, theirSplit) || own.substr(split) == theirs.substr(theirSplit))
        throw std::runtime_error("client side: refusing to run in the namespaces of the test that started it");

    mountOrThrow("tmpfs", "/run", "tmpfs", "mode=0755,size=64m");
    const std::string records = kRecords;
    makeDir(records + "/resolvconf", 0755);
    makeDir(records + "/upper", 0755);
    makeDir(records + "/work", 0755);
    makeDir("/run/dbus", 0755);
    writeText(records + "/upper/resolvconf", kRecordingResolvconf);
    chmod((records + "/upper/resolvconf").c_str(), 0755);
    mountOrThrow("overlay", "/usr/sbin", "overlay",
                 "lowerdir=/usr/sbin,upperdir=" + records + "/upper,workdir=" + records + "/work");

    // Routes compared before and after a session must not be still
    // settling: the veth's IPv6 link-local address waits out its duplicate
    // address detection (about 2 s) before its route appears.
    const auto ip = NetnsNode::ipProgram();
    if (!runUntil([&] { return runProgram({ip, "-6", "addr", "show", "tentative"}).out.empty(); }, 10000))
        throw std::runtime_error("client side: IPv6 addresses stayed tentative");

    writeText(records + "/bus.conf", kBusConfig);
    bus_ = startEndingWithParent({"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + records + "/bus.conf"});
    if (!runUntil([] { return g_file_test(kBusSocket, G_FILE_TEST_EXISTS); }, 5000))
        throw std::runtime_error("client side: the private system bus did not start");
}

ClientSide::~ClientSide() { stopGently(std::move(bus_)); }

std::map<std::string, std::string> ClientSide::resolvconfState() const {
    std::map<std::string, std::string> state;
    const auto dir = std::string(kRecords) + "/resolvconf";
    if (DIR* listing = opendir(dir.c_str())) {
        while (const dirent* entry = readdir(listing))
            if (entry->d_name[0] != '.') state[entry->d_name] = readText(dir + "/" + entry->d_name);
        closedir(listing);
    }
    return state;
}

std::string ClientSide::resolvconfCalls() const { return readText(std::string(kRecords) + "/resolvconf.calls"); }

std::string ClientSide::routes() {
    const auto ip = NetnsNode::ipProgram();
    return runProgram({ip, "route", "show", "table", "all"}).out +
           runProgram({ip, "-6", "route", "show", "table", "all"}).out;
}

std::string ClientSide::systemBusAddress() { return std::string("unix:path=") + kBusSocket; }

}  // namespace qel::test
