#!/usr/bin/env bash
# The project as its users get it:
#   1. installed into a staging folder, and used from two programs outside the
#      project, one built with find_package(wirelink), one with pkg-config;
#   2. as Debian packages: checked by lintian, installed with apt (as root),
#      their programs run from the PATH, and removed again.
# Usage: run_package_tests.sh BUILD_FOLDER   (a configured and built Linux build)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(readlink -f "$1")
here=$PWD/tests/packaging
work=$(mktemp -d /tmp/wirelink-packages.XXXXXX)
passed=0
failed=0
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
pass() { passed=$((passed + 1)); echo "ok     $*"; }
fail() { failed=$((failed + 1)); echo "FAILED $*"; }

# Starts owsim (from $1) with three sensors and sets $port.
start_sim() {
  "$1" --conversion-scale 0 --no-devices --device DS18B20:20:2811115E0A080012 \
    --device DS18S20:21:1011115E0A0800F7 --device DS18B20:22:2822225E0A08006C >"$work/sim.out" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 50); do [ -s "$work/sim.out" ] && break; sleep 0.1; done
  port=$(head -n 1 "$work/sim.out")
}
expected=$'1011115E0A0800F7\n2822225E0A08006C\n2811115E0A080012'

echo "== staged install"
stage=$work/stage
cmake --install "$build" --prefix "$stage" >/dev/null
libdir=$(dirname "$(find "$stage" -name 'libwirelink.so.1' | head -n 1)")
for f in "$libdir/libwirelink.so" "$stage/include/wirelink.h" "$libdir/pkgconfig/wirelink.pc" \
  "$libdir/cmake/wirelink/wirelinkConfig.cmake" "$stage/bin/owsim" "$stage/bin/owtool" \
  "$stage/share/man/man1/owtool.1.gz" "$stage/lib/systemd/system/wirelink-serve@.service" \
  "$stage/etc/wirelink/serve.conf"; do
  [ -e "$f" ] && pass "installed ${f#"$stage"/}" || fail "installed ${f#"$stage"/}"
done
if [ -e "$stage/bin/heatview" ]; then
  for f in bin/heatview share/applications/heatview.desktop share/icons/hicolor/scalable/apps/heatview.svg \
    share/man/man1/heatview.1.gz; do
    [ -e "$stage/$f" ] && pass "installed $f" || fail "installed $f"
  done
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$stage/share/applications/heatview.desktop" && pass "desktop entry valid" ||
      fail "desktop entry valid"
  fi
fi

start_sim "$stage/bin/owsim"
cmake -S "$here/consumer" -B "$work/consumer-cmake" -DCMAKE_PREFIX_PATH="$stage" >/dev/null &&
  cmake --build "$work/consumer-cmake" >/dev/null &&
  pass "a consumer builds with find_package(wirelink)" || fail "a consumer builds with find_package(wirelink)"
out=$(LD_LIBRARY_PATH="$libdir" "$work/consumer-cmake/list_devices" "$port" || true)
[ "$out" = "$expected" ] && pass "it lists the three devices" || fail "it lists the three devices: $out"

flags=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs wirelink)
cc -Wall -Wextra -o "$work/list_devices_pc" "$here/consumer/list_devices.c" $flags &&
  pass "a consumer builds with pkg-config ($flags)" || fail "a consumer builds with pkg-config"
out=$(LD_LIBRARY_PATH="$libdir" "$work/list_devices_pc" "$port" || true)
[ "$out" = "$expected" ] && pass "it lists the three devices" || fail "it lists the three devices: $out"
kill "${pids[-1]}"

echo "== Debian packages"
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/*.deb)
echo "packages: ${debs[*]##*/}"
# Every error and warning counts, but for the one about a first upload that
# closes no bug report: these packages go to no archive's bug tracker.
if lintian --fail-on none --tag-display-limit 0 "${debs[@]}" >"$work/lintian.txt" 2>&1; then
  sed 's/^/  lintian: /' "$work/lintian.txt"
  bad=$(grep -E '^[EW]: ' "$work/lintian.txt" | grep -vE '^W: [^ ]+: initial-upload-closes-no-bugs( |$)' || true)
  [ -z "$bad" ] && pass "lintian: no errors or warnings" || fail "lintian: errors or warnings (above)"
else
  sed 's/^/  lintian: /' "$work/lintian.txt"
  fail "lintian runs"
fi

