"""Start-up: the loop runs with only the tray icon, and a second start ends at once in silence."""

import os
import time

from harness import Harness, wait_for

TIMEOUT = 90


def test_starts_with_tray_and_no_window(build_dir):
    with Harness(build_dir, "startup") as h:
        program = h.launch()
        tray = h.wait_tray()
        time.sleep(1.0)
        assert program.alive(), "the program ended: " + program.stderr()
        assert tray.prop("Id") == "zelvora"
        assert h.visible_windows() == [], "no window opens at start"
        assert "No tray host" not in program.stderr(), program.stderr()
        h.screenshot("started")


def test_second_start_exits_silently(build_dir):
    with Harness(build_dir, "second-start") as h:
        first = h.launch()
        tray = h.wait_tray()
        before = tray.labels()
        for args in ([], ["--desktop-background-on-startup"]):
            started = time.monotonic()
            code, out, err = h.run_once(args, timeout=10)
            assert code == 0, "exit code %r" % code
            assert out == "" and err == "", "a second start says nothing (stdout %r, stderr %r)" % (out, err)
            assert time.monotonic() - started < 5, "a second start ends at once"
        time.sleep(0.5)
        assert first.alive(), "the first instance is untouched"
        assert h.visible_windows() == [], "no desktop background from the second start"
        assert h.tray_items() and tray.labels() == before, "one tray icon, its menu unchanged"


def test_starts_again_after_the_first_instance_ended(build_dir):
    with Harness(build_dir, "restart-after-kill") as h:
        first = h.launch()
        h.wait_tray()
        first.stop()  # ended abruptly: the lock goes with the process
        wait_for(lambda: not h.tray_items(), 30, what="the tray icon to go")
        second = h.launch()
        h.wait_tray()
        assert second.alive(), second.stderr()


def test_a_lock_that_cannot_be_taken_ends_the_start_silently(build_dir):
    with Harness(build_dir, "lock-unavailable") as h:
        # Something else holds the lock's name: here a folder where the lock file belongs.
        os.makedirs(os.path.join(h.env["XDG_RUNTIME_DIR"], "com.nolt.zelvora2.single-instance.lock"))
        code, out, err = h.run_once(timeout=10)
        assert (code, out, err) == (0, "", "")
        assert h.tray_items() == []
