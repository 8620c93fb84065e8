#!/usr/bin/env bash
# Installs what is missing, builds every target with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh

jobs=$(nproc)
# The benchmarks are built too (not run), so that they keep compiling.
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DROWLENS_SANITIZE=ON -DROWLENS_BENCH=ON
cmake --build build/asan -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build/asan --output-on-failure -j "$jobs" --timeout 600

# Code that runs on several threads is tested once more under ThreadSanitizer.
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DROWLENS_TSAN=ON -DROWLENS_APP=OFF
cmake --build build/tsan -j "$jobs" --target threaded_tests
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build/tsan --output-on-failure -j "$jobs" --timeout 600 -L threaded --no-tests=ignore

# Every reader of outside input is fuzzed briefly (a smoke run per target,
# its regression inputs included); tools/fuzz.sh runs one target for longer.
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DROWLENS_FUZZ=ON -DROWLENS_TESTS=OFF
cmake --build build/fuzz -j "$jobs" --target fuzz_targets
ctest --test-dir build/fuzz --output-on-failure -j "$jobs" --timeout 600 -L fuzz
