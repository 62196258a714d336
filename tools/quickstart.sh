#!/usr/bin/env bash
# Installs what is missing, builds, and shows the bundled sample picture.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
bash tools/build.sh
if [[ -z "${GAINIT:-}" ]]; then
  export GAINIT=png:sample.png
  echo "Showing samples/moxi.jpg with the PNG driver: the screen goes to sample.png"
fi
build/moxi samples/moxi.jpg || true
