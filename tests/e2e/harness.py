"""End-to-end harness: a private X display and session bus, the real program, and its drivers.

A test makes one Harness (a context manager). It starts, each under its own process id:

  * Xvfb on a free display (1920x1080x24),
  * a session bus (dbus-daemon),
  * a StatusNotifier watcher (status-notifier-watcher), so the tray icon registers on the bus,
    and a stand-in host registered with it (tray_host.py), as a desktop's panel would be,
  * optionally openbox (fullscreen and maximise need a window manager),

gives the program a temporary HOME and XDG folders, launches it, and drives it:

  * the tray through its D-Bus menu (com.canonical.dbusmenu GetLayout / Event),
  * pages through WebKitWebDriver (a plain W3C HTTP client; the program runs in its automation
    mode, compiled only into test builds, and the driver attaches to it with --target),
  * screenshots of the whole screen with ImageMagick.

Everything it started is stopped by process id when the harness closes, children first.

Tests live in tests/e2e/*.py as functions named test_*(build_dir); runner.py runs them. They import
what they need from this module; its parts live beside it, in modules whose names start with "_"
(which the runner never takes for tests): _processes.py (the processes and their stopping),
_tray_menu.py (the tray item's D-Bus menu), _webdriver.py (the WebDriver client) and _waiting.py.
"""

import os
import re
import shutil
import socket
import subprocess
import tempfile
import time

# What the tests import from here, beside the harness itself.
from _processes import Process, children_of  # noqa: F401
from _tray_menu import TrayItem
from _waiting import TimedOut, wait_for  # noqa: F401
from _webdriver import WebDriver, WebDriverError  # noqa: F401

IDENTIFIER = "com.nolt.zelvora2"


class Skip(Exception):
    """Raised by a test that cannot run here; counted apart from failures."""


def missing_tool(reason):
    """What a test raises when a program it needs (ffmpeg, ImageMagick, wmctrl, a C compiler) is
    missing or cannot do its part: a skip, except under CI (the environment variable CI set), where
    the set-up script installs them all and the test fails instead."""
    if "CI" in os.environ:
        return AssertionError(reason)
    return Skip(reason)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_open(port):
    with socket.socket() as s:
        s.settimeout(0.2)
        return s.connect_ex(("127.0.0.1", port)) == 0


# ---- the harness ------------------------------------------------------------------------------

