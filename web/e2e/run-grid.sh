#!/usr/bin/env bash
# Runs the grid's end-to-end tests in headless Chromium (/usr/bin/chromium through playwright-core)
# against the one build of the page (ZELVORA_PAGE_DIST when set, else web/dist), built first when
# it is missing or older than the page's sources. Screenshots go to artifacts/webgrid/.
#   e2e/run-grid.sh                       all grid tests
#   e2e/run-grid.sh e2e/grid-menu.test.mjs  some of them
set -euo pipefail
cd "$(dirname "$0")/.."
e2e/build-page.sh
if [ $# -eq 0 ]; then
  set -- e2e/grid-*.test.mjs
fi
e2e/node-test.sh "$@"
