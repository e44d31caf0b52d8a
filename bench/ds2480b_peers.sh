#!/usr/bin/env bash
# owtool beside digitemp_DS9097U on owsim's DS2480B at 16 ms of USB latency,
# with the sensors' real conversion times and three devices, one of them
# parasite-powered:
#   scan: `owtool PORT scan` (the whole process) beside `digitemp_DS9097U -i`;
#   read: `owtool PORT read --sensor A --sensor B --sensor C` beside
#         `digitemp_DS9097U -a` (its configuration made by -i beforehand).
# Medians of RUNS runs each, the ratios beside their targets (scan at most
# 0.6 times digitemp's, read at most 0.5 times), and owsim's round trips per
# run from its summary (each method on a simulator of its own).
#
#   bench/ds2480b_peers.sh [BUILD_DIR [RUNS]]      (defaults: build 5)
#
# owtool is told its adapter (--adapter ds2480b), so that the figures are
# the master's, whatever the detection at open would cost.
#
# Not part of CI. Every command runs under `timeout`, so nothing hangs.
set -u

BUILD=${1:-build}
RUNS=${2:-5}
OWSIM=$BUILD/tools/owsim/owsim
OWTOOL=$BUILD/tools/owtool/owtool
LATENCY_MS=16
RUN_TIMEOUT=60    # seconds for one run of any program
SIM_TIMEOUT=1800  # seconds any one simulator may live

for exe in "$OWSIM" "$OWTOOL"; do
  [[ -x $exe ]] || { echo "ds2480b_peers: no $exe (build first, or give the build folder)" >&2; exit 2; }
done
[[ $RUNS =~ ^[1-9][0-9]*$ ]] || { echo "ds2480b_peers: RUNS is a positive whole number" >&2; exit 2; }
command -v digitemp_DS9097U >/dev/null || { echo "ds2480b_peers: no digitemp_DS9097U (apt install digitemp)" >&2; exit 2; }

# owsim's codes for these devices, in the order given.
ROMS=(2811110A5E000057 2822220A5E000029 1011110A5E0000B2)
DEVICE_ARGS=(--device DS18B20:21.5 --device DS18B20:-3.0625:parasite --device DS18S20:-10.5)

