#!/bin/bash
# heatview against the bus simulator on a private X server: the texts and
# size hints a window manager reads, the colours on screen, and how the
# window's close ends the process and frees the port.
#
# Usage: end_to_end.sh HEATVIEW OWSIM CLOSE_WINDOW PORT_PROBE [OWTOOL]
# Exit status 0 when every check passes, 1 when one fails, 77 when the X
# tools it needs are missing.
set -u

if [ $# -ne 4 ] && [ $# -ne 5 ]; then
  echo "Usage: $0 HEATVIEW OWSIM CLOSE_WINDOW PORT_PROBE [OWTOOL]" >&2
  exit 2
fi
heatview=$1 owsim=$2 close_window=$3 port_probe=$4 owtool=${5:-}

for tool in Xvfb xprop xwininfo xdotool import convert; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed" >&2
    exit 77
  fi
done

# shellcheck source=/dev/null
source "$(dirname "$0")/../../tests/support/end_to_end.sh"

# ---- The X server ------------------------------------------------------

# -noreset: by default the server resets itself whenever its last client
# goes, which each heatview here is; a program that starts during the reset
# finds no display (it happened on a loaded machine).
Xvfb -displayfd 9 -screen 0 800x600x24 -nolisten tcp -noreset 9>"$work/display" 2>"$work/xvfb.log" &
started+=($!)
if ! wait_for 10 test -s "$work/display"; then
  cat "$work/xvfb.log" >&2
  echo "FAIL: Xvfb did not start" >&2
  exit 1
fi
export DISPLAY=":$(head -n 1 "$work/display")"

# ---- The simulator, driven through its control lines -------------------

sims=0
# sim_start OWSIM-ARGUMENTS...: sets sim_pid and sim_path. The port is a
# link of a name of its own (unless the arguments give one): a terminal's
# name is handed out again once it closes, and a heatview that opens its port
# again by name must never reach another test's simulator.
sim_start() {
  sims=$((sims + 1))
  sim_out=$work/sim$sims.out
  mkfifo "$work/sim$sims.in"
  exec 7<>"$work/sim$sims.in"
  local own_link=()
  [[ " $* " == *" --link "* ]] || own_link=(--link "$work/port$sims")
  "${as_hardware[@]}" "$owsim" "$@" "${own_link[@]}" <&7 >"$sim_out" 2>"$work/sim$sims.err" &
  sim_pid=$!
  started+=("$sim_pid")
  wait_for 5 grep -q . "$sim_out" || { echo "FAIL: owsim did not start" >&2; exit 1; }
  sim_path=$(head -n 1 "$sim_out")
  [ ${#own_link[@]} -eq 0 ] || sim_path=${own_link[1]}
}

sim_lines() { wc -l <"$sim_out"; }
# sim_answered COUNT: the simulator has written more than COUNT lines (counted anew at each try).
sim_answered() { [ "$(sim_lines)" -gt "$1" ]; }

# sim_control LINE: sends one control line and checks its "ok".
sim_control() {
  local before
  before=$(sim_lines)
  echo "$1" >&7
  # "ok", or "ok ROM" for an attach.
  if ! wait_for 5 sim_answered "$before" || ! [[ "$(tail -n 1 "$sim_out")" =~ ^ok( |$) ]]; then
    fail "owsim did not take '$1': $(tail -n 1 "$sim_out")"
  fi
}

sim_stop() {
  echo quit >&7
  wait "$sim_pid"
  exec 7>&-
}

# ---- The program and its window ----------------------------------------

# hv_start LOCALE [ARGUMENTS...]: starts heatview, on the simulator's port
# unless arguments are given; sets hv_pid and window.
hv_start() {
  local locale=$1
  shift
  [ $# -gt 0 ] || set -- "$sim_path"
  LC_ALL=$locale QT_QPA_PLATFORM=xcb "$heatview" "$@" >"$work/heatview.log" 2>&1 &
  hv_pid=$!
  started+=("$hv_pid")
  window=
  find_window() { window=$(xdotool search --onlyvisible --name '^Heatview$' 2>/dev/null | head -n 1); [ -n "$window" ]; }
  if ! wait_for 10 find_window; then
    cat "$work/heatview.log" >&2
    echo "FAIL: no Heatview window appeared" >&2
    exit 1
  fi
}

text_property() { LC_ALL=C.UTF-8 xprop -id "$window" "$1" | sed -n 's/^[^=]* = "\(.*\)"$/\1/p'; }
icon_name_is() { [ "$(text_property _NET_WM_ICON_NAME)" = "$1" ]; }

# expect_icon_name TEXT SECONDS
expect_icon_name() {
  if ! wait_for "$2" icon_name_is "$1"; then
    fail "_NET_WM_ICON_NAME is '$(text_property _NET_WM_ICON_NAME)', not '$1'"
  fi
  local older
  older=$(text_property WM_ICON_NAME)
  [ "$older" = "$1" ] || fail "WM_ICON_NAME reads '$older', not '$1'"
}

# pixels COLOUR: how many pixels of the window have this colour (#RRGGBB).
pixels() {
  import -window "$window" "$work/shot.png" || { fail "no screenshot"; echo 0; return; }
  convert "$work/shot.png" -format %c histogram:info:- |
    awk -v colour="$1" '$3 == colour { sub(":", "", $1); n = $1 } END { print n + 0 }'
}

# expect_colours LIT OTHER: many lit segments in LIT, none in OTHER, unlit ones grey.
expect_colours() {
  local lit other unlit
  lit=$(pixels "$1") other=$(pixels "$2") unlit=$(pixels "#C8C8C8")
  [ "$lit" -gt 500 ] || fail "only $lit pixels in $1"
  [ "$other" -eq 0 ] || fail "$other pixels in $2"
  [ "$unlit" -gt 300 ] || fail "only $unlit pixels of unlit segments"
}

# close_and_time LIMIT_MS: closes the window as a window manager would and
# checks that the process ends in time, cleanly, and frees the port.
close_and_time() {
  local start ended status
  start=$(now_ms)
  "$close_window" "$window" || fail "the close message was not sent"
  # A zombie counts as ended: the program has finished, only its status waits.
  gone() {
    local state
    state=$(awk '{print $3}' "/proc/$hv_pid/stat" 2>/dev/null)
    [ -z "$state" ] || [ "$state" = Z ]
  }
  until gone || [ $(($(now_ms) - start)) -gt 10000 ]; do sleep 0.01; done
  ended=$(now_ms)
  if ! gone; then
    fail "heatview still runs 10 s after the close"
    return
  fi
  wait "$hv_pid"
  status=$?
  echo "closed in $((ended - start)) ms" >&2
  [ $((ended - start)) -le "$1" ] || fail "the close took $((ended - start)) ms, more than $1"
  [ "$status" -eq 0 ] || fail "heatview ended with status $status"
  if [ "${2:-}" != gone ]; then
    "$port_probe" "$sim_path" || fail "the port is not free after the close"
  fi
}

# never_shown SECONDS PATTERN: for that long, no taskbar text matches PATTERN
# (an extended regular expression); the texts seen are kept in $work/titles.
never_shown() {
  local deadline=$(($(now_ms) + $1 * 1000)) title
  : >"$work/titles"
  while [ "$(now_ms)" -lt "$deadline" ]; do
    title=$(text_property _NET_WM_ICON_NAME)
    echo "$title" >>"$work/titles"
    if grep -Eq "$2" <<<"$title"; then
      fail "the taskbar showed '$title'"
      return
    fi
    sleep 0.1
  done
}

# logged TEXT: heatview has written TEXT to its standard error.
logged() { grep -qF "$1" "$work/heatview.log"; }

# cpu_ticks PID: the user and system time the process has used, in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }

# ---- A sensor that answers -----------------------------------------------

sim_start --device DS18B20:23.5 --conversion-scale 0
hv_start C.UTF-8

[ "$(text_property WM_NAME)" = Heatview ] || fail "WM_NAME is '$(text_property WM_NAME)'"
hints=$(xprop -id "$window" WM_NORMAL_HINTS)
grep -q 'minimum size: 169 by 81' <<<"$hints" || fail "no minimum size of 169 by 81: $hints"
grep -q 'maximum size: 169 by 81' <<<"$hints" || fail "no maximum size of 169 by 81: $hints"
# Motif hints: functions in the second word; 0x10 would offer to maximise.
motif=$(xprop -id "$window" _MOTIF_WM_HINTS | sed -n 's/.* = \(0x[0-9a-f]*\), \(0x[0-9a-f]*\),.*/\1 \2/p')
read -r motif_flags motif_functions <<<"$motif"
if [ -z "$motif" ] || [ $((motif_flags & 1)) -eq 0 ] || [ $((motif_functions & 0x10)) -ne 0 ]; then
  fail "the window may be maximised: _MOTIF_WM_HINTS $motif"
fi
geometry=$(xwininfo -id "$window")
grep -q 'Absolute upper-left X: *412$' <<<"$geometry" && grep -q 'Absolute upper-left Y: *140$' <<<"$geometry" ||
  fail "the window is not at 412, 140: $geometry"
"$port_probe" "$sim_path" 2>/dev/null && fail "a second open of the port succeeded while heatview holds it"

# The installed icon, as the build tree holds it.
xprop -id "$window" _NET_WM_ICON | grep -q 'Icon (64 x 64)' || fail "no 64 x 64 _NET_WM_ICON"

# The first read is dropped; the second is the first shown.
expect_icon_name "Температура 23.5°C" 10
expect_colours "#800000" "#000080"

# The history, from the window's menu: a plot with its lines.
history=
find_history() { history=$(xdotool search --onlyvisible --name '^Heatview: history$' 2>/dev/null | head -n 1); [ -n "$history" ]; }
# open_history SECONDS: right-clicks the window and takes "History..." from its
# menu until the history shows; a busy machine may open the menu after the key.
open_history() {
  local deadline=$(($(now_ms) + $1 * 1000))
  while [ "$(now_ms)" -lt "$deadline" ]; do
    xdotool mousemove --window "$window" 80 40 click 3
    sleep 0.3
    xdotool key h
    wait_for 1 find_history && return 0
    xdotool key Escape
  done
  return 1
}
sleep 2
if open_history 15; then
  import -window "$history" "$work/history.png" || fail "no screenshot of the history"
  histogram=$(convert "$work/history.png" -format %c histogram:info:-)
  shown_line=$(awk '$3 == "#800000" { sub(":", "", $1); n = $1 } END { print n + 0 }' <<<"$histogram")
  [ "$shown_line" -gt 100 ] || fail "the history shows no line of the average ($shown_line pixels)"
  "$close_window" "$history" || fail "the history's close message was not sent"
  history_gone() { ! find_history; }
  wait_for 5 history_gone || fail "the history window did not close"
else
  fail "the menu opened no history window"
fi

# The old readings leave the average one by one: sixteen reads.
sim_control "set -10.5"
expect_icon_name "Температура -10.5°C" 30
expect_colours "#000080" "#800000"

sim_control "detach all"
expect_icon_name "Температура: недоступно" 5

close_and_time 1000
sim_stop

# ---- An adapter that stops answering, and a comma for the decimal point ---

sim_start --device DS18S20:23.5 --conversion-scale 0
hv_start de_DE.UTF-8
expect_icon_name "Температура 23,5°C" 10
sim_control "adapter off"
expect_icon_name "Температура: недоступно" 5
close_and_time 3000
sim_stop

# ---- The command line, with no display -------------------------------------

help=$(env -u DISPLAY "$heatview" --help 2>&1)
status=$?
[ "$status" -eq 0 ] || fail "heatview --help without a display ended with $status"
grep -q '^Usage: heatview' <<<"$help" || fail "heatview --help printed: $help"
env -u DISPLAY "$heatview" --no-such-option >/dev/null 2>"$work/usage"
status=$?
[ "$status" -eq 2 ] || fail "an unknown option ended with $status, not 2"
grep -q '^Usage: heatview' "$work/usage" || fail "no usage line for an unknown option: $(cat "$work/usage")"

# ---- A port that does not exist -----------------------------------------

hv_start C.UTF-8 "$work/no-such-port"
wait_for 5 logged "heatview: cannot open $work/no-such-port: No such file or directory" ||
  fail "no line on stderr for a missing port: $(cat "$work/heatview.log")"
expect_icon_name "Температура: недоступно" 5
logged "The port did not open" || fail "the cause of the missing port was not given: $(cat "$work/heatview.log")"
close_and_time 1000 gone

# ---- Two sensors: no number without one named, the right one with it ------

porch=28AB0000000000BA
sim_start --device DS18B20:15.125 --device "DS18B20:22.75:$porch" --conversion-scale 0
hv_start C.UTF-8
never_shown 6 '[0-9]'
logged "Several sensors on the bus" || fail "the cause 'several sensors' was not given: $(cat "$work/heatview.log")"
close_and_time 1000
hv_start C.UTF-8 "$sim_path" "$porch"
expect_icon_name "Температура 22.8°C" 10
close_and_time 1000
mkdir -p "$work/config/owtool"
echo "$porch porch" >"$work/config/owtool/names"
XDG_CONFIG_HOME=$work/config hv_start C.UTF-8 "$sim_path" porch
expect_icon_name "Температура 22.8°C" 10
close_and_time 1000
sim_stop

# ---- Never the power-on value: a sensor attached while running, a failed first read ----

sim_start --no-devices --conversion-scale 0
hv_start C.UTF-8
sleep 2
sim_control "attach DS18B20:20"
never_shown 8 '85|[5-9][0-9]\.'
expect_icon_name "Температура 20.0°C" 20
close_and_time 1000
sim_stop

sim_start --device DS18B20:20 --conversion-scale 0
sim_control "adapter off"
hv_start C.UTF-8
sleep 2
sim_control "adapter on"
never_shown 8 '85|[5-9][0-9]\.'
expect_icon_name "Температура 20.0°C" 20
# A window that the window system destroys ends the program as a close does.
destroyed=$(now_ms)
xdotool windowclose "$window" 2>/dev/null
until ! kill -0 "$hv_pid" 2>/dev/null || [ $(($(now_ms) - destroyed)) -gt 5000 ]; do sleep 0.05; done
if kill -0 "$hv_pid" 2>/dev/null && [ "$(awk '{print $3}' "/proc/$hv_pid/stat" 2>/dev/null)" != Z ]; then
  fail "heatview still runs 5 s after its window was destroyed"
else
  wait "$hv_pid"
  status=$?
  [ "$status" -eq 0 ] || fail "heatview ended with status $status after its window was destroyed"
  "$port_probe" "$sim_path" || fail "the port is not free after the window was destroyed"
fi
sim_stop

# ---- Conversions that lose their power: 0x0550 and 0x07FF are never shown ----

sim_start --device DS18B20:20 --conversion-scale 0
sim_control "brownout all 6 07FF"
hv_start C.UTF-8
never_shown 8 '85|12[0-9]|[5-9][0-9]\.'
sim_control "brownout all 4"
never_shown 5 '85|12[0-9]|[5-9][0-9]\.'
expect_icon_name "Температура 20.0°C" 30
close_and_time 1000
sim_stop

# ---- A two-wire (parasite-powered) sensor: nothing is sent while it converts ----

sim_start --device DS18B20:21.5:parasite
hv_start C.UTF-8
expect_icon_name "Температура 21.5°C" 20
sleep 4  # a few more cycles, each with its conversion
close_and_time 1000
sim_stop
parasite_line=$(grep "^owsim: parasite " "$work/sim$sims.err")
if ! [[ "$parasite_line" =~ :\ ([0-9]+)\ conversions\ completed,\ 0\ lost ]] || [ "${BASH_REMATCH[1]}" -lt 3 ]; then
  fail "owsim's summary of the parasite-powered sensor: '$parasite_line'"
fi

# ---- A DS2480B adapter, chosen by WIRELINK_ADAPTER in heatview's environment ----
# At the late adapter's latency when the run has one (OWSIM_LATENCY_MS), as
# the other end-to-end tests take it.

sim_start --adapter ds2480b --device DS18B20:-10.125 --conversion-scale 0 \
  ${OWSIM_LATENCY_MS:+--latency-ms "$OWSIM_LATENCY_MS"}
WIRELINK_ADAPTER=ds2480b hv_start C.UTF-8
expect_icon_name "Температура -10.1°C" 20
expect_colours "#000080" "#800000"
close_and_time 1000
sim_stop
calibrations=$(grep -o '[0-9]* calibrations' "$work/sim$sims.err" | awk '{ print $1 }')
[ "${calibrations:-0}" -gt 0 ] || fail "heatview did not drive owsim's DS2480B: $(grep DS2480B "$work/sim$sims.err")"

# ---- An adapter pulled out: the simulator ends under heatview (and owtool --watch) ----

link=$work/adapter
sim_start --device DS18B20:23.5 --conversion-scale 0 --link "$link"
hv_start C.UTF-8 "$link"
hv_sim_pid=$sim_pid
expect_icon_name "Температура 23.5°C" 10
ow_pid=
if [ -n "$owtool" ]; then
  sim_start --device DS18B20:20 --conversion-scale 0
  ow_sim_pid=$sim_pid
  "$owtool" --watch 1 "$sim_path" read >"$work/owtool.out" 2>&1 &
  ow_pid=$!
  started+=("$ow_pid")
  owtool_read() { grep -q ' 20.0 °C' "$work/owtool.out"; }
  wait_for 10 owtool_read || fail "owtool --watch read nothing: $(cat "$work/owtool.out")"
fi
# No goodbye: the simulator's side of the line simply goes, as an unplugged USB adapter's does.
kill -KILL "$hv_sim_pid" ${ow_sim_pid:+"$ow_sim_pid"}
exec 7>&-
pulled=$(now_ms)
expect_icon_name "Температура: недоступно" 3
echo "unavailable shown $(($(now_ms) - pulled)) ms after the adapter went" >&2
# Nothing spins afterwards: under 1% of a core over three seconds.
hv_ticks=$(cpu_ticks "$hv_pid")
[ -n "$ow_pid" ] && ow_ticks=$(cpu_ticks "$ow_pid")
sleep 3
ticks_per_s=$(getconf CLK_TCK)
hv_used=$(($(cpu_ticks "$hv_pid") - hv_ticks))
echo "heatview used $hv_used of $((3 * ticks_per_s)) clock ticks in the 3 s after the adapter went" >&2
[ $((hv_used * 100)) -le $((3 * ticks_per_s)) ] || fail "heatview used $hv_used ticks in 3 s after the adapter went"
if [ -n "$ow_pid" ]; then
  ow_used=$(($(cpu_ticks "$ow_pid") - ow_ticks))
  [ $((ow_used * 100)) -le $((3 * ticks_per_s)) ] || fail "owtool used $ow_used ticks in 3 s after the adapter went"
  kill -0 "$ow_pid" 2>/dev/null || fail "owtool --watch ended when the adapter went: $(cat "$work/owtool.out")"
  kill -TERM "$ow_pid"
  wait "$ow_pid" 2>/dev/null
  echo "owtool after the adapter went: $(tail -n 2 "$work/owtool.out" | tr '\n' ' ')" >&2
fi

# The window answers while the adapter is away: its menu opens the history.
asked=$(now_ms)
if open_history 15; then
  echo "the history opened $(($(now_ms) - asked)) ms after the right click, with the adapter away" >&2
  "$close_window" "$history" || fail "the history's close message was not sent"
else
  fail "the window did not answer its menu with the adapter away"
fi

# Plugged in again: the same name comes back, and so does the temperature.
sim_start --device DS18B20:21.5 --conversion-scale 0 --link "$link"
replugged=$(now_ms)
expect_icon_name "Температура 21.5°C" 10
echo "the temperature came back $(($(now_ms) - replugged)) ms after the replug" >&2
logged "was lost" || fail "the cause 'adapter lost' was not given: $(cat "$work/heatview.log")"
close_and_time 1000

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
