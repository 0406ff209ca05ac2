#!/usr/bin/env bash
# A soak: the whole engine on its board for hours of board time, headless,
# with the project's exporter sending with faults throughout, then a report
# of what the day did to it. "tools/soak.sh --help" says more.
#
# It starts the run command (tools/run.sh, which builds what it needs in
# build/run, or runs FERROW_RUN_BUILD_DIR's programs) with the exporter's
# fault plan, watches the run (tools/soak_sample.py) until the board has
# run the time asked for, stops it as Ctrl-C does, and writes the report
# (tools/soak_report.py): into <root>/soak_report.txt, and on its output.
set -uo pipefail
cd "$(dirname "$0")/.."

usage() {
  cat <<'USAGE'
usage: tools/soak.sh [--hours H] [--rate N] [--link e2x|hdp-udp|hdp-tcp]
                     [--seed N] [--outage-every S] [--clean] [--help]

Runs ferrowd on the simulated board (as tools/run.sh does, in board/soak-L
or $FERROW_BOARD_ROOT) with the exporter sending with faults, for H hours
of board time, headless; then reports, in board time: the board hours run
and the rate the machine kept, the data packets sent, played once and in
order, lost (while running, and around the exporter's outages, which the
engine must restart its link and synchronise again after) and repeated,
FIFO underflows, sequence errors, retransmissions asked and served,
system errors and reboots, and the daemon's memory sampled every board
minute (resident size, the free list, the reorder buffer, the reassembler's
window and reassemblies), and whether it stayed flat after the first hour.

  --hours H          board hours to run: a decimal number above 0; 24 by default
  --rate N           the board's clock rate (tools/run.sh --rate); 50 by default
  --link L           e2x (the default), hdp-udp or hdp-tcp
  --seed N           the fault plan's seed: the same seed, the same faults; 1
  --outage-every S   board seconds between the exporter's outages: over
                     e2x and hdp-udp a 5 s silence, longer than the engine's
                     data time-out (32 packets, 3 s), so it restarts its link;
                     over hdp-tcp its connection dropped and made again with
                     the link registered anew. 10800 by default (3 hours),
                     3600 over hdp-tcp
  --clean            no fault plan and no outages: a clean stream, to find the
                     highest rate at which the daemon process plays every
                     packet once and in order
  --help             this text

The fault plan over e2x: 1 % of the data segments dropped on their first
sending (the engine asks for them again and the exporter serves them),
0.2 % swapped with the next and 0.2 % sent twice, 0.1 % of the clock
packets lost, and the outages. Over HDP the clock packets and the outages.

Exit status: 0 when the goals were met (no data packet lost while the
engine ran, no underflow, no system error or reboot, memory flat after the
first board hour), 1 when not or when the run failed, 2 for a wrong option.
USAGE
}
bad_usage() { usage >&2; exit 2; }

decimal='^([0-9]+\.?[0-9]*|\.[0-9]+)$'
hours=24 rate=50 link=e2x seed=1 outage_every= clean=0
while [ $# -gt 0 ]; do
  case "$1" in
    --help|-h) usage; exit 0 ;;
    --clean) clean=1; shift ;;
    --hours|--rate|--link|--seed|--outage-every)
      [ $# -ge 2 ] || bad_usage
      name=${1#--}; name=${name//-/_}; printf -v "$name" '%s' "$2"; shift 2 ;;
    *) bad_usage ;;
  esac
done
positive() { [[ $1 =~ $decimal ]] && awk -v v="$1" 'BEGIN { exit !(v + 0 > 0) }'; }
positive "$rate" && awk -v v="$rate" 'BEGIN { exit !(v + 0 <= 1000000) }' ||
  { echo "soak: --rate needs a decimal number above 0 and at most 1000000, not \"$rate\"" >&2; exit 2; }
positive "$hours" || { echo "soak: --hours needs a decimal number above 0, not \"$hours\"" >&2; exit 2; }
[[ $seed =~ ^[0-9]+$ ]] && [ "${#seed}" -le 9 ] || { echo "soak: --seed needs a whole number, not \"$seed\"" >&2; exit 2; }
case "$link" in
  e2x) plan="--drop-percent 1 --swap-percent 0.2 --repeat-percent 0.2 --clock-loss-percent 0.1"
       outage_every=${outage_every:-10800} ;;
  hdp-udp) plan="--clock-loss-percent 0.1"; outage_every=${outage_every:-10800} ;;
  hdp-tcp) plan=""; outage_every=${outage_every:-3600} ;;
  *) echo "soak: --link is e2x, hdp-udp or hdp-tcp, not \"$link\"" >&2; exit 2 ;;
