/*
 * Checks the built-in settings, their overrides from environment variables and the XDG directory
 * rules. Settings keeps its values for the whole process and reads the environment in reload(), so
 * a test sets variables, reloads, compares, then unsets them and reloads again.
 */
#include "core/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/paths.h"

using namespace qel;

TEST(Settings, DefaultsAreRealPublicAddresses) {
    auto d = Settings::defaults();
    for (const auto* url : {&d.serviceBaseUrl, &d.ipEchoUrl, &d.geojsUrl, &d.ipwhoUrl, &d.ipinfoUrl, &d.ipapiUrl,
                            &d.countryIsUrl, &d.flagImageUrl}) {
        // rfind with position 0 can match only at the start, which makes it a prefix test.
        EXPECT_EQ(url->rfind("https://", 0), 0u) << *url;
        // Paths such as "/checkout/" are appended to the service URL, so a slash at its end would
        // be doubled.
        EXPECT_NE(url->back(), '/') << *url;
    }
    EXPECT_EQ(d.walletHosts.size(), 3u);
    EXPECT_FALSE(d.cardPaymentDomain.empty());
}

TEST(Settings, EnvironmentOverridesEachSetting) {
    setenv("QEL_SERVICE_URL", "http://127.0.0.1:8080", 1);
    setenv("QEL_WALLET_HOSTS", " a.example , b.example,,c.example", 1);
    setenv("QEL_IP_ECHO_URL", "", 1);  // empty means not set
    Settings::reload();
    const auto& s = Settings::get();
    EXPECT_EQ(s.serviceBaseUrl, "http://127.0.0.1:8080");
    // The domain is the host alone, without scheme or port.
    EXPECT_EQ(s.serviceDomain(), "127.0.0.1");
    // Items are trimmed and empty ones dropped, so the doubled comma adds no host.
    EXPECT_EQ(s.walletHosts, (std::vector<std::string>{"a.example", "b.example", "c.example"}));
    EXPECT_EQ(s.ipEchoUrl, Settings::defaults().ipEchoUrl);
    unsetenv("QEL_SERVICE_URL");
    unsetenv("QEL_WALLET_HOSTS");
    unsetenv("QEL_IP_ECHO_URL");
    Settings::reload();
    EXPECT_EQ(Settings::get().serviceBaseUrl, Settings::defaults().serviceBaseUrl);
}

TEST(Settings, TheSignInPortIsANumberFrom1To65535) {
    // The whole text must be a number in range. Otherwise the default 43823 stays: "65536" is one
    // too high, while "80x" and " 80" are refused for the extra character.
    for (auto [value, port] : {std::pair{"50123", 50123u},
                               {"1", 1u},
                               {"65535", 65535u},
                               {"0", 43823u},
                               {"65536", 43823u},
                               {"80x", 43823u},
                               {"-5", 43823u},
                               {" 80", 43823u},
                               {"", 43823u}}) {
        setenv("QEL_SOCIAL_LOOPBACK_PORT", value, 1);
        Settings::reload();
        EXPECT_EQ(Settings::get().socialLoopbackPort, port) << value;
    }
    unsetenv("QEL_SOCIAL_LOOPBACK_PORT");
    Settings::reload();
}

TEST(Paths, DataDirFollowsXdgRules) {
    setenv("HOME", "/home/someone", 1);
    setenv("XDG_DATA_HOME", "/data/x", 1);
    EXPECT_EQ(dataDir(), "/data/x");
    // An empty variable counts as unset, so the path under HOME is used.
    setenv("XDG_DATA_HOME", "", 1);
    EXPECT_EQ(dataDir(), "/home/someone/.local/share");
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(dataDir(), "/home/someone/.local/share");
    unsetenv("HOME");
    // With no HOME either, the temporary directory stands in for the home directory.
    EXPECT_EQ(homeDir(), tempDir());
}
