#!/usr/bin/env bash
# Builds the libFuzzer targets (AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs each for a bounded time: first over the crash inputs kept in
# fuzz/regressions/<target>/, then fuzzing from a copy of fuzz/corpus/<target>/.
# The targets run side by side, as many at a time as there are processors
# (FUZZ_JOBS sets it), each on a processor of its own for its whole time.
#
#   scripts/fuzz.sh              30 seconds of fuzzing per target
#   scripts/fuzz.sh 600          ten minutes per target
#   scripts/fuzz.sh --build-only the build alone (scripts/test.sh makes it
#                                beside the tests)
#
# Exits non-zero when any target crashed, and says where its input is and how
# to run it again. The repository's corpus is never written to.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2

build_only=no
if [ "${1:-}" = --build-only ]; then
  build_only=yes
  seconds=0
else
  seconds="${1:-30}"
  if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: $0 [seconds per target | --build-only]" >&2
    exit 2
  fi
fi
fuzz_jobs="${FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}"
if ! [[ "$fuzz_jobs" =~ ^[1-9][0-9]*$ ]]; then
  echo "fuzz: FUZZ_JOBS must be a whole number above 0, not '$fuzz_jobs'" >&2
  exit 2
fi

targets=(fuzz_search fuzz_sensor_read fuzz_display fuzz_sim_config fuzz_names fuzz_rom_text fuzz_settings fuzz_password
  fuzz_metrics_request)
build="build-fuzz"
# libFuzzer checks its time limit between inputs, and a hung input ends at
# -timeout; the outer bound only catches a run that stops answering at all.
per_input_timeout=25
outer_slack=300

cxx="${CXX:-}"
if [ -z "$cxx" ]; then
  if command -v clang++-14 >/dev/null; then cxx=clang++-14; else cxx=clang++; fi
fi
if ! command -v "$cxx" >/dev/null; then
  echo "fuzz: $cxx not found; the targets need clang with libFuzzer" >&2
  exit 2
fi

echo "== build ($cxx)"
if ! cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DFUZZ_WERROR=ON >/dev/null ||
   ! cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)"; then
  echo "fuzz: build failed" >&2
  exit 2
fi
[ "$build_only" = no ] || exit 0

work="$(mktemp -d "${TMPDIR:-/tmp}/wirelink-fuzz.XXXXXX")"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# The first line that says why a run died.
cause() {
  grep -m1 -E 'invariant broken|ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error|SUMMARY: ' "$1" ||
    echo "(no cause in $1)"
}

# run_target TARGET: its kept crash inputs, then fuzzing for $seconds. What
# it finds goes to $work/TARGET/report, its summary line to
# $work/TARGET/summary; the exit status says whether it passed.
run_target() {
  local target=$1
  local binary="$build/$target"
  local dir="$work/$target"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  local ok=1
  {
    echo "== $target: kept crash inputs"
    local kept=0 input log
    for input in fuzz/regressions/"$target"/*; do
      [ -f "$input" ] || continue
      kept=$((kept + 1))
      log="$dir/regression-$(basename "$input").log"
      if timeout "$((per_input_timeout + outer_slack))" "$binary" -timeout="$per_input_timeout" "$input" \
           >"$log" 2>&1; then
        echo "   $input: no crash"
      else
        ok=0
        echo "   $input: CRASH - $(cause "$log")"
        echo "   log: $log"
        echo "   reproduce: $binary $input"
      fi
    done
    [ "$kept" -eq 0 ] && echo "   none kept"

    echo "== $target: fuzzing for $seconds s"
    local seeds=0 seed
    for seed in fuzz/corpus/"$target"/*; do
      [ -f "$seed" ] || continue
      cp "$seed" "$dir/corpus/"
      seeds=$((seeds + 1))
    done
    log="$dir/fuzz.log"
    timeout "$((seconds + outer_slack))" "$binary" \
      -max_total_time="$seconds" -timeout="$per_input_timeout" -rss_limit_mb=2048 \
      -artifact_prefix="$dir/artifacts/" -print_final_stats=1 "$dir/corpus" >"$log" 2>&1
    local status=$?

    local runs took cov ft corpus crash
    runs=$(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
    took=$(grep -o 'Done [0-9]* runs in [0-9]* second' "$log" | tail -1 | awk '{print $5}')
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | awk '{print $2}')
    ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | awk '{print $2}')
    corpus=$(find "$dir/corpus" -type f | wc -l)

    if [ "$status" -ne 0 ]; then
      ok=0
      crash=$(grep -m1 -o 'Test unit written to .*' "$log" | sed 's/^Test unit written to //')
      echo "   CRASH (exit $status) - $(cause "$log")"
      echo "   log: $log"
      if [ -n "$crash" ]; then
        echo "   input: $crash"
        echo "   reproduce: $binary $crash"
        echo "   keep it as a regression: cp $crash fuzz/regressions/$target/"
      fi
    fi
    local result=passed
    [ "$ok" -eq 1 ] || result=FAILED
    echo "$target: $result; ${runs:-?} runs in ${took:-?} s, cov ${cov:-?}, ft ${ft:-?}, corpus $corpus (from $seeds seeds), $kept kept crash inputs" >"$dir/summary"
  } >"$dir/report" 2>&1
  [ "$ok" -eq 1 ]
}

# At most fuzz_jobs targets at once; each one's report is shown when the last
# has ended, in the targets' order.
declare -A running=()
for target in "${targets[@]}"; do
  while [ "${#running[@]}" -ge "$fuzz_jobs" ]; do
    wait -n
    for pid in "${!running[@]}"; do kill -0 "$pid" 2>/dev/null || unset "running[$pid]"; done
  done
  run_target "$target" &
  running[$!]=$target
done
passed=0
failed=0
for pid in "${!running[@]}"; do wait "$pid" || true; done
for target in "${targets[@]}"; do
  cat "$work/$target/report"
  if grep -q ': passed;' "$work/$target/summary" 2>/dev/null; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
done

echo "== summary"
for target in "${targets[@]}"; do cat "$work/$target/summary" 2>/dev/null || echo "$target: FAILED; no summary"; done
if [ "$failed" -eq 0 ]; then
  rm -rf "$work"
else
  echo "crash inputs and logs kept in $work"
fi
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
