"""What decoding tiles at their drawn size changes, measured in the real program under Xvfb.

    bench/tile_scaling.py BUILD_BEFORE BUILD_AFTER [COUNT]

Both builds (test builds with the page and zelvora-call) get the same library of COUNT (default
150) camera-size photos: the 4096 x 4096 wallpapers of /usr/share/backgrounds/gnome as WebP and
as JPEG, and ImageMagick-made 4000 x 3000 JPEGs with fine lines and large text. For each build,
in the same run, it prints:
  * the grid (1240 x 860): the time from the page's start to the first screen's tiles all loaded
    and all decoded (img.decode()), and the page process's resident memory (VmRSS of the program's WebKitWebProcess children)
    once they are, after scrolling to the bottom and back, and the main process's;
  * the carousel (1240 x 860): the page process's resident memory after 20 and 40 s of drift.
Screenshots of both views go to BUILD/e2e-artifacts/tile-scaling-*. BENCH_VIEWS=grid (or
carousel) runs one view only.

BENCH_VIEWS=hostile runs the grid instead on a library of COUNT camera photos beside 24
progressive JPEGs of 22,000 x 22,000 pixels (1.9 MB files) and 24 baseline ones of 65,500 x
65,500 (50 MB files), made by hand (ImageMagick refuses such sizes): the peak resident memory of
the main process and of the page process (sampled every half second) while the grid is opened
and scrolled through, the tiles drawn and the tiles showing their load failure, then the page
process's peak while it decodes one of the progressive files itself (the file's own URL in an
image element), as it would if the server answered such a tile with the file.

BENCH_VIEWS=crafted runs, on each build, the crafted files and clients of the tile decoders
against the program's asset server directly (its address taken from a tile of the grid, opened
on COUNT camera photos), the program held to its start's address space plus 3 GB (prlimit):
  * "client left": a tile of a progressive JPEG of 4000 x 4000 pixels and 20,000 identical scans
    (745 KB), and one of 250 scans, each asked for and its connection closed after 1.5 s: the
    main process's CPU seconds in the 20 s after;
  * "unread": 300 connections ask for a 50 MB file and never read; then a new tile's answer time;
  * "many scans": four 20,000-scan tiles asked for at once, then three photo tiles: their
    answer times, and the status of the four;
  * "png": 1000 x 1000 PNGs of 100 and 999 zTXt chunks before their image data (each 8 MB
    inflated; files of 0.8 and 7.8 MB) and a 1 x 1 one of 100: each tile's status, answer time
    and the main process's peak rise (sampled every 50 ms), and whether it lives;
  * with BENCH_PAGE_PNG=1, on the last build, the page process's peak while it decodes the
    999-chunk PNG itself (the file's own URL in an image element, as the preview shows it): it
    took 7.6 GB.
BENCH_CRAFTED names the parts to run (default "left unread scans png").
"""

import contextlib
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from harness import Harness  # noqa: E402
from _page_common import open_view, page_shot, resize, scan, set_preferences  # noqa: E402
from asset_client import AssetClient  # noqa: E402
from process_rss import Peaks, cpu_seconds, rss_kib, web_process_rss  # noqa: E402
from tile_scaling_library import make_crafted_library, make_hostile_library, make_library  # noqa: E402

WIDTH, HEIGHT = 1240, 860

FIRST_SCREEN = """
var done = arguments[arguments.length - 1];
function check() {
  var shown = Array.prototype.filter.call(document.querySelectorAll('img.tile-media'), function (img) {
    var r = img.getBoundingClientRect();
    return r.bottom > 0 && r.top < window.innerHeight && r.right > 0 && r.left < window.innerWidth;
  });
  var loaded = shown.filter(function (img) { return img.complete && img.naturalWidth > 0; });
  if (shown.length > 0 && loaded.length === shown.length) {
    var ms = performance.now();
    // Loaded is not yet drawn: the engine decodes when it paints. decode() waits for the pixels.
    Promise.all(shown.map(function (img) { return img.decode().catch(function () {}); })).then(function () {
      done({ ms: ms, decoded: performance.now(), tiles: shown.length,
             src: shown[0].getAttribute('src').replace(/^.*\\//, '').slice(-40),
             natural: shown[0].naturalWidth, drawn: Math.round(shown[0].getBoundingClientRect().width) });
    });
  } else {
    setTimeout(check, 10);
  }
}
check();
"""

