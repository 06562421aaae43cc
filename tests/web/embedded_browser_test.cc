// The embedded browser on the real WebKitGTK engine under Xvfb, against the
// fake site on 127.0.0.1.

#include "web/embedded_browser.h"

#include <gtest/gtest.h>
#include <gtkmm.h>
#include <libsoup/soup.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "core/files.h"
#include "core/paths.h"
#include "web/browser_view.h"
#include "web/download_chooser.h"
#include "web/web_module_loader.h"
#include "web/web_tab.h"
#include "web_env.h"

using namespace qel;
using test::evalText;
using test::runFor;
using test::runTask;
using test::waitFor;
using test::waitForText;

namespace {

class Browser : public ::testing::Test {
protected:
    void SetUp() override {
        test::usePrivateDirectories();
        test::useService(service);
    }

    // A view in a shown window, with its events recorded.
    std::shared_ptr<BrowserView> makeView(std::vector<PageScript> scripts = {}) {
        auto view = EmbeddedBrowser::createView(
            std::move(scripts), [this](const std::string& url) { urls.push_back(url); },
            [this](const std::string& url) { loaded.push_back(url); });
        window.add(*Glib::wrap(view->widget()));
        window.set_default_size(800, 600);
        window.show_all();
        return view;
    }

    test::GtkmmReady gtkmm;
    test::FakeService service;
    test::FakeSite site{service};
    Gtk::Window window;
    std::vector<std::string> urls;
    std::vector<std::string> loaded;
};

// The permission bits of a path below the data directory.
unsigned modeOf(const std::string& below) {
    struct stat st {};
    if (stat((dataDir() + below).c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// "domain name" of every cookie in a cookie database, read afresh from disk.
std::set<std::string> storedCookies(const std::string& db) {
    std::set<std::string> names;
    auto jar = adopt(soup_cookie_jar_db_new(db.c_str(), TRUE));
    GSList* all = soup_cookie_jar_all_cookies(jar.get());
    for (GSList* l = all; l; l = l->next) {
        auto* cookie = static_cast<SoupCookie*>(l->data);
        names.insert(std::string(soup_cookie_get_domain(cookie)) + " " + soup_cookie_get_name(cookie));
    }
    g_slist_free_full(all, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
    return names;
}

}  // namespace

TEST_F(Browser, StartIsSharedAndKeepsCookiesUnderTheDataDirectory) {
    auto first = EmbeddedBrowser::start();
    auto second = EmbeddedBrowser::start();
    EXPECT_FALSE(EmbeddedBrowser::started());
    test::await(first, 60000);
    EXPECT_TRUE(second.done());
    EXPECT_TRUE(EmbeddedBrowser::started());
    // bubblewrap runs on this kind of machine: pages are sandboxed.
    EXPECT_TRUE(EmbeddedBrowser::sandboxed());

    auto view = makeView();
    runTask(view->open(service.url("/?qel_app_login=x&redirect_to=%2Fnodes%2F")));
    EXPECT_TRUE(view->isReady());
    auto cookies = runTask(EmbeddedBrowser::allCookies());
    ASSERT_TRUE(cookies.count("127.0.0.1"));
    EXPECT_EQ(cookies["127.0.0.1"][test::FakeSite::sessionCookie], "user1");
    // The cookie store is a file under "tavrio/browser" in the data
    // directory; the directories and the file are the user's alone.
    EXPECT_TRUE(waitFor(
        [] { return g_file_test((dataDir() + "/tavrio/browser/data/cookies.sqlite").c_str(), G_FILE_TEST_EXISTS); }));
    EXPECT_EQ(modeOf("/tavrio/browser"), 0700);
    EXPECT_EQ(modeOf("/tavrio/browser/data"), 0700);
    EXPECT_EQ(modeOf("/tavrio/browser/cache"), 0700);
    EXPECT_EQ(modeOf("/tavrio/browser/data/cookies.sqlite"), 0600);
}

TEST_F(Browser, ForgettingTheSiteWithoutAPageClearsItsCookiesOnDisk) {
    // An earlier run left the service's session and another site's cookie,
    // in directories made open to all; this run never shows a page.
    const auto dir = dataDir() + "/tavrio/browser/data";
    g_mkdir_with_parents(dir.c_str(), 0755);
    const auto db = dir + "/cookies.sqlite";
    {
        auto jar = adopt(soup_cookie_jar_db_new(db.c_str(), FALSE));
        soup_cookie_jar_add_cookie(jar.get(),
                                   soup_cookie_new(test::FakeSite::sessionCookie, "user1", "127.0.0.1", "/", 3600));
        soup_cookie_jar_add_cookie(jar.get(), soup_cookie_new("foreign_pref", "dark", "127.0.0.2", "/", 3600));
    }
    ASSERT_EQ(storedCookies(db),
              (std::set<std::string>{"127.0.0.1 wordpress_logged_in_test", "127.0.0.2 foreign_pref"}));
    runTask(WebTab::forgetServiceSite());
    EXPECT_FALSE(EmbeddedBrowser::started());
    EXPECT_EQ(storedCookies(db), std::set<std::string>{"127.0.0.2 foreign_pref"});
    EXPECT_EQ(modeOf("/tavrio/browser/data"), 0700);
    EXPECT_EQ(modeOf("/tavrio/browser/data/cookies.sqlite"), 0600);
}

TEST_F(Browser, DownloadsAreSavedOnlyWhereTheUserChose) {
    test::startBrowser();
    struct Chooser : DownloadChooser {
        std::vector<std::string> asked;
        std::optional<std::string> answer;
        Task<std::optional<std::string>> choose(std::string name, GtkWindow*) override {
            asked.push_back(name);
            co_return answer;
        }
    } chooser;
    DownloadChooser::install(&chooser);
    const std::string home = std::getenv("HOME");
    auto downloadsUnderHome = [&] {
        int n = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home))
            n += entry.path().filename().string().find("download") != std::string::npos;
        return n;
    };
    auto view = makeView();
    runTask(view->open(service.url("/nodes/")));

    // No place chosen: the download is cancelled and nothing is written.
    runTask(view->navigate(service.url("/download.bin")));
    ASSERT_TRUE(waitFor([&] { return chooser.asked.size() == 1; }));
    EXPECT_EQ(chooser.asked[0], "download.bin");
    runFor(1000);
    EXPECT_EQ(downloadsUnderHome(), 0);

    // A chosen place gets the file, and nothing else is written.
    chooser.answer = home + "/picked.bin";
    runTask(view->navigate(service.url("/download.bin")));
    ASSERT_TRUE(waitFor([&] {
        char* raw = nullptr;
        if (!g_file_get_contents((home + "/picked.bin").c_str(), &raw, nullptr, nullptr)) return false;
        GCharPtr text(raw);
        return std::string(text.get()) == "0123456789";
    }));
    EXPECT_EQ(chooser.asked.size(), 2u);
    EXPECT_EQ(downloadsUnderHome(), 0);
    DownloadChooser::install(nullptr);
}

TEST_F(Browser, StartFailsWithoutADataDirectoryAndIsTriedAgain) {
    // The data directory lies below a plain file: nothing can be made there.
    auto base = std::string(std::getenv("HOME"));
    std::ofstream(base + "/blocker") << "x";
    setenv("XDG_DATA_HOME", (base + "/blocker/data").c_str(), 1);
    auto failed = EmbeddedBrowser::start();
    EXPECT_THROW(test::await(failed), std::exception);
    EXPECT_FALSE(EmbeddedBrowser::started());
    EXPECT_THROW(EmbeddedBrowser::createView({}, {}, {}), std::logic_error);

    setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
    auto retried = EmbeddedBrowser::start();
    test::await(retried, 60000);
    EXPECT_TRUE(EmbeddedBrowser::started());
}

TEST_F(Browser, StartFailsWithoutTheWebModuleAndIsTriedAgain) {
    // Missing, then of another build: the browser cannot start, and nothing
    // needs the module but the start.
    for (const char* module : {QEL_BINARY_DIR "/lib/no_such_module.so", QEL_OTHER_VERSION_MODULE}) {
        useWebModuleForTests(module);
        auto failed = EmbeddedBrowser::start();
        EXPECT_THROW(test::await(failed), std::runtime_error) << module;
        EXPECT_FALSE(EmbeddedBrowser::started());
        EXPECT_FALSE(EmbeddedBrowser::sandboxed());
        EXPECT_THROW(EmbeddedBrowser::createView({}, {}, {}), std::logic_error);
        EXPECT_TRUE(runTask(EmbeddedBrowser::allCookies()).empty());
        EXPECT_EQ(loadedWebRuntime(), nullptr);
    }
    useWebModuleForTests(QEL_BINARY_DIR "/lib/qel_webkit.so");
    test::await(EmbeddedBrowser::start(), 60000);
    EXPECT_TRUE(EmbeddedBrowser::started());
}

TEST_F(Browser, ScriptsRunInOrderAndPageLoadedComesLast) {
    test::startBrowser();
    site.page("/order/", R"(<!doctype html><html><head><script>
        window.log = (window.log || []); window.log.push('page:' + (document.documentElement ? 'doc' : 'none'));
        </script></head><body>x</body></html>)");
    // Each load-end script sees what the one before it did, and the page
    // counts as loaded only after all three.
    auto view = makeView({
        {"window.log = ['start1'];", ScriptTime::atLoadStart},
        {"window.log.push('end1');", ScriptTime::atLoadEnd},
        {"window.log.push('start2');", ScriptTime::atLoadStart},
        {"window.log.push('end2');", ScriptTime::atLoadEnd},
        {"window.log.push('end3:' + window.log.length);", ScriptTime::atLoadEnd},
    });
    runTask(view->open(service.url("/order/")));
    ASSERT_TRUE(waitFor([&] { return loaded.size() == 1; }));
    EXPECT_EQ(loaded[0], service.url("/order/"));
    EXPECT_EQ(evalText(*view, "window.log.join(',')"), "start1,start2,page:doc,end1,end2,end3:5");
    ASSERT_FALSE(urls.empty());
    EXPECT_EQ(urls.back(), service.url("/order/"));

    // Every later page runs them again, also after a move back in history.
    runTask(view->navigate(service.url("/nodes/")));
    ASSERT_TRUE(waitFor([&] { return loaded.size() == 2; }));
    EXPECT_EQ(evalText(*view, "window.log.join(',')"), "start1,start2,end1,end2,end3:4");
    runTask(view->historyBack());
    ASSERT_TRUE(waitFor([&] { return loaded.size() == 3; }));
    EXPECT_EQ(loaded[2], service.url("/order/"));
    EXPECT_EQ(urls.back(), service.url("/order/"));
    EXPECT_EQ(evalText(*view, "window.log.join(',')"), "start1,start2,page:doc,end1,end2,end3:5");
}

TEST_F(Browser, UrlChangesIncludeRedirectsAndInPageMoves) {
    test::startBrowser();
    service.on("GET", "/hop/", test::Reply::redirect("/nodes/"));
    auto view = makeView();
    runTask(view->open(service.url("/hop/")));
    ASSERT_TRUE(waitFor([&] { return loaded.size() == 1; }));
    EXPECT_EQ(urls, (std::vector<std::string>{service.url("/hop/"), service.url("/nodes/")}));
    runTask(view->evaluate("history.pushState({}, '', '/nodes/#more'); 1"));
    ASSERT_TRUE(waitFor([&] { return urls.size() == 3; }));
    EXPECT_EQ(urls[2], service.url("/nodes/#more"));
    EXPECT_EQ(loaded.size(), 1u);  // no load for a move inside the page
}

TEST_F(Browser, EvaluateGivesTextFormsAndScriptErrors) {
    test::startBrowser();
    auto view = makeView();
    runTask(view->open(service.url("/nodes/")));
    EXPECT_EQ(evalText(*view, "1 + 1"), "2");
    EXPECT_EQ(evalText(*view, "'a' + 'b'"), "ab");
    EXPECT_EQ(evalText(*view, "history.length > 1"), "false");
    EXPECT_EQ(evalText(*view, "document.body.classList.contains('logged-in') ? 'yes' : 'no'"), "no");
    EXPECT_THROW(runTask(view->evaluate("throw new Error('boom')")), ScriptError);
    EXPECT_THROW(runTask(view->evaluate("this is not javascript")), ScriptError);
}

TEST_F(Browser, ChannelsCarryTextFromPagesOfTheServiceOriginOnly) {
    test::startBrowser();
    std::vector<std::string> got;
    auto view = makeView();
    runTask(view->open(service.url("/nodes/")));
    runTask(view->setChannels(
        {"QelBridge"}, [&](const std::string& text) { got.push_back(text); }, service.baseUrl()));

    // The page shown when the channels were set has them at once.
    runTask(view->evaluate("window.external.JavaScriptChannel('QelBridge', 'qel-back'); 1"));
    ASSERT_TRUE(waitFor([&] { return got.size() == 1; }));
    EXPECT_EQ(got[0], "qel-back");

    // Later pages have them before their own scripts run; text arrives unchanged.
    site.page("/early/", R"(<!doctype html><html><head><script>
        window.external.JavaScriptChannel('QelBridge', '"quoted" \u00e9 {"a":1}');
        </script></head><body></body></html>)");
    runTask(view->navigate(service.url("/early/")));
    ASSERT_TRUE(waitFor([&] { return got.size() == 2; }));
    EXPECT_EQ(got[1], "\"quoted\" \xc3\xa9 {\"a\":1}");

    // A name that was not installed, and a direct call of the engine's
    // handler without our channel's key, reach nobody.
    EXPECT_THROW(runTask(view->evaluate("window.external.JavaScriptChannel('Other', 'x')")), ScriptError);
    runTask(
        view->evaluate("window.webkit.messageHandlers.qelChannel.postMessage(JSON.stringify(['guess', 'QelBridge', "
                       "'qel-logout'])); 1"));

    // A page of another domain, and one of the service's host on another
    // port, get no channel, and what they post by hand is dropped.
    test::FakeService otherPort;
    otherPort.on("GET", "/other/", test::Reply::html(200, "<!doctype html><p>Same host, another port</p>"));
    for (const auto& page : {site.foreignUrl("/foreign/"), otherPort.url("/other/")}) {
        runTask(view->navigate(page));
        ASSERT_TRUE(waitFor([&] { return !loaded.empty() && loaded.back() == page; })) << page;
        EXPECT_EQ(evalText(*view, "typeof (window.external && window.external.JavaScriptChannel)"), "undefined")
            << page;
        runTask(
            view->evaluate("window.webkit.messageHandlers.qelChannel.postMessage(JSON.stringify(['x', "
                           "'QelBridge', 'qel-logout'])); 1"));
        runFor(300);
        EXPECT_EQ(got.size(), 2u) << page;
    }
}

TEST_F(Browser, CookiesAreGroupedByDomainAndRemovedOneByOne) {
    test::startBrowser();
    service.on("GET", "/cookies/",
               test::Reply::html(200, "<p>c</p>")
                   .with("Set-Cookie", "a=1; Path=/")
                   .with("Set-Cookie", "b=2; Path=/")
                   .with("Set-Cookie", "a=deep; Path=/cookies/"));
    auto view = makeView();
    runTask(view->open(service.url("/cookies/")));
    runTask(view->navigate(site.foreignUrl("/foreign/")));
    ASSERT_TRUE(waitFor([&] { return !loaded.empty() && loaded.back() == site.foreignUrl("/foreign/"); }));

    auto cookies = runTask(EmbeddedBrowser::allCookies());
    EXPECT_EQ(cookies["127.0.0.1"].count("a"), 1u);
    EXPECT_EQ(cookies["127.0.0.1"]["b"], "2");
    EXPECT_EQ(cookies["127.0.0.2"]["foreign_pref"], "dark");

    runTask(EmbeddedBrowser::removeCookie("127.0.0.1", "a"));  // both paths go
    cookies = runTask(EmbeddedBrowser::allCookies());
    EXPECT_EQ(cookies["127.0.0.1"].count("a"), 0u);
    EXPECT_EQ(cookies["127.0.0.1"]["b"], "2");
    EXPECT_EQ(cookies["127.0.0.2"]["foreign_pref"], "dark");
    runTask(EmbeddedBrowser::removeCookie("127.0.0.1", "missing"));  // nothing to do, no failure
}

TEST_F(Browser, ReleaseWaitsForOpenThenEveryOperationDoesNothing) {
    test::startBrowser();
    service.on("GET", "/slow/", test::Reply::html(200, "<p>slow</p>").after(400));
    auto view = makeView();
    auto opening = share(view->open(service.url("/slow/")));
    auto released = share(view->release());
    runFor(100);
    EXPECT_FALSE(released.done());  // the open is still pending
    test::await(released);
    EXPECT_TRUE(opening.done());
    EXPECT_TRUE(view->released());
    EXPECT_FALSE(view->isReady());
    EXPECT_EQ(view->widget(), nullptr);
    EXPECT_EQ(runTask(view->evaluate("1")), std::nullopt);
    service.clearRequests();
    runTask(view->navigate(service.url("/nodes/")));
    runTask(view->historyBack());
    runTask(view->release());  // closes once; a second call is harmless
    runFor(200);
    EXPECT_TRUE(service.requests().empty());
}
