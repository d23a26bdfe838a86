"""The tray icon on the session bus: its menu, its image, and selections through the D-Bus menu."""

import os
import shutil
import struct
import subprocess

from harness import Harness, missing_tool, wait_for

TIMEOUT = 90

MENU = ["设置", "瀑布流", "走马灯", "-", "打开桌面背景", "-", "退出"]


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG file"
    return struct.unpack(">II", head[16:24])


def test_tray_icon_and_menu(build_dir):
    with Harness(build_dir, "tray-menu") as h:
        h.launch()
        tray = h.wait_tray()
        assert tray.prop("Id") == "zelvora"
        assert tray.prop("Title") == "Zelvora"
        # The tooltip: no icon, the title "Zelvora", no description. Hosts read it alone or with
        # the other properties.
        tooltip = "('', @a(iiay) [], 'Zelvora', '')"
        assert tray.prop("ToolTip") == "(<%s>,)" % tooltip
        everything = h.gdbus("--dest", tray.bus_name, "--object-path", tray.path,
                             "--method", "org.freedesktop.DBus.Properties.GetAll", "org.kde.StatusNotifierItem")
        assert "'ToolTip': <%s>" % tooltip in everything, everything
        assert "'Title': <'Zelvora'>" in everything, everything
        assert tray.prop("Status") == "Active"
        assert tray.labels() == MENU
        icon = os.path.join(tray.prop("IconThemePath"), tray.prop("IconName") + ".png")
        assert os.path.isfile(icon), icon
        assert png_size(icon) == (32, 32)
        mode = os.stat(os.path.dirname(icon)).st_mode & 0o777
        assert mode == 0o700, "the icon folder is private (mode %o)" % mode


def test_menu_selection_opens_a_window(build_dir):
    with Harness(build_dir, "tray-open") as h:
        program = h.launch()
        tray = h.wait_tray()
        tray.click("瀑布流")
        windows = wait_for(lambda: h.visible_windows("^Zelvora$"), 20, what="the grid window")
        assert len(windows) == 1
        h.screenshot("grid-opened")
        tray.click("瀑布流")  # selected again: the same window comes forward
        wait_for(lambda: len(h.visible_windows("^Zelvora$")) == 1, 30)
        assert program.alive()


def test_quit_item_ends_with_code_zero(build_dir):
    with Harness(build_dir, "tray-quit") as h:
        program = h.launch()
        tray = h.wait_tray()
        try:
            tray.click("退出")
        except RuntimeError as error:
            # The program may end before the menu library has sent its reply to the click.
            if "disconnected from message bus without replying" not in str(error):
                raise
        assert program.wait(30) == 0


def late_bus_preload(h):
    """Builds late_bus_preload.c into the harness's folder: the tray library then gets its session
    bus two seconds after it has seen the watcher."""
    if not shutil.which("cc") or not shutil.which("pkg-config"):
        raise missing_tool("no C compiler for the fault injection")
    here = os.path.dirname(os.path.abspath(__file__))
    library = os.path.join(h.root, "late_bus_preload.so")
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "gio-2.0"], capture_output=True, text=True)
    if flags.returncode != 0:
        raise missing_tool("no gio-2.0 development files for the fault injection")
    result = subprocess.run(["cc", "-shared", "-fPIC", "-O1", "-o", library, os.path.join(here, "late_bus_preload.c")]
                            + flags.stdout.split() + ["-ldl"], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    return library


def test_tray_registers_when_its_bus_comes_after_the_watcher_was_seen(build_dir):
    # The tray library watches for the watcher and asks for its bus at the same time; when the
    # watcher's answer comes first, the library alone never registers the icon.
    with Harness(build_dir, "tray-late-bus") as h:
        program = h.launch(env={"LD_PRELOAD": late_bus_preload(h)})
        tray = h.wait_tray(30)
        assert tray.prop("Id") == "zelvora"
        assert tray.labels() == MENU
        assert len(h.tray_items()) == 1, h.tray_items()
        tray.click("瀑布流")
        wait_for(lambda: h.visible_windows("^Zelvora$"), 20, what="the grid window")
        assert program.alive(), program.stderr()
