#pragma once
// Stands in for the desktop side of web sign-in in tests: records the URLs
// it is asked to open in the browser and how often the window was raised,
// so that no outside browser starts. The test then plays the browser with a
// real HTTP request to the loopback listener.
//
//   test::RecordingBrowser browser;   // registers itself, unregisters when it goes
//   ... start a sign-in, wait until browser.opened has an entry ...

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/web_auth.h"

namespace qel::test {

class RecordingBrowser : public WebAuthDesktop {
public:
    RecordingBrowser() { WebAuth::registerDesktop(this); }
    ~RecordingBrowser() override { WebAuth::registerDesktop(nullptr); }

    // What openInBrowser answers; when `throws` is set it fails instead.
    bool answer = true;
    bool throws = false;

    std::vector<std::string> opened;
    int raised = 0;

    Task<bool> openInBrowser(std::string url) override {
        opened.push_back(url);
        if (throws) throw std::runtime_error("no browser installed");
        co_return answer;
    }
    void bringToFront() override { ++raised; }
};

}  // namespace qel::test
