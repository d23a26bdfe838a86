#!/usr/bin/env bash
# Sets up, builds and runs every test: unit and integration tests (ctest), the page's unit tests
# (vitest), the unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer, the fuzz
# targets for a bounded time, and the end-to-end tests under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

scripts/setup.sh

echo "== build"
BUILD_DIR=build scripts/build.sh -DZELVORA_TEST_BUILD=ON

echo "== unit and integration tests"
(cd build && ctest --no-tests=error --output-on-failure -j"$jobs" --timeout 300)

echo "== benchmarks, short form (they still run; the full runs are for the notes)"
bench_dir=$(mktemp -d)
build/bench_dedupe_bench --files 400 --repeat 1 --dir "$bench_dir"
build/bench_library_scan --files 2000 --repeat 1 --dir "$bench_dir"
python3 bench/view_memory.py --build build --short
rm -rf "$bench_dir"

echo "== page unit tests"
(cd web && npx vitest run)

echo "== page lint (React hooks rules)"
(cd web && npx eslint --max-warnings 0 .)

echo "== page end-to-end tests (headless Chromium), on the page the build made"
ZELVORA_PAGE_DIST="$root/build/web-dist" web/e2e/run-grid.sh
ZELVORA_PAGE_DIST="$root/build/web-dist" sh web/e2e/run-carousel-settings.sh

echo "== unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
BUILD_DIR=build-asan scripts/build.sh -DZELVORA_TEST_BUILD=ON -DZELVORA_SANITIZE=ON \
  -DZELVORA_BUILD_PAGE=OFF -DZELVORA_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --no-tests=error --output-on-failure -j"$jobs" --timeout 600)

echo "== fuzz targets (bounded)"
scripts/fuzz.sh build-asan

echo "== end-to-end tests"
tests/e2e/run.sh "$root/build"
