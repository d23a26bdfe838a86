#!/usr/bin/env python3
"""Time from the tray's click to a window's first drawn frame and to its content, through the real
program under Xvfb.

    bench/window_open.py --build DIR [--build DIR ...] [--openings 10] [options]

For every build, window (settings, zelvora, carousel) and opening it starts the program anew on
its own X display with openbox, a session bus and a tray host (tests/e2e/harness.py), on a photo
library made by bench/photo_library.py's make_library and scanned once, waits --settle seconds after
its tray icon came, selects the window's tray item through the D-Bus menu and films the middle of
the screen (a process of its own that copies the screen every few milliseconds, scaled down) for
--seconds. From the film, inside the window's final rectangle:

  * shown: the first frame in which the window is on screen (most of the rectangle differs from
    the screen before the click);
  * first drawn: the first frame in which the window is on screen and not one flat colour;
  * first content: the first drawn frame in which the pixels that differ from the page's
    background reach a quarter of their share in the last frame: the settings form, the first
    tiles of the grid and the carousel;
  * content: the same at --content (0.9) of that share: the grid's first screen of tiles, the
    carousel's columns;
  * empty: whether a flat frame was on screen before the first drawn one (what a user sees as a
    blank window).

The program runs with ZELVORA_TRACE_WINDOWS=1, and in a test build its steps (gtk/gtk_trace.h) give
where the time went: the window built, the page's first request (its web process is up), the
page committed and loaded, the page's first commands and their answers, the window mapped.

The builds take turns, one opening at a time. --cores pins the program and its web processes to
those cores (taskset) and the film to --film-core; --busy-spin N spins N processes on the program's
cores beside it, as a busy machine. It prints, per build and window, the median and the largest
time of each step over the openings, with the load average before and after.
"""

import argparse
import contextlib
import json
import os
import re
import statistics
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, HERE)

from harness import Harness, wait_for  # noqa: E402

# The tray item, the window's title and the page's background (the white grid theme).
WINDOWS = {
    "settings": ("设置", "^Zelvora Settings$", (247, 247, 247)),
    "zelvora": ("瀑布流", "^Zelvora$", (255, 255, 255)),
    "carousel": ("走马灯", "^Carousel$", (255, 255, 255)),
}
SCREEN = (1920, 1080)
BOX = (1320, 960)  # the filmed middle of the screen: the largest window with its frame
SCALE = 4          # the film keeps every SCALE-th pixel in each direction
FLAT_SHARE = 0.01  # a frame with fewer pixels apart from its commonest colour is one flat colour
FIRST_CONTENT = 0.25  # the share of the last frame's drawn pixels that counts as the first content
INSET = 8          # pixels left out at each edge of the window's rectangle (its border)


# ---- the film (a process of its own) -------------------------------------------------------------

def film(out_path, seconds):
    """Copies the middle of the screen as fast as it can for `seconds`, scaled down, into out_path:
    a JSON header line, then for each frame its time (a double) and its RGB bytes."""
    import gi
    gi.require_version("Gdk", "3.0")
    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import Gdk, GdkPixbuf
    root = Gdk.get_default_root_window()
    x, y = (SCREEN[0] - BOX[0]) // 2, (SCREEN[1] - BOX[1]) // 2
    width, height = BOX[0] // SCALE, BOX[1] // SCALE
    frames = []
    end = None
    while True:
        now = time.monotonic()
        shot = Gdk.pixbuf_get_from_window(root, x, y, BOX[0], BOX[1])
        small = shot.scale_simple(width, height, GdkPixbuf.InterpType.NEAREST)
        rows = small.get_rowstride()
        pixels = small.get_pixels()
        channels = small.get_n_channels()
        data = bytearray()
        for row in range(height):
            line = pixels[row * rows: row * rows + width * channels]
            if channels == 4:
                line = bytes(b for i, b in enumerate(line) if i % 4 != 3)
            data += line
        frames.append((now, bytes(data)))
        if end is None:
            end = now + seconds
            print("ready", flush=True)
        if now > end:
            break
    with open(out_path, "wb") as f:
        f.write((json.dumps({"origin": [x, y], "size": [width, height], "scale": SCALE}) + "\n").encode())
        for when, data in frames:
            f.write(struct.pack("<d", when))
            f.write(data)


def read_film(path):
    with open(path, "rb") as f:
        header = json.loads(f.readline())
        width, height = header["size"]
        length = width * height * 3
        frames = []
        while True:
            stamp = f.read(8)
            if len(stamp) < 8:
                break
            frames.append((struct.unpack("<d", stamp)[0], f.read(length)))
    return header, frames


# ---- reading the film ----------------------------------------------------------------------------

