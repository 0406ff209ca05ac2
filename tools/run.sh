#!/usr/bin/env bash
# Builds the engine and runs it on the simulated board.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/run
if [ ! -x build/run/server/ferrowd ]; then
  echo "run: the daemon is not built yet; the test suite is: bash tools/test.sh"
  exit 0
fi
export FERROW_BOARD_ROOT=${FERROW_BOARD_ROOT:-$PWD/board}
exec build/run/server/ferrowd "$@"
