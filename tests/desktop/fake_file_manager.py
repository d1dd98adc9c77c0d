#!/usr/bin/python3
"""A stand-in file manager for tests: owns org.freedesktop.FileManager1 on the
session bus and appends each call to a file, one line per call: the method,
the URIs joined by blanks, then " startup=" and the startup id.

    fake_file_manager.py <calls file> [--no-reply]

The calls file is created (empty) once the name is owned. With --no-reply the
calls are recorded but never answered, as by a file manager that hangs.
"""
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.FileManager1"
XML = """<node><interface name="org.freedesktop.FileManager1">
<method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
<method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
<method name="ShowItemProperties"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>"""


def main(calls_file, reply):
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    held = []

    def on_call(conn, sender, path, iface, method, params, invocation):
        uris, startup = params.unpack()
        with open(calls_file, "a") as f:
            f.write(f"{method} {' '.join(uris)} startup={startup}\n")
        if reply:
            invocation.return_value(None)
        else:
            held.append(invocation)

    def on_bus(conn, name):
        conn.register_object("/org/freedesktop/FileManager1", node.interfaces[0], on_call, None, None)

    def on_name(conn, name):
        open(calls_file, "a").close()

    Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus, on_name, None)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main(sys.argv[1], "--no-reply" not in sys.argv[2:])
