#!/usr/bin/env bash
# Installs the build into a scratch DESTDIR and checks what lands there: the program runs
# from its installed place, the manual page is where man looks for it, the desktop entry
# passes desktop-file-validate and opens JPEG and PICT pictures with the program, and its
# icon is an SVG picture in the hicolor theme under the name the entry gives.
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
icon_name=$(sed -n 's/^Icon=//p' "$entry")
[[ $icon_name == moxi ]] || fail "the desktop entry's icon is '$icon_name', not moxi"
icon=$root/$datadir/icons/hicolor/scalable/apps/$icon_name.svg
[[ -s $icon ]] || fail "no icon at $prefix/$datadir/icons/hicolor/scalable/apps/$icon_name.svg"
# A well-formed SVG document whose picture is square (the theme's "scalable" size).
box=$(python3 -c '
import sys, xml.etree.ElementTree as et
r = et.parse(sys.argv[1]).getroot()
assert r.tag == "{http://www.w3.org/2000/svg}svg", r.tag
print(r.get("viewBox"))' "$icon" 2>&1) || fail "the icon is no SVG document: $box"
read -r _ _ vw vh <<<"$box"
[[ -n $vw && $vw == "$vh" ]] || fail "the icon's viewBox '$box' is not square"
# Nothing else is installed.
n=$(find "$dest" -type f | wc -l)
[[ $n -eq 4 ]] || { find "$dest" -type f; fail "$n files installed, not 4"; }
echo "install: $prefix/$bindir/moxi, $prefix/$mandir/man1/moxi.1, $prefix/$datadir/applications/moxi.desktop, $prefix/$datadir/icons/hicolor/scalable/apps/moxi.svg"
