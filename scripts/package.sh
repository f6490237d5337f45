#!/usr/bin/env bash
# Makes the release files in dist/:
#   vornatch-<version>-windows-x86_64.zip   vornatch.exe (64-bit, one file,
#                                           no DLLs) and README.txt
#   vornatch_<version>_amd64.deb            the tool and its manual page
# Both are Release builds of their own (build-release, build-win-release).
#   scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --windows --package
version=$(sed -n 's/^project(vornatch VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
rm -rf dist
mkdir -p dist

cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORNATCH_TESTS=OFF >/dev/null
cmake --build build-release
(cd build-release && cpack -G DEB -B "$PWD/../dist" >/dev/null)
rm -rf dist/_CPack_Packages

cmake -S . -B build-win-release -G Ninja --no-warn-unused-cli \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DVORNATCH_TESTS=OFF >/dev/null
cmake --build build-win-release --target vornatch
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp build-win-release/vornatch.exe "$stage/"
x86_64-w64-mingw32-strip "$stage/vornatch.exe"
# Notepad and every other Windows editor read CR LF.
sed 's/$/\r/' README.md >"$stage/README.txt"
(cd "$stage" && zip -q -X "$OLDPWD/dist/vornatch-$version-windows-x86_64.zip" vornatch.exe README.txt)

ls -l dist
