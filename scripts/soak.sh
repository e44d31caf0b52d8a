#!/usr/bin/env bash
# The long soak: 10,000 sensor reads through a noisy line (flipped and lost
# echoes, each with probability 0.001) and 1,000 through an adapter whose
# echoes come 16 ms late. Every read must give the true temperature or a
# detected failure. Counts are printed; takes about five minutes.
#   scripts/soak.sh [NOISY_READS [SLOW_READS]]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target soak_tests owsim
SOAK_READS=${1:-10000} SOAK_SLOW_READS=${2:-1000} SOAK_DROP=0.001 \
  build/tests/soak_tests --gtest_also_run_disabled_tests
