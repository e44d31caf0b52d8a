#!/usr/bin/env bash
# owtool serve's cost over time: three sensors on owsim, one round a second,
# publishing to a mosquitto broker and scraped by curl every 5 s. Prints the
# share of a core it used and its resident memory at the start and the end.
#
#   bench/serve_bench.sh [BUILD_DIR [SECONDS]]     (defaults: build 600)
#
# Target: under 1% of a core, and no growth of the memory over 10 minutes.
# Not part of CI (it runs for SECONDS); everything binds to 127.0.0.1.
set -u

BUILD=${1:-build}
SECONDS_TO_RUN=${2:-600}
OWSIM=$BUILD/tools/owsim/owsim
OWTOOL=$BUILD/tools/owtool/owtool
for tool in mosquitto curl python3; do
  command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || { echo "$tool is not installed" >&2; exit 1; }
done
[ -x /usr/sbin/mosquitto ] && mosquitto=/usr/sbin/mosquitto || mosquitto=$(command -v mosquitto)

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

broker_port=$(free_port)
metrics_port=$(free_port)
printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\n' "$broker_port" >"$work/mosquitto.conf"
"$mosquitto" -c "$work/mosquitto.conf" >"$work/mosquitto.log" 2>&1 &
pids+=($!)
timeout 3600 "$OWSIM" --device DS18B20:21.5 --device DS18B20:-10.125 --device DS18S20:23.5 --drift \
  --link "$work/bus" </dev/null >"$work/sim.out" 2>&1 &
pids+=($!)
sleep 1
"$OWTOOL" --interval 1 --mqtt "127.0.0.1:$broker_port" --metrics "127.0.0.1:$metrics_port" "$work/bus" serve \
  >"$work/serve.out" 2>"$work/serve.err" &
serve=$!
pids+=("$serve")

ticks() { awk '{print $14 + $15}' "/proc/$serve/stat"; }
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$serve/status"; }
# Settle: the first search and the broker's connection.
sleep 10
start_ticks=$(ticks)
start_rss=$(rss_kb)
start=$(date +%s)
scrapes=0 failed=0
minute=0
while [ $(($(date +%s) - start)) -lt "$SECONDS_TO_RUN" ]; do
  sleep 5
  if [ $((($(date +%s) - start) / 60)) -gt "$minute" ]; then
    minute=$((minute + 1))
    echo "  RSS after ${minute} min: $(rss_kb) kB"
  fi
  if curl -sf "http://127.0.0.1:$metrics_port/metrics" >/dev/null; then
    scrapes=$((scrapes + 1))
  else
    failed=$((failed + 1))
  fi
  kill -0 "$serve" 2>/dev/null || { echo "owtool serve ended: $(cat "$work/serve.err")" >&2; exit 1; }
done
elapsed=$(($(date +%s) - start))
used=$(($(ticks) - start_ticks))
end_rss=$(rss_kb)
hz=$(getconf CLK_TCK)
echo "owtool serve, 3 sensors, --interval 1, MQTT and /metrics, ${elapsed} s:"
awk -v used="$used" -v hz="$hz" -v s="$elapsed" 'BEGIN { printf "  CPU: %.3f%% of a core (%d ticks at %d Hz)\n", 100 * used / hz / s, used, hz }'
echo "  RSS: ${start_rss} kB at the start, ${end_rss} kB at the end"
echo "  scrapes: $scrapes answered, $failed failed"
echo "  sensor failures: $(grep -Ec '^owtool: [0-9A-F]{16}' "$work/serve.err"), warnings: $(grep -c '^owtool: warning' "$work/serve.err")"
