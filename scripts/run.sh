#!/usr/bin/env bash
# The main job: builds, then shows the driver at work.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)"
echo "Built build/wirelink/libwirelink.so. The bus simulator and heatview are not built yet."
./build/tests/c_consumer
