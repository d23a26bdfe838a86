#!/bin/sh
# Builds the page into the folder given (else ZELVORA_PAGE_DIST, else web/dist, where the page
# tests look for it when ZELVORA_PAGE_DIST is not set) unless it holds a page built after the last
# change to the page's sources, so that the end-to-end suites, the grid benchmark and the
# program's build share one build.
#   e2e/build-page.sh [FOLDER]
set -eu
cd "$(dirname "$0")/.."
out=${1:-${ZELVORA_PAGE_DIST:-dist}}
if [ -f "$out/index.html" ] &&
  [ -z "$(find src public index.html vite.config.js package.json -newer "$out/index.html" 2>/dev/null | head -n 1)" ]; then
  exit 0
fi
npx vite build --outDir "$out" --emptyOutDir --logLevel warn
