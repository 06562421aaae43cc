#pragma once
// Hands a link's DNS settings to the system and takes them back:
// systemd-resolved over the system bus where it runs (SetLinkDNS,
// SetLinkDomains; RevertLink), else resolvconf with the text on its
// standard input under the record name vpn<ifindex>.tavrio-qel (-a; -d).
// Plain C++ with sd-bus.

#include <string>

#include "run_program.h"
#include "session_record.h"

namespace qel::dns_step {

// systemd-resolved when it owns its bus name, else resolvconf when a
// root-protected one exists, else none.
Backend chooseBackend(Clock::time_point deadline);

// Sets record.applied on record.ifindex through record.backend. With
// routeAll, every query goes to this link ("~." and SetLinkDefaultRoute);
// resolved only. A program run on the way writes to outputFd (-1: nowhere).
// On failure, error says why.
bool applyDns(const DnsRecord& record, bool routeAll, Clock::time_point deadline, int outputFd, std::string& error);
// Takes back whatever record.backend holds for the link.
bool revertDns(const DnsRecord& record, Clock::time_point deadline, int outputFd, std::string& error);

// What resolvconf reads for these settings.
std::string resolvConfText(const DnsSettings& settings);
std::string resolvconfName(int ifindex);

}  // namespace qel::dns_step
