#!/bin/sh
# Runs the carousel and settings end-to-end tests in headless Chromium against the one build of
# the page (ZELVORA_PAGE_DIST when set, else web/dist), built first when it is missing or older
# than the page's sources. Screenshots go to artifacts/webcarousel/ at the top of the tree.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
web=$(cd "$here/.." && pwd)
top=$(cd "$web/.." && pwd)

cd "$web"
sh "$here/build-page.sh"
ZELVORA_ARTIFACTS=${ZELVORA_ARTIFACTS:-$top/artifacts/webcarousel} \
  sh "$here/node-test.sh" "$here/carousel-view.test.mjs" "$here/settings-view.test.mjs"
