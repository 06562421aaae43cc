// The page scripts of a web tab as texts, and the embedded browser's hooks
// for the program's main, without a browser.

#include <gtest/gtest.h>

#include "web/embedded_browser.h"
#include "web/page_scripts.h"

using namespace qel;

namespace {

TEST(PageScriptText, TheFiveScriptsInTheirOrder) {
    auto scripts = webTabScripts({"link.trustwallet.com"});
    ASSERT_EQ(scripts.size(), 5u);
    EXPECT_EQ(scripts[0].time, ScriptTime::atLoadStart);
    EXPECT_EQ(scripts[0].source, hidingScript());
    for (std::size_t i = 1; i < 5; ++i) EXPECT_EQ(scripts[i].time, ScriptTime::atLoadEnd) << i;
    EXPECT_EQ(scripts[1].source, hidingScript());
    EXPECT_EQ(scripts[2].source, backKeyScript());
    EXPECT_EQ(scripts[3].source, signOutScript());
    EXPECT_NE(scripts[4].source.find("\"link.trustwallet.com\""), std::string::npos);
}

TEST(BrowserHooks, TheProgramIsNeverOneOfTheEnginesProcesses) {
    char name[] = "qel_app";
    char* argv[] = {name, nullptr};
    EXPECT_LT(EmbeddedBrowser::initProcess(1, argv), 0);
    EXPECT_EQ(EmbeddedBrowser::forwardKeyEvent(nullptr, nullptr, nullptr), 0);  // the event goes on
}

}  // namespace
