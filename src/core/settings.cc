/*
 * Holds the one Settings value that the program shares. reload() starts from defaults(), lays the
 * environment's values over them and stores the result; get() does this on first use. Variables
 * that are unset or empty leave the default.
 */
#include "core/settings.h"

#include <glib.h>

#include <cstdlib>
#include <optional>
#include <sstream>

#include "core/gobject_ptr.h"
#include "core/text.h"

namespace qel {

namespace {

std::optional<Settings>& current() {
    static std::optional<Settings> settings;
    return settings;
}

void fromEnv(std::string& value, const char* name) {
    const char* v = std::getenv(name);
    if (v && *v) value = v;
}

}  // namespace

Settings Settings::defaults() {
    Settings s;
    s.serviceBaseUrl = QEL_DEFAULT_SERVICE_URL;
    s.ipEchoUrl = "https://api.ipify.org";
    s.geojsUrl = "https://get.geojs.io";
    s.ipwhoUrl = "https://ipwho.is";
    s.ipinfoUrl = "https://ipinfo.io";
    s.ipapiUrl = "https://ipapi.co";
    s.countryIsUrl = "https://api.country.is";
    s.flagImageUrl = "https://flagcdn.com";
    s.cardPaymentDomain = "stripe.com";
    s.walletHosts = {"link.trustwallet.com", "metamask.app.link", "link.metamask.io"};
    s.socialLoopbackPort = 43823;
    // Mail, phone and messenger; the coin URIs of a crypto checkout;
    // WalletConnect; and the wallet apps' own schemes.
    s.outsideSchemes = {"mailto", "tel",  "tg",     "bitcoin", "ethereum", "litecoin", "dogecoin",
                        "monero", "tron", "solana", "ton",     "wc",       "trust",    "metamask"};
    return s;
}

// The reference stays bound to the same object across reload(), so its holder sees the new values;
// pointers into the old strings or lists do not survive.
const Settings& Settings::get() {
    if (!current()) reload();
    return *current();
}

void Settings::reload() {
    // Starting from the defaults, not the current values, lets a setting return to its default
    // once its variable is removed.
    Settings s = defaults();
    fromEnv(s.serviceBaseUrl, "QEL_SERVICE_URL");
    fromEnv(s.ipEchoUrl, "QEL_IP_ECHO_URL");
    fromEnv(s.geojsUrl, "QEL_GEOJS_URL");
    fromEnv(s.ipwhoUrl, "QEL_IPWHO_URL");
    fromEnv(s.ipinfoUrl, "QEL_IPINFO_URL");
    fromEnv(s.ipapiUrl, "QEL_IPAPI_URL");
    fromEnv(s.countryIsUrl, "QEL_COUNTRY_IS_URL");
    fromEnv(s.flagImageUrl, "QEL_FLAG_URL");
    fromEnv(s.cardPaymentDomain, "QEL_CARD_PAYMENT_DOMAIN");
    if (const char* hosts = std::getenv("QEL_WALLET_HOSTS"); hosts && *hosts) {
        // The variable replaces the default hosts instead of adding to them. "a.com,,b.com" gives
        // two hosts, as empty pieces are skipped, and "," alone leaves no host at all.
        s.walletHosts.clear();
        std::stringstream in(hosts);
        for (std::string host; std::getline(in, host, ',');) {
            host = trimText(host);
            if (!host.empty()) s.walletHosts.push_back(host);
        }
    }
    if (const char* port = std::getenv("QEL_SOCIAL_LOOPBACK_PORT"); port && *port) {
        guint64 value = 0;
        // The whole text must be a decimal number in the range: "0", "70000" and "80x" are all
        // turned down without a message, and the default port stays.
        if (g_ascii_string_to_unsigned(port, 10, 1, 65535, &value, nullptr)) s.socialLoopbackPort = unsigned(value);
    }
    current() = std::move(s);
}

std::string Settings::serviceDomain() const {
    GUriPtr uri(g_uri_parse(serviceBaseUrl.c_str(), G_URI_FLAGS_NONE, nullptr));
    if (!uri || !g_uri_get_host(uri.get())) return "";
    return g_uri_get_host(uri.get());
}

}  // namespace qel
