#!/usr/bin/env bash
# Sets up, builds and starts the program: a release configuration in build-app/, without the
# automation mode, the dialog seam and the update overrides that the tests compile in.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
BUILD_DIR=build-app BUILD_TARGET=zelvora scripts/build.sh -DZELVORA_TEST_BUILD=OFF -DZELVORA_BUILD_BENCH=OFF
exec build-app/zelvora "$@"
