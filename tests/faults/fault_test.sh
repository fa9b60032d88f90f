#!/usr/bin/env bash
# kelmira-decode under faults of the machine, made for real by the preloaded shim
# (fault_shim.c): allocations that fail, threads that cannot be created, reads that fail
# with EIO. Every case is bounded at 10 s and must end with the documented status and
# message, never a crash, a hang or a sanitizer report.
#
# BUILD is normal, asan or tsan. In the sanitizer builds the sanitizer's runtime goes first
# in LD_PRELOAD: its interceptors of read and pthread_create pass on to the shim, so the read
# and thread cases run there too. Its allocator cannot be interposed (and it aborts instead
# of throwing std::bad_alloc), so the allocation cases run in the normal build only.
set -uo pipefail
tool=$1
shim=$2
clips=$3
build=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

preload=$shim
if [ "$build" != normal ]; then
  runtime=$(ldd "$tool" | awk '/lib(a|t)san\.so/ {print $3; exit}')
  [ -n "$runtime" ] || { echo "FAIL: no sanitizer runtime in $tool"; exit 1; }
  preload="$runtime $shim"
fi

mpeg=$clips/ibp_352x240.mpg
ogg=$clips/theora_vorbis_320x240.ogg
# Pictures too large for an allocation limit of 8 MB, and short clips for --play.
ffmpeg -nostdin -v error -y -f lavfi -i color=gray:s=4000x4000:r=25 -frames:v 2 -c:v mpeg1video \
  -f mpeg "$work/big.mpg" 2> /dev/null || fail "ffmpeg could not make big.mpg"
ffmpeg -nostdin -v error -y -f lavfi -i color=gray:s=4000x3000:r=25 -frames:v 1 -c:v libtheora \
  "$work/big.ogg" || fail "ffmpeg could not make big.ogg"
ffmpeg -nostdin -v error -y -f lavfi -i testsrc=s=176x144:r=25 -frames:v 4 -c:v mpeg1video \
  -f mpeg "$work/short.mpg" 2> /dev/null || fail "ffmpeg could not make short.mpg"
ffmpeg -nostdin -v error -y -f lavfi -i testsrc=s=176x144:r=25 -frames:v 4 -c:v libtheora \
  "$work/short.ogg" || fail "ffmpeg could not make short.ogg"
for clip in "$mpeg" "$ogg" "$work/short.mpg" "$work/short.ogg"; do
  "$tool" --quiet --framemd5 "$clip" > "$work/$(basename "$clip").md5" ||
    fail "$clip does not decode without faults"
done

sanitizer_report='AddressSanitizer|LeakSanitizer|ThreadSanitizer|runtime error:'

# run NAME ENV... -- ARGS...: runs the tool under the shim with ENV, bounded at 10 s; sets
# status, and leaves stdout and stderr in $work/out and $work/err.
run() {
  local name=$1
  shift
  local environment=()
  while [ "$1" != -- ]; do
    environment+=("$1")
    shift
  done
  shift
  local started=$SECONDS
  timeout 10 env LD_PRELOAD="$preload" "${environment[@]}" "$tool" "$@" > "$work/out" 2> "$work/err"
  status=$?
  elapsed=$((SECONDS - started))
  [ "$status" -eq 124 ] && fail "$name: no end within 10 s"
  [ "$status" -gt 124 ] && fail "$name: ended by a signal (status $status)"
  grep -Eq "$sanitizer_report" "$work/err" && fail "$name: sanitizer report: $(grep -Em1 "$sanitizer_report" "$work/err")"
}

# expect NAME STATUS MESSAGE: the status, and MESSAGE (an extended regex) as one line of
# stderr.
expect() {
  [ "$status" -eq "$2" ] || fail "$1: exit status $status, expected $2 ($(tail -n 1 "$work/err"))"
  grep -Eqx "$3" "$work/err" || fail "$1: no stderr line '$3' in: $(cat "$work/err")"
}

# prefix_of NAME REFERENCE: the pictures written are the reference's first ones, at least one.
# The last two may differ: the data ended inside the picture being decoded, which is shown
# as far as it came, and the held reference picture after it.
prefix_of() {
  local lines
  lines=$(wc -l < "$work/out")
  [ "$lines" -gt 0 ] || fail "$1: no picture before the failure"
  [ "$lines" -le 2 ] && return
  head -n $((lines - 2)) "$2" | cmp -s - <(head -n $((lines - 2)) "$work/out") ||
    fail "$1: pictures differ from the reference"
}

name_of() { basename "$1"; }

