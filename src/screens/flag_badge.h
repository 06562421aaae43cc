#pragma once
// A country's flag in a glowing gradient frame: one of the ten flags that
// ship with the application, else the flag image service's picture for the
// code (fetched once per run and kept in memory), else a globe.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <optional>
#include <string>

#include "core/future.h"
#include "core/gobject_ptr.h"
#include "core/lifetime.h"
#include "ui/painted.h"

namespace qel {

class FlagBadge : public Painted {
public:
    // code: a two-letter country code in any case, or none. The badge is
    // width wide and 0.72 x width high.
    FlagBadge(std::optional<std::string> code, int width);

    void setCode(std::optional<std::string> code);
    void setWidth(int width);
    int width() const { return width_; }
    static int heightFor(int width) { return int(width * 0.72 + 0.5); }

    enum class Source { Shipped, Service, Fallback };
    // Where the picture comes from for a code (lower-cased, not trimmed).
    static Source sourceFor(const std::optional<std::string>& code);
    Source source() const { return sourceFor(code_); }
    // Whether a flag image (not the globe) is drawn now.
    bool showsImage() const;

    // The URL of a code's picture at the flag image service.
    static std::string serviceUrl(const std::string& lowerCode);

protected:
    void paint(cairo_t* cr, double width, double height) override;
    // The globe on the dark surface, for a badge of this height.
    void paintGlobe(cairo_t* cr, double x, double y, double width, double height);

private:
    // The ten shipped flags.
    static constexpr const char* kShipped[] = {"ca", "fr", "de", "gb", "pl", "it", "sg", "au", "in", "us"};

    void load();

    std::optional<std::string> code_;
    int width_;
    std::optional<Future<GObjectPtr<GdkPixbuf>>> image_;
    Lifetime lifetime_;
};

}  // namespace qel
