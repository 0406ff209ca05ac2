#!/usr/bin/env bash
# Measures the engine's speed and writes docs/measurements.md:
#
#   tools/measure.sh
#
# Builds a Release configuration (with debug symbols, for callgrind's
# profile) in build/measure, runs the benchmark programs (Google Benchmark)
# and the instruction counts (valgrind's callgrind), and writes the figures
# with the machine and the date as a Markdown table; the real-time headroom
# is also measured cross-built for PowerPC (Release, build/measure-ppc) under
# qemu-ppc. None of it is a test: the suite never runs these programs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
build=build/measure
out=$build/results
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-g -DCMAKE_C_FLAGS=-g >/dev/null
cmake --build "$build" -j4 --target board_bench crc_bench crc_count packet_cost headroom
ppc=build/measure-ppc
cmake -S . -B "$ppc" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/powerpc-linux-gnu.cmake >/dev/null
cmake --build "$ppc" -j4 --target headroom
rm -rf "$out" && mkdir -p "$out"

echo "measure: the board's own cost (board_bench)"
"$build/platform/board/bench/board_bench" --benchmark_format=json --benchmark_out="$out/board_bench.json" \
  --benchmark_out_format=json >/dev/null
echo "measure: the CRC engine against a plain table loop (crc_bench)"
"$build/bench/crc_bench" --benchmark_out="$out/crc_bench.json" --benchmark_out_format=json >/dev/null

# A stall of a loaded host can fail a rate: three sweeps, a rate holds when
# one of them held it.
echo "measure: real-time headroom, native (three sweeps)"
for i in 1 2 3; do "$build/bench/headroom" >"$out/headroom_native.$i" 2>&1 || true; done
echo "measure: real-time headroom, PowerPC under qemu-ppc (two sweeps, a few minutes)"
for i in 1 2; do
  FERROW_HEADROOM_MAX_RATE=30 qemu-ppc -L /usr/powerpc-linux-gnu "$ppc/bench/headroom" >"$out/headroom_ppc.$i" 2>&1 || true
done
echo "measure: the whole engine's stream in the hand-driven rig, native"
"$build/bench/packet_cost" >"$out/packet_cost_native.txt" 2>&1 || true

echo "measure: instructions of the CRC engine (callgrind)"
(cd "$out" && valgrind --tool=callgrind --callgrind-out-file=crc.%p "$PWD/../bench/crc_count" >crc_count.txt 2>&1)
echo "measure: instructions per FM data packet (callgrind, about a minute)"
(cd "$out" && valgrind --tool=callgrind --callgrind-out-file=packet.%p "$PWD/../bench/packet_cost" >packet_cost.txt 2>&1)
for f in "$out"/packet.*.[0-9]*; do
  callgrind_annotate --threshold=100 --auto=no "$f" >"$f.annotated" 2>/dev/null
done

mkdir -p docs
# Written aside first: the report keeps the whole-engine runs' section of
# the file it replaces.
python3 tools/measure_report.py "$out" "$PWD" > "$out/measurements.md" && mv "$out/measurements.md" docs/measurements.md
echo "measure: wrote docs/measurements.md"
