"""Benchmark of the waterfall grid in WebKitGTK, through the program itself under Xvfb.

    tests/e2e/page_grid_bench.py BUILD_DIR        (a build with the page and zelvora-call)

Prints:
  * the time of layoutWaterfall (and of the render-band walk) for 20,000 items, run in the program's
    web view: the page's own layout module, loaded into the running page through WebDriver;
  * frame intervals (requestAnimationFrame deltas) while scrolling the grid window through a scanned
    library of 20,000 generated images, all pages loaded first by scrolling, for two window sizes,
    and at rest in the same place for comparison;
  * two runs that tell the page's share from the engine's, at 20 px/frame: the same grid with its
    tiles made invisible (visibility: hidden: the band still moves and React still renders, nothing
    of the tiles is painted), and, once at the end, a plain tall element in place of the view.

BENCH_FRAMES (default 300) sets the frames of each scrolling run; BENCH_WIDTHS=1280 runs only the
window sizes of those widths. Everything started is stopped by process id when it ends.
"""

import os
import re
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from harness import Harness, WebDriverError, wait_for  # noqa: E402
from _page_common import (PAGE, need_page, plain_library, resize, scan, set_preferences)  # noqa: E402

SOURCE = os.path.join(os.path.dirname(os.path.dirname(HERE)), "web", "src")
COUNT = 20000


