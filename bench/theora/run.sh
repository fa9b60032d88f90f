#!/usr/bin/env bash
# Theora decoding through TheoraSource against ffmpeg's single-threaded decoding of the same
# clip, and the cost of the picture copy on its own.
#
#   bench/theora/run.sh [BUILD_DIR] [CLIP]
# BUILD_DIR defaults to build/; CLIP to bench_theora_720x576_20s.ogg made by
# scripts/make-clips --bench into BUILD_DIR/bench-clips.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
clip=${2:-$build/bench-clips/bench_theora_720x576_20s.ogg}
if [ ! -f "$clip" ]; then
  "$repo/scripts/make-clips" --bench "$(dirname "$clip")" >/dev/null
fi
ninja -C "$build" theora_decode_bench >/dev/null
ninja -C "$build" theora_copy_bench >/dev/null 2>&1 || true

echo "clip: $clip"
best=""
for _ in 1 2 3; do
  start=$(date +%s.%N)
  ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -i "$clip" -f null -
  end=$(date +%s.%N)
  t=$(echo "$end - $start" | bc -l)
  if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
done
printf 'ffmpeg -threads 1 -f null: best of 3 runs %.3f s\n' "$best"
"$build/bin/theora_decode_bench" "$clip" 3
if [ -x "$build/bin/theora_copy_bench" ]; then
  "$build/bin/theora_copy_bench" --benchmark_min_time=0.2
fi
