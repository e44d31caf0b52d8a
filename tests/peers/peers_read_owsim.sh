#!/usr/bin/env bash
# Clients nobody here wrote read owsim's parts, and must read each exactly,
# behind each of owsim's adapters:
#   digitemp (digitemp_DS9097 behind the passive adapter, digitemp_DS9097U
#     behind the DS2480B): families 10, 22, 28 and 42, a parasite-powered
#     DS18B20 and every DS18B20 family;
#   OWFS (owserver --passive, and owserver --device for the DS2480B, with
#     owread): families 10, 22, 28, 3B as DS1825 and as MAX31850, and 42, the
#     parasite part among them, with each part's power, address pins and
#     thermocouple flags.
# Exactly: the value owsim was set to, at the resolution the part converts at
# (a printout rounds to its digits; every step of these layouts is 1/16 degree
# or more). The temperatures show the layouts' corners: negative values,
# fractions, the range's ends, the DS18S20's COUNT_REMAIN refinement, a
# value between two 12-bit steps.
# At exit owsim must say that the parasite part completed its conversions
# and lost none: behind the passive adapter neither client touched the line
# while it converted; behind the DS2480B, where only the strong pull-up
# powers it, each held the pull-up for all of the conversion, and owsim's
# DS2480B counts the pull-ups.
#
#   tests/peers/peers_read_owsim.sh OWSIM OUTPUT_KEPT
#
# OUTPUT_KEPT is a library preloaded into owserver behind the DS2480B, whose
# tcflush() keeps what was written, as a UART would have sent it
# (uart_output_kept.c says why a pseudo-terminal needs it).
#
# Exit 0 when every reading is right, 1 otherwise, 77 (skipped) when a peer
# is not installed. Every wait is bounded; everything started is ended.
set -u

OWSIM=${1:?usage: peers_read_owsim.sh OWSIM OUTPUT_KEPT}
OUTPUT_KEPT=${2:?usage: peers_read_owsim.sh OWSIM OUTPUT_KEPT}
# shellcheck source=../support/end_to_end.sh
. "$(dirname "$0")/../support/end_to_end.sh"

