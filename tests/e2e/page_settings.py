"""The settings view in the real program: a fresh form, the masked key field, a folder added through
the dialog seam, saved and scanned with its summary, the grid that then shows the files, and a
theme choice that saves only the grid preferences and repaints the open grid window."""

import json
import os
import time

import page_grid as grid
from harness import Harness, wait_for
from _page_common import (BACKSPACE, PAGE, call, database_items, labelled_library, need_page, open_view,
                          page_shot, pixel, record_calls, recorded_calls, resize, shown_path, type_keys,
                          video_library, window_id, window_shot, x_pointer)

TIMEOUT = 180

LOADED = "document.querySelector('.field-output-value') && document.querySelector('.field-output-value').textContent"

FORM = """
var save = Array.prototype.filter.call(document.querySelectorAll('.settings-action-buttons button'),
  function (b) { return b.textContent === '保存'; })[0];
var status = document.querySelector('.status-line');
return {
  paths: Array.prototype.map.call(document.querySelectorAll('.path-list .path-row'), function (r) {
    return r.classList.contains('path-row-empty') ? '(' + r.textContent + ')' : r.querySelector('.path-value').textContent;
  }),
  saveDisabled: save.disabled,
  status: status.textContent, tone: status.getAttribute('data-tone'),
  count: document.querySelector('.field-output .field-meta').textContent,
  output: document.querySelector('.single-path-value').textContent,
  keyValue: document.getElementById('xai-key').value
};
"""

# Records every text and tone the status line shows, with the Save button's state at that moment.
WATCH_STATUS = """
var status = document.querySelector('.status-line');
var save = Array.prototype.filter.call(document.querySelectorAll('.settings-action-buttons button'),
  function (b) { return b.textContent === '保存'; })[0];
window.__statuses = [];
function note() {
  var entry = [status.textContent, status.getAttribute('data-tone'), save.disabled];
  var last = window.__statuses[window.__statuses.length - 1];
  if (!last || last[0] !== entry[0] || last[1] !== entry[1] || last[2] !== entry[2]) window.__statuses.push(entry);
}
new MutationObserver(note).observe(document.querySelector('.settings-shell'),
  { subtree: true, childList: true, characterData: true, attributes: true });
return null;
"""


def button(driver, text):
    """The middle of the button with this text, in the window's coordinates."""
    found = driver.execute("""
        var text = arguments[0];
        var b = Array.prototype.filter.call(document.querySelectorAll('button, label'), function (e) {
          return e.textContent.trim() === text;
        })[0];
        if (!b) return null;
        b.scrollIntoView({ block: 'center' });
        var r = b.getBoundingClientRect();
        return [r.left + r.width / 2, r.top + r.height / 2];""", text)
    assert found, "no button %r" % text
    return found


def press(h, driver, text):
    x_pointer(h, "settings", *button(driver, text), button=1)


def test_fresh_form_and_the_masked_key_field(build_dir):
    need_page(build_dir)
    with Harness(build_dir, "page-settings-fresh") as h:
        program = h.launch(automation=True, automation_window="settings")
        driver = h.webdriver(program)
        open_view(h, driver, "view=settings", LOADED)
        form = driver.execute(FORM)
        assert form == {"paths": ["(未添加)"], "saveDisabled": True, "status": "", "tone": "", "count": "0",
                        "output": os.path.join(h.app_data_dir, "generated-content"), "keyValue": ""}, form
        assert driver.execute("return document.documentElement.style.background") == "rgb(247, 247, 247)"
        page_shot(h, driver, "settings-fresh")

        # One character makes the form dirty; deleting it makes it clean again.
        type_keys(driver, "#xai-key", "k")
        assert wait_for(lambda: driver.execute(FORM)["saveDisabled"] is False, 30, what="Save enabled")
        type_keys(driver, "#xai-key", BACKSPACE)
        assert wait_for(lambda: driver.execute(FORM)["saveDisabled"] is True, 30, what="Save disabled again")

        # A key typed in stays in the field's value: never in the markup, never in storage.
        key = "xai-e2e-secret-7f3a"
        type_keys(driver, "#xai-key", key)
        # The driver can fail to read a result back while the field is still taking the keys; such a
        # read counts as not yet.
        assert wait_for(lambda: grid.probe_during_navigation(
            driver, "return document.getElementById('xai-key').value") == key, 30, what="the typed key")
        assert driver.execute("return document.getElementById('xai-key').type") == "password"
        assert key not in driver.execute("return document.documentElement.outerHTML")
        assert key not in json.dumps(driver.execute("return Object.assign({}, localStorage)"))

        # The narrow layout: the header and the actions stack up.
        resize(h, driver, "settings", 600, 900)
        stacked = driver.execute("return [getComputedStyle(document.querySelector('.settings-header')).flexDirection,"
                                 " getComputedStyle(document.querySelector('.settings-actions')).flexDirection]")
        assert stacked == ["column", "column"], stacked
        page_shot(h, driver, "settings-narrow")