def module_text(path):
    """A page module as plain script: its imports dropped and its exports made local."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    text = re.sub(r"^import[^;]*;\s*$", "", text, flags=re.M)
    return re.sub(r"^export\s+", "", text, flags=re.M)


LAYOUT_BENCH = """
var cases = arguments[0];
var state = 5;
function random() {
  state = (state * 1103515245 + 12345) % 2147483648;
  return state / 2147483648;
}
var items = [];
for (var i = 0; i < %(count)d; i += 1) {
  items.push({ path: '/library/' + i + '.jpg', width: 200 + Math.floor(random() * 3800),
               height: 200 + Math.floor(random() * 3800) });
}
var out = [];
cases.forEach(function (c) {
  for (var i = 0; i < 10; i += 1) layoutWaterfall(items, c.width, c.gap, c.min);
  var layout = [], boxes;
  var batch0 = performance.now();
  for (var i = 0; i < 50; i += 1) {
    var t0 = performance.now();
    boxes = layoutWaterfall(items, c.width, c.gap, c.min);
    layout.push(performance.now() - t0);
  }
  var batch = (performance.now() - batch0) / 50;
  var bottom = boxes[boxes.length - 1].top;
  var band = [];
  for (var i = 0; i < 200; i += 1) {
    var t1 = performance.now();
    renderWindow(boxes, (bottom * i) / 200, 1440);
    band.push(performance.now() - t1);
  }
  out.push({ label: c.label, layout: layout, batch: batch, band: band });
});
return out;
"""

# Scrolls by `step` px per frame for `frames` frames from `from`, turning at the ends, and reports
# the intervals between the frames and the tiles in the document at the end.
SCROLL_RUN = """
var done = arguments[arguments.length - 1];
var from = arguments[0], step = arguments[1], frames = arguments[2];
window.scrollTo(0, from);
var intervals = [], last = null, count = 0, direction = 1, most = 0;
var maxY = document.documentElement.scrollHeight - window.innerHeight;
function tick(t) {
  if (last !== null) intervals.push(Math.round((t - last) * 100) / 100);
  last = t;
  most = Math.max(most, document.querySelectorAll('.image-tile').length);
  if (count >= frames) {
    done({ intervals: intervals, tiles: document.querySelectorAll('.image-tile').length, most: most });
    return;
  }
  count += 1;
  if (window.scrollY + step * direction > maxY || window.scrollY + step * direction < 0) direction = -direction;
  window.scrollBy(0, step * direction);
  requestAnimationFrame(tick);
}
requestAnimationFrame(function () { requestAnimationFrame(tick); });
"""


IMAGES_IN_WINDOW = """
var shown = Array.prototype.filter.call(document.querySelectorAll('.masonry img.tile-media'), function (img) {
  var r = img.getBoundingClientRect();
  return r.bottom > 0 && r.top < window.innerHeight;
});
return [shown.filter(function (img) { return img.complete && img.naturalWidth > 0; }).length, shown.length];
"""


def images_shown(driver):
    """How many of the tile images in the window have loaded, given up to 10 s (the band may take
    a few slow frames to reach the last scroll position)."""
    end = time.monotonic() + 10
    while True:
        loaded, shown = driver.execute(IMAGES_IN_WINDOW)
        if (shown and loaded == shown) or time.monotonic() > end:
            return "%d of %d loaded" % (loaded, shown)
        time.sleep(0.25)


def stats(values):
    s = sorted(values)
    at = lambda q: s[min(len(s) - 1, int(q * len(s)))]  # noqa: E731
    return {"n": len(s), "min": s[0], "median": at(0.5), "mean": sum(s) / len(s), "p95": at(0.95),
            "p99": at(0.99), "max": s[-1]}


def fmt(st):
    return "n=%(n)d min=%(min).2f median=%(median).2f mean=%(mean).2f p95=%(p95).2f p99=%(p99).2f max=%(max).2f ms" % st


def layout_bench(driver):
    script = module_text(os.path.join(SOURCE, "shared", "grid.js")) + "\n" + \
        module_text(os.path.join(SOURCE, "grid", "layout.js")) + "\n" + LAYOUT_BENCH.replace("%(count)d", str(COUNT))
    cases = [{"label": "1280 px, gap 12, min 280", "width": 1280, "gap": 12, "min": 280},
             {"label": "2560 px, no gap, min 100", "width": 2560, "gap": 0, "min": 100}]
    return driver.request("POST", driver._s("/execute/sync"), {"script": script, "args": [cases]}, timeout=300)


# Loads every page the way a user gets there, by scrolling: each round moves out of the sentinel's
# margin for two frames and then to the bottom, until the last page is in. (A single script jump
# to the bottom is not enough in WebKitGTK: the sentinel's observer may not report it.)
LOAD_EVERYTHING = """
var done = arguments[arguments.length - 1];
var t0 = performance.now();
var sentinel = document.getElementById('sentinel');
function frames(n, then) { if (n === 0) then(); else requestAnimationFrame(function () { frames(n - 1, then); }); }
function round() {
  if (sentinel.hidden) { done((performance.now() - t0) / 1000); return; }
  var height = document.documentElement.scrollHeight;
  window.scrollTo(0, Math.max(0, height - window.innerHeight - 3000));
  frames(2, function () {
    window.scrollTo(0, height);
    var start = performance.now();
    (function grown() {
      if (document.documentElement.scrollHeight > height || sentinel.hidden || performance.now() - start > 5000) round();
      else requestAnimationFrame(grown);
    })();
  });
}
round();
"""


def load_everything(driver):
    return driver.request("POST", driver._s("/execute/async"), {"script": LOAD_EVERYTHING, "args": []},
                          timeout=3600)


HIDE_TILES = """
var style = document.getElementById('bench-style');
if (!style) {
  style = document.createElement('style');
  style.id = 'bench-style';
  document.head.appendChild(style);
}
style.textContent = arguments[0] ? '.masonry { visibility: hidden; }' : '';
return null;
"""

# The view hidden and a plain element of the same height shown instead: what scrolling costs in
# this engine on this machine without any of the page's work.
PLAIN_PAGE = """
var height = document.documentElement.scrollHeight;
document.getElementById('root').style.display = 'none';
var plain = document.createElement('div');
plain.style.height = height + 'px';
plain.style.background = 'linear-gradient(#f1f1f1, #1a1b1e)';
document.body.appendChild(plain);
return document.documentElement.scrollHeight;
"""


def scroll_run(driver, label, start, step, frames, images=True):
    try:
        run = driver.request("POST", driver._s("/execute/async"),
                             {"script": SCROLL_RUN, "args": [start, step, frames]}, timeout=1800)
    except WebDriverError as error:
        # The driver now and then fails to read back a long run's answer; the run is repeated once.
        print("  %s: repeated after: %s" % (label, error), flush=True)
        run = driver.request("POST", driver._s("/execute/async"),
                             {"script": SCROLL_RUN, "args": [start, step, frames]}, timeout=1800)
    st = stats(run["intervals"])
    over = sum(1 for v in run["intervals"] if v > 50)
    print("  %s (load %.1f): frame interval %s; frames over 50 ms: %d of %d; tiles in document at end %d, at most %d"
          % (label, os.getloadavg()[0], fmt(st), over, len(run["intervals"]), run["tiles"], run["most"]), flush=True)
    if images:
        print("    images of the tiles in the window 10 s after the run: %s" % images_shown(driver), flush=True)


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    build_dir = os.path.abspath(argv[1])
    need_page(build_dir)
    frames = int(os.environ.get("BENCH_FRAMES", "300"))
    widths = [int(w) for w in os.environ["BENCH_WIDTHS"].split(",")] if os.environ.get("BENCH_WIDTHS") else None
    configs = [((1280, 800), "white", True, 280), ((2560, 1440), "black", False, 100)]
    with Harness(build_dir, "page-grid-bench") as h:
        library = os.path.join(h.home, "Pictures")
        t0 = time.monotonic()
        plain_library(library, COUNT)
        made = time.monotonic() - t0
        t0 = time.monotonic()
        summary = scan(h, library)
        scanned = time.monotonic() - t0
        assert summary["indexed"] == COUNT, summary

        program = h.launch(automation=True, automation_window="zelvora")
        driver = h.webdriver(program)
        driver.request("POST", driver._s("/timeouts"), {"script": 3_600_000})
        driver.navigate(PAGE + "?view=zelvora")
        agent = driver.execute("return navigator.userAgent")
        print("WebKitGTK through the program under Xvfb, %s, load average %s, %d cores" % (
            time.strftime("%Y-%m-%dT%H:%M:%S"), " ".join("%.1f" % v for v in os.getloadavg()), os.cpu_count()))
        print("user agent: %s" % agent)
        print("library: %d generated PNGs written in %.1f s, scanned in %.1f s" % (COUNT, made, scanned))

        print("\nlayoutWaterfall, %s items (50 runs after 10 warm-up runs)" % format(COUNT, ","))
        for r in layout_bench(driver):
            print("  %s: layout %s; mean of the 50 timed together %.2f ms" % (r["label"], fmt(stats(r["layout"])),
                                                                             r["batch"]))
            print("  %s: render band walk %s" % (r["label"], fmt(stats(r["band"]))))

        for (width, height), theme, gap, min_width in configs:
            if widths and width not in widths:
                continue
            set_preferences(h, theme, gap=gap, min_width=min_width)
            resize(h, driver, "zelvora", width, height)
            driver.navigate(PAGE + "?view=zelvora")
            wait_for(lambda: driver.execute("return !!document.querySelector('.masonry .image-tile')"), 60,
                     what="the grid's tiles")
            loaded = load_everything(driver)
            total = driver.execute("return document.documentElement.scrollHeight")
            print("\nscrolling %dx%d, min column %d, gap %s: %s items loaded by scrolling in %.1f s, page %d px high"
                  " (load average %.1f)" % (width, height, min_width, "true" if gap else "false", format(COUNT, ","),
                                            loaded, total, os.getloadavg()[0]))
            for label, start, step in (("at rest, no scrolling, middle", total // 2, 0),
                                       ("steady 20 px/frame, middle", total // 2, 20),
                                       ("fast 200 px/frame, from top", 0, 200),
                                       ("fling 2000 px/frame, whole list", 0, 2000)):
                scroll_run(driver, label, start, step, frames)
            driver.execute(HIDE_TILES, True)
            scroll_run(driver, "tiles invisible, steady 20 px/frame, middle", total // 2, 20, frames, images=False)
            driver.execute(HIDE_TILES, False)
        total = driver.execute(PLAIN_PAGE)
        print("\na plain element %d px high in place of the view (last window size):" % total)
        scroll_run(driver, "steady 20 px/frame, middle", total // 2, 20, frames, images=False)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
