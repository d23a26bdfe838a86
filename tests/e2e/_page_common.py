"""Shared pieces of the page tests in the real program.

  * a library on disk: generated images (plain PNGs written here, or labelled ones made with
    ImageMagick) and small videos (ffmpeg), each with its own modification time, scanned through
    the command driver `zelvora-call` before the program starts;
  * the commands through the command driver, and the database's own listing to compare with;
  * page probes and real input through WebKitWebDriver, window sizes through xdotool, and
    screenshots kept in the build folder's e2e-artifacts.
"""

import colorsys
import json
import os
import struct
import subprocess
import time
import zlib

from harness import Skip, missing_tool, wait_for

PAGE = "app://localhost/index.html"
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
# Modification times of generated files count up from here, one second apart: the newest file
# is the one made last.
BASE_TIME = 1_700_000_000


def need_page(build_dir):
    if not os.path.isfile(os.path.join(build_dir, "web-dist", "index.html")):
        raise Skip("the build has no page (configure with ZELVORA_BUILD_PAGE=ON)")
    if not os.path.exists(os.path.join(build_dir, "zelvora-call")):
        raise Skip("the build has no zelvora-call")


# ---- commands ---------------------------------------------------------------------------------

def call(h, name, args=None, timeout=300):
    """One command through the command driver, against the program's data folder."""
    argv = [os.path.join(h.build_dir, "zelvora-call"), name] + ([json.dumps(args)] if args is not None else [])
    result = subprocess.run(argv, env=h.env, capture_output=True, text=True, timeout=timeout)
    assert result.returncode == 0, "%s failed: %s %s" % (name, result.stdout, result.stderr)
    return json.loads(result.stdout)


def set_preferences(h, theme="white", gap=False, min_width=280):
    call(h, "save_zelvora_preferences", {"mode": theme if gap else "none", "hasGap": gap, "theme": theme,
                                         "minColumnWidth": min_width})


def scan(h, folder):
    call(h, "save_source_paths", {"paths": [folder]})
    return call(h, "scan_library", {"paths": [folder]})


def database_items(h):
    """Every record of the library as list_images pages it, newest first."""
    items, cursor = [], None
    while True:
        page = call(h, "list_images", {"cursor": cursor, "limit": 120})
        items.extend(page["items"])
        cursor = page.get("nextCursor")
        if cursor is None:
            return items


def shown_path(item):
    """The file a tile loads for a record: the thumbnail of an image when it has one, else the file."""
    if item["mediaType"] == "image" and item.get("displayPath"):
        return item["displayPath"]
    return item["path"]


# ---- the library on disk ----------------------------------------------------------------------

def colour(i):
    """A colour per index, neighbours far apart on the colour wheel."""
    r, g, b = colorsys.hsv_to_rgb((i * 0.618034) % 1.0, 0.55, 0.85)
    return int(r * 255), int(g * 255), int(b * 255)


def hex_colour(rgb):
    return "#%02x%02x%02x" % rgb


