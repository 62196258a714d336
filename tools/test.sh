#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: the release build's
# CTest tests, the same tests in the build with AddressSanitizer and UBSan, and every extra
# suite in tools/test.d (each a script that exits non-zero on failure; the fuzz smoke runs
# its three targets for a minute each). The last line counts every CTest test of both
# builds and one for each extra suite, "N passed, N failed"; a build that fails counts as
# one failure in place of its tests. Exits non-zero when anything failed.
set -uo pipefail
cd "$(dirname "$0")/.."
if ! bash tools/setup.sh test; then
  echo "the packages could not be installed"
  echo "0 passed, 1 failed"
  exit 1
fi
# On a desktop, a failed run that has no terminal (every test's viewer has none, or a pty
# of its own) would show its message box and wait for it; the window test turns the box
# on where it tests it.
export MOXI_MESSAGE_BOX=0
passed=0
failed=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT

# Builds with tools/build.sh ARG and runs that build's CTest tests in DIR.
ctest_suite() {   # label build-arg dir
  echo "== $1"
  if ! bash tools/build.sh "$2"; then
    echo "$1: the build failed"
    failed=$((failed + 1))
    return
  fi
  # Each test runs once: a test that fails now and then fails where it is flaky, to be
  # fixed rather than retried.
  (cd "$3" && ctest --output-on-failure -j "$(nproc)") 2>&1 | tee "$log"
  # CTest's verdict: "97% tests passed, 2 tests failed out of 71".
  local line n total
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [[ -z "$line" ]]; then
    echo "$1: CTest gave no verdict"
    failed=$((failed + 1))
    return
  fi
  n=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$line")
  total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
  passed=$((passed + total - n))
  failed=$((failed + n))
}

ctest_suite "release build" "" build
ctest_suite "sanitizer build" sanitize build-san
for s in tools/test.d/*.sh; do
  [[ -e "$s" ]] || continue
  echo "== $s"
  if bash "$s"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "$s failed"; fi
done
echo "$passed passed, $failed failed"
((failed == 0))
