// The window scaffold: pages with awaitable results, modal layers, notices
// and title bars.

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/settings.h>

#include "core/clock.h"
#include "support/loop.h"
#include "support/screen_test.h"
#include "ui/app_scaffold.h"
#include "ui/neon_button.h"
#include "ui/neon_card.h"
#include "ui/text_style.h"
#include "ui/title_bar.h"

namespace qel {
namespace {

// A page that says when it is destroyed.
class Page : public Gtk::Box {
public:
    // The flag is written from the destructor, so it must outlive the page. Pages still open at
    // the end of a test go with the fixture, after the test's local variables; a test that passes
    // a flag therefore has to close its page itself.
    Page(const std::string& title, bool* destroyed = nullptr) : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
        destroyed_ = destroyed;
        bar = Gtk::manage(new TitleBar(title));
        pack_start(*bar, Gtk::PACK_SHRINK);
    }
    ~Page() override {
        if (destroyed_) *destroyed_ = true;
    }
    TitleBar* bar;

private:
    bool* destroyed_;
};

// Every test starts with a settled window and "Home" as its first page. The window's container
// owns the scaffold and the scaffold's stack the pages, so scaffold and root are plain pointers
// that live as long as window does.
struct ScaffoldTest : ::testing::Test {
    ScaffoldTest() : window(420, 640), scaffold(Gtk::manage(new AppScaffold())) {
        scaffold->pages().setRoot(root = Gtk::manage(new Page("Home")));
        window.show(scaffold);
        window.settle(50);
    }
    PageStack& pages() { return scaffold->pages(); }

