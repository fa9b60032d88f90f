#!/usr/bin/env bash
# kelmira-decode as a user runs it: exit statuses and messages, the summary line, Y4M output,
# the player's message without a display, and Ogg Theora pictures identical to ffmpeg's
# decoding of the same clip.
set -uo pipefail
tool=$1
clips=$2
fixture=$3
player=${4:-}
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

expect_status 0 "^90 pictures, 352x240, " "$clips/ibp_352x240.mpg"
expect_status 0 "^75 pictures, 320x240, " "$clips/theora_vorbis_320x240.ogg"

# Messages and exit statuses, one case a line: status @ stderr (an extended regex the whole
# of stderr must match, lines joined by '|'; empty: nothing) @ arguments (word-split; the
# words FIFO, DIR and MISSING stand for files made here). 0 played, 1 failed while playing
# or writing, 2 refused or wrong arguments.
mkfifo "$work/fifo.mpg"
usage_hint='run kelmira-decode --help for the usage'
refused="kelmira-decode: .*: "
while IFS='@' read -r want pattern arguments; do
  [ -z "$want" ] && continue
  words=()
  for word in $arguments; do
    case $word in
      FIFO) words+=("$work/fifo.mpg") ;;
      DIR) words+=("$work") ;;
      MISSING) words+=("$work/missing.mpg") ;;
      CLIPS/*) words+=("$clips/${word#CLIPS/}") ;;
      *) words+=("$word") ;;
    esac
  done
  timeout 10 "$tool" "${words[@]}" > "$work/out" 2> "$work/err"
  got=$?
  text=$(paste -sd '|' "$work/err")
  [ "$got" -eq "$want" ] || fail "kelmira-decode $arguments: exit status $got, expected $want ($text)"
  [[ "$text" =~ ^${pattern//\|/\\|}$ ]] || fail "kelmira-decode $arguments: stderr '$text' does not match '$pattern'"
  # Only the usage and the pictures' lines go to stdout.
  case $arguments in
    --help*|-h*|*--framemd5*) ;;
    *) [ -s "$work/out" ] && fail "kelmira-decode $arguments wrote to stdout: $(head -n 1 "$work/out")" ;;
  esac
done <<CASES
0@@--help
0@@-h
0@@--quiet CLIPS/ibp_352x240.mpg
0@@--quiet CLIPS/theora_vorbis_320x240.ogg
2@kelmira-decode: unknown option --x|$usage_hint@--x CLIPS/ibp_352x240.mpg
2@kelmira-decode: unknown option -q|$usage_hint@-q CLIPS/ibp_352x240.mpg
2@kelmira-decode: --cpu takes c, sse2 or avx2|$usage_hint@--cpu=neon CLIPS/ibp_352x240.mpg
2@kelmira-decode: --cpu takes c, sse2 or avx2|$usage_hint@--cpu CLIPS/ibp_352x240.mpg
2@kelmira-decode: --cpu takes c, sse2 or avx2|$usage_hint@CLIPS/ibp_352x240.mpg --cpu
2@kelmira-decode: no file given|$usage_hint@
2@kelmira-decode: no file given|$usage_hint@--quiet
2@kelmira-decode: --y4m takes a file to write|$usage_hint@CLIPS/ibp_352x240.mpg --y4m
2@kelmira-decode: one file at a time \(.*/two_video.mpg is a second\)|$usage_hint@CLIPS/ibp_352x240.mpg CLIPS/two_video.mpg
2@kelmira-decode: --play writes no pictures: not with --y4m or --framemd5|$usage_hint@--play --framemd5 CLIPS/ibp_352x240.mpg
2@${refused}no such file@MISSING
2@${refused}no such file@--play MISSING
2@${refused}a directory@DIR
2@${refused}not a regular file@FIFO
2@${refused}not a regular file@/dev/null
2@${refused}not an MPEG-1 system stream or Ogg Theora file@CLIPS/vorbis_only.ogg
2@${refused}not an MPEG-1 system stream or Ogg Theora file@--quiet CLIPS/bare_video.m1v
2@${refused}not an MPEG-1 system stream or Ogg Theora file@--play CLIPS/bare_video.m1v
2@${refused}not an MPEG-1 system stream or Ogg Theora file@CLIPS/README.md
2@${refused}Not supported - MPEG-2 video@CLIPS/mpeg2_video_176x144.mpg
2@${refused}Not supported - MPEG-2 video@--quiet --play CLIPS/mpeg2_video_176x144.mpg
CASES

# The usage goes to stdout and documents the exit statuses.
"$tool" --help > "$work/out" 2> "$work/err"
grep -q '^usage: kelmira-decode' "$work/out" || fail "--help printed no usage on stdout"
grep -q 'Exit status: 0 played' "$work/out" || fail "--help does not document the exit statuses"
[ -s "$work/err" ] && fail "--help wrote to stderr"

# A kernel table this processor cannot run is named, where one is missing.
for feature in sse2 avx2; do
  if ! grep -qw "$feature" /proc/cpuinfo; then
    expect_status 2 "^kelmira-decode: this processor has no ${feature^^}$" --cpu=$feature "$clips/ibp_352x240.mpg"
  else
    echo "note: this processor has ${feature^^}; its refusal is not shown here"
  fi
done

# Without a display the player says so, naming the display it tried, and ends with 1.
if [ -n "$player" ] && [ -x "$player" ]; then
  for display in "" ":4093"; do
    timeout 10 env -u WAYLAND_DISPLAY DISPLAY="$display" "$player" > "$work/out" 2> "$work/err"
    got=$?
    want="kelmira: cannot open display ${display:-(DISPLAY is not set)}"
    [ "$got" -eq 1 ] || fail "kelmira with DISPLAY='$display' exited $got, expected 1"
    grep -qxF "$want" "$work/err" || fail "kelmira with DISPLAY='$display' said '$(cat "$work/err")', not '$want'"
  done
fi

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

# Files that are not playable are refused at once: reading a terabyte sparse file to its
# end would take hours.
# A pack and a system header listing stream 0xE0, then a terabyte hole: the packet search
# gives up long before the hole's end.
truncate -s 1T "$work/sparse_not_video.mpg"
printf '\x00\x00\x01\xba\x21\x00\x01\x00\x01\x80\x1b\x91\x00\x00\x01\xbb\x00\x09\x80\x1b\x91\x04\xe1\xff\xe0\xe0\x2e' \
  > "$work/system_header_then_hole.mpg"
truncate -s 1T "$work/system_header_then_hole.mpg"
expect_status 2 "^kelmira-decode: $work/sparse_not_video.mpg: not an MPEG-1 system stream or Ogg Theora file$" \
  "$work/sparse_not_video.mpg"
# The decoder's own text: the system stream ends (for it) before its video does.
expect_status 2 "^kelmira-decode: $work/system_header_then_hole.mpg: Improper or missing sequence end code.$" \
  "$work/system_header_then_hole.mpg"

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
