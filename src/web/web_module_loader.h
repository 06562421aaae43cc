#pragma once
// Loads the WebKit module (qel_webkit.so) on the first need of a web page.
// The module is looked for only in the directory of the library or program
// that holds this code (lib/ beside app_core when installed), never on a
// path that the user's environment names.

#include <string>

#include "web/web_module.h"

namespace qel {

// The module's runtime, loaded by the first call. Throws std::runtime_error
// when the module is missing or does not fit; a later call tries again.
WebRuntime& loadWebRuntime();
// The runtime when the module was loaded, null otherwise.
WebRuntime* loadedWebRuntime();

// Tests only: the module file to load in place of the one beside the code.
void useWebModuleForTests(const std::string& path);

}  // namespace qel
