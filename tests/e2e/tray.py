"""A program's tray icon as a tray host reads it over the session bus: its
StatusNotifierItem, the menu that item names (com.canonical.dbusmenu), and a
click on one of the menu's items."""

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

ITEM_INTERFACE = "org.kde.StatusNotifierItem"
MENU_INTERFACE = "com.canonical.dbusmenu"


class Tray:
    def __init__(self):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def _call(self, name, path, interface, method, parameters, reply):
        return self.bus.call_sync(name, path, interface, method, parameters, GLib.VariantType(reply),
                                  Gio.DBusCallFlags.NONE, 10000, None).unpack()

    def item_of(self, pid):
        """The bus name of the process's status notifier item, or None."""
        names = self._call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                           None, "(as)")[0]
        prefix = "%s-%d-" % (ITEM_INTERFACE, pid)
        return next((n for n in names if n.startswith(prefix)), None)

    def menu_labels(self, item):
        """{label: id} of the item's menu, from the menu the item names."""
        menu = self._call(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", (ITEM_INTERFACE, "Menu")), "(v)")[0]
        _, (_, _, children) = self._call(item, menu, MENU_INTERFACE, "GetLayout",
                                         GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        return menu, {props["label"]: child_id for child_id, props, _ in children if "label" in props}

    def click(self, item, label):
        """Clicks the menu item with the label as the tray host does."""
        menu, labels = self.menu_labels(item)
        if label not in labels:
            raise LookupError("no menu item %r in %s" % (label, sorted(labels)))
        self._call(item, menu, MENU_INTERFACE, "Event",
                   GLib.Variant("(isvu)", (labels[label], "clicked", GLib.Variant("s", ""), 0)), "()")
