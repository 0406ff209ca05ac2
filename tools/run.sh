#!/usr/bin/env bash
# Builds the engine and runs it on the simulated board: the whole board
# boots under <repo>/board (or $FERROW_BOARD_ROOT), an exporter of the
# project's own sends a synthetic FM stream on loopback, and ferrowd starts
# on it, RESET -> INIT -> SYNC -> RUN. "tools/run.sh --help" says more;
# tools/run_display.sh is what it shows meanwhile.
#
# FERROW_RUN_BUILD_DIR=<dir> runs what an existing build made there, without
# set-up or build (the suite's own tests of this command do so).
# FERROW_RUN_EXPORTER_OPTIONS="..." adds options, split at blanks, to the
# exporter's command line: its fault plan ("ferrow_exporter" with a wrong
# option prints them all), as tools/soak.sh gives it.
set -uo pipefail
cd "$(dirname "$0")/.."
source tools/run_display.sh

usage() {
  cat <<'USAGE'
usage: tools/run.sh [--rate N] [--link e2x|hdp-udp|hdp-tcp] [--help]

Builds ferrowd, the simulated board and the exporter in build/run (only
what changed), boots the board under board/ (or $FERROW_BOARD_ROOT),
starts an exporter that sends a synthetic FM stream on loopback, and
starts ferrowd on it.

  --rate N  the board's clock (time of day, sleeps, time-outs, the FPGA's
            counter, every device) runs N times as fast as this machine's:
            a decimal number above 0, at most 1000000; 1 by default
  --link L  how the exporter sends: e2x, E2X segments by UDP (the
            default); hdp-udp, HDP frames by UDP; hdp-tcp, HDP frames by
            TCP, with the link registered as "E2XDataIn"
  --help    this text

While it runs it shows, each line with the time of day, the daemon's state
and alarms as they change, a one-line summary every ten seconds, the
console's answers and the errors the daemon reports. Lines typed go to the
daemon's console ("help" lists its commands, "status" and "stats" show
everything, an empty line repeats the last one). Ctrl-C stops the daemon
and the exporter, as do SIGTERM and a hang-up (a shell script that starts
the command in the background leaves it deaf to SIGINT: use SIGTERM).

A board takes one run at a time: a second run on a board that a live run
holds is refused; a second board is another root
(FERROW_BOARD_ROOT=<directory> tools/run.sh).
USAGE
}
bad_usage() { usage >&2; exit 2; }

rate=${FERROW_BOARD_RATE:-1}
link=e2x
while [ $# -gt 0 ]; do
  case "$1" in
    --help|-h) usage; exit 0 ;;
    --rate) [ $# -ge 2 ] || bad_usage; rate=$2; shift 2 ;;
    --rate=*) rate=${1#--rate=}; shift ;;
    --link) [ $# -ge 2 ] || bad_usage; link=$2; shift 2 ;;
    --link=*) link=${1#--link=}; shift ;;
    *) bad_usage ;;
  esac
done
# The rates the board itself takes; anything else is refused before a build.
if ! [[ $rate =~ ^([0-9]+\.?[0-9]*|\.[0-9]+)$ ]] ||
   ! awk -v r="$rate" 'BEGIN { exit !(r + 0 > 0 && r + 0 <= 1000000) }'; then
  echo "run: --rate needs a decimal number above 0 and at most 1000000, not \"$rate\"" >&2
  exit 2
fi
case "$link" in
  e2x) protocol=2 ;;
  hdp-udp) protocol=0 ;;
  hdp-tcp) protocol=1 ;;
  *) echo "run: --link is e2x, hdp-udp or hdp-tcp, not \"$link\"" >&2; exit 2 ;;
esac

# A signal only notes itself; the command acts on it where it stands, and
# ends everything it started whatever happens next (the exit trap below).
caught=0
trap 'caught=2' INT
trap 'caught=15' TERM
trap 'caught=1' HUP
give_up_if_interrupted() {
  [ "$caught" = 0 ] && return
  echo "run: interrupted" >&2
  exit $((128 + caught))
}

