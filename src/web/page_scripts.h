#pragma once
// The scripts a web tab runs in the site's pages: one that hides the site's
// own header and the account menu entries the app replaces, and three that
// bridge page events back to the app through the "QelBridge" channel
// ("qel-back", "qel-logout", "qel-open:" followed by a link).

#include <string>
#include <vector>

#include "web/embedded_browser.h"

namespace qel {

// Hides the site header, the Orders, Downloads and Log out menu entries and
// their links in navigation lists; on order pages shows the content alone
// (class "qel-orders-only" on the document element).
std::string hidingScript();
// Escape outside a text field posts "qel-back".
std::string backKeyScript();
// A click on a log-out link or button posts "qel-logout" instead.
std::string signOutScript();
// A click on a link with a non-web scheme or to a wallet app's universal
// link (https:// + one of walletHosts + /) posts "qel-open:" + the link.
std::string outsideLinkScript(const std::vector<std::string>& walletHosts);

// The five scripts of a web tab's view, in order: the hiding script at load
// start and again at load end, then the back-key, sign-out and outside-link
// scripts at load end.
std::vector<PageScript> webTabScripts(const std::vector<std::string>& walletHosts);

// An expression that gives "wait" while the signed link is still being
// followed or the page has no body yet, "yes" when the body has the class
// "logged-in", else "no".
std::string signedInExpression();

}  // namespace qel
