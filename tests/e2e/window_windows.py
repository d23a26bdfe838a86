"""The standard windows and the tray under a real window manager: the menu at start, opening and
bringing windows forward, the window commands, maximise-as-fullscreen with keep-awake, and the
close button's behaviours."""

import json
import os
import re
import subprocess
import time

import window_x11
from harness import Harness, Skip, WebDriverError, wait_for

TIMEOUT = 180

HERE = os.path.dirname(os.path.abspath(__file__))
PAGE = "app://localhost/index.html"
STANDARD_TITLES = ("^Zelvora$", "^Carousel$", "^Zelvora Settings$")


# ---- helpers ----------------------------------------------------------------------------------

def need_page(build_dir):
    if not os.path.isfile(os.path.join(build_dir, "web-dist", "index.html")):
        raise Skip("the build has no page (configure with ZELVORA_BUILD_PAGE=ON)")


def geometry(h, window_id):
    """(x, y, width, height) of the window's inside, in screen pixels."""
    out = h.x(["xdotool", "getwindowgeometry", str(window_id)])
    position = re.search(r"Position: (-?\d+),(-?\d+)", out)
    size = re.search(r"Geometry: (\d+)x(\d+)", out)
    if not position or not size:
        return None
    return tuple(int(v) for v in position.groups() + size.groups())


def size_of(h, window_id):
    g = geometry(h, window_id)
    return g[2:] if g else None


def wm_state(h, window_id):
    return h.x(["xprop", "-id", str(window_id), "_NET_WM_STATE"])


def is_fullscreen(h, window_id):
    return "_NET_WM_STATE_FULLSCREEN" in wm_state(h, window_id)


def one_window(h, title, timeout=30):
    windows = wait_for(lambda: h.visible_windows(title), timeout, what="a window titled " + title)
    assert len(windows) == 1, "one window titled %s, got %d" % (title, len(windows))
    return windows[0]


def zelvora_call(h, name, args=None):
    """Runs one command against the program's data folder through the test driver."""
    driver = os.path.join(h.build_dir, "zelvora-call")
    if not os.path.exists(driver):
        raise Skip("the build has no zelvora-call")
    argv = [driver, name] + ([json.dumps(args)] if args is not None else [])
    result = subprocess.run(argv, env=h.env, capture_output=True, text=True, timeout=30)
    assert result.returncode == 0, "%s failed: %s %s" % (name, result.stdout, result.stderr)
    return json.loads(result.stdout)


def start(h, args=(), env=None):
    """Launches the program and waits for its tray icon; gives (program, tray)."""
    program = h.launch(args, env=env)
    try:
        tray = h.wait_tray(timeout=30)
    except AssertionError as error:
        raise AssertionError("%s; the program %s; its standard error: %r" % (
            error, "runs" if program.alive() else "ended with %s" % program.popen.poll(), program.stderr()))
    return program, tray


def quit_from_tray(tray, program):
    """Selects 退出 and gives the exit code. The program may end before the menu answers."""
    try:
        tray.click("退出")
    except RuntimeError as error:
        if "NoReply" not in str(error) and "disconnected" not in str(error):
            raise
    return program.wait(30)


def store_close_behavior(h, behavior):
    assert zelvora_call(h, "save_windows_close_behavior", {"closeBehavior": behavior}) == behavior


def stored_close_behavior(h):
    return zelvora_call(h, "get_settings")["windowsCloseBehavior"]


class ScreenSaver:
    """The stand-in screensaver service on the harness's session bus, and its call log."""

    def __init__(self, h):
        self.log_path = os.path.join(h.root, "screensaver.log")
        h._spawn("screensaver", ["/usr/bin/python3", os.path.join(HERE, "window_screensaver.py"), self.log_path])
        wait_for(lambda: "ready" in self.lines(), 30, what="the screensaver stand-in")

    def lines(self):
        if not os.path.exists(self.log_path):
            return []
        with open(self.log_path, encoding="utf-8") as f:
            return f.read().split()

    def calls(self):
        return [line for line in self.lines() if line in ("Inhibit", "UnInhibit")]


