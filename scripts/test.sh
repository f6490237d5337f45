#!/usr/bin/env bash
# Installs what is missing, builds everything and runs all tests and checks:
#   1. the plain build (warnings are errors) and its tests;
#   2. static analysis of the tool's code (clang-tidy, cppcheck);
#   3. the whole test suite under AddressSanitizer + UndefinedBehaviorSanitizer;
#   4. the whole test suite under ThreadSanitizer;
#   5. a short run of each fuzz target from its seeds;
#   6. the Windows build: its unit tests and the end-to-end suite under wine.
# Each later step is also a script of its own: scripts/check-*.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

step() { printf '\n=== %s (at %ds)\n' "$1" "$SECONDS"; }

step "plain build and tests"
cmake -S . -B build -G Ninja -DVORNATCH_WERROR=ON
cmake --build build
(cd build && ctest --output-on-failure -j2)

step "static analysis"
bash scripts/check-static.sh build

step "AddressSanitizer + UndefinedBehaviorSanitizer"
bash scripts/check-sanitizers.sh address,undefined

step "ThreadSanitizer"
bash scripts/check-sanitizers.sh thread

step "fuzzing"
bash scripts/check-fuzz.sh 12  # seconds per target: a smoke run from the seeds

step "Windows build under wine"
bash scripts/check-windows.sh

step "all passed"
