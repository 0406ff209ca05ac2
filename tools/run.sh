#!/usr/bin/env bash
# Builds the engine and runs it on the simulated board: the whole board
# boots under <repo>/board (or $FERROW_BOARD_ROOT), an exporter of the
# project's own sends a synthetic FM stream on loopback, and ferrowd starts
# on it, RESET -> INIT -> SYNC -> RUN.
#
#   tools/run.sh [--rate N] [--link e2x|hdp-udp|hdp-tcp]
#
# --rate N: the board's clock (time of day, sleeps, time-outs, the FPGA's
# counter, every device) runs N times as fast as this machine's; 1 by default.
# --link: how the exporter sends: E2X segments by UDP (the default), or HDP
# frames by UDP, or by TCP with the link registered as "E2XDataIn".
#
# While it runs it shows the daemon's state and its link and DSP counters
# (the console's "status" and "stats", every few seconds) and what the
# daemon reports. Lines typed go to the daemon's console ("/tmp/stdin" of
# the board); Ctrl-C stops the daemon (SIGINT, its orderly shutdown) and
# the exporter.
#
# FERROW_RUN_BUILD_DIR=<dir> runs what an existing build made there, without
# set-up or build (the suite's own test of this command does so).
set -euo pipefail
cd "$(dirname "$0")/.."
rate=${FERROW_BOARD_RATE:-1}
link=e2x
usage() { echo "usage: tools/run.sh [--rate N] [--link e2x|hdp-udp|hdp-tcp]" >&2; exit 2; }
while [ $# -gt 0 ]; do
  case "$1" in
    --rate) [ $# -ge 2 ] || usage; rate=$2; shift 2 ;;
    --rate=*) rate=${1#--rate=}; shift ;;
    --link) [ $# -ge 2 ] || usage; link=$2; shift 2 ;;
    --link=*) link=${1#--link=}; shift ;;
    *) usage ;;
  esac
done
case "$rate" in
  ''|*[!0-9.]*|*.*.*|.) echo "run: --rate needs a positive number" >&2; exit 2 ;;
esac
case "$link" in
  e2x) protocol=2 ;;
  hdp-udp) protocol=0 ;;
  hdp-tcp) protocol=1 ;;
  *) usage ;;
esac

build=${FERROW_RUN_BUILD_DIR:-}
if [ -z "$build" ]; then
  bash tools/setup.sh
  cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build/run
  build=build/run
fi
repo=$PWD
build=$(cd "$build" && pwd)
board=$build/platform/board/engine/ferrow_board
daemon=$build/server/ferrowd
exporter=$build/tools/ferrow_exporter
for p in "$board" "$daemon" "$exporter"; do
  [ -x "$p" ] || { echo "run: $p is missing; build it first" >&2; exit 1; }
done

export FERROW_BOARD_ROOT=${FERROW_BOARD_ROOT:-$repo/board}
export FERROW_BOARD_RATE=$rate
mkdir -p "$FERROW_BOARD_ROOT"
root=$(cd "$FERROW_BOARD_ROOT" && pwd)
export FERROW_BOARD_ROOT=$root

daemon_alive() { [ -n "$1" ] && kill -0 "$1" 2>/dev/null; }
lock_pid() { tr -dc 0-9 2>/dev/null < "$root/tmp/ferrowd.lock" || true; }

# A daemon left from an earlier run holds the lock: stop it first.
old=$(lock_pid)
if daemon_alive "$old"; then
  echo "run: stopping the ferrowd of an earlier run ($old)"
  kill -INT "$old" 2>/dev/null || true
  for _ in $(seq 50); do daemon_alive "$old" || break; sleep 0.1; done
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
  trap '' INT TERM
  # Everything is stopped whatever fails on the way.
  set +e
  echo
  if daemon_alive "$daemon_pid"; then
    echo "run: stopping ferrowd ($daemon_pid)"
    kill -INT "$daemon_pid" 2>/dev/null || true
    for _ in $(seq 100); do daemon_alive "$daemon_pid" || break; sleep 0.1; done
    if daemon_alive "$daemon_pid"; then
      echo "run: ferrowd did not end within 10 s; killing it"
      kill -KILL "$daemon_pid" 2>/dev/null || true
    fi
  fi
  if daemon_alive "$exporter_pid"; then
    kill -INT "$exporter_pid" 2>/dev/null || true
    for _ in $(seq 50); do daemon_alive "$exporter_pid" || break; sleep 0.1; done
    daemon_alive "$exporter_pid" && kill -KILL "$exporter_pid" 2>/dev/null
  fi
  wait 2>/dev/null || true
  show_output
  echo "run: stopped; the board's syslog is $root/syslog"
  exit 0
}
# Ctrl-C is acted on by the loop below, outside the trap: a stop run from
# inside a trap could return into the loop.
stop_requested=0
trap 'stop_requested=1' INT TERM

