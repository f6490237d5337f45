#!/usr/bin/env bash
# Runs a Windows program under wine as the Windows build's tests need it
# (cmake/mingw-w64-x86_64.cmake makes this the programs' emulator):
#   scripts/wine-run.sh PREFIX [program.exe args...]
# PREFIX is the wine configuration folder to use, not ~/.wine; the first use
# makes it (about ten seconds). Without a program, only that is done.
# Wine's own messages are off and text is UTF-8. Each start costs about two
# seconds unless a wineserver for PREFIX is running already; to keep one for
# a series of runs: WINEPREFIX=PREFIX wineserver -p, and wineserver -k after
# (scripts/check-windows.sh does so).
set -euo pipefail

if [ $# -lt 1 ] || [ -z "$1" ]; then
  echo "usage: $0 PREFIX [program.exe args...]" >&2
  exit 2
fi
WINEPREFIX=$(realpath -m "$1")
shift
export WINEPREFIX WINEARCH=win64 WINEDEBUG=-all LANG=C.UTF-8
unset LC_ALL
# No desktop menu entries or file associations, and no offer to install the
# .NET or HTML engines into the prefix.
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"

ready=$WINEPREFIX/.made-by-wine-run
if [ ! -f "$ready" ]; then
  mkdir -p "$WINEPREFIX"
  # Tests discovered or run in parallel may all find the prefix unmade.
  (
    flock 9
    if [ ! -f "$ready" ]; then
      # wineboot also tries the 32-bit half of the prefix, which this
      # 64-bit-only wine lacks; that complaint is all it prints.
      wineboot --init >/dev/null 2>&1
      touch "$ready"
    fi
  ) 9>"$WINEPREFIX/.lock"
fi

[ $# -eq 0 ] && exit 0
exec wine "$@"
