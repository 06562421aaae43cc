// What pages post on the bridge, and the page addresses the web tabs judge.
// A link may leave the app only with one of the outside schemes or as an
// https link to a wallet host; an origin is its own origin; a query
// parameter set twice is set once.

#include <glib.h>

#include <algorithm>

#include "core/gobject_ptr.h"
#include "core/settings.h"
#include "core/text.h"
#include "fuzz_check.h"
#include "web/page_message.h"
#include "web/url_rules.h"

using namespace qel;

namespace {

bool listed(const std::string& item, const std::vector<std::string>& list) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

void checkOutsideLink(const std::string& link) {
    if (!mayOpenOutside(link)) return;
    GUriPtr uri(g_uri_parse(link.c_str(), G_URI_FLAGS_NONE, nullptr));
    FUZZ_CHECK(uri);
    const auto scheme = lowerAscii(g_uri_get_scheme(uri.get()));
    const auto& settings = Settings::get();
    if (listed(scheme, settings.outsideSchemes)) return;
    FUZZ_CHECK(scheme == "https");
    const char* host = g_uri_get_host(uri.get());
    FUZZ_CHECK(host && listed(lowerAscii(host), settings.walletHosts));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto posted = fuzz::text(data, size);
    const auto message = readPageMessage(decodePosted(posted));
    if (message.outsideLink) {
        FUZZ_CHECK(!message.back && !message.logout);
        checkOutsideLink(*message.outsideLink);
    }

    const auto origin = originOf(posted);
    if (!origin.empty()) FUZZ_CHECK(originOf(origin) == origin);
    inServiceScope(posted, Settings::get().serviceBaseUrl);
    isCardPaymentPage(posted);
    loadsInView(posted);
    if (auto withOrder = withQueryParameter(posted, "order", "1 2&3"))
        FUZZ_CHECK(withQueryParameter(*withOrder, "order", "1 2&3") == withOrder);
    return 0;
}
