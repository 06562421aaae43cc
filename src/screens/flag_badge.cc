/*
 * Chooses a picture source from the country code, loads the picture in the background and paints
 * it in a rounded frame, with the globe standing in until it is there. Service pictures pass
 * through a cache of futures shared by all badges, so several badges with one code wait for one
 * request. Changing the code renews the badge's lifetime, which silences callbacks of the picture
 * before. Painting reads the future's state afresh each time, so a finished load only has to queue
 * a redraw.
 */
#include "screens/flag_badge.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "core/diagnostics.h"
#include "core/http.h"
#include "core/settings.h"
#include "core/text.h"
#include "ui/assets.h"
#include "ui/paint.h"
#include "ui/theme.h"

namespace qel {

namespace {

// Pictures from the flag image service are small PNGs (160 pixels wide);
// anything much larger is refused before it is decoded.
constexpr std::size_t kMaxBytes = 512 * 1024;
constexpr std::uint32_t kMaxSide = 1024;
constexpr std::int64_t kFetchLimitMs = 15000;

// A PNG whose header declares a sensible size.
bool plausiblePng(const std::string& bytes) {
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The size fields are read below from bytes 16 to 23, so 24 bytes must be there.
    if (bytes.size() < 24 || bytes.size() > kMaxBytes) return false;
    if (!std::equal(signature, signature + 8, reinterpret_cast<const unsigned char*>(bytes.data()))) return false;
    auto be32 = [&](std::size_t at) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
        // Big-endian, widened before the shifts: the bytes 0, 0, 0, 160 give 160.
        return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
    };
    const std::uint32_t w = be32(16), h = be32(20);
    return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide;
}

Task<GObjectPtr<GdkPixbuf>> fetchFlag(std::string lowerCode) {
    HttpRequest request;
    request.url = FlagBadge::serviceUrl(lowerCode);
    request.timeoutMs = kFetchLimitMs;
    request.maxBodyBytes = kMaxBytes;
    std::optional<std::string> body;
    try {
        // Named values before co_await (see GCC 12 in core/task.h).
        auto sending = httpSend(std::move(request));
        auto reply = co_await std::move(sending);
        // Any other status, or a body that fails the check, leaves body empty, just as an
        // exception does.
        if (reply.status == 200 && plausiblePng(reply.body)) body = std::move(reply.body);
    } catch (...) {
        swallowed(G_LOG_DOMAIN, "Fetching a flag");
    }
    auto decoding = decodeImage(std::move(body));
    co_return co_await std::move(decoding);
}

// Pictures from the service, by lower-case code: the ones that arrived and
// the ones arriving. A failed fetch is forgotten, so a later badge asks again.
std::map<std::string, Future<GObjectPtr<GdkPixbuf>>>& fetched() {
    static std::map<std::string, Future<GObjectPtr<GdkPixbuf>>> cache;
    return cache;
}

// Gives the one future for a code, starting the fetch if there is none. The future is stored while
// still pending, so a second badge joins the request under way.
Future<GObjectPtr<GdkPixbuf>> serviceFlag(const std::string& lowerCode) {
    auto& cache = fetched();
    if (auto it = cache.find(lowerCode); it != cache.end()) return it->second;
    auto pending = share(fetchFlag(lowerCode));
    // A fetch that is already over is stored only if it brought a picture, so no later clean-up is
    // needed.
    if (pending.done()) {
        if (!pending.failed() && pending.get()) cache.emplace(lowerCode, pending);
        return pending;
    }
    cache.emplace(lowerCode, pending);
    pending.then([lowerCode, pending] {
        if (pending.failed() || !pending.get()) fetched().erase(lowerCode);
    });
    return pending;
}

}  // namespace

FlagBadge::FlagBadge(std::optional<std::string> code, int width)
    : Glib::ObjectBase("QelFlagBadge"), Painted(width, heightFor(width)), code_(std::move(code)), width_(width) {
    // Room around the badge for the wider of its two glows, blur 18: three sigmas rounded up, and
    // 2 pixels more.
    setBleed(int(std::ceil(sigmaForBlur(18) * 3)) + 2);
    set_valign(Gtk::ALIGN_CENTER);
    load();
}

std::string FlagBadge::serviceUrl(const std::string& lowerCode) {
    // sourceFor lets any two characters through, so they are escaped to stay one path segment:
    // "a/" becomes "a%2F".
    GCharPtr segment(g_uri_escape_string(lowerCode.c_str(), nullptr, FALSE));
    return Settings::get().flagImageUrl + "/w160/" + segment.get() + ".png";
}

