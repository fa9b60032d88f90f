#!/usr/bin/env bash
# Takes docs/screenshot.png: the player in a private Xvfb, four seconds into the 10 s clip.
#   tests/app/make_screenshot.sh BUILD_DIR
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
bin=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)/bin
exec 3< <(Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null & echo "pid $!")
read -r _ server <&3
read -r number <&3
display=:$number
trap 'kill "$player" "$server" 2>/dev/null || true' EXIT
DISPLAY=$display NO_AT_BRIDGE=1 "$bin/kelmira" &
player=$!
"$bin/x_drive" "$display" drop "$player" "$repo/tests/clips/ibp_352x240_25fps_10s.mpg"
sleep 4.3
read -r _ x y w h < <("$bin/x_drive" "$display" window "$player")
"$bin/x_drive" "$display" shot "$x" "$y" "$w" "$h" /tmp/kelmira-screenshot.ppm
ffmpeg -nostdin -loglevel error -y -i /tmp/kelmira-screenshot.ppm "$repo/docs/screenshot.png"
rm -f /tmp/kelmira-screenshot.ppm
echo "wrote $repo/docs/screenshot.png"
