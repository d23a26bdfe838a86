#!/usr/bin/env python3
"""The real program driven for a while as a user would, under a window manager: windows opened
from the tray and closed again, the real folder picker shown and dismissed (Escape, the close
button, a typed path, or its window closed under it), scans, duplicate detection and extension
repairs running while pages call commands, pages reloaded and windows closed while their answers
are on the way. The program must live through it and write no sanitizer report.

The test runs a short drive. The long form prints its figures:

    tests/e2e/shell_drive.py BUILD_DIR [MINUTES]

Against a build made with ZELVORA_SANITIZE the drive runs the program with ASAN_OPTIONS
detect_leaks=0 (GTK and WebKit keep caches for the life of the process).
"""

import os
import random
import shutil
import sys
import time

import window_x11
from harness import Harness, TimedOut, WebDriverError, wait_for
from _page_common import PAGE, colour, need_page, plain_library, write_png

TIMEOUT = 240
SHORT_SECONDS = 30

TRAY_WINDOWS = [("设置", "^Zelvora Settings$"), ("瀑布流", "^Zelvora$"), ("走马灯", "^Carousel$")]
PICKER_TITLE = "^选择重复资源保存位置$"
FAULTS = ("ERROR: AddressSanitizer", "runtime error:", "Segmentation fault", "double free", "SUMMARY: ")

# Commands a page calls on its own, answered on the main thread or by a task; names no handler
# takes and plugin keys are answered by the shell itself.
QUICK = [
    ("get_settings", {}), ("get_zelvora_preferences", {}), ("list_images", {"cursor": None, "limit": 60}),
    ("list_random_images", {"limit": 30}), ("get_xai_key_status", {}), ("load_editor_session", {}),
    ("get_thumbnail_progress", {}), ("no_such_command", {}), ("plugin:window|is_fullscreen", {}),
    ("open_zelvora_from_settings", {}), ("list_images", {"limit": "x"}),
]

# Sends a burst of calls. "wait": answers when all have answered, with their number; "reload":
# answers at once and reloads the page with the calls pending; "leave": answers at once.
BURST = """
var done = arguments[arguments.length - 1];
var calls = arguments[0], mode = arguments[1];
var answered = 0;
var all = calls.map(function (c) {
  return window.__ZELVORA__.invoke(c[0], c[1]).then(function () { answered++; }, function () { answered++; });
});
if (mode === 'wait') {
  Promise.all(all).then(function () { done(answered); });
} else {
  done(0);
  if (mode === 'reload') setTimeout(function () { window.location.reload(); }, 0);
}
"""

# The jobs window's state: one job at a time, its answers counted in the page.
JOB_STATE = """
window.__jobs = window.__jobs || { running: false, answered: 0, failed: 0 };
return window.__jobs;
"""

START_JOB = """
var name = arguments[0], args = arguments[1];
var jobs = window.__jobs;
jobs.running = true;
window.__ZELVORA__.invoke(name, args).then(function () { jobs.answered++; jobs.running = false; },
                                           function () { jobs.failed++; jobs.running = false; });
return true;
"""


