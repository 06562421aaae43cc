#pragma once
// The user's directories, from the environment as the program reads them.

#include <string>

namespace qel {

// "HOME", or the system's temporary directory when "HOME" is not set.
std::string homeDir();
// "XDG_DATA_HOME" when set and not empty, else the home directory + "/.local/share".
std::string dataDir();
// "XDG_CACHE_HOME" when set and not empty, else the home directory + "/.cache".
std::string cacheDir();
// "XDG_CONFIG_HOME" when set and not empty, else the home directory + "/.config".
std::string configDir();
// The system's temporary directory.
std::string tempDir();

}  // namespace qel
