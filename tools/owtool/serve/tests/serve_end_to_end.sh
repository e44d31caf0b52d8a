#!/bin/bash
# owtool serve against real parts: owsim with three sensors, a mosquitto
# broker and curl, all on 127.0.0.1. The discovery configs, the states and
# availability, a broker that restarts, /metrics, and a second instance on a
# port of its own: each keeps its own status through the other's last will
# (kill -9), and SIGHUP ends one with its goodbye.
#
# Usage: serve_end_to_end.sh OWTOOL OWSIM
# Exit status 0 when every check passes, 1 when one fails, 77 when mosquitto,
# its clients, curl or python3 are missing.
set -u

if [ $# -ne 2 ]; then
  echo "Usage: $0 OWTOOL OWSIM" >&2
  exit 2
fi
owtool=$1 owsim=$2

for tool in mosquitto mosquitto_sub curl python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed" >&2; exit 77; }
done
[ -x /usr/sbin/mosquitto ] && mosquitto=/usr/sbin/mosquitto || mosquitto=$(command -v mosquitto)

# shellcheck source=/dev/null
source "$(dirname "$0")/../../../../tests/support/end_to_end.sh"

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# ---- The broker ----------------------------------------------------------
broker_port=$(free_port)
cat >"$work/mosquitto.conf" <<CONF
listener $broker_port 127.0.0.1
allow_anonymous true
persistence false
CONF
broker_start() {
  "$mosquitto" -c "$work/mosquitto.conf" >>"$work/mosquitto.log" 2>&1 &
  broker_pid=$!
  started+=("$broker_pid")
  broker_up() { mosquitto_sub -h 127.0.0.1 -p "$broker_port" -t probe -W 1 -C 1 >/dev/null 2>&1; [ $? -ne 5 ] && grep -q "Opening ipv4 listen socket on port $broker_port" "$work/mosquitto.log"; }
  wait_for 10 broker_up || { cat "$work/mosquitto.log" >&2; echo "FAIL: mosquitto did not start" >&2; exit 1; }
}
broker_start

# sub FILE ARGS...: a subscriber that writes "retained topic payload" lines.
sub() {
  local file=$1
  shift
  mosquitto_sub -h 127.0.0.1 -p "$broker_port" -F '%r %t %p' "$@" >"$file" 2>/dev/null
}

# ---- The bus -------------------------------------------------------------
# Through the late adapter of the run when it has one (OWSIM_LATENCY_MS, a
# USB packet timer in OWSIM_USB_FRAME_MS), as the other end-to-end tests.
line_timing=(${OWSIM_LATENCY_MS:+--latency-ms "$OWSIM_LATENCY_MS"}
  ${OWSIM_USB_FRAME_MS:+--usb-frame-ms "$OWSIM_USB_FRAME_MS"})
kitchen=28A1B2C3D4E5F6AC
mkfifo "$work/sim.in"
exec 7<>"$work/sim.in"
# The kitchen's sensor is parasite-powered: serve must never poll it, nor send
# anything while it converts, which takes the data sheet's time here.
"${as_hardware[@]}" "$owsim" "${line_timing[@]}" --device "DS18B20:21.5:$kitchen:parasite" --device DS18B20:-10.125 --device DS18S20:23.5 \
  --link "$work/bus" <&7 >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
started+=("$sim_pid")
wait_for 5 grep -q . "$work/sim.out" || { echo "FAIL: owsim did not start" >&2; exit 1; }
sim_control() {
  local before
  before=$(wc -l <"$work/sim.out")
  echo "$1" >&7
  answered() { [ "$(wc -l <"$work/sim.out")" -gt "$before" ]; }
  wait_for 5 answered || fail "owsim did not answer '$1'"
}
sim_control list
roms=$(sed -n 's/^\([0-9A-F]\{16\}\) .*/\1/p' "$work/sim.out" | sort -u)
[ "$(wc -l <<<"$roms")" -eq 3 ] || fail "owsim lists: $(cat "$work/sim.out")"

# ---- The service ---------------------------------------------------------
# Its status topic is wirelink/<host>-<port's file name>/status, here ...-bus.
echo "$kitchen kitchen" >"$work/names"
metrics_port=$(free_port)
serve_start() {
  ${OWTOOL_WRAPPER:-} "$owtool" --names "$work/names" --interval 1 --mqtt "127.0.0.1:$broker_port" \
    --metrics "127.0.0.1:$metrics_port" "$work/bus" serve >>"$work/serve.out" 2>>"$work/serve.err" &
  serve_pid=$!
  started+=("$serve_pid")
}
serve_start
metrics() { curl -sf "http://127.0.0.1:$metrics_port/metrics"; }
wait_for 20 metrics >/dev/null || { cat "$work/serve.err" >&2; echo "FAIL: no /metrics" >&2; exit 1; }

# The discovery configs: retained, valid JSON, with the fields Home Assistant needs.
config_count() { sub "$work/configs" -t 'homeassistant/#' -W 2; [ "$(wc -l <"$work/configs")" -ge 3 ]; }
wait_for 20 config_count || fail "fewer than 3 discovery configs: $(cat "$work/configs")"
# Taken again now that they were published: what a new subscriber gets is the retained copies.
sub "$work/configs" -t 'homeassistant/#' -W 2
status_of_first() { sub "$work/status" -t 'wirelink/+/status' -W 2; grep -q '^1 wirelink/.*-bus/status online$' "$work/status"; }
wait_for 20 status_of_first || fail "no status of the first instance: $(cat "$work/status")"
first_status=$(sed -n 's/^1 \(wirelink\/.*-bus\/status\) online$/\1/p' "$work/status" | head -n 1)
python3 - "$work/configs" "$kitchen" "$first_status" <<'PY' || fail "the discovery configs: $(cat "$work/configs")"
import json, sys
lines = open(sys.argv[1], encoding="utf-8").read().splitlines()
kitchen = sys.argv[2]
status = sys.argv[3]
assert len(lines) == 3, lines
for line in lines:
    retained, topic, payload = line.split(" ", 2)
    assert retained == "1", line
    rom = topic.split("/")[2][len("wirelink_"):]
    assert topic == "homeassistant/sensor/wirelink_%s/config" % rom, topic
    config = json.loads(payload)
    assert rom in config["unique_id"], config
    assert config["state_topic"] == "wirelink/%s/temperature" % rom, config
    # Both the instance and the sensor must be online: the instance's last
    # will takes its sensors with it.
    assert config["availability"] == [{"topic": status}, {"topic": "wirelink/%s/availability" % rom}], config
    assert config["availability_mode"] == "all", config
    assert "availability_topic" not in config, config
    assert config["device_class"] == "temperature", config
    assert config["unit_of_measurement"] == "\u00b0C", config
    assert config["state_class"] == "measurement", config
    assert config["expire_after"] == 60, config  # --interval 1: the minute's floor
    assert isinstance(config["device"], dict) and config["device"], config
    assert config["name"] == ("kitchen" if rom == kitchen else rom), config
PY

# states: the simulated temperatures, each sensor online.
states_are() {
  sub "$work/states" -t 'wirelink/+/temperature' -C 6 -W 5
  local values
  values=$(awk '{print $3}' "$work/states" | sort -n -u | tr '\n' ' ')
  [ "$values" = "$1" ]
}
wait_for 20 states_are "-10.125 21.5 23.5 " || fail "the states: $(cat "$work/states")"
sub "$work/availability" -t 'wirelink/+/availability' -W 2
[ "$(grep -c ' online$' "$work/availability")" -eq 3 ] || fail "availability: $(cat "$work/availability")"

# A set is followed.
sim_control "set $kitchen 25.0625"
kitchen_reads() { sub "$work/kitchen" -t "wirelink/$kitchen/temperature" -C 1 -W 5; grep -q " $1$" "$work/kitchen"; }
wait_for 20 kitchen_reads 25.0625 || fail "the kitchen after a set: $(cat "$work/kitchen")"

# A detached sensor goes offline, with no number.
other=$(grep -v "$kitchen" <<<"$roms" | head -n 1)
sim_control "detach $other"
offline() { sub "$work/other" -t "wirelink/$other/availability" -C 1 -W 3; grep -q ' offline$' "$work/other"; }
wait_for 30 offline || fail "no offline for a detached sensor: $(cat "$work/other")"

# ---- Prometheus ------------------------------------------------------------
metrics >"$work/metrics" || fail "no /metrics"
python3 - "$work/metrics" "$kitchen" <<'PY' || fail "/metrics: $(cat "$work/metrics")"
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
kitchen = sys.argv[2]
sample = re.compile(r'^[a-zA-Z_:][a-zA-Z0-9_:]*(\{([a-zA-Z_][a-zA-Z0-9_]*="([^"\\\n]|\\.)*",?)*\})? [-+0-9.eEinfNa]+( [0-9]+)?$')
names = set()
for line in text.splitlines():
    if line.startswith("#"):
        assert re.match(r'^# (HELP|TYPE) [a-zA-Z_:][a-zA-Z0-9_:]* .+$', line), line
        continue
    assert sample.match(line), line
    names.add(line.split("{")[0].split(" ")[0])
for needed in ("wirelink_temperature_celsius", "wirelink_read_errors_total", "wirelink_last_success_timestamp_seconds"):
    assert needed in names, (needed, names)
assert 'wirelink_temperature_celsius{rom="%s",name="kitchen"} 25.0625' % kitchen in text, text
PY
status=$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$metrics_port/other")
[ "$status" = 404 ] || fail "GET /other answered $status, not 404"
python3 -c 'print("X-Big: " + "x" * (1024 * 1024))' >"$work/big"
status=$(curl -s -o /dev/null -w '%{http_code}' -H @"$work/big" "http://127.0.0.1:$metrics_port/metrics")
case "$status" in 2*) fail "a 1 MB header was answered with $status" ;; esac
metrics >/dev/null || fail "/metrics no longer answers after a 1 MB header"

