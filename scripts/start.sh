#!/usr/bin/env bash
# Sets up, builds and starts the program: a release configuration in build-app/, without the
# automation mode, the dialog seam and the update overrides that the tests compile in. On a
# clone already set up and built it only checks, then starts at once.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "== checking the packages the build needs"
scripts/setup.sh
BUILD_DIR=build-app BUILD_TARGET=zelvora scripts/build.sh -DZELVORA_TEST_BUILD=OFF -DZELVORA_BUILD_BENCH=OFF
echo "== starting build-app/zelvora"
echo "   It opens no window: its menu in the system tray (设置 settings, 瀑布流 grid, 走马灯 carousel,"
echo "   打开桌面背景 desktop background, 退出 quit) is the way in. Add a folder to index in 设置."
# Without a tray host on the session bus the menu has nowhere to show.
if command -v gdbus >/dev/null 2>&1 && ! gdbus call --session --dest org.freedesktop.DBus \
    --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.NameHasOwner \
    org.kde.StatusNotifierWatcher 2>/dev/null | grep -q true; then
  echo "   warning: no tray host (StatusNotifier watcher) runs on this desktop, so the tray menu will"
  echo "   not show; see the README's \"Starting it\" for desktops that have one."
fi
exec build-app/zelvora "$@"
