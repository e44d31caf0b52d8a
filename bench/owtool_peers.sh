#!/usr/bin/env bash
# owtool beside the other programs that read DS18B20/DS18S20 sensors through
# a passive serial adapter: digitemp (digitemp_DS9097) and OWFS (owserver with
# owread), all against the bus simulator, and all printed as figures.
#   (a) reliability: READS single reads of three sensors at known, fixed
#       temperatures on a clean line, with flipped echoes and with lost ones;
#   (b) speed through a 16 ms adapter with the sensors' real conversion times,
#       every timed read checked for fresh values (the temperatures change
#       between reads);
#   (c) whether owtool's read of named sensors searches the bus at all;
#   (d) eight sensors through a 16 ms adapter: owtool --watch rounds beside
#       OWFS's simultaneous conversion and one owread of every latesttemp.
#
# OWBENCH_SPEED_ONLY=1 leaves (a) out.
#
#   bench/owtool_peers.sh [BUILD_DIR [READS]]      (defaults: build 100)
#
# Not part of CI: with lost echoes each peer waits out its serial time-out
# (about 5 s) for every echo lost, so the whole run takes half an hour or more
# at 100 reads. Every external command runs under `timeout`, so nothing hangs,
# and one program's reads under one condition stop after OWBENCH_BUDGET
# seconds (default 1800; the table then says how many were made).
# OWBENCH_SEED=N repeats a run's noise seeds.
set -u

BUILD=${1:-build}
READS=${2:-100}
OWSIM=$BUILD/tools/owsim/owsim
OWTOOL=$BUILD/tools/owtool/owtool
READ_TIMEOUT=30      # seconds for one read by any program
SIM_TIMEOUT=7200     # seconds any one simulator or server may live
TOLERANCE=0.07       # degrees: a value further from the set temperature is wrong
SPEED_READS=5        # timed reads per peer method in (b)
WATCH_LINES=10       # owtool --watch rounds in (b): the first, then 9 intervals
BUDGET=${OWBENCH_BUDGET:-1800}  # seconds for one program's reads under one condition

for exe in "$OWSIM" "$OWTOOL"; do
  [[ -x $exe ]] || { echo "owtool_peers: no $exe (build first, or give the build folder)" >&2; exit 2; }
done
[[ $READS =~ ^[1-9][0-9]*$ ]] || { echo "owtool_peers: READS is a positive whole number" >&2; exit 2; }

# The three sensors, with explicit codes so that every owsim, and digitemp's
# configuration, see the same devices.
ROMS=(28A1B2C3D4E5015B 28A1B2C3D4E502B9 10A1B2C3D4E50302)
KINDS=(DS18B20 DS18B20 DS18S20)
TEMPS=(21.5 -10.125 23.5)
DEVICE_ARGS=()
for i in 0 1 2; do DEVICE_ARGS+=(--device "${KINDS[i]}:${TEMPS[i]}:${ROMS[i]}"); done

HAVE_DIGITEMP=0; command -v digitemp_DS9097 >/dev/null && HAVE_DIGITEMP=1
HAVE_OWFS=0; command -v owserver >/dev/null && command -v owread >/dev/null && command -v owwrite >/dev/null && HAVE_OWFS=1
HAVE_JQ=0; command -v jq >/dev/null && HAVE_JQ=1
HAVE_SENSOR=0; "$OWTOOL" --help 2>/dev/null | grep -q -- --sensor && HAVE_SENSOR=1
HAVE_WATCH=0; "$OWTOOL" --help 2>/dev/null | grep -q -- --watch && HAVE_WATCH=1

WORK=$(mktemp -d /tmp/owtool-peers.XXXXXX)
BACKGROUND=()   # every process this script started and has not yet ended