# ---- The broker restarts ----------------------------------------------------
kill -TERM "$broker_pid"
wait "$broker_pid" 2>/dev/null
sim_control "set $kitchen 19.5"
sleep 5
: >"$work/mosquitto.log"
broker_start
# Subscribed before the service is back: the last readings come again.
sub "$work/again" -t "wirelink/$kitchen/temperature" -C 1 -W 60 &
again_pid=$!
started+=("$again_pid")
wait "$again_pid"
grep -q " 19.5$" "$work/again" || fail "after the broker came back: '$(cat "$work/again")'"

# ---- A second instance, on a port of its own ------------------------------------
mkfifo "$work/sim2.in"
exec 8<>"$work/sim2.in"
"${as_hardware[@]}" "$owsim" "${line_timing[@]}" --device DS18B20:30.5 --link "$work/bus2" <&8 >"$work/sim2.out" 2>"$work/sim2.err" &
started+=("$!")
wait_for 5 grep -q . "$work/sim2.out" || fail "the second owsim did not start"
echo list >&8
wait_for 5 grep -Eq '^[0-9A-F]{16} ' "$work/sim2.out" || fail "the second owsim lists: $(cat "$work/sim2.out")"
cellar_rom=$(sed -n 's/^\([0-9A-F]\{16\}\) .*/\1/p' "$work/sim2.out" | head -n 1)
# Port 0: the system picks one, and serve says which.
${OWTOOL_WRAPPER:-} "$owtool" --interval 1 --mqtt "127.0.0.1:$broker_port" --mqtt-id cellar \
  --metrics 127.0.0.1:0 "$work/bus2" serve >"$work/serve2.out" 2>"$work/serve2.err" &
