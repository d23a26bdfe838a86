#!/usr/bin/env bash
# Builds the page and runs the grid's end-to-end tests against it in headless Chromium
# (/usr/bin/chromium through playwright-core). Screenshots go to artifacts/webgrid/.
#   e2e/run-grid.sh                       all grid tests
#   e2e/run-grid.sh e2e/grid-menu.test.mjs  some of them
set -euo pipefail
cd "$(dirname "$0")/.."
dist=$(mktemp -d)
trap 'rm -rf "$dist"' EXIT
npx vite build --outDir "$dist" --emptyOutDir --logLevel warn
if [ $# -eq 0 ]; then
  set -- e2e/grid-*.test.mjs
fi
ZELVORA_PAGE_DIST="$dist" node --test --test-concurrency=1 "$@"
