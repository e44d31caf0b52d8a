#!/usr/bin/env bash
# Builds everything and runs every test:
#   1. the shipped build (warnings are errors): unit, end-to-end and soak tests;
#   2. again under AddressSanitizer and UndefinedBehaviorSanitizer;
#   3. heatview's thread and window tests and owtool's end-to-end tests under
#      ThreadSanitizer, and under valgrind's memcheck;
#   4. the install and the Debian packages, used as users use them;
#   5. the Windows build, checked as files and run under Wine;
#   6. each fuzz target for a bounded time (FUZZ_SECONDS, default 20).
# Stages pick their tests by CTest label: unit, exports, end_to_end,
# owtool_e2e (owtool's end-to-end tests, also run under the thread sanitizer
# and memcheck), peers (other programs read the simulator, once), soak,
# heatview_thread, and window (heatview's window tests,
# whose toolkit allocations would drown the address sanitizer's report; its
# end-to-end run is labelled end_to_end as well).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh test

jobs=$(nproc 2>/dev/null || echo 2)
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"

echo "== build (warnings as errors)"
# Each build names every part it needs, so that a folder configured by hand
# with a part left out cannot drop tests unnoticed.
cmake -S . -B build -DWIRELINK_WERROR=ON -DWIRELINK_BUILD_HEATVIEW=ON \
  -DWIRELINK_BUILD_TESTS=ON -DWIRELINK_BUILD_OWTOOL=ON >/dev/null
cmake --build build -j "$jobs"

echo "== tests"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300

echo "== the end-to-end tests again, through adapters whose echoes come 2 and 16 ms late"
for latency in 2 16; do
  OWSIM_LATENCY_MS=$latency ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300 \
    -L '^(end_to_end|owtool_e2e)$' -LE '^window$'
done
echo "== and through a USB adapter that sends its echoes in packets when its 16 ms latency timer runs out"
OWSIM_USB_FRAME_MS=16 ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300 \
  -L '^(end_to_end|owtool_e2e)$' -LE '^window$'

echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DWIRELINK_WERROR=ON -DWIRELINK_SANITIZE=ON -DWIRELINK_BUILD_HEATVIEW=ON \
  -DWIRELINK_BUILD_TESTS=ON -DWIRELINK_BUILD_OWTOOL=ON >/dev/null
cmake --build build-asan -j "$jobs"
# The Qt window's tests are left to the thread and memcheck runs below:
# the toolkit's own allocations would drown the report.
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 300 -LE '^(window|peers)$'

echo "== heatview's thread and window tests, owtool end to end, under ThreadSanitizer"
cmake -S . -B build-tsan -DWIRELINK_WERROR=ON -DWIRELINK_TSAN=ON -DWIRELINK_BUILD_HEATVIEW=ON \
  -DWIRELINK_BUILD_TESTS=ON -DWIRELINK_BUILD_OWTOOL=ON >/dev/null
cmake --build build-tsan -j "$jobs" --target heatview_worker_tests heatview_window_tests owtool owsim \
  owtool_end_to_end_tests owtool_metrics_server_tests owtool_mqtt_tests
TSAN_OPTIONS=halt_on_error=1 \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" --timeout 300 -L '^heatview_thread$'
TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/heatview/tests/tsan_qt.supp" \
  ctest --test-dir build-tsan --output-on-failure --timeout 300 -L '^window$' -LE '^end_to_end$'
TSAN_OPTIONS=halt_on_error=1 \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" --timeout 300 -L '^owtool_e2e$'

echo "== the same under valgrind memcheck"
memcheck="valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite"
OWTOOL_WRAPPER="$memcheck" \
  ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300 -L '^owtool_e2e$'
$memcheck build/heatview/heatview_worker_tests --gtest_brief=1
QT_QPA_PLATFORM=offscreen $memcheck\
  build/heatview/heatview_window_tests

echo "== install, consumers of the library, Debian packages"
bash tests/packaging/run_package_tests.sh build

echo "== Windows build, checked as files and run under Wine"
bash tests/windows/run_under_wine.sh build/tools/owsim/owsim

echo "== fuzzing"
bash scripts/fuzz.sh "${FUZZ_SECONDS:-20}"

echo "== all stages passed"
