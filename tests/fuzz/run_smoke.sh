#!/usr/bin/env bash
# A short fuzz run for the test command: TARGET SEEDS REGRESS [libFuzzer options].
# New inputs are written to a scratch folder (libFuzzer adds to its first
# corpus folder), so the seeds in the source tree stay as they are.
set -euo pipefail
target=$1 seeds=$2 regress=$3
shift 3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dirs=("$scratch")
[ -d "$seeds" ] && dirs+=("$seeds")
[ -d "$regress" ] && dirs+=("$regress")
# An input that finds a fault is kept where the test ran, named in the output.
"$target" "${dirs[@]}" -artifact_prefix="$PWD/" "$@" 2>&1 | tail -n 40
exit "${PIPESTATUS[0]}"
