#!/usr/bin/env bash
# Starts Rowlens on a virtual X display and saves pictures of its main
# window: with the default options, and with eye candy on.
#   tools/screenshot-main-window.sh [output-folder]
# ROWLENS_EXE and QBTOOL_EXE may name already built programs; otherwise the
# release build is brought up to date first. The window shows the demo table
# open in a tab.
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-build/screenshots}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

exe="${ROWLENS_EXE:-}"
qbtool="${QBTOOL_EXE:-}"
if [ -z "$exe" ] || [ -z "$qbtool" ]; then
  bash tools/deps.sh
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DROWLENS_TESTS=OFF >/dev/null
  cmake --build build/release -j 2 --target Rowlens qbtool
  exe="${exe:-build/release/app/Rowlens}"
  qbtool="${qbtool:-build/release/tools/qbtool}"
fi
exe="$(cd "$(dirname "$exe")" && pwd)/$(basename "$exe")"

# Settings and the single-instance socket in a scratch folder: the pictures
# show the defaults, the user's settings stay untouched, and a Rowlens the
# user is running does not receive the demo path.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/config" "$scratch/run"
chmod 700 "$scratch/run"
"$qbtool" demo "$scratch" --rows 1000 >/dev/null

shoot() {  # shoot <png> : one run of the program that saves its window and ends
  XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/run" ROWLENS_GRAB_WINDOW_PNG="$1" \
    xvfb-run -a -s "-screen 0 1024x768x24" "$exe" "$scratch/DEMO.QB2"
}

shoot "$out/main-window.png"
# The run above stored its settings; switch eye candy on for the second picture.
sed -i 's/^"EyeCandy"=dword:0$/"EyeCandy"=dword:1/' "$scratch/config/Rowlens/registry"
shoot "$out/main-window-eyecandy.png"
echo "Saved $out/main-window.png and $out/main-window-eyecandy.png"
