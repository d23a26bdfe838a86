#!/usr/bin/env bash
# Runs the end-to-end tests against a build: tests/e2e/run.sh BUILD_DIR [NAME-FILTER...]
# Each test starts its own Xvfb, session bus and tray watcher and stops them by process id.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [NAME-FILTER...]" >&2
  exit 2
fi
# The system interpreter: tests may use Debian's Python modules (python3-gi).
python=/usr/bin/python3
[ -x "$python" ] || python=python3
exec "$python" "$here/runner.py" "$@"
