/*
 * Carries out the DNS changes of one link and undoes them. chooseBackend finds which service to
 * use, and the caller keeps that choice in the record; applyDns and revertDns follow the record
 * and do not choose again, so the undo reaches the service that got the settings. The resolved
 * path sends its bus methods through call, and the resolvconf path runs a program through
 * runResolvconf. The caller's deadline is shared by the steps, and failures come back as false
 * with a text in error.
 */
#include "dns_backend.h"

#include <arpa/inet.h>
#include <systemd/sd-bus.h>

#include <cstring>
#include <memory>

namespace qel::dns_step {

namespace {

constexpr const char* kResolved = "org.freedesktop.resolve1";
constexpr const char* kResolvedPath = "/org/freedesktop/resolve1";
constexpr const char* kResolvedManager = "org.freedesktop.resolve1.Manager";
const std::vector<std::string_view> kResolvconfPaths{"/usr/sbin/resolvconf", "/sbin/resolvconf"};

struct BusRelease {
    // Flushes queued messages before closing, and drops the reference. unique_ptr does not call
    // this for a null bus.
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageRelease {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Bus = std::unique_ptr<sd_bus, BusRelease>;
using Message = std::unique_ptr<sd_bus_message, MessageRelease>;

// Owns the error that sd-bus fills in, so its strings are freed on each way out of call.
class BusError {
public:
    ~BusError() { sd_bus_error_free(&error_); }
    sd_bus_error* get() { return &error_; }
    std::string text(int code) const {
        if (error_.message) return error_.message;
        // sd-bus reports failure as a negative errno, while strerror wants the positive number:
        // -110 is looked up as 110. This serves failures that left no message in error_.
        return std::strerror(code < 0 ? -code : code);
    }

private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

// Turns the shared deadline into a timeout for one call: 2 s left gives 2000000. With the deadline
// past, left is negative and the call still gets 1000, that is 1 ms, so it fails soon instead of
// waiting.
uint64_t remainingUsec(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    return left > 1000 ? uint64_t(left) : 1000;  // 0 would mean sd-bus's 25 s default
}

Bus openSystemBus() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return nullptr;
    return Bus(bus);
}

// Calls a method whose arguments `fill` appends; true on success.
template <typename Fill>
bool call(sd_bus* bus, const char* destination, const char* path, const char* interface, const char* member,
          Clock::time_point deadline, Fill fill, std::string& error, Message* reply = nullptr) {
    sd_bus_message* raw = nullptr;
    // Each step runs only while r is not negative, so the first failure skips the rest and its
    // code reaches the error text. raw stays null if the message cannot be made, which the owner
    // accepts.
    int r = sd_bus_message_new_method_call(bus, &raw, destination, path, interface, member);
    Message message(raw);
    if (r >= 0) r = fill(message.get());
    BusError busError;
    sd_bus_message* answer = nullptr;
    if (r >= 0) r = sd_bus_call(bus, message.get(), remainingUsec(deadline), busError.get(), &answer);
    // Owned even when the caller wants no reply, so that the answer is released.
    Message owned(answer);
    if (r < 0) {
        error = std::string(member) + ": " + busError.text(r);
        return false;
    }
    if (reply) *reply = std::move(owned);
    return true;
}

// Asks the bus itself whether the name has an owner, which does not start the service as a call to
// it could. A failed question counts as not running.
bool resolvedRuns(sd_bus* bus, Clock::time_point deadline) {
    std::string ignored;
    Message reply;
    if (!call(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner", deadline,
            [](sd_bus_message* m) { return sd_bus_message_append(m, "s", kResolved); }, ignored, &reply))
        return false;
    // sd-bus writes a boolean as an int, so a C++ bool would be too small here.
    int owned = 0;
    return sd_bus_message_read(reply.get(), "b", &owned) >= 0 && owned;
}

// Writes the arguments of SetLinkDNS: the link index, then an array with one structure of family
// and raw address bytes for each server.
int appendServers(sd_bus_message* m, int ifindex, const std::vector<std::string>& servers) {
    int r = sd_bus_message_append(m, "i", ifindex);
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(iay)");
    for (const auto& server : servers) {
        unsigned char bytes[16];
        const int family = server.find(':') == std::string::npos ? AF_INET : AF_INET6;
        // A server that is not a numeric address is left out and the others are still sent. After
        // a failed append r stays negative, so the remaining servers are passed over and the error
        // is returned.
        if (r < 0 || inet_pton(family, server.c_str(), bytes) != 1) continue;
        r = sd_bus_message_open_container(m, 'r', "iay");
        if (r >= 0) r = sd_bus_message_append(m, "i", family);
        // inet_pton leaves the address in network order, the order resolved expects: 4 bytes for
        // IPv4, 16 for IPv6.
        if (r >= 0) r = sd_bus_message_append_array(m, 'y', bytes, family == AF_INET ? 4 : 16);
        if (r >= 0) r = sd_bus_message_close_container(m);
    }
    return r >= 0 ? sd_bus_message_close_container(m) : r;
}

int appendDomains(sd_bus_message* m, int ifindex, const std::vector<std::string>& domains, bool routeAll) {
    int r = sd_bus_message_append(m, "i", ifindex);
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(sb)");
    // The 0 says the domain is not for routing only, so it also serves as a search domain for
    // short names.
    for (const auto& domain : domains)
        if (r >= 0) r = sd_bus_message_append(m, "(sb)", domain.c_str(), 0);
    if (r >= 0 && routeAll) r = sd_bus_message_append(m, "(sb)", "~.", 1);
    return r >= 0 ? sd_bus_message_close_container(m) : r;
}

// Sends servers, then domains, then the default route, and stops at the first failure. What was
// already set stays on the link until revertDns takes it back.
bool applyResolved(const DnsRecord& record, bool routeAll, Clock::time_point deadline, std::string& error) {
    auto bus = openSystemBus();
    if (!bus) {
        error = "The system bus cannot be reached.";
        return false;
    }
    const int index = record.ifindex;
    const auto& applied = record.applied;
    if (!call(
            bus.get(), kResolved, kResolvedPath, kResolvedManager, "SetLinkDNS", deadline,
            [&](sd_bus_message* m) { return appendServers(m, index, applied.servers); }, error))
        return false;
    // Skipped when there is no domain to send.
    if ((!applied.domains.empty() || routeAll) &&
        !call(
            bus.get(), kResolved, kResolvedPath, kResolvedManager, "SetLinkDomains", deadline,
            [&](sd_bus_message* m) { return appendDomains(m, index, applied.domains, routeAll); }, error))
        return false;
    return !routeAll || call(
                            bus.get(), kResolved, kResolvedPath, kResolvedManager, "SetLinkDefaultRoute", deadline,
                            [&](sd_bus_message* m) { return sd_bus_message_append(m, "ib", index, 1); }, error);
}

// RevertLink drops all DNS settings of the link at once, so it needs only the index and also
// clears a partly applied set.
bool revertResolved(int ifindex, Clock::time_point deadline, std::string& error) {
    auto bus = openSystemBus();
    if (!bus) {
        error = "The system bus cannot be reached.";
        return false;
    }
    return call(
        bus.get(), kResolved, kResolvedPath, kResolvedManager, "RevertLink", deadline,
        [&](sd_bus_message* m) { return sd_bus_message_append(m, "i", ifindex); }, error);
}

// args must not be empty, since the error text uses its first entry.
bool runResolvconf(const std::vector<std::string>& args, const std::string& input, Clock::time_point deadline,
                   int outputFd, std::string& error) {
    const auto program = findRootProgram(kResolvconfPaths);
    if (!program) {
        error = "resolvconf is missing or not protected by the administrator.";
        return false;
    }
    const int status = runProgram(*program, args, input, deadline, outputFd);
    if (status == 0) return true;
    // A positive status is named, as in "/sbin/resolvconf -a failed with status 1."; a negative
    // one is no exit status, so the text ends after "failed".
    error =
        *program + " " + args.front() + " failed" + (status < 0 ? "." : " with status " + std::to_string(status) + ".");
    return false;
}

}  // namespace

// Index 7 gives "vpn7.tavrio-qel". Adding and deleting must use the same name, or resolvconf would
// keep the entry.
std::string resolvconfName(int ifindex) { return "vpn" + std::to_string(ifindex) + ".tavrio-qel"; }

std::string resolvConfText(const DnsSettings& settings) {
    std::string text;
    for (const auto& server : settings.servers) text += "nameserver " + server + "\n";
    if (!settings.domains.empty()) {
        // All domains share one line, because in resolv.conf a later search line replaces an
        // earlier one. Domains a and b give "search a b".
        text += "search";
        for (const auto& domain : settings.domains) text += " " + domain;
        text += "\n";
    }
    return text;
}

Backend chooseBackend(Clock::time_point deadline) {
    // Without a bus, or without resolved on it, the choice falls through to resolvconf.
    if (auto bus = openSystemBus(); bus && resolvedRuns(bus.get(), deadline)) return Backend::Resolved;
    return findRootProgram(kResolvconfPaths) ? Backend::Resolvconf : Backend::None;
}

bool applyDns(const DnsRecord& record, bool routeAll, Clock::time_point deadline, int outputFd, std::string& error) {
    switch (record.backend) {
        case Backend::Resolved:
            return applyResolved(record, routeAll, deadline, error);
        case Backend::Resolvconf:
            return runResolvconf({"-a", resolvconfName(record.ifindex)}, resolvConfText(record.applied), deadline,
                                 outputFd, error);
        case Backend::None:
            break;
    }
    // With no backend there is nothing to do, which counts as success and leaves error untouched.
    return true;
}

bool revertDns(const DnsRecord& record, Clock::time_point deadline, int outputFd, std::string& error) {
    switch (record.backend) {
        case Backend::Resolved:
            return revertResolved(record.ifindex, deadline, error);
        case Backend::Resolvconf:
            // Deleting needs only the record name, so the program gets empty input.
            return runResolvconf({"-d", resolvconfName(record.ifindex)}, "", deadline, outputFd, error);
        case Backend::None:
            break;
    }
    return true;
}

}  // namespace qel::dns_step