# The symbols file lists exactly the library's exports: -c4 fails on any
# symbol missing from either side.
lib_deb=$(ls "$build"/libwirelink1_*.deb)
dpkg-deb -x "$lib_deb" "$work/libpkg" && dpkg-deb -e "$lib_deb" "$work/libpkg/DEBIAN"
if dpkg-gensymbols -q -c4 -plibwirelink1 -v"$(dpkg-deb -f "$lib_deb" Version)" -P"$work/libpkg" \
    -e"$(find "$work/libpkg" -name 'libwirelink.so.1.*')" -I"$work/libpkg/DEBIAN/symbols" -O/dev/null; then
  pass "the symbols file matches the library's exports"
else
  fail "the symbols file matches the library's exports"
fi
grep -qx 'activate-noawait ldconfig' "$work/libpkg/DEBIAN/triggers" && pass "the ldconfig trigger" ||
  fail "the ldconfig trigger"
for script in postinst postrm; do
  [ ! -e "$work/libpkg/DEBIAN/$script" ] && pass "no $script: ldconfig runs by trigger" ||
    fail "no $script: ldconfig runs by trigger"
done

# owtool serve's unit and settings: the settings a conffile, and no
# maintainer script, since the user enables an instance per adapter.
tools_deb=$(ls "$build"/wirelink-tools_*.deb)
dpkg-deb -c "$tools_deb" >"$work/tools.list"
grep -q ' ./usr/lib/systemd/system/wirelink-serve@.service$' "$work/tools.list" &&
  pass "wirelink-tools carries the wirelink-serve@ unit" || fail "wirelink-tools carries the wirelink-serve@ unit"
dpkg-deb -e "$tools_deb" "$work/tools-control"
[ "$(cat "$work/tools-control/conffiles" 2>/dev/null)" = /etc/wirelink/serve.conf ] &&
  pass "/etc/wirelink/serve.conf is a conffile" || fail "/etc/wirelink/serve.conf is a conffile"
scripts=$(cd "$work/tools-control" && ls preinst postinst prerm postrm 2>/dev/null || true)
[ -z "$scripts" ] && pass "wirelink-tools enables and starts nothing" ||
  fail "wirelink-tools has maintainer scripts: $scripts"

if [ "$(id -u)" -ne 0 ]; then
  echo "not root: the packages are not installed"
else
  names=$(for d in "${debs[@]}"; do dpkg-deb -f "$d" Package; done | tr '\n' ' ')
  export DEBIAN_FRONTEND=noninteractive
  if apt-get install -y -q --no-install-recommends "${debs[@]}" >"$work/apt.log" 2>&1; then
    pass "apt installs $names"
    # Taken whole before it is looked at: a reader that stops at the first line
    # would make owtool's later writes fail, and pipefail would count that.
    help=$(owtool --help)
    [[ "$help" == "Usage: owtool"* ]] && pass "owtool --help from the PATH" ||
      fail "owtool --help from the PATH"
    start_sim "$(command -v owsim)"
    out=$(owtool "$port" scan | cut -c1-16)
    [ "$out" = "$expected" ] && pass "installed owtool scans installed owsim" || fail "owtool scan: $out"
    kill "${pids[-1]}"
    [ "$(command -v heatview)" = /usr/bin/heatview ] && pass "heatview on the PATH" || fail "heatview on the PATH"
    conffiles=$(dpkg-query -W -f='${Conffiles}' wirelink-tools)
    grep -q '^ /etc/wirelink/serve.conf ' <<<"$conffiles" &&
      pass "dpkg keeps /etc/wirelink/serve.conf as a conffile" ||
      fail "dpkg keeps /etc/wirelink/serve.conf as a conffile"
    # The installed unit against the installed owtool and man page; verify
    # needs no running systemd, and warns with exit status 0.
    if command -v systemd-analyze >/dev/null; then
      out=$(SYSTEMD_LOG_COLOR=0 systemd-analyze verify wirelink-serve@ttyUSB0.service 2>&1) &&
        [ -z "$out" ] && pass "systemd-analyze verify wirelink-serve@ttyUSB0.service" ||
        fail "systemd-analyze verify wirelink-serve@ttyUSB0.service: $out"
    fi
    apt-get purge -y -q $names >/dev/null 2>&1 && pass "removed again" || fail "removed again"
    [ ! -e /etc/wirelink/serve.conf ] && pass "purged with its settings" || fail "purged with its settings"
  else
    cat "$work/apt.log"
    fail "apt installs $names"
  fi
fi

echo "packaging: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