def test_added_folder_is_saved_and_scanned_and_the_grid_shows_its_files(build_dir):
    need_page(build_dir)
    with Harness(build_dir, "page-settings-folder") as h:
        library = os.path.join(h.home, "Pictures")
        made = labelled_library(library, 15) + video_library(library, [(320, 240)], first_index=15)
        answers = os.path.join(h.root, "answers.json")
        with open(answers, "w") as f:
            json.dump([[library]], f)
        program = h.launch(automation=True, automation_window="settings", env={"ZELVORA_TEST_DIALOGS": answers})
        driver = h.webdriver(program)
        open_view(h, driver, "view=settings", LOADED)

        press(h, driver, "添加文件夹")
        form = wait_for(lambda: (lambda f: f if f["paths"] == [library] else None)(driver.execute(FORM)), 30,
                        what="the picked folder in the list")
        assert form["saveDisabled"] is False and form["status"] == ""
        with open(answers + ".log") as f:
            asked = [json.loads(line) for line in f]
        assert [(a["kind"], a["owner"]) for a in asked] == [("folders", "settings")], asked
        page_shot(h, driver, "settings-folder-added")

        driver.execute(WATCH_STATUS)
        press(h, driver, "保存")
        wait_for(lambda: driver.execute(FORM)["tone"] == "ok", 60, what="the scan's summary")
        statuses = driver.execute("return window.__statuses")
        # Save stays disabled while the save and its scan run, and the form is clean afterwards.
        assert [s for s in statuses if s[0]] == [["保存中...", "", True], ["扫描中...", "", True],
                                                 ["完成 · 资源 16", "ok", True]], statuses
        form = driver.execute(FORM)
        assert form["count"] == "16" and form["paths"] == [library], form
        page_shot(h, driver, "settings-scanned")

        snapshot = call(h, "get_settings")
        assert snapshot["paths"] == [library] and snapshot["imageCount"] == 16, snapshot
        expected = [shown_path(item) for item in database_items(h)]
        assert expected == made[::-1]

        # The grid, in a second window of the same program, shows every file, newest first.
        settings = driver.current_handle()
        driver.new_window()
        driver.switch_to([w for w in driver.handles() if w != settings][0])
        driver.navigate(PAGE + "?view=zelvora")
        wait_for(lambda: driver.execute("return !!document.querySelector('.masonry .image-tile')"), 30,
                 what="the grid's tiles")
        grid.check_shown(grid.scroll_to_the_end(driver), expected)
        driver.request("DELETE", driver._s("/window"))

        # And the program's own grid window, opened from the settings page.
        driver.switch_to(settings)
        press(h, driver, "打开瀑布流")
        zelvora = window_id(h, "Zelvora")
        wait_for(lambda: len(colours(window_shot(h, zelvora, "grid-window-after-scan"))) >= 4, 30, interval=1,
                 what="the library's images in the grid window")


def colours(shot):
    return {pixel(shot, x, y) for x in (100, 400, 700, 1000) for y in (150, 450, 750)} - {None}


def test_theme_choice_saves_only_the_preferences_and_repaints_the_grid(build_dir):
    need_page(build_dir)
    with Harness(build_dir, "page-settings-theme") as h:
        program = h.launch(automation=True, automation_window="settings")
        driver = h.webdriver(program)
        open_view(h, driver, "view=settings", LOADED)
        h.wait_tray().click("瀑布流")
        zelvora = window_id(h, "Zelvora")
        # An empty library: the grid window is its theme's background.
        wait_for(lambda: pixel(window_shot(h, zelvora, "grid-window-white"), 600, 400) == "#ffffff", 20, interval=1,
                 what="the white grid window")

        press(h, driver, "黑色背景")
        assert wait_for(lambda: driver.execute(FORM)["saveDisabled"] is False, 30, what="Save enabled")
        record_calls(driver)
        press(h, driver, "保存")
        wait_for(lambda: driver.execute(FORM)["tone"] == "ok", 30, what="the save")
        form = driver.execute(FORM)
        assert (form["status"], form["tone"], form["saveDisabled"]) == ("保存成功", "ok", True), form
        calls = recorded_calls(driver)
        assert [(c["cmd"], c["args"]) for c in calls] == [("save_zelvora_preferences", {
            "mode": "none", "hasGap": False, "theme": "black", "minColumnWidth": 280})], calls
        assert driver.execute("return localStorage.getItem('zelvora.theme')") == "black"
        assert call(h, "get_zelvora_preferences") == {"hasGap": False, "theme": "black", "minColumnWidth": 280}
        page_shot(h, driver, "settings-theme-saved")
        # The program reloads its grid window with the new theme.
        wait_for(lambda: pixel(window_shot(h, zelvora, "grid-window-black"), 600, 400) == "#1a1b1e", 20, interval=1,
                 what="the grid window repainted black")
        time.sleep(0.2)
        assert program.alive()
