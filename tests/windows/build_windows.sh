#!/usr/bin/env bash
# Builds the Windows files with MinGW: build-win-i686 (32-bit, as shipped)
# and build-win-x86_64, warnings as errors. Again in a built folder, it
# builds only what changed.
# Usage: build_windows.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc 2>/dev/null || echo 2)
for arch in i686 x86_64; do
  echo "== build for $arch Windows"
  cmake -S . -B "build-win-$arch" -DCMAKE_TOOLCHAIN_FILE="cmake/toolchain-$arch-w64-mingw32.cmake" \
    -DWIRELINK_WERROR=ON >/dev/null
  cmake --build "build-win-$arch" -j "$jobs"
done
