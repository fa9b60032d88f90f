#!/usr/bin/env bash
# Decoding speed of kelmira-decode, each kernel table this CPU runs, against
# `ffmpeg -threads 1 -i CLIP -f null -` and, when installed, libmpeg2's `mpeg2dec -s -o null`
# (both black boxes), on the benchmark clips: 720x576 6 Mbit/s, 352x240 VCD-like, 720x576
# mandelbrot at 6 and at 10 Mbit/s, 1920x1080 mandelbrot at 15 Mbit/s. Also kelmira-decode's
# peak memory.
#   [ROUNDS=9] [CORE=N] [OTHER_DECODE=BINARY] bench/mpeg1/decode_speed.sh [BUILD_DIR] [CLIP...]
# Without CLIPs, scripts/make-clips --bench makes them into BUILD_DIR/bench-clips (once).
# OTHER_DECODE, another kelmira-decode binary (a copy of an earlier build), is timed in the
# same rounds with its default table, for a before/after comparison.
#
# Every run is pinned to one core (CORE, default the last) and timed as its CPU seconds
# (user + system). A round runs every decoder once, in an order that rotates from round to
# round, so that a change in the machine's load falls on all of them alike; each decoder's
# time in a round is divided by ffmpeg's (and mpeg2dec's) of the same round, and the table
# gives the median of those ratios over ROUNDS rounds, beside the median time.
# Targets with the best table: at most 0.83 of ffmpeg's time, at most 1.0 of mpeg2dec's;
# peak memory under 32 MB.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
shift || true
decode=$build/bin/kelmira-decode
[ -x "$decode" ] || { echo "no $decode; build kelmira-decode first" >&2; exit 2; }
[ -z "${OTHER_DECODE:-}" ] || [ -x "$OTHER_DECODE" ] || { echo "no $OTHER_DECODE" >&2; exit 2; }
rounds=${ROUNDS:-9}
core=${CORE:-$(($(nproc) - 1))}
clips=("$@")
if [ ${#clips[@]} -eq 0 ]; then
  dir=$build/bench-clips
  names=(bench_720x576_30s.mpg bench_vcd_352x240_60s.mpg bench_mandelbrot_720x576_20s.mpg
         bench_mandelbrot_720x576_10M_20s.mpg bench_mandelbrot_1920x1080_15M_10s.mpg)
  for name in "${names[@]}"; do
    [ -f "$dir/$name" ] || { "$root/scripts/make-clips" --bench "$dir" > /dev/null; break; }
  done
  for name in "${names[@]}"; do clips+=("$dir/$name"); done
fi

echo "CPU: $(awk -F': ' '/^model name/ {print $2; exit}' /proc/cpuinfo), runs pinned to core $core," \
  "$rounds interleaved rounds"
echo "ffmpeg: $(ffmpeg -hide_banner -version | head -n 1)"
have_mpeg2dec=0
if command -v mpeg2dec > /dev/null; then
  have_mpeg2dec=1
  echo "mpeg2dec: $(mpeg2dec -h 2>&1 | head -n 1)"
fi

names=(ffmpeg)
[ $have_mpeg2dec = 1 ] && names+=(mpeg2dec)
for cpu in c sse2 avx2; do
  if "$decode" --quiet "--cpu=$cpu" "$root/tests/clips/intra_only_320x240.mpg" > /dev/null 2>&1; then
    names+=("$cpu")
  fi
done
[ -z "${OTHER_DECODE:-}" ] || names+=(other)

command_of() {  # decoder clip: sets `argv` to the command that decodes clip
  case $1 in
    ffmpeg) argv=(ffmpeg -nostdin -v error -threads 1 -i "$2" -f null -) ;;
    mpeg2dec) argv=(mpeg2dec -s -o null "$2") ;;
    other) argv=("$OTHER_DECODE" --quiet "$2") ;;
    *) argv=("$decode" --quiet "--cpu=$1" "$2") ;;
  esac
}
# The decoder runs straight from a fork pinned to the core (no shell or taskset in between,
# whose start-up would be counted), and its user + system seconds come from wait4 in
# microseconds: /usr/bin/time's hundredths are 3 % of a 0.3 s run.
cpu_seconds() {  # decoder clip: prints its user + system seconds
  local argv
  command_of "$1" "$2"
  python3 -c '
import os, sys
core, argv = int(sys.argv[1]), sys.argv[2:]
pid = os.fork()
if pid == 0:
    try:
        os.sched_setaffinity(0, {core})
        null = os.open(os.devnull, os.O_RDWR)
        os.dup2(null, 1)
        os.dup2(null, 2)
        os.execvp(argv[0], argv)
    finally:
        os._exit(127)
_, status, usage = os.wait4(pid, 0)
if status != 0:
    sys.exit("%s failed (wait status %d)" % (" ".join(argv), status))
print("%.4f" % (usage.ru_utime + usage.ru_stime))
' "$core" "${argv[@]}"
}
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

printf '%-38s %-8s %9s %10s %9s %9s\n' clip decoder pictures/s "median s" "/ffmpeg" "/mpeg2dec"
for clip in "${clips[@]}"; do
  pictures=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
    -of csv=p=0 "$clip")
  declare -A times=()
  for ((r = 0; r < rounds; ++r)); do
    n=${#names[@]}
    for ((i = 0; i < n; ++i)); do
      name=${names[$(((i + r) % n))]}
      times[$name]="${times[$name]:-} $(cpu_seconds "$name" "$clip")"
    done
  done
  for name in "${names[@]}"; do
    read -ra mine <<< "${times[$name]}"
    read -ra ff <<< "${times[ffmpeg]}"
    t=$(printf '%s\n' "${mine[@]}" | median)
    vs_ffmpeg=$(for ((r = 0; r < rounds; ++r)); do echo "${mine[$r]} / ${ff[$r]}" | bc -l; done | median)
    vs_mpeg2dec=-
    if [ $have_mpeg2dec = 1 ]; then
      read -ra m2 <<< "${times[mpeg2dec]}"
      vs_mpeg2dec=$(for ((r = 0; r < rounds; ++r)); do echo "${mine[$r]} / ${m2[$r]}" | bc -l; done | median)
      vs_mpeg2dec=$(printf '%.3f' "$vs_mpeg2dec")
    fi
    printf '%-38s %-8s %9.1f %10.3f %9.3f %9s\n' "$(basename "$clip")" "$name" \
      "$(echo "$pictures / $t" | bc -l)" "$t" "$vs_ffmpeg" "$vs_mpeg2dec"
  done
  stats=$(mktemp)
  /usr/bin/time -v -o "$stats" "$decode" --quiet "$clip" > /dev/null 2>&1
  peak_kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$stats")
  rm -f "$stats"
  printf '%-38s peak memory %.1f MB (target < 32)\n' "$(basename "$clip")" "$(echo "$peak_kb / 1024" | bc -l)"
  unset times
done
echo "/ffmpeg, /mpeg2dec: median over the rounds of this decoder's time over theirs in the same"
echo "round (targets with the best table: <= 0.83 and <= 1.0)"
[ -z "${OTHER_DECODE:-}" ] || echo "other = $OTHER_DECODE"
