#pragma once
// Asks the user where a download of a web page goes. Nothing is saved
// unless the user picks a place: a download without a choice is cancelled.
// Tests install a chooser that answers in place of the desktop's dialog.

#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "core/task.h"

namespace qel {

class DownloadChooser {
public:
    virtual ~DownloadChooser() = default;

    // The path the user chose for a file suggested as suggestedName, or
    // nothing when the user chose none. parent may be null.
    virtual Task<std::optional<std::string>> choose(std::string suggestedName, GtkWindow* parent) = 0;

    // The chooser in use: the desktop's save dialog unless a test installed another.
    static DownloadChooser& current();
    // nullptr restores the desktop's save dialog.
    static void install(DownloadChooser* chooser);
};

}  // namespace qel