SCROLL_THROUGH = """
var done = arguments[arguments.length - 1];
var y = 0, steps = 0, t0 = Date.now();
function step() {
  var sentinel = document.getElementById('sentinel');
  var bottom = document.documentElement.scrollHeight - window.innerHeight;
  steps += 1;
  if ((y >= bottom && (!sentinel || sentinel.hidden)) || Date.now() - t0 > 40000) {
    window.scrollTo(0, 0);
    setTimeout(function () { done({ bottom: bottom, y: y, steps: steps, last: !sentinel || sentinel.hidden }); }, 2000);
    return;
  }
  y = Math.min(y + 400, bottom);
  window.scrollTo(0, y);
  setTimeout(step, 120);
}
step();
"""


TILE_URL = """
var img = document.querySelector('img.tile-media');
return img ? img.getAttribute('src') : null;
"""

PNG_ITSELF = """
var done = arguments[arguments.length - 1];
var img = new Image();
img.src = arguments[0];
img.style.width = '200px';
document.body.appendChild(img);
var t0 = performance.now();
img.decode().then(function () { done({ms: Math.round(performance.now() - t0), natural: img.naturalWidth}); },
                  function (e) { done({ms: Math.round(performance.now() - t0), error: String(e)}); });
"""


def unread_tile(server, photo, crafted, widths, out, alive):
    """300 connections ask for a large file and never read; then a new tile."""
    unread = [server.request(os.path.join(crafted, "large.bin"), receive_buffer=4096) for _ in range(300)]
    time.sleep(2)
    status, seconds = AssetClient.answer(server.request(photo, "?w=%d" % next(widths)), timeout=60)
    out["unread x300: new tile"] = "%d in %.2f s" % (status, seconds)
    for s in unread:
        s.close()
    time.sleep(1)
    out["lives after the unread"] = alive()


def many_scans(server, photo, crafted, widths, out, alive):
    """Four 20,000-scan tiles at once, then photo tiles beside them."""
    bombs = [server.request(os.path.join(crafted, "scans-%d.jpg" % i), "?w=%d" % next(widths)) for i in range(4)]
    time.sleep(0.5)
    photos = []
    for _ in range(3):
        status, seconds = AssetClient.answer(server.request(photo, "?w=%d" % next(widths)), timeout=100)
        photos.append("%d in %.2f s" % (status, seconds))
    out["many scans x4: photo tiles"] = photos
    out["many scans x4: their answers"] = [AssetClient.answer(b, timeout=1)[0] for b in bombs]
    time.sleep(15)  # what is left of their decodes, once their clients have gone
    out["lives after the JPEGs"] = alive()


