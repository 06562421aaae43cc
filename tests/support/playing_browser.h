#pragma once
// A real HTTP client playing the user's browser when it comes back to the
// loopback listener of web sign-in. Like a browser it keeps its connections
// open between requests.

#include <libsoup/soup.h>

#include <string>

#include "core/gobject_ptr.h"

namespace qel::test {

struct Visit {
    unsigned status = 0;
    std::string contentType;   // the whole header
    std::string cacheControl;  // the whole header
    std::string body;
};

class PlayingBrowser {
public:
    PlayingBrowser();

    // Sends one request and iterates the main loop until its answer is
    // read; throws GErrorException when no answer came (nothing listens).
    Visit visit(const std::string& method, const std::string& url);
    Visit get(const std::string& url) { return visit("GET", url); }

private:
    GObjectPtr<SoupSession> session_;
};

}  // namespace qel::test
