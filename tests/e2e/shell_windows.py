"""Native windows of the shell under a window manager: the built size, minimum size, centring and
theme variant, maximise turning into fullscreen, and leaving fullscreen from the page."""

import re
import shutil

from harness import Harness, missing_tool, wait_for

TIMEOUT = 150


def client_geometry(h, window_id):
    info = h.x(["xwininfo", "-id", str(window_id)])
    get = lambda key: int(re.search(key + r":\s+(-?\d+)", info).group(1))  # noqa: E731
    return {"x": get("Absolute upper-left X"), "y": get("Absolute upper-left Y"),
            "width": get("Width"), "height": get("Height")}


def props(h, window_id):
    return h.x(["xprop", "-id", str(window_id)])


def net_state(h, window_id):
    line = h.x(["xprop", "-id", str(window_id), "_NET_WM_STATE"])
    return set(re.findall(r"_NET_WM_STATE_(\w+)", line))


def page_handle(driver, view):
    """The WebDriver handle of the window whose page shows the view."""
    for handle in driver.handles():
        driver.switch_to(handle)
        if ("view=" + view) in (driver.url() or ""):
            return handle
    return None


def test_standard_window_geometry_theme_and_fullscreen(build_dir):
    if not shutil.which("wmctrl"):
        raise missing_tool("wmctrl is not installed")
    with Harness(build_dir, "windows", window_manager=True) as h:
        program = h.launch(automation=True)
        driver = h.webdriver(program)
        tray = h.wait_tray()
        tray.click("瀑布流")
        grid = wait_for(lambda: h.visible_windows("^Zelvora$"), 20, what="the grid window")[0]

        # Built at 1240 x 860 inside, centred on the 1920 x 1080 screen, no smaller than 520 x 420.
        wait_for(lambda: client_geometry(h, grid)["width"] == 1240, 30, what="the built size")
        geometry = client_geometry(h, grid)
        assert (geometry["width"], geometry["height"]) == (1240, 860), geometry
        assert abs(geometry["x"] + 620 - 960) <= 8, geometry
        assert abs(geometry["y"] + 430 - 540) <= 40, geometry
        assert "minimum size: 520 by 420" in h.x(["xprop", "-id", str(grid), "WM_NORMAL_HINTS"])
        assert '_GTK_THEME_VARIANT(UTF8_STRING) = "light"' in props(h, grid)
        h.screenshot("grid-built")

        # Maximising turns the window fullscreen.
        h.x(["wmctrl", "-i", "-r", str(grid), "-b", "add,maximized_vert,maximized_horz"])
        wait_for(lambda: "FULLSCREEN" in net_state(h, grid), 30, what="fullscreen after maximise")
        wait_for(lambda: client_geometry(h, grid)["width"] == 1920, 30, what="the fullscreen size")
        h.screenshot("grid-fullscreen")

        # The page leaves fullscreen: decorated again, 1240 x 860, centred.
        handle = page_handle(driver, "zelvora")
        assert handle, "the grid's page can be driven"
        assert driver.invoke("set_current_window_fullscreen", {"fullscreen": False}) == {"ok": True, "value": None}
        wait_for(lambda: not ({"FULLSCREEN", "MAXIMIZED_VERT"} & net_state(h, grid)), 30,
                 what="the window back from fullscreen: %s" % net_state(h, grid))
        wait_for(lambda: client_geometry(h, grid)["width"] == 1240, 30, what="the restored size")
        geometry = client_geometry(h, grid)
        assert (geometry["width"], geometry["height"]) == (1240, 860), geometry
        assert abs(geometry["x"] + 620 - 960) <= 8, geometry

        # A stored black theme gives the open grid window the dark variant.
        answer = driver.invoke("save_zelvora_preferences",
                               {"mode": "black", "hasGap": True, "theme": "black", "minColumnWidth": 280})
        assert answer["ok"], answer
        wait_for(lambda: '"dark"' in h.x(["xprop", "-id", str(grid), "_GTK_THEME_VARIANT"]), 30,
                 what="the dark theme variant")

        # A window opened by command: the settings window keeps the shell's default theme.
        assert driver.invoke("open_app_window", {"label": "settings"}) == {"ok": True, "value": None}
        settings = wait_for(lambda: h.visible_windows("^Zelvora Settings$"), 20, what="the settings window")[0]
        wait_for(lambda: client_geometry(h, settings)["width"] == 760, 30, what="the settings size")
        assert client_geometry(h, settings)["height"] == 620
        variant = h.x(["xprop", "-id", str(settings), "_GTK_THEME_VARIANT"])
        assert '"dark"' not in variant and '"light"' not in variant, variant
        assert program.alive()
