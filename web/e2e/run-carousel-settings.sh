#!/bin/sh
# Builds the page into a private folder (ZELVORA_PAGE_DIST when set; a fresh page there is used as
# it is) and runs the carousel and settings end-to-end tests in headless Chromium against it.
# Screenshots go to artifacts/webcarousel/ at the top of the tree.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
web=$(cd "$here/.." && pwd)
top=$(cd "$web/.." && pwd)
out=${ZELVORA_PAGE_DIST:-$top/build-webcarousel/page}

cd "$web"
sh "$here/build-page.sh" "$out"
ZELVORA_PAGE_DIST=$out ZELVORA_ARTIFACTS=${ZELVORA_ARTIFACTS:-$top/artifacts/webcarousel} \
  node --test --test-concurrency=1 "$here/carousel-view.test.mjs" "$here/settings-view.test.mjs"
