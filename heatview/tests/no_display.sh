#!/bin/bash
# heatview where there is no display, and with a names file that is no
# file: each ends at once with a line on standard error and a status of its
# own, where the toolkit used to abort (134) and a FIFO used to hold it.
#
# Usage: no_display.sh HEATVIEW
# Exit status 0 when every check passes, 1 when one fails.
set -u

if [ $# -ne 1 ]; then
  echo "Usage: $0 HEATVIEW" >&2
  exit 2
fi
heatview=$1

# shellcheck source=/dev/null
source "$(dirname "$0")/../../tests/support/end_to_end.sh"

# expect STATUS TEXT ENV-ARGUMENTS... -- HEATVIEW-ARGUMENTS...: heatview,
# run under env with ENV-ARGUMENTS, ends with STATUS within 20 s and writes
# TEXT on standard error (when TEXT is not empty).
expect() {
  local status=$1 text=$2
  shift 2
  local environment=()
  while [ "$1" != "--" ]; do
    environment+=("$1")
    shift
  done
  shift
  timeout 20 env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "${environment[@]}" "$heatview" "$@" \
    >/dev/null 2>"$work/err"
  local got=$?
  [ "$got" -eq "$status" ] || fail "heatview $* (${environment[*]}) ended with $got, not $status: $(cat "$work/err")"
  [ -z "$text" ] || grep -qF -- "$text" "$work/err" || fail "heatview $* (${environment[*]}) did not say '$text': $(cat "$work/err")"
}

# A display number nobody serves.
display=900
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done

none="heatview: no display to show the window on: neither DISPLAY nor WAYLAND_DISPLAY is set"
expect 3 "$none" -- /dev/ttyUSB0
expect 3 "$none" DISPLAY= -- /dev/ttyUSB0
# Further operands are ignored, as ever.
expect 3 "$none" -- /dev/ttyUSB0 28A1B2C3D4E5F6AC extra
expect 3 "heatview: no display to show the window on could be reached (DISPLAY is ':$display')" \
  DISPLAY=":$display" -- /dev/ttyUSB0
# --help and a bad command line need no display.
expect 0 "" -- --help
expect 2 "heatview: unknown option '--no-such-option'" -- --no-such-option

# The names file is read before any window: a FIFO there is refused at once.
mkdir -p "$work/config/owtool"
mkfifo "$work/config/owtool/names"
expect 2 "heatview: cannot read the names file $work/config/owtool/names: it is a FIFO, not a regular file" \
  XDG_CONFIG_HOME="$work/config" -- /dev/ttyUSB0 kitchen
mkdir -p "$work/zero/owtool"
ln -s /dev/zero "$work/zero/owtool/names"
expect 2 "heatview: cannot read the names file $work/zero/owtool/names: it is a device, not a regular file" \
  XDG_CONFIG_HOME="$work/zero" -- /dev/ttyUSB0 kitchen

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
