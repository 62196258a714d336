#!/usr/bin/env bash
# Makes a seed corpus for a fuzz target from the test fixtures: each file behind an
# option byte (bits 0-2: mode /1../5 or none, bit 3: /M), as the targets read their input.
# Usage: fuzz/seed.sh OUT_DIR
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$1"
mkdir -p "$out"
n=0
for f in "$root"/tests/hostile/fixtures/good/* "$root"/tests/hostile/fixtures/bad/* \
         "$root"/samples/*.jpg; do
  [[ -f "$f" ]] || continue
  b=$(basename "$f")
  for opt in 00 02 03 0d; do
    # The failing files need one variant only; the good ones are tried in several modes.
    [[ "$opt" != 00 && "$f" == */bad/* ]] && continue
    { printf "\\x$opt"; cat "$f"; } >"$out/$opt-$b"
    n=$((n + 1))
  done
done
echo "$n seeds in $out"