repo=$PWD
export FERROW_BOARD_ROOT=${FERROW_BOARD_ROOT:-$repo/board}
export FERROW_BOARD_RATE=$rate
mkdir -p "$FERROW_BOARD_ROOT" || exit 1
root=$(cd "$FERROW_BOARD_ROOT" && pwd)
export FERROW_BOARD_ROOT=$root

# Running, and not a zombie left for its parent to collect.
alive() {
  local stat
  [ -n "$1" ] && read -r stat 2>/dev/null < "/proc/$1/stat" && [[ ${stat##*) } != Z* ]]
}

# One run a board. The run that holds it is named in a file of the board
# with its start time (a process id alone may since have been given to
# another process); a run that still holds it is not disturbed, while a
# daemon that a vanished run left behind is stopped below. A run that has
# ended holds nothing, even before its parent collects it.
owner_file=$root/run.owner
start_time_of() {
  local stat fields
  read -r stat 2>/dev/null < "/proc/$1/stat" || return 1
  read -r -a fields <<< "${stat##*) }"
  echo "${fields[19]}"
}
board_holder() {
  local pid= started=
  read -r pid started 2>/dev/null < "$owner_file" || return 1
  [[ $pid =~ ^[0-9]+$ ]] && [ "$pid" != $$ ] && alive "$pid" || return 1
  [ -n "$started" ] && [ "$(start_time_of "$pid")" = "$started" ] || return 1
  echo "$pid"
}
release_board() {
  local pid=
  read -r pid _ 2>/dev/null < "$owner_file" && [ "$pid" = $$ ] && rm -f "$owner_file"
  return 0
}
# Two runs started at once look and claim one after the other.
exec {claim_fd}>>"$root/run.claim"
flock "$claim_fd"
if holder=$(board_holder); then
  echo "run: the board in $root is held by another run of this command (process $holder);" \
    "stop that run first, or give this one a board of its own: FERROW_BOARD_ROOT=<directory> tools/run.sh" >&2
  exit 1
fi
echo "$$ $(start_time_of $$)" > "$owner_file"
exec {claim_fd}>&-
trap release_board EXIT

build=${FERROW_RUN_BUILD_DIR:-}
if [ -z "$build" ]; then
  # Each step's own failure first shows through the interruption that
  # caused it.
  bash tools/setup.sh
  status=$?
  give_up_if_interrupted
  [ "$status" = 0 ] || { echo "run: the set-up failed" >&2; exit 1; }
  if [ ! -f build/run/build.ninja ]; then
    cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    status=$?
    give_up_if_interrupted
    [ "$status" = 0 ] || { echo "run: the build could not be configured" >&2; exit 1; }
  fi
  # Only the programs a run starts: the tests are the suite's.
  cmake --build build/run --target ferrow_board ferrowd ferrow_exporter
  status=$?
  give_up_if_interrupted
  [ "$status" = 0 ] || { echo "run: the build failed" >&2; exit 1; }
  build=build/run
fi
build=$(cd "$build" && pwd)
board=$build/platform/board/engine/ferrow_board
daemon=$build/server/ferrowd
exporter=$build/tools/ferrow_exporter
for p in "$board" "$daemon" "$exporter"; do
  [ -x "$p" ] || { echo "run: $p is missing; build it first" >&2; exit 1; }
done

lock=$root/tmp/ferrowd.lock

# A pause that a signal cuts short, with no process of its own: a read
# from a pipe that never gets a line.
exec {pause_fd}<> <(:)
pause() { read -r -t "$1" -u "$pause_fd" _; true; }

# The daemon of this board: the process whose id is in the lock file, if it
# holds that file open (the id of a daemon long gone may since have been
# given to another process).
board_daemon() {
  local pid= fd
  [ -f "$lock" ] || return 1
  read -r pid 2>/dev/null < "$lock"
  pid=${pid//[!0-9]/}
  [ -n "$pid" ] || return 1
  for fd in /proc/"$pid"/fd/*; do
    [ "$fd" -ef "$lock" ] && { echo "$pid"; return 0; }
  done
  return 1
}

# The daemon's processes of this board, the lock taken or not: the
# programs run from the board's flash directory, where it was started.
daemon_processes() {
  local p
  for p in /proc/[0-9]*; do
    [ "$p/exe" -ef "$daemon" ] && [ "$p/cwd" -ef "$root/mnt/flash" ] && echo "${p#/proc/}"
  done 2>/dev/null
}

# Waits until none of the processes named is left, at most $1 tenths of a
# second.
wait_gone() {
  local tenths=$1 pid left
  shift
  while :; do
    left=
    for pid; do alive "$pid" && left=1; done
    [ -z "$left" ] && return 0
    [ "$tenths" -gt 0 ] || return 1
    pause 0.1
    tenths=$((tenths - 1))
  done
}

# Signal $1 to each process named: the daemon's orderly end is SIGINT, the
# exporter's SIGTERM (it starts with SIGINT ignored, as every process this
# command starts in the background does, until it takes it).
ask_to_end() {
  local sig=$1 pid
  shift
  for pid; do alive "$pid" && kill -"$sig" "$pid" 2>/dev/null; done
  return 0
}

# SIGKILL to what is left of the processes named after $1 tenths of a
# second. Fails when something had to be killed.
end_within() {
  local tenths=$1 pid name killed=0
  shift
  wait_gone "$tenths" "$@" && return 0
  for pid; do
    if alive "$pid"; then
      name=
      read -r name 2>/dev/null < "/proc/$pid/comm"
      complain "${name:-process} ($pid) did not end within $((tenths / 10)) s; killing it"
      kill -KILL "$pid" 2>/dev/null
      killed=1
    fi
  done
  return "$killed"
}

# A daemon left from an earlier run holds the lock: stop it first.
if old=$(board_daemon); then
  say "stopping the ferrowd of an earlier run ($old)"
  ask_to_end INT "$old"
  end_within 100 "$old"
fi
give_up_if_interrupted

# The board's files at boot, then its console FIFO held open for the whole
# run, so the daemon reads "nothing yet" rather than an end.
if ! prepared=$("$board" --prepare 2>&1); then
  give_up_if_interrupted
  complain "the board could not be prepared: $prepared"
  exit 1
fi
give_up_if_interrupted
exec {console_in}<>"$root/tmp/stdin"

# This run's output only: the status pages of an earlier run go (the
# board's /tmp starts empty), and the files shown are followed from here.
www=$root/tmp/www
rm -f "$www/status.html" "$www/statistics.html" "$www/alarms.html"
console_file=$root/tmp/stdout
follow_syslog_from_its_end "$root/syslog"
: > "$root/ferrowd.out"
: > "$root/exporter.out"
exec {daemon_out}<"$root/ferrowd.out" {exporter_out}<"$root/exporter.out"
give_up_if_interrupted
# At most so many lines of each a round, or all that is there at the end.
show_new_output() {
  show_arrivals "$daemon_out" daemon console "$@"
  show_arrivals "$exporter_out" exporter exporter "$@"
  show_syslog_arrivals "$@"
  show_console_arrivals "$@"
}
show_rest_of_output() {
  show_new_output
  show_unfinished daemon console
  show_unfinished exporter exporter
  show_unfinished syslog syslog
  show_unfinished replaced console
  show_unfinished console console
}

# The exporter's extra options, split at blanks and taken as they are.
read -r -a exporter_options <<< "${FERROW_RUN_EXPORTER_OPTIONS:-}"

# From the exporter's start on, the end of the command, however it comes,
# stops what it started.
exporter_pid=
launcher_pid=
launcher_status=
daemon_pid=
run_status=0
# The status of the daemon's launching process once it has returned (it
# returns once it has forked the daemon, which then takes the lock). A
# status above 128 may also be a wait that a signal cut short.
launcher_returned() {
  [ -n "$launcher_status" ] && return 0
  alive "$launcher_pid" && return 1
  wait "$launcher_pid"
  launcher_status=$?
}
finish() {
  # A second Ctrl-C does not cut the stop short, nor does a slip here.
  trap '' INT TERM HUP
  set +u
  [ "$caught" = 0 ] || [ ! -t 1 ] || echo
  # A daemon still starting: once its launcher has returned, unless that
  # failed, the daemon takes the lock.
  # SIGINT ends its launcher at once while it starts up, or reaches the
  # daemon it forks (the flag it sets is the child's too).
  if [ -n "$launcher_pid" ] && [ -z "$daemon_pid" ]; then
    ask_to_end INT "$launcher_pid"
    end_within 300 "$launcher_pid"
    launcher_returned
    if [ "$launcher_status" = 0 ] || [ "$launcher_status" -gt 128 ]; then
      for ((tenths = 0; tenths < 100; tenths++)); do
        daemon_pid=$(board_daemon) && break
        [ -n "$(daemon_processes)" ] || break  # ended before it forked
        pause 0.1
      done
    fi
  fi
  alive "$daemon_pid" && say "stopping ferrowd ($daemon_pid)"
  ask_to_end INT "$daemon_pid"
  ask_to_end TERM "$exporter_pid"
  end_within 100 "$daemon_pid" "$exporter_pid" || run_status=1
  wait 2>/dev/null
  show_rest_of_output
  [ -z "$exporter_pid" ] || say "stopped; the board's syslog is $root/syslog"
  release_board
  exit "$run_status"
}
trap finish EXIT

# The exporter: E2X segments to the segment port, answering retransmit
# requests on a port of its own, which the configuration names; or HDP to
# the HDP port (over TCP it connects once the daemon listens).
# A port is one of its own until the daemon or the exporter binds it: below
# the range the kernel numbers unbound sockets from, so no other program's
# send or connect can take it meanwhile, free for UDP and TCP, and reserved
# by a lock on a file of its own for as long as this command (or a program
# it started) runs, as the tests reserve theirs. Sets $port.
port_locks="${TMPDIR:-/tmp}/ferrow-ports-$(id -u)"
next_port=
reserve_port() {
  local low=32768 high lowest=10000 span fd tries
  read -r low high < /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || low=32768
  [ "$low" -gt $((lowest + 1000)) ] 2>/dev/null || low=32768
  span=$((low - lowest))
  mkdir -p "$port_locks" && chmod 700 "$port_locks" 2>/dev/null
  [ -n "$next_port" ] || next_port=$(( ($$ * 7919 + RANDOM) % span ))
  for ((tries = 0; tries < span; tries++)); do
    port=$((lowest + next_port))
    next_port=$(( (next_port + 1) % span ))
    exec {fd}>>"$port_locks/$port" || continue
    if flock -n "$fd" && python3 - "$port" <<'PY'
import socket, sys
port = int(sys.argv[1])
for kind in (socket.SOCK_DGRAM, socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("0.0.0.0", port))
PY
    then
      return 0
    fi
    exec {fd}>&-
  done
  port=
  return 1
}
give_up_if_interrupted
give_up() { show_new_output; complain "$1"; run_status=1; exit 1; }
no_port="no port of loopback is free for both UDP and TCP"
reserve_port && segport=$port || give_up "$no_port"
reserve_port && hdpport=$port || give_up "$no_port"
reserve_port && slaveport=$port || give_up "$no_port"

# The exporter runs with the terminal's Ctrl-C and hang-up ignored (a job in
# the background has Ctrl-C ignored already): this command stops it, after
# the daemon, whatever the terminal sends the whole group.
rm -f "$root/exporter.ctrlport"
if [ "$link" = e2x ]; then
  (trap '' HUP; exec "$exporter" --port "$segport" --board-root "$root" --link e2x \
    --control-port-file "$root/exporter.ctrlport" "${exporter_options[@]}") > "$root/exporter.out" 2>&1 &
  exporter_pid=$!
  ctrlport=
  # Loops count in the shell: a Ctrl-C would end a counting command (seq)
  # and with it the loop, as if its time were up.
  for ((tenths = 0; tenths < 100; tenths++)); do
    [ "$caught" = 0 ] && alive "$exporter_pid" || break
    [ -s "$root/exporter.ctrlport" ] && read -r ctrlport < "$root/exporter.ctrlport" && break
    pause 0.1
  done
  [ "$caught" = 0 ] || exit 0
  [[ $ctrlport =~ ^[0-9]+$ ]] || give_up "the exporter did not start"
else
  (trap '' HUP; exec "$exporter" --port "$hdpport" --board-root "$root" --link "$link" \
    "${exporter_options[@]}") > "$root/exporter.out" 2>&1 &
  exporter_pid=$!
  reserve_port && ctrlport=$port || give_up "$no_port"
fi

# A configuration that listens on loopback and takes its addresses from the
# file (no panel needed), leaving eth0 as the board's start-up set it; the
# rest (start-up synchronisation included) as a site has it by default.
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

# The console's answers go to "/tmp/stdout" from the daemon's first look
# at its console on, into a new file (start_console_output).
last_line=
forward_line() {
  local line=$1
  [ -z "$line" ] || last_line=$line
  # An empty line repeats the last one, "stdout on" included.
  [ "${line:-$last_line}" = "stdout on" ] && start_console_output
  printf '%s\n' "$line" >&"$console_in"
}
forward_line "stdout on"

say "starting ferrowd on the board in $root (clock rate $rate)"
rm -f "$lock"
# ferrowd daemonises: its first process returns once the daemon is forked,
# which takes the lock. Started in the flash directory, so its first read
# of the configuration (which chooses the panel module) finds the file
# written above.
(cd "$root/mnt/flash" && exec "$daemon") </dev/null >"$root/ferrowd.out" 2>&1 &
launcher_pid=$!
for ((tenths = 0; tenths < 300; tenths++)); do
  show_new_output 2000
  daemon_pid=$(board_daemon) && break
  daemon_pid=
  [ "$caught" = 0 ] || exit 0
  if launcher_returned && [ "$launcher_status" != 0 ]; then
    [ "$caught" = 0 ] || exit 0
    give_up "ferrowd did not start: it ended with status $launcher_status"
  fi
  pause 0.1
done
[ "$caught" = 0 ] || exit 0
[ -n "$daemon_pid" ] || give_up "ferrowd did not start: no daemon took the lock within 30 s"

say "ferrowd runs as $daemon_pid; the exporter ($exporter_pid) sends $link to port $([ "$link" = e2x ] && echo "$segport" || echo "$hdpport")"
say "status pages: $www/status.html, statistics.html and alarms.html"
say "syslog: $root/syslog; shell commands: $root/commands.log"
say "type console commands (help lists them; status and stats show everything); Ctrl-C stops everything"

stdin_open=1
typed=
while [ "$caught" = 0 ]; do
  if [ "$stdin_open" = 1 ]; then
    if IFS= read -r -t 0.2 line; then
      forward_line "$typed$line"
      typed=
    elif [ $? -gt 128 ]; then
      typed+=$line # the line so far, when the wait or a signal cut it
    else
      [ -z "$typed$line" ] || forward_line "$typed$line"
      stdin_open=0 # nothing more to type (not a terminal, or it ended)
    fi
  else
    pause 0.2
  fi
  [ "$caught" = 0 ] || break
  show_new_output 2000
  show_page_changes 10000000
  # A Ctrl-C reaches the whole process group: the daemon and the exporter
  # may have ended by it while the output was shown. Then it is the stop
  # asked for, not an end of their own.
  if ! alive "$daemon_pid"; then
    [ "$caught" = 0 ] || break
    if [ "$last_line" = quit ]; then
      say "ferrowd has ended (quit)"
    else
      complain "ferrowd has ended"
      run_status=1
    fi
    break
  fi
  if ! alive "$exporter_pid"; then
    [ "$caught" = 0 ] || break
    complain "the exporter has ended"
    run_status=1
    break
  fi
done
exit "$run_status"
