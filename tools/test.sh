#!/usr/bin/env bash
# Builds and runs every test twice: natively under AddressSanitizer and
# UndefinedBehaviorSanitizer, and cross-built for the board's 32-bit
# big-endian PowerPC under qemu-ppc. Fails when either run fails. Then
# builds the fuzz targets with clang and runs each for a few seconds on its
# seeds, side by side, so they keep building and their seeds keep passing.
# The tests that open sockets or start programs of this machine run once
# more natively in a network namespace with only lo, failing on any packet
# bound off the machine (tools/network_check.sh).
set -uo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh || exit 1

jobs=$(nproc)
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

run_suite() {
  local name=$1; shift
  echo "=== $name ==="
  cmake -S . -B "build/$name" -G Ninja "$@" >/dev/null || return 1
  cmake --build "build/$name" -j "$jobs" || return 1
  ctest --test-dir "build/$name" -j "$jobs" --output-on-failure --timeout 600
}

# The threaded parts once more under ThreadSanitizer: only the programs
# marked TSAN, to keep the run short.
run_tsan_suite() {
  echo "=== native-tsan ==="
  cmake -S . -B build/native-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFERROW_SANITIZE=thread >/dev/null || return 1
  local targets
  targets=$(grep -v '^$' build/native-tsan/tsan-targets.txt || true)
  [ -n "$targets" ] || { echo "no threaded tests"; return 0; }
  cmake --build build/native-tsan -j "$jobs" --target $targets || return 1
  ctest --test-dir build/native-tsan -j "$jobs" -L tsan --output-on-failure --timeout 600
}

# Nothing a test runs may leave this machine: the tests labelled "network"
# once more where every packet is recorded.
run_network_check() {
  echo "=== network check ==="
  bash tools/network_check.sh run -- \
    ctest --test-dir build/native-sanitized -j "$jobs" -L network --output-on-failure --timeout 600
}

status=0
run_suite native-sanitized -DCMAKE_BUILD_TYPE=Debug -DFERROW_SANITIZE=address,undefined || status=1
run_network_check || status=1
run_suite ppc -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE=cmake/powerpc-linux-gnu.cmake || status=1
run_tsan_suite || status=1
echo "=== fuzz smoke ==="
FUZZ_JOBS=$jobs bash tools/fuzz.sh --seconds 3 --jobs "$jobs" || status=1
[ $status -eq 0 ] && echo "all suites passed" || echo "a suite failed"
exit $status
