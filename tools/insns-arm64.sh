#!/usr/bin/env bash
# Counts the guest instructions the arm64 viewer executes under qemu-user on one picture,
# with the NEON kernels and with MOXI_SIMD=plain: qemu logs each translated block's
# instructions (in_asm) and each block it runs (exec, with chaining off so that every run is
# logged), and the counts are summed as the log streams by. A rough ratio of the work, not
# a speed: emulation says nothing about time on real hardware. The picture is the
# benchmark's kind, plasma with mild noise, 4096 x 3840 unless SIZE says otherwise.
#   tools/insns-arm64.sh [sampling [quality]]     (defaults 2x2 75; needs build-arm64)
set -euo pipefail
cd "$(dirname "$0")/.."
sampling=${1:-2x2} quality=${2:-75} size=${SIZE:-4096x3840}
root=/usr/aarch64-linux-gnu
[[ -x build-arm64/moxi ]] || { echo "no build-arm64/moxi (run tools/build.sh arm64)"; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
convert -seed 1 -size "$size" plasma:fractal -attenuate 0.3 +noise Gaussian ppm:- |
    cjpeg -sample "$sampling" -quality "$quality" >"$tmp/p.jpg"
count() {   # family (the viewer ends with status 1 after showing a picture)
    { MOXI_SIMD=$1 GAINIT=null qemu-aarch64 -L "$root" -E "LD_LIBRARY_PATH=$root/lib" \
        -d in_asm,exec,nochain build-arm64/moxi "$tmp/p.jpg" </dev/null 2>&1 >/dev/null || true; } |
    awk '/^IN:/ { inblk = 1; pc = ""; next }
         inblk && /^0x/ { if (pc == "") { pc = substr($1, 1, length($1) - 1); n[pc] = 0 }
                          n[pc]++; next }
         inblk && /^$/ { inblk = 0; next }
         /^Trace/ { split($0, f, "/"); p = f[2]; sub(/^0+/, "", p); total += n["0x" p] }
         END { printf "%.0f\n", total }'
}
count neon >"$tmp/neon" &
count plain >"$tmp/plain"
wait
neon=$(cat "$tmp/neon") plain=$(cat "$tmp/plain")
echo "$size $sampling q$quality: neon $neon, plain $plain guest instructions" \
     "($(awk -v a="$neon" -v b="$plain" 'BEGIN { printf "%.2f", a / b }') of plain)"
