#!/usr/bin/env bash
# Fuzz smoke: builds the libFuzzer targets with clang (AddressSanitizer, UBSan) in
# build-fuzz and runs each for a bounded time from the test fixtures and the regression
# corpus. Any crash, sanitizer report, leak, timeout or excess memory fails the run.
# FUZZ_SECONDS sets the time per target (default 60).
set -euo pipefail
cd "$(dirname "$0")/../.."
secs="${FUZZ_SECONDS:-60}"
if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ is missing (tools/setup.sh installs it)" >&2
  exit 1
fi
cmake -S fuzz -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j "$(nproc)" >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
for t in jpg pic block; do
  corpus="$work/corpus-$t"
  if [[ $t == block ]]; then
    python3 fuzz/seed_block.py "$corpus" >/dev/null
  else
    bash fuzz/seed.sh "$corpus" >/dev/null
  fi
  cp fuzz/regress/$t/* "$corpus"/ 2>/dev/null || true
  mkdir -p "$work/art-$t"
  echo "fuzz: $t for ${secs}s"
  # -timeout: seconds one input may take (the slowest, the largest picture twice from
  # zero bits, takes about 13 s here); -rss_limit_mb: the process's memory bound
  # (the viewer's blocks are 360 KiB; the rest is the sanitizers' own; the block target
  # keeps the state after every call of five decoders).
  rss=512
  [[ $t == block ]] && rss=1024
  if ! timeout -k 10 $((secs + 120)) build-fuzz/fuzz_$t "$corpus" \
      -max_total_time="$secs" -timeout=30 -rss_limit_mb=$rss -max_len=40000 \
      -dict=fuzz/moxi.dict -artifact_prefix="$work/art-$t/" -print_final_stats=1 \
      >"$work/log-$t" 2>&1; then
    status=1
  fi
  if compgen -G "$work/art-$t/*" >/dev/null; then status=1; fi
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)|DONE' "$work/log-$t" || true
  if [[ $status -ne 0 ]]; then
    echo "fuzz: $t failed; the end of its log:" >&2
    tail -n 60 "$work/log-$t" >&2
    for a in "$work/art-$t"/*; do
      [[ -e "$a" ]] && echo "fuzz: input $(basename "$a"): $(od -An -tx1 "$a" | head -c 600)" >&2
    done
    break
  fi
done
exit $status
