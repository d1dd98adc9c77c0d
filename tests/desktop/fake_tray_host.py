#!/usr/bin/python3
"""A stand-in desktop panel for tests: the StatusNotifier watcher with a host
registered, on the session bus, so that tray icons count as shown.

    fake_tray_host.py serve <items file> [--slow SECONDS]
                                           records each registered icon as
                                           "<bus name> <object path>" lines;
                                           answers each read of whether a host
                                           is registered SECONDS late (a busy
                                           panel) and prints "answered
                                           IsStatusNotifierHostRegistered"
                                           once the answer has gone
    fake_tray_host.py click <items file> <label>
                                           clicks the menu item with that label
                                           of the last registered icon
    fake_tray_host.py pointer <items file> <method>...
                                           calls each method (Activate: a left
                                           click, SecondaryActivate: a middle
                                           click, ContextMenu: a right click)
                                           of the last registered icon, as a
                                           panel does for the pointer's clicks,
                                           after checking that the icon is not
                                           menu-only
"""
import sys
import time

from gi.repository import Gio, GLib

WATCHER = "org.kde.StatusNotifierWatcher"
XML = """<node><interface name="org.kde.StatusNotifierWatcher">
<method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
<method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
<property name="RegisteredStatusNotifierItems" type="as" access="read"/>
<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
<property name="ProtocolVersion" type="i" access="read"/>
<signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
<signal name="StatusNotifierHostRegistered"/>
</interface></node>"""


def serve(items_file, slow=0.0):
    items = []
    node = Gio.DBusNodeInfo.new_for_xml(XML)

    def on_call(conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            item_path = service if service.startswith("/") else "/StatusNotifierItem"
            name = sender if service.startswith("/") else service
            items.append(f"{name}{item_path}")
            with open(items_file, "a") as f:
                f.write(f"{name} {item_path}\n")
            conn.emit_signal(None, "/StatusNotifierWatcher", WATCHER, "StatusNotifierItemRegistered",
                             GLib.Variant("(s)", (f"{name}{item_path}",)))
        invocation.return_value(None)

    def on_get(conn, sender, path, iface, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", items)
        if prop == "IsStatusNotifierHostRegistered":
            # A panel that is busy answers late, and nothing else meanwhile.
            time.sleep(slow)
            # Said once this call has returned and its answer is on its way.
            GLib.idle_add(lambda: print("answered IsStatusNotifierHostRegistered", flush=True) and False)
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def on_bus(conn, name):
        conn.register_object("/StatusNotifierWatcher", node.interfaces[0], on_call, on_get, None)

    def on_name(conn, name):
        open(items_file, "a").close()

    Gio.bus_own_name(Gio.BusType.SESSION, WATCHER, Gio.BusNameOwnerFlags.NONE, on_bus, on_name, None)
    GLib.MainLoop().run()


def last_item(items_file):
    with open(items_file) as f:
        return f.read().split("\n")[-2].split(" ")


def item_property(bus, name, item_path, prop):
    return bus.call_sync(name, item_path, "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", prop)), None,
                         Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]


def pointer(items_file, methods):
    name, item_path = last_item(items_file)
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    if item_property(bus, name, item_path, "ItemIsMenu"):
        sys.exit("the icon is menu-only: a panel shows its menu on every click")
    for method in methods:
        bus.call_sync(name, item_path, "org.kde.StatusNotifierItem", method, GLib.Variant("(ii)", (0, 0)), None,
                      Gio.DBusCallFlags.NONE, 5000, None)


def click(items_file, label):
    name, item_path = last_item(items_file)
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    menu = item_property(bus, name, item_path, "Menu")
    layout = bus.call_sync(name, menu, "com.canonical.dbusmenu", "GetLayout",
                           GLib.Variant("(iias)", (0, -1, [])), None, Gio.DBusCallFlags.NONE, 5000, None).unpack()

    def find(node):
        item_id, props, children = node
        if props.get("label") == label:
            return item_id
        for child in children:
            found = find(child)
            if found is not None:
                return found
        return None

    item_id = find(layout[1])
    if item_id is None:
        sys.exit(f"no menu item {label!r}")
    bus.call_sync(name, menu, "com.canonical.dbusmenu", "Event",
                  GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("i", 0), 0)), None,
                  Gio.DBusCallFlags.NONE, 5000, None)


if __name__ == "__main__":
    if sys.argv[1] == "serve":
        serve(sys.argv[2], float(sys.argv[4]) if sys.argv[3:4] == ["--slow"] else 0.0)
    elif sys.argv[1] == "pointer":
        pointer(sys.argv[2], sys.argv[3:])
    else:
        click(sys.argv[2], sys.argv[3])
