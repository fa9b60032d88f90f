#!/usr/bin/env bash
# Plays a clip in real time with `kelmira-decode --play` a few times and prints the player's
# own timing figures: pictures shown, late pictures, lateness median / 99th percentile /
# maximum, elapsed time against the clip's duration, and the display thread's CPU time
# while playing and while idle after the end (it must not poll an empty queue).
#
#   bench/engine/play_timing.sh [BUILD_DIR] [CLIP] [RUNS]
#
# Defaults: build/, tests/clips/ibp_352x240_25fps_10s.mpg, 3 runs. Figures are only
# meaningful on an otherwise idle machine.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
clip=${2:-tests/clips/ibp_352x240_25fps_10s.mpg}
runs=${3:-3}
tool="$build/bin/kelmira-decode"
[ -x "$tool" ] || { echo "no $tool: build kelmira-decode first" >&2; exit 1; }

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for run in $(seq 1 "$runs"); do
  echo "== run $run"
  "$tool" --play "$clip"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
