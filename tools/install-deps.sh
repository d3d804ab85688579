#!/usr/bin/env bash
# Installs the Debian packages that building and testing need and that a
# fresh machine may lack. Safe to run again.
set -euo pipefail

packages=(cmake g++ googletest libgtest-dev cc65 libpng-dev)
# Fuzzing, benchmark, peak memory of the benchmark runs.
packages+=(clang libclang-rt-14-dev libbenchmark-dev time)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${missing[@]}"
fi
