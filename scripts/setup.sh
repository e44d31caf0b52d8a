#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the main job need.
# Safe to run again: it asks apt only when something is missing.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libgtest-dev libgmock-dev
  qt6-base-dev libxcb1-dev
  xvfb x11-utils xdotool imagemagick
  socat
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine64
  wine32:i386 qemu-user-static
  valgrind clang-14 libclang-rt-14-dev lld-14 llvm-14
  dpkg-dev lintian desktop-file-utils unzip
  digitemp owserver ow-shell
  libmosquitto-dev mosquitto mosquitto-clients libcpp-httplib-dev curl systemd
)

# Wine's 32-bit half comes from the i386 architecture: the test stage runs
# the 32-bit wirelink.dll under it, through qemu-i386-static, since this
# kernel runs no 32-bit binaries itself.
add_i386=no
dpkg --print-foreign-architectures | grep -qx i386 || add_i386=yes

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ] && [ "$add_i386" = no ]; then
  echo "setup: all packages present"
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
[ "$add_i386" = no ] || $SUDO dpkg --add-architecture i386
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
