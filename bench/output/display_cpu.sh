#!/usr/bin/env bash
# Where the player's CPU goes on X11 and on Wayland: plays one clip with `kelmira FILE` in a
# private Xvfb and in a private headless weston (pixman renderer), the player pinned to one
# core and the server to another, and prints the CPU seconds of the player's window thread
# (GTK, the paint), of its engine threads (decode and display) and of the rest, and the
# server's. With PERF=1 it also records the window thread with perf and prints its hottest
# functions (PERF_SORT=dso for a library breakdown). WESTON_RENDERER=gl uses weston's GL
# renderer (through Mesa) instead of pixman. BACKENDS=x11 or BACKENDS=wayland plays on that
# server only.
#
#   bench/output/display_cpu.sh [BUILD_DIR] [CLIP] [PLAYER_CORE] [SERVER_CORE]
#
# Defaults: build/, tests/clips/ibp_352x240_25fps_10s.mpg, cores 2 and 3. Figures are only
# meaningful on an otherwise idle machine.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
clip=$(realpath "${2:-tests/clips/ibp_352x240_25fps_10s.mpg}")
player_core=${3:-2}
server_core=${4:-3}
player_bin=$build/bin/kelmira
[ -x "$player_bin" ] || { echo "no $player_bin: build kelmira first" >&2; exit 1; }
module=$build/tests/app/kelmira_weston_control.so  # a seat for weston, when it was built
seconds=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$clip")
work=$(mktemp -d)
server=""
player=""
cleanup() {
  [ -n "$player" ] && kill "$player" 2> /dev/null
  [ -n "$server" ] && kill "$server" 2> /dev/null
  wait 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT
ticks=$(getconf CLK_TCK)

sum() { awk 'BEGIN { s = 0; for (i = 1; i < ARGC; ++i) s += ARGV[i]; printf "%.2f", s }' "$@"; }

cpu_of() {  # /proc/PID/stat or task stat file → CPU seconds (user + system)
  awk -v t="$ticks" '{ sub(/^.*\) /, ""); printf "%.2f", ($12 + $13) / t }' "$1"
}

report() {  # backend name
  local main=0 engine=0 other=0 thread seconds_used
  for thread in /proc/"$player"/task/*; do
    seconds_used=$(cpu_of "$thread/stat")
    if [ "$(basename "$thread")" = "$player" ]; then
      main=$seconds_used
    elif [ "$(cat "$thread/comm")" = kelmira ]; then
      engine=$(sum "$engine" "$seconds_used")
    else
      other=$(sum "$other" "$seconds_used")
    fi
  done
  local total
  total=$(cpu_of /proc/"$player"/stat)
  # A thread that has ended (the decode thread at the end of the clip, the opener) counts
  # only in the process's total.
  printf '%-14s player %5.2f s: window thread %5.2f, engine threads %5.2f, ended threads %5.2f, other threads %5.2f; server %5.2f s\n' \
    "$1" "$total" "$main" "$engine" "$(sum "$total" -"$main" -"$engine" -"$other")" "$other" \
    "$(cpu_of /proc/"$server"/stat)"
}

play() {  # backend name, environment assignments...
  local name=$1
  shift
  env "$@" NO_AT_BRIDGE=1 taskset -c "$player_core" "$player_bin" "$clip" > "$work/$name.log" 2>&1 &
  player=$!
  if [ "${PERF:-0}" = 1 ]; then
    perf record -q -e cpu-clock -F 499 -g -t "$player" -o "$work/$name.perf" \
      -- sleep "$(sum "$seconds" 2)" > /dev/null 2>&1
  else
    sleep "$(sum "$seconds" 2)"  # start-up and the whole clip
  fi
  report "$name"
  if [ "${PERF:-0}" = 1 ]; then
    perf report -q -i "$work/$name.perf" --no-children --sort "${PERF_SORT:-symbol}" --stdio -g none 2> /dev/null |
      grep -v '^$' | head -12 | sed "s/^/  $name perf: /"
  fi
  kill "$player"
  wait "$player" 2> /dev/null || true
  player=""
}

echo "clip $clip ($seconds s); player on core $player_core, server on core $server_core"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"

backends=${BACKENDS:-x11 wayland}
if [[ " $backends " == *" x11 "* ]]; then
  exec 3< <(taskset -c "$server_core" Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp \
    2> /dev/null & echo "pid $!")
  read -r _ server <&3
  read -r number <&3
  play x11 DISPLAY=":$number" GDK_BACKEND=x11
  kill "$server"
  wait "$server" 2> /dev/null || true
  server=""
fi

if [[ " $backends " == *" wayland "* ]]; then
  runtime=$work/runtime
  mkdir -m 700 "$runtime"
  modules=()
  [ -f "$module" ] && modules=("--modules=$module")
  XDG_RUNTIME_DIR=$runtime KELMIRA_WESTON_CONTROL=$runtime/control taskset -c "$server_core" \
    weston --backend=headless-backend.so --use-"${WESTON_RENDERER:-pixman}" --width=1280 --height=1024 \
    --socket=wayland-bench --idle-time=0 --no-config "${modules[@]}" > "$work/weston.log" 2>&1 &
  server=$!
  for _ in $(seq 100); do [ -S "$runtime/wayland-bench" ] && break; sleep 0.1; done
  play "wayland-${WESTON_RENDERER:-pixman}" XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY=wayland-bench GDK_BACKEND=wayland
fi
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
