#!/usr/bin/env bash
# Builds everything and runs every test: once as shipped (warnings are
# errors), once more under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc 2>/dev/null || echo 2)

echo "== build (warnings as errors)"
cmake -S . -B build -DWIRELINK_WERROR=ON >/dev/null
cmake --build build -j "$jobs"

echo "== tests"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300

echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DWIRELINK_WERROR=ON -DWIRELINK_SANITIZE=ON -DWIRELINK_BUILD_HEATVIEW=OFF >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 300 -LE no_sanitizer

echo "== Windows build, checked as files and run under Wine"
bash tests/windows/run_under_wine.sh build/tools/owsim/owsim
