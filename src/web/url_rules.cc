#include "web/url_rules.h"

#include <glib.h>

#include <algorithm>
#include <vector>

#include "core/gobject_ptr.h"
#include "core/settings.h"
#include "core/text.h"

namespace qel {

namespace {

std::string decoded(const std::string& part) {
    GCharPtr text(g_uri_unescape_string(part.c_str(), nullptr));
    return text ? text.get() : part;
}

}  // namespace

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
    if (!uri || !g_uri_get_host(uri.get())) return false;
    if (std::string(g_uri_get_scheme(uri.get())) != "https") return false;
    return hostInDomain(g_uri_get_host(uri.get()), Settings::get().cardPaymentDomain);
}

std::optional<std::string> withQueryParameter(const std::string& url, const std::string& name,
                                              const std::string& value) {
    GUriPtr uri(g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr));
    if (!uri) return std::nullopt;
    auto hash = url.find('#');
    std::string fragment = hash == std::string::npos ? "" : url.substr(hash);
    std::string rest = url.substr(0, hash);
    auto mark = rest.find('?');
    std::string base = rest.substr(0, mark);
    std::string query = mark == std::string::npos ? "" : rest.substr(mark + 1);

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
        if (!part.empty()) {
            auto key = part.substr(0, part.find('='));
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
