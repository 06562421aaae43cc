#pragma once
// Every setting of the program with its default. There is no configuration
// file: each setting can be overridden by an environment variable, which is
// how tests, the demo service and staging point the client elsewhere.

#include <string>
#include <vector>

namespace qel {

struct Settings {
    std::string serviceBaseUrl;            // QEL_SERVICE_URL, scheme and host
    std::string ipEchoUrl;                 // QEL_IP_ECHO_URL
    std::string geojsUrl;                  // QEL_GEOJS_URL
    std::string ipwhoUrl;                  // QEL_IPWHO_URL
    std::string ipinfoUrl;                 // QEL_IPINFO_URL
    std::string ipapiUrl;                  // QEL_IPAPI_URL
    std::string countryIsUrl;              // QEL_COUNTRY_IS_URL
    std::string flagImageUrl;              // QEL_FLAG_URL
    std::string cardPaymentDomain;         // QEL_CARD_PAYMENT_DOMAIN
    std::vector<std::string> walletHosts;  // QEL_WALLET_HOSTS, comma-separated
    unsigned socialLoopbackPort = 0;       // QEL_SOCIAL_LOOPBACK_PORT, 1 to 65535
    // The only schemes that leave the embedded browser for another
    // application (besides https links to the wallet hosts); fixed.
    std::vector<std::string> outsideSchemes;

    // The host name of the service base URL ("" when it does not parse).
    std::string serviceDomain() const;

    // The settings in force, read from the environment on first use.
    static const Settings& get();
    // Reads the environment again (tests change it between cases).
    static void reload();
    // The values without any environment override.
    static Settings defaults();
};

}  // namespace qel