# What the daemon wrote since the last look: its syslog, and its console
# answers in "/tmp/stdout" (the daemon writes that file at its own offset,
# so it is read onwards, never emptied).
syslog_shown=0
stdout_shown=0
show_output() {
  local size
  if [ -f "$root/syslog" ]; then
    size=$(wc -l < "$root/syslog")
    if [ "$size" -gt "$syslog_shown" ]; then
      tail -n +"$((syslog_shown + 1))" "$root/syslog" | head -n "$((size - syslog_shown))" | tail -n 20
      syslog_shown=$size
    fi
  fi
  if [ -f "$root/tmp/stdout" ]; then
    size=$(wc -c < "$root/tmp/stdout")
    if [ "$size" -gt "$stdout_shown" ]; then
      tail -c +"$((stdout_shown + 1))" "$root/tmp/stdout" | head -c "$((size - stdout_shown))" | tr -d '\r\000'
      stdout_shown=$size
    fi
  fi
}

# The exporter: E2X segments to the segment port, answering retransmit
# requests on a port of its own, which the configuration names; or HDP to
# the HDP port (over TCP it connects once the daemon listens).
rm -f "$root/exporter.ctrlport"
if [ "$link" = e2x ]; then
  "$exporter" --port "$segport" --board-root "$root" --link e2x --control-port-file "$root/exporter.ctrlport" &
  exporter_pid=$!
  for _ in $(seq 50); do [ -s "$root/exporter.ctrlport" ] && break; sleep 0.1; done
  ctrlport=$(tr -dc 0-9 2>/dev/null < "$root/exporter.ctrlport" || true)
  if [ -z "$ctrlport" ]; then
    echo "run: the exporter did not start" >&2
    stop
  fi
else
  "$exporter" --port "$hdpport" --board-root "$root" --link "$link" &
  exporter_pid=$!
  ctrlport=$(free_port SOCK_DGRAM)
fi

# A configuration that listens on loopback and takes its addresses from the
# file (no panel needed), leaving eth0 as the board's start-up set it.
cat > "$root/mnt/flash/ferrow.cfg" <<CFG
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
traceLevel: 0
CFG
[ -f "$root/mnt/flash/ferrow.cal" ] || echo "vcxoOffset: 32768" > "$root/mnt/flash/ferrow.cal"
: > "$root/tmp/stdout"

rm -f "$root/tmp/ferrowd.lock"
# ferrowd daemonises: its parent returns at once, the daemon lives on.
# Started in the flash directory, so its first read of the configuration
# (which chooses the panel module) finds the file written above.
(cd "$root/mnt/flash" && exec "$daemon") </dev/null
for _ in $(seq 50); do [ -s "$root/tmp/ferrowd.lock" ] && break; sleep 0.1; done
daemon_pid=$(lock_pid)
if ! daemon_alive "$daemon_pid"; then
  echo "run: ferrowd did not start; its syslog:"
  tail -n 20 "$root/syslog" 2>/dev/null || true
  stop
fi

echo "run: ferrowd runs as $daemon_pid on the board in $root (clock rate $rate)"
echo "run: the exporter ($exporter_pid) sends $link to port $([ "$link" = e2x ] && echo "$segport" || echo "$hdpport")"
echo "run: status pages: $root/tmp/www/ (index.html)"
echo "run: syslog: $root/syslog; shell commands: $root/commands.log"
echo "run: type console commands (help lists them); Ctrl-C stops everything"

# The console's answers go to "/tmp/stdout" from now on.
printf 'stdout on\n' >&3

stdin_open=1
last_status=0
while [ "$stop_requested" = 0 ] && daemon_alive "$daemon_pid"; do
  if [ "$stdin_open" = 1 ]; then
    if read -r -t 1 line; then
      printf '%s\n' "$line" >&3
    elif [ $? -le 128 ]; then
      stdin_open=0 # nothing more to type (not a terminal, or it ended)
    fi
  else
    sleep 1
  fi
  [ "$stop_requested" = 0 ] || break
  if [ $((SECONDS - last_status)) -ge 3 ]; then
    printf 'status\nstats\n' >&3
    last_status=$SECONDS
    sleep 0.2
  fi
  show_output
  if ! daemon_alive "$exporter_pid"; then
    echo "run: the exporter has ended"
    break
  fi
done
[ "$stop_requested" = 1 ] || daemon_alive "$daemon_pid" || echo "run: ferrowd has ended"
stop
