/*
 * Reads the user's directories from the environment on each call and caches nothing; the three XDG
 * lookups fall back to a folder under homeDir(), which in turn falls back to tempDir().
 */
#include "core/paths.h"

#include <glib.h>

#include <cstdlib>

namespace qel {

std::string homeDir() {
    const char* home = std::getenv("HOME");
    return home ? home : tempDir();
}

std::string dataDir() {
    const char* data = std::getenv("XDG_DATA_HOME");
    // An empty value counts as unset; otherwise a path built on it, such as "" + "/tavrio", would
    // start at the root.
    if (data && *data) return data;
    return homeDir() + "/.local/share";
}

std::string cacheDir() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && *cache) return cache;
    return homeDir() + "/.cache";
}

std::string configDir() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config) return config;
    return homeDir() + "/.config";
}

std::string tempDir() { return g_get_tmp_dir(); }

}  // namespace qel
