#!/usr/bin/env bash
# Builds the Windows files (32-bit as shipped, and 64-bit), checks the 32-bit
# artifacts as files, and runs the driver through the real Win32 serial calls
# against the simulator, mapped to COM5 of a throwaway Wine prefix: the 64-bit
# build under wine64, the 32-bit build as shipped under Wine's 32-bit loader.
#
# This kernel runs no 32-bit binaries, so the 32-bit loader runs under
# qemu-i386-static (Debian's qemu-user-static; wine32:i386 after
# `dpkg --add-architecture i386`, both installed by scripts/setup.sh):
#   1. wineserver64 -p serves the prefix for the whole run, so that each
#      program finds Wine's services already up instead of starting them again;
#   2. wine64 wineboot -i makes the prefix. It cannot start a 32-bit program
#      and leaves C:\windows\syswow64 missing or empty, so the i386 Wine DLLs
#      (/usr/lib/i386-linux-gnu/wine/i386-windows/) are linked into it;
#   3. each 32-bit program runs as
#        WINELOADERNOEXEC=1 qemu-i386-static -R 0x82000000 /usr/lib/wine/wine PROGRAM.exe ARGS
#      WINELOADERNOEXEC=1 keeps the loader in the process qemu started (it
#      would exec itself again, which needs binfmt_misc). -R 0x82000000 ends
#      the emulated address space 32 MB above Windows' 2 GB user space, room
#      for the loader's stack: with qemu's default of 4 GB, Wine spends a
#      minute at start-up reserving the space above 2 GB 64 KB at a time;
#      with this, a program starts in about 5 s.
# The builds also compile wirelink.h as C++98 (-pedantic -Werror) with both
# MinGW compilers.
# The builds are tests/windows/build_windows.sh's.
# Usage: run_under_wine.sh OWSIM_BINARY
set -euo pipefail
cd "$(dirname "$0")/../.."
owsim=$(readlink -f "$1")
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
passed=0
failed=0
pass() { passed=$((passed + 1)); echo "ok     $*"; }
fail() { failed=$((failed + 1)); echo "FAILED $*"; }

# Nothing to do when scripts/test.sh built them already, beside the tests.
bash tests/windows/build_windows.sh

echo "== the 32-bit files"
dll=build-win-i686/wirelink/wirelink.dll
dump=$(i686-w64-mingw32-objdump -p "$dll")
grep -q 'file format pei-i386' <<<"$dump" && pass "wirelink.dll is i386" || fail "wirelink.dll is i386"
exports=$(awk '/\[Ordinal\/Name Pointer\] Table/{on=1;next} on&&/^[ \t]*\[/{print} on&&/^$/{exit}' <<<"$dump" |
  sed -E 's/^\s*\[\s*([0-9]+)\] (.*)$/\2 \1/' | awk '{print $1, $2 + 1}' | sort)
expected=$(printf '%s\n' "GetInfo 11" "OWCRC 2" "OWClose 1" "OWFindFirst 6" "OWFindNext 5" "OWGetLastError 7" \
  "OWOpen 4" "OWPort 3" "OWReset 10" "OWResive 8" "OWSend 9" "OWBlock 12" "OWAdapter 13" "OWAdapterRevision 14" |
  sort)
[ "$exports" = "$expected" ] && pass "fourteen exports at their ordinals" || { fail "exports"; echo "$exports"; }
runtime=$(grep 'DLL Name' <<<"$dump" | awk '{print tolower($3)}' | sort | tr '\n' ' ')
[ "$runtime" = "kernel32.dll msvcrt.dll " ] && pass "no runtime DLL beyond the system's ($runtime)" ||
  fail "runtime DLLs: $runtime"
# Taken whole, then searched: grep -q stops at the first match, and under
# pipefail the strings it cut off would count as a failure.
wide_strings=$(strings -el "$dll")
grep -q '^OneWire(tm) interface thru COM-port driver\.$' <<<"$wide_strings" && pass "version description" ||
  fail "version description"
