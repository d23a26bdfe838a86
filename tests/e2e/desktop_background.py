"""The desktop background from the tray: a desktop-type window over the whole screen, below the
others, showing the carousel page; the tray item toggles it and its label follows."""

import json
import os
import re
import subprocess

from harness import Harness, wait_for

TIMEOUT = 120


def window_props(h, window_id):
    return h.x(["xprop", "-id", str(window_id)])


def geometry(h, window_id):
    info = h.x(["xwininfo", "-id", str(window_id)])
    values = {}
    for key, pattern in (("x", r"Absolute upper-left X:\s+(-?\d+)"), ("y", r"Absolute upper-left Y:\s+(-?\d+)"),
                         ("width", r"Width:\s+(\d+)"), ("height", r"Height:\s+(\d+)")):
        match = re.search(pattern, info)
        values[key] = int(match.group(1)) if match else None
    return values


def stacking(h):
    """Top-level windows from bottom to top, as the X server stacks them (xwininfo lists the top
    one first)."""
    tree = h.x(["xwininfo", "-root", "-children"])
    return [int(m, 16) for m in re.findall(r"^\s+(0x[0-9a-f]+)", tree, re.M)][::-1]


def test_tray_toggles_the_desktop_background(build_dir):
    with Harness(build_dir, "desktop-background") as h:
        program = h.launch()
        tray = h.wait_tray()
        assert tray.labels()[4] == "打开桌面背景"
        tray.click("瀑布流")
        grid = wait_for(lambda: h.visible_windows("^Zelvora$"), 30, what="the grid window")[0]

        tray.click("打开桌面背景")
        desktop = wait_for(lambda: h.visible_windows("^Desktop Background$"), 30, what="the desktop background")
        assert len(desktop) == 1
        window_id = desktop[0]
        wait_for(lambda: "_NET_WM_WINDOW_TYPE_DESKTOP" in window_props(h, window_id), 10,
                 what="the desktop window type")
        wait_for(lambda: geometry(h, window_id) == {"x": 0, "y": 0, "width": 1920, "height": 1080}, 10,
                 what="the desktop background over the screen: %s" % geometry(h, window_id))
        order = stacking(h)
        if grid in order and window_id in order:
            assert order.index(window_id) < order.index(grid), "the desktop background is below the grid"
        wait_for(lambda: tray.labels()[4] == "关闭桌面背景", 30, what="the toggle label")
        h.screenshot("desktop-background-shown")

        tray.click("关闭桌面背景")
        wait_for(lambda: not h.visible_windows("^Desktop Background$"), 30, what="the desktop background to hide")
        wait_for(lambda: tray.labels()[4] == "打开桌面背景", 30, what="the toggle label back")

        tray.click("打开桌面背景")  # shown again: the same window, no second one
        wait_for(lambda: len(h.visible_windows("^Desktop Background$")) == 1, 30, what="the desktop background again")
        assert program.alive()


def call(h, name, args):
    """One command through the command driver, with the program's folders."""
    result = subprocess.run([os.path.join(h.build_dir, "zelvora-call"), name, json.dumps(args)], env=h.env,
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, "%s failed: %s" % (name, result.stdout + result.stderr)
    return json.loads(result.stdout)


def test_desktop_background_shows_the_carousel(build_dir):
    with Harness(build_dir, "desktop-background-carousel") as h:
        library = os.path.join(h.home, "Pictures")
        os.makedirs(library)
        colours = ["#d94f3d", "#3d7dd9", "#4fb36b", "#e0b03a", "#8e5bd6", "#2bb3b8"]
        for i in range(18):
            subprocess.run(["convert", "-size", "%dx%d" % (300 + 37 * (i % 5), 220 + 53 * (i % 4)),
                            "xc:" + colours[i % len(colours)], os.path.join(library, "p%02d.png" % i)],
                           check=True, timeout=30)
        call(h, "save_zelvora_preferences", {"mode": "none", "hasGap": False, "theme": "black", "minColumnWidth": 280})
        call(h, "save_source_paths", {"paths": [library]})
        summary = call(h, "scan_library", {"paths": [library]})
        assert summary["indexed"] == 18, summary
        h.launch()
        tray = h.wait_tray()
        tray.click("打开桌面背景")
        wait_for(lambda: h.visible_windows("^Desktop Background$"), 30, what="the desktop background")

        def coloured_pixels():
            shot = h.screenshot("desktop-background-carousel")
            out = subprocess.run(["convert", shot, "-resize", "64x36!", "txt:-"], capture_output=True,
                                 text=True, timeout=30).stdout
            return sum(1 for c in colours if c.upper().lstrip("#") in out.upper())
        # The images of the library drift over the black background.
        wait_for(lambda: coloured_pixels() >= 2, 30, interval=1, what="library images on the desktop")


def test_start_up_argument_shows_it(build_dir):
    with Harness(build_dir, "desktop-background-startup") as h:
        h.launch(["--desktop-background-on-startup"])
        tray = h.wait_tray()
        assert tray.labels()[4] == "关闭桌面背景"
        wait_for(lambda: h.visible_windows("^Desktop Background$"), 30, what="the desktop background")