class Drive:
    def __init__(self, h, program, driver, seed):
        self.h = h
        self.program = program
        self.driver = driver
        self.random = random.Random(seed)
        self.library = os.path.join(h.home, "Pictures", "drive")
        self.duplicates = os.path.join(h.home, "Duplicates")
        self.figures = {"windows opened": 0, "windows closed": 0, "pickers shown": 0, "commands answered": 0,
                        "commands left pending": 0, "page reloads": 0, "jobs run": 0, "jobs failed": 0,
                        "pages stuck": 0, "drive errors": 0}
        self.report = lambda line: None
        self.next_job = 0
        self.jobs_handle = None
        self.churn_handle = None

    # -- set-up --

    def prepare(self):
        plain_library(self.library, 60)
        os.makedirs(self.duplicates, exist_ok=True)
        self.jobs_handle = self.driver.current_handle()
        self.open_page("settings")
        # Closing a standard window hides it, as a user who keeps the program in the tray has it.
        self.burst([("save_windows_close_behavior", {"closeBehavior": "tray"}),
                    ("save_source_paths", {"paths": [self.library]})], "wait")
        self.churn_handle = self.new_window()

    def open_page(self, view):
        self.driver.navigate(PAGE + "?view=" + view)
        self.wait_page()

    def wait_page(self):
        def ready():
            try:
                return self.driver.execute("return document.readyState === 'complete' && !!window.__ZELVORA__")
            except WebDriverError:
                return False
        try:
            wait_for(ready, 30, interval=0.1, what="the page")
            return
        except TimedOut:
            self.h.screenshot("page-not-ready-%d" % self.figures["pages stuck"])
            self.figures["pages stuck"] += 1
            self.check()
        # Once more, as a user would load it again.
        self.driver.navigate(PAGE + "?view=settings")
        wait_for(ready, 30, interval=0.1, what="the page loaded again")

    def new_window(self):
        handle = self.driver.new_window()["handle"]
        self.figures["windows opened"] += 1
        self.driver.switch_to(handle)
        self.open_page(self.random.choice(["settings", "zelvora", "carousel"]))
        return handle

    def burst(self, calls, mode):
        answered = self.driver.execute_async(BURST, calls, mode)
        self.figures["commands answered"] += answered
        if mode != "wait":
            self.figures["commands left pending"] += len(calls)
        return answered

    # -- the steps --

    def step_tray(self):
        label, title = self.random.choice(TRAY_WINDOWS)
        shown = self.h.visible_windows(title)
        if shown and self.random.random() < 0.5:
            window_x11.close(self.h.display, shown[0])
            wait_for(lambda: not self.h.visible_windows(title), 20, what="the window %s to close" % title)
            self.figures["windows closed"] += 1
        else:
            self.h.wait_tray().click(label)
            wait_for(lambda: self.h.visible_windows(title), 30, what="the window " + title)
            if not shown:
                self.figures["windows opened"] += 1

    def step_calls(self):
        self.driver.switch_to(self.churn_handle)
        calls = [self.random.choice(QUICK) for _ in range(self.random.randint(3, 25))]
        mode = self.random.choice(["wait", "wait", "reload", "close"])
        if mode == "wait":
            self.burst(calls, "wait")
        elif mode == "reload":
            self.burst(calls, "reload")
            self.figures["page reloads"] += 1
            time.sleep(0.2)
            self.wait_page()
        else:
            self.burst(calls, "leave")
            self.replace_churn_window()

    def replace_churn_window(self):
        """Closes the churn window (its answers may still be on the way) and opens another."""
        old = self.churn_handle
        self.driver.switch_to(old)
        self.driver.request("DELETE", self.driver._s("/window"))
        self.figures["windows closed"] += 1
        self.driver.switch_to(self.jobs_handle)
        self.churn_handle = self.new_window()

    def step_job(self):
        self.driver.switch_to(self.jobs_handle)
        state = self.driver.execute(JOB_STATE)
        if state["running"]:
            return
        self.figures["jobs run"] = state["answered"]
        self.figures["jobs failed"] = state["failed"]
        kind = self.next_job % 3
        self.next_job += 1
        if kind == 0:
            self.driver.execute(START_JOB, "scan_library", {"paths": [self.library]})
        elif kind == 1:
            self.make_duplicates()
            self.driver.execute(START_JOB, "deduplicate_resources",
                                {"paths": [self.library], "destinationPath": self.duplicates})
        else:
            self.make_misnamed()
            self.driver.execute(START_JOB, "repair_image_extensions", {"paths": [self.library]})

    def make_duplicates(self):
        names = sorted(n for n in os.listdir(self.library) if n.endswith(".png"))
        for name in self.random.sample(names, min(len(names), 12)):
            shutil.copyfile(os.path.join(self.library, name), os.path.join(self.library, "copy-" + name))

    def make_misnamed(self):
        for i in range(4):
            n = self.random.randint(1000, 9999)
            write_png(os.path.join(self.library, "misnamed-%d.jpg" % n), 20 + i, 30, colour(n))

    def step_picker(self):
        self.driver.switch_to(self.churn_handle)
        self.burst([("pick_duplicate_folder", {})], "leave")
        try:
            picker = wait_for(lambda: self.h.visible_windows(PICKER_TITLE), 20, interval=0.1, what="the picker")[0]
        except TimedOut:
            return
        self.figures["pickers shown"] += 1
        # Now and then the user looks around before choosing: the call stays unanswered for a
        # while, longer than the web engine keeps an idle script context.
        time.sleep(self.random.uniform(11, 14) if self.random.random() < 0.2 else self.random.uniform(0.1, 0.8))
        how = self.random.choice(["escape", "close", "typed", "owner closed"])
        if how == "escape":
            self.h.x(["xdotool", "key", "--window", str(picker), "Escape"])
        elif how == "close":
            window_x11.close(self.h.display, picker)
        elif how == "typed":
            self.h.x(["xdotool", "windowactivate", "--sync", str(picker)])
            self.h.x(["xdotool", "key", "--clearmodifiers", "ctrl+l"])
            self.h.x(["xdotool", "type", "--delay", "5", self.duplicates + "/"])
            self.h.x(["xdotool", "key", "Return"])
            time.sleep(0.3)
            self.h.x(["xdotool", "key", "Return"])
        else:
            # The owner is closed as its close button does; the automation session cannot reach
            # a window under its modal picker.
            owner = self.h.x(["xprop", "-id", str(picker), "WM_TRANSIENT_FOR"]).split()[-1]
            window_x11.close(self.h.display, int(owner, 16))
            self.figures["windows closed"] += 1
            self.driver.switch_to(self.jobs_handle)
            self.churn_handle = self.new_window()
        try:
            wait_for(lambda: not self.h.visible_windows(PICKER_TITLE), 10, interval=0.1, what="the picker to go")
        except TimedOut:
            # A typed path that did not take: the user gives up.
            for window in self.h.visible_windows(PICKER_TITLE):
                window_x11.close(self.h.display, window)
            wait_for(lambda: not self.h.visible_windows(PICKER_TITLE), 10, interval=0.1, what="the picker to go")

    # -- the whole --

    def run(self, seconds):
        steps = [self.step_calls] * 4 + [self.step_job] * 2 + [self.step_tray] * 2 + [self.step_picker]
        end = time.monotonic() + seconds
        failures = 0
        while time.monotonic() < end:
            try:
                self.random.choice(steps)()
                failures = 0
            except (WebDriverError, TimedOut, RuntimeError) as error:
                # The automation session, not the program, lost its way: start the churn window
                # over. The program is checked all the same.
                self.check()
                failures += 1
                assert failures < 4, "the drive cannot go on: %s; figures %s" % (error, self.figures)
                self.figures["drive errors"] += 1
                self.report("drive error: %s" % str(error)[:300])
                self.recover()
            self.check()
        self.driver.switch_to(self.jobs_handle)
        wait_for(lambda: not self.driver.execute(JOB_STATE)["running"], 120, interval=0.2, what="the last job")
        state = self.driver.execute(JOB_STATE)
        self.figures["jobs run"] = state["answered"]
        self.figures["jobs failed"] = state["failed"]
        self.check()
        return self.figures

    def recover(self):
        for window in self.h.visible_windows(PICKER_TITLE):
            window_x11.close(self.h.display, window)
        self.driver.switch_to(self.jobs_handle)
        self.wait_page()
        self.churn_handle = self.new_window()

    def check(self):
        errors = self.program.stderr()
        for fault in FAULTS:
            assert fault not in errors, "the program reported %r:\n%s" % (fault, errors[-6000:])
        assert self.program.alive(), "the program ended (%s):\n%s" % (self.program.popen.poll(), errors[-6000:])


