#!/usr/bin/env bash
# Soak test for hardening work: 200 robots x 200 files on the benchmark's
# simulated controllers; the tool is started twice in the same second (the
# two runs share their run folder), every file is checked, and each run's
# peak descriptors and memory are reported.
#
#   bash bench/soak.sh [--repeat N] [--no-build] [--disk tmpfs|ext4]
#
# Exits 1 if a run fails or a file differs.
set -euo pipefail
exec bash "$(dirname "$0")/run.sh" --soak "$@"