esac
positive "$outage_every" && awk -v v="$outage_every" 'BEGIN { exit !(v + 0 > 5) }' ||
  { echo "soak: --outage-every needs a number of seconds above 5, not \"$outage_every\"" >&2; exit 2; }
if [ "$link" = hdp-tcp ]; then
  plan+=" --reconnect-every $outage_every"
else
  plan+=" --silence-every $outage_every --silence-for 5"
fi
plan="--seed $seed $plan"
[ "$clean" = 0 ] || plan="--seed $seed"

repo=$PWD
root=${FERROW_BOARD_ROOT:-$repo/board/soak-$link}
mkdir -p "$root" || exit 1
root=$(cd "$root" && pwd)
# What an earlier soak in this root left would be taken for this one's.
rm -f "$root"/{board_record,syslog,syslog.0,commands.log,exporter.out,ferrowd.out} \
      "$root"/{soak.log,soak_samples.jsonl,soak_report.txt,soak.console}
command="tools/soak.sh --hours $hours --rate $rate --link $link --seed $seed --outage-every $outage_every"
[ "$clean" = 0 ] || command="tools/soak.sh --clean --hours $hours --rate $rate --link $link"

# The run command's input is a pipe that stays open for the whole soak: the
# watcher types the console commands it needs into it.
console=$root/soak.console
mkfifo "$console" || exit 1
caught=0
trap 'caught=1' INT TERM HUP
echo "soak: $command"
echo "soak: board root $root; the run's output goes to $root/soak.log"
FERROW_BOARD_ROOT=$root FERROW_RUN_EXPORTER_OPTIONS=$plan \
  bash tools/run.sh --rate "$rate" --link "$link" < "$console" > "$root/soak.log" 2>&1 &
run_pid=$!
exec {console_fd}> "$console"

board_seconds=$(awk -v h="$hours" 'BEGIN { printf "%.3f", h * 3600 }')
python3 tools/soak_sample.py --root "$root" --board-seconds "$board_seconds" --run-pid "$run_pid" \
  --console "$console" --out "$root/soak_samples.jsonl" &
sampler_pid=$!
# A signal cuts the wait short: the watcher is then told to end as well.
while kill -0 "$sampler_pid" 2>/dev/null; do
  wait "$sampler_pid"
  [ "$caught" = 0 ] || { kill -TERM "$sampler_pid" 2>/dev/null; wait "$sampler_pid"; break; }
done

# The run command stops the daemon and the exporter as at Ctrl-C (started
# in the background, it takes SIGTERM for it).
kill -TERM "$run_pid" 2>/dev/null
wait "$run_pid"
run_status=$?
exec {console_fd}>&-
rm -f "$console"
[ "$caught" = 0 ] || echo "soak: interrupted; the report covers what ran"
[ "$run_status" = 0 ] || echo "soak: the run command ended with status $run_status; see $root/soak.log"

python3 tools/soak_report.py --root "$root" --samples "$root/soak_samples.jsonl" --link "$link" \
  --rate "$rate" --hours "$hours" --plan "$plan" --command "$command" > "$root/soak_report.txt"
report_status=$?
cat "$root/soak_report.txt"
echo "soak: the report is $root/soak_report.txt"
[ "$run_status" = 0 ] || exit 1
exit "$report_status"
