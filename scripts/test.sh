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
# Every stage prints its wall time, and the end a table of them.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stages.sh

stage "setup" bash scripts/setup.sh test

jobs=$(nproc 2>/dev/null || echo 2)
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"

build_shipped() {
  # Each build names every part it needs, so that a folder configured by hand
  # with a part left out cannot drop tests unnoticed.
  cmake -S . -B build -DWIRELINK_WERROR=ON -DWIRELINK_BUILD_HEATVIEW=ON \
    -DWIRELINK_BUILD_TESTS=ON -DWIRELINK_BUILD_OWTOOL=ON >/dev/null
  cmake --build build -j "$jobs"
}
stage "build (warnings as errors)" build_shipped

stage "tests" ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300

# The end-to-end tests again, with the simulator's settings given as
# VARIABLE=VALUE arguments.
e2e_again() {
  env "$@" ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300 \
    -L '^(end_to_end|owtool_e2e)$' -LE '^window$'
}
for latency in 2 16; do
  stage "end to end again, echoes $latency ms late" e2e_again OWSIM_LATENCY_MS=$latency
done
stage "end to end again, echoes in 16 ms USB packets" e2e_again OWSIM_USB_FRAME_MS=16

build_asan() {
  cmake -S . -B build-asan -DWIRELINK_WERROR=ON -DWIRELINK_SANITIZE=ON -DWIRELINK_BUILD_HEATVIEW=ON \
    -DWIRELINK_BUILD_TESTS=ON -DWIRELINK_BUILD_OWTOOL=ON >/dev/null
  cmake --build build-asan -j "$jobs"
}
stage "build under AddressSanitizer and UndefinedBehaviorSanitizer" build_asan
# The Qt window's tests are left to the thread and memcheck runs below:
# the toolkit's own allocations would drown the report.
stage "tests under AddressSanitizer and UndefinedBehaviorSanitizer" \
  env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 300 -LE '^(window|peers)$'

build_tsan() {
  cmake -S . -B build-tsan -DWIRELINK_WERROR=ON -DWIRELINK_TSAN=ON -DWIRELINK_BUILD_HEATVIEW=ON \
    -DWIRELINK_BUILD_TESTS=ON -DWIRELINK_BUILD_OWTOOL=ON >/dev/null
  cmake --build build-tsan -j "$jobs" --target heatview_worker_tests heatview_window_tests owtool owsim \
    owtool_end_to_end_tests owtool_metrics_server_tests owtool_mqtt_tests
}
tests_tsan() {
  TSAN_OPTIONS=halt_on_error=1 \
    ctest --test-dir build-tsan --output-on-failure -j "$jobs" --timeout 300 -L '^heatview_thread$'
  TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/heatview/tests/tsan_qt.supp" \
    ctest --test-dir build-tsan --output-on-failure --timeout 300 -L '^window$' -LE '^end_to_end$'
  TSAN_OPTIONS=halt_on_error=1 \
    ctest --test-dir build-tsan --output-on-failure -j "$jobs" --timeout 300 -L '^owtool_e2e$'
}
stage "build under ThreadSanitizer" build_tsan
stage "heatview's thread and window tests, owtool end to end, under ThreadSanitizer" tests_tsan

tests_memcheck() {
  local memcheck="valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite"
  OWTOOL_WRAPPER="$memcheck" \
    ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300 -L '^owtool_e2e$'
  $memcheck build/heatview/heatview_worker_tests --gtest_brief=1
  QT_QPA_PLATFORM=offscreen $memcheck build/heatview/heatview_window_tests
}
stage "the same under valgrind memcheck" tests_memcheck

stage "install, consumers of the library, Debian packages" bash tests/packaging/run_package_tests.sh build

stage "Windows build, checked as files and run under Wine" bash tests/windows/run_under_wine.sh build/tools/owsim/owsim

stage "fuzzing" bash scripts/fuzz.sh "${FUZZ_SECONDS:-20}"

echo "== all stages passed"
