#!/usr/bin/env bash
# Runs the end-to-end tests against a build: tests/e2e/run.sh BUILD_DIR [NAME-FILTER...]
# Each test starts its own Xvfb, session bus and tray watcher and stops them by process id.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [NAME-FILTER...]" >&2
  exit 2
fi
# The tests drive the program through its automation mode, which only test builds have.
if ! grep -Eqi '^ZELVORA_TEST_BUILD:BOOL=(ON|1|TRUE|YES|Y)$' "$1/CMakeCache.txt" 2>/dev/null; then
  echo "$0: $1 is not a test build (configure it with -DZELVORA_TEST_BUILD=ON)" >&2
  exit 2
fi
# The system interpreter: tests may use Debian's Python modules (python3-gi).
python=/usr/bin/python3
[ -x "$python" ] || python=python3
exec "$python" "$here/runner.py" "$@"
