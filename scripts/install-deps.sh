#!/usr/bin/env bash
# Installs the Debian packages that building, testing (with its sanitizer,
# fuzzing and static-analysis checks) and the demo need.
# Quick when everything is present: apt is only called for missing packages,
# and only then are root or sudo needed (without either, it names the
# missing packages on standard error and fails).
#   scripts/install-deps.sh [--bench] [--flakes] [--windows] [--package]
# --bench adds what bench/run.sh needs (servers and the tools it compares
# against) and hyperfine, which times `changes` over bench/changes_records.py's
# records; --flakes adds the CPU load that scripts/check-flakes.sh runs the
# tests under. The build and test path never asks for either.
# --windows adds what the Windows build needs (scripts/check-windows.sh): the
# mingw-w64 cross compiler with the posix thread model (std::thread), wine to
# run its programs and tests (64-bit only: no i386 architecture needed), zip
# for the release archive, and ip to bring up the loopback interface of the
# network namespace the check runs in. The libraries come from the packages above
# (cmake/mingw-libraries.cmake).
# --package adds what scripts/package.sh needs besides: lintian, which checks
# the Debian package.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libgtest-dev libgmock-dev
  nlohmann-json3-dev rapidjson-dev libfmt-dev libssl-dev
  python3 python3-pyftpdlib
  strace
  # a case-folding folder for the end-to-end tests: NTFS through FUSE
  ntfs-3g
  # the tool's wall clock set by the end-to-end tests, and the time zones
  faketime tzdata
  # a file system without hard links for the end-to-end tests: exFAT through FUSE
  exfat-fuse exfatprogs
  # the README's monitoring check, run by the end-to-end tests as given
  jq
  # the checks in scripts/test.sh: fuzzing (clang's libFuzzer) and static analysis
  clang libclang-rt-14-dev clang-tidy cppcheck
  # and the release build with Debian's flags (dpkg-buildflags), and the
  # manual page's check (groff)
  dpkg-dev groff-base
)
for group in "$@"; do
  case "$group" in
    --bench) packages+=(vsftpd lftp wget curl iperf3 procps linux-perf valgrind hyperfine) ;;
    --flakes) packages+=(stress-ng) ;;
    --windows) packages+=(g++-mingw-w64-x86-64-posix wine wine64 zip iproute2) ;;
    --package) packages+=(zip lintian) ;;
    *) echo "usage: $0 [--bench] [--flakes] [--windows] [--package]" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "$0: missing Debian packages: ${missing[*]}; installing them needs root or sudo, so as root run: apt-get update && apt-get install --no-install-recommends ${missing[*]}" >&2
      exit 1
    fi
    sudo_cmd=(sudo)
  fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
