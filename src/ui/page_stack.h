#pragma once
// The pages of the window, one above the other: the first page (the app's
// root) and every page opened on top of it. Only the top page is shown and
// takes input; the pages below keep their state. Every page is drawn over
// its own NeonBackground.
//
// Opening a page gives a shared pending result that completes when the page
// closes: with the value handed to close(), or with an empty std::any when
// it closes without one (back control, Escape, closeAboveFirst).
//
//   auto alive = lifetime_.token();
//   auto place = co_await alive.bind(PageStack::of(*this)->pushFor<std::string>(Gtk::manage(new TrialPickerScreen())));
//   ...
//   PageStack::of(*this)->close(*this, std::string("Frankfurt"));  // inside the picker
//
// Pages are shown with show_all(): widgets that must start hidden use
// set_no_show_all(). Closing destroys the page at once. Code inside the page that closes it
// must not touch the page afterwards (return right after the call).

#include <gtkmm/stack.h>

#include <any>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/future.h"
#include "core/task.h"
#include "ui/animation.h"
#include "ui/paint.h"

namespace qel {

class NeonBackground;

class PageStack : public Gtk::Stack {
public:
    PageStack();
    ~PageStack() override;

    // Sets the first page (a managed widget), replacing a previous one.
    void setRoot(Gtk::Widget* page);
    // Shows page (a managed widget; the stack owns it) above the others.
    Future<std::any> push(Gtk::Widget* page);
    // push() with the result read as a T: none when the page closed without
    // a result or with one of another type.
    template <typename T>
    Task<std::optional<T>> pushFor(Gtk::Widget* page) {
        return resultAs<T>(push(page));
    }
    template <typename T>
    static Task<std::optional<T>> resultAs(Future<std::any> pending) {
        std::any result = co_await pending;
        if (auto* value = std::any_cast<T>(&result)) co_return *value;
        co_return std::nullopt;
    }
    // Puts newPage in the place of the page that holds `inside`: that page
    // closes without a result and newPage's result is a new pending result.
    Future<std::any> replace(const Gtk::Widget& inside, Gtk::Widget* newPage);

    // Closes the page that holds `inside` with a result; pages above it
    // close too, without results. The first page never closes. False when
    // `inside` is on no closable page of this stack.
    bool close(const Gtk::Widget& inside, std::any result = {});
    // Closes the top page unless it is the first one.
    bool closeTop(std::any result = {});
    // Closes every page above the first, from the top, without results.
    void closeAboveFirst();
    // The back request of the window: closes the top page if it is not the first.
    bool back() { return closeTop(); }

    std::size_t depth() const { return entries_.size(); }
    // The position of the page that holds `inside` (0 for the first page),
    // or -1 when it is not on this stack.
    int indexOf(const Gtk::Widget& inside) const;
    // The page widget at a position (as pushed), or none.
    Gtk::Widget* pageAt(std::size_t index) const;
    // The page stack that holds `inside`, or none.
    static PageStack* of(const Gtk::Widget& inside);

    // Whether an opening or closing transition is being drawn.
    bool transitionRunning() const { return bool(snapshot_) && transition_.running(); }

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

private:
    struct Entry {
        NeonBackground* frame;
        Gtk::Widget* page;
        Future<std::any> result;
    };
    enum class Motion { Open, Close };

    Entry& addEntry(Gtk::Widget* page);
    // Closes entries from the top down to (and with) index; the last one
    // closed gets `result`.
    void closeFrom(std::size_t index, std::any result);
    void showTop();
    void startTransition(Motion motion, CairoSurfacePtr snapshot);
    CairoSurfacePtr snapshotTop();

    std::vector<Entry> entries_;
    std::uint64_t nextName_ = 0;
    Animation transition_;
    Motion motion_ = Motion::Open;
    CairoSurfacePtr snapshot_;
};

}  // namespace qel
