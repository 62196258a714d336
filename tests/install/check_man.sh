#!/usr/bin/env bash
# The manual page must format without a single warning: groff with every warning turned on
# (and man-db's own check where man is installed) writes nothing to standard error.
#   check_man.sh PAGE
set -euo pipefail
page=$1
errs=$(groff -z -ww -man "$page" 2>&1 >/dev/null)
if command -v man >/dev/null; then
  errs+=$(LC_ALL=C.UTF-8 MANROFFSEQ='' man --warnings -l "$page" 2>&1 >/dev/null)
fi
if [[ -n "$errs" ]]; then
  echo "$page: warnings:"
  echo "$errs"
  exit 1
fi
# Every section a reader looks for is there.
for s in NAME SYNOPSIS DESCRIPTION OPTIONS "DISPLAY DRIVERS" "EXIT STATUS" ENVIRONMENT FILES \
         EXAMPLES BUGS; do
  grep -qx "\.SH \"\?$s\"\?" "$page" || { echo "$page: no section $s"; exit 1; }
done
