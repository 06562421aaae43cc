#pragma once
// The user's own choices, kept in "$XDG_CONFIG_HOME/tavrio/settings.json"
// (~/.config when XDG_CONFIG_HOME is not set). Unlike the deployment
// Settings these are changed in the app and survive restarts. Each is an
// Observable; once load() has run, every change is written back atomically
// (a private file in a private directory, renamed over the old one).
//
// A file that is not a JSON object is moved aside to "settings.json.corrupt"
// (replacing an older one) and the defaults apply; a member that is missing
// or of the wrong type takes its default; members this version does not
// know are kept.

#include <string>

#include "core/observable.h"
#include "core/task.h"

namespace qel {

class Preferences {
public:
    Preferences() = delete;

    // Closing the window while connected keeps the app in the tray.
    static inline Observable<bool> keepInTray{false};
    // Desktop notifications for connected, dropped and failed connections.
    static inline Observable<bool> notifications{true};
    // Restore the tunnel after a drop, a wake-up or a network change.
    static inline Observable<bool> reconnect{true};
    static inline Observable<bool> startAtLogin{false};
    // With start at login: start hidden in the tray.
    static inline Observable<bool> startMinimized{false};
    // Leak protection, taken by the next connect: drop traffic outside the
    // tunnel while the user wants to be connected, and with it let the
    // local network through.
    static inline Observable<bool> blockOutsideVpn{true};
    static inline Observable<bool> allowLocalNetwork{true};
    // A polkit rule lets this user connect without the administrator
    // password; reverts when the prompt to write the rule is dismissed.
    static inline Observable<bool> connectWithoutPassword{false};

    static std::string path();
    // Reads the file; later calls share the first load. Never throws.
    static Task<void> load();
    // Completes once every change made so far is on disk (or failed to be).
    static Task<void> saved();
};

}  // namespace qel
