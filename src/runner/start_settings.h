#pragma once
// GTK reads its theme as it starts, before the window can ask for the dark
// variant, and asking afterwards reads the whole theme a second time (a good
// part of a start). The program's own settings file (assets/gtk) asks for it
// from the start: GTK reads it among the system's settings files
// (XDG_CONFIG_DIRS), before the user's own, which still decide. The theme
// asks for the dark variant again in any case.

namespace qel {

class StartSettings {
public:
    StartSettings() = delete;

    // Before GTK starts: the program's settings folder goes first in
    // XDG_CONFIG_DIRS.
    static void offer();
    // Once GTK has read its settings: the variable is the user's again, for
    // the programs started from here.
    static void withdraw();
};

}  // namespace qel
