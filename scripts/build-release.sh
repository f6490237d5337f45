#!/usr/bin/env bash
# The release build that the Debian package is made from: Release, with
# Debian's own compiler and linker flags and hardening (dpkg-buildflags), as
# its packages are built, no tests, and every warning an error (the
# hardening's checks warn where the plain build does not).
#   scripts/build-release.sh FOLDER
# The folder's own path is mapped away as dpkg-buildflags maps the sources'
# (the later map wins), so that no build path reaches the binary (nor,
# through the debugging information, its build ID).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORNATCH_TESTS=OFF \
  -DVORNATCH_WERROR=ON \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS) -ffile-prefix-map=$PWD/$dir=build" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$dir"
