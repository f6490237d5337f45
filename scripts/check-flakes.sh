#!/usr/bin/env bash
# Runs the whole test suite many times in a row, two tests at a time, while
# another load keeps every core busy (stress-ng), to find tests that depend
# on timing or on luck. Reports "N runs, F failed" and the names of the
# tests that failed (their output is kept in build/flakes/). Then, when
# asked, the sanitized builds (scripts/check-sanitizers.sh) M times each,
# and the Windows build under wine (scripts/check-windows.sh) W times,
# under the same load.
#   scripts/check-flakes.sh [-n RUNS] [-s SANITIZER_RUNS] [-w WINDOWS_RUNS]
#                           [-b BUILD_FOLDER]
#     -n RUNS            plain runs of ctest -j2 (default 30)
#     -s SANITIZER_RUNS  then each sanitized suite this often (default 0:
#                        none; 5 is a good number, each run takes minutes)
#     -w WINDOWS_RUNS    then the Windows check this often (default 0)
#     -b BUILD_FOLDER    the plain build (default build)
# Not part of scripts/test.sh: it takes long. Exits 1 when any run failed.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=30
sanitizer_runs=0
windows_runs=0
build=build
while getopts "n:s:w:b:" opt; do
  case "$opt" in
    n) runs=$OPTARG ;;
    s) sanitizer_runs=$OPTARG ;;
    w) windows_runs=$OPTARG ;;
    b) build=$OPTARG ;;
    *) grep '^#   ' "$0" >&2; exit 2 ;;
  esac
done

bash scripts/install-deps.sh --flakes
cmake -S . -B "$build" -G Ninja -DVORNATCH_WERROR=ON >/dev/null
cmake --build "$build"

# The load: one CPU worker per core, for as long as this script runs.
load_pid=
stop_load() {
  if [ -n "$load_pid" ]; then
    kill "$load_pid" 2>/dev/null || true
    wait "$load_pid" 2>/dev/null || true
    load_pid=
  fi
}
trap stop_load EXIT
trap 'exit 130' INT TERM
stress-ng --cpu "$(nproc)" --quiet &
load_pid=$!

logs=$build/flakes
rm -rf "$logs"
mkdir -p "$logs"
total=0
failed_runs=0
declare -A failed_tests=()  # "suite: test name" -> how often it failed

# Runs a command (in a subshell) as the run named $1, its output kept in a
# log; when it fails, records the tests that ctest's summary names.
run_once() {
  local name=$1 suite=$2
  shift 2
  local log=$logs/$name.log
  total=$((total + 1))
  if ("$@") >"$log" 2>&1; then
    rm -f "$log"
    echo "$name: passed"
    return
  fi
  failed_runs=$((failed_runs + 1))
  local names
  names=$(sed -n '/The following tests FAILED:/,$ s/^[[:space:]]*[0-9]* - \(.*\) (.*)$/\1/p' "$log")
  [ -n "$names" ] || names="(no test named: see the log)"
  echo "$name: FAILED: $(echo "$names" | tr '\n' ' ')(log: $log)"
  while IFS= read -r t; do
    failed_tests["$suite: $t"]=$((${failed_tests["$suite: $t"]:-0} + 1))
  done <<<"$names"
}

plain_suite() { cd "$build" && ctest -j2 --output-on-failure; }

for ((i = 1; i <= runs; i++)); do
  run_once "plain-$i" plain plain_suite
done

# The first run of each kind also builds its folder; later runs find it
# built and only run the suite again.
for kind in address,undefined thread; do
  for ((i = 1; i <= sanitizer_runs; i++)); do
    run_once "$kind-$i" "$kind" bash scripts/check-sanitizers.sh "$kind"
  done
done

for ((i = 1; i <= windows_runs; i++)); do
  run_once "windows-$i" windows bash scripts/check-windows.sh
done

stop_load
echo
echo "$total runs, $failed_runs failed"
for t in "${!failed_tests[@]}"; do
  echo "  $t: failed ${failed_tests[$t]} times"
done
[ "$failed_runs" -eq 0 ]
