#include "loop.h"

#include <glib.h>

namespace qel::test {

bool runUntil(const std::function<bool()>& pred, int ms) {
    const gint64 end = g_get_monotonic_time() + gint64(ms) * 1000;
    while (!pred()) {
        if (g_get_monotonic_time() >= end) return false;
        // Blocks at most until the next event; a 10 ms timer keeps the
        // deadline honest when nothing else happens.
        bool fired = false;
        guint tick = g_timeout_add(
            10,
            [](gpointer data) -> gboolean {
                *static_cast<bool*>(data) = true;
                return G_SOURCE_REMOVE;
            },
            &fired);
        g_main_context_iteration(nullptr, TRUE);
        if (!fired) g_source_remove(tick);
    }
    return true;
}

void runFor(int ms) {
    const gint64 end = g_get_monotonic_time() + gint64(ms) * 1000;
    runUntil([&] { return g_get_monotonic_time() >= end; }, ms + 1000);
}

}  // namespace qel::test
