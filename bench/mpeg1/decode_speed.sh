#!/usr/bin/env bash
# Decoding speed of kelmira-decode against `ffmpeg -threads 1 -i CLIP -f null -` on the three
# benchmark clips (720x576 6 Mbit/s with B pictures, 352x240 VCD-like, 720x576 mandelbrot),
# with each kernel table this CPU runs, all in one run: five rounds, each timing ffmpeg and
# then every table once, and the best time of each kept. Also kelmira-decode's peak memory.
#   [OTHER_DECODE=BINARY] bench/mpeg1/decode_speed.sh [BUILD_DIR] [CLIP...]
# Without CLIPs, scripts/make-clips --bench makes them into BUILD_DIR/bench-clips (once).
# OTHER_DECODE, another kelmira-decode binary (a copy of an earlier build), is timed in the
# same rounds with its default table, for a before/after comparison.
# Targets: at least 1.2 × ffmpeg's pictures per second with the best table; peak memory
# under 32 MB.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
shift || true
decode=$build/bin/kelmira-decode
[ -x "$decode" ] || { echo "no $decode; build kelmira-decode first" >&2; exit 2; }
[ -z "${OTHER_DECODE:-}" ] || [ -x "$OTHER_DECODE" ] || { echo "no $OTHER_DECODE" >&2; exit 2; }
clips=("$@")
if [ ${#clips[@]} -eq 0 ]; then
  dir=$build/bench-clips
  names=(bench_720x576_30s.mpg bench_vcd_352x240_60s.mpg bench_mandelbrot_720x576_20s.mpg)
  for name in "${names[@]}"; do
    [ -f "$dir/$name" ] || { "$root/scripts/make-clips" --bench "$dir" > /dev/null; break; }
  done
  for name in "${names[@]}"; do clips+=("$dir/$name"); done
fi

cpus=()
for cpu in c sse2 avx2; do
  if "$decode" --quiet "--cpu=$cpu" "$root/tests/clips/intra_only_320x240.mpg" > /dev/null 2>&1; then
    cpus+=("$cpu")
  fi
done

seconds() {  # wall time of "$@" in seconds
  local start end
  start=$(date +%s.%N)
  "$@" > /dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
less() { [ "$(echo "$1 < $2" | bc -l)" = 1 ]; }

printf '%-34s %8s %-7s %10s %9s %8s\n' clip pictures decoder pictures/s seconds ratio
for clip in "${clips[@]}"; do
  pictures=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
    -of csv=p=0 "$clip")
  declare -A best=()
  decoders=(ffmpeg "${cpus[@]}")
  for _ in 1 2 3 4 5; do
    if [ -n "${OTHER_DECODE:-}" ]; then
      t=$(seconds "$OTHER_DECODE" --quiet "$clip")
      if [ -z "${best[other]:-}" ] || less "$t" "${best[other]}"; then best[other]=$t; fi
    fi
    t=$(seconds ffmpeg -nostdin -v error -threads 1 -i "$clip" -f null -)
    if [ -z "${best[ffmpeg]:-}" ] || less "$t" "${best[ffmpeg]}"; then best[ffmpeg]=$t; fi
    for cpu in "${cpus[@]}"; do
      t=$(seconds "$decode" --quiet "--cpu=$cpu" "$clip")
      if [ -z "${best[$cpu]:-}" ] || less "$t" "${best[$cpu]}"; then best[$cpu]=$t; fi
    done
  done
  [ -z "${OTHER_DECODE:-}" ] || decoders+=(other)
  for decoder in "${decoders[@]}"; do
    t=${best[$decoder]}
    printf '%-34s %8s %-7s %10.1f %9.3f %8.2f\n' "$(basename "$clip")" "$pictures" "$decoder" \
      "$(echo "$pictures / $t" | bc -l)" "$t" "$(echo "${best[ffmpeg]} / $t" | bc -l)"
  done
  stats=$(mktemp)
  /usr/bin/time -v -o "$stats" "$decode" --quiet "$clip" > /dev/null 2>&1
  peak_kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$stats")
  rm -f "$stats"
  printf '%-34s peak memory %.1f MB (target < 32)\n' "$(basename "$clip")" "$(echo "$peak_kb / 1024" | bc -l)"
  unset best
done
echo "ratio = ffmpeg's time / this decoder's time (target >= 1.2 with the best table)"
[ -z "${OTHER_DECODE:-}" ] || echo "other = $OTHER_DECODE"
