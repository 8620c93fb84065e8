#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DROWLENS_TESTS=OFF
cmake --build build/release -j "$(nproc)"

if [ -x build/release/app/Rowlens ]; then
  if [ $# -eq 0 ]; then
    # Without arguments the demo table opens; it is written once. The
    # empty stand-in file of earlier versions is replaced.
    if [ -e build/demo/DEMO.QB2 ] && [ ! -s build/demo/DEMO.QB2 ]; then
      rm -f build/demo/DEMO.QB2
    fi
    if [ ! -e build/demo/DEMO.QB2 ]; then
      build/release/tools/qbtool demo build/demo
    fi
    set -- build/demo/DEMO.QB2
  fi
  exec build/release/app/Rowlens "$@"
fi
exec build/release/tools/qbtool --help
