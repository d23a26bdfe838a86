#!/usr/bin/env python3
"""Memory of the views' page processes, through the real program under Xvfb.

    bench/view_memory.py --build DIR [--build DIR ...] [options]

Makes a photo library (camera-size JPEGs of 12 to 24 megapixels made with ImageMagick, varied so
that they compress like photographs, the pictures of /usr/share/backgrounds, and with --videos a
few short ffmpeg videos), then for every build and every view runs the program with a temporary
HOME on its own X display and session bus (tests/e2e/harness.py), opens the view, drives it and
reads the memory of the program's page processes (the WebKitWebProcess children) from
/proc/PID/smaps_rollup every --interval seconds:

  * desktop: the desktop background, from the tray, left drifting;
  * carousel: the carousel window, from the tray, left drifting;
  * grid: the grid window (automation mode, so the page can be scrolled through WebDriver),
    scrolled from the top to the last page and back up, then left at rest;
  * all: the grid, the carousel, the settings window and the desktop background together, from
    the tray; the figure is the sum over the page processes, the main process apart;
  * first-tiles: the time from the tray's "瀑布流" to the first tiles on screen (screenshots of
    the window until a quarter of it is no longer the theme's background), three times.

The builds of one view run at the same time, each on its own display, so that they share the
machine's load. For each build and view it prints the resident (Rss) and proportional (Pss) sizes
in MB: at start (the first sample), the steady level (the median of the last third), the slope
per hour (least squares over the samples after the first third) and the peak. --csv keeps every
sample. --short runs every view for half a minute on a small library: the check that the benchmark
still works. A run stops a view early when one of its page processes passes --cap MB.
"""

import argparse
import concurrent.futures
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

from harness import Harness, children_of, missing_tool, wait_for  # noqa: E402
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


def make_video(path, i):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=size=1280x720:rate=30:duration=6", "-vf", "hue=h=%d" % (i * 37 % 360),
                    "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "veryfast", path + ".part.mp4"],
                   check=True, timeout=600, capture_output=True)
    os.replace(path + ".part.mp4", path)


def make_library(folder, photos, videos, jobs):
    """Fills folder with the photos (and videos) not already there; returns the folder. Files
    once made are kept, so a second run on the same folder starts at once."""
    if not shutil.which("convert"):
        raise missing_tool("ImageMagick (convert) is needed to make the photo library")
    if videos and not shutil.which("ffmpeg"):
        raise missing_tool("ffmpeg is needed to make the videos")
    os.makedirs(folder, exist_ok=True)
    work = []
    for i in range(photos):
        path = os.path.join(folder, "photo-%05d.jpg" % i)
        if not os.path.exists(path):
            work.append((make_photo, path, i))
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


def scroll_grid(driver, sampler, step=300, pause=0.03, limit=7200):
    """Scrolls the grid down a step at a time until the last page is in and the bottom is reached,
    then back up to the top; returns (seconds down, seconds up, pixels)."""
    started = time.monotonic()
    while True:
        y, total, height, _, last = driver.execute_async(SCROLL_STEP, step)
        if last and y + height >= total - 2:
            break
        if time.monotonic() - started > limit or sampler.capped:
            break
        time.sleep(pause)
    down = time.monotonic() - started
    bottom = y
    started = time.monotonic()
    while y > 0 and not sampler.capped:
        y = driver.execute_async(SCROLL_STEP, -step)[0]
        time.sleep(pause)
    # Tiles back at the top: the view shows them again.
    wait_for(lambda: driver.execute("return document.querySelectorAll('.image-tile img').length") > 0, 30,
             what="tiles at the top again")
    return down, time.monotonic() - started, bottom


def run_view(build, view, args, library, results, lock):
    name = os.path.basename(os.path.normpath(build))
    with Harness(build, "view-memory-%s" % view) as h:
        scanned = prepare(h, library, "black")
        note = ""
        if view == "grid":
            program = h.launch(automation=True, automation_window="zelvora")
            driver = h.webdriver(program)
            open_view(h, driver, "view=zelvora&theme=black", "document.querySelector('.image-tile img')")
            h.x(["xdotool", "windowsize", str(h.visible_windows()[0]), "1240", "860"])
            sampler = Sampler(program, args.interval, args.cap).start()
            down, up, pixels = scroll_grid(driver, sampler)
            note = "scrolled %d px down in %.0f s and back up in %.0f s" % (pixels, down, up)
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
        if sampler.capped:
            note += " stopped at the cap of %d MB" % args.cap
        if not program.alive():
            note += " the program ended"
        tail = [line for line in program.stderr().splitlines() if "page of the window" in line]
        if tail:
            note += " | " + tail[-1]
        with lock:
            results.append({"build": name, "view": view, "samples": sampler.samples, "note": note.strip(),
                            "files": scanned.get("indexed") if isinstance(scanned, dict) else None})


TRAY_WAIT_TILES = 90


def first_tiles(build, args, library, results, lock):
    """Seconds from the tray's grid item to a window a quarter covered by tiles, three times."""
    name = os.path.basename(os.path.normpath(build))
    times = []
    with Harness(build, "view-memory-first-tiles") as h:
        prepare(h, library, "black")
        for _ in range(3):
            program = h.launch()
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
            times.append(time.monotonic() - started)
            program.stop()
    with lock:
        results.append({"build": name, "view": "first-tiles", "times": times})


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
    parser.add_argument("--videos", type=int, default=0)
    parser.add_argument("--jobs", type=int, default=3, help="images made at a time")
    parser.add_argument("--minutes", type=float, default=20, help="length of the drifting runs")
    parser.add_argument("--rest", type=float, default=2, help="minutes the grid rests after scrolling")
    parser.add_argument("--interval", type=float, default=5, help="seconds between samples")
    parser.add_argument("--cap", type=int, default=6144, help="MB of one page process that stops a run")
    parser.add_argument("--shots", default=None, help="folder for the screenshots at the end")
    parser.add_argument("--csv", help="file for every sample")
    parser.add_argument("--short", action="store_true", help="a half-minute check of every view on a small library")
    args = parser.parse_args()
    if args.short:
        args.photos, args.videos, args.minutes, args.rest, args.interval = 8, 1, 0.5, 0.1, 2
    for build in args.build:
        if not os.path.exists(os.path.join(build, "zelvora")):
            parser.error("no program in " + build)
    temporary = None
    if not args.library:
        temporary = args.library = os.path.join(os.environ.get("TMPDIR", "/tmp"),
                                                "zelvora-view-memory-%d" % os.getpid())
    args.shots = args.shots or os.path.join(os.path.abspath(args.build[-1]), "e2e-artifacts", "view-memory")
    try:
        library = make_library(args.library, args.photos, args.videos, args.jobs)
        results, lock = [], threading.Lock()
        with open("/proc/loadavg") as f:
            print("load average at start: " + " ".join(f.read().split()[:3]), flush=True)
        for view in args.views.split(","):
            started = time.monotonic()
            target = first_tiles if view == "first-tiles" else run_view
            extra = () if view == "first-tiles" else (view,)
            threads = [threading.Thread(target=_guarded, args=(target, build, *extra, args, library, results, lock))
                       for build in args.build]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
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
            results.append({"build": os.path.basename(os.path.normpath(build)), "view": extra[0] if extra else
                            "first-tiles", "samples": [], "note": "", "error": repr(error)})


if __name__ == "__main__":
    sys.exit(main())
