#!/usr/bin/env bash
# A system stream larger than 4 GiB reads to its end: a clip with padding packets in its
# middle, written sparse (only the padding packets' headers take disk blocks), gives every
# picture of the clip, bit for bit.
set -uo pipefail
tool=$1
clips=$2
fixture=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$fixture" large "$clips/ibp_352x240.mpg" "$work/large.mpg" || { echo "FAIL: make_fixture large"; exit 1; }
size=$(stat -c %s "$work/large.mpg")
[ "$size" -gt 4294967296 ] || { echo "FAIL: the file is only $size bytes"; exit 1; }
"$tool" --quiet --framemd5 "$work/large.mpg" 2> "$work/err" | awk -F', ' '{print $3}' > "$work/large.md5"
"$tool" --quiet --framemd5 "$clips/ibp_352x240.mpg" 2> /dev/null | awk -F', ' '{print $3}' > "$work/clip.md5"
pictures=$(wc -l < "$work/large.md5")
if [ "$pictures" -ne 90 ] || ! cmp -s "$work/large.md5" "$work/clip.md5"; then
  echo "FAIL: $pictures pictures from the $size-byte file, expected the clip's 90"
  cat "$work/err"
  exit 1
fi
echo "the $size-byte file gave the clip's 90 pictures ($(du -k "$work/large.mpg" | cut -f1) KiB on disk)"
