#pragma once
// Rules about the addresses that the web tabs see: which pages sign the user
// out, which belong to the card payment provider, which host lies on a domain.

#include <optional>
#include <string>

namespace qel {

// True when host is domain itself or one of its subdomains (both compared
// without regard to case; an empty host or domain never matches).
bool hostInDomain(const std::string& host, const std::string& domain);

// True when the URL, lowercased, contains "customer-logout", "/logout" or
// "action=logout".
bool isLogoutUrl(const std::string& url);

// True when the URL's scheme is "https" and its host is the card payment
// provider's domain (a setting) or ends with "." and that domain.
bool isCardPaymentPage(const std::string& url);

// The URL with its query parameter name set to value: an existing parameter
// of that name takes the value in its place, others stay as they were.
// Nothing when the URL does not parse.
std::optional<std::string> withQueryParameter(const std::string& url, const std::string& name,
                                              const std::string& value);

}  // namespace qel
