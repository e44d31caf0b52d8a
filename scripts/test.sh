#!/usr/bin/env bash
# Builds everything and runs every test:
#   1. the shipped build (warnings are errors), and in one pool its unit,
#      end-to-end, peer and soak tests, with the end-to-end tests that depend
#      on the adapter's latency again through adapters whose echoes come 2 and
#      16 ms late and in 16 ms USB packets (label latency);
#   2. owtool's end-to-end tests and heatview's thread and window tests under
#      valgrind's memcheck;
#   3. the install and the Debian packages, used as users use them;
#   4. the tests again under AddressSanitizer and UndefinedBehaviorSanitizer;
#   5. heatview's thread and window tests and owtool's end-to-end tests under
#      ThreadSanitizer;
#   6. the Windows build, checked as files and run under Wine;
#   7. each fuzz target for a bounded time (FUZZ_SECONDS, default 20).
# The sanitizer, Windows and fuzzing builds are made beside the tests of 1-3,
# in the idle scheduling class (see the build lane below).
# Stages pick their tests by CTest label: unit, exports, end_to_end,
# owtool_e2e (owtool's end-to-end tests, also run under the thread sanitizer
# and memcheck), latency (the reruns through late adapters), peers (other
# programs read the simulator, once), soak, heatview_thread, and window
# (heatview's window tests, whose toolkit allocations would drown the address
# sanitizer's report; its end-to-end run is labelled end_to_end as well).
# Every stage prints its wall time, and the end a table of them.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stages.sh

lane_dir=build-lane
rm -rf "$lane_dir"
mkdir -p "$lane_dir"

stage "setup: what the build needs" bash scripts/setup.sh build
# The rest (the emulators, cross compilers, peers, Wine) is fetched and
# installed while the shipped build compiles; the tests wait for it.
(
  start=$(date +%s)
  status=0
  bash scripts/setup.sh test >"$lane_dir/setup.log" 2>&1 </dev/null || status=$?
  echo "$status $(($(date +%s) - start))" >"$lane_dir/setup.done"
) &
setup_pid=$!

jobs=$(nproc 2>/dev/null || echo 2)
# The tests mostly wait: for echoes through late adapters, for conversions,
# for a watch's next round. Four to a processor keep the processors busy;
# the floods, which keep one busy on purpose, run alone (RUN_SERIAL).
pool_jobs=$((4 * jobs))
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"

# configure FOLDER [OPTION...]: each build names every part it needs, so that
# a folder configured by hand with a part left out cannot drop tests unnoticed.
configure() {
  local folder=$1
  shift
  cmake -S . -B "$folder" -DWIRELINK_WERROR=ON -DWIRELINK_BUILD_HEATVIEW=ON \
    -DWIRELINK_BUILD_TESTS=ON -DWIRELINK_BUILD_OWTOOL=ON "$@" >/dev/null
}

build_shipped() {
  configure build
  cmake --build build -j "$jobs"
}
stage "build (warnings as errors)" build_shipped

# await_setup: waits for the rest of the packages and enters the time their
# installation took beside the build; fails with the end of its log.
await_setup() {
  local status took
  wait "$setup_pid" || true
  read -r status took <"$lane_dir/setup.done"
  if [ "$status" -ne 0 ]; then
    echo "== setup of what the tests add: FAILED (exit $status); the end of $lane_dir/setup.log:"
    tail -n 30 "$lane_dir/setup.log"
    stage_record "setup: what the tests add (beside the build, FAILED)" "$took"
    exit "$status"
  fi
  stage_record "setup: what the tests add (beside the build)" "$took"
}
await_setup

# ---- The build lane ---------------------------------------------------------
# The other builds are made one after the other in the background while the
# tests run, in the idle scheduling class and the idle I/O class: they get
# only the processor time the tests leave, and the tests leave most of it,
# since they mostly wait. A test is never kept waiting for a processor by
# them, so its timing is what it would be on a quiet machine. Each build's
# output goes to build-lane/NAME.log, and await_build waits for one.
build_asan() {
  configure build-asan -DWIRELINK_SANITIZE=ON
  cmake --build build-asan -j "$jobs"
}
build_tsan() {
  configure build-tsan -DWIRELINK_TSAN=ON
  cmake --build build-tsan -j "$jobs" --target heatview_worker_tests heatview_window_tests owtool owsim \
    owtool_end_to_end_tests owtool_metrics_server_tests owtool_mqtt_tests
}
build_windows() { bash tests/windows/build_windows.sh; }
build_fuzz() { bash scripts/fuzz.sh --build-only; }