def run_crafted(build, library, crafted, label, last):
    with grid_program(build, library, "tile-scaling-crafted-%s" % label) as (h, program, driver):
        pid = program.popen.pid
        with open("/proc/%d/status" % pid) as f:
            vm = next(int(line.split()[1]) for line in f if line.startswith("VmSize:")) * 1024
        limit = vm + (3 << 30)
        subprocess.run(["prlimit", "--pid", str(pid), "--as=%d" % limit], check=True)
        open_view(h, driver, "view=zelvora&theme=white")
        driver.execute_async(FIRST_SCREEN)
        server = AssetClient(driver.execute(TILE_URL))
        photo = os.path.join(library, sorted(p for p in os.listdir(library) if p.startswith("camera"))[0])
        out = {"address space limit GB": round(limit / 2**30, 1)}
        widths = iter(range(401, 900))

        def alive():
            return program.popen.poll() is None

        def gone():
            return "program gone (exit %s): %s" % (program.popen.returncode, program.stderr()[-400:].strip())

        parts = os.environ.get("BENCH_CRAFTED", "left unread scans png").split()
        for name in ("scans-0.jpg", "scans-250.jpg") if "left" in parts else ():
            s = server.request(os.path.join(crafted, name), "?w=%d" % next(widths))
            time.sleep(1.5)
            s.close()
            before = cpu_seconds(pid)
            time.sleep(20)
            out["client left %s: CPU s in 20 s" % name] = round(cpu_seconds(pid) - before, 2)

        if "unread" in parts:
            unread_tile(server, photo, crafted, widths, out, alive)
        if "scans" in parts:
            many_scans(server, photo, crafted, widths, out, alive)
        for name in ("texts-100.png", "texts-999.png", "texts-1px.png") if "png" in parts else ():
            if not alive():
                out["png " + name] = gone()
                continue
            base = rss_kib(pid) / 1024
            peak = [base]
            stop = []

            def sample():
                while not stop:
                    peak[0] = max(peak[0], rss_kib(pid) / 1024)
                    time.sleep(0.05)
            watcher = threading.Thread(target=sample, daemon=True)
            watcher.start()
            status, seconds = AssetClient.answer(server.request(os.path.join(crafted, name), "?w=%d" % next(widths)),
                                                 timeout=60)
            time.sleep(1)
            stop.append(True)
            watcher.join()
            out["png " + name] = "%d in %.2f s, rise %d MB, %s" % (
                status, seconds, peak[0] - base, "lives" if alive() else "program gone")
        if last and alive():
            peaks = Peaks(program)
            time.sleep(1)
            peaks.reset()
            base = web_process_rss(program)
            url = "http://%s:%d/%s/%s" % (server.host, server.port, server.token,
                                          urllib.parse.quote(os.path.join(crafted, "texts-999.png"), safe=""))
            started = time.monotonic()
            try:
                out["page decodes texts-999.png itself"] = driver.execute_async(PNG_ITSELF, [url])
            except Exception as e:  # the page process hung or ended decoding it
                out["page decodes texts-999.png itself"] = "no answer after %d s (%s)" % (
                    time.monotonic() - started, type(e).__name__)
            time.sleep(2)
            out["page process rise MB, peak"] = round(peaks.web - base)
            peaks.end()
        out["main CPU s, total"] = round(cpu_seconds(pid), 1) if alive() else None
        return out



TILE_STATE = """
var imgs = Array.prototype.slice.call(document.querySelectorAll('img.tile-media'));
return {tiles: imgs.length, drawn: imgs.filter(function (i) { return i.complete && i.naturalWidth > 0; }).length,
        failed: document.querySelectorAll('.media-placeholder').length,
        hostile: imgs.filter(function (i) { return /(progressive|baseline)-/.test(i.getAttribute('src')); }).length};
"""

FILE_ITSELF = """
var done = arguments[arguments.length - 1];
var tile = Array.prototype.find.call(document.querySelectorAll('img.tile-media'), function (i) {
  return /progressive-/.test(i.getAttribute('src')); });
if (!tile) { done({error: 'no progressive tile'}); return; }
var img = new Image();
img.src = tile.getAttribute('src').replace(/[?].*$/, '');
img.style.width = '200px';
document.body.appendChild(img);
var t0 = performance.now();
img.decode().then(function () { done({ms: performance.now() - t0, natural: img.naturalWidth}); },
                  function (e) { done({ms: performance.now() - t0, error: String(e)}); });
"""



@contextlib.contextmanager
def grid_program(build, library, name):
    """The program on the scanned library, its grid window driven at WIDTH x HEIGHT."""
    with Harness(build, name) as h:
        set_preferences(h, theme="white", gap=True)
        scan(h, library)
        program = h.launch(automation=True, automation_window="zelvora")
        driver = h.webdriver(program)
        driver.request("POST", driver._s("/timeouts"), {"script": 300000})
        resize(h, driver, "Zelvora", WIDTH, HEIGHT)
        yield h, program, driver