cleanup() {
  local pid
  for pid in "${BACKGROUND[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${BACKGROUND[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

now() { printf '%s\n' "$EPOCHREALTIME"; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) printf "%.3f\n", v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
forget() {  # takes a process that has ended off the list of those to end
  local pid keep=()
  for pid in "${BACKGROUND[@]}"; do [[ $pid == "$1" ]] || keep+=("$pid"); done
  BACKGROUND=("${keep[@]}")
}

# ---- The simulator ------------------------------------------------------------

# start_sim NAME OWSIM_ARGS...: sets SIM_PID, SIM_LINK (the port), SIM_CTL (a
# descriptor for control lines), SIM_OUT (its replies) and SIM_ERR (its summary).
start_sim() {
  local name=$1; shift
  SIM_LINK=$WORK/$name.port
  SIM_OUT=$WORK/$name.out
  SIM_ERR=$WORK/$name.err
  local ctl=$WORK/$name.ctl
  mkfifo "$ctl"
  timeout "$SIM_TIMEOUT" "$OWSIM" "$@" --link "$SIM_LINK" <"$ctl" >"$SIM_OUT" 2>"$SIM_ERR" &
  SIM_PID=$!
  BACKGROUND+=("$SIM_PID")
  exec {SIM_CTL}>"$ctl"
  local tries
  for ((tries = 0; tries < 100; tries++)); do
    [[ -e $SIM_LINK ]] && return 0
    kill -0 "$SIM_PID" 2>/dev/null || break
    sleep 0.05
  done
  echo "owtool_peers: owsim did not start: $(cat "$SIM_ERR")" >&2
  exit 1
}

# Ends the simulator with SIGTERM; its summary stays in SIM_ERR.
stop_sim() {
  exec {SIM_CTL}>&-
  kill -TERM "$SIM_PID" 2>/dev/null
  wait "$SIM_PID" 2>/dev/null
  forget "$SIM_PID"
}

# set_temps K: every sensor to its base temperature plus K degrees, waiting
# (at most 5 s) for owsim's "ok" to each, so that the next read sees them.
set_temps() {
  local before i tries
  before=$(grep -c '^ok' "$SIM_OUT")
  for i in 0 1 2; do
    echo "set ${ROMS[i]} $(awk -v t="${TEMPS[i]}" -v k="$1" 'BEGIN { print t + k }')" >&"$SIM_CTL"
  done
  for ((tries = 0; tries < 500; tries++)); do
    (($(grep -c '^ok' "$SIM_OUT") >= before + 3)) && return 0
    sleep 0.01
  done
  echo "owtool_peers: owsim did not take the new temperatures" >&2
  exit 1
}

# Expectations for judge(): each ROM with the values accepted for it, the
# base temperatures plus each offset given.
expect() {
  local i k out=() values
  for i in 0 1 2; do
    values=()
    for k in "$@"; do values+=("$(awk -v t="${TEMPS[i]}" -v k="$k" 'BEGIN { print t + k }')"); done
    out+=("${ROMS[i]}=$(IFS=,; echo "${values[*]}")")
  done
  echo "${out[*]}"
}

# judge EXPECTATIONS: reads "ROM VALUE" lines (one read) and prints
# "COMPLETE WRONG": 1 0 when every sensor has a value and none is wrong. A
# value further than TOLERANCE from every accepted one is wrong, and so is a
# value for a code that is not on the line.
judge() {
  awk -v want="$1" -v tol="$TOLERANCE" '
    BEGIN { n = split(want, parts, " "); for (i = 1; i <= n; i++) { split(parts[i], kv, "="); accepted[kv[1]] = kv[2] } }
    NF >= 2 && $2 ~ /^-?[0-9]+(\.[0-9]+)?([eE][-+]?[0-9]+)?$/ {
      rom = toupper($1)
      if (!(rom in accepted)) { wrong = 1; next }
      ok = 0
      m = split(accepted[rom], values, ",")
      for (j = 1; j <= m; j++) { d = $2 - values[j]; if (d < 0) d = -d; if (d <= tol) ok = 1 }
      if (!ok) wrong = 1
      got[rom] = 1
    }
    END { complete = 1; for (r in accepted) if (!(r in got)) complete = 0; print complete, wrong + 0 }'
}

# ---- One read by each program, as "ROM VALUE" lines ------------------------------

owtool_values() {  # owtool's JSON (one document a line) to "ROM VALUE"
  if ((HAVE_JQ)); then
    jq -r '.sensors[]? | select(.celsius != null) | "\(.rom) \(.celsius)"' 2>/dev/null
  else
    grep -o '"rom":"[0-9A-Fa-f]\{16\}"[^{}]*"celsius":[-0-9.eE+]*' |
      sed 's/"rom":"\([^"]*\)".*"celsius":\(.*\)/\1 \2/'
  fi
}

# Every read the time-out ended is counted here, one line each.
KILLED=$WORK/killed
: >"$KILLED"
note_timeout() { (($1 == 124)) && echo "$2" >>"$KILLED"; return 0; }

read_owtool() {  # PORT [more arguments after "read"]
  local port=$1 out rc; shift
  out=$(timeout "$READ_TIMEOUT" "$OWTOOL" --json "$port" read "$@" 2>/dev/null); rc=$?
  note_timeout $rc owtool
  printf '%s\n' "$out" | owtool_values
}

read_digitemp() {  # PORT CONFIG
  local out rc
  out=$(timeout "$READ_TIMEOUT" digitemp_DS9097 -q -s "$1" -c "$2" -a -o "%R %.4C" 2>/dev/null); rc=$?
  note_timeout $rc digitemp
  # A digitemp ended mid-read leaves the port at 115200 baud, and every later
  # digitemp then fails to open it ("owAcquire: failed to set attributes"):
  # the port goes back to 9600 baud, as a replugged adapter would come up.
  ((rc == 124)) && timeout 5 stty -F "$1" 9600 2>/dev/null
  printf '%s\n' "$out" | awk 'NF == 2 && $1 ~ /^[0-9A-F]+$/ && length($1) == 16'
}

owfs_id() { echo "${1:0:2}.${1:2:12}"; }  # OWFS names a device family.serial, without the CRC

read_owfs() {  # ADDRESS FIELD: FIELD of each sensor, uncached, one owread each
  local rom value
  for rom in "${ROMS[@]}"; do
    value=$(timeout "$READ_TIMEOUT" owread -s "$1" "/uncached/$(owfs_id "$rom")/$2" 2>/dev/null) || {
      note_timeout $? owread
      continue
    }
    echo "$rom ${value//[[:space:]]/}"
  done
}

read_owfs_simultaneous() {  # ADDRESS PAUSE: one conversion for all, PAUSE seconds, then each latesttemp
  timeout "$READ_TIMEOUT" owwrite -s "$1" /simultaneous/temperature 1 2>/dev/null || return 0
  [[ $2 == 0 ]] || sleep "$2"
  read_owfs "$1" latesttemp
}

# ---- owserver --------------------------------------------------------------------

# start_owserver PORT: sets OWS_PID and OWS_ADDRESS once it answers (an owdir
# of its settings, which touches no bus). Fails after three ports or 30 s.
start_owserver() {
  local attempt tries
  for ((attempt = 0; attempt < 3; attempt++)); do
    OWS_ADDRESS=127.0.0.1:$((20000 + RANDOM % 20000))
    timeout "$SIM_TIMEOUT" owserver --passive="$1" -p "$OWS_ADDRESS" --foreground >"$WORK/owserver.out" 2>"$WORK/owserver.err" &
    OWS_PID=$!
    BACKGROUND+=("$OWS_PID")
    for ((tries = 0; tries < 100; tries++)); do
      timeout 5 owdir -s "$OWS_ADDRESS" /settings >/dev/null 2>&1 && return 0
      kill -0 "$OWS_PID" 2>/dev/null || break
      sleep 0.1
    done
    stop_owserver
  done
  echo "owtool_peers: owserver did not start: $(tail -n 3 "$WORK/owserver.err")" >&2
  return 1
}

stop_owserver() {
  kill -TERM "$OWS_PID" 2>/dev/null
  wait "$OWS_PID" 2>/dev/null
  forget "$OWS_PID"
}

# ---- The start: versions, and what each prints on a clean line ----------------------

SEED_BASE=${OWBENCH_SEED:-$(($(date +%s) % 100000))}
echo "owtool and its peers, $(date -u +%Y-%m-%dT%H:%M:%SZ), $READS reads per condition"
echo "owtool:   $("$OWTOOL" --version 2>&1 | head -n 1)"
if ((HAVE_DIGITEMP)); then echo "digitemp: $(digitemp_DS9097 2>&1 | grep -m 1 -o 'DigiTemp v[0-9.]*')"; else echo "digitemp: (digitemp not installed)"; fi
if ((HAVE_OWFS)); then echo "OWFS:     owserver $(owserver --version 2>&1 | awk '/owserver version/ { getline; print $1 }')"; else echo "OWFS:     (owserver not installed)"; fi
echo "owtool flags: --sensor $( ((HAVE_SENSOR)) && echo yes || echo no), --watch $( ((HAVE_WATCH)) && echo yes || echo no)"
echo "sensors: ${ROMS[0]} ${KINDS[0]} ${TEMPS[0]}, ${ROMS[1]} ${KINDS[1]} ${TEMPS[1]}, ${ROMS[2]} ${KINDS[2]} ${TEMPS[2]}"
echo
echo "== What each prints on a clean line (owsim --conversion-scale 0) =="
start_sim clean-check --conversion-scale 0 "${DEVICE_ARGS[@]}"
echo "owtool read:"
timeout "$READ_TIMEOUT" "$OWTOOL" "$SIM_LINK" read 2>&1 | sed 's/^/    /'
echo "owtool --json read, as judged:"
read_owtool "$SIM_LINK" | sed 's/^/    /'
DIGITEMP_CONF=$WORK/digitemp.conf
if ((HAVE_DIGITEMP)); then
  # The configuration comes from a search on this clean line and serves every
  # noisy one after: the codes are the same, so digitemp faces what the others face.
  timeout 60 digitemp_DS9097 -q -s "$SIM_LINK" -i -c "$DIGITEMP_CONF" >/dev/null 2>&1
  echo "digitemp -i on this clean line wrote a configuration with $(grep -c '^ROM ' "$DIGITEMP_CONF" 2>/dev/null || echo 0) sensors ($(grep '^READ_TIME' "$DIGITEMP_CONF" 2>/dev/null))"
  echo "digitemp -a (its own format):"
  timeout "$READ_TIMEOUT" digitemp_DS9097 -q -s "$SIM_LINK" -c "$DIGITEMP_CONF" -a 2>&1 | sed 's/^/    /'
  echo "digitemp -a -o '%R %.4C', as judged:"
  read_digitemp "$SIM_LINK" "$DIGITEMP_CONF" | sed 's/^/    /'
  # With instant conversions any pause will do; digitemp's own 1000 ms per
  # sensor would only make (a) three times as long.
  sed 's/^READ_TIME .*/READ_TIME 100/' "$DIGITEMP_CONF" >"$WORK/digitemp-fast.conf"
fi
if ((HAVE_OWFS)) && start_owserver "$SIM_LINK"; then
  echo "owread /uncached/ID/temperature, as judged:"
  read_owfs "$OWS_ADDRESS" temperature | sed 's/^/    /'
  stop_owserver
fi
stop_sim

# ---- (a) Reliability -------------------------------------------------------------------
# OWBENCH_SPEED_ONLY=1 leaves (a) out: the speed figures take minutes, (a) an hour.
if [[ ${OWBENCH_SPEED_ONLY:-0} != 1 ]]; then

CONDITIONS=(clean flip drop)
declare -A NOISE=([clean]="" [flip]="--flip 0.002" [drop]="--drop 0.002")
TOOLS=(owtool digitemp owfs)
echo
echo "== (a) Reliability: $READS single reads of the 3 sensors, owsim --conversion-scale 0 =="
echo "Each program gets an owsim of its own with the same settings; noise seed = $SEED_BASE + 10 x condition + program"
echo "(condition 0 clean, 1 flip, 2 drop; program 0 owtool, 1 digitemp, 2 OWFS), new each run from the clock"
echo "(OWBENCH_SEED=$SEED_BASE repeats this run). digitemp uses the configuration made on the clean line"
echo "above, with READ_TIME 100 ms; OWFS is one owserver per condition and one owread per sensor."
echo "complete: all 3 values present; wrong: any value off by more than $TOLERANCE degrees, or for a code not on the line;"
echo "cut: reads (for OWFS: owread runs) ended by the ${READ_TIMEOUT} s bound. After such a digitemp the port is set back to 9600 baud."
echo
printf '%-10s %-10s %14s %12s %10s %5s\n' condition program complete wrong seconds cut
for c in 0 1 2; do
  condition=${CONDITIONS[c]}
  for t in 0 1 2; do
    tool=${TOOLS[t]}
    label=$tool; [[ $tool == owfs ]] && label=OWFS
    if [[ $tool == digitemp ]] && ((!HAVE_DIGITEMP)); then printf '%-10s %-10s %s\n' "$condition" "$label" "(digitemp not installed)"; continue; fi
    if [[ $tool == owfs ]] && ((!HAVE_OWFS)); then printf '%-10s %-10s %s\n' "$condition" "$label" "(owserver not installed)"; continue; fi
    # shellcheck disable=SC2086  # the noise options are words
    start_sim "$condition-$tool" --conversion-scale 0 ${NOISE[$condition]} --seed $((SEED_BASE + 10 * c + t)) "${DEVICE_ARGS[@]}"
    if [[ $tool == owfs ]] && ! start_owserver "$SIM_LINK"; then
      printf '%-10s %-10s %s\n' "$condition" "$label" "(owserver did not start)"
      stop_sim
      continue
    fi
    want=$(expect 0)
    complete=0 wrong=0
    : >"$KILLED"
    start=$(now)
    deadline=$((SECONDS + BUDGET))
    for ((r = 0; r < READS && (r == 0 || SECONDS < deadline); r++)); do
      case $tool in
        owtool) verdict=$(read_owtool "$SIM_LINK" | judge "$want") ;;
        digitemp) verdict=$(read_digitemp "$SIM_LINK" "$WORK/digitemp-fast.conf" | judge "$want") ;;
        owfs) verdict=$(read_owfs "$OWS_ADDRESS" temperature | judge "$want") ;;
      esac
      complete=$((complete + ${verdict% *}))
      wrong=$((wrong + ${verdict#* }))
    done
    seconds=$(elapsed "$start" "$(now)")
    [[ $tool == owfs ]] && stop_owserver
    stop_sim
    printf '%-10s %-10s %14s %12s %10s %5s%s\n' "$condition" "$label" \
      "$complete/$r ($((100 * complete / r))%)" "$wrong ($((100 * wrong / r))%)" "$seconds" "$(wc -l <"$KILLED")" \
      "$( ((r < READS)) && echo "  (budget of $BUDGET s spent after $r reads)")"
  done
done

fi  # (a)

# ---- (b) Speed ---------------------------------------------------------------------------

echo
echo "== (b) Speed: owsim --latency-ms 16, real conversion times (750 ms at 12 bits) =="
echo "Before each timed read the temperatures move by a degree, so a value from an"
echo "older conversion counts as stale; 'fresh' counts reads with all 3 values new."
echo
start_sim speed --latency-ms 16 "${DEVICE_ARGS[@]}"
ROUND=0
declare -A SPEED_MEDIAN SPEED_FRESH

# time_method NAME COMMAND...: SPEED_READS timed reads, each after a change of temperatures.
time_method() {
  local name=$1; shift
  local r start verdict fresh=0 times=()
  for ((r = 0; r < SPEED_READS; r++)); do
    ROUND=$((ROUND + 1))
    set_temps "$ROUND"
    start=$(now)
    verdict=$("$@" | judge "$(expect "$ROUND")")
    times+=("$(elapsed "$start" "$(now)")")
    [[ $verdict == "1 0" ]] && fresh=$((fresh + 1))
  done
  SPEED_MEDIAN[$name]=$(printf '%s\n' "${times[@]}" | median)
  SPEED_FRESH[$name]=$fresh
  printf '%-58s %8s s  fresh %d/%d\n' "$name" "${SPEED_MEDIAN[$name]}" "$fresh" "$SPEED_READS"
}

PEERS=()
echo "median time of one read of the 3 sensors:"
if ((HAVE_DIGITEMP)); then
  time_method "digitemp -a (READ_TIME 1000, as -i wrote it)" read_digitemp "$SIM_LINK" "$DIGITEMP_CONF"
  sed 's/^READ_TIME .*/READ_TIME 750/' "$DIGITEMP_CONF" >"$WORK/digitemp-750.conf"
  time_method "digitemp -a (READ_TIME 750, the conversion time)" read_digitemp "$SIM_LINK" "$WORK/digitemp-750.conf"
  PEERS+=("digitemp -a (READ_TIME 1000, as -i wrote it)" "digitemp -a (READ_TIME 750, the conversion time)")
else
  echo "digitemp: (digitemp not installed)"
fi
if ((HAVE_OWFS)) && start_owserver "$SIM_LINK"; then
  read_owfs "$OWS_ADDRESS" temperature >/dev/null  # its first look at the bus, untimed
  time_method "OWFS: 3 owread /uncached/ID/temperature" read_owfs "$OWS_ADDRESS" temperature
  time_method "OWFS: /simultaneous/temperature, 3 /uncached/ID/latesttemp" read_owfs_simultaneous "$OWS_ADDRESS" 0
  time_method "OWFS: the same with a 0.75 s pause before latesttemp" read_owfs_simultaneous "$OWS_ADDRESS" 0.75
  PEERS+=("OWFS: 3 owread /uncached/ID/temperature" "OWFS: /simultaneous/temperature, 3 /uncached/ID/latesttemp"
          "OWFS: the same with a 0.75 s pause before latesttemp")
  stop_owserver
elif ((!HAVE_OWFS)); then
  echo "OWFS: (owserver not installed)"
fi
time_method "owtool PORT read" read_owtool "$SIM_LINK"
if ((HAVE_SENSOR)); then
  time_method "owtool PORT read --sensor A --sensor B --sensor C" read_owtool "$SIM_LINK" --sensor "${ROMS[0]}" --sensor "${ROMS[1]}" --sensor "${ROMS[2]}"
else
  echo "owtool PORT read --sensor ...: (this owtool has no --sensor)"
fi

# The fastest peer: the quickest method whose reads were all fresh.
FASTEST_NAME="" FASTEST=""
for name in "${PEERS[@]}"; do
  [[ ${SPEED_FRESH[$name]} == "$SPEED_READS" ]] || continue
  if [[ -z $FASTEST ]] || awk -v a="${SPEED_MEDIAN[$name]}" -v b="$FASTEST" 'BEGIN { exit !(a < b) }'; then
    FASTEST=${SPEED_MEDIAN[$name]} FASTEST_NAME=$name
  fi
done

if ((HAVE_WATCH)); then
  # Each line's arrival is stamped here; after each, the temperatures move on,
  # so line j must show the values set after line j-1 or j-2 (a round that
  # began before the change ends with the older ones).
  fifo=$WORK/watch.fifo
  mkfifo "$fifo"
  ROUND=$((ROUND + 1))
  set_temps "$ROUND"
  first_round=$ROUND
  timeout 120 "$OWTOOL" --json --watch 0.1 "$SIM_LINK" read >"$fifo" 2>/dev/null &
  watch_pid=$!
  BACKGROUND+=("$watch_pid")
  exec {watch_fd}<"$fifo"
  stamps=() fresh=0 lines=0
  while ((lines < WATCH_LINES)) && IFS= read -r -t 30 -u "$watch_fd" line; do
    stamps+=("$(now)")
    j=$((first_round + lines))
    if ((lines == 0)); then accepted=$(expect "$j"); else accepted=$(expect $((j - 1)) "$j"); fi
    verdict=$(printf '%s\n' "$line" | owtool_values | judge "$accepted")
    ((lines > 0)) && [[ $verdict == "1 0" ]] && fresh=$((fresh + 1))
    lines=$((lines + 1))
    ROUND=$((first_round + lines))
    for i in 0 1 2; do  # not waiting for the replies: the next line must be stamped when it comes
      echo "set ${ROMS[i]} $(awk -v t="${TEMPS[i]}" -v k="$ROUND" 'BEGIN { print t + k }')" >&"$SIM_CTL"
    done
  done
  kill -TERM "$watch_pid" 2>/dev/null
  exec {watch_fd}<&-
  wait "$watch_pid" 2>/dev/null
  forget "$watch_pid"
  watch_median="-"
  if ((${#stamps[@]} >= 3)); then
    watch_median=$(for ((i = 2; i < ${#stamps[@]}; i++)); do elapsed "${stamps[i - 1]}" "${stamps[i]}"; echo; done | median)
  fi
  printf '%-58s %8s s  fresh %d/%d (median of %d intervals after the first round)\n' \
    "owtool --json --watch 0.1 PORT read, one round" "$watch_median" "$fresh" $((lines > 0 ? lines - 1 : 0)) \
    $((${#stamps[@]} > 2 ? ${#stamps[@]} - 2 : 0))
  [[ $watch_median != "-" ]] &&
    awk -v w="$watch_median" 'BEGIN { printf "owtool --watch round with 3 sensors: %.3f s (target at most 0.95)\n", w }'
  dt=${SPEED_MEDIAN["digitemp -a (READ_TIME 1000, as -i wrote it)"]:-}
  ow=${SPEED_MEDIAN["owtool PORT read --sensor A --sensor B --sensor C"]:-}
  [[ -n $dt && -n $ow ]] &&
    awk -v o="$ow" -v d="$dt" 'BEGIN { printf "owtool read --sensor A B C / digitemp -a: %.2f (target at most 0.5)\n", o / d }'
  if [[ -n $FASTEST && $watch_median != "-" ]]; then
    echo "fastest peer with every read fresh: $FASTEST_NAME, $FASTEST s"
    awk -v w="$watch_median" -v p="$FASTEST" 'BEGIN { printf "owtool --watch round / fastest peer read: %.2f (target at most 0.6)\n", w / p }'
  else
    echo "no ratio: no peer read every time fresh, or no --watch rounds"
  fi
else
  echo "owtool --watch: (this owtool has no --watch)"
fi
stop_sim

# ---- (c) Does a read of named sensors search? -----------------------------------------

echo
echo "== (c) ROM commands seen by owsim, per owtool run (summary at SIGTERM) =="
search_check() {  # LABEL OWTOOL_ARGUMENTS_AFTER_READ...
  local label=$1; shift
  start_sim "search-$((++SEARCH_CHECKS))" --conversion-scale 0 "${DEVICE_ARGS[@]}"
  local got
  got=$(read_owtool "$SIM_LINK" "$@" | tr '\n' ' ')
  stop_sim
  local commands searches
  commands=$(grep '^owsim: commands:' "$SIM_ERR")
  searches=$(grep -o 'Search ROM 0xF0 x[0-9]*' <<<"$commands" | grep -o '[0-9]*$')
  echo "$label"
  echo "    values: ${got:-none}"
  echo "    $commands"
  echo "    searches: ${searches:-0}"
}
SEARCH_CHECKS=0
search_check "owtool PORT read"
if ((HAVE_SENSOR)); then
  search_check "owtool PORT read --sensor ${ROMS[0]} --sensor ${ROMS[2]}" --sensor "${ROMS[0]}" --sensor "${ROMS[2]}"
else
  echo "owtool PORT read --sensor A --sensor B: (this owtool has no --sensor)"
fi

# ---- (d) Eight sensors through a 16 ms adapter ------------------------------------------
# OWFS's fastest way through a USB adapter: one conversion for the whole bus
# (/simultaneous/temperature), the conversion's 0.75 s (latesttemp right
# after it gives the previous conversion's values, as (b) shows), then one
# owread of every sensor's latesttemp; owtool: the rounds of --watch. Real
# conversion times.

echo
echo "== (d) Eight sensors, owsim --latency-ms 16, real conversion times =="
EIGHT_ARGS=()
for i in 1 2 3 4 5 6 7 8; do EIGHT_ARGS+=(--device "DS18B20:$((10 + i)).5"); done
start_sim eight --latency-ms 16 "${EIGHT_ARGS[@]}"
eight_roms=$(timeout 120 "$OWTOOL" "$SIM_LINK" scan 2>/dev/null | awk '{ print $1 }')
owfs_round="-"
if ((HAVE_OWFS)) && start_owserver "$SIM_LINK"; then
  paths=()
  for rom in $eight_roms; do paths+=("/uncached/$(owfs_id "$rom")/latesttemp"); done
  timeout 120 owread -s "$OWS_ADDRESS" "${paths[@]}" >/dev/null 2>&1  # its first look at the bus, untimed
  times=()
  for ((r = 0; r < SPEED_READS; r++)); do
    start=$(now)
    timeout "$READ_TIMEOUT" owwrite -s "$OWS_ADDRESS" /simultaneous/temperature 1 2>/dev/null
    sleep 0.75
    values=$(timeout "$READ_TIMEOUT" owread -s "$OWS_ADDRESS" "${paths[@]}" 2>/dev/null | wc -w)
    times+=("$(elapsed "$start" "$(now)")")
    ((values == 8)) || echo "  OWFS read $values of 8 values"
  done
  owfs_round=$(printf '%s\n' "${times[@]}" | median)
  printf '%-58s %8s s\n' "OWFS: /simultaneous/temperature, 0.75 s, one owread of 8 latesttemp" "$owfs_round"
  stop_owserver
elif ((!HAVE_OWFS)); then
  echo "OWFS: (owserver not installed)"
fi
fifo=$WORK/eight.fifo
mkfifo "$fifo"
timeout 120 "$OWTOOL" --json --watch 0.1 "$SIM_LINK" read >"$fifo" 2>/dev/null &
watch_pid=$!
BACKGROUND+=("$watch_pid")
exec {eight_fd}<"$fifo"
stamps=()
while ((${#stamps[@]} < WATCH_LINES)) && IFS= read -r -t 60 -u "$eight_fd" line; do
  stamps+=("$(now)")
  [[ $(grep -o '"celsius":[-0-9.]*' <<<"$line" | wc -l) == 8 ]] || echo "  owtool: a round without 8 values"
done
kill -TERM "$watch_pid" 2>/dev/null
exec {eight_fd}<&-
wait "$watch_pid" 2>/dev/null
forget "$watch_pid"
eight_watch="-"
if ((${#stamps[@]} >= 3)); then
  eight_watch=$(for ((i = 2; i < ${#stamps[@]}; i++)); do elapsed "${stamps[i - 1]}" "${stamps[i]}"; echo; done | median)
fi
printf '%-58s %8s s\n' "owtool --json --watch 0.1 PORT read, one round" "$eight_watch"
if [[ $owfs_round != "-" && $eight_watch != "-" ]]; then
  awk -v w="$eight_watch" -v o="$owfs_round" 'BEGIN { printf "owtool --watch round / OWFS simultaneous round: %.2f (target at most 0.6)\n", w / o }'
fi
stop_sim
