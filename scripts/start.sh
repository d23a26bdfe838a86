#!/usr/bin/env bash
# Sets up, builds and starts the program: a release configuration in build-app/, without the
# automation mode, the dialog seam and the update overrides that the tests compile in. On a
# clone already set up and built it only checks, then starts at once.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "== checking the packages the build needs"
scripts/setup.sh
BUILD_DIR=build-app BUILD_TARGET=zelvora scripts/build.sh -DZELVORA_TEST_BUILD=OFF -DZELVORA_BUILD_BENCH=OFF
echo "== starting build-app/zelvora (it runs in this terminal: Ctrl-C ends it)"
echo "   It opens no window: its menu in the system tray (设置 settings, 瀑布流 grid, 走马灯 carousel,"
echo "   打开桌面背景 desktop background, 退出 quit) is the way in. Add a folder to index in 设置."
# Without a tray host the menu has nowhere to show: the program opens its settings window instead.
watcher_has_host() {
  gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher \
    IsStatusNotifierHostRegistered 2>/dev/null | grep -q true
}
if command -v gdbus >/dev/null 2>&1 && ! watcher_has_host; then
  echo "   warning: no tray host (a panel showing StatusNotifier items) runs on this desktop, so the"
  echo "   tray menu will not show: the settings window opens instead, and closing the last window"
  echo "   quits. See the README's \"Starting it\"."
fi
exec build-app/zelvora "$@"
