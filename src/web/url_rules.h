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

// The one gate of every way out of the embedded browser: true when the URL's
// scheme is one of the settings' outside schemes, or it is an https link to
// one of the wallet hosts on the default port.
bool mayOpenOutside(const std::string& url);

// True for an https link to one of the wallet hosts (default port).
bool isWalletLink(const std::string& url);

// True when a URL of this scheme is shown in the embedded browser itself
// (http, https, about, data, blob); other schemes are ways out.
bool loadsInView(const std::string& url);

// True when the page may use the page bridge: it lies on the origin of
// serviceUrl (scheme, host and port), or is an https page of a subdomain of
// its host on the default port.
bool inServiceScope(const std::string& pageUrl, const std::string& serviceUrl);

// The origin of a URL as pages see it ("http://127.0.0.1:8080",
// "https://example.com"); "" when it does not parse.
std::string originOf(const std::string& url);

// The URL with its query parameter name set to value: an existing parameter
// of that name takes the value in its place, others stay as they were.
// Nothing when the URL does not parse or holds a NUL byte.
std::optional<std::string> withQueryParameter(const std::string& url, const std::string& name,
                                              const std::string& value);

}  // namespace qel
