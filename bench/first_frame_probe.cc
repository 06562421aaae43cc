// A GTK module for the start-up benchmark (loaded through GTK_MODULES, so the
// program measured is unchanged). It writes one line to the file descriptor
// named by QEL_FIRST_FRAME_FD for each of these moments, once the frame that
// shows it has been painted and the X server has it:
//   frame <CLOCK_MONOTONIC ns> <VmHWM kB> <VmRSS kB>   the first top-level window's first frame
//   form  ...                                           the sign-in screen's first frame
//   cards ...                                           the first connect card's first frame
// The screens are known by their type names (gtkmm prefixes its own). At the first window's map it
// moves the pointer to the screen's bottom-right corner, off the window: a
// pointer over a card would start a hover transition.

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

struct Moment {
    const char* tag;
    const char* typeName;  // nullptr: any top-level window
    bool watched = false;
    bool reported = false;
};

Moment moments[] = {{"frame", nullptr}, {"form", "QelLoginScreen"}, {"cards", "QelMiniConnectCard"}};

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

void report(GdkFrameClock* clock, gpointer data) {
    g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(report), data);
    Moment& moment = *static_cast<Moment*>(data);
    if (moment.reported) return;
    moment.reported = true;
    // The frame counts as shown once the X server has processed its drawing.
    gdk_display_sync(gdk_display_get_default());
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const char* fd = std::getenv("QEL_FIRST_FRAME_FD");
    if (!fd) return;
    char line[160];
    int n = std::snprintf(line, sizeof line, "%s %lld %ld %ld\n", moment.tag,
                          static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec, statusKb("VmHWM:"),
                          statusKb("VmRSS:"));
    if (write(std::atoi(fd), line, size_t(n)) != n) std::perror("first frame probe");
}

// The widget's first draw: report after this frame's paint.
gboolean onDraw(GtkWidget* widget, cairo_t*, gpointer data) {
    auto* moment = static_cast<Moment*>(data);
    g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(onDraw), data);
    if (auto* clock = gtk_widget_get_frame_clock(widget); clock && !moment->reported)
        g_signal_connect(clock, "after-paint", G_CALLBACK(report), moment);
    return FALSE;
}

void movePointerAway(GtkWidget* window) {
    GdkDisplay* display = gtk_widget_get_display(window);
    GdkScreen* screen = gtk_widget_get_screen(window);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    GdkRectangle area{};
    gdk_monitor_get_geometry(gdk_display_get_primary_monitor(display) ? gdk_display_get_primary_monitor(display)
                                                                      : gdk_display_get_monitor(display, 0),
                             &area);
    gdk_device_warp(pointer, screen, area.x + area.width - 1, area.y + area.height - 1);
}

// GTK emits "draw" only to widgets with a handler of it, so each widget
// watched gets one when it maps.
gboolean onMap(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
    auto* widget = GTK_WIDGET(g_value_get_object(&params[0]));
    bool open = false;
    for (Moment& moment : moments) {
        if (moment.watched) continue;
        open = true;
        const bool match = moment.typeName ? g_str_has_suffix(G_OBJECT_TYPE_NAME(widget), moment.typeName)
                                           : GTK_IS_WINDOW(widget) && gtk_widget_is_toplevel(widget);
        if (!match) continue;
        moment.watched = true;
        if (!moment.typeName) movePointerAway(widget);
        g_signal_connect_after(widget, "draw", G_CALLBACK(onDraw), &moment);
    }
    return open;  // stops listening once every moment is watched
}

}  // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint*, gchar***) {
    g_type_class_ref(GTK_TYPE_WIDGET);  // its signals exist once the class does
    g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, onMap, nullptr, nullptr);
}
