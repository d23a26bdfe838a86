"""A desktop without a tray host: the settings window opens at start, closing the last window ends
the program instead of hiding it to a tray nobody shows, and a host that comes later shows the
tray icon as usual."""

import json
import os

import window_x11
from harness import Harness, wait_for
from shell_tray import MENU
from window_windows import store_close_behavior

TIMEOUT = 150

SETTINGS = "^Zelvora Settings$"
NO_TRAY_AT_START = "No tray host is running, so the tray icon cannot be seen: opening the settings window"
NO_TRAY_AT_CLOSE = "No tray host is running, so the last window cannot be hidden to the tray: ending the program"


def settings_window(h, program):
    windows = wait_for(lambda: h.visible_windows(SETTINGS) or not program.alive(), 30,
                       what="the settings window")
    assert program.alive(), "the program ended: " + program.stderr()
    assert len(windows) == 1, windows
    return windows[0]


def test_without_a_watcher_or_a_host_the_settings_window_opens(build_dir):
    for name, options in (("no-watcher", {"watcher": False}), ("watcher-without-host", {"host": False})):
        with Harness(build_dir, "no-tray-" + name, **options) as h:
            program = h.launch()
            settings_window(h, program)
            assert h.visible_windows() == h.visible_windows(SETTINGS), "the settings window alone"
            assert NO_TRAY_AT_START in program.stderr(), program.stderr()
            h.screenshot("settings-at-start")


def test_closing_the_last_window_without_a_host_ends_the_program(build_dir):
    # With "tray" stored, and with "ask" answered "保留托盘": either would hide the window.
    for behavior, answers in (("tray", None), ("ask", [False])):
        with Harness(build_dir, "no-tray-close-" + behavior, watcher=False, window_manager=True) as h:
            env = {}
            if answers is not None:
                dialogs = os.path.join(h.root, "dialogs.json")
                with open(dialogs, "w") as f:
                    json.dump(answers, f)
                env["ZELVORA_TEST_DIALOGS"] = dialogs
            program = h.launch(env=env)
            window = settings_window(h, program)
            if behavior != "ask":
                store_close_behavior(h, behavior)
            window_x11.close(h.display, window)
            assert program.wait(30) == 0
            assert NO_TRAY_AT_CLOSE in program.stderr(), program.stderr()


def test_a_host_that_comes_later_shows_the_tray_icon(build_dir):
    with Harness(build_dir, "no-tray-host-later", watcher=False) as h:
        program = h.launch()
        settings_window(h, program)
        h.start_watcher(host=True)
        tray = h.wait_tray(30)
        assert tray.prop("Id") == "zelvora"
        assert tray.labels() == MENU
        tray.click("瀑布流")
        wait_for(lambda: h.visible_windows("^Zelvora$"), 30, what="the grid window")
        assert program.alive(), program.stderr()
