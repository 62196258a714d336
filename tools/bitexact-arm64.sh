#!/usr/bin/env bash
# The arm64 build against the x86 build: tools/bitexact.sh with the arm64 viewer under
# qemu-user as two candidates, its NEON kernels and MOXI_SIMD=plain, both compared with a
# native build of the reference revision (default HEAD) on every picture in every mode.
# Needs build-arm64 (tools/build.sh arm64).
#   tools/bitexact-arm64.sh [revision]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath build-arm64/moxi)
root=/usr/aarch64-linux-gnu
[[ -x "$bin" ]] || { echo "no build-arm64/moxi (run tools/build.sh arm64)"; exit 1; }
wrap=$(mktemp -d)
trap 'rm -rf "$wrap"' EXIT
for family in neon plain; do
    printf '#!/bin/sh\nMOXI_SIMD=%s exec qemu-aarch64 -L %s -E LD_LIBRARY_PATH=%s/lib %s "$@"\n' \
        "$family" "$root" "$root" "$bin" >"$wrap/moxi-$family"
    chmod +x "$wrap/moxi-$family"
done
bash tools/bitexact.sh "${1:-HEAD}" "$wrap/moxi-neon" "$wrap/moxi-plain"
