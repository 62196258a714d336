#!/usr/bin/env bash
# Builds the release build in build/ (the viewer, the tests and the fuzz replay) or, with
# "sanitize", the same in build-san with AddressSanitizer and UBSan; with "moxi", only the
# viewer in build/, which needs nothing beyond tools/packages.txt; with "arm64", the viewer
# and the tests for 64-bit ARM in build-arm64 with the cross compiler (tools/test.d/arm64.sh
# installs it and runs the tests under qemu-user).
#   tools/build.sh [moxi|sanitize|arm64]
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
case "${1:-}" in
  sanitize)
    cmake -S . -B build-san -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOXI_SANITIZE=ON -DMOXI_TESTS=ON >/dev/null
    cmake --build build-san -j "$jobs" ;;
  arm64)
    cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
      -DCMAKE_BUILD_TYPE=Release -DMOXI_TESTS=ON >/dev/null
    cmake --build build-arm64 -j "$jobs" ;;
  moxi)
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DMOXI_TESTS=OFF >/dev/null
    cmake --build build -j "$jobs" --target moxi ;;
  *)
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DMOXI_TESTS=ON >/dev/null
    cmake --build build -j "$jobs" ;;
esac
