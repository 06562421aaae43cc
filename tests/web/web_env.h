#pragma once
// What every test with the embedded browser needs: private directories for
// the browser's data, the site served on 127.0.0.1 as the service, and small
// helpers to wait for the browser from a test.

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "core/future.h"
#include "core/task.h"
#include "support/fake_service.h"
#include "support/fake_site.h"
#include "support/loop.h"
#include "web/browser_view.h"

namespace qel::test {

// gtkmm's wrappers need its own initialisation on top of GTK's; a fixture
// holds one of these before any gtkmm widget.
struct GtkmmReady {
    GtkmmReady();
};

// Gives this test process its own HOME and XDG data, cache and config
// directories (under the HOME of the test run), so that the browser's
// cookies of one test never reach another running at the same time.
std::string usePrivateDirectories();

// Points the settings at the fake service: service URL, card payment
// domain "localhost", wallet-link hosts "127.0.0.3" and "127.0.0.4".
void useService(const FakeService& service);

// Stores a sign-in token in a private token file (never in the keyring that
// other test programs share) for the calls that need one.
void storeToken(const std::string& token = "web-test-token");

// Waits until pred holds, for as long as a loaded machine may need (the
// tests run next to each other, each with its own browser processes).
inline bool waitFor(const std::function<bool()>& pred, int ms = 30000) { return runUntil(pred, ms); }

// Waits for a pending result on the main loop (at most ms of real time).
void await(Future<void> future, int ms = 30000);

// Starts the browser and fails the test when it cannot.
void startBrowser();

// The text form of a script expression in the view's page ("" when none).
std::string evalText(BrowserView& view, const std::string& expression);

// A key press and release as GTK delivers them from the keyboard, to the
// window of the widget (which must have the focus).
void sendKey(GtkWidget* widget, unsigned keyval);

// Waits until the expression gives the wanted text in the view's page.
bool waitForText(BrowserView& view, const std::string& expression, const std::string& wanted, int ms = 10000);

}  // namespace qel::test
