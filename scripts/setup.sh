#!/usr/bin/env bash
# Installs the Debian packages a job needs:
#   setup.sh run    what the main job (scripts/run.sh) needs: building heatview
#                   and owsim, and showing heatview on a private X server;
#   setup.sh build  that and what building everything with its tests needs
#                   (scripts/test.sh installs these first and builds while
#                   the rest come);
#   setup.sh test   that and what the tests add (scripts/test.sh); the default.
# Safe to run again: it asks apt only when something is missing.
# Returns 2 on an unknown set; apt's status if installing fails.
set -euo pipefail

run_packages=(
  cmake g++ make
  qt6-base-dev libxcb1-dev
  # run.sh without a display: the private X server, finding the window, its
  # taskbar text (xprop) and the screenshot (import)
  xvfb xdotool x11-utils imagemagick
)

build_packages=(
  pkg-config
  libgtest-dev libgmock-dev
  libmosquitto-dev
)

test_packages=(
  socat
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine64
  wine32:i386 qemu-user-static
  valgrind clang-14 libclang-rt-14-dev lld-14 llvm-14
  dpkg-dev lintian desktop-file-utils unzip
  digitemp owserver ow-shell
  mosquitto mosquitto-clients curl systemd
)

set_name=${1:-test}
case "$set_name" in
  run) packages=("${run_packages[@]}") ;;
  build) packages=("${run_packages[@]}" "${build_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${build_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "usage: $0 [run|build|test]" >&2
    exit 2
    ;;
esac

# Wine's 32-bit half comes from the i386 architecture: the test stage runs
# the 32-bit wirelink.dll under it, through qemu-i386-static, since this
# kernel runs no 32-bit binaries itself. The main job needs none of it.
add_i386=no
if [ "$set_name" = test ]; then
  dpkg --print-foreign-architectures | grep -qx i386 || add_i386=yes
fi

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
