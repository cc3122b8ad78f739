#!/usr/bin/python3
"""Tray test peer on the session bus.

  tray_probe.py watcher          run a StatusNotifierWatcher (and host) until killed;
                                 prints "ready" once the name is owned, then one line
                                 "item <service>" per registered item
  tray_probe.py items            print the registered items, one per line
  tray_probe.py menu [--wait S]  print the first item's menu as JSON (waiting up to S
                                 seconds, 10 by default, for an item and its menu):
                                 [{"id": n, "label": "...", "enabled": true, "type": "standard"}, ...]
  tray_probe.py click LABEL      send "clicked" to the menu item with that label
  tray_probe.py props            print the first item's properties as JSON

Exit status 0 on success, 1 when no item or no such menu entry exists, 2 on bad usage.
"""
import json
import sys
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_IFACE = "org.kde.StatusNotifierItem"
MENU_IFACE = "com.canonical.dbusmenu"

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


def bus():
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


def run_watcher():
    connection = bus()
    items = []
    node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)

    def on_call(conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            # An object path means "this path on the caller's own bus name".
            full = sender + service if service.startswith("/") else service
            if full not in items:
                items.append(full)
                print("item " + full, flush=True)
                conn.emit_signal(None, WATCHER_PATH, WATCHER_NAME, "StatusNotifierItemRegistered",
                                 GLib.Variant("(s)", (full,)))
        invocation.return_value(None)

    def on_get(conn, sender, path, iface, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", items)
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if prop == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    def on_name_vanished(conn, sender, path, iface, signal, params):
        name, old, new = params.unpack()
        if new == "":
            for full in [i for i in items if i.split("/", 1)[0] == name]:
                items.remove(full)
                print("gone " + full, flush=True)

    connection.register_object(WATCHER_PATH, node.interfaces[0], on_call, on_get, None)
    connection.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                                "/org/freedesktop/DBus", None, Gio.DBusSignalFlags.NONE, on_name_vanished)
    loop = GLib.MainLoop()

    def acquired(*_):
        print("ready", flush=True)

    def lost(*_):
        print("could not own " + WATCHER_NAME, file=sys.stderr, flush=True)
        loop.quit()

    Gio.bus_own_name_on_connection(connection, WATCHER_NAME, Gio.BusNameOwnerFlags.NONE, acquired, lost)
    loop.run()
    return 1


def registered_items(connection):
    try:
        reply = connection.call_sync(WATCHER_NAME, WATCHER_PATH, "org.freedesktop.DBus.Properties", "Get",
                                     GLib.Variant("(ss)", (WATCHER_NAME, "RegisteredStatusNotifierItems")),
                                     GLib.VariantType("(v)"), Gio.DBusCallFlags.NONE, 5000, None)
    except GLib.Error:
        return []
    return list(reply.unpack()[0])


def split_service(service):
    if "/" in service:
        name, path = service.split("/", 1)
        return name, "/" + path
    return service, "/StatusNotifierItem"


def item_properties(connection, service):
    name, path = split_service(service)
    reply = connection.call_sync(name, path, "org.freedesktop.DBus.Properties", "GetAll",
                                 GLib.Variant("(s)", (ITEM_IFACE,)), GLib.VariantType("(a{sv})"),
                                 Gio.DBusCallFlags.NONE, 5000, None)
    return name, reply.unpack()[0]


def first_item(connection, wait):
    deadline = time.monotonic() + wait
    while True:
        items = registered_items(connection)
        if items:
            return items[0]
        if time.monotonic() >= deadline:
            return None
        time.sleep(0.1)


def menu_entries(connection, service):
    name, props = item_properties(connection, service)
    menu_path = props.get("Menu", "/MenuBar")
    reply = connection.call_sync(name, menu_path, MENU_IFACE, "GetLayout",
                                 GLib.Variant("(iias)", (0, -1, [])), None,
                                 Gio.DBusCallFlags.NONE, 5000, None)
    _revision, layout = reply.unpack()
    entries = []

    def walk(node):
        ident, properties, children = node
        if ident != 0:
            entries.append({
                "id": ident,
                "label": properties.get("label", ""),
                "enabled": properties.get("enabled", True),
                "visible": properties.get("visible", True),
                "type": properties.get("type", "standard"),
            })
        for child in children:
            walk(child)

    walk(layout)
    return name, menu_path, entries


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    command = argv[1]
    wait = 10.0
    if "--wait" in argv:
        wait = float(argv[argv.index("--wait") + 1])
    if command == "watcher":
        return run_watcher()
    connection = bus()
    if command == "items":
        for item in registered_items(connection):
            print(item)
        return 0
    deadline = time.monotonic() + wait
    service = first_item(connection, wait)
    if service is None:
        print("no tray item is registered", file=sys.stderr)
        return 1
    # A new item may not have exported its menu yet: retry until the wait is over.
    while True:
        try:
            return act(connection, service, command, argv)
        except GLib.Error as error:
            if time.monotonic() >= deadline:
                print(error.message, file=sys.stderr)
                return 1
            time.sleep(0.1)


def act(connection, service, command, argv):
    if command == "props":
        _name, props = item_properties(connection, service)
        print(json.dumps({k: (v if isinstance(v, (str, int, bool, list)) else str(v)) for k, v in props.items()}))
        return 0
    if command == "menu":
        _name, _path, entries = menu_entries(connection, service)
        if not entries:
            raise GLib.Error("the menu is still empty")
        print(json.dumps([e for e in entries if e["visible"]], ensure_ascii=False))
        return 0
    if command == "click":
        if len(argv) < 3:
            return 2
        label = argv[2]
        name, menu_path, entries = menu_entries(connection, service)
        for entry in entries:
            if entry["label"] == label:
                try:
                    connection.call_sync(name, menu_path, MENU_IFACE, "Event",
                                         GLib.Variant("(isvu)", (entry["id"], "clicked", GLib.Variant("i", 0),
                                                                 int(time.time()) & 0xFFFFFFFF)),
                                         None, Gio.DBusCallFlags.NONE, 5000, None)
                except GLib.Error as error:
                    # A program that quits on the click may leave before its answer goes out:
                    # the click arrived. Anything else is tried again.
                    if "disconnected from message bus without replying" in error.message:
                        return 0
                    raise
                return 0
        print("no menu item labelled " + label, file=sys.stderr)
        return 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
