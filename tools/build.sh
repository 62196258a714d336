#!/usr/bin/env bash
# Builds the release build in build/ (the viewer, the tests and the fuzz replay) or, with
# "sanitize", the same in build-san with AddressSanitizer and UBSan; with "moxi", only the
# viewer in build/, which needs nothing beyond tools/packages.txt.
#   tools/build.sh [moxi|sanitize]
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
case "${1:-}" in
  sanitize)
    cmake -S . -B build-san -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOXI_SANITIZE=ON -DMOXI_TESTS=ON >/dev/null
    cmake --build build-san -j "$jobs" ;;
  moxi)
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DMOXI_TESTS=OFF >/dev/null
    cmake --build build -j "$jobs" --target moxi ;;
  *)
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DMOXI_TESTS=ON >/dev/null
    cmake --build build -j "$jobs" ;;
esac
