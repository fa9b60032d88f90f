#!/usr/bin/env bash
# kelmira-decode as a user runs it: exit statuses, the summary line, Y4M output, and Ogg
# Theora pictures identical to ffmpeg's decoding of the same clip.
set -uo pipefail
tool=$1
clips=$2
fixture=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# expect_status STATUS LAST-STDERR-LINE-PATTERN ARGS...
expect_status() {
  local want=$1 pattern=$2
  shift 2
  "$tool" "$@" > "$work/out" 2> "$work/err"
  local got=$?
  [ "$got" -eq "$want" ] || fail "kelmira-decode $* exited $got, expected $want"
  local last
  last=$(tail -n 1 "$work/err")
  [[ "$last" =~ $pattern ]] || fail "kelmira-decode $*: last stderr line '$last' does not match '$pattern'"
}

summary='^[0-9]+ pictures, [0-9]+x[0-9]+, [0-9.]+ s, [0-9.]+ pictures/s$'
expect_status 0 "^90 pictures, 352x240, " --quiet "$clips/ibp_352x240.mpg"
expect_status 0 "^75 pictures, 320x240, " --quiet "$clips/theora_vorbis_320x240.ogg"
expect_status 2 "$summary" "$clips/vorbis_only.ogg"
grep -q "kelmira-decode: $clips/vorbis_only.ogg: not a playable file" "$work/err" ||
  fail "refusal message missing for vorbis_only.ogg"
expect_status 2 "$summary" "$clips/bare_video.m1v"
expect_status 2 "$summary" "$work/missing.mpg"
for arguments in "--no-such-option $clips/ibp_352x240.mpg" "" "--y4m" "--cpu=mmx $clips/ibp_352x240.mpg" "--cpu $clips/ibp_352x240.mpg"; do
  # shellcheck disable=SC2086
  "$tool" $arguments > /dev/null 2> "$work/err"
  status=$?
  [ $status -eq 2 ] || fail "kelmira-decode $arguments exited $status, expected 2"
  grep -q '^usage: kelmira-decode' "$work/err" || fail "kelmira-decode $arguments printed no usage"
done

# Pictures as per-picture MD5 lines without the running index and time.
frame_md5s() {  # file
  "$tool" --quiet --framemd5 "$1" 2> /dev/null | awk -F', ' '{print $3}'
}

# Layouts other programs write: each gives every picture of the ordinary system stream it
# was made from, bit for bit.
"$fixture" sectors "$clips/audio_video.mpg" "$work/vcd_sectors.mpg" || fail "make_fixture sectors"
"$fixture" zeros 6000 "$clips/ibp_352x240.mpg" "$work/zeros_first.mpg" || fail "make_fixture zeros"
ffmpeg -nostdin -v error -y -i "$clips/audio_video.mpg" -map 0 -c copy -f vob "$work/program_stream.vob" ||
  fail "ffmpeg could not remultiplex into MPEG-2 packs"
ffmpeg -nostdin -v error -y -i "$clips/mpeg2enc_352x288.mpg" -map 0 -c copy -f vob "$work/program_stream_mplex.vob" ||
  fail "ffmpeg could not remultiplex into MPEG-2 packs"
while read -r made original pictures; do
  frame_md5s "$work/$made" > "$work/made.md5"
  frame_md5s "$clips/$original" > "$work/original.md5"
  count=$(wc -l < "$work/made.md5")
  [ "$count" -eq "$pictures" ] || fail "$made: $count pictures, expected $pictures"
  cmp -s "$work/made.md5" "$work/original.md5" || fail "$made: pictures differ from $original"
done <<'CASES'
vcd_sectors.mpg audio_video.mpg 75
zeros_first.mpg ibp_352x240.mpg 90
program_stream.vob audio_video.mpg 75
program_stream_mplex.vob mpeg2enc_352x288.mpg 50
CASES

# Files that are not playable are refused (exit 2, the usual text) and return at all: a FIFO
# that nobody writes to would block a read for good, and reading a terabyte sparse file to
# its end would take hours.
# A pack and a system header listing stream 0xE0, then a terabyte hole: the packet search
# gives up long before the hole's end.
mkfifo "$work/fifo.mpg"
truncate -s 1T "$work/sparse_not_video.mpg"
printf '\x00\x00\x01\xba\x21\x00\x01\x00\x01\x80\x1b\x91\x00\x00\x01\xbb\x00\x09\x80\x1b\x91\x04\xe1\xff\xe0\xe0\x2e' \
  > "$work/system_header_then_hole.mpg"
truncate -s 1T "$work/system_header_then_hole.mpg"
for refused in "$clips/mpeg2_video_176x144.mpg" "$clips/bare_video.m1v" "$work/fifo.mpg" "$work" \
               "$work/sparse_not_video.mpg" "$work/system_header_then_hole.mpg"; do
  expect_status 2 "$summary" "$refused"
  grep -q "kelmira-decode: $refused: not a playable file" "$work/err" || fail "refusal message missing for $refused"
done

# A file cut inside a picture still decodes what it holds and ends cleanly or with the
# decoder's own text, never with a crash.
head -c 60000 "$clips/ibp_352x240.mpg" > "$work/cut.mpg"
"$tool" --quiet "$work/cut.mpg" > /dev/null 2> "$work/err"
status=$?
{ [ $status -eq 0 ] || [ $status -eq 1 ]; } || fail "cut clip exited $status"

# Y4M: header with the stream's size and rate, one FRAME per picture of W*H*3/2 bytes.
"$tool" --quiet --y4m "$work/odd.y4m" "$clips/odd_size_360x270.mpg" 2> /dev/null ||
  fail "--y4m exited non-zero"
header=$(head -n 1 "$work/odd.y4m")
[[ "$header" == "YUV4MPEG2 W360 H270 F25:1 "* ]] || fail "Y4M header '$header'"
frame_bytes=$((360 * 270 + 2 * 180 * 135))
bytes=$(stat -c %s "$work/odd.y4m")
expected=$(( ${#header} + 1 + 50 * (6 + frame_bytes) ))
[ "$bytes" -eq "$expected" ] || fail "Y4M is $bytes bytes, expected $expected (50 pictures)"
for picture in 0 49; do
  marker=$(tail -c +$(( ${#header} + 2 + picture * (6 + frame_bytes) )) "$work/odd.y4m" | head -c 6)
  [ "$marker" = "FRAME" ] || fail "picture $picture does not start with FRAME"
done

# Theora decoding is exactly defined: every picture equals ffmpeg's. ffmpeg keeps a true
# left crop only with -flags unaligned.
for clip in theora_vorbis_320x240.ogg theora_426x240.ogg theora_odd_273x201.ogg theora_ntsc_352x240.ogg \
            theora_352x240_3s.ogg; do
  "$tool" --quiet --framemd5 "$clips/$clip" 2> /dev/null | awk -F', ' '{print $3}' > "$work/ours"
  ffmpeg -v error -flags unaligned -i "$clips/$clip" -map 0:v:0 -pix_fmt yuv420p -f framemd5 - |
    grep -v '^#' | awk -F', *' '{print $6}' > "$work/theirs"
  [ -s "$work/ours" ] || fail "$clip: no pictures decoded"
  cmp -s "$work/ours" "$work/theirs" || fail "$clip: pictures differ from ffmpeg's decoding"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all kelmira-decode checks passed"
