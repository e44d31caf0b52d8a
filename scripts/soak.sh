#!/usr/bin/env bash
# The long soak: 10,000 sensor reads through a noisy line (flipped and lost
# echoes, each with probability 0.001), 1,000 through an adapter whose
# echoes come 16 ms late, and reads through 20 latency spikes of 300 ms on
# that adapter. Every read must give the true temperature or a detected
# failure, and every read after a spike's echoes are due must succeed.
# Then owtool --watch for 1,000 rounds of three sensors through a line that
# flips and loses 0.2% of its echoes: no value may be wrong.
# Counts are printed; takes about ten minutes.
#   scripts/soak.sh [NOISY_READS [SLOW_READS [SPIKES [WATCH_ROUNDS]]]]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh test
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target soak_tests owsim owtool owtool_end_to_end_tests
SOAK_READS=${1:-10000} SOAK_SLOW_READS=${2:-1000} SOAK_SPIKES=${3:-20} SOAK_DROP=0.001 \
  build/tests/soak_tests --gtest_also_run_disabled_tests
OWTOOL_SOAK_ROUNDS=${4:-1000} build/tests/owtool_end_to_end_tests --gtest_filter='*WatchThroughANoisyLineIsNeverWrong*'
