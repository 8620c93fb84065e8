#!/usr/bin/env bash
# Runs one fuzz target for longer: tools/fuzz.sh TARGET SECONDS [libFuzzer options]
# Builds the fuzz build (clang, libFuzzer, ASan, UBSan) in build/fuzz, keeps
# the inputs it finds in build/fuzz/corpus/TARGET, and leaves any crashing
# input in build/fuzz/findings/TARGET: fix the fault, then copy the input to
# tests/fuzz/regress/TARGET so that the test command replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?usage: tools/fuzz.sh TARGET SECONDS [options]}
seconds=${2:?usage: tools/fuzz.sh TARGET SECONDS [options]}
shift 2
bash tools/deps.sh
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DROWLENS_FUZZ=ON -DROWLENS_TESTS=OFF >/dev/null
cmake --build build/fuzz --target "$target"
corpus=build/fuzz/corpus/$target findings=build/fuzz/findings/$target
mkdir -p "$corpus" "$findings"
extra=()
# Table files are larger than other inputs: the seeds hold a few dozen blocks.
case "$target" in
  table_file_fuzz) extra+=(-max_len=65536) ;;
  table_files_fuzz | journal_recovery_fuzz) extra+=(-max_len=98304) ;;
esac
dict=tests/fuzz/$target.dict
[ "$target" = table_files_fuzz ] && dict=tests/fuzz/table_file_fuzz.dict
[ -f "$dict" ] && extra+=(-dict="$dict")
dirs=("$corpus")
[ -d "tests/fuzz/corpus/$target" ] && dirs+=("tests/fuzz/corpus/$target")
[ -d "tests/fuzz/regress/$target" ] && dirs+=("tests/fuzz/regress/$target")
# A run frees far less than the quarantine holds, so a use after free within
# a run is still caught; a smaller quarantine keeps freed memory warm (fresh
# pages cost more than the table targets' whole run) and no fill pattern is
# written into every new allocation.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:quarantine_size_mb=16:max_malloc_fill_size=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
exec "build/fuzz/tests/fuzz/$target" "${dirs[@]}" -max_total_time="$seconds" -timeout=1 \
  -rss_limit_mb=2048 -artifact_prefix="$findings/" -print_final_stats=1 "${extra[@]}" "$@"
