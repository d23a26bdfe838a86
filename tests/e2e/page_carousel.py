"""The carousel and its desktop form in the real program: columns that drift one way and the other
at their own speeds, the wheel that nudges and pauses one column, the preview of the file, and the
desktop form that takes no input at all; screenshots in both themes and at a narrow width."""

import json
import os
import time

from harness import Harness, wait_for
from _page_common import (ESCAPE, labelled_library, need_page, open_view, page_shot, pixel,
                          press_key, record_calls, recorded_calls, resize, scan, set_preferences, window_id,
                          x_pointer)

TIMEOUT = 180

UP_SPEED = 22 * 0.88     # px/s of offset gained by even columns (their images move up)
DOWN_SPEED = -22 * 1.12  # px/s of offset lost by odd columns (their images move down)
LONGEST_STEP = 0.05      # the most motion one frame may advance, in seconds

READY = "document.querySelectorAll('.carousel-track').length > 0 && " \
        "document.querySelector('.carousel-track').style.transform !== ''"

# Records, on every animation frame, each track's offset (the transform is translate3d(0, -offset
# px, 0)), and every wheel event that reached the window with the offsets just before the page
# handled it (a capturing listener) and just after (a bubbling one), until stopped.
START_RECORDER = """
var tracks = Array.prototype.slice.call(document.querySelectorAll('.carousel-track'));
var columns = Array.prototype.slice.call(document.querySelectorAll('.carousel-column'));
function offset(track) {
  var m = /translate3d\\(0px, (-?[0-9.e+-]+)px/.exec(track.style.transform);
  return m ? -parseFloat(m[1]) : null;
}
var rec = window.__rec = { frames: [], wheels: [], running: true,
  cycles: tracks.map(function (t) { return t.querySelector('.carousel-cycle').getBoundingClientRect().height; }) };
if (!window.__wheelRecorder) {
  window.__wheelRecorder = true;
  window.addEventListener('wheel', function () { window.__rec.before = tracks.map(offset); }, true);
  window.addEventListener('wheel', function (e) {
    var r = window.__rec;
    if (!r.running) return;
    r.wheels.push({ t: performance.now(), deltaY: e.deltaY, deltaMode: e.deltaMode, prevented: e.defaultPrevented,
                    column: columns.indexOf(e.target.closest ? e.target.closest('.carousel-column') : null),
                    before: r.before, after: tracks.map(offset) });
  });
}
requestAnimationFrame(function frame(t) {
  rec.frames.push({ t: t, offsets: tracks.map(offset) });
  if (rec.running) requestAnimationFrame(frame);
});
return tracks.length;
"""

STOP_RECORDER = "window.__rec.running = false; return window.__rec;"

# True once the images of the tiles on screen have loaded (those further down load lazily).
IMAGES_SHOWN = """
var shown = Array.prototype.filter.call(document.querySelectorAll('.carousel-tile img'), function (img) {
  var r = img.getBoundingClientRect();
  return r.bottom > 0 && r.top < window.innerHeight && r.right > 0 && r.left < window.innerWidth;
});
return shown.length > 0 && shown.every(function (img) { return img.complete && img.naturalWidth > 0; });
"""


FRAMES = "return window.__rec.frames.length ? [window.__rec.frames.length, window.__rec.frames[window.__rec.frames.length - 1].t] : [0, null]"


def keep_recording(driver, frames=5, after=None, timeout=60):
    """Lets the running recorder go on until it holds `frames` frames, the last one later than the
    page time `after` when given; a loaded machine draws few frames a second."""
    def enough():
        count, last = driver.execute(FRAMES)
        return count >= frames and (after is None or last > after)
    wait_for(enough, timeout, interval=0.2, what="%d animation frames%s" % (
        frames, "" if after is None else " after %.0f ms" % after))


def record(driver, seconds, frames=5):
    """The recorder's log over at least `seconds` and at least `frames` frames."""
    driver.execute(START_RECORDER)
    time.sleep(seconds)
    keep_recording(driver, frames)
    return driver.execute(STOP_RECORDER)


def unwrapped(rec, column):
    """The column's offsets over the frames, with the folds into (0, 2c) taken out."""
    cycle = rec["cycles"][column]
    values, shift, last = [], 0.0, None
    for frame in rec["frames"]:
        v = frame["offsets"][column]
        if last is not None and abs(v - last) > cycle / 2:
            shift += cycle if v < last else -cycle
        values.append(v + shift)
        last = v
    return values


def drift_between(rec, first, last):
    """Seconds of motion the frames first..last may advance: each frame at most LONGEST_STEP."""
    times = [f["t"] for f in rec["frames"][first:last + 1]]
    return sum(min(LONGEST_STEP, (b - a) / 1000) for a, b in zip(times, times[1:]))


