/*
 * Judges URLs by their parsed scheme, host and port, and edits query strings. Most rules go
 * through partsOf, which brings both sides of a comparison to one form, and answer false when a
 * URL does not parse. The lists of schemes and hosts come from Settings at each call, so nothing
 * is cached here. withQueryParameter uses the parser only as a check and then works on the text
 * itself, which keeps the rest of the URL unchanged.
 */
#include "web/url_rules.h"

#include <glib.h>

#include <algorithm>
#include <vector>

#include "core/gobject_ptr.h"
#include "core/settings.h"
#include "core/text.h"

namespace qel {

namespace {

// GLib gives null for a broken escape or an escaped NUL; the text then stands as it is, so "100%"
// stays "100%" while "a%20b" becomes "a b".
std::string decoded(const std::string& part) {
    GCharPtr text(g_uri_unescape_string(part.c_str(), nullptr));
    return text ? text.get() : part;
}

struct Parts {
    std::string scheme;
    std::string host;
    int port = -1;  // -1: the scheme's default
};

// Nothing for a URL that does not parse or whose authority has several "@":
// GLib takes the host from after the first, browsers from after the last.
std::optional<Parts> partsOf(const std::string& url) {
    GUriPtr uri(g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr));
    if (!uri) return std::nullopt;
    Parts parts;
    parts.scheme = lowerAscii(g_uri_get_scheme(uri.get()));
    if (const char* host = g_uri_get_host(uri.get())) parts.host = lowerAscii(host);
    if (parts.host.find('@') != std::string::npos) return std::nullopt;
    parts.port = g_uri_get_port(uri.get());
    if ((parts.scheme == "https" && parts.port == 443) || (parts.scheme == "http" && parts.port == 80)) parts.port = -1;
    return parts;
}

// Only the list's items are lowered here; text must already be in lower case.
bool oneOf(const std::string& text, const std::vector<std::string>& list) {
    return std::any_of(list.begin(), list.end(), [&](const std::string& item) { return lowerAscii(item) == text; });
}

}  // namespace

bool mayOpenOutside(const std::string& url) {
    auto parts = partsOf(url);
    return parts && (oneOf(parts->scheme, Settings::get().outsideSchemes) || isWalletLink(url));
}

bool isWalletLink(const std::string& url) {
    auto parts = partsOf(url);
    return parts && parts->scheme == "https" && parts->port == -1 && oneOf(parts->host, Settings::get().walletHosts);
}

bool loadsInView(const std::string& url) {
    auto parts = partsOf(url);
    static const std::vector<std::string> shown = {"http", "https", "about", "data", "blob"};
    return parts && oneOf(parts->scheme, shown);
}

bool inServiceScope(const std::string& pageUrl, const std::string& serviceUrl) {
    auto page = partsOf(pageUrl), service = partsOf(serviceUrl);
    // URLs such as "about:blank" have no host; without this test two of them would count as the
    // same origin.
    if (!page || !service || page->host.empty() || service->host.empty()) return false;
    if (page->scheme == service->scheme && page->host == service->host && page->port == service->port) return true;
    // The dot keeps "notexample.com" out of "example.com". The bare host does not pass here
    // either: it needs the exact match above.
    return page->scheme == "https" && page->port == -1 && page->host.ends_with("." + service->host);
}

std::string originOf(const std::string& url) {
    auto parts = partsOf(url);
    if (!parts || parts->host.empty()) return "";
    std::string origin = parts->scheme + "://";
    // A colon in the host means an IPv6 address, which GLib returns without its brackets; "::1"
    // with port 8080 becomes "[::1]:8080".
    if (parts->host.find(':') == std::string::npos) {
        origin += parts->host;
    } else {
        origin += '[';
        origin += parts->host;
        origin += ']';
    }
    if (parts->port != -1) {
        origin += ':';
        origin += std::to_string(parts->port);
    }
    return origin;
}

bool hostInDomain(const std::string& host, const std::string& domain) {
    if (host.empty() || domain.empty()) return false;
    auto h = lowerAscii(host), d = lowerAscii(domain);
    return h == d || h.ends_with("." + d);
}

bool isLogoutUrl(const std::string& url) {
    auto u = lowerAscii(url);
    return u.find("customer-logout") != std::string::npos || u.find("/logout") != std::string::npos ||
           u.find("action=logout") != std::string::npos;
}

bool isCardPaymentPage(const std::string& url) {
    GUriPtr uri(g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr));
    // The host can be null, and a std::string must not be made from null below.
    if (!uri || !g_uri_get_host(uri.get())) return false;
    if (std::string(g_uri_get_scheme(uri.get())) != "https") return false;
    return hostInDomain(g_uri_get_host(uri.get()), Settings::get().cardPaymentDomain);
}

std::optional<std::string> withQueryParameter(const std::string& url, const std::string& name,
                                              const std::string& value) {
    // GLib would check only the part before a NUL byte; the rest is kept as given.
    if (url.find('\0') != std::string::npos) return std::nullopt;
    GUriPtr uri(g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr));
    if (!uri) return std::nullopt;
    // The fragment is cut off first, so that a "?" inside it is not taken for the start of the
    // query.
    auto hash = url.find('#');
    std::string fragment = hash == std::string::npos ? "" : url.substr(hash);
    std::string rest = url.substr(0, hash);
    auto mark = rest.find('?');
    std::string base = rest.substr(0, mark);
    std::string query = mark == std::string::npos ? "" : rest.substr(mark + 1);

    // With no reserved characters allowed, "&", "=" and "#" in the value are escaped and cannot
    // split the query.
    GCharPtr encodedName(g_uri_escape_string(name.c_str(), nullptr, FALSE));
    GCharPtr encodedValue(g_uri_escape_string(value.c_str(), nullptr, FALSE));
    const std::string pair = std::string(encodedName.get()) + "=" + encodedValue.get();

    // Other parameters are kept byte for byte; the first one of that name
    // takes the new value in its place and later ones of that name go.
    std::vector<std::string> parts;
    bool placed = false;
    std::size_t start = 0;
    while (!query.empty() && start <= query.size()) {
        auto end = query.find('&', start);
        auto part = query.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Empty pieces are dropped: "a=1&&b=2&" comes out as "a=1&b=2" plus the new pair.
        if (!part.empty()) {
            auto key = part.substr(0, part.find('='));
            // This must come before decoding: a "+" stands for a space, but an escaped "%2B" has
            // to stay a plus.
            std::replace(key.begin(), key.end(), '+', ' ');
            if (decoded(key) == name) {
                if (!placed) parts.push_back(pair);
                placed = true;
            } else {
                parts.push_back(part);
            }
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (!placed) parts.push_back(pair);
    std::string joined;
    for (const auto& p : parts) joined += (joined.empty() ? "" : "&") + p;
    return base + "?" + joined + fragment;
}

}  // namespace qel