serve2_pid=$!
started+=("$serve2_pid")
bound() { grep -Eq '^owtool: metrics on http://127\.0\.0\.1:[1-9][0-9]*/metrics$' "$work/serve2.err"; }
wait_for 20 bound || fail "the second instance does not say its metrics port: $(cat "$work/serve2.err")"
port2=$(sed -n 's|^owtool: metrics on http://127\.0\.0\.1:\([0-9]*\)/metrics$|\1|p' "$work/serve2.err")
metrics2() { curl -sf "http://127.0.0.1:$port2/metrics" | grep -q '^wirelink_temperature_celsius{.*} 30.5$'; }
wait_for 20 metrics2 || fail "no reading on the second instance's metrics port '$port2'"
status_is() { sub "$work/status" -t "$1" -W 1; grep -q "^1 $1 $2\$" "$work/status"; }
wait_for 20 status_is wirelink/cellar/status online || fail "the second instance: $(cat "$work/status")"
status_is "$first_status" online || fail "the first instance is not online beside the second: $(cat "$work/status")"

# ---- The last will: only the instance that died ---------------------------------
kill -KILL "$serve_pid"
wait_for 30 status_is "$first_status" offline || fail "no last will on $first_status: $(cat "$work/status")"
status_is wirelink/cellar/status online || fail "the other instance went with the last will: $(cat "$work/status")"

# ---- SIGHUP: the goodbye, and a clean end ---------------------------------------
kill -HUP "$serve2_pid"
serve2_status=0
gone() { ! kill -0 "$serve2_pid" 2>/dev/null; }
wait_for 20 gone || fail "serve did not end on SIGHUP"
wait "$serve2_pid" || serve2_status=$?
[ "$serve2_status" -eq 0 ] || fail "serve ended with status $serve2_status on SIGHUP, not 0: $(cat "$work/serve2.err")"
grep -q '^owtool: mqtt: disconnected from ' "$work/serve2.err" || fail "no goodbye on SIGHUP: $(cat "$work/serve2.err")"
status_is wirelink/cellar/status offline || fail "the status after SIGHUP: $(cat "$work/status")"
status_is "wirelink/$cellar_rom/availability" offline ||
  fail "the second instance's sensor after SIGHUP: $(cat "$work/status")"

# No slot or reset fell on a conversion of the parasite-powered sensor.
kill -TERM "$sim_pid"
wait "$sim_pid" 2>/dev/null
grep -Eq "^owsim: parasite $kitchen: [1-9][0-9]* conversions completed, 0 lost" "$work/sim.err" ||
  fail "owsim's summary of the parasite-powered sensor: $(grep parasite "$work/sim.err")"

# A checker in OWTOOL_WRAPPER (valgrind) writes what it finds among owtool's messages.
found='^==[0-9]+== (Invalid|Conditional jump|Use of uninitialised|Syscall param|Mismatched|Source and destination|.* definitely lost)'
for err in "$work/serve.err" "$work/serve2.err"; do
  if grep -Eq "$found" "$err"; then
    fail "the checker before owtool found something: $(grep -E -A 12 "$found" "$err" | head -n 40)"
  fi
done

if [ "$failures" -ne 0 ]; then
  echo "--- owtool's messages:" >&2
  cat "$work/serve.err" >&2
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
