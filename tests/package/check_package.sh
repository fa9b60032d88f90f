#!/usr/bin/env bash
# Checks the Debian package as dpkg and a user would meet it: its name, control fields and
# dependencies, its files with their modes and owners, its checksums and lintian's errors;
# then unpacks it into a scratch root (dpkg -x) and plays a clip with the unpacked
# kelmira-decode, whose pictures must equal those of REFERENCE_DECODER when one is given.
#   tests/package/check_package.sh DEB [REFERENCE_DECODER]
set -euo pipefail
deb=$(realpath "${1:?usage: $0 DEB [REFERENCE_DECODER]}")
reference=${2:-}
repo=$(cd "$(dirname "$0")/../.." && pwd)
clip=$repo/tests/clips/ibp_352x240.mpg
fail() { echo "check_package: $*" >&2; exit 1; }
field() { dpkg-deb --field "$deb" "$1"; }

version=$(sed -n 's/^project(kelmira VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
architecture=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "kelmira_${version}_${architecture}.deb" ] || fail "named $(basename "$deb")"
[ "$(field Package)" = kelmira ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), the project is $version"
[ "$(field Architecture)" = "$architecture" ] || fail "Architecture: $(field Architecture)"
for name in Maintainer Section Priority Description; do
  [ -n "$(field "$name")" ] || fail "no $name field"
done

# The libraries the programs link, each a package dependency with a version, and every
# dependency a package that exists here.
depends=$(field Depends)
names=" "
IFS=',' read -ra entries <<< "$depends"
for entry in "${entries[@]}"; do
  read -r name constraint <<< "$entry"
  [[ $constraint == "(>= "*")" ]] || fail "Depends: $name has no lowest version: $depends"
  dpkg-query -W "$name" > /dev/null 2>&1 || fail "Depends names $name, which is no installed package"
  names+="$name "
done
for package in libc6 libstdc++6 libgtk-3-0 libglib2.0-0 libcairo2 libogg0 libtheora0 libvorbis0a; do
  [[ $names == *" $package "* ]] || fail "Depends lacks $package: $depends"
done

expected_files="-rwxr-xr-x root/root ./usr/bin/kelmira
-rwxr-xr-x root/root ./usr/bin/kelmira-decode
-rw-r--r-- root/root ./usr/share/applications/kelmira.desktop
-rw-r--r-- root/root ./usr/share/doc/kelmira/README.md
-rw-r--r-- root/root ./usr/share/doc/kelmira/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/kelmira/copyright
-rw-r--r-- root/root ./usr/share/icons/hicolor/128x128/apps/kelmira.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/16x16/apps/kelmira.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/32x32/apps/kelmira.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/48x48/apps/kelmira.png
-rw-r--r-- root/root ./usr/share/man/man1/kelmira-decode.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/kelmira.1.gz"
files=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $1, $2, $6}' | LC_ALL=C sort -k3)
[ "$files" = "$expected_files" ] || fail "the files differ:
$(diff <(echo "$expected_files") <(echo "$files") || true)"
if dpkg-deb --contents "$deb" | awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root")' | grep -q .; then
  fail "a directory is not drwxr-xr-x root/root"
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg -x "$deb" "$scratch/root"
dpkg-deb --control "$deb" "$scratch/control"
(cd "$scratch/root" && md5sum --quiet -c "$scratch/control/md5sums") || fail "md5sums do not match"
[ "$(grep -c . "$scratch/control/md5sums")" -eq 12 ] || fail "md5sums does not list every file"
size=$(du -sk "$scratch/root" | cut -f1)
installed=$(field Installed-Size)
[ "$installed" -ge $((size * 9 / 10)) ] && [ "$installed" -le $((size * 11 / 10 + 8)) ] ||
  fail "Installed-Size $installed for $size KiB unpacked"

bin=$scratch/root/usr/bin
for program in kelmira kelmira-decode; do
  if readelf -S "$bin/$program" | grep -qE '\.symtab|\.comment'; then fail "$program is not stripped"; fi
  if ldd "$bin/$program" | grep -q 'not found'; then fail "$program: $(ldd "$bin/$program")"; fi
done
python3 - "$scratch/root/usr/share/icons/hicolor" <<'PY' || fail "an icon's size is not its directory's"
import struct, sys, pathlib
for icon in pathlib.Path(sys.argv[1]).glob("*/apps/kelmira.png"):
    data = icon.read_bytes()
    width, height = struct.unpack(">II", data[16:24])
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and icon.parts[-3] == f"{width}x{height}", icon
PY
desktop=$scratch/root/usr/share/applications/kelmira.desktop
grep -qx 'Exec=kelmira %f' "$desktop" && grep -qx 'Icon=kelmira' "$desktop" ||
  fail "the desktop entry does not start kelmira with its icon"
gzip -dc "$scratch/root/usr/share/doc/kelmira/changelog.gz" | head -1 | grep -q "^kelmira ($version)" ||
  fail "the changelog's newest entry is not $version"

# The unpacked decoder, on its own libraries only, plays a clip to its last picture.
played=$("$bin/kelmira-decode" --play "$clip") || fail "kelmira-decode --play failed"
grep -qx 'pictures shown: 90' <<< "$played" || fail "kelmira-decode --play: $played"
if [ -n "$reference" ]; then
  cmp <("$bin/kelmira-decode" --framemd5 --quiet "$clip" 2> /dev/null) \
      <("$reference" --framemd5 --quiet "$clip" 2> /dev/null) > /dev/null ||
    fail "the unpacked kelmira-decode's pictures differ from $reference's"
fi
echo "played $clip with the unpacked kelmira-decode: 90 pictures"
# The unpacked player starts and keeps running (a missing library would end it at once).
if command -v xvfb-run > /dev/null; then
  status=0
  NO_AT_BRIDGE=1 GDK_BACKEND=x11 xvfb-run -a timeout 4 "$bin/kelmira" "$clip" > "$scratch/player.log" 2>&1 ||
    status=$?
  [ "$status" -eq 124 ] || fail "the unpacked kelmira ended with $status: $(cat "$scratch/player.log")"
  echo "the unpacked kelmira ran for 4 s"
fi

# lintian's findings are printed; an error fails the check.
status=0
findings=$(lintian --fail-on error --display-info --pedantic "$deb" 2>&1) || status=$?
grep -v '^running with root privileges' <<< "$findings" | sed 's/^/lintian: /' || true
[ "$status" -eq 0 ] || fail "lintian reports errors"
echo "package checked: $deb"
