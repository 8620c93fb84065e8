#!/usr/bin/env bash
# Installs, with apt-get, whatever this project needs that the machine lacks.
# Sourced by run.sh and test.sh; safe to run again (it only installs what is missing).
set -euo pipefail

ROWLENS_PACKAGES=(
  g++ cmake ninja-build pkg-config ccache
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libicu-dev libsqlite3-dev nlohmann-json3-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  xvfb xauth
  clang libclang-rt-14-dev
  desktop-file-utils shared-mime-info
  sqlite3  # the shell, only for bench/qbtool/qbtool_vs_sqlite3.sh
)

missing=()
for p in "${ROWLENS_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
