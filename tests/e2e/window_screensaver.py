#!/usr/bin/python3
"""A stand-in for the session's screensaver service (org.freedesktop.ScreenSaver).

Owns the name on the session bus, answers Inhibit with a fresh cookie and UnInhibit, and appends
one line per call to the log file given as the first argument: "Inhibit <cookie>" or
"UnInhibit <cookie>". Runs until it is terminated.
"""
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.ScreenSaver">
    <method name="Inhibit">
      <arg type="s" name="application_name" direction="in"/>
      <arg type="s" name="reason_for_inhibit" direction="in"/>
      <arg type="u" name="cookie" direction="out"/>
    </method>
    <method name="UnInhibit">
      <arg type="u" name="cookie" direction="in"/>
    </method>
  </interface>
</node>
"""

log_path = sys.argv[1]
next_cookie = [100]
active = set()


def log(line):
    with open(log_path, "a", encoding="utf-8") as out:
        out.write(line + "\n")


def on_call(_conn, _sender, _path, _iface, method, params, invocation):
    if method == "Inhibit":
        cookie = next_cookie[0]
        next_cookie[0] += 1
        active.add(cookie)
        log(f"Inhibit {cookie}")
        invocation.return_value(GLib.Variant("(u)", (cookie,)))
    elif method == "UnInhibit":
        (cookie,) = params.unpack()
        if cookie not in active:
            invocation.return_dbus_error("org.freedesktop.ScreenSaver.Error", "unknown cookie")
            return
        active.discard(cookie)
        log(f"UnInhibit {cookie}")
        invocation.return_value(None)


def on_bus(conn, _name):
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
    conn.register_object("/org/freedesktop/ScreenSaver", info, on_call, None, None)


def on_name(_conn, _name):
    log("ready")


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.ScreenSaver", Gio.BusNameOwnerFlags.NONE,
                 on_bus, on_name, lambda *_: sys.exit(1))
GLib.MainLoop().run()
