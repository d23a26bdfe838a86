"""The waterfall grid in the real program: a scanned library paged in newest first while scrolling,
video tiles that rest on an early frame and play under the pointer, the preview and the menu
with their Escape rules, and the theme painted before the preferences answer."""

import math
import os
import time

from harness import Harness, Skip, WebDriverError, wait_for
from _page_common import (ESCAPE, PAGE, database_items, labelled_library, need_page, open_view, page_shot,
                          plain_library, png_size, press_key, record_calls, recorded_calls, resize, scan,
                          set_preferences, shown_path, video_library, window_id, x_pointer)

TIMEOUT = 240

# The grid's state as the document shows it: the files of the tiles in document order (which is
# the list order), and how far each tile lies outside the render band.
SNAPSHOT = """
var base = window.__ZELVORA__.assetBase + '/';
var tiles = Array.prototype.slice.call(document.querySelectorAll('.masonry > .image-tile'));
var height = window.innerHeight;
var sentinel = document.getElementById('sentinel');
var calls = window.__calls || [];
return {
  scrollY: window.scrollY,
  height: height,
  scrollHeight: document.documentElement.scrollHeight,
  sentinelHidden: sentinel ? sentinel.hidden : null,
  waiting: calls.filter(function (c) { return c.reply === undefined; }).length,
  paths: tiles.map(function (tile) {
    var media = tile.querySelector('.tile-media');
    // A tile waiting for its turn to load keeps its source in data-src.
    var src = media ? media.getAttribute('src') || media.getAttribute('data-src') || '' : '';
    // A tile's image may ask for a scaled answer ("?w="): the path is what comes before.
    return src.indexOf(base) === 0 ? decodeURIComponent(src.slice(base.length).split('?')[0]) : src;
  }),
  outsideBand: tiles.filter(function (tile) {
    var r = tile.getBoundingClientRect();
    return r.bottom < -1201 || r.top > height + 1201;
  }).map(function (tile) {
    var r = tile.getBoundingClientRect();
    return [Math.round(r.top), Math.round(r.bottom)];
  })
};
"""

# True once the images and videos of the tiles on screen have loaded.
MEDIA_SHOWN = """
var shown = Array.prototype.slice.call(document.querySelectorAll('.masonry .tile-media')).filter(function (m) {
  var r = m.getBoundingClientRect();
  return r.bottom > 0 && r.top < window.innerHeight;
});
return shown.length > 0 && shown.every(function (m) {
  return m.tagName === 'VIDEO' ? m.readyState >= 2 : m.complete && m.naturalWidth > 0;
});
"""

VIDEO_STATE = """
var base = window.__ZELVORA__.assetBase + '/';
return Array.prototype.slice.call(document.querySelectorAll('.masonry video.tile-media')).map(function (v) {
  return { path: decodeURIComponent(v.getAttribute('src').slice(base.length)), paused: v.paused,
           time: v.currentTime, readyState: v.readyState, duration: v.duration, muted: v.muted, loop: v.loop };
});
"""


# The snapshot after two animation frames, so that a scroll has reached the view's state (the view
# takes the scroll offset on the next frame; frames here can be slow).
AFTER_FRAMES = """
var done = arguments[arguments.length - 1];
requestAnimationFrame(function () {
  requestAnimationFrame(function () {
    setTimeout(function () { done((function () {%s})()); }, 0);
  });
});
""" % SNAPSHOT


def settled(driver, timeout=60):
    """A snapshot once paging has come to rest: no request waiting and nothing changing."""
    last = [None]

    def stable():
        snap = driver.execute_async(AFTER_FRAMES)
        key = (snap["scrollY"], snap["scrollHeight"], snap["sentinelHidden"], tuple(snap["paths"]))
        same = key == last[0] and snap["waiting"] == 0
        last[0] = key
        return snap if same else None
    return wait_for(stable, timeout, interval=0.25, what="the grid to come to rest")


