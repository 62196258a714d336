#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: the release build, the
# same tests under AddressSanitizer and UndefinedBehaviorSanitizer, and every extra suite
# in tools/test.d (each a script that exits non-zero on failure).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
bash tools/build.sh
bash tools/build.sh sanitize
status=0
echo "== release build"
(cd build && ctest --output-on-failure -j "$(nproc)") || status=1
echo "== sanitizer build"
(cd build-san && ctest --output-on-failure -j "$(nproc)") || status=1
for s in tools/test.d/*.sh; do
  [[ -e "$s" ]] || continue
  echo "== $s"
  bash "$s" || status=1
done
exit $status
