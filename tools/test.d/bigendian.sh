#!/usr/bin/env bash
# Byte-order smoke: the plain routines (inverse DCT, colour conversion, packing) and the
# marker parser built for s390x, a big-endian processor, and run under qemu-user on the
# test pictures, must print what the native build prints (tests/bigendian/smoke.cpp).
# Installs the s390x cross compiler and qemu-user when they are missing. The vector
# kernels and the fast block decoder are built only for little-endian processors.
set -euo pipefail
cd "$(dirname "$0")/../.."
need=()
for p in g++-s390x-linux-gnu qemu-user; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if ((${#need[@]})); then
  echo "bigendian: installing ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DMOXI_TESTS=ON >/dev/null
cmake --build build -j "$(nproc)" --target moxi_byteorder_smoke >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The plain sources (the decoder without its vector kernels, and the layers the marker
# parser reads and writes through), as cmake/sources.cmake lists them, one a line.
mapfile -t plain < <(sed -n '/^set(moxi_plain_sources$/,/^)$/s/^ *\(src\/[^ ]*\.cpp\)$/\1/p' \
                       cmake/sources.cmake)
if ((${#plain[@]} == 0)); then
  echo "bigendian: no moxi_plain_sources list in cmake/sources.cmake"
  exit 1
fi
src=(tests/bigendian/smoke.cpp "${plain[@]}")
s390x-linux-gnu-g++ -std=c++20 -O2 -Wall -Wextra -Wpedantic -Wshadow -Wconversion \
  -Wno-sign-conversion -Werror -ffunction-sections -fdata-sections -Wl,--gc-sections \
  -Isrc "${src[@]}" -o "$work/smoke-s390x"
pics=(tests/fixtures/*.jpg tests/fixtures/*.pic tests/hostile/fixtures/*/*)
build/tests/bigendian/moxi_byteorder_smoke "${pics[@]}" >"$work/native"
qemu-s390x -L /usr/s390x-linux-gnu "$work/smoke-s390x" "${pics[@]}" >"$work/s390x"
if ! head -n 1 "$work/s390x" | grep -qx big-endian; then
  echo "bigendian: the s390x build did not run big-endian"
  exit 1
fi
if ! diff <(tail -n +2 "$work/native") <(tail -n +2 "$work/s390x"); then
  echo "bigendian: the big-endian build differs"
  exit 1
fi
echo "bigendian: $(($(wc -l <"$work/native") - 1)) lines identical on s390x"
