"""The grid window scrolled through WebDriver: down to the last page and back up at a set pace,
and what is drawn and asked for once it is back at the top."""

import os
import threading
import time

from page_memory import MB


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