grep -qx '1\.1\.0\.2' <<<"$wide_strings" && pass "file version 1.1.0.2" || fail "file version"
fixed=$(i686-w64-mingw32-objdump -s -j .rsrc "$dll" | grep -c 'bd04effe' || true)
[ "$fixed" -ge 1 ] && pass "fixed version record present" || fail "fixed version record"
exe=build-win-i686/heatview/win32/heatview.exe
if [ -f "$exe" ]; then
  edump=$(i686-w64-mingw32-objdump -p "$exe")
  grep -q 'file format pei-i386' <<<"$edump" && pass "heatview.exe is i386" || fail "heatview.exe is i386"
  grep -q 'Subsystem\s*00000002' <<<"$edump" && pass "heatview.exe is a GUI program" || fail "GUI subsystem"
  imports=$(awk '/DLL Name: wirelink.dll/{on=1;next} on&&/DLL Name/{exit} on&&NF>=3&&$1~/^[0-9a-f]+$/&&$3~/^[A-Za-z]/{print $3}' <<<"$edump" | sort | tr '\n' ' ')
  # The six of every read, and the search and the error codes that say why there is none.
  [ "$imports" = "OWCRC OWClose OWFindFirst OWFindNext OWGetLastError OWOpen OWReset OWResive OWSend " ] &&
    pass "heatview.exe imports the nine names" ||
    fail "heatview.exe imports: $imports"
fi

