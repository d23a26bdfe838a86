"""The application object: failed start-ups, browser storage kept between runs, the dialog seam,
and the close request of a window answered through a message dialog."""

import json
import os
import subprocess
import time

from harness import Harness, wait_for

TIMEOUT = 120


def test_no_display_ends_with_code_101(build_dir):
    with Harness(build_dir, "no-display") as h:
        env = dict(h.env)
        env.pop("DISPLAY")
        result = subprocess.run([h.program_path], env=env, capture_output=True, text=True, timeout=20)
        assert result.returncode == 101, result
        assert result.stderr.startswith("error while running application: "), result.stderr


def test_browser_storage_is_shared_and_kept_between_runs(build_dir):
    # A key of the test's own: the page itself writes "zelvora.theme" from the stored preferences.
    with Harness(build_dir, "storage") as h:
        first = h.launch(automation=True, automation_window="zelvora")
        driver = h.webdriver(first)
        driver.navigate("app://localhost/index.html?view=zelvora")
        driver.execute("window.localStorage.setItem('e2e.kept', 'yes'); return null")
        # Another window of the same run sees it at once.
        driver.new_window()
        driver.switch_to([w for w in driver.handles() if w != driver.current_handle()][0])
        driver.navigate("app://localhost/index.html?view=carousel")
        assert driver.execute("return window.localStorage.getItem('e2e.kept')") == "yes"
        h.wait_tray().click("退出")
        assert first.wait(30) == 0

        second = h.launch(automation=True, automation_window="zelvora")
        driver = h.webdriver(second)
        driver.navigate("app://localhost/index.html?view=zelvora")
        assert driver.execute("return window.localStorage.getItem('e2e.kept')") == "yes"
        assert os.path.isdir(os.path.join(h.app_data_dir, "webview")), "website data lives in the app-data folder"


def test_dialogs_answer_from_the_test_seam(build_dir):
    with Harness(build_dir, "dialogs") as h:
        folder = os.path.join(h.home, "Pictures")
        os.makedirs(folder)
        answers = os.path.join(h.root, "answers.json")
        with open(answers, "w") as f:
            json.dump([[folder, os.path.join(h.home, "missing")], None], f)
        program = h.launch(automation=True, automation_window="zelvora", env={"ZELVORA_TEST_DIALOGS": answers})
        driver = h.webdriver(program)
        driver.navigate("app://localhost/index.html?view=settings")
        assert driver.invoke("pick_source_folders") == {"ok": True, "value": [folder]}
        assert driver.invoke("pick_duplicate_folder") == {"ok": True, "value": None}
        with open(answers + ".log") as f:
            asked = [json.loads(line) for line in f]
        assert [a["kind"] for a in asked] == ["folders", "folder"], asked
        assert all(a["owner"] == "zelvora" for a in asked), asked


def test_close_request_is_answered_through_a_message_dialog(build_dir):
    with Harness(build_dir, "close-ask", window_manager=True) as h:
        answers = os.path.join(h.root, "answers.json")
        with open(answers, "w") as f:
            json.dump([True], f)
        program = h.launch(env={"ZELVORA_TEST_DIALOGS": answers})
        tray = h.wait_tray()
        tray.click("瀑布流")
        window = wait_for(lambda: h.visible_windows("^Zelvora$"), 20, what="the grid window")[0]
        h.screenshot("before-close")
        # The window manager's close: a delete request to the window, which the program handles.
        h.x(["xdotool", "windowactivate", "--sync", str(window)])
        h.x(["xdotool", "key", "--clearmodifiers", "alt+F4"])
        assert program.wait(15) == 0, "the first button of the close prompt ends the program"
        with open(answers + ".log") as f:
            asked = [json.loads(line) for line in f]
        assert len(asked) == 1 and asked[0]["kind"] == "message", asked
        assert asked[0]["title"] == "关闭 Zelvora"
        assert asked[0]["ok"] == "退出应用" and asked[0]["cancel"] == "保留托盘"


START_PICK = """
window.__picked = null;
window.__ZELVORA__.invoke(arguments[0], {}).then(
  function (value) { window.__picked = { ok: true, value: value }; },
  function (error) { window.__picked = { ok: false, error: error }; });
return null;
"""


def test_native_dialogs_open_over_their_window_and_cancel(build_dir):
    with Harness(build_dir, "native-dialogs", window_manager=True) as h:
        program = h.launch(automation=True)  # the driven window is not one of the standard ones
        driver = h.webdriver(program)
        driver.navigate("app://localhost/index.html?view=settings")

        # A folder picker, shown on the main thread while the command waits for it.
        driver.execute(START_PICK, "pick_source_folders")
        picker = wait_for(lambda: h.visible_windows("^选择素材文件夹$"), 20, what="the folder picker")[0]
        h.screenshot("folder-picker")
        assert driver.execute("return window.__picked") is None, "the command waits for the dialog"
        h.x(["xdotool", "windowactivate", "--sync", str(picker)])
        h.x(["xdotool", "key", "--clearmodifiers", "Escape"])
        picked = wait_for(lambda: driver.execute("return window.__picked"), 30, what="the cancelled picker's answer")
        assert picked == {"ok": True, "value": []}, picked

        # The close prompt: a two-button message dialog over the window being closed.
        tray = h.wait_tray()
        tray.click("瀑布流")
        grid = wait_for(lambda: h.visible_windows("^Zelvora$"), 20, what="the grid window")[0]
        h.x(["xdotool", "windowactivate", "--sync", str(grid)])
        h.x(["xdotool", "key", "--clearmodifiers", "alt+F4"])
        prompt = wait_for(lambda: h.visible_windows("^关闭 Zelvora$"), 20, what="the close prompt")[0]
        transient = h.x(["xprop", "-id", str(prompt), "WM_TRANSIENT_FOR"])
        assert "window id # 0x%x" % grid in transient, transient
        h.screenshot("close-prompt")
        h.x(["xdotool", "windowactivate", "--sync", str(prompt)])
        h.x(["xdotool", "key", "--clearmodifiers", "Escape"])
        # Dismissed: counted as the second button, which keeps the program in the tray.
        wait_for(lambda: not h.visible_windows("^关闭 Zelvora$") and not h.visible_windows("^Zelvora$"), 30,
                 what="the prompt and the grid window to go")
        time.sleep(0.5)
        assert program.alive()
