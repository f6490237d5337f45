#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer, in build-fuzz) and runs each for a short while,
# two at a time, starting from its seeds in fuzz/corpus/<target>/. Any crash,
# leak, time-out or sanitizer report fails; the input that caused it is kept
# in build-fuzz/findings/ and shown.
#   scripts/check-fuzz.sh [seconds per target, default 20] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(reply pasv nlst project cli robot_number record)

cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1 -gline-tables-only" \
  -DVORNATCH_FUZZ=ON -DVORNATCH_TESTS=OFF -DVORNATCH_WERROR=ON >/dev/null
cmake --build build-fuzz --target fuzzers

export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
findings=build-fuzz/findings
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$findings"

# The stream readers get room for their longest lines.
max_len() {
  case "$1" in reply | nlst) echo 131072 ;; *) echo 4096 ;; esac
}

# Runs one target; new inputs go to a scratch folder, the seeds stay as they are.
fuzz_one() {
  local t=$1
  mkdir -p "$work/$t"
  if build-fuzz/fuzz/"$t"_fuzzer -max_total_time="$seconds" -max_len="$(max_len "$t")" \
      -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix="$findings/$t-" "$work/$t" "fuzz/corpus/$t" >"$work/$t.log" 2>&1; then
    echo "fuzz $t: $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$t.log" |
      grep -o '[0-9]*$') inputs, no findings"
  else
    tail -n 60 "$work/$t.log"
    for f in "$findings/$t"-*; do
      [ -e "$f" ] && { echo "input $f (base64):"; base64 "$f" | head -c 4000; echo; }
    done
    echo "fuzz $t: FAILED"
    return 1
  fi
}

status=0
pids=()
for t in "${targets[@]}"; do
  fuzz_one "$t" &
  pids+=($!)
  if [ ${#pids[@]} -eq 2 ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[1]}")
  fi
done
for p in "${pids[@]}"; do wait "$p" || status=1; done
exit $status
