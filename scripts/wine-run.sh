#!/usr/bin/env bash
# Runs a Windows program under wine as the Windows build's tests need it
# (cmake/mingw-w64-x86_64.cmake makes this the programs' emulator):
#   scripts/wine-run.sh PREFIX [program.exe args...]
# PREFIX is the wine configuration folder to use, not ~/.wine; the first use
# makes it (ten to twenty seconds). Without a program, only that is done.
# Wine's own messages are off and text is UTF-8.
#
# A start costs about two seconds when no wineserver serves PREFIX and a
# tenth when one does, so this keeps one going: it stops by itself 30
# seconds after its last program ends (wineserver -k stops it at once).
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

mkdir -p "$WINEPREFIX"
# Programs run in parallel (ctest -j) may all find no server, or no prefix.
(
  flock 9
  # The server, and wine's own services that the first program of a new
  # server starts, keep every file they were started with for as long as
  # they run: the lock here, and the standard handles, which would hold up
  # a caller reading a program's output to its end. So they start with
  # none of those, the services through a throwaway program.
  started=0
  # Fails, silently, while a server for the prefix runs already.
  if wineserver -p30 </dev/null >/dev/null 2>&1 9>&-; then started=1; fi
  if [ ! -f "$WINEPREFIX/.made-by-wine-run" ]; then
    # wineboot also tries the 32-bit half of the prefix, which this
    # 64-bit-only wine lacks; that complaint is all it prints.
    wineboot --init </dev/null >/dev/null 2>&1 9>&-
    touch "$WINEPREFIX/.made-by-wine-run"
  elif [ $started = 1 ]; then
    wine cmd.exe /c exit </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$WINEPREFIX/.lock"

[ $# -eq 0 ] && exit 0
exec wine "$@"
