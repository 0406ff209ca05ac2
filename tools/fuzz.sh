#!/usr/bin/env bash
# Builds every libFuzzer target under fuzz/ with clang in its own build
# folder (build/fuzz) and runs each on its checked-in seeds for a bounded
# time or number of runs. New inputs go to build/fuzz/corpus/<target>,
# crashes to build/fuzz/artifacts/<target>/; the checked-in seeds stay as
# they are.
#
#   tools/fuzz.sh                       every target 10 seconds
#   tools/fuzz.sh --seconds 3600        every target an hour
#   tools/fuzz.sh --runs 2000 hdp_udp_fuzzer config_files_fuzzer
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=10
runs=""
targets=()
while [ $# -gt 0 ]; do
  case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done

build=$root/build/fuzz
# GNU binutils for the modules' objects and the S-record images: llvm-objcopy
# lacks the srec options.
# -O1 as libFuzzer advises; Debug keeps the assertions.
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS_DEBUG="-g -O1" -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
  -DFERROW_SANITIZE=address,undefined -DFERROW_FUZZ=ON \
  -DCMAKE_OBJCOPY=/usr/bin/objcopy -DCMAKE_NM=/usr/bin/nm -DCMAKE_LINKER=/usr/bin/ld >/dev/null || exit 1
[ ${#targets[@]} -gt 0 ] || mapfile -t targets < <(grep -v '^$' "$build/fuzz-targets.txt")
cmake --build "$build" -j "${FUZZ_JOBS:-4}" --target "${targets[@]}" || exit 1

export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
limit=(-max_total_time="$seconds")
[ -n "$runs" ] && limit=(-runs="$runs")

status=0
for t in "${targets[@]}"; do
  seeds=$root/fuzz/corpus/$t
  found=$build/corpus/$t
  artifacts=$build/artifacts/$t
  mkdir -p "$found" "$artifacts" "$seeds"
  echo "=== $t ==="
  # Where only modules and the board run, an input seldom frees all it
  # allocates (a timer stays armed, a model's record grows), so hunting a
  # leak after each input would cost three quarters of the time; their
  # leaks show when the run ends, by LeakSanitizer and by the kernel's
  # count of what is still allocated or mapped after unload.
  leaks=1
  case $t in devices_fuzzer|devices_panelbus2_fuzzer|panelbus_uart_fuzzer|panelbus2_uart_fuzzer) leaks=0 ;; esac
  # -rss_limit_mb=0: the RSS thread sleeps by the libc call the board takes
  # over. -reload=0: a target works in its own board root once it has read the
  # corpus, so it cannot list the directories again.
  if "$build/fuzz/$t" "${limit[@]}" -reload=0 -timeout=30 -rss_limit_mb=0 -detect_leaks=$leaks -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "$found" "$seeds" > "$build/$t.log" 2>&1; then
    grep -E '^stat::number_of_executed_units|^Done' "$build/$t.log" | tr '\n' ' '; echo
  else
    tail -n 60 "$build/$t.log"
    echo "$t FAILED (log: $build/$t.log, input: $artifacts/)"
    status=1
  fi
done
[ $status -eq 0 ] && echo "every fuzz target ran clean" || echo "a fuzz target failed"
exit $status
