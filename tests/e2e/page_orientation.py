"""Photos with an EXIF orientation in the real program: the web view draws them turned as the tag
says, and every view lays its tiles out from the size the library stored, so that size must be
the size as shown. Eight photos, one per orientation, each drawn so that it shows upright as a
portrait with a dark band at its top; the grid, the preview, the carousel and the desktop
background must show each of them upright and whole, in a tile of the picture's own shape.

Screenshots of the grid are kept in the build folder's e2e-artifacts/page-orientation."""

import os
import subprocess

from harness import Harness, missing_tool, wait_for
from _page_common import (BASE_TIME, need_page, open_view, page_shot, pixel, scan, set_preferences,
                          x_pointer)

TIMEOUT = 240

# The picture as it is shown, and the operation that stores it so that the orientation's turn
# shows it upright again (ImageMagick's names; 6 turns a quarter clockwise to show it).
SHOWN = (120, 180)
STORE = {1: [], 2: ["-flop"], 3: ["-rotate", "180"], 4: ["-flip"], 5: ["-transpose"],
         6: ["-rotate", "-90"], 7: ["-transverse"], 8: ["-rotate", "90"]}
BAND = "#202020"
FACE = "#e8c040"

# Every tile's box and what its picture shows: the natural size of an image is its size as
# shown, after the engine's orientation of it.
TILES = """
var base = window.__ZELVORA__.assetBase + '/';
return Array.prototype.slice.call(document.querySelectorAll(arguments[0])).map(function (tile) {
  var img = tile.querySelector('img');
  var r = tile.getBoundingClientRect();
  var src = img ? img.getAttribute('src') || '' : '';
  return { path: src.indexOf(base) === 0 ? decodeURIComponent(src.slice(base.length).split('?')[0]) : src,
           left: r.left, top: r.top, width: r.width, height: r.height,
           natural: img && img.complete ? [img.naturalWidth, img.naturalHeight] : null,
           orientation: img ? getComputedStyle(img).imageOrientation : null,
           fit: img ? getComputedStyle(img).objectFit : null };
});
"""


