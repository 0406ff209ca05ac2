#!/usr/bin/env bash
# Builds the libFuzzer targets under fuzz/ with clang in build/fuzz and runs
# them for a bounded time or number of inputs; with --record, one per
# processor at a time, and their figures written to docs/fuzzing.md.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$root/build/fuzz

usage() {
  cat <<'EOF'
Usage: tools/fuzz.sh [options] [target...]

Builds the fuzz targets with clang in build/fuzz and runs each on its
checked-in seeds (fuzz/corpus/<target>, only read) and on the inputs earlier
runs found (build/fuzz/corpus/<target>, where new ones go). Without targets,
every target runs. A crash, leak, time-out or kernel fault stops that target;
its input is kept in build/fuzz/artifacts/<target>/, its log is
build/fuzz/<target>.log. The summary gives each target's inputs, inputs a
second, coverage and corpus, and the whole run's time.

Options:
  --seconds N   run each target for N seconds (default 10)
  --runs N      stop a target after N inputs; with --seconds, whichever
                comes first
  --jobs N      run N targets at the same time (default 1)
  --record      run as many targets at a time as there are processors
                (unless --jobs says otherwise) and write their figures,
                with the date, commit and machine, to docs/fuzzing.md;
                the rows of targets not run stay as they were
  --list        print the targets and stop
  -h, --help    print this text and stop

Examples:
  tools/fuzz.sh                                   every target 10 seconds
  tools/fuzz.sh --runs 5000 link_fuzzer           one target, 5000 inputs
  tools/fuzz.sh --record --seconds 3600 --runs 10000000
                                                  the recorded long run
EOF
}

fail_usage() {
  echo "fuzz.sh: $1" >&2
  echo "Run tools/fuzz.sh --help for the options." >&2
  exit 2
}

# A positive whole number for option $1, or a clear stop.
number_for() {
  [ $# -ge 2 ] || fail_usage "$1 needs a number"
  [[ $2 =~ ^[1-9][0-9]*$ ]] || fail_usage "$1 needs a positive whole number, not '$2'"
}

seconds=10
runs=""
jobs=""
record=0
list=0
targets=()
while [ $# -gt 0 ]; do
  case $1 in
    --seconds) number_for "$@"; seconds=$2; shift 2 ;;
    --runs) number_for "$@"; runs=$2; shift 2 ;;
    --jobs) number_for "$@"; jobs=$2; shift 2 ;;
    --record) record=1; shift ;;
    --list) list=1; shift ;;
    -h|--help) usage; exit 0 ;;
    -*) fail_usage "unknown option '$1'" ;;
    *) targets+=("$1"); shift ;;
  esac
done
[ -n "$jobs" ] || { [ $record -eq 1 ] && jobs=$(nproc) || jobs=1; }

# GNU binutils for the modules' objects and the S-record images: llvm-objcopy
# lacks the srec options.
# -O1 as libFuzzer advises; Debug keeps the assertions.
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS_DEBUG="-g -O1" -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
  -DFERROW_SANITIZE=address,undefined -DFERROW_FUZZ=ON \
  -DCMAKE_OBJCOPY=/usr/bin/objcopy -DCMAKE_NM=/usr/bin/nm -DCMAKE_LINKER=/usr/bin/ld >/dev/null || exit 1
mapfile -t known < <(grep -v '^$' "$build/fuzz-targets.txt")
if [ $list -eq 1 ]; then
  printf '%s\n' "${known[@]}"
  exit 0
fi
for t in "${targets[@]}"; do
  printf '%s\n' "${known[@]}" | grep -qx -- "$t" ||
    fail_usage "no fuzz target '$t'; the targets are: ${known[*]}"
done
[ ${#targets[@]} -gt 0 ] || targets=("${known[@]}")
cmake --build "$build" -j "${FUZZ_JOBS:-4}" --target "${targets[@]}" || exit 1

# The targets' board roots, with their syslog files, live in memory where
# the machine has a tmpfs: writing the board's files to disk cost the config
# targets three quarters of their time. Port reservations stay where every
# test process of this machine looks for them.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  ports=${TMPDIR:-/tmp}/ferrow-ports-$(id -u)
  mkdir -p "$ports"
  scratch=$(mktemp -d /dev/shm/ferrow-fuzz.XXXXXX) || exit 1
  trap 'rm -rf "$scratch"' EXIT
  ln -s "$ports" "$scratch/ferrow-ports-$(id -u)"
  export TMPDIR=$scratch
fi

# A freed block waits in a quarantine of 16 MB rather than 256 MB before it
# is handed out again: a use after free within an input, or a few inputs
# on, is still caught, and an allocation finds memory already touched
# instead of fresh pages (twice the inputs a second for allocating targets).
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:quarantine_size_mb=16
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
limit=(-max_total_time="$seconds")
[ -n "$runs" ] && limit+=(-runs="$runs")

# Where the board runs with its panel or device modules, or the whole
# engine runs on from input to input, an input often leaves the board
# holding more or less than it found (a timer armed, an event pending), and
# each leak hunt walks the board's large heap: hunting after such inputs
# would cost most of the time (libFuzzer gives up after a thousand). Their
# leaks show when the run ends, by LeakSanitizer and, for the modules, by
# the kernel's count of what is still allocated or mapped after unload.
leak_hunt() {
  case $1 in
    devices_fuzzer|devices_panelbus2_fuzzer|panelbus_uart_fuzzer|panelbus2_uart_fuzzer) echo 0 ;;
    fp_status_fuzzer|fp_transaction_fuzzer|console_fuzzer) echo 0 ;;
    *) echo 1 ;;
  esac
}

