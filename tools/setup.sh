#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian machine.
# Safe to run again: it only calls apt-get when something is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ gcc make python3 googletest
  g++-powerpc-linux-gnu gcc-powerpc-linux-gnu qemu-user
  srecord ffmpeg
  libbenchmark-dev
  valgrind
  clang libclang-rt-dev
  python3-numpy
  chromium
  tcpdump iproute2
)

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
