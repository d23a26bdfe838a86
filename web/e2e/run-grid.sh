#!/usr/bin/env bash
# Builds the page (into ZELVORA_PAGE_DIST when set, where a fresh page is used as it is) and runs
# the grid's end-to-end tests against it in headless Chromium (/usr/bin/chromium through
# playwright-core). Screenshots go to artifacts/webgrid/.
#   e2e/run-grid.sh                       all grid tests
#   e2e/run-grid.sh e2e/grid-menu.test.mjs  some of them
set -euo pipefail
cd "$(dirname "$0")/.."
dist=${ZELVORA_PAGE_DIST:-}
if [ -z "$dist" ]; then
  dist=$(mktemp -d)
  trap 'rm -rf "$dist"' EXIT
fi
e2e/build-page.sh "$dist"
if [ $# -eq 0 ]; then
  set -- e2e/grid-*.test.mjs
fi
ZELVORA_PAGE_DIST="$dist" node --test --test-concurrency=1 "$@"
