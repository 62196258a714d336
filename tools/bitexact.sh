#!/usr/bin/env bash
# Proves that a change keeps every output of the viewer bit for bit: builds a reference
# revision (default main) in a temporary directory, makes a set of pictures (every
# sampling, greyscale, restart intervals, odd sizes, several qualities, damaged copies),
# shows each in every display mode with both builds and the PNG driver, and compares the
# screens (the PNG files' pixels), the printed bytes and the exit status byte for byte.
# Several candidates are each compared with the same reference runs.
#   tools/bitexact.sh [revision] [candidate binary...]
# BITEXACT_STDERR=0 leaves standard error out, for a revision older than its messages.
set -euo pipefail
cd "$(dirname "$0")/.."
rev=${1:-main}
cands=("${@:2}")
((${#cands[@]})) || cands=(build/moxi)
for k in "${!cands[@]}"; do
    [[ -x "${cands[k]}" ]] || { echo "no candidate binary ${cands[k]} (run tools/build.sh)"; exit 1; }
    cands[k]=$(realpath "${cands[k]}")
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

echo "building reference $rev"
mkdir "$tmp/ref"
git archive "$rev" | tar -x -C "$tmp/ref"
cmake -S "$tmp/ref" -B "$tmp/ref/build" -DCMAKE_BUILD_TYPE=Release -DMOXI_TESTS=OFF >/dev/null
cmake --build "$tmp/ref/build" -j 4 --target moxi >/dev/null
ref="$tmp/ref/build/moxi"

pics="$tmp/pics"
mkdir "$pics"
seed=1
make_pic() {   # name width height cjpeg-options...
    local name=$1 w=$2 h=$3
    shift 3
    convert -seed "$seed" -size "${w}x${h}" plasma:fractal -attenuate 0.4 +noise Gaussian \
        ppm:- | cjpeg "$@" >"$pics/$name.jpg"
    seed=$((seed + 1))
}
for s in 2x2 2x1 1x1 4x1; do
    for q in 30 75 95 100; do make_pic "s$s-q$q-640x480" 640 480 -sample "$s" -quality "$q"; done
    make_pic "s$s-q85-101x67" 101 67 -sample "$s" -quality 85
    make_pic "s$s-q90-1283x961" 1283 961 -sample "$s" -quality 90
    make_pic "s$s-q75-rst1-333x250" 333 250 -sample "$s" -quality 75 -restart 1B
    make_pic "s$s-q75-rst7-640x480" 640 480 -sample "$s" -quality 75 -restart 7B
    make_pic "s$s-q75-opt-200x150" 200 150 -sample "$s" -quality 75 -optimize
done
for q in 50 95; do make_pic "grey-q$q-517x389" 517 389 -grayscale -quality "$q"; done
make_pic grey-q75-rst2-640x480 640 480 -grayscale -quality 75 -restart 2B
make_pic s2x2-q75-4096x3840 4096 3840 -sample 2x2 -quality 75
make_pic s1x1-q95-2600x1950 2600 1950 -sample 1x1 -quality 95
make_pic s2x2-q10-1x1 1 1 -sample 2x2 -quality 10
make_pic s4x1-q75-33x9 33 9 -sample 4x1 -quality 75
# A picture whose noise saturates the colour clamps on every side.
convert -seed 99 -size 320x240 plasma:red-blue +noise Impulse ppm:- |
    cjpeg -quality 100 -sample 1x1 >"$pics/impulse-q100-320x240.jpg"

# PICT files carrying their picture in several JPEG streams (bands): each band starts where
# the one before stopped reading, so they check where the decoder leaves the input.
make_pict() {   # name total-height band-files...
    local out="$pics/$1.pic" h=$2
    shift 2
    head -c 700 /dev/zero >"$out"
    printf 'appl\0' | dd of="$out" bs=1 seek=658 conv=notrunc status=none
    printf 'vjpeg\0' | dd of="$out" bs=1 seek=641 conv=notrunc status=none
    printf "\\x$(printf %02x $((h >> 8)))\\x$(printf %02x $((h & 255)))" |
        dd of="$out" bs=1 seek=518 conv=notrunc status=none
    cat "$@" >>"$out"
}
for s in 2x2 1x1; do
    make_pic "band1-$s" 640 240 -sample "$s" -quality 80
    make_pic "band2-$s" 640 240 -sample "$s" -quality 80 -restart 3B
    make_pic "band3-$s" 640 200 -sample "$s" -quality 60
    make_pict "pict-$s" 680 "$pics/band1-$s.jpg" "$pics/band2-$s.jpg" "$pics/band3-$s.jpg"
    rm "$pics/band1-$s.jpg" "$pics/band2-$s.jpg" "$pics/band3-$s.jpg"
done

# Damaged copies: truncated at several points, and with bytes of the data overwritten.
n=0
for f in s2x2-q75-640x480 s1x1-q95-640x480 s4x1-q75-rst7-640x480 grey-q50-517x389 s2x1-q30-640x480; do
    src="$pics/$f.jpg"
    size=$(stat -c %s "$src")
    for cut in 700 $((size / 3)) $((size / 2)) $((size - 3)); do
        head -c "$cut" "$src" >"$pics/bad-$f-cut$cut.jpg"
    done
    for k in 1 2 3 4 5 6; do
        n=$((n + 1))
        cp "$src" "$pics/bad-$f-flip$k.jpg"
        off=$(((n * 7919 + k * 104729) % (size - 700) + 650))
        printf "\\x$(printf %02x $(((n * 37 + k * 91) % 256)))" |
            dd of="$pics/bad-$f-flip$k.jpg" bs=1 seek="$off" conv=notrunc status=none
    done
    # Zeroed and 0xFF runs inside the entropy-coded data.
    cp "$src" "$pics/bad-$f-zeros.jpg"
    dd if=/dev/zero of="$pics/bad-$f-zeros.jpg" bs=1 seek=$((size / 2)) count=64 conv=notrunc status=none
    cp "$src" "$pics/bad-$f-ones.jpg"
    head -c 64 /dev/zero | tr '\0' '\377' |
        dd of="$pics/bad-$f-ones.jpg" bs=1 seek=$((size / 2)) conv=notrunc status=none
done

fail=0
count=0
# Standard error carries the English reason of a failed run; a revision from before those
# reasons is compared without it (BITEXACT_STDERR=0).
compared=(screen.rgb stdout status)
[[ "${BITEXACT_STDERR:-1}" == 0 ]] || compared+=(stderr)
shown_none=0
# The viewer takes an argument that starts with '/' for a switch, so the picture is named
# relative to its directory.
run_one() {   # binary picture mode outdir
    local out=$4
    mkdir -p "$out"
    set +e
    # The C locale keeps the console text in its Shift-JIS bytes; no controlling terminal, no key wait.
    (cd "$(dirname "$2")" && LC_ALL=C GAINIT="png:$out/screen.png" setsid -w "$1" "$(basename "$2")" "$3" \
        </dev/null >"$out/stdout" 2>"$out/stderr")
    echo $? >"$out/status"
    set -e
    # A run that shows nothing proves nothing about the decoder: count those. The screen is
    # compared as its pixels, so that a change in how the PNG is compressed is no difference.
    if [[ -e "$out/screen.png" ]]; then
        /usr/bin/convert "$out/screen.png" "rgb:$out/screen.rgb"
    elif [[ $out == "$tmp/a" ]]; then
        shown_none=$((shown_none + ${#cands[@]}))
    fi
}
# A refused picture writes no PNG: a file missing from both runs is the same outcome.
compare_runs() {
    local f
    for f in "${compared[@]}"; do
        if [[ -e "$tmp/a/$f" || -e "$tmp/b/$f" ]] && ! cmp -s "$tmp/a/$f" "$tmp/b/$f"; then
            echo "DIFFERENT: $1 $f"
            fail=1
        fi
    done
    rm -rf "$tmp/b"
}
for p in "$pics"/*.jpg "$pics"/*.pic; do
    for m in /1 /2 /3 /4 /5; do
        run_one "$ref" "$p" "$m" "$tmp/a"
        for c in "${cands[@]}"; do
            count=$((count + 1))
            run_one "$c" "$p" "$m" "$tmp/b"
            compare_runs "$(basename "$p") $m"
        done
        rm -rf "$tmp/a"
    done
done
# The memory-saving mode on a picture it admits and one it refuses.
for p in "$pics/s2x2-q90-1283x961.jpg" "$pics/s2x1-q75-640x480.jpg"; do
    run_one "$ref" "$p" /M "$tmp/a"
    for c in "${cands[@]}"; do
        count=$((count + 1))
        run_one "$c" "$p" /M "$tmp/b"
        compare_runs "$(basename "$p") /M"
    done
    rm -rf "$tmp/a"
done
if ((fail)); then echo "bitexact: outputs differ"; exit 1; fi
echo "bitexact: $count runs identical ($shown_none of them refused before showing anything)"