class Harness:
    def __init__(self, build_dir, name, window_manager=False, watcher=True, host=True):
        self.build_dir = os.path.abspath(build_dir)
        self.name = name
        self.window_manager = window_manager
        self.watcher = watcher
        self.host = host
        self.processes = []
        self.root = None
        self.env = {}
        self.display = None
        self.artifacts = os.path.join(self.build_dir, "e2e-artifacts", name)
        self._drivers = []

    # -- set-up and tear-down --

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def start(self):
        self.root = tempfile.mkdtemp(prefix="zelvora-e2e-")
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("XDG_") and k not in (
                   "DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "WEBKIT_INSPECTOR_SERVER",
                   "ZELVORA_AUTOMATION", "ZELVORA_AUTOMATION_WINDOW", "ZELVORA_TEST_DIALOGS")}
        self.home = os.path.join(self.root, "home")
        folders = {
            "XDG_RUNTIME_DIR": os.path.join(self.root, "run"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_STATE_HOME": os.path.join(self.home, ".local", "state"),
        }
        for path in [self.home] + list(folders.values()):
            os.makedirs(path, mode=0o700, exist_ok=True)
        env.update(folders)
        env.update(HOME=self.home, NO_AT_BRIDGE="1", GTK_USE_PORTAL="0", GDK_BACKEND="x11",
                   LANG=env.get("LANG", "C.UTF-8"))
        self.env = env
        self._start_xvfb()
        self._start_bus()
        if self.watcher:
            self.start_watcher(host=self.host)
        if self.window_manager:
            self._start_openbox()

    def close(self):
        for driver in self._drivers:
            driver.quit()
        for process in reversed(self.processes):
            process.stop()
        self.processes = []
        if self.root:
            shutil.rmtree(self.root, ignore_errors=True)

    def _spawn(self, name, argv, env=None, capture=True, **kwargs):
        out_path = err_path = None
        if capture:
            out_path = os.path.join(self.root, "%s-%d.out" % (name, len(self.processes)))
            err_path = os.path.join(self.root, "%s-%d.err" % (name, len(self.processes)))
            kwargs.setdefault("stdout", open(out_path, "wb"))
            kwargs.setdefault("stderr", open(err_path, "wb"))
        popen = subprocess.Popen(argv, env=env or self.env, stdin=subprocess.DEVNULL, **kwargs)
        process = Process(name, popen, out_path, err_path)
        self.processes.append(process)
        return process

    def _start_xvfb(self):
        read_end, write_end = os.pipe()
        self._spawn("xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24",
                             "-nolisten", "tcp", "-noreset"], pass_fds=[write_end])
        os.close(write_end)
        number = b""
        end = time.monotonic() + 30
        while not number.endswith(b"\n") and time.monotonic() < end:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        if not number.strip():
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number.decode().strip()
        self.env["DISPLAY"] = self.display

    def _start_bus(self):
        bus = self._spawn("dbus", ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                          stdout=subprocess.PIPE)
        address = bus.popen.stdout.readline().decode().strip()
        if not address:
            raise RuntimeError("the session bus did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def start_watcher(self, host=True):
        """Starts the StatusNotifier watcher and, with host, a host registered with it."""
        self._spawn("watcher", ["status-notifier-watcher"])
        wait_for(lambda: self.name_has_owner("org.kde.StatusNotifierWatcher"), 30,
                 what="the StatusNotifier watcher")
        if host:
            here = os.path.dirname(os.path.abspath(__file__))
            tray_host = self._spawn("tray-host", ["/usr/bin/python3", os.path.join(here, "tray_host.py")])
            wait_for(lambda: "ready" in tray_host.stdout() or not tray_host.alive(), 30, what="the tray host")
            if not tray_host.alive():
                raise RuntimeError("the tray host did not start: " + tray_host.stderr())

    def _start_openbox(self):
        self._spawn("openbox", ["openbox", "--sm-disable"])
        wait_for(lambda: "_NET_SUPPORTING_WM_CHECK" in self.x(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]),
                 30, what="openbox")
        time.sleep(0.3)

    # -- the program --

    @property
    def program_path(self):
        return os.path.join(self.build_dir, "zelvora")

    @property
    def app_data_dir(self):
        return os.path.join(self.env["XDG_DATA_HOME"], IDENTIFIER)

    def launch(self, args=(), automation=False, automation_window=None, env=None):
        """Starts the program. With automation, WebKitWebDriver can attach (see webdriver())."""
        program_env = dict(self.env)
        inspector_port = None
        if automation:
            inspector_port = free_port()
            program_env["ZELVORA_AUTOMATION"] = "1"
            program_env["WEBKIT_INSPECTOR_SERVER"] = "127.0.0.1:%d" % inspector_port
            if automation_window:
                program_env["ZELVORA_AUTOMATION_WINDOW"] = automation_window
        program_env.update(env or {})
        process = self._spawn("zelvora", [self.program_path] + list(args), env=program_env)
        process.inspector_port = inspector_port
        return process

    def run_once(self, args=(), env=None, timeout=10):
        """Starts the program and waits for it to end: (exit code, stdout, stderr)."""
        process = self.launch(args, env=env)
        code = process.wait(timeout)
        return code, process.stdout(), process.stderr()

    def webdriver(self, program):
        """A WebDriver session on the program, which must have been launched with automation."""
        if not program.inspector_port:
            raise ValueError("the program was not launched with automation")
        wait_for(lambda: port_open(program.inspector_port) or not program.alive(), 30,
                 what="the program's inspector server")
        if not program.alive():
            raise AssertionError("the program ended: " + program.stderr())
        port = free_port()
        driver_process = self._spawn("webdriver", ["WebKitWebDriver", "--port=%d" % port,
                                                   "--target=127.0.0.1:%d" % program.inspector_port])
        wait_for(lambda: port_open(port), 30, what="WebKitWebDriver")
        driver = WebDriver(port, driver_process)
        driver.new_session()
        self._drivers.append(driver)
        return driver

    # -- the session bus and the tray --

    def gdbus(self, *args, timeout=10):
        result = subprocess.run(["gdbus", "call", "--session", "--timeout", str(int(timeout))] + list(args),
                                env=self.env, capture_output=True, text=True, timeout=timeout + 5)
        if result.returncode != 0:
            raise RuntimeError("gdbus %s failed: %s" % (" ".join(args), result.stderr.strip()))
        return result.stdout.strip()

    def name_has_owner(self, name):
        try:
            out = self.gdbus("--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                             "--method", "org.freedesktop.DBus.NameHasOwner", name)
        except (RuntimeError, subprocess.TimeoutExpired):
            return False
        return "true" in out

    def tray_items(self):
        """The StatusNotifier items registered with the watcher, as (bus name, object path)."""
        try:
            out = self.gdbus("--dest", "org.kde.StatusNotifierWatcher", "--object-path", "/StatusNotifierWatcher",
                             "--method", "org.freedesktop.DBus.Properties.Get",
                             "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems")
        except RuntimeError:
            return []
        items = []
        for entry in re.findall(r"'([^']*)'", out):
            slash = entry.find("/")
            if slash > 0:
                items.append((entry[:slash], entry[slash:]))
            elif entry:
                # Registered by bus name alone: the item is the object with the item interface.
                path = self._find_object(entry, "org.kde.StatusNotifierItem")
                if path:
                    items.append((entry, path))
        return items

    def _find_object(self, bus_name, interface):
        result = subprocess.run(["gdbus", "introspect", "--session", "--dest", bus_name, "--object-path", "/",
                                 "--recurse", "--only-properties"],
                                env=self.env, capture_output=True, text=True, timeout=15)
        node = None
        for line in result.stdout.splitlines():
            line = line.strip()
            if line.startswith("node "):
                node = line.split()[1]
            elif line == "interface %s {" % interface:
                return node
        return None

    def wait_tray(self, timeout=30):
        """Waits for the program's tray item; returns a TrayItem."""
        found = wait_for(lambda: self.tray_items(), timeout, what="a tray icon on the bus")
        return TrayItem(self, *found[0])

    # -- the screen --

    def x(self, argv):
        result = subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=10)
        return result.stdout

    def visible_windows(self, name=None):
        """X window ids of mapped windows, optionally only those whose title matches name (an
        extended regular expression, matched without regard to letter case, as xdotool does)."""
        argv = ["xdotool", "search", "--onlyvisible", "--name", name or "."]
        return [int(w) for w in self.x(argv).split()]

    def window_title(self, window_id):
        return self.x(["xdotool", "getwindowname", str(window_id)]).strip()

    def screenshot(self, label):
        os.makedirs(self.artifacts, exist_ok=True)
        path = os.path.join(self.artifacts, label + ".png")
        subprocess.run(["import", "-display", self.display, "-window", "root", path], env=self.env,
                       capture_output=True, timeout=20)
        return path

