#!/usr/bin/env bash
# Builds the engine and runs it on the simulated board: the whole board
# boots under <repo>/board (or $FERROW_BOARD_ROOT) and the daemon runs on it.
#
#   tools/run.sh [--rate N] [daemon arguments ...]
#
# --rate N: the board's clock (time of day, sleeps, time-outs, the FPGA's
# counter, every device) runs N times as fast as this machine's; 1 by default.
set -euo pipefail
cd "$(dirname "$0")/.."
rate=${FERROW_BOARD_RATE:-1}
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --rate) [ $# -ge 2 ] || { echo "run: --rate needs a number" >&2; exit 2; }; rate=$2; shift 2 ;;
    --rate=*) rate=${1#--rate=}; shift ;;
    *) args+=("$1"); shift ;;
  esac
done
bash tools/setup.sh
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/run
export FERROW_BOARD_ROOT=${FERROW_BOARD_ROOT:-$PWD/board}
export FERROW_BOARD_RATE=$rate
board=build/run/platform/board/engine/ferrow_board
# The board's files at boot, then its console FIFO held open for the whole
# run, so the daemon reads "nothing yet" rather than an end: a person writes
# command lines into $FERROW_BOARD_ROOT/tmp/stdin.
"$board" --prepare
exec 3<>"$FERROW_BOARD_ROOT/tmp/stdin"
if [ ! -x build/run/server/ferrowd ]; then
  "$board"
  echo "run: the board is up; the daemon is not there yet (its issue starts it on this board)."
  echo "run: the test suite: bash tools/test.sh"
  exit 0
fi
exec build/run/server/ferrowd "${args[@]}"