# ---- the tray menu at start --------------------------------------------------------------------

def test_startup_menu_and_the_startup_argument(build_dir):
    cases = [
        ([], "打开桌面背景"),
        (["--desktop-background-on-startup"], "关闭桌面背景"),
        (["--Desktop-background-on-startup"], "打开桌面背景"),
    ]
    for args, fifth in cases:
        with Harness(build_dir, "window-startup-menu") as h:
            program, tray = start(h, args)
            labels = wait_for(lambda: tray.labels() if len(tray.labels()) == 7 else None, 30,
                              what="the tray menu")
            assert labels == ["设置", "瀑布流", "走马灯", "-", fifth, "-", "退出"], (args, labels)
            time.sleep(0.5)
            for title in STANDARD_TITLES:
                assert not h.visible_windows(title), "no %s window opens at start (%s)" % (title, args)
            assert quit_from_tray(tray, program) == 0


# ---- opening windows from the tray -------------------------------------------------------------

def test_tray_opens_the_grid_and_the_settings_once(build_dir):
    with Harness(build_dir, "window-open", window_manager=True) as h:
        program, tray = start(h)

        tray.click("瀑布流")
        grid = one_window(h, "^Zelvora$")
        wait_for(lambda: size_of(h, grid) == (1240, 860), 30, what="the grid at 1240 x 860: %s" % (size_of(h, grid),))
        tray.click("瀑布流")
        time.sleep(0.5)
        assert h.visible_windows("^Zelvora$") == [grid], "selecting it again brings the same window forward"

        tray.click("设置")
        settings = one_window(h, "^Zelvora Settings$")
        wait_for(lambda: size_of(h, settings) == (760, 620), 30,
                 what="the settings window at 760 x 620: %s" % (size_of(h, settings),))
        tray.click("设置")
        time.sleep(0.5)
        assert h.visible_windows("^Zelvora Settings$") == [settings]
        h.screenshot("grid-and-settings")
        assert program.alive()


# ---- the window commands from a page -----------------------------------------------------------

def test_window_commands_from_the_settings_page(build_dir):
    need_page(build_dir)
    with Harness(build_dir, "window-commands", window_manager=True) as h:
        # The page driven here is the settings window.
        program = h.launch(automation=True, automation_window="settings")
        driver = h.webdriver(program)
        driver.navigate(PAGE + "?view=settings")
        tray = h.wait_tray(timeout=30)

        assert driver.invoke("open_app_window", {"label": "desktop_background"}) == {
            "ok": False, "error": "Desktop background can only be controlled from the tray"}
        assert driver.invoke("open_app_window", {"label": "Settings"}) == {
            "ok": False, "error": "Unknown window label: Settings"}
        assert not h.visible_windows("^Zelvora$")

        # Opening the settings window again reloads its page.
        driver.execute("window.__beforeReload = true; return 1")
        tray.click("设置")
        def reloaded():
            try:
                return driver.execute("return window.__beforeReload === undefined && "
                                      "document.readyState === 'complete'")
            except WebDriverError:
                return False  # the script was cut off by the old page's unload
        wait_for(reloaded, 15, what="the settings page to reload")

        settings = one_window(h, "^settings$")
        assert driver.invoke("open_zelvora_from_settings") == {"ok": True, "value": None}
        one_window(h, "^Zelvora$")
        wait_for(lambda: settings not in h.visible_windows("^settings$"), 30, what="the settings window to hide")
        assert program.alive()


# ---- maximise-as-fullscreen and keep-awake -------------------------------------------------------

