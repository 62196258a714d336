#!/usr/bin/env bash
# Installs what building and running need (tools/packages.txt) when it is missing, builds
# the viewer alone (build/moxi), and shows the bundled sample picture with the default
# display driver: a window on a desktop, else the terminal. Without either (a script with
# no terminal), the screen goes to sample.png instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
bash tools/build.sh moxi
if [[ -z "${GAINIT:-}" && -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]] && ! (: </dev/tty) 2>/dev/null; then
  export GAINIT=png:sample.png
  echo "No display and no terminal: the screen of samples/moxi.jpg goes to sample.png"
fi
build/moxi samples/moxi.jpg || true
