#!/usr/bin/env bash
# The main job: installs what is missing, builds, starts the bus simulator
# with one DS18B20 whose temperature drifts slowly, and runs heatview on its
# port. With a display the window opens (close it to stop). Without one,
# heatview runs on a private X server for about 20 s; the script then saves a
# screenshot of the window, prints the taskbar text and exits.
# With real hardware, run the program on the port instead: build-run/heatview/heatview /dev/ttyUSB0
set -euo pipefail
cd "$(dirname "$0")/.."

# Only what showing heatview needs: no tests, no owtool (and so none of
# GoogleTest or libmosquitto). In a folder of its own, so that
# these choices never stay in the cache of build/, where scripts/test.sh and
# a build by hand expect everything.
bash scripts/setup.sh run
cmake -S . -B build-run -DWIRELINK_BUILD_HEATVIEW=ON -DWIRELINK_BUILD_TESTS=OFF -DWIRELINK_BUILD_OWTOOL=OFF >/dev/null
cmake --build build-run -j "$(nproc 2>/dev/null || echo 2)" --target heatview owsim

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

build-run/tools/owsim/owsim --device DS18B20:21.5 --drift >"$work/owsim.out" 2>"$work/owsim.err" &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/owsim.out" ] && break; sleep 0.1; done
port=$(head -n 1 "$work/owsim.out")
echo "bus simulator: one DS18B20 near 21.5 °C, drifting slowly, on $port"

if [ -n "${DISPLAY:-}" ]; then
  echo "heatview $port  (close the window to stop)"
  build-run/heatview/heatview "$port"
  exit 0
fi

# No display: a private X server, a screenshot and the taskbar text.
Xvfb -displayfd 9 -screen 0 800x600x24 -nolisten tcp -noreset 9>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n 1 "$work/display")"
export XDG_RUNTIME_DIR="$work"
echo "no display: running heatview on a private X server ($DISPLAY) for 20 s"
build-run/heatview/heatview "$port" &
hv=$!
pids+=($hv)
window=""
for _ in $(seq 100); do
  window=$(xdotool search --name '^Heatview$' 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] && break
  sleep 0.1
done
if [ -z "$window" ]; then
  echo "heatview did not open its window" >&2
  exit 1
fi
for s in $(seq 20 -1 1); do
  title=$(xprop -id "$window" _NET_WM_ICON_NAME 2>/dev/null | sed -n 's/.*= "\(.*\)"$/\1/p')
  printf '\r%2d s  taskbar: %-40s' "$s" "${title:-…}"
  sleep 1
done
echo
shot=${HEATVIEW_SCREENSHOT:-$PWD/heatview.png}
import -window "$window" "$shot"
title=$(xprop -id "$window" _NET_WM_ICON_NAME | sed -n 's/.*= "\(.*\)"$/\1/p')
echo "taskbar text: $title"
echo "screenshot:   $shot"
kill "$hv"
