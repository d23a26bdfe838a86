#!/usr/bin/env python3
"""Memory of the views' page processes, through the real program under Xvfb.

    bench/view_memory.py --build DIR [--build DIR ...] [options]

Makes a photo library (camera-size JPEGs of 12 to 24 megapixels made with ImageMagick, varied so
that they compress like photographs, beyond --unique of them near-copies that differ only in a
JPEG comment, the pictures of /usr/share/backgrounds, and with --videos a few short ffmpeg
videos: H.264 at 1080p, 5 s, as a phone films them), then for every build and every view runs
the program with a temporary HOME on its own X display and session bus (tests/e2e/harness.py),
opens the view, drives it and reads the memory of the program's page processes (the
WebKitWebProcess children) from /proc/PID/smaps_rollup every --interval seconds:

  * desktop: the desktop background, from the tray, left drifting;
  * carousel: the carousel window, from the tray, left drifting;
  * grid: the grid window (automation mode, so the page can be scrolled through WebDriver),
    scrolled from the top to the last page (or --depth pixels down) and back up at --scroll-speed
    pixels a second (1,000, a quick scroll of a mouse wheel), then left at rest; back at the top it
    says how many of the tiles on screen were drawn at the first look and how soon all were (the
    "drawn" figure: seconds from the scroll's arrival at the top until every tile on screen is
    drawn, waited for up to --drawn-wait seconds), with a screenshot of the screen
    (grid-back-BUILD.png), the tiles in the document and the decoded size and widths of their
    images;
  * all: the grid, the carousel, the settings window and the desktop background together, from
    the tray; the figure is the sum over the page processes, the main process apart;
  * first-tiles: the time from the tray's "瀑布流" to the first tiles on screen (screenshots of
    the window until a quarter of it is no longer the theme's background), --openings times.

The builds of one view run at the same time, each on its own display, so that they share the
machine's load; for first-tiles they take turns instead, one opening at a time. For each build
and view it prints the resident (Rss) and proportional (Pss) sizes in MB: at start (the first
sample), the steady level (the median of the last third), the slope per hour (least squares over
the samples after the first third) and the peak. --csv keeps every
sample. At the end of a view each page process's memory is broken down (breakdown()). --short
runs every view for half a minute on a small library: the check that the benchmark still works.
A run stops a view early when one of its page processes passes --cap MB.

A busy machine, where photos are no longer in the page cache and the disk is shared:
--drop-cache drops the page cache (as root) before each view starts, and --busy-read FOLDER runs
--busy-readers processes beside the view that read every file of FOLDER in a loop (the photo
library itself, a folder of large files) until the view ends; --busy-spin N adds N processes that
only spin the CPU (on the CPUs the bench is given, with taskset).
"""

import argparse
import concurrent.futures
import contextlib
import csv
import os
import shutil
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from harness import Harness, TimedOut, children_of, missing_tool, wait_for  # noqa: E402
from _page_common import call, open_view, set_preferences  # noqa: E402

# Camera sizes: 12, 16, 20 and 24 megapixels, landscape and portrait.
SIZES = [(4000, 3000), (4608, 3456), (5184, 3888), (6000, 4000), (3000, 4000), (4000, 6000)]
BACKGROUNDS = "/usr/share/backgrounds"
MB = 1024 * 1024


# ---- the library ------------------------------------------------------------------------------

def make_photo(path, i):
    """A JPEG that compresses like a photograph: a fractal plasma (broad shapes and colour
    gradients) scaled up to camera size, with grain on top."""
    width, height = SIZES[i % len(SIZES)]
    subprocess.run(["convert", "-seed", str(1000 + i), "-size", "%dx%d" % (width // 12, height // 12),
                    "plasma:fractal", "-blur", "0x1", "-resize", "%dx%d!" % (width, height),
                    "-attenuate", "0.35", "+noise", "Gaussian", "-quality", "88", path + ".part.jpg"],
                   check=True, timeout=600, capture_output=True)
    os.replace(path + ".part.jpg", path)


def make_near_copy(path, source, i):
    """A copy of a photo with a JPEG comment (COM segment) of its own right after the start-of-image
    marker: the same picture, but its own bytes, file and URL, as the near-copies of a real
    library (an edited caption, a re-export) are."""
    with open(source, "rb") as f:
        data = f.read()
    comment = b"near-copy %05d of %s" % (i, os.path.basename(source).encode())
    segment = b"\xff\xfe" + (len(comment) + 2).to_bytes(2, "big") + comment
    with open(path + ".part.jpg", "wb") as f:
        f.write(data[:2] + segment + data[2:])
    os.replace(path + ".part.jpg", path)


def make_video(path, i):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=size=1920x1080:rate=30:duration=5", "-vf", "hue=h=%d" % (i * 37 % 360),
                    "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "veryfast", path + ".part.mp4"],
                   check=True, timeout=600, capture_output=True)
    os.replace(path + ".part.mp4", path)


