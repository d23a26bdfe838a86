#!/usr/bin/env bash
# Runs every fuzz target (fuzz/fuzz_*.cpp) for a bounded time: scripts/fuzz.sh [<fallback-dir>].
#
# With clang-16 and libFuzzer installed (scripts/setup.sh), the targets are built with coverage
# guidance, AddressSanitizer and UndefinedBehaviorSanitizer into $FUZZ_BUILD_DIR (default
# build-fuzz). Where they are missing, the targets of the g++ build tree <fallback-dir> are run
# instead: they link fuzz/driver.cpp, which mutates blindly.
#
# Each target starts from its seeds in fuzz/corpus/<target> and grows a working corpus in
# <build-dir>/fuzz-corpus/<target>; its dictionary is fuzz/<target>.dict when there is one, else
# fuzz/media.dict. Each runs for FUZZ_SECONDS (default 10) seconds. A crash, a leak, a hang over
# 10 s or a sanitizer report stops the script with the target's log; the input is left in
# <build-dir>/fuzz-artifacts.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${FUZZ_SECONDS:-10}

absolute() { case "$1" in /*) echo "$1" ;; *) echo "$root/$1" ;; esac; }

if command -v clang++-16 >/dev/null 2>&1 &&
    [ -f "$(clang++-16 --print-file-name=libclang_rt.fuzzer-x86_64.a)" ]; then
    dir=$(absolute "${FUZZ_BUILD_DIR:-build-fuzz}")
    echo "fuzz: coverage-guided (clang-16, libFuzzer) in $dir"
    cmake -S . -B "$dir" -G Ninja -DZELVORA_FUZZ=ON -DZELVORA_TEST_BUILD=OFF \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
else
    dir=$(absolute "${1:?clang-16 with libFuzzer is missing: usage: scripts/fuzz.sh <g++-build-dir>}")
    echo "fuzz: clang-16 with libFuzzer is missing; blind mutation with the driver in $dir"
fi

targets=()
for src in fuzz/fuzz_*.cpp; do
    t=$(basename "$src" .cpp)
    targets+=("$t")
done
cmake --build "$dir" --target "${targets[@]}" >/dev/null

artifacts="$dir/fuzz-artifacts"
mkdir -p "$artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
for t in "${targets[@]}"; do
    work="$dir/fuzz-corpus/$t"
    seeds="$root/fuzz/corpus/$t"
    mkdir -p "$work"
    inputs=("$work")
    [ -d "$seeds" ] && inputs+=("$seeds")
    dict="$root/fuzz/$t.dict"
    [ -f "$dict" ] || dict="$root/fuzz/media.dict"
    echo "-- $t (${seconds}s)"
    log="$artifacts/$t.log"
    status=0
    # libFuzzer adds what it finds to the first folder only, so the seeds stay as they are.
    "$dir/$t" -max_total_time="$seconds" -timeout=10 -dict="$dict" \
        -artifact_prefix="$artifacts/$t-" "${inputs[@]}" >"$log" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
        cat "$log" >&2
        echo "$t failed (exit $status); the input is in $artifacts" >&2
        exit "$status"
    fi
    grep -E '^#[0-9]+[[:space:]]+DONE' "$log" || true
    tail -n 1 "$log"
done
