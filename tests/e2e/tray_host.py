"""A stand-in StatusNotifier host: takes a host name on the session bus, registers it with the
watcher and stays until it is stopped, as a desktop's panel would. Prints "ready" once the watcher
has it. Usage: tray_host.py"""

import os
import sys

from gi.repository import Gio, GLib

WATCHER = "org.kde.StatusNotifierWatcher"


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    name = "org.kde.StatusNotifierHost-%d" % os.getpid()
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                          GLib.Variant("(su)", (name, 4)), GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE,
                          10000, None)
    if reply.unpack()[0] != 1:
        sys.exit("cannot own " + name)
    bus.call_sync(WATCHER, "/StatusNotifierWatcher", WATCHER, "RegisterStatusNotifierHost",
                  GLib.Variant("(s)", (name,)), None, Gio.DBusCallFlags.NONE, 10000, None)
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
