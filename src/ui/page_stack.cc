#include "ui/page_stack.h"

#include <gtkmm/window.h>

#include "ui/neon_background.h"

namespace qel {

namespace {
// The page transition: the opened page fades in while sliding 40 px from the
// right; a closed page fades out the same way back.
constexpr std::int64_t kTransitionMs = 240;
constexpr double kSlide = 40;
}  // namespace

PageStack::PageStack() : transition_(*this, kTransitionMs) {
    get_style_context()->add_class("neon-page-stack");
    set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);
    set_hexpand(true);
    set_vexpand(true);
    transition_.onDone = [this] {
        snapshot_.reset();
        queue_draw();
    };
}

// Pages still open when the stack ends go with it; their openers, which end
// too, are not resumed.
PageStack::~PageStack() = default;

PageStack::Entry& PageStack::addEntry(Gtk::Widget* page) {
    auto* frame = Gtk::manage(new NeonBackground(page));
    frame->set_can_focus(true);
    add(*frame, "page" + std::to_string(nextName_++));
    frame->show();
    entries_.push_back(Entry{frame, page, Future<std::any>()});
    return entries_.back();
}

void PageStack::showTop() {
    if (entries_.empty()) return;
    auto* frame = entries_.back().frame;
    set_visible_child(*frame);
    // Keys go to the shown page (and bubble up through it), not to a
    // widget of a page below.
    if (auto* toplevel = dynamic_cast<Gtk::Window*>(get_toplevel())) {
        auto* focus = toplevel->get_focus();
        if (!focus || !focus->is_ancestor(*frame)) frame->grab_focus();
    }
}

void PageStack::setRoot(Gtk::Widget* page) {
    if (entries_.empty()) {
        addEntry(page);
        showTop();
        return;
    }
    entries_.front().frame->setPage(page);
    entries_.front().page = page;
}

Future<std::any> PageStack::push(Gtk::Widget* page) {
    auto snapshot = snapshotTop();
    auto result = addEntry(page).result;
    showTop();
    if (entries_.size() > 1) startTransition(Motion::Open, std::move(snapshot));
    return result;
}

Future<std::any> PageStack::replace(const Gtk::Widget& inside, Gtk::Widget* newPage) {
    const int index = indexOf(inside);
    if (index <= 0) return push(newPage);
    auto snapshot = snapshotTop();
    // The new page takes the old one's place; pages above close with it.
    std::vector<Entry> closed(entries_.begin() + index, entries_.end());
    entries_.erase(entries_.begin() + index, entries_.end());
    auto result = addEntry(newPage).result;
    showTop();
    for (auto it = closed.rbegin(); it != closed.rend(); ++it) delete it->frame;
    for (auto it = closed.rbegin(); it != closed.rend(); ++it) it->result.resolve(std::any());
    startTransition(Motion::Open, std::move(snapshot));
    return result;
}

bool PageStack::close(const Gtk::Widget& inside, std::any result) {
    const int index = indexOf(inside);
    if (index <= 0) return false;
    closeFrom(std::size_t(index), std::move(result));
    return true;
}

bool PageStack::closeTop(std::any result) {
    if (entries_.size() <= 1) return false;
    closeFrom(entries_.size() - 1, std::move(result));
    return true;
}

void PageStack::closeAboveFirst() {
    if (entries_.size() > 1) closeFrom(1, std::any());
}

void PageStack::closeFrom(std::size_t index, std::any result) {
    auto snapshot = snapshotTop();
    std::vector<Entry> closed(entries_.begin() + index, entries_.end());
    entries_.erase(entries_.begin() + index, entries_.end());
    showTop();
    // Destroy first, then tell the openers, so that an opener that goes on
    // at once finds the stack as it now is. Topmost first.
    for (auto it = closed.rbegin(); it != closed.rend(); ++it) delete it->frame;
    startTransition(Motion::Close, std::move(snapshot));
    for (auto it = closed.rbegin(); it != closed.rend(); ++it)
        it->result.resolve(it == closed.rend() - 1 ? std::move(result) : std::any());
}

int PageStack::indexOf(const Gtk::Widget& inside) const {
    for (const Gtk::Widget* w = &inside; w; w = w->get_parent()) {
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i].frame == w || entries_[i].page == w) return int(i);
        if (w == this) break;
    }
    return -1;
}

Gtk::Widget* PageStack::pageAt(std::size_t index) const {
    return index < entries_.size() ? entries_[index].page : nullptr;
}

PageStack* PageStack::of(const Gtk::Widget& inside) {
    for (auto* w = const_cast<Gtk::Widget*>(&inside); w; w = w->get_parent())
        if (auto* stack = dynamic_cast<PageStack*>(w)) return stack;
    return nullptr;
}

CairoSurfacePtr PageStack::snapshotTop() {
    if (entries_.empty() || !get_mapped()) return nullptr;
    auto* frame = entries_.back().frame;
    // A page that changed since the last layout is laid out first: GTK draws
    // nothing for a widget whose allocation is pending.
    if (auto* toplevel = dynamic_cast<Gtk::Window*>(get_toplevel())) toplevel->check_resize();
    const int w = frame->get_allocated_width(), h = frame->get_allocated_height();
    if (w <= 1 || h <= 1) return nullptr;
    const int scale = get_scale_factor();
    CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w * scale, h * scale));
    cairo_surface_set_device_scale(surface.get(), scale, scale);
    CairoPtr cr(cairo_create(surface.get()));
    gtk_widget_draw(GTK_WIDGET(frame->gobj()), cr.get());
    return surface;
}

void PageStack::startTransition(Motion motion, CairoSurfacePtr snapshot) {
    snapshot_ = std::move(snapshot);
    motion_ = motion;
    if (!snapshot_) return;
    transition_.start();
}

bool PageStack::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    if (!snapshot_ || !transition_.running()) return Gtk::Stack::on_draw(cr);
    const double p = easeOut(transition_.value());
    cairo_t* c = cr->cobj();
    if (motion_ == Motion::Open) {
        cairo_set_source_surface(c, snapshot_.get(), 0, 0);
        cairo_paint(c);
        cairo_save(c);
        cairo_translate(c, (1 - p) * kSlide, 0);
        cairo_push_group(c);
        Gtk::Stack::on_draw(cr);
        cairo_pop_group_to_source(c);
        cairo_paint_with_alpha(c, p);
        cairo_restore(c);
    } else {
        Gtk::Stack::on_draw(cr);
        cairo_save(c);
        cairo_translate(c, p * kSlide, 0);
        cairo_set_source_surface(c, snapshot_.get(), 0, 0);
        cairo_paint_with_alpha(c, 1 - p);
        cairo_restore(c);
    }
    return false;
}

}  // namespace qel
