#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DROWLENS_TESTS=OFF
cmake --build build/release -j "$(nproc)"

if [ -x build/release/app/Rowlens ]; then
  if [ $# -eq 0 ]; then
    # Rowlens starts only with the path of a table. Until tables can be
    # created, an empty file stands in for the demo table so that the
    # window opens (it shows no tab, as for any table that cannot open).
    mkdir -p build/demo
    [ -e build/demo/DEMO.QB2 ] || : > build/demo/DEMO.QB2
    set -- build/demo/DEMO.QB2
  fi
  exec build/release/app/Rowlens "$@"
fi
exec build/release/tools/qbtool --help
