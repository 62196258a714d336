#!/usr/bin/env bash
# Builds the benchmark and runs it: makes the pictures (ImageMagick plasma with mild noise,
# encoded with cjpeg) in a temporary directory, prints the in-process table of
# bench/bench.cpp (which names the processor and the kernel family in use) and the time of
# each family's kernels alone, then the whole-process comparisons under /usr/bin/time -v:
# build/moxi with the PNG driver against djpeg (RGB565, integer DCT) and stb_image, at full
# size and in the reduction modes against djpeg -scale; last the ratio of the viewer's whole
# process (null driver) to bench/ljt_rgb565's (libjpeg-turbo to RGB565 in memory), both
# pinned to one processor, in interleaved pairs, on those pictures, on a 16 x 16 and a
# 640 x 480 picture, on pictures of the first size with restart markers (every 4 MCUs, and
# every MCU row), and on the camera photos of shared/photos when that folder is there.
#   tools/bench.sh [sizes...]     sizes like 4096x3840 (default: 4096x3840 1280x960 640x480)
# BENCH_PAIRS (default 21) pairs per picture, BENCH_CPU (default 2) the processor;
# BENCH_PAIRS_ONLY=1 runs the last table alone.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh test
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DMOXI_BENCH=ON -DMOXI_TESTS=OFF >/dev/null
cmake --build build-bench -j 4 --target moxi moxi_bench ljt_rgb565 >/dev/null
bin=$PWD/build-bench/moxi
bench=$PWD/build-bench/bench/moxi_bench
ljt=$PWD/build-bench/bench/ljt_rgb565
# The photos: BENCH_PHOTOS, else shared/photos beside the checkout or one level above it
# (a worktree of a checkout).
photos=${BENCH_PHOTOS:-}
for d in ../shared/photos ../../shared/photos; do
    [[ -n $photos || ! -d $d ]] || photos=$(realpath "$d")
done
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

if [[ -z ${BENCH_PAIRS_ONLY:-} ]]; then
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
fi

# The median over BENCH_PAIRS pairs of the ratio of the viewer's wall time to the
# libjpeg-turbo program's, each pair run back to back on the same processor (the order
# alternating), after one run of each not counted; and the two medians in milliseconds.
pairs=${BENCH_PAIRS:-21}
cpu=${BENCH_CPU:-2}
wall_ms() {   # command... : the wall time of one run, in milliseconds
    local t0=$EPOCHREALTIME
    "$@" </dev/null >/dev/null 2>&1 || true
    local t1=$EPOCHREALTIME
    echo "$(((${t1/./} - ${t0/./})))" | awk '{printf "%.3f", $1 / 1000}'
}
versus() {   # picture [viewer switch]
    local pic=$1 a b r=() ta=() tb=()
    local moxi=(env GAINIT=null "$bin" "$(basename "$pic")" ${2:+"$2"})
    (cd "$(dirname "$pic")" && wall_ms "${moxi[@]}" >/dev/null && wall_ms env "$ljt" "$pic" >/dev/null)
    for ((i = 0; i < pairs; i++)); do
        if ((i % 2)); then
            b=$(wall_ms env "$ljt" "$pic")
            a=$(cd "$(dirname "$pic")" && wall_ms "${moxi[@]}")
        else
            a=$(cd "$(dirname "$pic")" && wall_ms "${moxi[@]}")
            b=$(wall_ms env "$ljt" "$pic")
        fi
        ta+=("$a"); tb+=("$b"); r+=("$(awk -v a="$a" -v b="$b" 'BEGIN {printf "%.4f", a / b}')")
    done
    med() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
    printf '%-40s %-4s %9.2f %9.2f %7.3f\n' "$(basename "$pic")" "${2:-}" "$(med "${ta[@]}")" \
        "$(med "${tb[@]}")" "$(med "${r[@]}")"
}

convert -seed 1 -size 16x16 plasma:fractal "ppm:$tmp/s.ppm"
cjpeg -quality 75 "$tmp/s.ppm" >"$tmp/16x16-q75.jpg"
for q in 75 95; do
    convert -seed 1 -size 640x480 plasma:fractal -attenuate 0.3 +noise Gaussian "ppm:$tmp/s.ppm"
    cjpeg -quality "$q" "$tmp/s.ppm" >"$tmp/640x480-2x2-q$q.jpg"
done
# Restart markers every 4 MCUs (a strip holds many intervals, which are decoded two at a
# time) and every MCU row (one a strip, decoded one after the other), at the first size.
rpics=()
convert -seed 1 -size "${sizes[0]}" plasma:fractal -attenuate 0.3 +noise Gaussian "ppm:$tmp/s.ppm"
for q in 75 95; do
    for m in 2x2 2x1 1x1 grey; do
        for r in 4B 1; do
            [[ $m != grey || $r == 4B ]] || continue
            f="$tmp/${sizes[0]}-$m-q$q-rst$r.jpg"
            if [[ $m == grey ]]; then
                cjpeg -grayscale -quality "$q" -restart "$r" "$tmp/s.ppm" >"$f"
            else
                cjpeg -sample "$m" -quality "$q" -restart "$r" "$tmp/s.ppm" >"$f"
            fi
            rpics+=("$f")
        done
    done
done
rm "$tmp/s.ppm"
# This shell and every program it starts from here on run on the one processor.
taskset -cp "$cpu" $$ >/dev/null
echo
echo "== whole process against libjpeg-turbo to RGB565 (processor $cpu; $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'))"
printf '%-40s %-4s %9s %9s %7s\n' picture mode "moxi ms" "ljt ms" ratio
for pic in "$tmp/16x16-q75.jpg" "$tmp/640x480-2x2-q75.jpg" "$tmp/640x480-2x2-q95.jpg" "${pics[@]}" \
    "${rpics[@]}"; do
    versus "$pic"
done
for pic in "${pics[@]}"; do
    [[ $pic == *-2x2-q75.jpg ]] || continue
    for m in /4 /5; do versus "$pic" "$m"; done
done
if [[ -n $photos && -d $photos ]]; then
    for pic in "$photos"/*.jpg; do versus "$pic"; done
fi
