#!/usr/bin/env bash
# Draws the layers of src/ to docs/layers.svg from what the build links: scripts/layers.sh
# [<build-dir>] (default build, configured when missing). cmake --graphviz writes the target
# graph, scripts/layers.py keeps the layer targets, one node a folder, and Graphviz's dot draws
# it. The layer check (ctest -R layer_table) fails when the picture and the build differ.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
[ -f "$dir/CMakeCache.txt" ] || cmake -S . -B "$dir" -G Ninja >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --graphviz="$work/targets.dot" "$dir" >/dev/null
python3 scripts/layers.py dot "$dir/layers.tsv" "$work/targets.dot" >"$work/layers.dot"
mkdir -p docs
dot -Tsvg "$work/layers.dot" -o docs/layers.svg
echo "docs/layers.svg: $(grep -c 'class="edge"' docs/layers.svg) uses between $(grep -c 'class="node"' docs/layers.svg) layers"
