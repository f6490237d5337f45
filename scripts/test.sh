#!/usr/bin/env bash
# Installs what is missing, builds everything and runs all tests and checks:
#   1. the plain build (warnings are errors) and its tests;
#   2. static analysis of the tool's code (clang-tidy, cppcheck);
#   3. the release build as the Debian package is made (Debian's compiler
#      flags and hardening, warnings are errors) and the manual page;
#   4. the whole test suite under AddressSanitizer + UndefinedBehaviorSanitizer;
#   5. the whole test suite under ThreadSanitizer;
#   6. a short run of each fuzz target from its seeds;
#   7. the Windows build: its unit tests and the end-to-end suite under wine.
# Each later step is also a script of its own: scripts/check-*.sh. Every
# step runs, whatever the earlier ones gave; the last line names the steps
# that failed, and the status is then 1.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh || exit 1

failed=()
# step NAME COMMAND...: runs the command, a step that failed is named at the end.
step() {
  local name=$1
  shift
  printf '\n=== %s (at %ds)\n' "$name" "$SECONDS"
  if ! "$@"; then
    printf '=== %s: FAILED\n' "$name"
    failed+=("$name")
  fi
}

plain() {
  cmake -S . -B build -G Ninja -DVORNATCH_WERROR=ON &&
    cmake --build build &&
    (cd build && ctest --output-on-failure -j2)
}
release() {
  bash scripts/build-release.sh build-release && bash scripts/check-manual.sh
}

step "plain build and tests" plain
step "static analysis" bash scripts/check-static.sh build
step "release build and manual page" release
step "AddressSanitizer + UndefinedBehaviorSanitizer" bash scripts/check-sanitizers.sh address,undefined
step "ThreadSanitizer" bash scripts/check-sanitizers.sh thread
step "fuzzing" bash scripts/check-fuzz.sh 12  # seconds per target: a smoke run from the seeds
step "Windows build under wine" bash scripts/check-windows.sh

if [ ${#failed[@]} -gt 0 ]; then
  printf '\n=== failed (at %ds): %s\n' "$SECONDS" "$(printf '%s; ' "${failed[@]}" | sed 's/; $//')"
  exit 1
fi
printf '\n=== all passed (at %ds)\n' "$SECONDS"