    test::TestWindow window;
    AppScaffold* scaffold;
    Page* root;
};

TEST_F(ScaffoldTest, APageClosesWithTheResultItsOpenerAwaits) {
    bool destroyed = false;
    auto* page = Gtk::manage(new Page("Start free trial", &destroyed));
    auto result = share(pages().pushFor<std::string>(page));
    window.settle(50);
    EXPECT_EQ(pages().depth(), 2u);
    // The stack puts each page into a container of its own, so its visible child is the parent of
    // the page and not the page.
    EXPECT_EQ(pages().get_visible_child(), page->get_parent());
    EXPECT_FALSE(result.done());

    // Closing from a widget deep inside the page.
    EXPECT_TRUE(pages().close(*page->bar, std::string("Frankfurt")));
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(pages().depth(), 1u);
    // The typed result arrives through the main loop, unlike the page's removal, which the two
    // checks above see at once.
    test::runUntil([&] { return result.done(); }, 1000);
    ASSERT_TRUE(result.done());
    EXPECT_EQ(result.get(), std::optional<std::string>("Frankfurt"));
}

TEST_F(ScaffoldTest, APageClosedWithoutAResultOrAnotherTypeGivesNone) {
    auto back = share(pages().pushFor<std::string>(Gtk::manage(new Page("A"))));
    auto number = share(pages().pushFor<std::string>(Gtk::manage(new Page("B"))));
    // B is on top and its opener awaits a string, so the int 42 does not fit and becomes no
    // result. back() then closes A without any value.
    EXPECT_TRUE(pages().closeTop(42));
    EXPECT_TRUE(pages().back());
    test::runUntil([&] { return back.done() && number.done(); }, 1000);
    EXPECT_EQ(number.get(), std::nullopt);
    EXPECT_EQ(back.get(), std::nullopt);
    // The first page never closes.
    EXPECT_FALSE(pages().back());
    EXPECT_FALSE(pages().close(*root->bar));
    EXPECT_EQ(pages().depth(), 1u);
}

TEST_F(ScaffoldTest, CloseAboveFirstClosesEveryPageOnTopOfTheFirst) {
    bool aGone = false, bGone = false;
    auto a = pages().push(Gtk::manage(new Page("A", &aGone)));
    auto b = pages().push(Gtk::manage(new Page("B", &bGone)));
    pages().closeAboveFirst();
    EXPECT_TRUE(aGone && bGone);
    EXPECT_TRUE(a.done() && b.done());
    EXPECT_FALSE(a.get().has_value());
    EXPECT_EQ(pages().depth(), 1u);
    EXPECT_EQ(pages().get_visible_child(), root->get_parent());
    // With only the first page there is nothing to close.
    pages().closeAboveFirst();
    EXPECT_EQ(pages().depth(), 1u);
}

TEST_F(ScaffoldTest, ClosingALowerPageClosesThePagesAboveIt) {
    auto* a = Gtk::manage(new Page("A"));
    auto aResult = pages().push(a);
    auto bResult = pages().push(Gtk::manage(new Page("B")));
    pages().close(*a, std::string("done"));
    EXPECT_EQ(pages().depth(), 1u);
    EXPECT_FALSE(bResult.get().has_value());
    // The value was passed as a std::string on purpose: any_cast needs the exact type, and a bare
    // literal would be held as const char* and make this throw.
    EXPECT_EQ(std::any_cast<std::string>(aResult.get()), "done");
}

TEST_F(ScaffoldTest, ReplaceGivesThePlaceOfAPageToAnother) {
    auto* picker = Gtk::manage(new Page("Picker"));
    auto pickerResult = pages().push(picker);
    auto* web = Gtk::manage(new Page("Web page"));
    auto webResult = pages().replace(*picker, web);
    EXPECT_TRUE(pickerResult.done());
    EXPECT_FALSE(pickerResult.get().has_value());
    // Still 2, the first page and the web page: replacing takes over the picker's place, index 1,
    // while the picker's opener gets an empty result.
    EXPECT_EQ(pages().depth(), 2u);
    EXPECT_EQ(pages().pageAt(1), web);
    EXPECT_FALSE(webResult.done());
}

TEST_F(ScaffoldTest, TheBackControlShowsAbovetheFirstPageAndClosesIt) {
    auto* page = Gtk::manage(new Page("Details"));
    auto result = pages().push(page);
    // The new page needs its layout before the click below, which is aimed at the back control's
    // position.
    window.settle(50);
    EXPECT_FALSE(root->bar->backShown());
    EXPECT_TRUE(page->bar->backShown());
    test::click(page->bar->backButton());
    EXPECT_TRUE(result.done());
    EXPECT_EQ(pages().depth(), 1u);
}

TEST_F(ScaffoldTest, EscapeAndAltLeftCloseTheTopPageButNotTheFirst) {
    auto a = pages().push(Gtk::manage(new Page("A")));
    auto b = pages().push(Gtk::manage(new Page("B")));
    window.settle(30);
    test::pressKey(window.window(), GDK_KEY_Escape);
    EXPECT_TRUE(b.done());
    EXPECT_FALSE(a.done());
    test::pressKey(window.window(), GDK_KEY_Left, GDK_MOD1_MASK);
    EXPECT_TRUE(a.done());
    // Only the first page is left by now, so this third key press must change nothing.
    test::pressKey(window.window(), GDK_KEY_Escape);
    EXPECT_EQ(pages().depth(), 1u);
}

TEST_F(ScaffoldTest, AModalLayerTakesAllInputAndClosesWithItsResult) {
    int pageClicks = 0;
    auto* under = Gtk::manage(new Gtk::Button("Under"));
    under->signal_clicked().connect([&] { ++pageClicks; });
    root->pack_start(*under, Gtk::PACK_EXPAND_WIDGET);
    // The window was already shown when the button was added, and a new GTK 3 widget stays hidden
    // until it is shown itself.
    under->show();
    window.settle(30);

    auto* content = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    // closeModal() finds the layer from a widget in it, here the content, and hands 7 to whoever
    // awaits the layer.
    auto* ok = Gtk::manage(new NeonButton("OK", [&] { closeModal(*content, 7); }));
    content->pack_start(*ok, Gtk::PACK_SHRINK);
    auto result = showModal(*root, content, ModalOptions{.dismissible = false});
    window.settle(30);
    EXPECT_EQ(scaffold->modalCount(), 1u);

    // Neither the page under it, nor Escape, nor a click beside the content
    // reach anything; the layer stays.
    test::click(*under);
    test::pressKey(window.window(), GDK_KEY_Escape);
    EXPECT_EQ(pageClicks, 0);
    EXPECT_EQ(scaffold->modalCount(), 1u);
    EXPECT_FALSE(result.done());

    test::click(*ok);
    EXPECT_EQ(scaffold->modalCount(), 0u);
    ASSERT_TRUE(result.done());
    EXPECT_EQ(std::any_cast<int>(result.get()), 7);
    // The same click as before now counts, which shows that the layer had held it back and that
    // the click was not simply missing the button.
    test::click(*under);
    EXPECT_EQ(pageClicks, 1);
}

TEST_F(ScaffoldTest, ADismissibleLayerClosesOnAClickOutsideOrEscape) {
    auto* label = makeLabel("A dialog", TextStyle{});
    auto first = showModal(*root, label);
    window.settle(30);
    test::click(*scaffold->topModal());  // the centre of the layer: the label, inside
    EXPECT_FALSE(first.done());
    test::pressKey(window.window(), GDK_KEY_Escape);
    EXPECT_TRUE(first.done());
    EXPECT_FALSE(first.get().has_value());

    auto* small = makeLabel("Another", TextStyle{});
    auto second = showModal(*root, small);
    window.settle(30);
    // A click on the scrim, beside the content.
    test::clickAt(window.window(), 10, 10);
    EXPECT_TRUE(second.done());
    EXPECT_EQ(scaffold->modalCount(), 0u);
}

TEST_F(ScaffoldTest, ANoticeShowsAtTheBottomAndGoesAfterItsTime) {
    VirtualClock clock;
    // The notice's time runs on this clock, so the test moves it without waiting. The clock is a
    // local variable and has to be taken out again before the test ends; the checks are therefore
    // EXPECTs, which do not leave the function early.
    Clock::install(&clock);
    showNotice(*root, "Your free trial QEL node in Frankfurt is being set up. It will appear here within a minute.");
    window.settle(30);
    EXPECT_EQ(scaffold->notices().text(),
              "Your free trial QEL node in Frankfurt is being set up. It will appear here within a minute.");
    clock.advance(100);
    window.save("scaffold_notice");
    int x = 0, y = 0;
    scaffold->notices().translate_coordinates(window.window(), 0, 0, x, y);
    // The window is 640 high, so the notice has to begin below y = 480.
    EXPECT_GT(y, 640 - 160);  // near the bottom edge
    // A second notice replaces the first.
    showNotice(*root, "Network error. Please try again.");
    EXPECT_EQ(scaffold->notices().text(), "Network error. Please try again.");
    clock.advance(NoticeHost::kDefaultMs + 500);
    EXPECT_EQ(scaffold->notices().text(), "");
    Clock::install(nullptr);
}

TEST_F(ScaffoldTest, OpeningAndClosingAPageFadeItInAndOut) {
    VirtualClock clock;
    Clock::install(&clock);
    // The fade needs animations enabled. The setting is shared by the whole program, so the test
    // switches it off again at its end for the tests that follow.
    Gtk::Settings::get_default()->property_gtk_enable_animations() = true;
    auto* page = Gtk::manage(new Page("Details"));
    auto result = pages().push(page);
    EXPECT_TRUE(pages().transitionRunning());
    clock.advance(120);
    window.settle(20);
    auto halfway = window.render();
    // 120 + 200 makes 320 ms in all: the fade has to be visibly unfinished at 120 ms and over by
    // 320 ms.
    clock.advance(200);
    window.settle(20);
    EXPECT_FALSE(pages().transitionRunning());
    auto opened = window.render();
    // Halfway the title of the new page is still fading in.
    int x = 0, y = 0;
    page->bar->translate_coordinates(window.window(), page->bar->get_allocated_width() / 2,
                                     page->bar->get_allocated_height() / 2, x, y);
    auto bright = [](test::Pixel p) { return p.r > 200 && p.g > 200 && p.b > 200; };
    // An area of 80 by 24 pixels around the middle of the title bar is compared. Text that is
    // still partly transparent over the dark page has fewer pixels above 200 in all three
    // channels.
    EXPECT_LT(test::countPixels(halfway.get(), x - 40, y - 12, 80, 24, bright),
              test::countPixels(opened.get(), x - 40, y - 12, 80, 24, bright));

    // Closing draws the closed page fading out over the first one.
    pages().closeTop();
    // The opener gets its result at once, while the page is still fading out; closing does not
    // wait for the animation.
    EXPECT_TRUE(result.done());
    EXPECT_TRUE(pages().transitionRunning());
    clock.advance(400);
    window.settle(20);
    EXPECT_FALSE(pages().transitionRunning());
    Gtk::Settings::get_default()->property_gtk_enable_animations() = false;
    Clock::install(nullptr);
}

TEST_F(ScaffoldTest, Screenshot) {
    auto* page = Gtk::manage(new Page("Start free trial"));
    page->bar->addAction(TitleBar::iconButton("refresh-cw", Neon::primary, "Refresh", [] {}));
    auto* body = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
    body->set_margin_start(16);
    body->set_margin_end(16);
    auto* card = Gtk::manage(new NeonCard(Neon::primary));
    card->setChild(makeLabel("A page opened on top of the first one.", TextStyle{.size = 15}));
    body->pack_start(*card, Gtk::PACK_SHRINK);
    page->pack_start(*body, Gtk::PACK_SHRINK);
    auto result = pages().push(page);
    window.settle(50);
    window.save("scaffold_page");

    // A dialog over it, in the look the renewal dialog uses.
    auto* dialog = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14));
    setWidgetCss(*dialog,
                 "& { background-color: #130A21; border-radius: 14px; border: 1px solid #FF4D6D;"
                 " padding: 22px; }");
    dialog->set_size_request(320, -1);
    auto* title = makeLabel("Service expired", TextStyle{.size = 18, .weight = 800, .color = Neon::notConnected});
    title->set_halign(Gtk::ALIGN_START);
    dialog->pack_start(*title, Gtk::PACK_SHRINK);
    auto* text = makeLabel("This QEL expired on 2025-01-31. Renew it to switch it back on.", TextStyle{});
    text->set_line_wrap(true);
    text->set_xalign(0);
    dialog->pack_start(*text, Gtk::PACK_SHRINK);
    dialog->pack_start(*Gtk::manage(new NeonButton("Renew now", [] {})), Gtk::PACK_SHRINK);
    // Any widget in the scaffold can serve as the starting point for showModal(); here it is the
    // upper page, elsewhere the first one.
    auto shown = showModal(*page, dialog);
    window.settle(50);
    auto shot = window.render();
    test::saveImage(shot.get(), "scaffold_dialog");
    // The scrim darkens the page: the title bar area is darker than before.
    auto before = test::pixelAt(shot.get(), 210, 5);
    // The pixel is read with the dialog open, in the middle of the top edge. The limit is an
    // absolute one: a sum below 60 means less than 20 of 255 per channel on average.
    EXPECT_LT(before.r + before.g + before.b, 60);
}

}  // namespace
}  // namespace qel
