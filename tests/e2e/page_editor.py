"""The editor drawer in the real program, against the loopback HTTPS stand-in of the image service:
a tile's "编辑", a prompt and Enter give the generated image in the conversation and in the
composer; the conversation is there again after a reload; a refused key (401) shows the key notice
and adds no message. Screenshots of the open drawer with a finished request in both themes."""

import json
import os
import subprocess
import sys

from harness import Harness, wait_for
from _page_common import (PAGE, call, labelled_library, need_page, open_view, page_shot, press_key,
                          record_calls, recorded_calls, resize, scan, set_preferences, type_keys, write_png,
                          x_pointer)

TIMEOUT = 240
HERE = os.path.dirname(os.path.abspath(__file__))
STUB = os.path.join(HERE, "..", "support", "xai_stub.py")
ENTER = "\ue007"

DRAWER = """
var root = document.getElementById('editor-drawer');
var base = window.__ZELVORA__.assetBase + '/';
var path = function (img) {
  var src = img.getAttribute('src') || '';
  return src.indexOf(base) === 0 ? decodeURIComponent(src.slice(base.length).split('?')[0]) : src;
};
var images = function (scope) {
  return Array.prototype.map.call(scope.querySelectorAll('img'), function (img) {
    return { path: path(img), loaded: img.complete && img.naturalWidth > 0, width: img.naturalWidth };
  });
};
var notice = root && root.querySelector('.editor-notice');
return root && {
  open: root.classList.contains('is-open'),
  notice: notice ? { text: notice.textContent, tone: notice.dataset.tone } : null,
  busy: document.getElementById('editor-message-input').disabled,
  messages: Array.prototype.map.call(root.querySelectorAll('.editor-message'), function (m) {
    var text = m.querySelector('.editor-bubble, .editor-response');
    return { role: m.classList.contains('editor-message-user') ? 'user' : 'assistant',
             text: text ? text.textContent : '', images: images(m) };
  }),
  composer: images(root.querySelector('.editor-selected-files'))
};
"""


