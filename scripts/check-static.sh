#!/usr/bin/env bash
# Static analysis of the tool's code (src/, tests aside): clang-tidy with the
# checks in .clang-tidy, and cppcheck with the false positives listed in
# .cppcheck-suppressions. Any finding fails.
#   scripts/check-static.sh [build folder with compile_commands.json, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
db=${1:-build}
# Configuring is enough: the checks read compile_commands.json, not objects.
[ -f "$db/compile_commands.json" ] || cmake -S . -B "$db" -G Ninja >/dev/null

# The files are listed from the folder itself: a copy of the sources
# without git (or without its history) is checked all the same. The Windows
# files (*_win32.cc, win32.cc) are outside this Linux build's
# compile_commands.json: cppcheck alone reads them, with Windows' API.
mapfile -t files < <(find src -name '*.cc' ! -name '*_test.cc' ! -name '*win32.cc' | LC_ALL=C sort)
mapfile -t win_files < <(find src -name '*win32.cc' ! -name '*_test.cc' | LC_ALL=C sort)

echo "clang-tidy: ${#files[@]} files"
tidy_ok=1
run-clang-tidy -p "$db" -j2 -quiet "${files[@]}" >"$db/clang-tidy.log" 2>&1 || tidy_ok=0
if [ $tidy_ok = 0 ] || grep -q 'warning:\|error:' "$db/clang-tidy.log"; then
  grep -v '^clang-tidy\|warnings\? generated\|^Suppressed\|^Use -header-filter' "$db/clang-tidy.log"
  echo "clang-tidy: FAILED"
  exit 1
fi

echo "cppcheck: ${#files[@]} files"
cppcheck -I src --library=posix --language=c++ --std=c++20 \
  --enable=warning,performance,portability \
  --suppressions-list=.cppcheck-suppressions --inline-suppr \
  -q -j2 --error-exitcode=1 "${files[@]}"
if [ ${#win_files[@]} -gt 0 ]; then
  echo "cppcheck (Windows): ${#win_files[@]} files"
  cppcheck -I src --library=windows --platform=win64 --language=c++ --std=c++20 \
    --enable=warning,performance,portability \
    --suppressions-list=.cppcheck-suppressions --inline-suppr \
    -q -j2 --error-exitcode=1 "${win_files[@]}"
fi
echo "static analysis: no findings"
