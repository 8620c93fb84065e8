#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DROWLENS_TESTS=OFF
cmake --build build/release -j "$(nproc)"

if [ -x build/release/app/Rowlens ]; then
  exec build/release/app/Rowlens "$@"
fi
exec build/release/tools/qbtool --help