lane_builds=(asan tsan windows fuzz)
declare -A lane_titles=(
  [asan]="build under AddressSanitizer and UndefinedBehaviorSanitizer"
  [tsan]="build under ThreadSanitizer"
  [windows]="Windows builds"
  [fuzz]="fuzz targets' build"
)
# A build that takes longer than this beside the tests is taken as hung.
lane_limit_s=2400

# A process group of its own, so that an early end of this script ends the
# whole lane, compilers and all.
set -m
(
  chrt --idle -p 0 "$BASHPID" >/dev/null
  ionice -c 3 -p "$BASHPID" >/dev/null 2>&1 || true  # not every kernel's I/O scheduler has classes
  for name in "${lane_builds[@]}"; do
    start=$(date +%s)
    status=0
    "build_$name" >"$lane_dir/$name.log" 2>&1 </dev/null || status=$?
    echo "$status $(($(date +%s) - start))" >"$lane_dir/$name.done.new"
    mv "$lane_dir/$name.done.new" "$lane_dir/$name.done"
  done
) &
lane_pid=$!
set +m
end_lane() {
  kill -- "-$lane_pid" 2>/dev/null || true
  stage_table
}
trap end_lane EXIT

# await_build NAME: waits for the lane's build NAME (checking once a second,
# for at most lane_limit_s) and enters its time in the table; fails with the
# end of its log when it failed.
await_build() {
  local name=$1 waited=0 status took
  local title="${lane_titles[$name]} (beside the tests)"
  echo "== waiting for the $title"
  until [ -e "$lane_dir/$name.done" ]; do
    if ! kill -0 "$lane_pid" 2>/dev/null || [ "$waited" -ge "$lane_limit_s" ]; then
      echo "== ${lane_titles[$name]}: never ended ($lane_dir/$name.log)"
      tail -n 30 "$lane_dir/$name.log" 2>/dev/null || true
      stage_record "$title (never ended)" "$waited"
      exit 1
    fi
    sleep 1
    waited=$((waited + 1))
  done
  read -r status took <"$lane_dir/$name.done"
  if [ "$status" -ne 0 ]; then
    echo "== ${lane_titles[$name]}: FAILED (exit $status) after $took s; the end of $lane_dir/$name.log:"
    tail -n 60 "$lane_dir/$name.log"
    stage_record "$title (FAILED)" "$took"
    exit "$status"
  fi
  stage_record "$title" "$took"
  echo "== ${lane_titles[$name]}: $took s (waited $waited s for it)"
}

# ---- Tests of the shipped build --------------------------------------------
stage "tests, and end to end through late adapters (2 ms, 16 ms, 16 ms USB packets)" \
  ctest --test-dir build --output-on-failure -j "$pool_jobs" --timeout 300

tests_memcheck() {
  local memcheck="valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite"
  OWTOOL_WRAPPER="$memcheck" \
    ctest --test-dir build --output-on-failure -j "$((2 * jobs))" --timeout 300 -L '^owtool_e2e$'
  $memcheck build/heatview/heatview_worker_tests --gtest_brief=1
  QT_QPA_PLATFORM=offscreen $memcheck build/heatview/heatview_window_tests
}
stage "owtool end to end, heatview's thread and window, under valgrind memcheck" tests_memcheck

stage "install, consumers of the library, Debian packages" bash tests/packaging/run_package_tests.sh build

# ---- The sanitizer builds' tests -------------------------------------------
await_build asan
# The Qt window's tests are left to the thread and memcheck runs: the
# toolkit's own allocations would drown the report. The reruns through late
# adapters check the timing, which the first run here already covers in
# memory.
stage "tests under AddressSanitizer and UndefinedBehaviorSanitizer" \
  env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$pool_jobs" --timeout 300 -LE '^(window|peers|latency)$'

await_build tsan
tests_tsan() {
  TSAN_OPTIONS=halt_on_error=1 \
    ctest --test-dir build-tsan --output-on-failure -j "$jobs" --timeout 300 -L '^heatview_thread$'
  TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/heatview/tests/tsan_qt.supp" \
    ctest --test-dir build-tsan --output-on-failure --timeout 300 -L '^window$' -LE '^end_to_end$'
  TSAN_OPTIONS=halt_on_error=1 \
    ctest --test-dir build-tsan --output-on-failure -j "$pool_jobs" --timeout 300 -L '^owtool_e2e$'
}
stage "heatview's thread and window tests, owtool end to end, under ThreadSanitizer" tests_tsan

# ---- Windows and fuzzing -----------------------------------------------------
await_build windows
stage "Windows files checked and run under Wine" bash tests/windows/run_under_wine.sh build/tools/owsim/owsim

await_build fuzz
stage "fuzzing" bash scripts/fuzz.sh "${FUZZ_SECONDS:-20}"

echo "== all stages passed"
