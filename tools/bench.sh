#!/usr/bin/env bash
# Builds the benchmark and runs it: makes the pictures (ImageMagick plasma with mild noise,
# encoded with cjpeg) in a temporary directory, prints the in-process table of
# bench/bench.cpp (which names the processor and the kernel family in use) and the time of
# each family's kernels alone, then the whole-process comparisons under /usr/bin/time -v:
# build/moxi with the PNG driver against djpeg (RGB565, integer DCT) and stb_image, at full
# size and in the reduction modes against djpeg -scale.
#   tools/bench.sh [sizes...]     sizes like 4096x3840 (default: 4096x3840 1280x960 640x480)
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh test
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DMOXI_BENCH=ON -DMOXI_TESTS=OFF >/dev/null
cmake --build build-bench -j 4 --target moxi moxi_bench >/dev/null
bin=$PWD/build-bench/moxi
bench=$PWD/build-bench/bench/moxi_bench
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

sizes=("$@")
((${#sizes[@]})) || sizes=(4096x3840 1280x960 640x480)
pics=()
for s in "${sizes[@]}"; do
    convert -seed 1 -size "$s" plasma:fractal -attenuate 0.3 +noise Gaussian "ppm:$tmp/p.ppm"
    for q in 75 95; do
        for m in 2x2 2x1 1x1 4x1 grey; do
            f="$tmp/$s-$m-q$q.jpg"
            if [[ $m == grey ]]; then
                cjpeg -grayscale -quality "$q" "$tmp/p.ppm" >"$f"
            else
                cjpeg -sample "$m" -quality "$q" "$tmp/p.ppm" >"$f"
            fi
            pics+=("$f")
        done
    done
    rm "$tmp/p.ppm"
done

echo "== in-process decoding (median of runs; time/ljt: decode time relative to libjpeg-turbo;"
echo "   vs stb: throughput relative to stb_image; peak: ru_maxrss of the decoder's process)"
"$bench" "${pics[@]}"
echo
echo "== the kernels of every family alone (inverse DCT per block, conversion and packing per MCU)"
"$bench" --kernels | tail -n +3

# Median wall time and peak resident set of three runs of a command, run in the picture
# directory: the viewer takes an argument that starts with '/' for a switch, so pictures
# are named relative to it.
whole() {   # label command...
    local label=$1 t m
    shift
    local ts=() ms=()
    for _ in 1 2 3; do
        # A session of its own: without a controlling terminal there is no key to wait for.
        (cd "$tmp" && "/usr/bin/time" -v -o "$tmp/tv" setsid -w "$@" </dev/null >/dev/null 2>&1) || true
        t=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, a, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + a[i]; print s}' "$tmp/tv")
        m=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$tmp/tv")
        ts+=("$t")
        ms+=("$m")
    done
    t=$(printf '%s\n' "${ts[@]}" | sort -g | sed -n 2p)
    m=$(printf '%s\n' "${ms[@]}" | sort -g | sed -n 2p)
    printf '%-34s %-28s %8.3f s %8d KiB\n' "$(basename "$pic")" "$label" "$t" "$m"
}

echo
echo "== whole process (median of 3: wall time, peak resident set)"
for pic in "${pics[@]}"; do
    case $pic in *-q95.jpg) [[ $pic == *2x2-q95.jpg ]] || continue ;; esac
    whole "moxi (PNG driver)" env GAINIT="png:$tmp/screen.png" "$bin" "$(basename "$pic")"
    whole "djpeg -dct int -rgb565" djpeg -dct int -rgb565 -bmp -outfile /dev/null "$pic"
    whole "stb_image" "$bench" --once stb_image "$pic"
done
echo
echo "== whole process, reduced output"
for pic in "${pics[@]}"; do
    [[ $pic == *-2x2-q75.jpg ]] || continue
    for r in 2:1/2 4:1/4 5:1/8; do
        whole "moxi /${r%%:*}" env GAINIT="png:$tmp/screen.png" "$bin" "$(basename "$pic")" "/${r%%:*}"
        whole "djpeg -scale ${r#*:}" djpeg -dct int -rgb565 -scale "${r#*:}" -bmp -outfile /dev/null "$pic"
    done
done