WORK=$(mktemp -d /tmp/ds2480b-peers.XXXXXX)
SIM_PID=""
cleanup() {
  [[ -n $SIM_PID ]] && { kill -TERM "$SIM_PID" 2>/dev/null; wait "$SIM_PID" 2>/dev/null; }
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

now() { printf '%s\n' "$EPOCHREALTIME"; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) printf "%.3f\n", v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# start_sim NAME: a fresh DS2480B simulator; sets SIM_PID, PORT and SIM_ERR.
start_sim() {
  PORT=$WORK/$1.port
  SIM_ERR=$WORK/$1.err
  timeout "$SIM_TIMEOUT" "$OWSIM" --adapter ds2480b --latency-ms "$LATENCY_MS" "${DEVICE_ARGS[@]}" \
    --link "$PORT" </dev/null >/dev/null 2>"$SIM_ERR" &
  SIM_PID=$!
  local tries
  for ((tries = 0; tries < 100; tries++)); do
    [[ -e $PORT ]] && return 0
    kill -0 "$SIM_PID" 2>/dev/null || break
    sleep 0.05
  done
  echo "ds2480b_peers: owsim did not start: $(cat "$SIM_ERR")" >&2
  exit 1
}

stop_sim() {
  kill -TERM "$SIM_PID" 2>/dev/null
  wait "$SIM_PID" 2>/dev/null
  SIM_PID=""
}

# The round trips owsim counted, from its summary.
round_trips() { grep -o '[0-9]* round trips' "$SIM_ERR" | tail -1 | awk '{ print $1 }'; }

# measure NAME SETUP COMMAND...: RUNS timed runs of COMMAND on a simulator of
# its own (after SETUP, untimed, when it is not "-"); prints "MEDIAN
# TRIPS_PER_RUN FAILED_RUNS" and keeps the last run's output in $WORK/NAME.out.
measure() {
  local name=$1 setup=$2 i start end rc failed=0 times=() trips
  shift 2
  start_sim "$name"
  [[ $setup == - ]] || timeout "$RUN_TIMEOUT" bash -c "$setup" >/dev/null 2>&1
  local before
  before=0
  for ((i = 0; i < RUNS; i++)); do
    start=$(now)
    timeout "$RUN_TIMEOUT" "$@" >"$WORK/$name.out" 2>&1; rc=$?
    end=$(now)
    ((rc == 0)) || failed=$((failed + 1))
    times+=("$(elapsed "$start" "$end")")
  done
  stop_sim
  trips=$(round_trips)
  if [[ $setup != - ]]; then
    # The setup's own round trips, counted on a simulator of their own.
    start_sim "$name-setup"
    timeout "$RUN_TIMEOUT" bash -c "$setup" >/dev/null 2>&1
    stop_sim
    before=$(round_trips)
  fi
  printf '%s %s %s\n' "$(printf '%s\n' "${times[@]}" | median)" \
    "$(awk -v t="${trips:-0}" -v b="${before:-0}" -v n="$RUNS" 'BEGIN { printf "%.1f", (t - b) / n }')" "$failed"
}

DT_CONF=$WORK/digitemprc

read -r owtool_scan owtool_scan_trips owtool_scan_failed < <(measure owtool-scan - "$OWTOOL" --adapter ds2480b "$WORK/owtool-scan.port" scan)
read -r dt_scan dt_scan_trips dt_scan_failed < <(measure dt-scan - digitemp_DS9097U -q -s "$WORK/dt-scan.port" -c "$WORK/dt-scan.conf" -i)
read -r owtool_read owtool_read_trips owtool_read_failed < <(measure owtool-read - "$OWTOOL" --adapter ds2480b "$WORK/owtool-read.port" read \
  --sensor "${ROMS[0]}" --sensor "${ROMS[1]}" --sensor "${ROMS[2]}")
read -r dt_read dt_read_trips dt_read_failed < <(measure dt-read \
  "digitemp_DS9097U -q -s $WORK/dt-read.port -c $DT_CONF -i" \
  digitemp_DS9097U -q -s "$WORK/dt-read.port" -c "$DT_CONF" -a)

# Three decimals, and the verdict on them: a ratio shown as 0.60 may be 0.603.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "-" }'; }
verdict() { awk -v r="$1" -v t="$2" 'BEGIN { print (r != "-" && r <= t) ? "met" : "missed" }'; }

echo "owsim --adapter ds2480b --latency-ms $LATENCY_MS, real conversion times, 3 devices (one parasite-powered), medians of $RUNS"
printf '%-44s %9s %14s %12s\n' "method" "median s" "round trips" "failed runs"
printf '%-44s %9s %14s %12s\n' "owtool PORT scan" "$owtool_scan" "$owtool_scan_trips" "$owtool_scan_failed"
printf '%-44s %9s %14s %12s\n' "digitemp_DS9097U -i" "$dt_scan" "$dt_scan_trips" "$dt_scan_failed"
printf '%-44s %9s %14s %12s\n' "owtool PORT read --sensor A --sensor B --sensor C" "$owtool_read" "$owtool_read_trips" "$owtool_read_failed"
printf '%-44s %9s %14s %12s\n' "digitemp_DS9097U -a" "$dt_read" "$dt_read_trips" "$dt_read_failed"
scan_ratio=$(ratio "$owtool_scan" "$dt_scan")
read_ratio=$(ratio "$owtool_read" "$dt_read")
echo "scan: owtool/digitemp = $scan_ratio (target at most 0.60: $(verdict "$scan_ratio" 0.6))"
echo "read: owtool/digitemp = $read_ratio (target at most 0.50: $(verdict "$read_ratio" 0.5))"
echo "last owtool read:"
sed 's/^/  /' "$WORK/owtool-read.out"
echo "last digitemp -a:"
sed 's/^/  /' "$WORK/dt-read.out"