def drive(build_dir, seconds, seed=None, report=None):
    need_page(build_dir)
    with Harness(build_dir, "drive", window_manager=True) as h:
        # The engine's libraries call the program's own, instrumented copy of the shared pointer's
        # release (the executable's definition takes precedence), whose type check cannot know
        # the engine's control blocks: every release of a script context there reads as a bad
        # type. That one check is suppressed in that one header.
        suppressions = os.path.join(h.root, "ubsan.supp")
        with open(suppressions, "w") as f:
            f.write("vptr:shared_ptr_base.h\n")
        env = {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "detect_leaks=0"),
               "UBSAN_OPTIONS": os.environ.get("UBSAN_OPTIONS", "print_stacktrace=1:suppressions=" + suppressions)}
        program = h.launch(automation=True, automation_window="drive", env=env)
        h.wait_tray(60)
        driver = h.webdriver(program)
        if seed is None:
            seed = int(os.environ.get("ZELVORA_DRIVE_SEED") or time.time())
        d = Drive(h, program, driver, seed)
        if report:
            d.report = report
        d.prepare()
        started = time.monotonic()
        if report:
            report("seed %d" % seed)
        figures = d.run(seconds)
        figures["minutes"] = round((time.monotonic() - started) / 60, 1)
        errors = program.stderr()
        figures["Gtk-CRITICAL lines"] = errors.count("CRITICAL")
        if report:
            for line in sorted(set(l for l in errors.splitlines() if "CRITICAL" in l or "WARNING" in l)):
                report("standard error: " + line)
        assert figures["jobs run"] > 0 and figures["commands answered"] > 0, figures
        return figures


def test_a_short_drive_leaves_the_program_sound(build_dir):
    drive(build_dir, SHORT_SECONDS)


def main(argv):
    if len(argv) < 2:
        print("usage: %s BUILD_DIR [MINUTES]" % argv[0], file=sys.stderr)
        return 2
    minutes = float(argv[2]) if len(argv) > 2 else 30
    figures = drive(argv[1], minutes * 60, report=lambda line: print(line, flush=True))
    for name, value in figures.items():
        print("%-22s %s" % (name, value))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
