#!/usr/bin/env bash
# Builds everything with sanitizers in a folder of its own and runs the whole
# test suite there, the end-to-end tests with the sanitized tool:
#   scripts/check-sanitizers.sh address,undefined    (build-asan)
#   scripts/check-sanitizers.sh thread               (build-tsan)
# Any sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

kind=${1:-}
case "$kind" in
  address,undefined) dir=build-asan ;;
  thread) dir=build-tsan ;;
  *) echo "usage: $0 address,undefined|thread" >&2; exit 2 ;;
esac

# clang without optimisation and with line tables only: builds several times
# quicker than g++ -O2 (CI runs both sanitized builds), the tests mostly wait
# on sockets anyway, and reports still name files and lines. The plain build
# stays with g++.
cmake -S . -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-O0 -gline-tables-only" -DVORNATCH_SANITIZE="$kind" \
  -DVORNATCH_WERROR=ON >/dev/null
cmake --build "$dir"

# A report ends the program with status 66, which no test expects: the
# end-to-end tests run the tool as a child that inherits these settings, so
# a report there fails the test through the exit status (and the stray text
# on standard error).
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:exitcode=66:abort_on_error=0:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=66
# No thread-leak reports: the tool and the death tests end through _exit while
# threads stand (by design), and the test servers' threads are joined only by
# destructors that such a child never reaches.
export TSAN_OPTIONS=halt_on_error=1:exitcode=66:second_deadlock_stack=1:report_thread_leaks=0

run=()
if [ "$kind" = thread ]; then
  # Some kernels lay out memory where ThreadSanitizer cannot work (more bits
  # of address randomisation than it knows); it then runs without them.
  probe=("$dir/src/base/base_test" --gtest_filter=FormatDuration.*)
  if ! "${probe[@]}" >/dev/null 2>&1; then
    run=(setarch "$(uname -m)" -R)
    if ! "${run[@]}" "${probe[@]}" >/dev/null 2>&1; then
      echo "ThreadSanitizer does not run on this machine:" >&2
      "${run[@]}" "${probe[@]}" >&2 || true
      exit 1
    fi
    echo "ThreadSanitizer: running without address randomisation"
  fi
fi

cd "$dir"
"${run[@]}" ctest --output-on-failure -j2
