#!/usr/bin/env bash
# Makes the release files in dist/:
#   vornatch-<version>-windows-x86_64.zip   vornatch.exe (64-bit, one file,
#                                           no DLLs), README.txt (the user's
#                                           README, doc/README.txt) and
#                                           LICENSE.txt, both with CR LF
#   vornatch_<version>_amd64.deb            the tool, its manual page, its
#                                           copyright and changelog; lintian
#                                           must find no error in it
# Both are Release builds of their own (build-release, build-win-release).
#   scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --windows --package
version=$(sed -n 's/^project(vornatch VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
# The package's changelog must name the version it is made for.
changelog_version=$(dpkg-parsechangelog -l doc/changelog -S Version)
if [ "$changelog_version" != "$version" ]; then
  echo "doc/changelog is for $changelog_version, CMakeLists.txt for $version: add an entry" >&2
  exit 1
fi
rm -rf dist
mkdir -p dist

# Debian's own compiler and linker hardening, as its packages are built.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORNATCH_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build build-release
(cd build-release && cpack -G DEB -B "$PWD/../dist" >/dev/null)
rm -rf dist/_CPack_Packages
# Errors fail the script; warnings are shown.
lintian --fail-on error dist/vornatch_"$version"_*.deb

cmake -S . -B build-win-release -G Ninja --no-warn-unused-cli \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DVORNATCH_TESTS=OFF >/dev/null
cmake --build build-win-release --target vornatch
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp build-win-release/vornatch.exe "$stage/"
x86_64-w64-mingw32-strip "$stage/vornatch.exe"
# Notepad and every other Windows editor read CR LF; .txt opens with a
# double click.
sed 's/$/\r/' doc/README.txt >"$stage/README.txt"
sed 's/$/\r/' LICENSE >"$stage/LICENSE.txt"
(cd "$stage" && zip -q -X "$OLDPWD/dist/vornatch-$version-windows-x86_64.zip" \
  vornatch.exe README.txt LICENSE.txt)

ls -l dist
