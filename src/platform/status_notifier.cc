/*
 * Shows a tray icon with a menu by serving two D-Bus objects on the session bus, one for the item
 * and one for its menu. The constructor only asks for a bus name; once the bus is there,
 * onBusAcquired exports the objects and follows the tray's watcher, which is told of the item each
 * time it appears. Setters store the new state and then emit a signal, and hosts fetch the state
 * through the property and method handlers. The callbacks hold a raw `this`, so the destructor has
 * to cancel or remove each of them.
 */
#include "platform/status_notifier.h"

#include <unistd.h>

namespace qel {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

// GDBus checks incoming calls against this description before a handler runs, so the handlers
// unpack their arguments without testing types. A method or property added here needs a branch in
// the matching handler, with exactly the declared type.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/>
      <arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
    <signal name="ItemActivationRequested"><arg type="i" name="id"/><arg type="u" name="timestamp"/></signal>
  </interface>
</node>)xml";

// Parsed on first use and kept for the life of the process, because the interface lookups return
// pointers into it.
GDBusNodeInfo* introspection() {
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    return info;
}

// Every instance of the program gets a name of its own.
std::string uniqueItemName() {
    // The counter separates several items of one process: with pid 4242 the names end in
    // "-4242-1", then "-4242-2".
    static int count = 0;
    return "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++count);
}

}  // namespace

StatusNotifier::StatusNotifier(std::string id) : id_(std::move(id)), title_(id_), cancel_(adopt(g_cancellable_new())) {
    pendingName_ = uniqueItemName();
    // Returns at once; onBusAcquired runs later from the main loop, so until then connection_ is
    // null and the setters only store their values.
    ownerId_ = g_bus_own_name(G_BUS_TYPE_SESSION, pendingName_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, onBusAcquired,
                              nullptr, nullptr, this, nullptr);
}

StatusNotifier::~StatusNotifier() {
    // Makes a readHost call still under way finish as cancelled, which its callback checks before
    // it touches this object.
    g_cancellable_cancel(cancel_.get());
    if (watchId_) g_bus_unwatch_name(watchId_);
    // Without a connection nothing was exported or subscribed, and only the request for the name
    // has to be undone.
    if (connection_) {
        if (hostSignal_) g_dbus_connection_signal_unsubscribe(connection_.get(), hostSignal_);
        if (itemObject_) g_dbus_connection_unregister_object(connection_.get(), itemObject_);
        if (menuObject_) g_dbus_connection_unregister_object(connection_.get(), menuObject_);
    }
    // Given up last, after the objects are gone. If the bus was never reached, this also keeps
    // onBusAcquired from running on a dead object.
    if (ownerId_) g_bus_unown_name(ownerId_);
}

// GDBus requests the name only after this callback returns, so whoever sees the name on the bus
// already finds both objects exported.
void StatusNotifier::onBusAcquired(GDBusConnection* connection, const gchar*, gpointer data) {
    auto* self = static_cast<StatusNotifier*>(data);
    self->connection_ = GObjectPtr<GDBusConnection>::ref(connection);
    self->busName_ = self->pendingName_;
    // There is no setter in either table because every property is declared read-only.
    static const GDBusInterfaceVTable itemTable{itemCall, itemProperty, nullptr, {}};
    static const GDBusInterfaceVTable menuTable{menuCall, menuProperty, nullptr, {}};
    self->itemObject_ = g_dbus_connection_register_object(
        connection, kItemPath, g_dbus_node_info_lookup_interface(introspection(), kItemInterface), &itemTable, self,
        nullptr, nullptr);
    self->menuObject_ = g_dbus_connection_register_object(
        connection, kMenuPath, g_dbus_node_info_lookup_interface(introspection(), kMenuInterface), &menuTable, self,
        nullptr, nullptr);
    // One subscription takes all the watcher's signals, as no member is given; onWatcherSignal
    // picks out those that matter.
    self->hostSignal_ =
        g_dbus_connection_signal_subscribe(connection, kWatcherName, kWatcherName, nullptr, kWatcherPath, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, onWatcherSignal, self, nullptr);
    // Reports the present state first and each change afterwards, so a watcher already running and
    // one started later are handled by the same callbacks.
    self->watchId_ = g_bus_watch_name_on_connection(connection, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                    onWatcherAppeared, onWatcherVanished, self, nullptr);
}

// Runs again when the watcher restarts: the new one knows nothing of this item, so it must be
// registered anew.
void StatusNotifier::onWatcherAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    auto* self = static_cast<StatusNotifier*>(data);
    self->registerWithWatcher();
    self->readHost();
}

void StatusNotifier::onWatcherVanished(GDBusConnection*, const gchar*, gpointer data) {
    // No question is sent here, since nobody is left to answer it.
    static_cast<StatusNotifier*>(data)->hostAvailable.set(false);
}

