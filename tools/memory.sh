#!/usr/bin/env bash
# Peak resident set of whole processes decoding the same pictures: the viewer with the png:
# and save: drivers, against bench/ljt_rgb565 (libjpeg-turbo decoding every stream of the
# file to RGB565, one MCU row at a time, into memory) and, for JPEG files, djpeg writing
# PPM (which also streams its rows). Median of three runs each, from /usr/bin/time -v.
#   tools/memory.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DMOXI_BENCH=ON -DMOXI_TESTS=OFF >/dev/null
cmake --build build-bench -j 4 --target moxi ljt_rgb565 >/dev/null
bin=$PWD/build-bench/moxi
ljt=$PWD/build-bench/bench/ljt_rgb565
pict=$PWD/tests/fixtures/pict.py
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"

pic() {   # size seed name
    convert -seed "$2" -size "$1" plasma:fractal -attenuate 0.3 +noise Gaussian ppm:p.ppm
    cjpeg -sample 2x2 -quality 75 p.ppm >"$3"
    rm p.ppm
}
pic 640x480 1 640x480.jpg
pic 4096x3840 2 4096x3840.jpg
# The tallest PICT the viewer takes: two bands of 4096 x 1920, 3840 rows in all.
pic 4096x1920 3 top.jpg
pic 4096x1920 4 bottom.jpg
python3 "$pict" bands 4096x3840-2bands.pic 3840 top.jpg bottom.jpg

peak() {   # command... : the median of three peaks, in KiB
    local ms=()
    for _ in 1 2 3; do
        "/usr/bin/time" -v -o tv "$@" </dev/null >/dev/null 2>&1 || true
        ms+=("$(awk -F': ' '/Maximum resident set size/ {print $2}' tv)")
    done
    printf '%s\n' "${ms[@]}" | sort -n | sed -n 2p
}

printf '%-22s %10s %10s %13s %10s %10s %12s\n' picture "png:" "save:.png" "save:.rgb565" \
    ljt_rgb565 "djpeg ppm" "save - ljt"
for f in 640x480.jpg 4096x3840.jpg 4096x3840-2bands.pic; do
    a=$(peak env GAINIT=png:screen.png "$bin" "$f")
    b=$(peak env GAINIT=save:out.png "$bin" "$f")
    c=$(peak env GAINIT=save:out.rgb565 "$bin" "$f")
    l=$(peak "$ljt" "$f")
    if [[ $f == *.jpg ]]; then d=$(peak djpeg -dct int -nosmooth -ppm -outfile /dev/null "$f"); else d=-; fi
    printf '%-22s %7s KiB %6s KiB %9s KiB %6s KiB %6s KiB %+8d KiB\n' "$f" "$a" "$b" "$c" "$l" \
        "$d" "$((b > c ? b - l : c - l))"
done
