// A GTK module for the start-up benchmark (loaded through GTK_MODULES, so the
// program measured is unchanged). When the first top-level window has drawn
// its first frame and the X server has it, it writes one line to the file
// descriptor named by QEL_FIRST_FRAME_FD:
//   <CLOCK_MONOTONIC ns> <VmHWM kB> <VmRSS kB>

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

bool reported = false;

long statusKb(const char* key) {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return -1;
    char line[256];
    long value = -1;
    const size_t length = std::strlen(key);
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, key, length) == 0) value = std::atol(line + length);
    std::fclose(status);
    return value;
}

void report(GdkFrameClock*, gpointer widget) {
    if (reported) return;
    reported = true;
    g_signal_handlers_disconnect_by_func(gtk_widget_get_frame_clock(GTK_WIDGET(widget)),
                                         reinterpret_cast<gpointer>(report), widget);
    // The frame counts as shown once the X server has processed its drawing.
    gdk_display_sync(gtk_widget_get_display(GTK_WIDGET(widget)));
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const char* fd = std::getenv("QEL_FIRST_FRAME_FD");
    if (!fd) return;
    char line[128];
    int n = std::snprintf(line, sizeof line, "%lld %ld %ld\n",
                          static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec, statusKb("VmHWM:"),
                          statusKb("VmRSS:"));
    if (write(std::atoi(fd), line, size_t(n)) != n) std::perror("first frame probe");
}

// The first draw of a top-level window: report after this frame's paint.
gboolean onDraw(GtkWidget* widget, cairo_t*, gpointer) {
    g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(onDraw), nullptr);
    if (auto* clock = gtk_widget_get_frame_clock(widget); clock && !reported)
        g_signal_connect(clock, "after-paint", G_CALLBACK(report), widget);
    return FALSE;
}

// GTK emits "draw" only to widgets with a handler of it, so the first
// top-level window that maps gets one.
gboolean onMap(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
    auto* widget = GTK_WIDGET(g_value_get_object(&params[0]));
    if (!GTK_IS_WINDOW(widget) || !gtk_widget_is_toplevel(widget)) return TRUE;
    g_signal_connect_after(widget, "draw", G_CALLBACK(onDraw), nullptr);
    return FALSE;  // one window is enough
}

}  // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint*, gchar***) {
    g_type_class_ref(GTK_TYPE_WIDGET);  // its signals exist once the class does
    g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, onMap, nullptr, nullptr);
}
