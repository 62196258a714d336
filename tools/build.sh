#!/usr/bin/env bash
# Builds build/moxi (release) and, with "sanitize", build-san with ASan and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
if [[ "${1:-}" == sanitize ]]; then
  cmake -S . -B build-san -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOXI_SANITIZE=ON >/dev/null
  cmake --build build-san -j "$jobs"
else
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build -j "$jobs"
fi
