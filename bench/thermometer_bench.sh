#!/usr/bin/env bash
# The thermometer figures, against the bus simulator with the sensors' real
# conversion times:
#   (a) a parasite-powered DS18B20 alone on a passive line: READS single reads,
#       the temperature set anew before each, by owtool and by digitemp
#       (digitemp_DS9097) side by side, each read judged against the value
#       set, and owsim's count of conversions a slot or reset cut short;
#   (b) a --watch round of three powered DS18B20 at 12 bits and at 9 bits,
#       with no latency: the median round time of each, and their ratio.
#
#   bench/thermometer_bench.sh [BUILD_DIR [READS]]     (defaults: build 100)
set -u

BUILD=${1:-build}
READS=${2:-100}
OWSIM=$BUILD/tools/owsim/owsim
OWTOOL=$BUILD/tools/owtool/owtool
ROUNDS=8  # watch rounds timed per resolution (the first, with its search, is left out)
for exe in "$OWSIM" "$OWTOOL"; do
  [[ -x $exe ]] || { echo "thermometer_bench: no $exe (build first, or give the build folder)" >&2; exit 2; }
done
HAVE_DIGITEMP=0; command -v digitemp_DS9097 >/dev/null && HAVE_DIGITEMP=1

WORK=$(mktemp -d /tmp/thermometer-bench.XXXXXX)
BACKGROUND=()
cleanup() {
  local pid
  for pid in "${BACKGROUND[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${BACKGROUND[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$WORK"
}
trap cleanup EXIT
export XDG_CACHE_HOME=$WORK/cache

# sim_start NAME OWSIM-ARGUMENTS...: owsim on its own link, fed by a FIFO.
sim_start() {
  local name=$1
  shift
  mkfifo "$WORK/$name.in"
  exec 8<>"$WORK/$name.in"
  "$OWSIM" --link "$WORK/$name.bus" "$@" <&8 >"$WORK/$name.out" 2>"$WORK/$name.err" &
  SIM_PID=$!
  BACKGROUND+=("$SIM_PID")
  for _ in $(seq 50); do [ -s "$WORK/$name.out" ] && break; sleep 0.1; done
}
sim_control() {  # NAME LINE: sends the line, waits (bounded) for its answer
  local before
  before=$(wc -l <"$WORK/$1.out")
  echo "$2" >"$WORK/$1.in"
  for _ in $(seq 50); do [ "$(wc -l <"$WORK/$1.out")" -gt "$before" ] && return; sleep 0.02; done
}
sim_stop() {  # NAME: ends the simulator and prints its parasite summary line
  kill -TERM "$SIM_PID" 2>/dev/null
  wait "$SIM_PID" 2>/dev/null
  grep '^owsim: parasite' "$WORK/$1.err"
}

# The temperature for read I: a new one each time, over the sensor's range,
# every one a sixteenth of a degree.
temperature() { awk -v i="$1" 'BEGIN { printf "%.4f", (((i * 37) % 1600) - 550) / 16 }'; }

echo "== (a) a parasite-powered DS18B20 alone on a passive line, $READS reads, a new temperature before each"
ROM=2811110A5E000057
for tool in owtool digitemp; do
  if [ "$tool" = digitemp ] && ((!HAVE_DIGITEMP)); then echo "digitemp: not installed"; continue; fi
  sim_start "$tool" --device "DS18B20:20:$ROM:parasite"
  if [ "$tool" = digitemp ]; then
    timeout 60 digitemp_DS9097 -q -s "$WORK/$tool.bus" -i -c "$WORK/digitemp.conf" >/dev/null 2>&1
  fi
  right=0 wrong=0 failed=0 start=$(date +%s%N)
  for i in $(seq "$READS"); do
    want=$(temperature "$i")
    sim_control "$tool" "set $want"
    if [ "$tool" = owtool ]; then
      got=$(timeout 30 "$OWTOOL" --json "$WORK/$tool.bus" read 2>/dev/null | grep -o '"celsius":[-0-9.e]*' | cut -d: -f2)
    else
      got=$(timeout 30 digitemp_DS9097 -q -s "$WORK/$tool.bus" -c "$WORK/digitemp.conf" -t 0 -o "%.4C" 2>/dev/null | tail -n 1)
    fi
    if [ -z "$got" ]; then
      failed=$((failed + 1))
    elif awk -v a="$got" -v b="$want" 'BEGIN { exit !((a - b) < 0.0001 && (b - a) < 0.0001) }'; then
      right=$((right + 1))
    else
      wrong=$((wrong + 1))
      echo "  $tool read $got where $want was set"
    fi
  done
  seconds=$(awk -v ns=$(($(date +%s%N) - start)) 'BEGIN { printf "%.1f", ns / 1e9 }')
  summary=$(sim_stop "$tool")
  printf '%-8s %3d of %d right, %d wrong, %d failed, in %s s; owsim: %s\n' "$tool" "$right" "$READS" "$wrong" \
    "$failed" "$seconds" "${summary#owsim: parasite $ROM: }"
done

echo
echo "== (b) a --watch round of three powered DS18B20, no latency, real conversion times"
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
declare -A ROUND
for bits in 12 9; do
  sim_start "watch$bits" --device DS18B20:21.5 --device DS18B20:-10.125 --device DS18B20:23.5
  "$OWTOOL" "$WORK/watch$bits.bus" configure --resolution "$bits" >/dev/null 2>&1
  # A period of 1 ms: each round starts as the last ends, so a round's time
  # is the time between two lines.
  # owtool writes each round as it ends; each line is stamped as it comes.
  timeout 60 "$OWTOOL" --json --watch 0.001 "$WORK/watch$bits.bus" read 2>/dev/null | {
    for _ in $(seq $((ROUNDS + 1))); do read -r _ || break; date +%s%N; done >"$WORK/stamps$bits"
  }
  ROUND[$bits]=$(awk 'NR > 1 { print ($1 - previous) / 1e6 } { previous = $1 }' "$WORK/stamps$bits" | median)
  sim_stop "watch$bits" >/dev/null
  printf '%2d bits: a round takes %.1f ms (median of %d)\n' "$bits" "${ROUND[$bits]}" "$ROUNDS"
done
awk -v a="${ROUND[9]}" -v b="${ROUND[12]}" 'BEGIN { printf "9 bits / 12 bits: %.2f (target: at most 0.30)\n", a / b }'