def make_library(folder, photos, videos, jobs, unique=300):
    """Fills folder with the photos (and videos) not already there; returns the folder. Files
    once made are kept, so a second run on the same folder starts at once. Beyond `unique`
    photos, each further one is a near-copy of one of them (make_near_copy), so that a library
    of thousands is made in minutes: the page decodes and the server scales every file anew, but
    the pictures repeat every `unique` files."""
    if not shutil.which("convert"):
        raise missing_tool("ImageMagick (convert) is needed to make the photo library")
    if videos and not shutil.which("ffmpeg"):
        raise missing_tool("ffmpeg is needed to make the videos")
    os.makedirs(folder, exist_ok=True)
    work = []
    unique = max(1, min(unique, photos))
    for i in range(unique):
        path = os.path.join(folder, "photo-%05d.jpg" % i)
        if not os.path.exists(path):
            work.append((make_photo, path, i))
    copies = [(os.path.join(folder, "photo-%05d.jpg" % i), os.path.join(folder, "photo-%05d.jpg" % (i % unique)), i)
              for i in range(unique, photos)]
    copies = [c for c in copies if not os.path.exists(c[0])]
    for i in range(videos):
        path = os.path.join(folder, "video-%03d.mp4" % i)
        if not os.path.exists(path):
            work.append((make_video, path, i))
    if work:
        started = time.monotonic()
        print("making %d files in %s (%d at a time)" % (len(work), folder, jobs), flush=True)
        with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
            for future in [pool.submit(fn, path, i) for fn, path, i in work]:
                future.result()
        print("made them in %.0f s" % (time.monotonic() - started), flush=True)
    if copies:
        started = time.monotonic()
        for path, source, i in copies:
            make_near_copy(path, source, i)
        print("made %d near-copies in %.0f s" % (len(copies), time.monotonic() - started), flush=True)
    if os.path.isdir(BACKGROUNDS):
        for base, _, files in os.walk(BACKGROUNDS):
            for name in files:
                if name.lower().endswith((".jpg", ".jpeg", ".png", ".webp")):
                    target = os.path.join(folder, "background-" + name)
                    if not os.path.exists(target):
                        shutil.copy(os.path.join(base, name), target)
    return folder


# ---- memory -----------------------------------------------------------------------------------