class ImageServiceStandIn:
    """The stand-in service in a folder of its own; stopped by its process id."""

    def __init__(self, folder):
        self.folder = folder
        self.process = subprocess.Popen([sys.executable, STUB, folder], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        self.port = int(self.process.stdout.readline())

    def env(self):
        return {"ZELVORA_TEST_XAI_ENDPOINT": "https://127.0.0.1:%d" % self.port,
                "ZELVORA_TEST_XAI_CA": os.path.join(self.folder, "ca.pem")}

    def edit_requests(self):
        log = os.path.join(self.folder, "requests.jsonl")
        if not os.path.exists(log):
            return []
        with open(log, encoding="utf-8") as f:
            entries = [json.loads(line) for line in f if line.strip()]
        return [json.loads(e["body"]) for e in entries if e["method"] == "POST"]

    def stop(self):
        self.process.stdin.close()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(5)


def drawer(driver):
    return driver.execute(DRAWER)


def centre(driver, css):
    return driver.execute("var r = document.querySelector(arguments[0]).getBoundingClientRect();"
                          "return [r.left + r.width / 2, r.top + r.height / 2]", css)


def open_editor_on_first_tile(h, driver):
    wait_for(lambda: driver.execute("return !!document.querySelector('.masonry > .image-tile img.tile-media')"),
             30, what="the grid's tiles")
    x_pointer(h, "zelvora", *centre(driver, ".masonry > .image-tile"), button=3)
    wait_for(lambda: driver.execute("return !!document.getElementById('context-menu')"), 30, what="the context menu")
    x_pointer(h, "zelvora", *centre(driver, "#context-menu button"), button=1)
    wait_for(lambda: (drawer(driver) or {}).get("open"), 30, what="the drawer to open")


def finished(driver, count):
    """The drawer's state once `count` messages are there, none pending, every image loaded."""
    state = drawer(driver)
    if state["busy"] or len(state["messages"]) != count:
        return None
    shown = [img for m in state["messages"] for img in m["images"]] + state["composer"]
    return state if all(img["loaded"] for img in shown) else None


def test_an_edit_lands_in_the_conversation_and_survives_a_reload(build_dir):
    need_page(build_dir)
    with Harness(build_dir, "page-editor") as h:
        library = os.path.join(h.home, "Pictures")
        sources = labelled_library(library, 8)
        output = os.path.join(h.home, "Generated")
        set_preferences(h, "white", gap=True, min_width=240)
        scan(h, library)
        call(h, "save_xai_settings", {"xaiKey": "xai-e2e-key-5c1d", "generatedContentDir": output})
        service = ImageServiceStandIn(os.path.join(h.root, "xai"))
        try:
            program = h.launch(automation=True, automation_window="zelvora", env=service.env())
            driver = h.webdriver(program)
            open_view(h, driver, "view=zelvora")
            resize(h, driver, "zelvora", 1200, 800)
            record_calls(driver)
            open_editor_on_first_tile(h, driver)
            newest = sources[-1]
            state = drawer(driver)
            assert [img["path"] for img in state["composer"]] == [newest], state["composer"]
            assert state["notice"] == {"text": "API Key 已就绪", "tone": "ok"}, state["notice"]

            prompt = "把天空换成黄昏的颜色 scenario:ok-one"
            type_keys(driver, "#editor-message-input", prompt)
            press_key(driver, ENTER)
            state = wait_for(lambda: finished(driver, 2), 60, what="the generated image in the conversation")
            user, answer = state["messages"]
            assert [m["role"] for m in state["messages"]] == ["user", "assistant"], state["messages"]
            assert user["text"] == prompt and [img["path"] for img in user["images"]] == [newest], user
            assert answer["text"] == "" and len(answer["images"]) == 1, answer
            result = answer["images"][0]["path"]
            assert os.path.dirname(result) == output and os.path.isfile(result), result
            assert [img["path"] for img in state["composer"]] == [result], state["composer"]
            sent = service.edit_requests()
            assert len(sent) == 1 and sent[0]["prompt"] == prompt, sent
            edit = recorded_calls(driver, "edit_image_with_xai")[0]
            assert edit["args"]["sourcePaths"] == [newest] and edit["args"]["aspectRatio"] is None, edit["args"]

            # Saved 260 ms after the answer: a reload shows the same conversation.
            wait_for(lambda: [c for c in recorded_calls(driver, "save_editor_session")
                              if c["answered"] and len(c["args"]["messages"]) == 2], 30, what="the save")
            # The stand-in answers a 1 x 1 image; a picture of some size in its place makes the
            # screenshots show the result.
            write_png(result, 480, 360, (214, 120, 64))
            for theme in ("white", "black"):
                set_preferences(h, theme, gap=True, min_width=240)
                driver.navigate(PAGE + "?view=zelvora&theme=" + theme)
                wait_for(lambda: driver.execute("return !!document.querySelector('main.theme-%s #editor-drawer')"
                                                % theme), 30, what="the %s grid with its drawer" % theme)
                stored = wait_for(lambda: finished(driver, 2), 30, what="the stored conversation")
                assert [m["text"] for m in stored["messages"]] == [prompt, ""], stored["messages"]
                assert [img["path"] for img in stored["messages"][1]["images"]] == [result]
                open_editor_on_first_tile(h, driver)
                wait_for(lambda: (finished(driver, 2) or {}).get("messages", [{}, {"images": [{}]}])[1]["images"][0]
                         .get("width") == 480, 30, what="the result image at its new size")
                page_shot(h, driver, "editor-%s-finished" % theme)

            # A key the service refuses: the key notice, and neither of the two new messages.
            record_calls(driver)
            type_keys(driver, "#editor-message-input", "scenario:status-401")
            press_key(driver, ENTER)
            wait_for(lambda: [c for c in recorded_calls(driver, "edit_image_with_xai") if c["answered"]]
                     and not drawer(driver)["busy"], 60, what="the refused request to end")
            state = drawer(driver)
            assert len(state["messages"]) == 2, state["messages"]
            assert state["notice"] and state["notice"]["tone"] == "error" and "Key" in state["notice"]["text"], \
                state["notice"]
            assert service.edit_requests()[-1]["prompt"] == "scenario:status-401"
            page_shot(h, driver, "editor-black-key-refused")
        finally:
            service.stop()


def test_the_grid_opens_with_a_fifo_in_place_of_the_stored_conversation(build_dir):
    """The drawer loads the stored conversation when the grid opens, on the main thread: a FIFO
    as "meta.json" has no writer, and must give a read failure at once, not freeze the program."""
    need_page(build_dir)
    with Harness(build_dir, "page-editor-fifo") as h:
        sessions = os.path.join(h.app_data_dir, "editor-sessions")
        os.makedirs(sessions)
        os.mkfifo(os.path.join(sessions, "meta.json"))
        program = h.launch(automation=True)
        driver = h.webdriver(program)
        tray = h.wait_tray()
        tray.click("瀑布流")
        wait_for(lambda: h.visible_windows("^Zelvora$"), 20, what="the grid window")

        def grid_page():
            for handle in driver.handles():
                driver.switch_to(handle)
                if "view=zelvora" in (driver.url() or ""):
                    return handle
            return None

        wait_for(grid_page, 20, what="the grid's page")
        wait_for(lambda: driver.execute("return !!document.querySelector('main.zelvora-shell #editor-drawer')"),
                 30, what="the grid with its drawer")
        answer = driver.invoke("load_editor_session")
        assert answer == {"ok": False, "error": "Failed to read editor session metadata: not a regular file"}, answer
        # The program goes on answering: the tray opens the settings window.
        tray.click("设置")
        wait_for(lambda: h.visible_windows("^Zelvora Settings$"), 20, what="the settings window")