def write_png(path, width, height, rgb):
    """A plain PNG of one colour with a darker band at the top, written without any tool."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    dark = tuple(v * 3 // 5 for v in rgb)
    band = max(1, height // 8)
    light_row = b"\x00" + bytes(rgb) * width
    dark_row = b"\x00" + bytes(dark) * width
    raw = dark_row * band + light_row * (height - band)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 1)))
        f.write(chunk(b"IEND", b""))


def labelled_images(specs):
    """Images with their number written on them, all in one ImageMagick run:
    specs is a list of (path, width, height, rgb, text)."""
    argv = ["convert"]
    for path, width, height, rgb, text in specs:
        argv += ["(", "-size", "%dx%d" % (width, height), "xc:" + hex_colour(rgb), "-fill", "white",
                 "-gravity", "center", "-pointsize", str(max(12, min(width, height) // 3)), "-annotate", "0",
                 text, "-write", path, "+delete", ")"]
    argv += ["xc:none", "null:"]
    result = subprocess.run(argv, capture_output=True, text=True, timeout=300)
    missing = [s[0] for s in specs if not os.path.exists(s[0])]
    assert not missing, "ImageMagick made no %s: %s" % (missing[:3], result.stderr)


def make_video(path, width=320, height=240, seconds=3):
    result = subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                             "testsrc=size=%dx%d:rate=25:duration=%d" % (width, height, seconds),
                             "-c:v", "libvpx", "-threads", "1", "-g", "25", "-b:v", "300k", path],
                            capture_output=True, text=True, timeout=120)
    if result.returncode != 0:
        raise missing_tool("ffmpeg cannot make the fixture video: " + result.stderr.strip())


def stamp(path, index):
    os.utime(path, (BASE_TIME + index, BASE_TIME + index))


def plain_library(folder, count, first_index=0, sizes=None):
    """count plain PNGs named p00000.png ...; file i gets modification time BASE_TIME + first_index + i.
    Returns their paths, oldest first."""
    os.makedirs(folder, exist_ok=True)
    paths = []
    for i in range(count):
        n = first_index + i
        if sizes:
            width, height = sizes[n % len(sizes)]
        else:
            width, height = 24 + (n * 37) % 72, 24 + (n * 53) % 96
        path = os.path.join(folder, "p%05d.png" % n)
        write_png(path, width, height, colour(n))
        stamp(path, n)
        paths.append(path)
    return paths


def labelled_library(folder, count, first_index=0):
    """count labelled images (their number written on them), varied in shape; file i gets
    modification time BASE_TIME + first_index + i. Returns their paths, oldest first."""
    os.makedirs(folder, exist_ok=True)
    shapes = [(300, 200), (240, 320), (320, 240), (200, 300), (360, 180), (260, 260)]
    specs = []
    for i in range(count):
        n = first_index + i
        width, height = shapes[n % len(shapes)]
        specs.append((os.path.join(folder, "img%03d.png" % n), width, height, colour(n), str(n)))
    labelled_images(specs)
    for i, spec in enumerate(specs):
        stamp(spec[0], first_index + i)
    return [s[0] for s in specs]


def video_library(folder, sizes, first_index):
    """Videos named vid0.webm ... of the given sizes, newer than everything before first_index."""
    os.makedirs(folder, exist_ok=True)
    paths = []
    for i, (width, height) in enumerate(sizes):
        path = os.path.join(folder, "vid%d.webm" % i)
        make_video(path, width, height)
        stamp(path, first_index + i)
        paths.append(path)
    return paths


# ---- the page ---------------------------------------------------------------------------------

def open_view(h, driver, query, ready="document.querySelector('main.zelvora-shell, main.settings-shell')"):
    driver.navigate(PAGE + "?" + query)
    wait_for(lambda: driver.execute("return !!(%s)" % ready), 30, what="the view of ?" + query)


def element(driver, css):
    value = driver.request("POST", driver._s("/element"), {"using": "css selector", "value": css})
    return value[ELEMENT]


def type_keys(driver, css, text):
    driver.request("POST", driver._s("/element/%s/value" % element(driver, css)), {"text": text})


def press_key(driver, key):
    """One key pressed and released through WebDriver's input actions."""
    driver.request("POST", driver._s("/actions"), {"actions": [{"type": "key", "id": "keyboard", "actions": [
        {"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]}]})
    driver.request("DELETE", driver._s("/actions"))


ESCAPE = "\ue00c"
BACKSPACE = "\ue003"


def window_id(h, title):
    return wait_for(lambda: h.visible_windows("^%s$" % title), 20, what="the window " + title)[0]


def x_pointer(h, title, x, y, button=None, wheel=0):
    """Real pointer input through the X server: moves to (x, y) inside the window (whose inside is
    the page: no window manager, no frame), then clicks a button or turns the wheel (buttons 4 and
    5, one X event per step). The window is raised first."""
    wid = str(window_id(h, title))
    # Without a window manager windows stack as they were mapped: bring this one to the top.
    h.x(["xdotool", "windowraise", wid])
    argv = ["xdotool", "mousemove", "--window", wid, str(int(x)), str(int(y))]
    if button:
        argv += ["click", str(button)]
    if wheel:
        argv += ["click", "--repeat", str(abs(wheel)), "--delay", "30", "5" if wheel > 0 else "4"]
    h.x(argv)


def resize(h, driver, title, width, height):
    """Sets the inner size of an automation window (no window manager: the X window is the view)."""
    wid = window_id(h, title)
    h.x(["xdotool", "windowsize", str(wid), str(width), str(height)])
    wait_for(lambda: driver.execute("return [window.innerWidth, window.innerHeight]") == [width, height], 30,
             what="the window at %d x %d: %s" % (width, height,
                                                 driver.execute("return [window.innerWidth, window.innerHeight]")))
    time.sleep(0.4)  # the views take a new size 180 ms after the last resize event


NEXT_FRAMES = """
var done = arguments[arguments.length - 1];
requestAnimationFrame(function () { requestAnimationFrame(function () { done(null); }); });
"""


def page_shot(h, driver, label):
    """A screenshot of the page itself, kept with the test's artefacts, once the page has drawn
    two more frames (frames can be slow here, and the shot shows the last one drawn)."""
    driver.execute_async(NEXT_FRAMES)
    os.makedirs(h.artifacts, exist_ok=True)
    path = os.path.join(h.artifacts, label + ".png")
    driver.screenshot(path)
    return path


def window_shot(h, wid, label):
    """A screenshot of one X window as the screen shows it, raised first: without a window
    manager nothing keeps the covered parts of a window, and they would come out black."""
    h.x(["xdotool", "windowraise", str(wid)])
    time.sleep(0.3)
    os.makedirs(h.artifacts, exist_ok=True)
    path = os.path.join(h.artifacts, label + ".png")
    subprocess.run(["import", "-display", h.display, "-window", str(wid), path], env=h.env,
                   capture_output=True, timeout=30)
    return path


def pixel(path, x, y):
    """The colour of one pixel of an image file, as "#rrggbb"."""
    out = subprocess.run(["convert", path, "-crop", "1x1+%d+%d" % (x, y), "-depth", "8", "txt:-"],
                         capture_output=True, text=True, timeout=30).stdout
    for word in out.split():
        if word.startswith("#") and len(word) >= 7:
            return word[:7].lower()
    return None


# Records the bridge's messages: the shell's invoke posts each call to the page's message handler,
# so a wrapper there sees every command the page sends, with its arguments.
RECORD_CALLS = """
var handler = window.webkit.messageHandlers.zelvora;
if (!window.__calls) {
  window.__calls = [];
  var post = handler.postMessage.bind(handler);
  handler.postMessage = function (message) {
    var call = JSON.parse(message);
    var entry = { cmd: call.cmd, args: call.args };
    window.__calls.push(entry);
    // The shell's answer is the text of the rejection: its envelope.
    return post(message).then(function (reply) { entry.reply = null; return reply; },
                              function (e) {
                                try { entry.reply = JSON.parse(e.message); }
                                catch (x) { entry.reply = { ok: false, error: e.message }; }
                                throw e;
                              });
  };
}
window.__calls.length = 0;
return handler.postMessage !== undefined;
"""


def record_calls(driver):
    driver.execute(RECORD_CALLS)


def recorded_calls(driver, name=None):
    calls = driver.execute("return window.__calls.map(function (c) {"
                           "  return { cmd: c.cmd, args: c.args, answered: c.reply !== undefined,"
                           "           reply: c.reply && c.reply.ok ? c.reply.value : null }; })")
    return [c for c in calls if name is None or c["cmd"] == name]


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    return struct.unpack(">II", head[16:24])