# Reads: one EIO is retried and leaves no trace; an error that persists ends the decoding at
# the last good picture with its byte and the system's reason.
for clip in "$mpeg" "$ogg"; do
  base=$(name_of "$clip")
  for offset in 0 100000; do
    run "$base: one EIO at $offset" KELMIRA_FAULT_READ_FILE="$base" KELMIRA_FAULT_READ_OFFSET=$offset \
      KELMIRA_FAULT_READ_COUNT=1 -- --quiet --framemd5 "$clip"
    [ "$status" -eq 0 ] || fail "$base: one EIO at $offset: exit status $status ($(cat "$work/err"))"
    cmp -s "$work/out" "$work/$base.md5" || fail "$base: one EIO at $offset: pictures differ"
  done
  run "$base: EIO at 0" KELMIRA_FAULT_READ_FILE="$base" KELMIRA_FAULT_READ_OFFSET=0 -- --quiet --framemd5 "$clip"
  expect "$base: EIO at 0" 1 "kelmira-decode: $clip: read error at byte 0: Input/output error"
  run "$base: EIO at 100000" KELMIRA_FAULT_READ_FILE="$base" KELMIRA_FAULT_READ_OFFSET=100000 -- --quiet --framemd5 "$clip"
  expect "$base: EIO at 100000" 1 "kelmira-decode: $clip: read error at byte 100000: Input/output error"
  prefix_of "$base: EIO at 100000" "$work/$base.md5"
  run "$base: --play, EIO at 100000" KELMIRA_FAULT_READ_FILE="$base" KELMIRA_FAULT_READ_OFFSET=100000 -- --play "$clip"
  expect "$base: --play, EIO at 100000" 1 "kelmira-decode: $clip: read error at byte 100000: Input/output error"
  grep -Eq '^pictures shown: [1-9]' "$work/out" || fail "$base: --play, EIO at 100000: no picture shown"
done

# Threads: the first (display) or the second (decode) engine thread cannot be created. The
# file is refused at once; nothing waits for a thread that never ran.
for clip in "$work/short.mpg" "$work/short.ogg"; do
  for after in 0 1; do
    name="$(name_of "$clip"): --play, thread $((after + 1)) cannot be created"
    run "$name" KELMIRA_FAULT_THREAD_AFTER=$after -- --play "$clip"
    expect "$name" 1 "kelmira-decode: $clip: cannot create a thread"
    [ "$elapsed" -le 2 ] || fail "$name: took $elapsed s"
  done
done

if [ "$build" = normal ]; then
  # Pictures larger than the memory: refused, with their size, when the file is opened.
  for mode in --framemd5 --play; do
    for pair in "big.mpg 4000x4000" "big.ogg 4000x3000"; do
      set -- $pair
      name="$1 $mode, allocations of 8 MB fail"
      run "$name" KELMIRA_FAULT_MALLOC_AFTER=0 KELMIRA_FAULT_MALLOC_ABOVE=8000000 -- "$mode" "$work/$1"
      expect "$name" 1 "kelmira-decode: $work/$1: out of memory for $2 pictures"
      # A real limit of the address space does the same (the sanitizers reserve more).
      name="$1 $mode under ulimit -v 196608"
      timeout 10 bash -c 'ulimit -v 196608 && exec "$@"' limit "$tool" "$mode" "$work/$1" > "$work/out" 2> "$work/err"
      status=$?
      expect "$name" 1 "kelmira-decode: $work/$1: out of memory for $2 pictures"
    done
  done

  # The n-th allocation and every later one (or only the n-th) fails, for n from the start of
  # main to the end of the decoding: the pictures are all there and the status 0,
  # or the decoding ends at its last good picture with "out of memory" and status 1.
  # libvorbis and libtheora dereference failed small allocations while they read headers
  # (vorbis_synthesis_headerin, th_decode_headerin), which no caller can guard; for Ogg only
  # allocations of 16 KiB or more fail.
  sweep() {  # clip, minimum size, mode
    local clip=$1 above=$2 mode=$3 base total n count
    base=$(name_of "$clip")
    env LD_PRELOAD="$shim" KELMIRA_FAULT_MALLOC_AFTER=1000000000 KELMIRA_FAULT_MALLOC_ABOVE="$above" \
      KELMIRA_FAULT_MALLOC_TALLY="$work/tally" "$tool" --quiet "$mode" "$clip" > /dev/null 2>&1
    total=$(cat "$work/tally")
    [ "$total" -gt 5 ] || fail "$base: only $total allocations counted"
    for count in -1 1; do
      # Every allocation of the opening (the first hundred), then every seventh.
      for ((n = 0; n <= total; n += (n < 100 ? 1 : 7))); do
        name="$base $mode, allocation $n of $total fails (count $count, from $above bytes)"
        run "$name" KELMIRA_FAULT_MALLOC_AFTER=$n KELMIRA_FAULT_MALLOC_COUNT=$count \
          KELMIRA_FAULT_MALLOC_ABOVE="$above" -- --quiet "$mode" "$clip"
        if [ "$status" -eq 0 ]; then
          [ "$mode" != --framemd5 ] || cmp -s "$work/out" "$work/$base.md5" ||
            fail "$name: status 0 but the pictures differ"
        else
          [ "$status" -eq 1 ] || fail "$name: exit status $status ($(tail -n 1 "$work/err"))"
          # While playing, memory that runs out for a thread or for the overlay is told in
          # those words (the overlay's in the renderer's own Japanese text).
          grep -Eq "^kelmira-decode: (.*: )?(out of memory|cannot create a thread|オーバーレイ.*失敗しました)" "$work/err" ||
            fail "$name: status 1 without 'out of memory': $(tail -n 2 "$work/err")"
          [ "$mode" != --framemd5 ] || [ ! -s "$work/out" ] || prefix_of "$name" "$work/$base.md5"
        fi
      done
    done
  }
  sweep "$mpeg" 0 --framemd5
  sweep "$ogg" 16384 --framemd5
  sweep "$work/short.mpg" 0 --play
  sweep "$work/short.ogg" 16384 --play
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all fault cases passed ($build build)"
