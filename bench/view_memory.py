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
import contextlib
import csv
import os
import shutil
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from harness import Harness, TimedOut, wait_for  # noqa: E402
from _page_common import call, open_view, set_preferences  # noqa: E402
from busy_machine import drop_page_cache, start_readers, start_spinners, stop_readers  # noqa: E402
from grid_scroll import VISIBLE_TILES, back_at_top, scroll_grid  # noqa: E402
from page_memory import MB, Sampler, breakdown, page_processes, summary  # noqa: E402
from photo_library import make_library  # noqa: E402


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
