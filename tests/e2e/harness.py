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

Tests live in tests/e2e/*.py as functions named test_*(build_dir); runner.py runs them.
"""

import base64
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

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


class TimedOut(AssertionError):
    pass


def wait_for(predicate, timeout=10.0, interval=0.05, what="condition"):
    """Polls until predicate() gives a true value, which is returned."""
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            raise TimedOut("timed out waiting for " + what)
        time.sleep(interval)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_open(port):
    with socket.socket() as s:
        s.settimeout(0.2)
        return s.connect_ex(("127.0.0.1", port)) == 0


# ---- processes --------------------------------------------------------------------------------

def children_of(pid):
    """Process ids of every descendant of pid, deepest last."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
            ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        parents.setdefault(ppid, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        for child in parents.get(todo.pop(), []):
            out.append(child)
            todo.append(child)
    return out


def pid_alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
        return state != "Z"
    except OSError:
        return False


def stop_pid(pid, grace=3.0):
    """Ends one process by its id: SIGTERM, then SIGKILL after the grace time."""
    if not pid_alive(pid):
        return
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    end = time.monotonic() + grace
    while pid_alive(pid) and time.monotonic() < end:
        time.sleep(0.05)
    if pid_alive(pid):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


class Process:
    def __init__(self, name, popen, out_path=None, err_path=None):
        self.name = name
        self.popen = popen
        self.pid = popen.pid
        self.out_path = out_path
        self.err_path = err_path

    def alive(self):
        return self.popen.poll() is None

    def wait(self, timeout):
        try:
            return self.popen.wait(timeout)
        except subprocess.TimeoutExpired:
            raise TimedOut("%s (pid %d) did not end within %.1f s" % (self.name, self.pid, timeout))

    def stdout(self):
        return _read(self.out_path)

    def stderr(self):
        return _read(self.err_path)

    def stop(self):
        """Stops the process and every process it started, each by its id."""
        descendants = children_of(self.pid)
        stop_pid(self.pid)
        for pid in reversed(descendants):
            stop_pid(pid, grace=1.0)
        try:
            self.popen.wait(2)
        except subprocess.TimeoutExpired:
            pass


def _read(path):
    if not path or not os.path.exists(path):
        return ""
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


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


class TrayItem:
    def __init__(self, harness, bus_name, path):
        self.harness = harness
        self.bus_name = bus_name
        self.path = path

    def prop(self, name):
        out = self.harness.gdbus("--dest", self.bus_name, "--object-path", self.path,
                                 "--method", "org.freedesktop.DBus.Properties.Get",
                                 "org.kde.StatusNotifierItem", name)
        match = re.match(r"^\(<(?:objectpath )?'(.*)'>,\)$", out, re.S)
        return match.group(1) if match else out

    @property
    def menu_path(self):
        return self.prop("Menu")

    def layout(self):
        """The menu's entries in order: dicts with id, and label or type "separator"."""
        out = self.harness.gdbus("--dest", self.bus_name, "--object-path", self.menu_path,
                                 "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1",
                                 "['label', 'type', 'visible', 'enabled']")
        entries = []
        for item_id, props in re.findall(r"<\((\d+), \{([^{}]*)\}, (?:@av )?\[\]\)>", out):
            entry = {"id": int(item_id)}
            label = re.search(r"'label': <'((?:[^'\\]|\\.)*)'>", props)
            if label:
                entry["label"] = label.group(1)
            kind = re.search(r"'type': <'([^']*)'>", props)
            if kind:
                entry["type"] = kind.group(1)
            visible = re.search(r"'visible': <(true|false)>", props)
            if visible:
                entry["visible"] = visible.group(1) == "true"
            entries.append(entry)
        return entries

    def labels(self):
        return [e.get("label") if e.get("type") != "separator" else "-" for e in self.layout()
                if e.get("visible", True)]

    def click(self, label):
        """Selects the menu item with this text through the D-Bus menu."""
        for entry in self.layout():
            if entry.get("label") == label:
                self.harness.gdbus("--dest", self.bus_name, "--object-path", self.menu_path,
                                   "--method", "com.canonical.dbusmenu.Event", str(entry["id"]), "clicked",
                                   '<"">', "0")
                return
        raise AssertionError("no menu item %r in %r" % (label, self.labels()))


# ---- WebDriver ----------------------------------------------------------------------------------

KEEP_DRAWING = """
var speck = document.getElementById('screenshot-speck') || document.createElement('div');
speck.id = 'screenshot-speck';
speck.style.cssText = 'position: fixed; left: 0; top: 0; width: 1px; height: 1px; opacity: 0.01; '
  + 'background: #808080; pointer-events: none; z-index: 2147483647';
document.documentElement.appendChild(speck);
(function flip() {
  if (!speck.isConnected) return;
  speck.style.opacity = speck.style.opacity === '0.01' ? '0.011' : '0.01';
  requestAnimationFrame(flip);
})();
"""

STOP_DRAWING = "var speck = document.getElementById('screenshot-speck'); if (speck) speck.remove();"


class WebDriverError(AssertionError):
    pass


INVOKE_SCRIPT = """
var done = arguments[arguments.length - 1];
window.__ZELVORA__.invoke(arguments[0], arguments[1]).then(
  function (value) { done({ ok: true, value: value }); },
  function (error) { done({ ok: false, error: error }); });
"""


class WebDriver:
    """A small W3C WebDriver client for WebKitWebDriver."""

    def __init__(self, port, process):
        self.port = port
        self.process = process
        self.session = None

    def request(self, method, path, body=None, timeout=60):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request("http://127.0.0.1:%d%s" % (self.port, path), data=data, method=method,
                                         headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                answer = json.loads(response.read() or b"{}")
        except urllib.error.HTTPError as error:
            answer = json.loads(error.read() or b"{}")
            value = answer.get("value", {})
            raise WebDriverError("%s %s: %s: %s" % (method, path, value.get("error"), value.get("message")))
        return answer.get("value")

    def new_session(self):
        value = self.request("POST", "/session", {"capabilities": {"alwaysMatch": {"browserName": "zelvora"}}})
        self.session = value["sessionId"]
        return value

    def _s(self, path):
        return "/session/%s%s" % (self.session, path)

    def navigate(self, url):
        return self.request("POST", self._s("/url"), {"url": url})

    def url(self):
        return self.request("GET", self._s("/url"))

    def title(self):
        return self.request("GET", self._s("/title"))

    def execute(self, script, *args):
        return self.request("POST", self._s("/execute/sync"), {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self.request("POST", self._s("/execute/async"), {"script": script, "args": list(args)})

    def invoke(self, name, args=None):
        """Calls a command through the page's bridge: {"ok": bool, "value"|"error": ...}."""
        return self.execute_async(INVOKE_SCRIPT, name, {} if args is None else args)

    def handles(self):
        return self.request("GET", self._s("/window/handles"))

    def current_handle(self):
        return self.request("GET", self._s("/window"))

    def new_window(self):
        return self.request("POST", self._s("/window/new"), {"type": "window"})

    def switch_to(self, handle):
        return self.request("POST", self._s("/window"), {"handle": handle})

    def screenshot(self, path):
        # The engine answers a screenshot with the next frame the page draws, and a page at rest
        # drawn without compositing draws none: a speck in a corner (opacity 1 %) changes every
        # frame until the shot is taken, so that frames keep coming.
        self.execute(KEEP_DRAWING)
        try:
            png = base64.b64decode(self.request("GET", self._s("/screenshot")))
        finally:
            self.execute(STOP_DRAWING)
        with open(path, "wb") as f:
            f.write(png)
        return path

    def quit(self):
        if self.session:
            try:
                self.request("DELETE", self._s(""), timeout=10)
            except Exception:
                pass
            self.session = None