def scroll_to_the_end(driver, limit=400):
    """Scrolls down one window height at a time until the last page is in; returns the snapshot
    taken at each position."""
    snapshots = []
    for _ in range(limit):
        snap = settled(driver)
        snapshots.append(snap)
        at_bottom = snap["scrollY"] + snap["height"] >= snap["scrollHeight"] - 1
        if snap["sentinelHidden"] and at_bottom:
            return snapshots
        driver.execute("window.scrollTo(0, arguments[0]); return null", snap["scrollY"] + snap["height"])
    raise AssertionError("the grid did not reach its last page")


def check_shown(snapshots, expected):
    """Every file of the library was shown on the way down, nothing else, and each snapshot holds
    its tiles in the library's order (a tall tile stays while shorter later ones have left, so a
    snapshot is a part of the list, not always a run of it)."""
    order = {path: i for i, path in enumerate(expected)}
    seen = set()
    for snap in snapshots:
        indices = [order.get(path, -1) for path in snap["paths"]]
        assert -1 not in indices, "a tile shows a file the library does not list"
        assert indices == sorted(set(indices)), "the tiles are out of the library's order"
        seen.update(snap["paths"])
    missing = [p for p in expected if p not in seen]
    assert not missing, "%d of %d files never shown, first %s" % (len(missing), len(expected), missing[:3])


def check_paging_calls(calls, total):
    """The list_images calls of one pass from the first page: one at a time, each with the cursor
    the previous answer gave, until the answer without a cursor."""
    assert calls, "no list_images call"
    assert calls[0]["args"] == {"cursor": None, "limit": 50}, calls[0]
    received = 0
    for previous, current in zip(calls, calls[1:]):
        assert previous["reply"]["nextCursor"] is not None, "a call after the last page"
        assert current["args"] == {"cursor": previous["reply"]["nextCursor"], "limit": 50}, current["args"]
    for c in calls:
        assert c["answered"], "an unanswered call: %s" % c["args"]
        received += len(c["reply"]["items"])
    assert calls[-1]["reply"]["nextCursor"] is None
    assert len(calls) == math.ceil(total / 50), "%d calls for %d records" % (len(calls), total)
    assert received == total


def test_every_page_arrives_newest_first_in_a_tall_window(build_dir):
    need_page(build_dir)
    with Harness(build_dir, "page-grid-paging") as h:
        library = os.path.join(h.home, "Pictures")
        made = plain_library(library, 3000)
        set_preferences(h, "white", gap=False, min_width=100)
        assert scan(h, library)["indexed"] == 3000
        expected = [shown_path(item) for item in database_items(h)]
        assert expected == made[::-1], "the library lists its files newest first"

        program = h.launch(automation=True, automation_window="zelvora")
        driver = h.webdriver(program)
        open_view(h, driver, "view=zelvora", "document.querySelector('.masonry .image-tile')")
        # A window larger than the screen: 25 columns of about 100 px, so one page of 50 fills
        # two rows and the sentinel stays within its margin after each page.
        resize(h, driver, "zelvora", 2560, 1440)
        settled(driver, 60)

        # From the first page again, with every list_images call recorded.
        record_calls(driver)
        driver.execute("window.dispatchEvent(new CustomEvent('zelvora:reload')); return null")
        first = settled(driver, 60)
        assert first["scrollY"] == 0
        assert first["paths"][:25] == expected[:25], "the newest files come first, left to right"
        assert len(first["paths"]) < 3000 and not first["outsideBand"]
        wait_for(lambda: driver.execute(MEDIA_SHOWN), 30, what="the first tiles' images")
        page_shot(h, driver, "grid-white-2560-top")

        snapshots = scroll_to_the_end(driver)
        check_shown(snapshots, expected)
        # Virtualisation: whatever the position, only the tiles of the render band are there.
        outside = [(s["scrollY"], s["height"], s["outsideBand"][:5]) for s in snapshots if s["outsideBand"]]
        assert not outside, "tiles outside the render band: %s" % outside[:3]
        assert max(len(s["paths"]) for s in snapshots) < 1000
        check_paging_calls(recorded_calls(driver, "list_images"), 3000)
        wait_for(lambda: driver.execute(MEDIA_SHOWN), 30, what="the last tiles' images")
        page_shot(h, driver, "grid-white-2560-end")