def comm(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""


def page_processes(program):
    return [pid for pid in children_of(program.popen.pid) if comm(pid).startswith("WebKitWebProces")]


def rollup(pid):
    """(Rss, Pss) of a process in bytes, or None when it is gone."""
    values = {}
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key in ("Rss", "Pss"):
                    values[key] = int(rest.split()[0]) * 1024
    except OSError:
        return None
    return values.get("Rss", 0), values.get("Pss", 0)


def breakdown(pid, top=5):
    """Where a process's resident memory lies, in MB: anonymous, file-backed and shared memory
    (Pss_Anon, Pss_File, Pss_Shmem of smaps_rollup) and the largest mappings by Rss, grouped by
    name ("[anon]" for the nameless ones), with how many mappings a file has when it is mapped more
    than once; None when the process is gone."""
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            fields = {k: int(v.split()[0]) / 1024 for k, _, v in (line.partition(":") for line in f) if v.strip()
                      and v.split()[-1] == "kB"}
        groups, counts = {}, {}
        name = None
        with open("/proc/%d/smaps" % pid) as f:
            for line in f:
                head = line.split()
                if head and "-" in head[0] and not head[0].endswith(":"):
                    name = head[5] if len(head) > 5 else "[anon]"
                    if name.startswith("/memfd:"):
                        name = "/memfd:" + name[len("/memfd:"):].split(" ")[0]
                    counts[name] = counts.get(name, 0) + 1
                elif head and head[0] == "Rss:" and name is not None:
                    groups[name] = groups.get(name, 0) + int(head[1]) / 1024
    except OSError:
        return None
    largest = sorted(groups.items(), key=lambda kv: -kv[1])[:top]
    return "Rss %.0f: anon %.0f, file %.0f, shmem %.0f (Pss); largest %s" % (
        fields.get("Rss", 0), fields.get("Pss_Anon", 0), fields.get("Pss_File", 0), fields.get("Pss_Shmem", 0),
        ", ".join("%s %.0f%s" % (os.path.basename(n) or n, v, " (%d maps)" % counts[n] if counts[n] > 1 and
                                 n.startswith("/") else "") for n, v in largest))


class Sampler:
    """Samples the page processes (and the main process) of a program every interval seconds on a
    thread of its own until stopped; `samples` holds (seconds, rss, pss, main rss, processes)."""

    def __init__(self, program, interval, cap_mb):
        self.program = program
        self.interval = interval
        self.cap = cap_mb * MB
        self.samples = []
        self.capped = False
        self.started = time.monotonic()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def start(self):
        self.started = time.monotonic()
        self._thread.start()
        return self

    def stop(self):
        self._stop.set()
        if self._thread.is_alive():
            self._thread.join()

    def sample(self):
        rss = pss = 0
        pids = page_processes(self.program)
        for pid in pids:
            values = rollup(pid)
            if values:
                rss += values[0]
                pss += values[1]
                if values[0] > self.cap:
                    self.capped = True
        main = rollup(self.program.popen.pid) or (0, 0)
        self.samples.append((time.monotonic() - self.started, rss, pss, main[0], len(pids)))

    def _run(self):
        while not self._stop.is_set():
            self.sample()
            self._stop.wait(self.interval)


def slope_per_hour(points):
    if len(points) < 2:
        return 0.0
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    mx, my = statistics.fmean(xs), statistics.fmean(ys)
    den = sum((x - mx) ** 2 for x in xs)
    return 0.0 if den == 0 else sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / den * 3600


def summary(samples, column):
    """start, steady, slope per hour and peak of one column of the samples, in MB."""
    live = [s for s in samples if s[4] > 0] or samples
    if not live:
        return None
    values = [(s[0], s[column] / MB) for s in live]
    third = len(values) // 3
    tail = values[-max(1, third):]
    return {"start": values[0][1], "steady": statistics.median(v for _, v in tail),
            "slope": slope_per_hour(values[third:]), "peak": max(v for _, v in values)}


# ---- the views --------------------------------------------------------------------------------

def prepare(h, library, theme):
    set_preferences(h, theme=theme, gap=False, min_width=280)
    call(h, "save_source_paths", {"paths": [library]})
    return call(h, "scan_library", {"paths": [library]}, timeout=1800)


def wait_windows(h, program, titles, timeout=90):
    """Waits for the windows and a page process: windows may share one (related views)."""
    wait_for(lambda: all(h.visible_windows("^%s$" % t) for t in titles) or not program.alive(), timeout,
             what="the windows " + ", ".join(titles))
    return wait_for(lambda: page_processes(program) or not program.alive(), timeout, what="a page process")


def drift(program, args, sampler):
    """Leaves the views as they are for the run's length; stops early at the memory cap."""
    end = time.monotonic() + args.minutes * 60
    while time.monotonic() < end and program.alive() and not sampler.capped:
        time.sleep(1)


SCROLL_STEP = """
var step = arguments[0];
window.scrollBy(0, step);
var done = arguments[arguments.length - 1];
requestAnimationFrame(function () { requestAnimationFrame(function () {
  var sentinel = document.getElementById('sentinel');
  done([window.scrollY, document.documentElement.scrollHeight, window.innerHeight,
        document.querySelectorAll('.image-tile').length,
        !sentinel || getComputedStyle(sentinel).display === 'none']);
}); });
"""


# The image requests of the page: how many were made while the grid scrolled (arguments[0] is the
# page's time of the arrival at the top, in ms), and for the tiles on screen when their requests
# started and how long they took, in ms after the arrival.
IMAGE_REQUESTS = """
var arrived = arguments[0];
var entries = performance.getEntriesByType('resource').filter(function (e) {
  return e.initiatorType === 'img';
});
var onScreen = {};
document.querySelectorAll('.image-tile img').forEach(function (img) {
  var r = img.getBoundingClientRect();
  if (r.bottom > 0 && r.top < window.innerHeight && img.currentSrc) onScreen[img.currentSrc] = true;
});
var before = entries.filter(function (e) { return e.startTime < arrived; }).length;
var screen = entries.filter(function (e) { return onScreen[e.name] && e.startTime >= arrived - 1000; });
var starts = screen.map(function (e) { return e.startTime - arrived; });
var ends = screen.map(function (e) { return e.responseEnd - arrived; });
var inFlight = entries.filter(function (e) { return e.startTime < arrived && e.responseEnd > arrived; });
var each = screen.map(function (e) {
  return ((e.startTime - arrived) / 1000).toFixed(1) + '+' + ((e.responseEnd - e.startTime) / 1000).toFixed(1);
});
return [entries.length, before, screen.length, Math.min.apply(null, starts), Math.max.apply(null, starts),
        Math.max.apply(null, ends), inFlight.length,
        inFlight.length ? Math.max.apply(null, inFlight.map(function (e) { return e.responseEnd - arrived; })) : 0,
        each.join(' ')];
"""


VISIBLE_TILES = """
var tiles = Array.prototype.filter.call(document.querySelectorAll('.image-tile'), function (t) {
  var r = t.getBoundingClientRect();
  return r.bottom > 0 && r.top < window.innerHeight;
});
var drawn = tiles.filter(function (t) {
  var media = t.querySelector('img, video');
  return media && (media.tagName === 'VIDEO' ? media.readyState >= 2 : media.complete && media.naturalWidth > 0);
});
var pixels = 0, widths = {};
document.querySelectorAll('.image-tile img').forEach(function (img) {
  if (img.complete && img.naturalWidth) {
    pixels += img.naturalWidth * img.naturalHeight;
    widths[img.naturalWidth] = (widths[img.naturalWidth] || 0) + 1;
  }
});
return [tiles.length, drawn.length, document.querySelectorAll('.image-tile').length,
        document.querySelectorAll('.image-tile video').length, pixels, widths];
"""


def back_at_top(driver, shoot, arrived, seconds):
    """Right after scrolling back: how many of the tiles on screen were drawn at once (then a
    screenshot of the screen), and how long from the scroll's arrival at the top (`arrived`, a
    time.monotonic() value) until all of them were, waiting up to `seconds`; with the tiles in the
    document and what their images hold decoded. Returns (text, seconds until all were drawn or
    None when they were not within the wait)."""
    first = driver.execute(VISIBLE_TILES)
    took = time.monotonic() - arrived

    # The screenshot of the arrival must not take the program's share of a starved machine (the
    # tool runs in the bench's session, which is the program's) nor end the run when it is slow.
    def shoot_aside():
        try:
            os.nice(19)  # this thread only, and the tool it starts
            shoot()
        except Exception as e:  # noqa: BLE001
            print("no screenshot of the arrival: %r" % e, flush=True)
    threading.Thread(target=shoot_aside, daemon=True).start()
    last = first
    while (last[1] < last[0] or last[0] == 0) and time.monotonic() - arrived < seconds:
        time.sleep(0.05)
        last = driver.execute(VISIBLE_TILES)
        took = time.monotonic() - arrived
    drawn = took if last[0] and last[1] >= last[0] else None
    widths = ", ".join("%s px x%d" % (w, n) for w, n in sorted(last[5].items(), key=lambda kv: -kv[1])[:4])
    requests = driver.execute(IMAGE_REQUESTS, getattr(driver, "arrived_at", 0))
    asked = ("%d image requests, %d before the arrival (%d of them answered after it, the last at %.1f s); the "
             "screen's %d new ones started %.1f to %.1f s after it, the last answered at %.1f s (start+took: %s)" % (
                 requests[0], requests[1], requests[6], requests[7] / 1000, requests[2], requests[3] / 1000,
                 requests[4] / 1000, requests[5] / 1000, requests[8])) if requests[2] else (
        "%d image requests, %d before the arrival; none new for the screen" % (requests[0], requests[1]))
    return ("back at the top: %d of %d tiles on screen drawn at once, all in %s; %d tiles in the "
            "document (%d videos), their images %.0f MB decoded (widths %s); %s" % (
                first[1], first[0], "%.2f s" % drawn if drawn is not None else "more than %.0f s" % seconds,
                last[2], last[3], last[4] * 4 / MB, widths, asked)), drawn


def scroll_grid(driver, sampler, speed, depth=None, step=300, limit=7200):
    """Scrolls the grid down a step at a time until the last page is in and the bottom is reached
    (or `depth` pixels are passed), then back up to the top; returns (seconds down, seconds up,
    pixels, the time.monotonic() of the arrival at the top). A step starts every
    step/speed seconds (or as soon as the last one is drawn, when that takes longer), so that every
    build scrolls at the same pace: a build that draws faster would otherwise scroll past more
    tiles before their images come, and load fewer of them."""
    interval = step / speed

    def pace(since):
        time.sleep(max(0.0, interval - (time.monotonic() - since)))

    started = time.monotonic()
    while True:
        since = time.monotonic()
        y, total, height, _, last = driver.execute_async(SCROLL_STEP, step)
        if last and y + height >= total - 2:
            break
        if depth is not None and y >= depth:
            break
        if time.monotonic() - started > limit or sampler.capped:
            break
        pace(since)
    down = time.monotonic() - started
    bottom = y
    started = time.monotonic()
    while y > 0 and not sampler.capped:
        since = time.monotonic()
        y = driver.execute_async(SCROLL_STEP, -step)[0]
        if y > 0:
            pace(since)
    arrived = time.monotonic()
    driver.arrived_at = driver.execute("return performance.now()")
    print("back at the top at %.1f (Unix time)" % time.time(), flush=True)
    return down, arrived - started, bottom, arrived


def run_view(build, view, args, library, results, lock):
    name = os.path.basename(os.path.normpath(build))
    drawn = None
    with Harness(build, "view-memory-%s" % view) as h:
        scanned = prepare(h, library, "black")
        note = ""
        if view == "grid":
            program = h.launch(automation=True, automation_window="zelvora")
            driver = h.webdriver(program)
            # The window takes its size before the grid lays out its first screen, as a window
            # opened at its saved size does: resized later, the first screen's tiles were asked
            # for at another width, and the server's cache held none of the screen's answers.
            h.x(["xdotool", "windowsize", str(h.visible_windows()[0]), "1240", "860"])
            with contextlib.suppress(TimedOut):
                wait_for(lambda: driver.execute("return window.innerWidth") == 1240, 10, what="the window's new size")
            open_view(h, driver, "view=zelvora&theme=black", "document.querySelector('.image-tile img')")
            driver.execute("performance.setResourceTimingBufferSize(1000000)")
            sampler = Sampler(program, args.interval, args.cap).start()
            if args.first_screen:  # as a user who sees the first screen before scrolling
                waited = time.monotonic()

                def first_screen_drawn():
                    shown = driver.execute(VISIBLE_TILES)
                    return shown[0] and shown[1] >= shown[0]
                with contextlib.suppress(TimedOut):
                    wait_for(first_screen_drawn, args.first_screen, interval=0.1, what="the first screen")
                print("first screen drawn after %.1f s" % (time.monotonic() - waited), flush=True)
            down, up, pixels, arrived = scroll_grid(driver, sampler, args.scroll_speed, args.depth)
            os.makedirs(args.shots, exist_ok=True)

            def shoot():
                shutil.copy(h.screenshot("back"), os.path.join(args.shots, "grid-back-%s.png" % name))
            text, drawn = back_at_top(driver, shoot, arrived, args.drawn_wait)
            note = "scrolled %d px down in %.0f s and back up in %.0f s; %s" % (pixels, down, up, text)
            rest = time.monotonic() + args.rest * 60
            while time.monotonic() < rest and not sampler.capped:
                time.sleep(1)
            os.makedirs(args.shots, exist_ok=True)
            driver.screenshot(os.path.join(args.shots, "grid-%s.png" % name))
        else:
            program = h.launch(["--desktop-background-on-startup"] if view == "desktop" else [])
            tray = h.wait_tray()
            titles = ["Desktop Background"]
            if view == "carousel":
                tray.click("走马灯")
                titles = ["Carousel"]
            elif view == "all":
                for label in ("瀑布流", "走马灯", "设置", "打开桌面背景"):
                    tray.click(label)
                titles = ["Zelvora", "Carousel", "Zelvora Settings", "Desktop Background"]
            wait_windows(h, program, titles)
            sampler = Sampler(program, args.interval, args.cap).start()
            drift(program, args, sampler)
            sampler.stop()
            try:
                os.makedirs(args.shots, exist_ok=True)
                shutil.copy(h.screenshot("end"), os.path.join(args.shots, "%s-%s.png" % (view, name)))
            except (OSError, subprocess.SubprocessError) as error:  # a slow screen loses only the shot
                note += "no screenshot (%s)" % type(error).__name__
        sampler.stop()
        if program.alive():
            for pid in page_processes(program):
                where = breakdown(pid)
                if where:
                    note += " | page %d %s" % (pid, where)
        if sampler.capped:
            note += " stopped at the cap of %d MB" % args.cap
        if not program.alive():
            note += " the program ended"
        tail = [line for line in program.stderr().splitlines() if "page of the window" in line]
        if tail:
            note += " | " + tail[-1]
        with lock:
            results.append({"build": name, "view": view, "samples": sampler.samples, "note": note.strip(),
                            "files": scanned.get("indexed") if isinstance(scanned, dict) else None,
                            "drawn": drawn if view == "grid" else None})


TRAY_WAIT_TILES = 90


def first_tiles(builds, args, library, results, lock):
    """Seconds from the tray's grid item to a window a quarter covered by tiles, --openings times
    per build. The builds take turns, one opening at a time, so that no two share the machine
    while they are timed; every opening starts the program anew (its caches empty)."""
    names = [os.path.basename(os.path.normpath(build)) for build in builds]
    times = {name: [] for name in names}
    with contextlib.ExitStack() as stack:
        harnesses = []
        for build in builds:
            h = stack.enter_context(Harness(build, "view-memory-first-tiles"))
            prepare(h, library, "black")
            harnesses.append(h)
        for _ in range(args.openings):
            for name, h in zip(names, harnesses):
                times[name].append(open_grid_from_tray(h))
    with lock:
        for name in names:
            results.append({"build": name, "view": "first-tiles", "times": times[name]})


def open_grid_from_tray(h):
    program = h.launch()
    try:
        tray = h.wait_tray()
        time.sleep(2)  # the start-up work is done
        started = time.monotonic()
        tray.click("瀑布流")
        wid = wait_for(lambda: h.visible_windows("^Zelvora$"), 30, interval=0.02, what="the grid window")[0]

        def covered():
            out = subprocess.run(["import", "-display", h.display, "-window", str(wid), "-resize", "24x24!", "-depth", "8",
                                  "txt:-"], capture_output=True, text=True, timeout=20, env=h.env).stdout
            pixels = [line for line in out.splitlines()[1:] if line.strip()]
            background = sum(1 for line in pixels if "#1A1B1E" in line.upper())
            return pixels and background <= 0.75 * len(pixels)
        wait_for(covered, TRAY_WAIT_TILES, interval=0.02, what="tiles in the grid window")
        return time.monotonic() - started
    finally:
        program.stop()


# ---- a busy machine ---------------------------------------------------------------------------

def drop_page_cache():
    """Drops the page cache, so that the photos are read from the disk again."""
    subprocess.run(["sync"], check=True)
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


READ_LOOP = 'while :; do find "$1" -type f -print0 | shuf -z | xargs -0 -n 64 cat > /dev/null; done'


def start_readers(folder, count):
    """Processes that read every file of folder in a loop, each in its own process group (stopped
    by stop_readers), each in an order of its own, so that they do not read through each other's cache."""
    if not folder:
        return []
    readers = []
    for _ in range(max(1, count)):
        readers.append(subprocess.Popen(["sh", "-c", READ_LOOP, "reader", folder], start_new_session=True,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        time.sleep(1)
    return readers


def start_spinners(count, together=False):
    """Processes that spin the CPU, each in a session of its own, or all in one (as the compilers
    of a build started from one terminal are): with the scheduler's groups per session, each
    session of its own takes a share as large as the whole program's."""
    spin = [sys.executable, "-c", "while True: pass"]
    if together and count:
        loop = 'for _ in $(seq %d); do "$@" & done; wait' % count
        return [subprocess.Popen(["sh", "-c", loop, "spinners"] + spin, start_new_session=True)]
    return [subprocess.Popen(spin, start_new_session=True) for _ in range(count)]


def stop_readers(readers):
    for reader in readers:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(reader.pid, 15)
        reader.wait()


# ---- report -----------------------------------------------------------------------------------

def print_results(results, args):
    print()
    print("page processes' memory in MB (Rss / Pss); slope in MB per hour after the first third")
    header = "%-12s %-9s %6s %9s %9s %9s %9s %9s %9s %9s %9s  %s" % (
        "build", "view", "min", "start Rss", "steady", "slope", "peak", "steady Pss", "slope Pss", "peak Pss",
        "main Rss", "note")
    print(header)
    for r in sorted(results, key=lambda r: (r["view"], r["build"])):
        if r["view"] == "first-tiles":
            continue
        rss, pss, main = summary(r["samples"], 1), summary(r["samples"], 2), summary(r["samples"], 3)
        if not rss:
            print("%-12s %-9s no samples %s" % (r["build"], r["view"], r["note"]))
            continue
        minutes = r["samples"][-1][0] / 60
        print("%-12s %-9s %6.1f %9.0f %9.0f %+9.0f %9.0f %9.0f %+9.0f %9.0f %9.0f  %s" % (
            r["build"], r["view"], minutes, rss["start"], rss["steady"], rss["slope"], rss["peak"],
            pss["steady"], pss["slope"], pss["peak"], main["steady"], r["note"]))
    for r in sorted(results, key=lambda r: r["build"]):
        if r["view"] == "grid" and r.get("samples"):
            drawn = r.get("drawn")
            print("%-12s grid: every tile on screen drawn %s after the scroll reached the top; page peak "
                  "%.0f MB Rss" % (r["build"], "%.2f s" % drawn if drawn is not None else
                                   "not within %.0f s" % args.drawn_wait, summary(r["samples"], 1)["peak"]))
    for r in sorted(results, key=lambda r: r["build"]):
        if r["view"] == "first-tiles" and "times" in r:
            print("%-12s first tiles from the tray: %s s" % (r["build"], ", ".join("%.2f" % t for t in r["times"])))
    if args.csv:
        with open(args.csv, "w", newline="") as f:
            out = csv.writer(f)
            out.writerow(["build", "view", "seconds", "rss_mb", "pss_mb", "main_rss_mb", "page_processes"])
            for r in results:
                for s in r.get("samples", []):
                    out.writerow([r["build"], r["view"], "%.1f" % s[0], "%.1f" % (s[1] / MB), "%.1f" % (s[2] / MB),
                                  "%.1f" % (s[3] / MB), s[4]])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", action="append", required=True, help="a build folder (repeat to compare)")
    parser.add_argument("--views", default="desktop,carousel,grid,all,first-tiles")
    parser.add_argument("--library", help="folder of the photo library (made when missing; kept)")
    parser.add_argument("--photos", type=int, default=300)
    parser.add_argument("--unique", type=int, default=300,
                        help="photos made by ImageMagick; the others are near-copies of them")
    parser.add_argument("--videos", type=int, default=0)
    parser.add_argument("--jobs", type=int, default=3, help="images made at a time")
    parser.add_argument("--minutes", type=float, default=20, help="length of the drifting runs")
    parser.add_argument("--openings", type=int, default=3, help="openings of the grid per build (first-tiles)")
    parser.add_argument("--scroll-speed", type=float, default=1000,
                        help="pixels a second the grid is scrolled at (at most: slower when a step takes longer)")
    parser.add_argument("--depth", type=int, help="pixels the grid is scrolled down at most (default: to the end)")
    parser.add_argument("--first-screen", type=float, default=0,
                        help="seconds to wait at most for the first screen to be drawn before the scroll")
    parser.add_argument("--drawn-wait", type=float, default=120,
                        help="seconds to wait, back at the top, for every tile on screen to be drawn")
    parser.add_argument("--rest", type=float, default=2, help="minutes the grid rests after scrolling")
    parser.add_argument("--interval", type=float, default=5, help="seconds between samples")
    parser.add_argument("--cap", type=int, default=6144, help="MB of one page process that stops a run")
    parser.add_argument("--shots", default=None, help="folder for the screenshots at the end")
    parser.add_argument("--csv", help="file for every sample")
    parser.add_argument("--short", action="store_true", help="a half-minute check of every view on a small library")
    parser.add_argument("--drop-cache", action="store_true", help="drop the page cache before each view (root)")
    parser.add_argument("--busy-read", help="a folder whose files are read in a loop beside every view")
    parser.add_argument("--busy-readers", type=int, default=2, help="reading processes for --busy-read")
    parser.add_argument("--busy-spin", type=int, default=0, help="processes that spin the CPU beside every view")
    parser.add_argument("--busy-spin-together", action="store_true",
                        help="the spinning processes in one session, as a build's are")
    args = parser.parse_args()
    if args.short:
        args.photos, args.videos, args.minutes, args.rest, args.interval = 8, 1, 0.5, 0.1, 2
        args.drawn_wait = 10
    for build in args.build:
        if not os.path.exists(os.path.join(build, "zelvora")):
            parser.error("no program in " + build)
    temporary = None
    if not args.library:
        temporary = args.library = os.path.join(os.environ.get("TMPDIR", "/tmp"),
                                                "zelvora-view-memory-%d" % os.getpid())
    args.shots = args.shots or os.path.join(os.path.abspath(args.build[-1]), "e2e-artifacts", "view-memory")
    try:
        library = make_library(args.library, args.photos, args.videos, args.jobs, args.unique)
        results, lock = [], threading.Lock()
        with open("/proc/loadavg") as f:
            print("load average at start: " + " ".join(f.read().split()[:3]), flush=True)
        for view in args.views.split(","):
            if args.drop_cache:
                drop_page_cache()
            readers = start_readers(args.busy_read, args.busy_readers) + start_spinners(args.busy_spin, args.busy_spin_together)
            started = time.monotonic()
            if view == "first-tiles":  # the builds take turns: see first_tiles
                threads = [threading.Thread(target=_guarded, args=(first_tiles, args.build, args, library, results,
                                                                   lock))]
            else:
                threads = [threading.Thread(target=_guarded, args=(run_view, build, view, args, library, results, lock))
                           for build in args.build]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            stop_readers(readers)
            with open("/proc/loadavg") as f:
                print("%s done in %.0f s, load average %s" % (view, time.monotonic() - started,
                                                                " ".join(f.read().split()[:3])), flush=True)
        print_results(results, args)
        failed = [r for r in results if r.get("error")]
        for r in failed:
            print("%s %s failed: %s" % (r["build"], r["view"], r["error"]))
        return 1 if failed or not results else 0
    finally:
        if temporary:
            shutil.rmtree(temporary, ignore_errors=True)


def _guarded(target, build, *rest):
    *extra, args, library, results, lock = rest
    try:
        target(build, *extra, args, library, results, lock)
    except Exception as error:  # one build's failure is reported with the others' figures
        with lock:
            builds = build if isinstance(build, list) else [build]
            results.append({"build": ",".join(os.path.basename(os.path.normpath(b)) for b in builds),
                            "view": extra[0] if extra else "first-tiles", "samples": [], "note": "",
                            "error": repr(error)})


if __name__ == "__main__":
    sys.exit(main())