def test_maximised_carousel_is_fullscreen_and_keeps_the_display_awake(build_dir):
    need_page(build_dir)
    with Harness(build_dir, "window-fullscreen", window_manager=True) as h:
        saver = ScreenSaver(h)
        program, tray = start(h)
        tray.click("走马灯")
        carousel = one_window(h, "^Carousel$")
        wait_for(lambda: size_of(h, carousel) == (1240, 860), 30, what="the carousel at 1240 x 860")

        window_x11.maximize(h.display, carousel)
        wait_for(lambda: is_fullscreen(h, carousel), 30, what="the maximised carousel to turn fullscreen")
        wait_for(lambda: size_of(h, carousel) == (1920, 1080), 30, what="the carousel over the screen")
        wait_for(lambda: saver.calls() == ["Inhibit"], 30, what="keep-awake on: %s" % saver.calls())
        time.sleep(1.0)
        assert saver.calls() == ["Inhibit"], "keep-awake was switched on once: %s" % saver.calls()
        h.screenshot("carousel-fullscreen")

        # Escape in the page leaves fullscreen through set_current_window_fullscreen.
        h.x(["xdotool", "windowactivate", "--sync", str(carousel)])
        h.x(["xdotool", "key", "--clearmodifiers", "Escape"])
        wait_for(lambda: not is_fullscreen(h, carousel) and size_of(h, carousel) == (1240, 860), 15,
                 what="the carousel back at 1240 x 860: %s %s" % (wm_state(h, carousel), size_of(h, carousel)))
        wait_for(lambda: saver.calls() == ["Inhibit", "UnInhibit"], 30, what="keep-awake off: %s" % saver.calls())
        x, y, width, height = geometry(h, carousel)
        assert abs(x + width / 2 - 960) <= 12, "centred across: x=%d" % x
        assert abs(y + height / 2 - 540) <= 40, "centred down (the title bar aside): y=%d" % y

        # Late window-manager states do not turn it fullscreen again.
        time.sleep(2.0)
        assert not is_fullscreen(h, carousel), wm_state(h, carousel)
        assert size_of(h, carousel) == (1240, 860)
        assert saver.calls() == ["Inhibit", "UnInhibit"]

        # Maximised again later: fullscreen again.
        window_x11.maximize(h.display, carousel)
        wait_for(lambda: is_fullscreen(h, carousel), 30, what="fullscreen again")
        wait_for(lambda: saver.calls() == ["Inhibit", "UnInhibit", "Inhibit"], 30, what="keep-awake on again")
        assert program.alive()
        assert "Failed to update keep-awake state" not in program.stderr()


# ---- the close button --------------------------------------------------------------------------

def test_close_button_with_exit_stored_ends_the_program(build_dir):
    with Harness(build_dir, "window-close-exit", window_manager=True) as h:
        dialogs = os.path.join(h.root, "dialogs.json")
        with open(dialogs, "w") as f:
            f.write("[]")
        program, tray = start(h, env={"ZELVORA_TEST_DIALOGS": dialogs})
        store_close_behavior(h, "exit")
        tray.click("瀑布流")
        grid = one_window(h, "^Zelvora$")
        window_x11.close(h.display, grid)
        assert program.wait(30) == 0
        assert not os.path.exists(dialogs + ".log"), "no dialog is asked"


def test_close_button_with_tray_stored_hides_the_window(build_dir):
    with Harness(build_dir, "window-close-tray", window_manager=True) as h:
        program, tray = start(h)
        store_close_behavior(h, "tray")
        tray.click("走马灯")
        carousel = one_window(h, "^Carousel$")
        window_x11.close(h.display, carousel)
        wait_for(lambda: not h.visible_windows("^Carousel$"), 30, what="the carousel to hide")
        time.sleep(0.5)
        assert program.alive()
        tray.click("走马灯")  # the tray brings the same window back
        assert one_window(h, "^Carousel$") == carousel
        assert stored_close_behavior(h) == "tray"


