#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DROWLENS_TESTS=OFF
cmake --build build/release -j "$(nproc)"

if [ -x build/release/app/Rowlens ]; then
  if [ $# -eq 0 ]; then
    # Without arguments the demo table opens; it is written once. A file
    # that is not a table (the empty stand-in of earlier versions) is
    # replaced.
    if [ -e build/demo/DEMO.QB2 ] && ! build/release/tools/qbtool count build/demo/DEMO.QB2 >/dev/null 2>&1; then
      rm -f build/demo/DEMO.QB2
    fi
    [ -e build/demo/DEMO.QB2 ] || build/release/tools/qbtool demo build/demo
    set -- build/demo/DEMO.QB2
  fi
  exec build/release/app/Rowlens "$@"
fi
exec build/release/tools/qbtool --help
