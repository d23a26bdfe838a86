#!/usr/bin/env bash
# Runs every fuzz target of a build tree for a bounded time: scripts/fuzz.sh <build-dir>.
#
# The seed inputs are small real media files made with ffmpeg and ImageMagick (once per build
# tree, under <build-dir>/fuzz-corpus), plus a few hand-made headers. Each target runs for
# FUZZ_SECONDS (default 6) seconds; the whole run stays under a minute. A crash stops the script
# with the target's report, and the crashing input is left in <build-dir>/fuzz-artifacts.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
dir=${1:?usage: scripts/fuzz.sh <build-dir>}
case "$dir" in /*) ;; *) dir="$root/$dir" ;; esac
seconds=${FUZZ_SECONDS:-6}

targets=(fuzz_video_boxes fuzz_video_probe fuzz_ebml fuzz_avi fuzz_ogg fuzz_image_headers
         fuzz_xai_error fuzz_xai_answer fuzz_editor_session)
cmake --build "$dir" --target "${targets[@]}" >/dev/null

corpus="$dir/fuzz-corpus"
artifacts="$dir/fuzz-artifacts"
mkdir -p "$artifacts"

have() { command -v "$1" >/dev/null 2>&1; }

video() {  # video <target-dir> <name> <ffmpeg output options...>
    local out="$corpus/$1/$2"
    shift 2
    [ -s "$out" ] && return 0
    have ffmpeg || return 0
    ffmpeg -nostdin -v error -y -f lavfi -i testsrc=s=32x24:r=5 -frames:v 2 "$@" "$out" || rm -f "$out"
}

image() {  # image <name> <convert options...>
    local out="$corpus/fuzz_image_headers/$1"
    shift
    [ -s "$out" ] && return 0
    have convert || return 0
    convert -size 7x5 xc:red "$@" "$out" || rm -f "$out"
}

# Seeds kept in the tree (fuzz/corpus/<target>) join the made ones.
for t in "${targets[@]}"; do
    mkdir -p "$corpus/$t"
    [ -d "$root/fuzz/corpus/$t" ] && cp -n "$root/fuzz/corpus/$t"/* "$corpus/$t/" 2>/dev/null || true
done

video fuzz_video_boxes moov-last.mp4 -c:v libx264 -preset ultrafast
video fuzz_video_boxes moov-first.mp4 -c:v libx264 -preset ultrafast -movflags +faststart
video fuzz_video_boxes clip.mov -c:v mpeg4
video fuzz_ebml clip.webm -c:v libvpx -deadline realtime
video fuzz_ebml clip.mkv -c:v mpeg4
video fuzz_avi clip.avi -c:v mpeg4
video fuzz_ogg clip.ogv -c:v libtheora
for f in "$corpus"/fuzz_video_boxes/* "$corpus"/fuzz_ebml/* "$corpus"/fuzz_avi/* "$corpus"/fuzz_ogg/*; do
    [ -f "$f" ] && cp -n "$f" "$corpus/fuzz_video_probe/"
done

image a.jpg
image a.png
image a.gif
image a.bmp
image core.bmp -define bmp:format=bmp2
image little.tif -define tiff:endian=lsb
image big.tif -define tiff:endian=msb
image lossy.webp
image lossless.webp -define webp:lossless=true
image extended.webp -alpha set -channel A -evaluate set 50% +channel
# A header with fill bytes and a restart marker before the frame header.
printf '\xff\xd8\xff\xe0\x00\x04\x00\x00\xff\xff\xd0\xff\xc0\x00\x11\x08\x00\x05\x00\x07' \
    >"$corpus/fuzz_image_headers/fill.jpg"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
for t in "${targets[@]}"; do
    echo "-- $t (${seconds}s)"
    log="$artifacts/$t.log"
    status=0
    dict="$root/fuzz/$t.dict"
    [ -f "$dict" ] || dict="$root/fuzz/media.dict"
    "$dir/$t" -max_total_time="$seconds" -dict="$dict" \
        -artifact_prefix="$artifacts/$t-" "$corpus/$t" >"$log" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
        cat "$log" >&2
        echo "$t failed (exit $status); the input is in $artifacts" >&2
        exit "$status"
    fi
    tail -n 1 "$log"
done