def crop(header, data, rect):
    """The pixels of the rectangle (screen coordinates) as a list of (r, g, b)."""
    ox, oy = header["origin"]
    width, height = header["size"]
    scale = header["scale"]
    x0 = max(0, (rect[0] - ox + scale - 1) // scale)
    y0 = max(0, (rect[1] - oy + scale - 1) // scale)
    x1 = min(width, (rect[0] + rect[2] - ox) // scale)
    y1 = min(height, (rect[1] + rect[3] - oy) // scale)
    out = []
    for row in range(y0, y1):
        line = data[(row * width + x0) * 3:(row * width + x1) * 3]
        out.extend(zip(line[0::3], line[1::3], line[2::3]))
    return out


def near(a, b, tolerance=6):
    return abs(a[0] - b[0]) <= tolerance and abs(a[1] - b[1]) <= tolerance and abs(a[2] - b[2]) <= tolerance


def commonest(pixels):
    counts = {}
    for p in pixels:
        counts[p] = counts.get(p, 0) + 1
    return max(counts.items(), key=lambda item: item[1])[0]


def share_apart(pixels, colour):
    """The share of the pixels that are not near the colour."""
    if not pixels:
        return 0.0
    return sum(1 for p in pixels if not near(p, colour)) / len(pixels)


def read_opening(header, frames, rect, clicked, content_share, background):
    before = crop(header, frames[0][1], rect)
    last = crop(header, frames[-1][1], rect)
    final_share = share_apart(last, background)
    shown = drawn = first_content = content = None
    empty = False
    for when, data in frames:
        pixels = crop(header, data, rect)
        changed = sum(1 for a, b in zip(pixels, before) if not near(a, b)) / max(1, len(pixels))
        if changed < 0.5:
            continue
        if shown is None:
            shown = when
        flat = share_apart(pixels, commonest(pixels)) < FLAT_SHARE
        if flat:
            if drawn is None:
                empty = True
            continue
        if drawn is None:
            drawn = when
        share = share_apart(pixels, background)
        if first_content is None and share >= FIRST_CONTENT * final_share:
            first_content = when
        if content is None and share >= content_share * final_share:
            content = when
            break
    rel = lambda t: None if t is None else t - clicked  # noqa: E731
    return {"shown": rel(shown), "drawn": rel(drawn), "first content": rel(first_content or content),
            "content": rel(content), "empty": empty,
            "final_share": final_share}


TRACE = re.compile(r"^zelvora-trace (\d+) (\S+) ?(.*)$")


def read_trace(stderr, label, clicked):
    """The program's steps after the click: the first of each, in seconds after the click."""
    steps = {}
    for line in stderr.splitlines():
        m = TRACE.match(line)
        if not m:
            continue
        when = int(m.group(1)) / 1e6 - clicked
        step, detail = m.group(2), m.group(3)
        words = detail.split()
        if step == "click" or when < -0.001 or not words or words[0] != label:
            continue
        name = step
        if step in ("call", "answer"):
            name = "%s %s" % (step, words[1] if len(words) > 1 else "")
        elif step == "page-request":
            name = "page-request"
        steps.setdefault(name, when)
    return steps


# ---- one opening ---------------------------------------------------------------------------------

def pinned(argv, cores):
    return ["taskset", "-c", cores] + argv if cores else argv


def click_item(h, tray, text):
    """Selects the tray item through the D-Bus menu from this process (no helper program started
    between the time taken and the click); gives the time of the call."""
    from gi.repository import Gio, GLib
    entry = [e for e in tray.layout() if e.get("label") == text][0]
    bus = Gio.DBusConnection.new_for_address_sync(
        h.env["DBUS_SESSION_BUS_ADDRESS"],
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
    menu = tray.menu_path
    args = GLib.Variant("(isvu)", (entry["id"], "clicked", GLib.Variant("s", ""), 0))
    clicked = time.monotonic()
    bus.call_sync(tray.bus_name, menu, "com.canonical.dbusmenu", "Event", args, None, Gio.DBusCallFlags.NONE,
                  10000, None)
    bus.close_sync(None)
    return clicked


def window_rect(h, title):
    """The inside of the window on the screen (xwininfo's absolute position is the client
    window's; xdotool's is the frame's under a window manager)."""
    wid = wait_for(lambda: h.visible_windows(title), 30, what="the window " + title)[0]
    out = h.x(["xwininfo", "-id", str(wid)])
    value = lambda name: int(re.search(name + r":\s+(-?\d+)", out).group(1))  # noqa: E731
    x, y = value("Absolute upper-left X"), value("Absolute upper-left Y")
    width, height = value("Width"), value("Height")
    return (x + INSET, y + INSET, width - 2 * INSET, height - 2 * INSET)


def open_once(h, label, args, index):
    text, title, background = WINDOWS[label]
    env = {"ZELVORA_TRACE_WINDOWS": "1"}
    program_env = dict(h.env, **env)
    process = h._spawn("zelvora", pinned([h.program_path], args.cores), env=program_env)
    try:
        tray = h.wait_tray(60)
        time.sleep(args.settle)
        film_path = os.path.join(h.root, "film-%s-%d.bin" % (label, index))
        camera = h._spawn("film", pinned([sys.executable, os.path.abspath(__file__), "--film", film_path,
                                          "--seconds", str(args.seconds)], args.film_core),
                          stdout=subprocess.PIPE)
        assert camera.popen.stdout.readline().strip() == b"ready", "the film did not start"
        clicked = click_item(h, tray, text)
        camera.popen.wait(args.seconds + 60)
        rect = window_rect(h, title)
        header, frames = read_film(film_path)
        os.remove(film_path)
        result = read_opening(header, frames, rect, clicked, args.content, background)
        result["steps"] = read_trace(process.stderr(), label, clicked)
        result["frames"] = len(frames)
        result["frame_ms"] = 1000 * (frames[-1][0] - frames[0][0]) / max(1, len(frames) - 1)
        return result
    finally:
        process.stop()


def spin(count, cores):
    """Processes that spin the CPU on the program's cores, each in a session of its own."""
    code = "while True: pass"
    return [subprocess.Popen(pinned([sys.executable, "-c", code], cores), start_new_session=True)
            for _ in range(count)]


def prepare(h, library):
    driver = os.path.join(h.build_dir, "zelvora-call")
    for name, payload in (("save_source_paths", {"paths": [library]}), ("scan_library", {"paths": [library]})):
        result = subprocess.run([driver, name, json.dumps(payload)], env=h.env, capture_output=True, text=True,
                                timeout=1800)
        assert result.returncode == 0, "%s failed: %s %s" % (name, result.stdout, result.stderr)


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def figures(values):
    values = [v for v in values if v is not None]
    if not values:
        return "-"
    return "%.3f / %.3f" % (statistics.median(values), max(values))


def report(build, label, results):
    print("%s %s: %d openings, a frame every %.0f ms" % (
        build, label, len(results), statistics.median(r["frame_ms"] for r in results)))
    print("  %-28s %s" % ("step (s after the click)", "median / largest"))
    for key in ("shown", "drawn", "first content", "content"):
        print("  %-28s %s" % (key, figures([r[key] for r in results])))
    missing = sum(1 for r in results if r["content"] is None)
    print("  %-28s %d of %d" % ("empty frame seen first", sum(1 for r in results if r["empty"]), len(results)))
    if missing:
        print("  %-28s %d of %d" % ("no content within the film", missing, len(results)))
    names = []
    for r in results:
        for name in sorted(r["steps"], key=lambda n: r["steps"][n]):
            if name not in names:
                names.append(name)
    names.sort(key=lambda n: statistics.median(r["steps"][n] for r in results if n in r["steps"]))
    for name in names:
        print("  %-28s %s" % ("trace: " + name, figures([r["steps"].get(name) for r in results])))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", action="append", help="a build folder (repeat to compare)")
    parser.add_argument("--windows", default="settings,zelvora,carousel")
    parser.add_argument("--openings", type=int, default=10, help="openings of each window per build")
    parser.add_argument("--library", default=os.path.join(os.environ.get("TMPDIR", "/tmp"), "zelvora-window-open"),
                        help="folder of the photo library (made when missing; kept)")
    parser.add_argument("--photos", type=int, default=40)
    parser.add_argument("--settle", type=float, default=2.0, help="seconds from the tray icon to the click")
    parser.add_argument("--seconds", type=float, default=3.0, help="seconds filmed after the click")
    parser.add_argument("--content", type=float, default=0.9,
                        help="share of the last frame's drawn pixels that counts as the content")
    parser.add_argument("--cores", help="cores for the program and its web processes (taskset -c)")
    parser.add_argument("--film-core", help="core for the film")
    parser.add_argument("--busy-spin", type=int, default=0, help="processes spinning on --cores beside the program")
    parser.add_argument("--json", help="file for every opening's figures")
    parser.add_argument("--film", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.film:
        film(args.film, args.seconds)
        return 0
    if not args.build:
        parser.error("--build is needed")
    import photo_library
    library = photo_library.make_library(args.library, args.photos, 0, 3, args.photos)
    labels = args.windows.split(",")
    names = [os.path.basename(os.path.normpath(b)) for b in args.build]
    results = {(n, label): [] for n in names for label in labels}
    print("load average at start: %s; program on cores %s, film on %s, %d spinning beside" % (
        loadavg(), args.cores or "any", args.film_core or "any", args.busy_spin), flush=True)
    spinners = spin(args.busy_spin, args.cores)
    try:
        with contextlib.ExitStack() as stack:
            harnesses = []
            for build in args.build:
                h = stack.enter_context(Harness(build, "window-open", window_manager=True))
                prepare(h, library)
                harnesses.append(h)
            for i in range(args.openings):
                for label in labels:
                    for name, h in zip(names, harnesses):
                        results[(name, label)].append(open_once(h, label, args, i))
    finally:
        for spinner in spinners:
            spinner.kill()
            spinner.wait()
    print("load average at the end: %s" % loadavg())
    for name in names:
        for label in labels:
            report(name, label, results[(name, label)])
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"%s %s" % k: v for k, v in results.items()}, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
