#pragma once
// Hands a URL to the desktop: the system browser for web pages, a mail or
// messenger program or a wallet app for their own schemes. Tests install a
// recorder in place of the desktop so that nothing outside starts.

#include <string>

#include "core/task.h"

namespace qel {

class UrlOpener {
public:
    virtual ~UrlOpener() = default;

    // True when an application took the URL; false (or an exception) when
    // none would.
    virtual Task<bool> open(std::string url) = 0;
    // Closes a browser view that the app opened inside itself for a URL.
    // The desktop opens every URL in an outside application, so there is
    // never one to close.
    virtual Task<void> closeInAppView() { co_return; }

    // The opener in use: the desktop's unless a test installed another.
    static UrlOpener& current();
    // nullptr restores the desktop's opener.
    static void install(UrlOpener* opener);
};

// The desktop's opener: the application that the user's desktop registered
// as the default for the URL's scheme.
class DesktopUrlOpener : public UrlOpener {
public:
    Task<bool> open(std::string url) override;
};

}  // namespace qel
