#!/usr/bin/env bash
# Long crash run for the benchmark machine: the crash harness with many more
# kills than the test command gives it (default 5000), then the power-loss
# test with as many simulated power cuts, then the reindex crash test with a
# twenty-fifth as many kills of a reindex that spilled (each of those is a
# whole reindex), and an Empty killed at each of its steps.
# Usage: tools/crash_run.sh [KILLS]
set -euo pipefail
cd "$(dirname "$0")/.."
kills=${1:-5000}
cmake -S . -B build/rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DROWLENS_APP=OFF >/dev/null
cmake --build build/rel --target Lib_QB2_storage_crash_test Lib_QB2_storage_power_loss_test \
  Lib_QB2_engine_qbsreng_reindex_crash_test Lib_QB2_engine_empty_crash_test
ROWLENS_CRASH_KILLS=$kills build/rel/tests/Lib_QB2_storage_crash_test
ROWLENS_POWER_CUTS=$kills build/rel/tests/Lib_QB2_storage_power_loss_test
ROWLENS_REINDEX_SPILL_KILLS=$((kills / 25 > 2 ? kills / 25 : 2)) build/rel/tests/Lib_QB2_engine_qbsreng_reindex_crash_test
build/rel/tests/Lib_QB2_engine_empty_crash_test
