#!/usr/bin/env bash
# `cmake --install` of a build into a staging DESTDIR: the two programs, the desktop entry,
# the icons, the manual pages and the README land under the prefix, and nothing else.
set -uo pipefail
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" --prefix /usr/local > "$stage.log" 2>&1 ||
  { cat "$stage.log"; rm -f "$stage.log"; echo "FAIL: cmake --install failed"; exit 1; }
rm -f "$stage.log"
expected="usr/local/bin/kelmira
usr/local/bin/kelmira-decode
usr/local/share/applications/kelmira.desktop
usr/local/share/doc/kelmira/README.md
usr/local/share/icons/hicolor/128x128/apps/kelmira.png
usr/local/share/icons/hicolor/16x16/apps/kelmira.png
usr/local/share/icons/hicolor/32x32/apps/kelmira.png
usr/local/share/icons/hicolor/48x48/apps/kelmira.png
usr/local/share/man/man1/kelmira-decode.1
usr/local/share/man/man1/kelmira.1"
installed=$(cd "$stage" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
if [ "$installed" != "$expected" ]; then
  echo "FAIL: installed files differ from the list"
  diff <(echo "$expected") <(echo "$installed")
  exit 1
fi
for program in kelmira kelmira-decode; do
  [ -x "$stage/usr/local/bin/$program" ] || { echo "FAIL: $program is not executable"; exit 1; }
done
"$stage/usr/local/bin/kelmira-decode" --help > /dev/null || { echo "FAIL: the installed kelmira-decode does not run"; exit 1; }
echo "installed: $(echo "$installed" | wc -l) files"