void StatusNotifier::onWatcherSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                                     GVariant*, gpointer data) {
    auto* self = static_cast<StatusNotifier*>(data);
    const std::string name = signal;
    // The signal only prompts a fresh read. One host leaving does not turn hostAvailable off while
    // the watcher still reports another.
    if (name == "StatusNotifierHostRegistered" || name == "StatusNotifierHostUnregistered") self->readHost();
}

void StatusNotifier::registerWithWatcher() {
    if (!connection_) return;
    // No callback is given, so a failed registration passes unnoticed; the next try comes when the
    // watcher appears again.
    g_dbus_connection_call(connection_.get(), kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", busName_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancel_.get(),
                           nullptr, nullptr);
}

void StatusNotifier::readHost() {
    if (!connection_) return;
    g_dbus_connection_call(
        connection_.get(), kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, -1, cancel_.get(),
        [](GObject* source, GAsyncResult* res, gpointer data) {
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
            GErrorPtr drop(error);
            // Must come before any use of `data`: a cancelled call means the destructor has run
            // and the pointer is dangling.
            if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
            auto* self = static_cast<StatusNotifier*>(data);
            // Stays false on any other error, or when the property is not a boolean, so a host
            // counts as present only if the watcher says so.
            bool host = false;
            if (reply) {
                GVariant* value = nullptr;
                g_variant_get(reply, "(v)", &value);
                if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) host = g_variant_get_boolean(value);
                g_variant_unref(value);
                g_variant_unref(reply);
            }
            self->hostAvailable.set(host);
        },
        this);
}

// Consumes a floating `parameters` either way: emitting sinks it, and without a connection it is
// sunk and released here, as it would leak otherwise.
void StatusNotifier::emitItemSignal(const char* name, GVariant* parameters) {
    if (!connection_) {
        if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
        return;
    }
    g_dbus_connection_emit_signal(connection_.get(), nullptr, kItemPath, kItemInterface, name, parameters, nullptr);
}

void StatusNotifier::setIcon(const std::string& iconName) {
    if (iconName == icon_) return;
    // Stored before the signal, which carries no value: hosts answer it by reading IconName again
    // and must find the new one.
    icon_ = iconName;
    emitItemSignal("NewIcon", nullptr);
}

void StatusNotifier::setTitle(const std::string& title) {
    if (title == title_) return;
    title_ = title;
    emitItemSignal("NewTitle", nullptr);
    // The tool tip shows the title too, so hosts have to fetch both.
    emitItemSignal("NewToolTip", nullptr);
}

// Ids are positions in this list, so a new list gives them new meanings. The revision goes up
// before the signal, and parent 0 tells hosts that everything below the root has changed.
void StatusNotifier::setMenu(std::vector<Item> items) {
    items_ = std::move(items);
    ++revision_;
    if (connection_) {
        g_dbus_connection_emit_signal(connection_.get(), nullptr, kMenuPath, kMenuInterface, "LayoutUpdated",
                                      g_variant_new("(ui)", revision_, 0), nullptr);
    }
}

// Only the title is filled in: the icon name, the pixmap list and the longer text stay empty. The
// result is floating, for the caller to consume.
GVariant* StatusNotifier::toolTip() const {
    return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0), title_.c_str(),
                         "");
}

// Id 0 is the root and id n is items_[n - 1], so id 1 reads items_[0]. The range is not checked
// here: callers must pass 0 to items_.size(). The result is floating.
GVariant* StatusNotifier::itemProperties(int id) const {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    if (id == 0) {
        g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    } else {
        const auto& item = items_[std::size_t(id - 1)];
        // An empty label is how the item list marks a separator.
        if (item.label.empty()) {
            g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
        } else {
            g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(item.label.c_str()));
            g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(item.enabled));
        }
        g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(true));
    }
    return g_variant_builder_end(&props);
}

// The whole menu is one level below the root: any parent or depth gives it.
GVariant* StatusNotifier::layout() const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    for (std::size_t i = 0; i < items_.size(); ++i) {
        // Counted from 1 because 0 is the root: three items get the ids 1, 2 and 3.
        const int id = int(i + 1);
        // The empty array says that an entry has no children of its own. The "@" formats take over
        // the floating values, so nothing is released here.
        GVariant* child = g_variant_new("(i@a{sv}@av)", id, itemProperties(id),
                                        g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0));
        g_variant_builder_add(&children, "v", child);
    }
    return g_variant_new("(i@a{sv}@av)", 0, itemProperties(0), g_variant_builder_end(&children));
}

// Gives an empty function for the root, for an unknown id and for a disabled item. With three
// items, 3 gives items_[2], while 0 and 4 give nothing.
std::function<void()> StatusNotifier::actionOf(int id) const {
    if (id < 1 || std::size_t(id) > items_.size()) return {};
    const auto& item = items_[std::size_t(id - 1)];
    return item.enabled ? item.onClick : std::function<void()>();
}

