#!/usr/bin/env bash
# Builds the engine and runs it on the simulated board: the whole board
# boots under <repo>/board (or $FERROW_BOARD_ROOT), an exporter of the
# project's own sends a synthetic FM stream on loopback, and ferrowd starts
# on it, RESET -> INIT -> SYNC -> RUN.
#
#   tools/run.sh [--rate N]
#
# --rate N: the board's clock (time of day, sleeps, time-outs, the FPGA's
# counter, every device) runs N times as fast as this machine's; 1 by default.
#
# Lines typed while it runs go to the daemon's console ("/tmp/stdin" of the
# board); Ctrl-C stops the daemon (SIGINT, its orderly shutdown) and the
# exporter.
set -euo pipefail
cd "$(dirname "$0")/.."
rate=${FERROW_BOARD_RATE:-1}
while [ $# -gt 0 ]; do
  case "$1" in
    --rate) [ $# -ge 2 ] || { echo "run: --rate needs a number" >&2; exit 2; }; rate=$2; shift 2 ;;
    --rate=*) rate=${1#--rate=}; shift ;;
    *) echo "usage: tools/run.sh [--rate N]" >&2; exit 2 ;;
  esac
done
bash tools/setup.sh
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/run
export FERROW_BOARD_ROOT=${FERROW_BOARD_ROOT:-$PWD/board}
export FERROW_BOARD_RATE=$rate
root=$FERROW_BOARD_ROOT
board=build/run/platform/board/engine/ferrow_board
daemon=build/run/server/ferrowd
exporter=build/run/tools/ferrow_exporter

# A daemon left from an earlier run holds the lock: stop it first.
if [ -f "$root/tmp/ferrowd.lock" ]; then
  old=$(head -c 16 "$root/tmp/ferrowd.lock" | tr -dc 0-9 || true)
  if [ -n "$old" ] && kill -0 "$old" 2>/dev/null; then kill -INT "$old" || true; sleep 1; fi
fi

# The board's files at boot, then its console FIFO held open for the whole
# run, so the daemon reads "nothing yet" rather than an end.
"$board" --prepare
exec 3<>"$root/tmp/stdin"

# Ports on loopback, free a moment ago.
free_port() { python3 -c 'import socket,sys; s=socket.socket(socket.AF_INET, getattr(socket, sys.argv[1])); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])' "$1"; }
segport=$(free_port SOCK_DGRAM)
hdpport=$(free_port SOCK_STREAM)
slaveport=$(free_port SOCK_DGRAM)

exporter_pid=
daemon_pid=
stop() {
  trap - INT TERM
  echo
  if [ -n "$daemon_pid" ] && kill -0 "$daemon_pid" 2>/dev/null; then
    echo "run: stopping ferrowd ($daemon_pid)"
    kill -INT "$daemon_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$daemon_pid" 2>/dev/null || break; sleep 0.1; done
  fi
  [ -n "$exporter_pid" ] && kill "$exporter_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  echo "run: stopped; the board's syslog is $root/syslog"
  exit 0
}
trap stop INT TERM

rm -f "$root/exporter.ctrlport"
"$exporter" --port "$segport" --rate "$rate" --control-port-file "$root/exporter.ctrlport" &
exporter_pid=$!
for _ in $(seq 50); do [ -s "$root/exporter.ctrlport" ] && break; sleep 0.1; done
ctrlport=$(cat "$root/exporter.ctrlport")
protocol=2

# A configuration that listens on loopback and takes its addresses from the
# file (no panel needed), leaving eth0 as the board's start-up set it.
cat > "$root/mnt/flash/ferrow.cfg" <<EOF
usenewserialprotocol: 0
requireFpInfo: 0
configureEnet: 0
ferrowIp: 127.0.0.1
netmask: 255.0.0.0
gateway: 0.0.0.0
exporterIp: 127.0.0.1
enableRxFilter: 0
protocol: $protocol
port: $hdpport
dataPlanePort: $segport
ctrlPlaneMasterPort: $ctrlport
ctrlPlaneSlavePort: $slaveport
ferrowMode: 0
maxSyncPackets: 64
traceLevel: 0
EOF
[ -f "$root/mnt/flash/ferrow.cal" ] || echo "vcxoOffset: 32768" > "$root/mnt/flash/ferrow.cal"

rm -f "$root/tmp/ferrowd.lock"
# ferrowd daemonises: its parent returns at once, the daemon lives on.
# Started in the flash directory, so its first read of the configuration
# (which chooses the panel module) finds the file written above.
repo=$PWD
(cd "$root/mnt/flash" && exec "$repo/$daemon") </dev/null
for _ in $(seq 50); do [ -s "$root/tmp/ferrowd.lock" ] && break; sleep 0.1; done
daemon_pid=$(tr -dc 0-9 < "$root/tmp/ferrowd.lock" || true)
if [ -z "$daemon_pid" ] || ! kill -0 "$daemon_pid" 2>/dev/null; then
  echo "run: ferrowd did not start; its syslog:"
  tail -n 20 "$root/syslog" 2>/dev/null || true
  stop
fi
echo "run: ferrowd runs as $daemon_pid on the board in $root (clock rate $rate)"
echo "run: the exporter sends E2X segments to port $segport"
echo "run: status pages: $root/tmp/www/; syslog: $root/syslog; commands: $root/commands.log"
echo "run: type console commands; Ctrl-C stops everything"

shown=0
while kill -0 "$daemon_pid" 2>/dev/null; do
  if read -r -t 2 line; then
    printf '%s\n' "$line" >&3
  fi
  # What the daemon reported since the last look.
  if [ -f "$root/syslog" ]; then
    total=$(wc -l < "$root/syslog")
    if [ "$total" -gt "$shown" ]; then
      tail -n +"$((shown + 1))" "$root/syslog" | head -n 20
      shown=$total
    fi
  fi
  [ -s "$root/tmp/stdout" ] && { cat "$root/tmp/stdout"; : > "$root/tmp/stdout"; }
done
echo "run: ferrowd has ended"
stop
