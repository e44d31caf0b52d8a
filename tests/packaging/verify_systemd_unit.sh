#!/usr/bin/env bash
# systemd-analyze verify on the wirelink-serve@ unit as it ships, for an
# instance named by a plain device (ttyUSB0) and one by an escaped stable path.
# It needs no running systemd: verify reads units from an alternate root that
# holds systemd's own units (the targets ours is ordered after), ours, and a
# stand-in for /usr/bin/owtool, since verify looks inside the root for
# ExecStart='s program and only asks that it be executable. The man page it
# checks for Documentation= is the one in the source tree.
# verify exits 0 after warnings such as an unknown key, so any output at all
# fails the check; two broken copies of the unit make sure such faults show.
# The unit's device lines are checked as written too: verify accepts any
# DeviceAllow=, and the replug of an adapter depends on which are there.
# Usage: verify_systemd_unit.sh UNIT_FILE OWTOOL_MAN_PAGE
# Exit status: 0 all well, 1 a check failed, 77 no systemd-analyze (skipped).
set -euo pipefail
unit=$1
man_page=$2
if ! command -v systemd-analyze >/dev/null; then
  echo "SKIP: no systemd-analyze"
  exit 77
fi
systemd_units=
for d in /usr/lib/systemd/system /lib/systemd/system; do
  [ -e "$d/sysinit.target" ] && systemd_units=$d && break
done
if [ -z "$systemd_units" ]; then
  echo "SKIP: systemd-analyze but no systemd units (sysinit.target) to check against"
  exit 77
fi
# Without man, the Documentation= check cannot run; everything else can.
man_check=--man=yes
command -v man >/dev/null || { man_check=--man=no; echo "note: no man, Documentation= is not checked"; }

work=$(mktemp -d /tmp/wirelink-unit.XXXXXX)
trap 'rm -rf "$work"' EXIT
failed=0

# Makes root $1 with the unit text on standard input installed as
# wirelink-serve@.service, and owtool executable there unless $2 is "no".
make_root() {
  mkdir -p "$1/usr/lib/systemd" "$1/usr/bin" "$1/man/man1"
  cp -r "$systemd_units" "$1/usr/lib/systemd/system"
  cat >"$1/usr/lib/systemd/system/wirelink-serve@.service"
  if [ "${2:-yes}" != no ]; then
    printf '#!/bin/sh\nexit 0\n' >"$1/usr/bin/owtool"
    chmod 755 "$1/usr/bin/owtool"
  fi
  cp "$man_page" "$1/man/man1/owtool.1"
}

# Runs verify on instance $2 in root $1; prints what it said and returns 1 on
# a failing exit status or any output.
verify() {
  local out rc=0
  out=$(MANPATH="$1/man" SYSTEMD_LOG_LEVEL=info SYSTEMD_LOG_COLOR=0 \
    systemd-analyze verify --root="$1" "$man_check" "wirelink-serve@$2.service" 2>&1) || rc=$?
  [ -n "$out" ] && printf '%s\n' "$out" | sed 's/^/    /'
  [ "$rc" -eq 0 ] && [ -z "$out" ]
}

make_root "$work/shipped" <"$unit"
for instance in ttyUSB0 'serial-by\x2did-usb\x2dFTDI_FT232R\x2dif00\x2dport0'; do
  if verify "$work/shipped" "$instance"; then
    echo "ok     wirelink-serve@$instance.service verifies clean"
  else
    echo "FAILED wirelink-serve@$instance.service verifies clean"
    failed=1
  fi
done

# The devices the unit lets owtool open: its own port, and the classes of the
# USB serial drivers, so that an adapter replugged under another number (a
# by-id instance) is still allowed. Nothing else: the policy stays closed.
device_lines() { grep -E '^(DevicePolicy|DeviceAllow)=' "$1"; }
expected_devices='DevicePolicy=closed
DeviceAllow=/dev/%I rw
DeviceAllow=char-ttyUSB rw
DeviceAllow=char-ttyACM rw'
if [ "$(device_lines "$unit")" = "$expected_devices" ]; then
  echo "ok     the unit allows its port and the ttyUSB and ttyACM classes, and nothing else"
else
  echo "FAILED the unit's device lines are:"
  device_lines "$unit" | sed 's/^/    /'
  failed=1
fi

# Faults the check must see: a key systemd does not know, and no owtool.
sed 's/^\[Service\]$/[Service]\nRestartSecs=5/' "$unit" | make_root "$work/unknown-key"
make_root "$work/no-owtool" no <"$unit"
for broken in unknown-key no-owtool; do
  if verify "$work/$broken" ttyUSB0 >/dev/null; then
    echo "FAILED verify complains about a unit with $broken"
    failed=1
  else
    echo "ok     verify complains about a unit with $broken"
  fi
done
exit "$failed"
