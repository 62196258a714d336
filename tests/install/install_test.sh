#!/usr/bin/env bash
# Installs the build into a scratch DESTDIR and checks what lands there: the program runs
# from its installed place, the manual page is where man looks for it, and the desktop
# entry passes desktop-file-validate and opens JPEG and PICT pictures with the program.
#   install_test.sh BUILD_DIR PREFIX BINDIR MANDIR DATADIR
set -euo pipefail
build=$1 prefix=$2 bindir=$3 mandir=$4 datadir=$5
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
DESTDIR=$dest cmake --install "$build" >/dev/null
root=$dest$prefix
fail() { echo "install: $*"; exit 1; }
bin=$root/$bindir/moxi
[[ -x $bin ]] || fail "no program at $prefix/$bindir/moxi"
# Without arguments the installed program prints its banner and usage and ends with 254.
# MOXI_EMULATOR: the emulator's command words, for a cross build.
set +e
# shellcheck disable=SC2086
out=$(GAINIT=null LC_ALL=C setsid -w ${MOXI_EMULATOR:-} "$bin" </dev/null 2>/dev/null)
st=$?
set -e
[[ $st -eq 254 ]] || fail "the installed program ended with $st, not 254"
[[ $out == *"Usage: MOXI filename.(JPG/PIC)"* ]] || fail "the installed program printed no usage"
man1=$root/$mandir/man1/moxi.1
[[ -s $man1 ]] || fail "no manual page at $prefix/$mandir/man1/moxi.1"
entry=$root/$datadir/applications/moxi.desktop
[[ -s $entry ]] || fail "no desktop entry at $prefix/$datadir/applications/moxi.desktop"
desktop-file-validate "$entry" || fail "the desktop entry does not validate"
grep -qx 'Exec=moxi %f' "$entry" || fail "the desktop entry does not run moxi on the file"
mime=$(sed -n 's/^MimeType=//p' "$entry")
for t in image/jpeg image/x-pict; do
  [[ ";$mime" == *";$t;"* ]] || fail "the desktop entry does not take $t"
done
# Nothing else is installed.
n=$(find "$dest" -type f | wc -l)
[[ $n -eq 3 ]] || { find "$dest" -type f; fail "$n files installed, not 3"; }
echo "install: $prefix/$bindir/moxi, $prefix/$mandir/man1/moxi.1, $prefix/$datadir/applications/moxi.desktop"