def photo_library(folder):
    """One JPEG per orientation, newest last: o1.jpg ... o8.jpg."""
    for tool in ("convert", "exiftool"):
        if subprocess.run(["sh", "-c", "command -v " + tool], capture_output=True).returncode != 0:
            raise missing_tool(tool + " is needed for the fixtures")
    os.makedirs(folder, exist_ok=True)
    paths = []
    for orientation, store in STORE.items():
        path = os.path.join(folder, "o%d.jpg" % orientation)
        width, height = SHOWN
        subprocess.run(["convert", "-size", "%dx%d" % SHOWN, "xc:" + FACE, "-fill", BAND, "-draw",
                        "rectangle 0,0 %d,%d" % (width, height // 6), "-fill", "#803010", "-gravity", "center",
                        "-pointsize", "60", "-annotate", "0", str(orientation)] + store + ["-quality", "95", path],
                       check=True, capture_output=True, timeout=60)
        subprocess.run(["exiftool", "-q", "-overwrite_original", "-n", "-Orientation=%d" % orientation, path],
                       check=True, capture_output=True, timeout=60)
        os.utime(path, (BASE_TIME + orientation, BASE_TIME + orientation))
        paths.append(path)
    return paths


def loaded_tiles(driver, css, photos, what):
    """The loaded tiles once every photo is in at least one of them."""
    def ready():
        tiles = [t for t in driver.execute(TILES, css) if t["natural"]]
        return tiles if {t["path"] for t in tiles} >= set(photos) else None
    return wait_for(ready, 30, what="the pictures of the " + what)


def check_tiles(tiles, photos, what):
    """Each photo's tile has the shape of the picture as shown, and the picture is a portrait."""
    by_path = {t["path"]: t for t in tiles}
    for path in photos:
        tile = by_path.get(path)
        assert tile, "%s: no tile shows %s" % (what, path)
        assert tile["natural"], "%s: %s has not loaded" % (what, path)
        assert tile["orientation"] == "from-image", "%s: image-orientation %s" % (what, tile["orientation"])
        shown = tile["natural"][0] / tile["natural"][1]
        assert abs(shown - SHOWN[0] / SHOWN[1]) < 0.01, "%s: %s is drawn at %s" % (what, path, tile["natural"])
        box = tile["width"] / tile["height"]
        assert abs(box - shown) < 0.02, "%s: the tile of %s is %.1f x %.1f for a picture of %s" % (
            what, path, tile["width"], tile["height"], tile["natural"])


def check_upright(shot, tiles, photos, what):
    """In the screenshot the band of each picture is at the top of its tile and the face below."""
    by_path = {t["path"]: t for t in tiles}
    for path in photos:
        t = by_path[path]
        x = int(t["left"] + t["width"] / 2)
        # Off the middle, where the number is drawn.
        top, low = pixel(shot, x, int(t["top"] + t["height"] * 0.05)), pixel(shot, x, int(t["top"] + t["height"] * 0.9))
        assert dark(top) and not dark(low), "%s: %s is not upright (top %s, bottom %s)" % (what, path, top, low)


def dark(colour):
    return colour is not None and sum(int(colour[i:i + 2], 16) for i in (1, 3, 5)) < 3 * 90


def test_turned_photos_are_upright_and_whole_in_every_view(build_dir):
    need_page(build_dir)
    with Harness(build_dir, "page-orientation") as h:
        library = os.path.join(h.home, "Pictures")
        photos = photo_library(library)
        set_preferences(h, "white", gap=True, min_width=200)
        scan(h, library)

        program = h.launch(automation=True, automation_window="zelvora")
        driver = h.webdriver(program)
        open_view(h, driver, "view=zelvora", "document.querySelectorAll('.masonry .image-tile').length === 8")
        tiles = loaded_tiles(driver, ".masonry > .image-tile", photos, "grid")
        shot = page_shot(h, driver, "grid-eight-orientations")
        check_tiles(tiles, photos, "grid")
        assert all(t["fit"] == "cover" for t in tiles)
        check_upright(shot, tiles, photos, "grid")

        # The preview shows the file whole (fitted inside the window) and upright.
        phone = photos[5]  # orientation 6, as a phone writes it
        tile = [t for t in tiles if t["path"] == phone][0]
        x_pointer(h, "zelvora", tile["left"] + tile["width"] / 2, tile["top"] + tile["height"] / 2, button=1)
        preview = wait_for(lambda: driver.execute(
            "var i = document.getElementById('preview-image');"
            "return i && i.complete && i.naturalWidth ? { natural: [i.naturalWidth, i.naturalHeight],"
            "  fit: getComputedStyle(i).objectFit, orientation: getComputedStyle(i).imageOrientation } : null"),
            20, what="the preview of the phone photo")
        assert preview["fit"] == "contain" and preview["orientation"] == "from-image", preview
        assert preview["natural"] == list(SHOWN), preview
        page_shot(h, driver, "preview-orientation-6")

        # The carousel and the desktop background lay out the same records.
        for view in ("carousel", "desktop"):
            open_view(h, driver, "view=" + view, "document.querySelectorAll('.carousel-tile img').length >= 8")
            tiles = loaded_tiles(driver, ".carousel-tile", photos, view)
            check_tiles(tiles, photos, view)
            page_shot(h, driver, view + "-eight-orientations")


def phone_clip(path):
    """A 4 s 1920 x 1080 H.264 clip at 30 frames a second, turned a quarter by its track matrix as
    a phone writes it held upright: shown 1080 x 1920. About 3 MB with its movie box at the end."""
    coded = path + ".coded.mp4"
    for argv in (["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=4",
                  "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-b:v", "6M", coded],
                 ["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", coded, "-c", "copy", "-metadata:s:v:0", "rotate=90",
                  path]):
        result = subprocess.run(argv, capture_output=True, text=True, timeout=120)
        if result.returncode != 0:
            raise missing_tool("ffmpeg cannot make the phone clip: " + result.stderr.strip())
    os.remove(coded)


VIDEO = """
var v = document.querySelector('.masonry video.tile-media');
if (!v) return null;
var r = v.closest('.image-tile').getBoundingClientRect();
return { size: [v.videoWidth, v.videoHeight], box: [r.left, r.top, r.width, r.height], time: v.currentTime,
         error: v.error ? v.error.code : null, failed: v.classList.contains('is-error'), readyState: v.readyState };
"""


def test_turned_phone_clip_fills_a_portrait_tile_and_plays_on(build_dir):
    need_page(build_dir)
    with Harness(build_dir, "page-orientation-clip") as h:
        library = os.path.join(h.home, "Pictures")
        os.makedirs(library)
        clip = os.path.join(library, "phone.mp4")
        phone_clip(clip)
        set_preferences(h, "white", gap=True, min_width=200)
        scan(h, library)

        program = h.launch(automation=True, automation_window="zelvora")
        driver = h.webdriver(program)
        open_view(h, driver, "view=zelvora", "document.querySelector('.masonry video')")
        state = wait_for(lambda: (lambda s: s if s and s["readyState"] >= 2 and s["size"][0] else None)(
            driver.execute(VIDEO)), 30, what="the clip's first frame: %s" % driver.execute(VIDEO))
        assert state["size"] == [1080, 1920], state
        left, top, width, height = state["box"]
        assert abs(width / height - 1080 / 1920) < 0.02, "the tile is %.1f x %.1f" % (width, height)

        # The pointer plays it; a player that took a short range answer for the end of the file
        # would stop after its first megabyte, well under a second of this clip.
        x_pointer(h, "zelvora", left + width / 2, top + height / 2)
        state = wait_for(lambda: (lambda s: s if s["time"] > 2.5 or s["error"] else None)(driver.execute(VIDEO)),
                         30, what="the clip to play on: %s" % driver.execute(VIDEO))
        assert state["error"] is None and not state["failed"], state
        page_shot(h, driver, "grid-phone-clip")
