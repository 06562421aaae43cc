/*
 * Copies the GLib error into an exception before freeing it.
 */
#include "core/errors.h"

namespace qel {

void throwIfError(GError* error) {
    if (!error) return;
    GErrorException e(error->domain, error->code, error->message ? error->message : "");
    g_error_free(error);
    throw e;
}

}  // namespace qel
