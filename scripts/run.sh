#!/usr/bin/env bash
# Installs what is missing, builds velmar, seeds a missing data folder and starts velmar.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DVELMAR_TESTS=OFF
cmake --build build --target velmar

data="${XDG_DATA_HOME:-$HOME/.local/share}/velmar"
if [ ! -e "$data/Config/velmar.qss" ]; then
  mkdir -p "$data/Config"
  chmod 700 "$data"
  cp resources/Config/velmar.qss "$data/Config/velmar.qss"
fi

exec build/bin/velmar
