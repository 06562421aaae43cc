#pragma once
// The images that ship with the application (assets/flags, assets/icons,
// assets/social), found beside the program and read once per run without
// blocking the main loop. Every widget that shows the same file shares one
// read and one decoded image.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <librsvg/rsvg.h>

#include <optional>
#include <string>

#include "core/future.h"
#include "core/gobject_ptr.h"
#include "core/task.h"

namespace qel {

// The folder of the shipped files: QEL_ASSETS_DIR when set (tests and
// development runs), else "assets" beside the program.
std::string assetsDir();

// Shipped files being read right now (tests wait for 0 before a screenshot).
int assetLoadsPending();

// A shipped SVG file ("icons/power.svg"); an empty pointer when it cannot be read.
Future<GObjectPtr<RsvgHandle>> svgAsset(const std::string& relative);

// A shipped PNG file ("flags/us.png"); an empty pointer when it cannot be read.
Future<GObjectPtr<GdkPixbuf>> imageAsset(const std::string& relative);

// An image decoded from the bytes of a file; an empty pointer when there are
// none or they are no image.
Task<GObjectPtr<GdkPixbuf>> decodeImage(std::optional<std::string> bytes);

}  // namespace qel
