#!/usr/bin/env bash
# CPU cost of the Windows program playing a clip under Wine: starts a private Xvfb and a
# fresh Wine server, drops CLIP on kelmira.exe (tests/app's x_drive), waits out the clip,
# and prints the CPU seconds that the whole Wine process tree (the server, Wine's services
# and the player) spent, per second of video.
#
#   bench/app/windows_play_cpu.sh [WINDOWS_BIN] [CLIP] [SECONDS] [DEPTH]
#
# Defaults: build-windows/bin, a 30 s 720x576 MPEG-1 clip made with ffmpeg, 30 s, 24 bits.
# Needs the Linux build's build/bin/x_drive and the prefix scripts/build-windows made. Pin
# it to a core (taskset -c N) on a shared machine.
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=$(realpath "${1:-build-windows/bin}")
clip=${2:-}
seconds=${3:-30}
depth=${4:-24}
drive=build/bin/x_drive
[ -x "$drive" ] || { echo "no $drive: build the Linux tree first" >&2; exit 1; }
scratch=$(mktemp -d)
if [ -z "$clip" ]; then
  clip=$scratch/pal_30s.mpg
  ffmpeg -v error -nostdin -f lavfi -i "testsrc2=size=720x576:rate=25" -t "$seconds" \
    -c:v mpeg1video -b:v 5M -f mpeg "$clip"
fi
clip=$(realpath "$clip")
export WINEPREFIX=$PWD/build-windows/wine WINEDEBUG=-all WINEARCH=win32
wineserver -k 2> /dev/null || true
Xvfb :97 -screen 0 "1280x1024x$depth" -nolisten tcp > /dev/null 2>&1 &
xvfb=$!
trap 'wineserver -k 2> /dev/null || true; kill $xvfb 2> /dev/null || true; rm -rf "$scratch"' EXIT
export DISPLAY=:97
sleep 1

# CPU ticks of every process that runs in this prefix, dead children included.
tree_ticks() {
  local total=0 pid
  for pid in $(pgrep -f . || true); do
    tr '\0' '\n' < "/proc/$pid/environ" 2> /dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" || continue
    # utime stime cutime cstime: fields 14-17 after the name in parentheses.
    total=$((total + $(sed 's/.*) //' "/proc/$pid/stat" 2> /dev/null | awk '{print $12 + $13 + $14 + $15}' || echo 0)))
  done
  echo "$total"
}

wine "$bin/kelmira.exe" < /dev/null > /dev/null 2>&1 &
player=$!
for _ in $(seq 1 100); do "$drive" "$DISPLAY" window "$player" > /dev/null 2>&1 && break; sleep 0.3; done
sleep 2  # start-up done
before=$(tree_ticks)
"$drive" "$DISPLAY" drop "$player" "$clip" > /dev/null
sleep "$seconds"
after=$(tree_ticks)
hz=$(getconf CLK_TCK)
awk -v t=$((after - before)) -v hz="$hz" -v s="$seconds" \
  'BEGIN { printf "CPU %.2f s over %d s of video: %.3f CPU s per s\n", t / hz, s, t / hz / s }'
