#!/usr/bin/env bash
# Time from a file drop to the first picture on screen, for three clips, with the player of
# this build, or with the players listed in $1 separated by commas (to compare builds: their
# runs alternate). Each run starts the player afresh; the figure is the median of RUNS runs
# (default 9).
set -euo pipefail
cd "$(dirname "$0")/../.."
player=${1:-build/bin/kelmira}
runs=${RUNS:-9}
clips=tests/clips
exec build/bin/drop_to_picture "$player" "$runs" \
  352x240:"$PWD/$clips/ibp_352x240.mpg" \
  320x240:"$PWD/$clips/theora_vorbis_320x240.ogg" \
  720x576:"$PWD/$clips/pal_720x576.mpg"
