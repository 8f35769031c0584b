#!/usr/bin/env bash
# Installs what is missing, builds velmar, starts the local testbed (a meeting service on
# loopback), seeds a missing data folder and starts velmar against the testbed.
# The testbed is stopped when velmar ends.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-deps.sh
# The same build folder as scripts/test.sh, with the same options: only the program is built.
cmake -S . -B build -G Ninja -DVELMAR_TESTS=ON
cmake --build build --target velmar

data="${XDG_DATA_HOME:-$HOME/.local/share}/velmar"
mkdir -p "$data/Config"
chmod 700 "$data"
if [ ! -e "$data/Config/velmar.qss" ]; then
  cp resources/Config/velmar.qss "$data/Config/velmar.qss"
fi

testbed_dir="$root/build/testbed-local"
mkdir -p "$testbed_dir"
VELMAR_TESTBED_ADDRESS=${VELMAR_TESTBED_ADDRESS:-127.0.0.1} testbed/testbed.sh start "$testbed_dir"
trap 'testbed/testbed.sh stop "$testbed_dir" >/dev/null 2>&1 || true' EXIT

# A settings file that does not exist yet points at the testbed; an existing one is left alone.
if [ ! -e "$data/Config/velconfig.ini" ]; then
  testbed/testbed.sh settings "$testbed_dir" > "$data/Config/velconfig.ini"
fi

echo "Testbed accounts: $testbed_dir/accounts.json"
build/bin/velmar