void StatusNotifier::click(int id) {
    auto action = actionOf(id);  // a copy: the action may replace the menu
    if (action) action();
}

void StatusNotifier::itemCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                              GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StatusNotifier*>(data);
    const std::string name = method;
    // Answered before the handler runs, so the caller does not wait for it. The other declared
    // methods are answered too and have no further effect.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (name == "Activate" && self->onActivate) self->onActivate();
}

GVariant* StatusNotifier::itemProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                       const gchar* property, GError**, gpointer data) {
    auto* self = static_cast<StatusNotifier*>(data);
    const std::string name = property;
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(self->id_.c_str());
    if (name == "Title") return g_variant_new_string(self->title_.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconName") return g_variant_new_string(self->icon_.c_str());
    if (name == "ToolTip") return self->toolTip();
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    // Fits string properties only; one of another type needs its own line above.
    return g_variant_new_string("");  // IconThemePath, OverlayIconName, AttentionIconName
}

// Each branch has to answer the invocation exactly once, and those that run actions answer first,
// because an action may take long or destroy this object.
void StatusNotifier::menuCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                              GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StatusNotifier*>(data);
    const std::string name = method;
    if (name == "GetLayout") {
        // The revision travels with the layout, so a host can match it to the number in
        // LayoutUpdated.
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(u@(ia{sv}av))", self->revision_, self->layout()));
    } else if (name == "GetGroupProperties") {
        GVariantIter* ids = nullptr;
        // The requested property names are skipped, and each item is sent with all its properties.
        g_variant_get(parameters, "(ai@as)", &ids, nullptr);
        GVariantBuilder out;
        g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
        gint32 id = 0;
        while (g_variant_iter_next(ids, "i", &id)) {
            // Guards the index in itemProperties. Unknown ids are left out of the answer without
            // an error: with three items, 0 to 3 pass, -1 and 4 do not.
            if (id >= 0 && std::size_t(id) <= self->items_.size())
                g_variant_builder_add(&out, "(i@a{sv})", id, self->itemProperties(id));
        }
        g_variant_iter_free(ids);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
    } else if (name == "GetProperty") {
        gint32 id = 0;
        const gchar* property = nullptr;
        g_variant_get(parameters, "(i&s)", &id, &property);
        GVariant* props = id >= 0 && std::size_t(id) <= self->items_.size() ? self->itemProperties(id) : nullptr;
        // Null for a property the item does not carry, such as "label" on a separator; that is
        // answered with the same error as an unknown id.
        GVariant* value = props ? g_variant_lookup_value(props, property, nullptr) : nullptr;
        // The properties are still floating, so they are sunk and then released. `value` holds its
        // own reference and outlives them.
        if (props) g_variant_unref(g_variant_ref_sink(props));
        if (!value) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                  "no such menu item property");
            return;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        // The reply has taken a reference of its own, so the one from the lookup is dropped.
        g_variant_unref(value);
    } else if (name == "Event") {
        gint32 id = 0;
        const gchar* event = nullptr;
        g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
        // Copied before the answer, since `event` points into the parameters and the invocation is
        // given up with the reply.
        const std::string kind = event;
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (kind == "clicked") self->click(id);
    } else if (name == "EventGroup") {
        GVariantIter* events = nullptr;
        g_variant_get(parameters, "(a(isvu))", &events);
        std::vector<int> clicked;
        gint32 id = 0;
        const gchar* event = nullptr;
        // The text is borrowed and the last two fields are skipped, so no step leaves anything to
        // free.
        while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
            // Order and repeats are kept: clicks on 2, 1 and 2 run three actions in that order.
            if (std::string(event) == "clicked") clicked.push_back(id);
        }
        g_variant_iter_free(events);
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
        // Actions taken first: one of them (Quit) may end this object.
        std::vector<std::function<void()>> actions;
        // Looking up all ids before running anything also keeps their meaning, should an early
        // action replace the menu. The loop below uses only the local copies, never `self`.
        for (int c : clicked) actions.push_back(self->actionOf(c));
        for (auto& action : actions) {
            if (action) action();
        }
    } else if (name == "AboutToShow") {
        // Nothing is built on opening: setMenu has already announced every change through
        // LayoutUpdated.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (name == "AboutToShowGroup") {
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                      g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "unknown method");
    }
}

// Constant answers only, so the object pointer is not needed. The last line returns an empty
// string array, the declared type of IconThemePath in this interface, where the item's own is a
// plain string.
GVariant* StatusNotifier::menuProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                       const gchar* property, GError**, gpointer) {
    const std::string name = property;
    if (name == "Version") return g_variant_new_uint32(3);
    if (name == "TextDirection") return g_variant_new_string("ltr");
    if (name == "Status") return g_variant_new_string("normal");
    return g_variant_new_strv(nullptr, 0);  // IconThemePath
}

}  // namespace qel