def test_close_button_asks_once_and_stores_the_answer(build_dir):
    with Harness(build_dir, "window-close-ask", window_manager=True) as h:
        program, tray = start(h)
        assert stored_close_behavior(h) == "ask"
        tray.click("瀑布流")
        grid = one_window(h, "^Zelvora$")

        window_x11.close(h.display, grid)
        dialog = one_window(h, "^关闭 Zelvora$", timeout=15)
        for _ in range(4):
            window_x11.close(h.display, grid)
        time.sleep(1.0)
        assert h.visible_windows("^关闭 Zelvora$") == [dialog], "the dialog appears once"
        assert h.visible_windows("^Zelvora$") == [grid], "the grid stays open while the dialog is shown"
        h.screenshot("close-dialog")

        # Closing the dialog without the first button answers "保留托盘".
        window_x11.close(h.display, dialog)
        wait_for(lambda: not h.visible_windows("^关闭 Zelvora$"), 30, what="the dialog to go")
        wait_for(lambda: not h.visible_windows("^Zelvora$"), 30, what="the grid to hide")
        assert program.alive()
        assert stored_close_behavior(h) == "tray"

        # Now the close button follows the stored answer without asking.
        tray.click("瀑布流")
        one_window(h, "^Zelvora$")
        window_x11.close(h.display, grid)
        wait_for(lambda: not h.visible_windows("^Zelvora$"), 30, what="the grid to hide again")
        assert not h.visible_windows("^关闭 Zelvora$")


def test_each_window_closed_before_an_answer_gets_its_own_prompt(build_dir):
    with Harness(build_dir, "window-close-two-prompts", window_manager=True) as h:
        program, tray = start(h)
        tray.click("瀑布流")
        grid = one_window(h, "^Zelvora$")
        tray.click("走马灯")
        carousel = one_window(h, "^Carousel$")

        window_x11.close(h.display, grid)
        first = one_window(h, "^关闭 Zelvora$", timeout=15)
        # The grid's prompt is open: the carousel's close button still asks, for the carousel.
        window_x11.close(h.display, carousel)
        prompts = wait_for(lambda: len(h.visible_windows("^关闭 Zelvora$")) == 2 and h.visible_windows("^关闭 Zelvora$"),
                           15, what="a second prompt")
        second = [p for p in prompts if p != first][0]
        owners = {}
        for prompt in (first, second):
            transient = h.x(["xprop", "-id", str(prompt), "WM_TRANSIENT_FOR"])
            owners[prompt] = int(transient.rsplit("#", 1)[1].strip(), 16)
        assert owners == {first: grid, second: carousel}, owners
        h.screenshot("two-close-prompts")

        # Dismissing the carousel's prompt hides the carousel only; the grid's prompt stays.
        window_x11.close(h.display, second)
        wait_for(lambda: not h.visible_windows("^Carousel$"), 30, what="the carousel to hide")
        assert h.visible_windows("^关闭 Zelvora$") == [first]
        assert h.visible_windows("^Zelvora$") == [grid]
        window_x11.close(h.display, first)
        wait_for(lambda: not h.visible_windows("^Zelvora$") and not h.visible_windows("^关闭 Zelvora$"), 30,
                 what="the grid and its prompt to go")
        assert program.alive()
        assert stored_close_behavior(h) == "tray"


def test_close_dialog_first_button_stores_exit_and_ends(build_dir):
    with Harness(build_dir, "window-close-ask-exit", window_manager=True) as h:
        dialogs = os.path.join(h.root, "dialogs.json")
        with open(dialogs, "w") as f:
            f.write("[true]")  # the first button, "退出应用"
        program, tray = start(h, env={"ZELVORA_TEST_DIALOGS": dialogs})
        tray.click("设置")
        settings = one_window(h, "^Zelvora Settings$")
        window_x11.close(h.display, settings)
        assert program.wait(30) == 0
        with open(dialogs + ".log", encoding="utf-8") as f:
            asked = [json.loads(line) for line in f if line.strip()]
        assert asked == [{"kind": "message", "title": "关闭 Zelvora", "owner": "settings",
                          "message": "本次关闭方式将作为默认选择保存，之后可在设置中调整。",
                          "ok": "退出应用", "cancel": "保留托盘"}], asked
        assert stored_close_behavior(h) == "exit"


def test_quit_item_ends_with_code_zero(build_dir):
    with Harness(build_dir, "window-quit", window_manager=True) as h:
        program, tray = start(h)
        tray.click("瀑布流")
        one_window(h, "^Zelvora$")
        assert quit_from_tray(tray, program) == 0