# One target's run; its exit status is the fuzzer's. -rss_limit_mb=0: the
# RSS thread sleeps by the libc call the board takes over. -reload=0: a
# target works in its own board root once it has read the corpus, so it
# cannot list the directories again. -purge_allocator_interval=-1: giving
# the allocator's free memory back to the system every second costs a
# third of a fast target's time and buys nothing here.
run_target() {
  local t=$1
  local seeds=$root/fuzz/corpus/$t found=$build/corpus/$t artifacts=$build/artifacts/$t
  mkdir -p "$found" "$artifacts" "$seeds"
  "$build/fuzz/$t" "${limit[@]}" -reload=0 -timeout=30 -rss_limit_mb=0 -purge_allocator_interval=-1 \
    -detect_leaks="$(leak_hunt "$t")" -print_final_stats=1 -artifact_prefix="$artifacts/" \
    "$found" "$seeds" > "$build/$t.log" 2>&1
}

# The figures of a finished run from its log: inputs, inputs a second,
# coverage, corpus entries, findings (files left in artifacts/).
stat_of() { grep -m1 "^stat::$1:" "$2" | awk '{print $2}'; }
figures() {
  local t=$1 log=$build/$1.log last
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1)
  printf '%s|%s|%s|%s|%s|%s\n' "$t" "$(stat_of number_of_executed_units "$log")" \
    "$(stat_of average_exec_per_sec "$log")" "$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$last")" \
    "$(sed -nE 's/.* corp: ([0-9]+\/[0-9A-Za-z]+).*/\1/p' <<<"$last")" \
    "$(find "$build/artifacts/$t" -type f -newer "$build/.run-start" | wc -l)"
}

# The tree the targets were built from, before the run's own figures
# change it.
commit="$(git rev-parse --short HEAD 2>/dev/null || echo unknown)$(git diff --quiet 2>/dev/null || echo ' with changes not committed')"
touch "$build/.run-start"
started=$(date +%s)
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
  echo "=== $t started"
  ( run_target "$t"; echo $? > "$build/$t.status" ) &
  running=$((running + 1))
done
wait
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
elapsed=$(( $(date +%s) - started ))

status=0
rows=()
printf '\n%-26s %10s %9s %6s %14s %s\n' target inputs "a second" cov corpus result
for t in "${targets[@]}"; do
  row=$(figures "$t")
  IFS='|' read -r _ inputs rate cov corpus found <<<"$row"
  if [ "$(cat "$build/$t.status")" -eq 0 ]; then
    verdict="clean"
  else
    verdict="FAILED"
    status=1
    echo "--- $t: the end of build/fuzz/$t.log"
    tail -n 40 "$build/$t.log"
    echo "--- $t FAILED (log: $build/$t.log, input: $build/artifacts/$t/)"
  fi
  printf '%-26s %10s %9s %6s %14s %s\n' "$t" "${inputs:--}" "${rate:--}" "${cov:--}" "${corpus:--}" "$verdict"
  rows+=("$row|$verdict")
done
echo "total time ${elapsed} s; load average ${load_before} at the start, ${load_after} at the end"

if [ $record -eq 1 ]; then
  count="${#targets[@]} targets"
  [ ${#targets[@]} -eq 1 ] && count="1 target"
  run="$(date -u -d "@$started" "+%Y-%m-%d %H:%M UTC"), commit $commit: $count, $(( jobs < ${#targets[@]} ? jobs : ${#targets[@]} )) at a time,"
  run+=" each for ${seconds} s${runs:+ or ${runs} inputs, whichever came first}, on its seeds and the inputs earlier runs found;"
  run+=" whole run ${elapsed} s; $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1), $(nproc) processors;"
  run+=" load average ${load_before} at the start, ${load_after} at the end."
  python3 "$root/tools/fuzz_record.py" "$root/docs/fuzzing.md" "$run" "${rows[@]}" || exit 1
  echo "figures written to docs/fuzzing.md"
fi

[ $status -eq 0 ] && echo "every fuzz target ran clean" || echo "a fuzz target failed"
exit $status
