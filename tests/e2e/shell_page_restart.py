"""A window whose page process ends gets its page back: the shell loads it again and says so on
standard error, but only a few times a minute, so that a page that keeps dying does not spin. A
window that the user chooses again from the tray past that limit loads its page again.

The carousel window of an empty library shows only its theme's background. The theme is changed
in the database while the page runs and its process is then killed: only a page loaded again, which
asks the core for the preferences anew, paints the new background."""

import os
import signal
import subprocess
import time

from harness import Harness, children_of, wait_for
from _page_common import need_page, set_preferences

TIMEOUT = 150

BACKGROUND = {"black": "1A1B1E", "white": "FFFFFF"}


def page_processes(program):
    out = []
    for pid in children_of(program.popen.pid):
        try:
            with open("/proc/%d/comm" % pid) as f:
                if f.read().startswith("WebKitWebProces"):
                    out.append(pid)
        except OSError:
            pass
    return out


def kill_pages(program, spare=()):
    """Kills every page process of the program but those in spare: the window's, and the one the
    program keeps ready for the next window's page. Gives their ids."""
    pids = [p for p in page_processes(program) if p not in spare]
    for pid in pids:
        os.kill(pid, signal.SIGKILL)
    return pids


def painted(h, window_id, theme):
    """True when the whole window shows the theme's background."""
    out = subprocess.run(["import", "-display", h.display, "-window", str(window_id), "-resize", "8x8!", "-depth", "8", "txt:-"],
                         capture_output=True, text=True, timeout=20, env=h.env).stdout.upper()
    pixels = [line for line in out.splitlines()[1:] if line.strip()]
    return len(pixels) == 64 and all("#" + BACKGROUND[theme] in line for line in pixels)


def test_a_killed_page_process_is_replaced_a_few_times_a_minute(build_dir):
    need_page(build_dir)
    with Harness(build_dir, "page-restart") as h:
        set_preferences(h, theme="black")
        program = h.launch()
        h.wait_tray().click("走马灯")
        window = wait_for(lambda: h.visible_windows("^Carousel$"), 30, what="the carousel window")[0]
        wait_for(lambda: painted(h, window, "black"), 30, interval=0.3, what="the black carousel")
        time.sleep(2)  # the page has asked for its preferences

        reloaded = "The page of the window carousel ended (the web process crashed); loading it again"
        for round_, theme in enumerate(["white", "black", "white"], start=1):
            set_preferences(h, theme=theme)
            wait_for(lambda: page_processes(program), 30, what="the page process")
            kill_pages(program)
            wait_for(lambda: program.stderr().count(reloaded) == round_, 30,
                     what="line %d on standard error: %r" % (round_, program.stderr()[-400:]))
            wait_for(lambda: painted(h, window, theme), 60, interval=0.3,
                     what="the page loaded again, in the %s theme" % theme)
            assert program.alive()

        # A fourth and a fifth end within the minute: each said, and the window is left as it is
        # until it is chosen again from the tray, which loads its page.
        for refused, theme in enumerate(["black", "white"], start=1):
            set_preferences(h, theme=theme)
            kill_pages(program)
            wait_for(lambda: program.stderr().count("not loading it again") == refused, 30,
                     what="refusal %d on standard error" % refused)
            time.sleep(3)
            assert page_processes(program) == [], "no page process was started again"
            h.wait_tray().click("走马灯")
            wait_for(lambda: page_processes(program), 30, what="the page loaded again when chosen from the tray")
            wait_for(lambda: painted(h, window, theme), 60, interval=0.3,
                     what="the page chosen again, in the %s theme" % theme)
        assert program.stderr().count(reloaded) == 3
        assert program.alive()


def kill_until_refused(program, label):
    """Kills the window's page process (with any other of the program) until the shell stops
    loading it again: three reloads, then the refusal. Each kill waits for the process started
    after the one before, which may still be listed for a moment after it ended."""
    reloaded = "The page of the window %s ended (the web process crashed); loading it again" % label
    killed = set()

    def kill():
        wait_for(lambda: [p for p in page_processes(program) if p not in killed], 30, what="a new page process")
        time.sleep(1)  # the page has started to load
        killed.update(kill_pages(program, killed))

    for round_ in range(1, 4):
        kill()
        wait_for(lambda: program.stderr().count(reloaded) == round_, 30,
                 what="line %d on standard error: %r" % (round_, program.stderr()[-400:]))
    kill()
    wait_for(lambda: "The page of the window %s ended" % label in program.stderr()
             and "not loading it again" in program.stderr(), 30, what="the refusal on standard error")
    time.sleep(2)
    assert [p for p in page_processes(program) if p not in killed] == [], "no page process was started again"
    return killed


def test_the_desktop_background_comes_back_when_shown_again_from_the_tray(build_dir):
    need_page(build_dir)
    with Harness(build_dir, "page-restart-desktop") as h:
        program = h.launch()
        tray = h.wait_tray()
        tray.click("打开桌面背景")
        wait_for(lambda: h.visible_windows("^Desktop Background$"), 30, what="the desktop background")
        wait_for(lambda: page_processes(program), 30, what="the page process")
        time.sleep(2)  # the page has loaded
        killed = kill_until_refused(program, "desktop_background")

        tray.click("关闭桌面背景")
        wait_for(lambda: not h.visible_windows("^Desktop Background$"), 30, what="the desktop background to hide")
        tray.click("打开桌面背景")
        wait_for(lambda: h.visible_windows("^Desktop Background$"), 30, what="the desktop background again")
        wait_for(lambda: [p for p in page_processes(program) if p not in killed], 30,
                 what="the page loaded again when shown from the tray")
        assert program.alive()