FlagBadge::Source FlagBadge::sourceFor(const std::optional<std::string>& code) {
    const std::string c = lowerText(code.value_or(""));
    if (std::find(std::begin(kShipped), std::end(kShipped), c) != std::end(kShipped)) return Source::Shipped;
    // Counts characters, not bytes, which needs valid UTF-8, hence the check before it. "US" is
    // shipped, "jp" goes to the service, "usa" or no code gets the globe.
    if (g_utf8_validate(c.data(), gssize(c.size()), nullptr) && g_utf8_strlen(c.data(), gssize(c.size())) == 2)
        return Source::Service;
    return Source::Fallback;
}

void FlagBadge::setCode(std::optional<std::string> code) {
    if (code == code_) return;
    code_ = std::move(code);
    load();
}

void FlagBadge::setWidth(int width) {
    width_ = width;
    setPaintSize(width, heightFor(width));
}

void FlagBadge::load() {
    // Comes before the new load: the old picture's callback holds a token that ends here.
    lifetime_.renew();
    image_.reset();
    const std::string c = lowerText(code_.value_or(""));
    switch (sourceFor(code_)) {
        case Source::Shipped:
            image_ = imageAsset("flags/" + c + ".png");
            break;
        case Source::Service:
            image_ = serviceFlag(c);
            break;
        case Source::Fallback:
            break;
    }
    if (image_)
        image_->then([this, alive = lifetime_.token()] {
            if (alive) queue_draw();
        });
    queue_draw();
}

// The order matters: the result is read only from a future that is done and has not failed. A null
// picture counts as none.
bool FlagBadge::showsImage() const { return image_ && image_->done() && !image_->failed() && image_->get(); }

void FlagBadge::paint(cairo_t* cr, double width, double height) {
    // The size comes from width_, not from the area handed in, in which the badge is centred. A
    // width of 50 gives a height of 36.
    const double w = width_, h = heightFor(width_);
    const Rect outer{(width - w) / 2, (height - h) / 2, w, h};
    paintBrandShape(cr, outer, BrandGlow{0.45, 10, 0.35, 18}, [&](cairo_t* c) { roundedRectPath(c, outer, 0.16 * w); });

    // Leaves a rim of 1.8 pixels of the frame visible; the clip then keeps both picture and sheen
    // inside the rounded corners.
    const Rect inner = outer.inset(1.8);
    cairo_save(cr);
    roundedRectPath(cr, inner, 0.13 * w);
    cairo_clip(cr);
    if (showsImage())
        paintCover(cr, image_->get().get(), inner);
    else
        paintGlobe(cr, inner.x, inner.y, inner.w, inner.h);

    // A diagonal sheen from top left to bottom right: white fading to nothing at the middle, then
    // darkening towards the far corner.
    CairoPatternPtr sheen(cairo_pattern_create_linear(inner.x, inner.y, inner.x + inner.w, inner.y + inner.h));
    Neon::white.withOpacity(0.22).addStop(sheen.get(), 0);
    Neon::white.withOpacity(0).addStop(sheen.get(), 0.5);
    Neon::black.withOpacity(0.18).addStop(sheen.get(), 1);
    cairo_set_source(cr, sheen.get());
    cairo_paint(cr);
    cairo_restore(cr);
}

void FlagBadge::paintGlobe(cairo_t* cr, double x, double y, double width, double height) {
    Neon::surface.setSource(cr);
    cairo_rectangle(cr, x, y, width, height);
    cairo_fill(cr);
    auto globe = svgAsset("icons/globe.svg");
    // Until the icon has loaded only the dark surface is drawn. If the code changes meanwhile this
    // callback goes quiet, but load() queues a draw that asks again.
    if (!globe.done()) {
        globe.then([this, alive = lifetime_.token()] {
            if (alive) queue_draw();
        });
        return;
    }
    // The globe is a square of 0.55 of the badge's height, centred: 19.8 pixels for a badge 50
    // wide.
    const double size = 0.55 * heightFor(width_);
    const Rect box{x + (width - size) / 2, y + (height - size) / 2, size, size};
    const Color cyan = Neon::primary;
    paintSvg(cr, globe.get().get(), box, &cyan);
}

}  // namespace qel