def check_drift(rec, first, last, columns, label):
    """Each column moved by its speed times the frames' motion time, to within one frame's step."""
    motion = drift_between(rec, first, last)
    elapsed = (rec["frames"][last]["t"] - rec["frames"][first]["t"]) / 1000
    figures = {"elapsed_s": round(elapsed, 3), "motion_s": round(motion, 3), "frames": last - first}
    for c in columns:
        values = unwrapped(rec, c)
        moved = values[last] - values[first]
        speed = UP_SPEED if c % 2 == 0 else DOWN_SPEED
        assert abs(moved - speed * motion) <= abs(speed) * LONGEST_STEP + 0.5, (
            "%s: column %d moved %.2f px in %.3f s of motion, expected %.2f" % (label, c, moved, motion, speed * motion))
        figures["column %d px/s" % c] = round(moved / elapsed, 2)
    return figures


def library_with_preferences(h, theme, gap, count=24):
    library = os.path.join(h.home, "Pictures")
    labelled_library(library, count)
    set_preferences(h, theme, gap=gap, min_width=280)
    assert scan(h, library)["indexed"] == count
    return library


def open_carousel(h, window, query, theme, gap, size):
    """A scanned library in the theme, the program in automation mode on the window, and the view
    of ?query open at the inner size (width, height): gives the driver."""
    library_with_preferences(h, theme, gap=gap)
    program = h.launch(automation=True, automation_window=window)
    driver = h.webdriver(program)
    open_view(h, driver, query, READY)
    resize(h, driver, window, *size)
    return driver


def write_figures(h, name, figures):
    os.makedirs(h.artifacts, exist_ok=True)
    with open(os.path.join(h.artifacts, name + ".json"), "w") as f:
        json.dump(figures, f, indent=1)