def test_fifty_one_records_take_two_pages(build_dir):
    need_page(build_dir)
    with Harness(build_dir, "page-grid-51") as h:
        library = os.path.join(h.home, "Pictures")
        made = plain_library(library, 51)
        set_preferences(h, "white", gap=True, min_width=280)
        scan(h, library)
        program = h.launch(automation=True, automation_window="zelvora")
        driver = h.webdriver(program)
        open_view(h, driver, "view=zelvora", "document.querySelector('.masonry .image-tile')")
        settled(driver)
        record_calls(driver)
        driver.execute("window.dispatchEvent(new CustomEvent('zelvora:reload')); return null")
        snap = settled(driver)
        assert not snap["sentinelHidden"], "the sentinel waits below the first page"
        check_shown(scroll_to_the_end(driver), made[::-1])
        calls = recorded_calls(driver, "list_images")
        check_paging_calls(calls, 51)
        assert [len(c["reply"]["items"]) for c in calls] == [50, 1]
        assert driver.execute("return document.getElementById('sentinel').hidden") is True


AT_THE_BOTTOM = "return window.scrollY + window.innerHeight >= document.documentElement.scrollHeight - 1"


def drag_scroll_bar_to_the_bottom(h, driver, width, height, attempts=3):
    """Drags the web view's overlay scroll bar from the top to the bottom with the X server's mouse.
    The bar shows only once the pointer rests over it; on a loaded machine it may not have shown
    yet when the button goes down, and the drag is taken again, until the page is at its bottom
    or has asked for its next page."""
    wid = str(window_id(h, "zelvora"))
    for attempt in range(attempts):
        x_pointer(h, "zelvora", width - 6, 30)
        time.sleep(0.5)  # the overlay bar shows under the pointer
        h.x(["xdotool", "mousedown", "1"])
        for y in (height // 2, height - 1):
            time.sleep(0.1)
            h.x(["xdotool", "mousemove", "--window", wid, str(width - 6), str(y)])
        time.sleep(0.2)
        h.x(["xdotool", "mouseup", "1"])
        try:
            wait_for(lambda: driver.execute(AT_THE_BOTTOM) or recorded_calls(driver, "list_images"), 5)
            return
        except AssertionError:
            driver.execute("window.scrollTo(0, 0); return null")


def test_scroll_bar_dragged_to_the_bottom_brings_the_next_page(build_dir):
    need_page(build_dir)
    with Harness(build_dir, "page-grid-bottom") as h:
        library = os.path.join(h.home, "Pictures")
        plain_library(library, 400)
        set_preferences(h, "white", gap=True, min_width=280)
        scan(h, library)
        program = h.launch(automation=True, automation_window="zelvora")
        driver = h.webdriver(program)
        resize(h, driver, "zelvora", 1280, 800)
        # Straight to the bottom in one move as soon as the first page shows; then nothing else
        # happens, so the grid itself must ask.
        open_view(h, driver, "view=zelvora", "document.querySelector('.masonry .image-tile')")
        record_calls(driver)
        drag_scroll_bar_to_the_bottom(h, driver, 1280, 800)
        try:
            calls = wait_for(lambda: recorded_calls(driver, "list_images"), 30, what="the next page")
        except AssertionError:
            at = driver.execute("return [window.scrollY + window.innerHeight, document.documentElement.scrollHeight]")
            raise AssertionError("no next page after the drag to %s" % at)
        assert calls[0]["args"]["cursor"] is not None, calls


def wait_laid_out(driver, gap):
    """Waits until the tiles are laid out for the window's present width: the right edge of the
    last column at the width less one gap."""
    wait_for(lambda: driver.execute("""
        var right = 0;
        document.querySelectorAll('.masonry > .image-tile').forEach(function (t) {
          right = Math.max(right, t.getBoundingClientRect().right);
        });
        return Math.abs(right - (window.innerWidth - arguments[0])) < 1;""", gap), 20,
             what="the layout for the new width")


def tile_css(driver, path):
    """A selector of the tile showing a file."""
    return ".masonry > .image-tile:nth-child(%d)" % (driver.execute(SNAPSHOT)["paths"].index(path) + 1)


def centre(driver, css):
    """The middle of an element, in the window's coordinates."""
    return driver.execute("var r = document.querySelector(arguments[0]).getBoundingClientRect();"
                          "return [r.left + r.width / 2, r.top + r.height / 2]", css)


def test_videos_play_under_the_pointer_and_previews_close_with_escape(build_dir):
    need_page(build_dir)
    with Harness(build_dir, "page-grid-media") as h:
        library = os.path.join(h.home, "Pictures")
        images = labelled_library(library, 20)
        videos = video_library(library, [(320, 240), (240, 320), (320, 180)], first_index=20)
        set_preferences(h, "black", gap=True, min_width=280)
        scan(h, library)
        newest_first = (images + videos)[::-1]
        assert [shown_path(i) for i in database_items(h)] == newest_first

        program = h.launch(automation=True, automation_window="zelvora")
        driver = h.webdriver(program)
        open_view(h, driver, "view=zelvora", "document.querySelector('.masonry .image-tile')")
        snap = settled(driver)
        assert snap["paths"] == newest_first[:len(snap["paths"])], "the videos, newest, come first"
        assert driver.execute("return document.querySelector('main').className") == \
            "zelvora-shell zelvora-gap theme-black"

        # Each video rests on an early frame: 2 % of its 3 s.
        def resting():
            state = driver.execute(VIDEO_STATE)
            ok = len(state) == 3 and all(v["readyState"] >= 2 and abs(v["time"] - 0.06) < 0.005 for v in state)
            return state if ok else None
        state = wait_for(resting, 30, what="the video tiles on their early frame: %s" % driver.execute(VIDEO_STATE))
        assert all(v["paused"] and v["muted"] and v["loop"] and abs(v["duration"] - 3) < 0.1 for v in state), state
        wait_for(lambda: driver.execute(MEDIA_SHOWN), 30, what="the tiles' images")
        page_shot(h, driver, "grid-black-gap")

        # The pointer entering a video plays it; leaving it does not stop it.
        newest = videos[-1]
        x_pointer(h, "zelvora", *centre(driver, tile_css(driver, newest)))
        playing = wait_for(lambda: [v for v in driver.execute(VIDEO_STATE)
                                    if v["path"] == newest and not v["paused"] and v["time"] > 0.3], 15,
                           what="the hovered video to play")[0]
        assert playing["readyState"] >= 3, playing
        x_pointer(h, "zelvora", 5, driver.execute("return window.innerHeight") - 5)
        after = wait_for(lambda: [v for v in driver.execute(VIDEO_STATE) if v["path"] == newest and
                                  (v["paused"] or v["time"] != playing["time"])], 15, what="the video's time")[0]
        assert not after["paused"] and after["time"] != playing["time"], "it plays on after the pointer left"
        others = [v for v in driver.execute(VIDEO_STATE) if v["path"] != newest]
        assert all(v["paused"] for v in others), "only the hovered video plays"
        page_shot(h, driver, "grid-black-video-playing")

        # Right click on a video: the menu with "编辑" disabled; Escape closes the menu first.
        x_pointer(h, "zelvora", *centre(driver, tile_css(driver, videos[0])), button=3)
        menu = wait_for(lambda: driver.execute(
            "var m = document.getElementById('context-menu');"
            "return m && { text: m.textContent, disabled: m.querySelector('button').disabled }"), 30,
            what="the context menu")
        assert menu == {"text": "编辑", "disabled": True}, menu
        page_shot(h, driver, "grid-black-menu-on-video")
        record_calls(driver)
        press_key(driver, ESCAPE)
        wait_for(lambda: driver.execute("return document.getElementById('context-menu') === null"), 30,
                 what="Escape to close the menu")
        # The same press asks the window to leave fullscreen, which also gives it its standard size.
        wait_for(lambda: recorded_calls(driver, "set_current_window_fullscreen"), 30, what="the fullscreen call")
        assert [c["args"] for c in recorded_calls(driver, "set_current_window_fullscreen")] == [{"fullscreen": False}]
        wait_for(lambda: driver.execute("return [window.innerWidth, window.innerHeight]") == [1240, 860], 30,
                 what="the window at 1240 x 860")
        wait_for(lambda: "Position: 340,110" in h.x(["xdotool", "getwindowgeometry", str(window_id(h, "zelvora"))]),
                 30, what="the window centred on the screen")
        wait_laid_out(driver, gap=12)

        # Near the bottom-right corner the menu keeps 126 px and 48 px from the edges. (A right click
        # beside the tiles would open the web view's own menu, which takes the pointer.)
        corner = driver.execute("""
            var w = window.innerWidth, h = window.innerHeight;
            for (var d = 30; d < 120; d += 4) {  // clear of the overlay scroll bar
              var at = document.elementFromPoint(w - d, h - d);
              if (at && at.closest('.image-tile')) return [w - d, h - d, w, h];
            }
            return null;""")
        assert corner, "a tile reaches the bottom-right corner: %s" % driver.execute(
            "var at = document.elementFromPoint(window.innerWidth - 20, window.innerHeight - 20);"
            "return [window.scrollY, window.innerWidth, window.innerHeight, at && at.outerHTML.slice(0, 200)]")
        x, y, width, height = corner
        x_pointer(h, "zelvora", x, y, button=3)
        place = wait_for(lambda: driver.execute(
            "var m = document.getElementById('context-menu');"
            "return m && [parseFloat(m.style.left), parseFloat(m.style.top)]"), 30, what="the menu at the corner")
        assert place == [width - 126, height - 48], (place, width, height)
        press_key(driver, ESCAPE)
        wait_for(lambda: driver.execute("return document.getElementById('context-menu') === null"), 30,
                 what="the menu to close")

        # A click on an image opens its file full-window; any click or Escape closes it.
        image = images[-1]
        x_pointer(h, "zelvora", *centre(driver, tile_css(driver, image)), button=1)
        opened = wait_for(lambda: driver.execute("""
            var img = document.getElementById('preview-image');
            return img && img.complete && img.naturalWidth > 0 && {
              src: img.getAttribute('src'), width: img.naturalWidth,
              previewing: document.body.classList.contains('previewing') };"""), 15, what="the image preview")
        assert opened["src"] == driver.execute("return window.__ZELVORA__.convertFileSrc(arguments[0])", image)
        assert opened["width"] == png_size(image)[0] and opened["previewing"], opened
        page_shot(h, driver, "grid-black-image-preview")
        press_key(driver, ESCAPE)
        wait_for(lambda: driver.execute("return !document.querySelector('.preview') && "
                                        "!document.body.classList.contains('previewing')"), 30,
                 what="Escape to close the preview")

        # A video opens in a preview that plays with sound; a click on the video keeps it open.
        x_pointer(h, "zelvora", *centre(driver, tile_css(driver, newest)), button=1)
        preview = wait_for(lambda: driver.execute("""
            var v = document.getElementById('preview-video');
            return v && v.readyState >= 3 && v.currentTime > 0.2 && {
              paused: v.paused, muted: v.muted, controls: v.controls,
              ratio: v.style.getPropertyValue('--video-ratio') };"""), 20, what="the video preview to play")
        assert preview == {"paused": False, "muted": False, "controls": True, "ratio": "1.7777777777777777"}, preview
        tile_video = [v for v in driver.execute(VIDEO_STATE) if v["path"] == newest]
        assert not tile_video or tile_video[0]["paused"], "the tile's own playback stops for the preview"
        page_shot(h, driver, "grid-black-video-preview")
        driver.execute("window.__clicks = 0; window.addEventListener('click', function () { window.__clicks += 1; }, true);"
                       "return null")
        x_pointer(h, "zelvora", *centre(driver, "#preview-video"), button=1)
        wait_for(lambda: driver.execute("return window.__clicks"), 15, what="the click on the video to arrive")
        assert driver.execute("return document.getElementById('preview-video') !== null"), \
            "a click on the video does not close its preview"
        press_key(driver, ESCAPE)
        wait_for(lambda: driver.execute("return !document.querySelector('.preview')"), 30,
                 what="Escape to close the video preview")

        # Narrow: one column as wide as the window less the gaps.
        resize(h, driver, "zelvora", 480, 760)
        widths = wait_for(lambda: driver.execute(
            "var t = document.querySelectorAll('.masonry > .image-tile');"
            "return t.length && Array.prototype.map.call(t, function (e) { return e.getBoundingClientRect().width; })"),
            30, what="the narrow layout")
        assert set(widths) == {480 - 24}, widths
        wait_for(lambda: driver.execute(MEDIA_SHOWN), 30, what="the narrow tiles' media")
        page_shot(h, driver, "grid-black-narrow")


# The view's state at one moment of a load: which document, how far it got, and its background.
LOAD_PROBE = """
var main = document.querySelector('main');
return { href: location.href, ready: document.readyState, background: document.documentElement.style.background,
         main: main ? main.className : null };
"""


def probe_during_navigation(driver, script):
    """Runs a probe while a navigation may still be unloading the old document; a probe cut off by
    the unload reads as not yet."""
    try:
        return driver.execute(script)
    except WebDriverError:
        return None


def load_samples(driver, url, seconds=15):
    """Navigates without waiting for the load and samples the page as fast as the driver can, until
    the view has shown its preferences for a while."""
    driver.navigate(url)
    samples = []
    end = time.monotonic() + seconds
    while time.monotonic() < end and sum(1 for s in samples if s["main"] and "zelvora-flush" in s["main"]) < 5:
        try:
            sample = driver.execute(LOAD_PROBE)
        except Exception:  # noqa: BLE001 - the document may be changing under the probe
            continue
        if sample["href"] == url and sample["ready"] != "loading":
            samples.append(sample)
    return samples


def test_theme_is_painted_before_the_preferences_answer(build_dir):
    need_page(build_dir)
    with Harness(build_dir, "page-grid-theme") as h:
        set_preferences(h, "white", gap=False, min_width=280)
        program = h.launch(automation=True, automation_window="zelvora")
        driver = h.webdriver(program)
        open_view(h, driver, "view=zelvora")
        # A session that does not wait for loads, so the probes see the page while it starts.
        driver.quit()
        driver.session = driver.request("POST", "/session", {"capabilities": {"alwaysMatch": {
            "browserName": "zelvora", "pageLoadStrategy": "none"}}})["sessionId"]
        black, white = "rgb(26, 27, 30)", "rgb(255, 255, 255)"
        cases = [
            # query, stored theme, background before the page's script, before the answer
            ("view=zelvora&theme=black", "white", black, black),
            ("view=zelvora", "black", black, black),
            ("view=carousel", "black", "", black),
        ]
        observed = 0
        for query, stored, before_script, before_answer in cases:
            url = PAGE + "?" + query
            for attempt in range(3):
                driver.navigate(PAGE + "?view=settings")
                # The old document may still answer until the settings page replaces it, and a
                # script sent while it unloads is cut off: wait for the new page, and store the
                # theme through the same probe.
                wait_for(lambda: probe_during_navigation(driver, "if (location.search !== '?view=settings' || "
                                                         "document.readyState !== 'complete' || "
                                                         "!document.querySelector('main')) return false; "
                                                         "localStorage.setItem('zelvora.theme', '%s'); return true"
                                                         % stored), 20, what="the settings page")
                samples = load_samples(driver, url)
                assert samples and samples[-1]["background"] == white, (query, samples[-3:])
                # Before the view's script, only the inline script has painted; the view paints
                # the stored theme at once and the preferences' theme when they answer.
                assert all(s["background"] == before_script for s in samples if s["main"] is None), query
                runs = [s["background"] for i, s in enumerate(samples)
                        if i == 0 or s["background"] != samples[i - 1]["background"]]
                allowed = [before_script, before_answer, white]
                positions = [allowed.index(r) if r in allowed else -1 for r in runs]
                assert -1 not in positions and positions == sorted(positions), (query, runs)
                if len(runs) > 1:
                    observed += 1
                    break
        if not observed:
            raise Skip("the page answered its preferences before any probe could look")
