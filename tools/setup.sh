#!/usr/bin/env bash
# Installs the Debian packages that are missing (run as root): those of tools/packages.txt,
# which building and running need, and with "test" also those of tools/packages-test.txt.
#   tools/setup.sh [test]
set -euo pipefail
cd "$(dirname "$0")/.."
lists=(tools/packages.txt)
[[ "${1:-}" == test ]] && lists+=(tools/packages-test.txt)
missing=()
while read -r p; do
  [[ -z "$p" || "$p" == \#* ]] && continue
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done < <(cat "${lists[@]}")
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