def test_columns_drift_one_way_and_the_other(build_dir):
    need_page(build_dir)
    with Harness(build_dir, "page-carousel-drift") as h:
        driver = open_carousel(h, "carousel", "view=carousel&theme=black", "black", False, (1000, 700))
        # Without gap at 1000 px and minimum width 280: three columns of 334 px, the last clipped.
        columns = wait_for(lambda: driver.execute(
            "return Array.prototype.map.call(document.querySelectorAll('.carousel-column'),"
            " function (c) { var r = c.getBoundingClientRect(); return [r.left, r.width]; })") == [
                [0, 334], [334, 334], [668, 334]] or None, 30, what="three columns of 334 px: %s" % driver.execute(
            "return Array.prototype.map.call(document.querySelectorAll('.carousel-column'),"
            " function (c) { return c.getBoundingClientRect().width; })"))
        assert columns
        assert driver.execute("return document.body.className") == "carouseling"
        assert driver.execute("return document.querySelector('main').className") == \
            "zelvora-shell carousel-shell zelvora-flush theme-black"

        rec = record(driver, 1.3)
        assert len(rec["frames"]) >= 5, "the page drew %d frames" % len(rec["frames"])
        figures = check_drift(rec, 0, len(rec["frames"]) - 1, range(3), "drift")
        even, odd = unwrapped(rec, 0), unwrapped(rec, 1)
        assert even[-1] > even[0] and odd[-1] < odd[0], "even columns move up, odd ones down"
        # Both use the same frame steps: their motion keeps the ratio of their speeds.
        ratio = (odd[-1] - odd[0]) / (even[-1] - even[0])
        assert abs(ratio - DOWN_SPEED / UP_SPEED) < 0.05, ratio
        intervals = [b["t"] - a["t"] for a, b in zip(rec["frames"], rec["frames"][1:])]
        figures["frame interval ms, median"] = round(sorted(intervals)[len(intervals) // 2], 1)
        figures["frame interval ms, max"] = round(max(intervals), 1)
        write_figures(h, "drift", figures)
        wait_for(lambda: driver.execute(IMAGES_SHOWN), 30, what="the carousel's images")
        page_shot(h, driver, "carousel-black-1000")


def folded_step(before, after, cycle, expected):
    """The change from before to after, taking a fold of the offset by one cycle into account."""
    return min((after - before + k * cycle for k in (-1, 0, 1)), key=lambda d: abs(d - expected))


def wheel_step(w):
    """What the page moves a column for one wheel event: its delta in px, at most 120, times 0.65."""
    delta = w["deltaY"] * (16 if w["deltaMode"] == 1 else 860 if w["deltaMode"] == 2 else 1)
    return (1 if delta > 0 else -1 if delta < 0 else 0) * min(abs(delta), 120) * 0.65


def wheel_over_first_column(h, driver, attempts=5):
    """One wheel step of the X server over the first column, with the frames until the column has
    drifted again: gives (recording, the index of the last frame before the step, the index of the
    last frame inside the pause). A loaded machine may draw no frame inside the pause; then the
    step is taken again."""
    x = driver.execute("var r = document.querySelector('.carousel-column').getBoundingClientRect();"
                       "return r.left + r.width / 2")
    for attempt in range(attempts):
        driver.execute(START_RECORDER)
        keep_recording(driver, 3)
        x_pointer(h, "carousel", x, 300, wheel=1)
        wait_for(lambda: driver.execute("return window.__rec.wheels.length"), 20, what="the wheel event")
        last_wheel = driver.execute("var w = window.__rec.wheels; return w[w.length - 1].t")
        # Frames until well after the pause of 1,400 ms from the last step.
        keep_recording(driver, 3, after=last_wheel + 1900)
        rec = driver.execute(STOP_RECORDER)
        first_wheel = rec["wheels"][0]["t"]
        before = [i for i, f in enumerate(rec["frames"]) if f["t"] <= first_wheel]
        paused = [i for i, f in enumerate(rec["frames"]) if last_wheel < f["t"] < last_wheel + 1300]
        if before and paused:
            return rec, before[-1], paused[-1]
    raise AssertionError("no frame inside the pause in %d wheel steps" % attempts)


def test_wheel_nudges_and_pauses_one_column_and_a_click_previews_the_file(build_dir):
    need_page(build_dir)
    with Harness(build_dir, "page-carousel-input") as h:
        driver = open_carousel(h, "carousel", "view=carousel&theme=white", "white", True, (1240, 860))
        wait_for(lambda: driver.execute("return document.querySelectorAll('.carousel-column').length") == 4, 30,
                 what="four columns")
        wait_for(lambda: driver.execute(IMAGES_SHOWN), 30, what="the carousel's images")
        page_shot(h, driver, "carousel-white-gap")

        rec, before, held_until = wheel_over_first_column(h, driver)
        assert rec["wheels"], "the wheel event reached the page"
        assert all(w["prevented"] and w["column"] == 0 for w in rec["wheels"]), rec["wheels"]
        assert driver.execute("return window.scrollY") == 0
        # Each event moves the column under the pointer by its own step, at once; the others not.
        cycle = rec["cycles"][0]
        for w in rec["wheels"]:
            assert abs(folded_step(w["before"][0], w["after"][0], cycle, wheel_step(w)) - wheel_step(w)) < 0.01, w
            assert w["after"][1:] == w["before"][1:], w
        nudge = sum(folded_step(w["before"][0], w["after"][0], cycle, wheel_step(w)) for w in rec["wheels"])
        # The column then stands where the step left it until 1,400 ms after the last step, while
        # the others drift.
        first = unwrapped(rec, 0)
        held = folded_step(rec["wheels"][-1]["after"][0], rec["frames"][held_until]["offsets"][0], cycle, 0)
        assert abs(held) < 0.01, "the nudged column is paused: it moved %s px after the step" % held
        figures = check_drift(rec, before, held_until, [1, 2, 3], "during the pause")
        assert first[-1] > first[held_until], "the column drifts again"
        figures["wheel"] = rec["wheels"]
        figures["nudge px"] = round(nudge, 2)
        write_figures(h, "wheel", figures)

        # A click on a tile previews the library file; Escape closes it and asks to leave fullscreen.
        record_calls(driver)
        # The tile of the second column with the most of it on screen (kept 40 px from the edges),
        # clicked in the middle of that part: the column drifts, and tall tiles may leave no whole
        # one on screen.
        tile = driver.execute("""
            var base = window.__ZELVORA__.assetBase + '/';
            var tiles = document.querySelectorAll('.carousel-column:nth-child(2) .carousel-tile');
            var best = null, shown = 0;
            for (var i = 0; i < tiles.length; i += 1) {
              var r = tiles[i].getBoundingClientRect();
              var top = Math.max(r.top, 40), bottom = Math.min(r.bottom, window.innerHeight - 40);
              if (bottom - top > shown) {
                shown = bottom - top;
                var src = tiles[i].querySelector('img').getAttribute('src');
                best = [r.left + r.width / 2, (top + bottom) / 2, decodeURIComponent(src.slice(base.length).split('?')[0])];
              }
            }
            return shown >= 100 ? best : null;""")
        assert tile, "a tile of the second column on screen"
        x_pointer(h, "carousel", tile[0], tile[1], button=1)
        preview = wait_for(lambda: driver.execute("""
            var img = document.getElementById('preview-image');
            return img && img.complete && img.naturalWidth > 0 && {
              src: img.getAttribute('src'), previewing: document.body.classList.contains('previewing') };"""),
            15, what="the preview")
        assert preview == {"src": driver.execute("return window.__ZELVORA__.convertFileSrc(arguments[0])", tile[2]),
                           "previewing": True}, preview
        page_shot(h, driver, "carousel-white-preview")
        press_key(driver, ESCAPE)
        wait_for(lambda: driver.execute("return !document.querySelector('.preview') && "
                                        "!document.body.classList.contains('previewing')"), 30,
                 what="Escape to close the preview")
        wait_for(lambda: recorded_calls(driver, "set_current_window_fullscreen"), 30, what="the fullscreen call")
        assert [c["args"] for c in recorded_calls(driver, "set_current_window_fullscreen")] == [{"fullscreen": False}]

        # Narrow: one column, the whole width less the gaps.
        resize(h, driver, "carousel", 480, 760)
        widths = wait_for(lambda: driver.execute(
            "var c = document.querySelectorAll('.carousel-column');"
            "return c.length === 1 && c[0].getBoundingClientRect().width"), 30, what="one column")
        assert widths == 480 - 24, widths
        wait_for(lambda: driver.execute(IMAGES_SHOWN), 30, what="the narrow carousel's images")
        page_shot(h, driver, "carousel-white-narrow")


# What the desktop form shows of input: the preview, the body classes, and how the pointer, the
# tiles and their images are styled.
DESKTOP_STATE = """
var tile = document.querySelector('.carousel-tile');
var img = tile.querySelector('img');
return { preview: document.querySelector('.preview') !== null, body: document.body.className,
         tileTag: tile.tagName, tilePointer: getComputedStyle(tile).pointerEvents,
         imgScale: new DOMMatrixReadOnly(getComputedStyle(img).transform).a,
         shell: document.querySelector('main').className };
"""


def test_desktop_form_takes_no_input(build_dir):
    need_page(build_dir)
    with Harness(build_dir, "page-carousel-desktop") as h:
        driver = open_carousel(h, "desktop_background", "view=desktop&theme=black", "black", True, (1240, 860))
        wait_for(lambda: driver.execute(IMAGES_SHOWN), 30, what="the carousel's images")
        state = driver.execute(DESKTOP_STATE)
        assert state["body"] == "carouseling desktop-backgrounding", state
        assert state["shell"] == "zelvora-shell carousel-shell desktop-background-shell zelvora-gap theme-black"
        assert state["tileTag"] == "DIV" and state["tilePointer"] == "none", state
        page_shot(h, driver, "desktop-black")

        # The wheel, a click and the pointer resting on a tile, all from the X server, and Escape.
        record_calls(driver)
        driver.execute(START_RECORDER)
        time.sleep(0.3)
        x_pointer(h, "desktop_background", 150, 300, wheel=2)
        x_pointer(h, "desktop_background", 460, 300, button=1)
        press_key(driver, ESCAPE)
        # Frames over what would have been the wheel's pause of 1,400 ms, and after it.
        keep_recording(driver, 5, after=driver.execute("return performance.now()") + 1600)
        rec = driver.execute(STOP_RECORDER)
        # Nothing paused or nudged a column: each moved by its drift alone over the whole time.
        check_drift(rec, 0, len(rec["frames"]) - 1, range(4), "desktop")
        assert all(not w["prevented"] for w in rec["wheels"]), "nothing takes the wheel"
        state = driver.execute(DESKTOP_STATE)
        assert not state["preview"] and state["body"] == "carouseling desktop-backgrounding", state
        assert abs(state["imgScale"] - 1.001) < 1e-6, "no hover zoom: %s" % state["imgScale"]
        assert recorded_calls(driver) == [], "the desktop form sends nothing on input"

        set_preferences(h, "white", gap=True, min_width=280)
        open_view(h, driver, "view=desktop&theme=white", READY + " && document.querySelector('.theme-white')")
        wait_for(lambda: driver.execute(IMAGES_SHOWN), 30, what="the carousel's images")
        page_shot(h, driver, "desktop-white")


def test_desktop_background_window_in_both_themes(build_dir):
    need_page(build_dir)
    for theme in ("black", "white"):
        with Harness(build_dir, "page-carousel-desktop-window") as h:
            library_with_preferences(h, theme, gap=True, count=12)
            h.launch(["--desktop-background-on-startup"])
            window_id(h, "Desktop Background")

            def painted():
                shot = h.screenshot("desktop-window-" + theme)
                # The gap at the screen's corner shows the theme (darkened a little by the tiles'
                # shadows); further in, the tiles show the library's colours.
                corner = channels(pixel(shot, 5, 5))
                themed = max(corner) < 48 if theme == "black" else min(corner) > 200
                inside = {pixel(shot, x, y) for x in (100, 400, 700) for y in (200, 500)}
                return themed and len(inside) >= 3
            wait_for(painted, 40, interval=1, what="the %s desktop background with images" % theme)


def channels(colour):
    return [int(colour[i:i + 2], 16) for i in (1, 3, 5)] if colour else [128, 128, 128]
