#!/usr/bin/env bash
# Clips with seeded bit flips in their video payload (scripts/make-clips --damaged): the
# decoder abandons each damaged slice and goes on, so kelmira-decode must show at least 90 %
# of the pictures ffmpeg shows of the same file, and end with status 0 (a sanitizer report
# in the sanitizer build ends it with another status).
set -uo pipefail
tool=$1
repo=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

"$repo/scripts/make-clips" --damaged "$work" > /dev/null || { echo "FAIL: making the clips"; exit 1; }

count_frames() {  # lines of a framemd5 listing that are pictures
  grep -vc '^#'
}

printf '%-42s %8s %8s %6s\n' clip kelmira ffmpeg share
for clip in "$work"/*.mpg; do
  name=$(basename "$clip")
  ours=$("$tool" --framemd5 "$clip" 2> "$work/err" | count_frames)
  status=${PIPESTATUS[0]}
  theirs=$(ffmpeg -nostdin -v quiet -i "$clip" -map 0:v:0 -f framemd5 - | count_frames)
  share=$((theirs > 0 ? 100 * ours / theirs : 100))
  printf '%-42s %8d %8d %5d%%\n' "$name" "$ours" "$theirs" "$share"
  if [ "$status" -ne 0 ]; then
    echo "FAIL: $name: kelmira-decode exited $status"
    cat "$work/err"
    failures=$((failures + 1))
  fi
  if [ $((ours * 10)) -lt $((theirs * 9)) ]; then
    echo "FAIL: $name: $ours pictures, below 90 % of ffmpeg's $theirs"
    failures=$((failures + 1))
  fi
done
[ $failures -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "all damaged clips within 90 % of ffmpeg's picture count"
