#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR), passing extra arguments to CMake; builds
# only $BUILD_TARGET when it is set. A folder already configured with the same arguments is not
# configured again: the build itself re-runs CMake when a CMakeLists.txt changes.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BUILD_DIR:-build}
stamp="$dir/.configured-with"
wanted=$(printf '%s\n' "$@")
if [ ! -f "$dir/build.ninja" ] || [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$wanted" ]; then
  echo "== configuring $dir"
  rm -f "$stamp"
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  printf '%s' "$wanted" > "$stamp"
fi
echo "== building $dir${BUILD_TARGET:+ ($BUILD_TARGET)}"
cmake --build "$dir" ${BUILD_TARGET:+--target "$BUILD_TARGET"}
