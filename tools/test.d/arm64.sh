#!/usr/bin/env bash
# The arm64 suite: installs the cross compiler, qemu-user and the arm64 libraries
# (tools/packages-arm64.txt) when they are missing, builds build-arm64 with tools/build.sh
# arm64, and runs under emulation every CTest test of that build (the unit tests with the
# golden screen hashes, the kernel tests of NEON against plain, the hostile table and the
# fuzz regression replay), then all but the kernel tests again with the plain kernels
# (MOXI_SIMD=plain). The truncation sweep, a picture cut at every byte in eight shards,
# is the longest part under emulation (about six minutes of processor time with NEON,
# fifteen with the plain decoder): the NEON run takes shards 0 to 3, the plain run shard 4,
# five eighths of the cuts in all; x86 runs the whole sweep with the same plain C++.
# Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
start=$SECONDS

missing=()
while read -r p; do
  [[ -z "$p" || "$p" == \#* ]] && continue
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done < tools/packages-arm64.txt
if ((${#missing[@]})); then
  echo "arm64: installing ${missing[*]}"
  dpkg --print-foreign-architectures | grep -qx arm64 || dpkg --add-architecture arm64
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

bash tools/build.sh arm64
status=0
cd build-arm64
echo "arm64: CTest under qemu-aarch64"
ctest --output-on-failure -j "$(nproc)" -E '^Shards/TruncationSweep\..*/[4-7]$' || status=1
echo "arm64: the viewer's tests again with MOXI_SIMD=plain"
MOXI_SIMD=plain ctest --output-on-failure -j "$(nproc)" \
  -E '^Kernels\.|^Shards/TruncationSweep\..*/[0-35-7]$' || status=1
echo "arm64: $((SECONDS - start)) s"
exit $status
