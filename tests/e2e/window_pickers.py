"""The real file dialogs, driven as a user would under a window manager: each picker opens in the
home folder the first time and, later in the run, where its previous answer points; a path typed
into its location field (Ctrl+L, the path, Return) is taken as the answer.

"Open" with nothing selected answers the folder the dialog shows, so that answer tells where a
folder picker opened; the image picker is given a file name relative to the folder it shows."""

import os
import shutil
import time

from harness import Harness, missing_tool, wait_for
from _page_common import need_page, open_view, write_png

TIMEOUT = 150

START = ("window.__picked = null; window.__ZELVORA__.invoke(arguments[0], {}).then("
         "function (v) { window.__picked = {ok: true, value: v}; },"
         "function (e) { window.__picked = {ok: false, error: e}; });")


def answer(h, driver, command, title, keys):
    """Invokes the picker's command from the page, gives its dialog the keys (("type", text) or
    a key name) and returns the command's answer."""
    driver.execute(START, command)
    dialog = wait_for(lambda: h.visible_windows("^%s$" % title), 30, what="the dialog " + title)[0]
    time.sleep(0.5)  # the dialog has listed its folder
    h.x(["xdotool", "windowactivate", "--sync", str(dialog)])
    for key in keys:
        if isinstance(key, tuple):
            h.x(["xdotool", "key", "--clearmodifiers", "ctrl+l"])
            time.sleep(0.3)
            h.x(["xdotool", "type", "--delay", "15", key[1]])
        else:
            h.x(["xdotool", "key", "--clearmodifiers", key])
        time.sleep(0.3)
    try:
        picked = wait_for(lambda: driver.execute("return window.__picked"), 15, interval=0.2,
                          what="the answer of %s to %r" % (command, keys))
    except AssertionError:
        h.screenshot("unanswered-" + command)
        raise
    assert picked["ok"], picked
    wait_for(lambda: not h.visible_windows("^%s$" % title), 15, what="the dialog to close")
    return picked["value"]


OPEN = ["alt+o"]  # the dialog's "Open" button


def typed(path):
    return [("type", path), "Return"]


def test_each_picker_opens_in_the_expected_folder_and_takes_a_typed_path(build_dir):
    need_page(build_dir)
    if not shutil.which("xdotool"):
        raise missing_tool("xdotool is not installed")
    with Harness(build_dir, "window-pickers", window_manager=True) as h:
        home = h.home
        chosen = {name: os.path.join(home, "Chosen", name) for name in ("duplicates", "thumbnails", "generated")}
        library = os.path.join(home, "Library")
        shots = os.path.join(home, "Shots")
        for folder in list(chosen.values()) + [os.path.join(library, "one"), shots]:
            os.makedirs(folder)
        for path in (os.path.join(home, "first.png"), os.path.join(shots, "second.png"),
                     os.path.join(shots, "third.png")):
            write_png(path, 4, 4, (200, 40, 40))

        program = h.launch(automation=True, automation_window="settings")
        driver = h.webdriver(program)
        open_view(h, driver, "view=settings")

        def paths(value):  # the image picker answers records
            return [entry["path"] if isinstance(entry, dict) else entry for entry in value]

        single = [("pick_duplicate_folder", "选择重复资源保存位置", "duplicates"),
                  ("pick_thumbnail_folder", "选择缩略图保存位置", "thumbnails"),
                  ("pick_generated_content_folder", "选择生成内容保存位置", "generated")]
        cases = []
        for command, title, name in single:
            cases += [(command, title, OPEN, home, "first: the home folder"),
                      (command, title, typed(chosen[name]), chosen[name], "a typed path"),
                      (command, title, OPEN, chosen[name], "again: the folder chosen last")]
        folders = ("pick_source_folders", "选择素材文件夹")
        images = ("pick_xai_reference_images", "选择参考图片")
        cases += [(*folders, OPEN, [home], "first: the home folder"),
                  (*folders, typed(os.path.join(library, "one")), [os.path.join(library, "one")], "a typed path"),
                  (*folders, OPEN, [library], "again: the folder holding the one chosen last"),
                  (*images, typed("first.png"), [os.path.join(home, "first.png")], "first: the home folder"),
                  (*images, typed(os.path.join(shots, "second.png")), [os.path.join(shots, "second.png")],
                   "a typed path"),
                  (*images, typed("third.png"), [os.path.join(shots, "third.png")],
                   "again: the folder holding the file chosen last")]
        for command, title, keys, expected, what in cases:
            value = answer(h, driver, command, title, keys)
            got = paths(value) if isinstance(value, list) else value
            assert got == expected, "%s, %s: %r" % (command, what, got)
        assert program.alive()