missing=()
command -v digitemp_DS9097 >/dev/null && command -v digitemp_DS9097U >/dev/null || missing+=(digitemp)
command -v owserver >/dev/null || missing+=(owserver)
command -v owread >/dev/null || missing+=(ow-shell)
if [ ${#missing[@]} -gt 0 ]; then
  echo "SKIP: not installed: ${missing[*]}"
  exit 77
fi

READ_TIMEOUT=60  # seconds for one client run
SIM_TIMEOUT=600  # seconds any owsim or owserver may live

# Each device: owsim's --device text (default codes), then what a reader must
# compute from it.
DIGITEMP_DEVICES=(
  "DS18S20:-10.1875"             -10.1875  # COUNT_REMAIN below a negative whole degree
  "DS18S20:23.9"                 23.875    # the nearest sixteenth it can show
  "DS1822:-55"                   -55
  "DS18B20:125"                  125
  "DS18B20:20.03"                20        # between two 12-bit steps
  "DS18B20:-0.0625:parasite"     -0.0625
  "DS18B20/A1:10.0625"           10.0625
  "DS18B20/B1:21.5"              21.5
  "DS18B20/B2:-5.25"             -5.25
  "DS18B20/C:99.9375"            99.9375
  "DS18B20/D1:0.5"               0.5
  "DS18B20/D2:-20.125"           -20.125
  "DS28EA00:63.0625"             63.0625
)
OWFS_DEVICES=(
  "DS18S20:-10.1875"                               -10.1875
  "DS1822:-55"                                     -55
  "DS18B20:125"                                    125
  "DS18B20:20.03"                                  20
  "DS18B20:-0.0625:parasite"                       -0.0625
  "DS1825:-30.4375:address=5"                      -30.4375
  "MAX31850:100.75:cold=-12.5625,address=9"        -12.5625  # OWFS's temperature is the cold junction
  "MAX31850:-250.25:cold=0.0625,fault=gnd"         0.0625
  "DS28EA00:63.0625"                               63.0625
)

# take DEVICE VALUE...: the table's two columns into `devices` and `expected`.
take() {
  devices=() expected=()
  while [ $# -ge 2 ]; do
    devices+=("$1")
    expected+=("$2")
    shift 2
  done
}

# Equal to within half a print digit: "-10.1875" and "-10.19" are not.
same() { awk -v a="$1" -v b="$2" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(a != "" && d < 0.0005) }'; }

# start_owsim NAME ADAPTER DEVICE...: sets SIM_PID and SIM_PORT, and ROMS to
# the codes owsim gave the devices, in order (from its start-up lines).
start_owsim() {
  local name=$1 d args=(--adapter "$2")
  shift 2
  for d in "$@"; do args+=(--device "$d"); done
  SIM_PORT=$work/$name.port
  SIM_ERR=$work/$name.err
  "${as_hardware[@]}" timeout "$SIM_TIMEOUT" "$OWSIM" --link "$SIM_PORT" "${args[@]}" </dev/null >"$work/$name.out" 2>"$SIM_ERR" &
  SIM_PID=$!
  started+=("$SIM_PID")
  if ! wait_for 10 test -e "$SIM_PORT" || ! wait_for 10 grep -q "^owsim: .* at " "$SIM_ERR"; then
    echo "owsim did not start: $(cat "$SIM_ERR")" >&2
    exit 1
  fi
  mapfile -t ROMS < <(awk '/^owsim: .* at / { print $3 }' "$SIM_ERR")
  if [ ${#ROMS[@]} -ne $# ]; then
    echo "owsim named ${#ROMS[@]} devices for $# asked" >&2
    exit 1
  fi
}

# stop_owsim ADAPTER: SIGTERM, then checks the parasite part's line of the
# summary and, behind the DS2480B, that its strong pull-up was used.
stop_owsim() {
  local line pullups
  kill -TERM "$SIM_PID" 2>/dev/null
  wait "$SIM_PID" 2>/dev/null
  line=$(grep '^owsim: parasite ' "$SIM_ERR")
  echo "  $line"
  if ! [[ $line =~ :\ ([1-9][0-9]*)\ conversions\ completed,\ 0\ lost\ to\ a\  ]]; then
    fail "the parasite part lost work to the line, or converted nothing: ${line:-no summary line}"
  fi
  [ "$1" = ds2480b ] || return 0
  line=$(grep -m 1 '^owsim: DS2480B: ' "$SIM_ERR")
  echo "  $line"
  pullups=$(echo "$line" | grep -o '[0-9]* strong pull-ups' | cut -d ' ' -f 1)
  [ "${pullups:-0}" -gt 0 ] || fail "no strong pull-up behind the DS2480B: ${line:-no summary line}"
  # What the chip lost or could not take: where a peer's reading goes wrong,
  # the first place to look.
  echo "  $(grep -m 1 '^owsim: DS2480B: .* breaks, ' "$SIM_ERR")"
}

# ---- digitemp ------------------------------------------------------------------

# read_with_digitemp ADAPTER PROGRAM: the digitemp build for that adapter
# searches owsim's bus and reads every sensor.
read_with_digitemp() {
  local adapter=$1 program=$2 conf=$work/digitemp-$1.conf out=$work/digitemp-$1
  echo "== digitemp $($program 2>&1 | grep -m 1 -o 'v[0-9.]*'), $program behind owsim's $adapter adapter"
  take "${DIGITEMP_DEVICES[@]}"
  start_owsim "digitemp-$adapter" "$adapter" "${devices[@]}"
  # -i searches the bus and writes the configuration; -a then reads every
  # sensor: Convert T, READ_TIME ms of idle line (or of strong pull-up),
  # Read Scratchpad. Each is a session of its own on the port.
  timeout "$READ_TIMEOUT" "$program" -q -s "$SIM_PORT" -i -c "$conf" >"$out-i.out" 2>&1 ||
    fail "$program -i: $(tail -n 3 "$out-i.out")"
  timeout "$READ_TIMEOUT" "$program" -q -s "$SIM_PORT" -c "$conf" -a -o "%R %.4C" >"$out.out" 2>&1 ||
    fail "$program -a: $(tail -n 3 "$out.out")"
  for i in "${!devices[@]}"; do
    got=$(awk -v rom="${ROMS[i]}" 'toupper($1) == rom { print $2 }' "$out.out")
    if same "$got" "${expected[i]}"; then
      echo "  ok   ${ROMS[i]} ${devices[i]}: $got"
    else
      fail "$program read ${ROMS[i]} (${devices[i]}) as '${got:-nothing}', not ${expected[i]}"
    fi
  done
  stop_owsim "$adapter"
}

# ---- OWFS ----------------------------------------------------------------------

owfs_id() { echo "${1:0:2}.${1:2:12}"; }  # OWFS names a device family.serial, without the CRC
owfs_read() { timeout "$READ_TIMEOUT" owread -s "$address" "/uncached/$(owfs_id "$1")/$2" 2>/dev/null | tr -d '[:space:]'; }

# check ROM WHAT PROPERTY EXPECTED: one property, read uncached, against its value.
check() {
  local got
  got=$(owfs_read "$1" "$3")
  if same "$got" "$4"; then
    echo "  ok   $1 $2 $3: $got"
  else
    fail "OWFS read $3 of $1 ($2) as '${got:-nothing}', not $4"
  fi
}

# read_with_owfs ADAPTER OPTION: owserver with OPTION=PORT for that adapter
# reads every part's properties.
read_with_owfs() {
  local adapter=$1 option=$2 ows_pid candidate rom device got preload
  echo "== OWFS owserver $(owserver --version 2>&1 | awk '/owserver version/ { getline; print $1 }'), $option behind owsim's $adapter adapter"
  take "${OWFS_DEVICES[@]}"
  start_owsim "owfs-$adapter" "$adapter" "${devices[@]}"

  # owserver on a free port of the loopback; it answers once it has looked at the bus.
  address=""
  for _ in 1 2 3; do
    candidate=127.0.0.1:$((20000 + RANDOM % 20000))
    # A port someone already listens on is passed by.
    if (exec 3<>"/dev/tcp/${candidate%:*}/${candidate#*:}") 2>/dev/null; then continue; fi
    preload=""
    [ "$adapter" = ds2480b ] && preload=$OUTPUT_KEPT
    LD_PRELOAD=$preload timeout "$SIM_TIMEOUT" owserver "$option=$SIM_PORT" -p "$candidate" --foreground \
      >"$work/owserver-$adapter.out" 2>"$work/owserver-$adapter.err" &
    ows_pid=$!
    started+=("$ows_pid")
    # Ours must be the one that answers: another owserver that already held
    # the port would answer too, for another bus, while ours failed to bind.
    if wait_for 30 timeout 5 owdir -s "$candidate" / >/dev/null 2>&1 && kill -0 "$ows_pid" 2>/dev/null; then
      address=$candidate
      break
    fi
    kill -TERM "$ows_pid" 2>/dev/null
    wait "$ows_pid" 2>/dev/null
  done
  [ -n "$address" ] || { echo "owserver did not start: $(tail -n 3 "$work/owserver-$adapter.err")" >&2; exit 1; }

  for i in "${!devices[@]}"; do
    rom=${ROMS[i]} device=${devices[i]}
    check "$rom" "$device" temperature "${expected[i]}"
    if [[ $device == *parasite* ]]; then check "$rom" "$device" power 0; else check "$rom" "$device" power 1; fi
    [[ $device =~ address=([0-9]+) ]] && check "$rom" "$device" prog_addr "${BASH_REMATCH[1]}"
  done

  # The MAX31850s' thermocouples. OWFS 3.2p4 scales bytes 1-0 as (register with
  # its low nibble cleared) / 256, where the data sheet counts quarter degrees in
  # bits 15-2 (register / 16): a fault of OWFS, which its users have reported.
  # It is held to its own formula over the data sheet's register: the whole
  # degrees of the thermocouple's value, over 16.
  check "${ROMS[6]}" "${devices[6]}" thermocouple "$(awk 'BEGIN { printf "%.6f", int(100.75) / 16 }')"
  check "${ROMS[6]}" "${devices[6]}" fault 0
  # The faulty one: the fault bit and the short to ground read as such, and
  # OWFS refuses its thermocouple reading.
  check "${ROMS[7]}" "${devices[7]}" fault 1
  check "${ROMS[7]}" "${devices[7]}" ground_short 1
  check "${ROMS[7]}" "${devices[7]}" open_circuit 0
  check "${ROMS[7]}" "${devices[7]}" vdd_short 0
  if got=$(owfs_read "${ROMS[7]}" thermocouple) && [ -n "$got" ]; then
    fail "OWFS read the faulty thermocouple of ${ROMS[7]} as '$got'"
  else
    echo "  ok   ${ROMS[7]} ${devices[7]} thermocouple: refused (fault)"
  fi

  kill -TERM "$ows_pid" 2>/dev/null
  wait "$ows_pid" 2>/dev/null
  stop_owsim "$adapter"
}

read_with_digitemp passive digitemp_DS9097
read_with_owfs passive --passive
read_with_digitemp ds2480b digitemp_DS9097U
read_with_owfs ds2480b --device

if [ "$failures" -ne 0 ]; then
  echo "$failures readings wrong"
  exit 1
fi
echo "every reading right"
