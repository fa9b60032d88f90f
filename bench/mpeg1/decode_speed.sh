#!/usr/bin/env bash
# Decoding speed of kelmira-decode against ffmpeg (one thread) on the same 720×576 clip with
# B pictures, both in one run, and kelmira-decode's peak memory.
#   bench/mpeg1/decode_speed.sh [BUILD_DIR] [CLIP] [OTHER_DECODE]
# Without CLIP (or with an empty one), scripts/make-clips --bench makes bench_720x576_30s.mpg
# into a temporary directory. OTHER_DECODE, another kelmira-decode binary (a copy of an
# earlier build), is timed in the same run for a before/after comparison.
# Targets: at least 0.5 × ffmpeg's pictures per second; peak memory under 32 MB.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
clip=${2:-}
other=${3:-}
decode=$build/bin/kelmira-decode
[ -x "$decode" ] || { echo "no $decode; build kelmira-decode first" >&2; exit 2; }
if [ -z "$clip" ]; then
  dir=$(mktemp -d)
  trap 'rm -rf "$dir"' EXIT
  "$root/scripts/make-clips" --bench "$dir" > /dev/null
  clip=$dir/bench_720x576_30s.mpg
fi

pictures=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$clip")
best() {  # best wall time in seconds of three runs of "$@"
  local best_time=""
  for _ in 1 2 3; do
    local start end t
    start=$(date +%s.%N)
    "$@" > /dev/null 2>&1
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc -l)
    if [ -z "$best_time" ] || [ "$(echo "$t < $best_time" | bc -l)" = 1 ]; then best_time=$t; fi
  done
  echo "$best_time"
}
[ -z "$other" ] || [ -x "$other" ] || { echo "no $other" >&2; exit 2; }
ours=$(best "$decode" --quiet "$clip")
[ -z "$other" ] || others=$(best "$other" --quiet "$clip")
theirs=$(best ffmpeg -v error -threads 1 -i "$clip" -map 0:v:0 -f null -)
stats=$(mktemp)
/usr/bin/time -v -o "$stats" "$decode" --quiet "$clip" > /dev/null 2>&1
peak_kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$stats")
rm -f "$stats"
printf 'clip            %s (%s pictures)\n' "$(basename "$clip")" "$pictures"
printf 'kelmira-decode  %.1f pictures/s (%.2f s)\n' "$(echo "$pictures / $ours" | bc -l)" "$ours"
if [ -n "$other" ]; then
  printf 'other build     %.1f pictures/s (%.2f s) %s\n' "$(echo "$pictures / $others" | bc -l)" "$others" "$other"
  printf 'speed vs other  %.3f\n' "$(echo "$others / $ours" | bc -l)"
fi
printf 'ffmpeg -threads 1  %.1f pictures/s (%.2f s)\n' "$(echo "$pictures / $theirs" | bc -l)" "$theirs"
printf 'ratio           %.2f (target >= 0.5)\n' "$(echo "$theirs / $ours" | bc -l)"
printf 'peak memory     %.1f MB (target < 32)\n' "$(echo "$peak_kb / 1024" | bc -l)"
