#!/usr/bin/env bash
# Cross-compiles the Windows build (build-win: 64-bit, linked statically)
# with mingw-w64 and runs its tests under wine:
#   scripts/check-windows.sh
# The Windows build holds the tool and its unit tests that need no POSIX
# test servers (see CMakeLists.txt).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --windows

# The end-to-end suite puts its controllers on fixed addresses, port 21, and
# under wine it cannot enter a network namespace of its own (the test
# programs do that for the native tool), so the whole check runs in one:
# two checks at once on one machine never take each other's addresses.
# Needs root; elsewhere it runs in the machine's own.
if [ -z "${VORNATCH_PRIVATE_NET:-}" ] && [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
  VORNATCH_PRIVATE_NET=1 exec unshare -n bash "$0" "$@"
fi
if [ -n "${VORNATCH_PRIVATE_NET:-}" ]; then
  ip link set lo up
fi

dir=build-win
cmake -S . -B "$dir" -G Ninja --no-warn-unused-cli \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DVORNATCH_WERROR=ON >/dev/null
cmake --build "$dir"

# One wineserver for the whole test run (scripts/wine-run.sh starts it, and
# makes the wine prefix if needed): ctest starts wine for every test and to
# list each program's tests. It is stopped however the run ends, rather than
# half a minute after.
prefix=$dir/wine-prefix
export WINEPREFIX
WINEPREFIX=$(realpath -m "$prefix")
trap 'wineserver -k 2>/dev/null || true' EXIT
bash scripts/wine-run.sh "$prefix"

cd "$dir"
ctest --output-on-failure -j2
cd ..

# The end-to-end suite, built natively, against vornatch.exe under wine.
cmake -S . -B build -G Ninja -DVORNATCH_WERROR=ON >/dev/null
cmake --build build --target e2e_test
here=$(pwd)
export VORNATCH_TEST_TOOL="$here/scripts/wine-run.sh $WINEPREFIX $here/$dir/launch.exe $here/$dir/vornatch.exe"
cd build
ctest --output-on-failure -j2 -R '^(CliTest|ProjectTest|BackupTest|HostileTest|FaultsTest|TrustTest|NamesTest|LogRecipeTest)\.'
