#pragma once
// A web tab in a real window (inside the app's scaffold, so that notices and
// the payment confirmation have their place), the fake site as the service,
// a stored token, and a recorder in place of the system browser.

#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <memory>
#include <string>
#include <vector>

#include "support/recording_url_opener.h"
#include "ui/app_scaffold.h"
#include "web/web_tab.h"
#include "web_env.h"

namespace qel::test {

class TabTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Makes the tab as the first page of the window; onBack and onLogout
    // record "back" and "logout" in events (no onLogout when withLogout is false).
    WebTab& makeTab(const std::string& path, bool withLogout = true);
    // Waits until the tab shows a page whose URL contains part and whose
    // load-end scripts have run.
    bool waitForPage(const std::string& part, int ms = 60000);
    // The text form of an expression in the tab's page.
    std::string eval(const std::string& expression);
    // Runs the main loop for ms and tells whether pred held all the time.
    bool staysFor(int ms, const std::function<bool()>& pred);
    // The notice shown at the bottom of the window ("" when none).
    std::string notice();
    // Saves the window as <build>/screenshots/<name>.png; gives the path.
    std::string screenshot(const std::string& name);

    GtkmmReady gtkmm;
    FakeService service;
    FakeSite site{service};
    RecordingUrlOpener opener;
    std::unique_ptr<Gtk::Window> window;
    AppScaffold* scaffold = nullptr;
    WebTab* tab = nullptr;
    std::vector<std::string> events;
};

}  // namespace qel::test