def run_hostile(build, library, label):
    with grid_program(build, library, "tile-scaling-hostile-%s" % label) as (h, program, driver):
        peaks = Peaks(program)
        out = {}
        started = time.monotonic()
        open_view(h, driver, "view=zelvora&theme=white")
        out["scrolled"] = driver.execute_async(SCROLL_THROUGH)
        time.sleep(5)
        out["tiles"] = driver.execute(TILE_STATE)
        page_shot(h, driver, "hostile")
        out["seconds"] = round(time.monotonic() - started)
        out["main RSS MB, peak"] = round(peaks.main)
        out["web RSS MB, peak"] = round(peaks.web)
        out["main RSS MB, end"] = round(rss_kib(program.popen.pid) / 1024)
        peaks.reset()
        out["file itself"] = driver.execute_async(FILE_ITSELF)
        time.sleep(2)
        out["web RSS MB, peak decoding the file itself"] = round(peaks.web)
        peaks.end()
        return out


def run_view(build, library, view, label):
    with grid_program(build, library, "tile-scaling-%s-%s" % (view, label)) as (h, program, driver):
        out = {}
        if view == "grid":
            open_view(h, driver, "view=zelvora&theme=white")
            first = driver.execute_async(FIRST_SCREEN)
            out["first tiles loaded ms"] = round(first["ms"])
            out["first tiles decoded ms"] = round(first["decoded"])
            out["tiles"] = first["tiles"]
            out["first tile"] = "%s: %d px natural, %d px drawn" % (first["src"], first["natural"], first["drawn"])
            time.sleep(3)
            out["web RSS MB, first screen"] = round(web_process_rss(program))
            page_shot(h, driver, "grid")
            out["scrolled"] = driver.execute_async(SCROLL_THROUGH)
            out["web RSS MB, after scrolling down and back"] = round(web_process_rss(program))
            page_shot(h, driver, "grid-back-at-top")
        else:
            open_view(h, driver, "view=carousel&theme=white", ready="document.querySelector('.carousel-tile img')")
            time.sleep(20)
            out["web RSS MB, 20 s"] = round(web_process_rss(program))
            page_shot(h, driver, "carousel")
            time.sleep(20)
            out["web RSS MB, 40 s"] = round(web_process_rss(program))
        out["main RSS MB"] = round(rss_kib(program.popen.pid) / 1024)
        return out


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        sys.exit(2)
    builds = {"before": sys.argv[1], "after": sys.argv[2]}
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 150
    work = tempfile.mkdtemp(prefix="zelvora-tile-scaling-")
    try:
        library = os.path.join(work, "Pictures")
        views = os.environ.get("BENCH_VIEWS", "grid carousel").split()
        if views == ["crafted"]:
            made, crafted = make_crafted_library(library, count)
            print("library: %d photos and the crafted files" % made, flush=True)
            for n, (label, build) in enumerate(builds.items()):
                page = n == 1 and os.environ.get("BENCH_PAGE_PNG") == "1"
                print("%-8s %-6s %s" % ("crafted", label, run_crafted(build, library, crafted, label, page)), flush=True)
            views = []
        elif views == ["hostile"]:
            print("library: %d files" % make_hostile_library(library, count), flush=True)
            for label, build in builds.items():
                print("%-8s %-6s %s" % ("hostile", label, run_hostile(build, library, label)), flush=True)
            views = []
        else:
            print("library: %d photos" % make_library(library, count), flush=True)
        for view in views:
            for label, build in builds.items():
                print("%-8s %-6s %s" % (view, label, run_view(build, library, view, label)), flush=True)
        with open("/proc/loadavg") as f:
            print("load average:", " ".join(f.read().split()[:3]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