# Every wait in the driver is a read that blocks in the system: neither the
# backend nor the driver calls Sleep. (wirelink.dll itself still imports it:
# MinGW's DLL start-up code and its thread library call it.)
for part in wirelink_backend/serial_win32 wirelink_objects/serial_link wirelink_objects/passive_master \
            wirelink_objects/bus_master wirelink_objects/crc8 wirelink_objects/rom_search wirelink_objects/exports; do
  src=${part#*/}
  obj=build-win-i686/wirelink/CMakeFiles/${part%/*}.dir/$src.cpp.obj
  if [ ! -f "$obj" ]; then
    fail "no i686 object of $src.cpp at $obj"
    continue
  fi
  sleeps=$(i686-w64-mingw32-nm -u "$obj" | awk '$2 ~ /Sleep/ {print $2}' | tr '\n' ' ')
  [ -z "$sleeps" ] && pass "$src.cpp (i686) calls no Sleep" || fail "$src.cpp (i686) calls $sleeps"
done

(cd build-win-i686 && cpack -G ZIP >/dev/null)
version=$(sed -n 's/^project(wirelink VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
zip=build-win-i686/wirelink-$version-win32.zip
listing=$(unzip -Z1 "$zip" 2>/dev/null | sort | tr '\n' ' ')
for f in wirelink.dll lib/libwirelink.dll.a lib/wirelink.lib include/wirelink.h heatview.exe; do
  grep -q "wirelink-$version-win32/$f " <<<"$listing " && pass "the ZIP holds $f" || fail "the ZIP holds $f ($listing)"
done

echo "== a 32-bit caller built with Microsoft's conventions, against the ZIP"
# clang for the MSVC target and lld-link with /safeseh, as a Visual Studio
# user links, against wirelink.lib and wirelink.h as they come in the ZIP.
# There is no Windows SDK here: msvc_caller.c needs no C runtime, and
# kernel32's import library is made from the three names it calls.
msvc=build-win-i686/msvc-caller
rm -rf "$msvc" && mkdir -p "$msvc"
unzip -q "$zip" -d "$msvc"
shipped="$msvc/wirelink-$version-win32"
if llvm-dlltool-14 -m i386 -k -d tests/windows/msvc_kernel32.def -l "$msvc/kernel32.lib" &&
  clang-14 --target=i686-pc-windows-msvc -ffreestanding -fno-builtin -O2 -std=c11 -Wall -Wextra -Wpedantic \
    -Werror -I "$shipped/include" -c tests/windows/msvc_caller.c -o "$msvc/msvc_caller.obj" &&
  lld-link-14 /nologo /safeseh /nodefaultlib /entry:caller_main /subsystem:console /out:"$msvc/msvc_caller.exe" \
    "$msvc/msvc_caller.obj" "$shipped/lib/wirelink.lib" "$msvc/kernel32.lib"; then
  pass "msvc_caller.exe links with /safeseh against wirelink.lib"
  cp "$shipped/wirelink.dll" "$msvc/"
else
  fail "msvc_caller.exe links with /safeseh against wirelink.lib"
fi
if [ -f "$msvc/msvc_caller.exe" ]; then
  # The names the caller asks wirelink.dll for: the undecorated exports, not
  # OWSend@4 or _OWSend@4, which the DLL does not have.
  mdump=$(i686-w64-mingw32-objdump -p "$msvc/msvc_caller.exe")
  asked=$(awk '/DLL Name: wirelink.dll/{on=1;next} on&&/^\s*$/{exit} on&&NF>=3&&$1~/^[0-9a-f]+$/{print $3}' \
    <<<"$mdump" | sort | tr '\n' ' ')
  [ "$asked" = "$(cut -d' ' -f1 <<<"$expected" | tr '\n' ' ')" ] &&
    pass "msvc_caller.exe imports the fourteen undecorated names" || fail "msvc_caller.exe imports: $asked"
fi

echo "== under Wine"
prefix=$(mktemp -d /tmp/wirelink-wine.XXXXXX)
simpids=()
cleanup() {
  for p in "${simpids[@]}"; do kill "$p" 2>/dev/null || true; done
  # Ends the prefix's server and every Wine process still running in it.
  WINEPREFIX="$prefix" timeout 20 "$wineserver" -k 2>/dev/null || true
  rm -rf "$prefix"
}
trap cleanup EXIT
# The X server comes first: Wine's desktop process, started with the prefix,
# keeps the display it found for every program that follows.
Xvfb -displayfd 9 -screen 0 800x600x24 -nolisten tcp -noreset 9>"$prefix/display" >/dev/null 2>&1 &
simpids+=($!)
for _ in $(seq 100); do [ -s "$prefix/display" ] && break; sleep 0.1; done
display=":$(head -n 1 "$prefix/display")"
export DISPLAY=$display
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if ! "$wineserver" -p >"$prefix/wineserver.log" 2>&1; then
  fail "wineserver did not start"
  cat "$prefix/wineserver.log"
  exit 1
fi
timeout 120 "$wine" wineboot -i >"$prefix/wineboot.log" 2>&1 || true
if [ ! -d "$prefix/drive_c/windows/system32" ]; then
  fail "wineboot made no prefix"
  cat "$prefix/wineboot.log"
  exit 1
fi
wow="$prefix/drive_c/windows/syswow64"
mkdir -p "$wow"
[ -n "$(ls -A "$wow")" ] || ln -s /usr/lib/i386-linux-gnu/wine/i386-windows/* "$wow/"
wine32=(env WINELOADERNOEXEC=1 qemu-i386-static -R 0x82000000 /usr/lib/wine/wine)

# Runs a Windows program of the given build (i686 or x86_64) with a bounded
# time; says when the bound was hit.
run_win() {
  local arch=$1 rc=0
  shift
  if [ "$arch" = i686 ]; then
    timeout -k 10 180 "${wine32[@]}" "$@" || rc=$?
  else
    timeout -k 10 120 "$wine" "$@" || rc=$?
  fi
  [ "$rc" -ne 124 ] && [ "$rc" -ne 137 ] || echo "       $(basename "$1") ($arch) did not end in time"
  return "$rc"
}

for arch in x86_64 i686; do
  cp "build-win-$arch/wirelink/wirelink.dll" "build-win-$arch/tests/windows/"
done

# Starts owsim with the given arguments and maps it to COM5.
start_sim() {
  local out="$prefix/sim.out"
  "$owsim" --conversion-scale 0 "$@" >"$out" 2>"$prefix/sim.err" &
  simpids+=($!)
  # Its first line names the terminal; a loaded machine may take seconds.
  for _ in $(seq 200); do [ -s "$out" ] && break; sleep 0.1; done
  if [ ! -s "$out" ]; then
    fail "owsim $* named no terminal within 20 s"
    cat "$prefix/sim.err"
    exit 1
  fi
  ln -sfn "$(head -1 "$out")" "$prefix/dosdevices/com5"
}

# Stops the simulator started last; one that ended by itself is reported.
stop_sim() {
  kill "${simpids[-1]}" 2>/dev/null || { fail "owsim ended before it was stopped"; cat "$prefix/sim.err"; }
}

# The backend alone: its settings, its blocking reads, and the port's own
# settings and time-outs put back.
start_sim --device DS18B20:21
for arch in x86_64 i686; do
  run_win "$arch" "build-win-$arch/tests/windows/win_serial_backend_test.exe" COM5 &&
    pass "Win32 serial backend ($arch)" || fail "Win32 serial backend ($arch)"
done
stop_sim

start_sim --device DS18B20:-10.125
for arch in x86_64 i686; do
  run_win "$arch" "build-win-$arch/tests/windows/win_end_to_end.exe" COM5 -10.125 1 &&
    pass "driver through Win32 calls, one sensor ($arch)" || fail "driver through Win32 calls, one sensor ($arch)"
done
stop_sim

# A DS2480B on the port, its master chosen through Wine's environment: the
# same reads, with the restart's break as a byte at 4800 baud and the chip's
# commands, through the Win32 calls of each build.
start_sim --adapter ds2480b --device DS18B20:-10.125 --device DS18B20:-10.125
for arch in x86_64 i686; do
  WIRELINK_ADAPTER=ds2480b run_win "$arch" "build-win-$arch/tests/windows/win_end_to_end.exe" COM5 -10.125 2 &&
    pass "driver through Win32 calls, a DS2480B ($arch)" || fail "driver through Win32 calls, a DS2480B ($arch)"
done
stop_sim

# The caller linked by Microsoft's conventions, with the DLL from the ZIP.
if [ -f "$msvc/msvc_caller.exe" ]; then
  start_sim --device DS18B20:21
  run_win i686 "$msvc/msvc_caller.exe" && pass "msvc_caller.exe calls the DLL under 32-bit Wine" ||
    fail "msvc_caller.exe calls the DLL under 32-bit Wine"
  stop_sim
fi

# Three sensors alike: Skip ROM reads them all at once, and the search must
# tell them apart.
start_sim --device DS18B20:20 --device DS18B20:20 --device DS18B20:20
for arch in x86_64 i686; do
  run_win "$arch" "build-win-$arch/tests/windows/win_end_to_end.exe" COM5 20 3 &&
    pass "driver through Win32 calls, three sensors ($arch)" || fail "driver through Win32 calls, three sensors ($arch)"
done
stop_sim

# heatview.exe (64-bit here) under Xvfb: its taskbar text shows the
# temperature, its display lights in maroon, and a close ends it.
hv=build-win-x86_64/heatview/win32/heatview.exe
if [ -f "$hv" ]; then
  bin=build-win-x86_64/tests/windows
  cp build-win-x86_64/wirelink/wirelink.dll "$(dirname "$hv")/"
  start_sim --device DS18B20:23.5
  "$wine" "$hv" COM5 >"$prefix/heatview.log" 2>&1 &
  hvpid=$!
  title=""
  for _ in $(seq 40); do
    title=$(timeout 20 "$wine" "$bin/win_window_probe.exe" title 2>/dev/null | tr -d '\r' || true)
    case "$title" in *23.5*) break ;; esac
    sleep 0.5
  done
  [ "$title" = "Температура 23.5°C" ] && pass "heatview.exe taskbar text: $title" ||
    { fail "heatview.exe taskbar text: '$title'"; cat "$prefix/heatview.log"; }
  caption=$(timeout 20 "$wine" "$bin/win_window_probe.exe" caption 2>/dev/null | tr -d '\r' || true)
  [ "$caption" = "Heatview" ] && pass "heatview.exe caption: $caption" || fail "heatview.exe caption: '$caption'"
  shot=${WIN_SCREENSHOT:-build-win-x86_64/heatview-under-wine.png}
  import -display "$display" -window root "$shot" 2>/dev/null || true
  maroon=$(convert "$shot" -fill black +opaque 'rgb(128,0,0)' -fill white -opaque 'rgb(128,0,0)' \
    -format '%[fx:mean*w*h]' info: 2>/dev/null || echo 0)
  [ "${maroon%.*}" -gt 100 ] && pass "maroon segments on screen ($maroon pixels, $shot)" ||
    fail "maroon segments on screen ($maroon pixels)"
  timeout 20 "$wine" "$bin/win_window_probe.exe" close >/dev/null 2>&1 || true
  ended=no
  for _ in $(seq 50); do
    kill -0 "$hvpid" 2>/dev/null || { ended=yes; break; }
    sleep 0.1
  done
  [ "$ended" = yes ] && pass "heatview.exe ends on close" || { fail "heatview.exe ends on close"; kill "$hvpid"; }
fi

echo "== done"
echo "wine: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
