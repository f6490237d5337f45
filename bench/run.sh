#!/usr/bin/env bash
# Benchmarks the tool's backup run against lftp, wget, curl and a Python
# ftplib script on simulated controllers (vsftpd behind bench/relay), end to
# end: installs the bench packages, builds the tool (Release, build-bench/)
# and the relay, and runs everything in a private network namespace.
#
#   bash bench/run.sh [--rounds N] [--workloads W1,W2,W3,W4]
#                     [--clients vornatch,lftp,wget,curl,ftplib] [--no-build]
#
# Generated controller data is kept in $VORNATCH_BENCH_CACHE
# (default /tmp/vornatch-bench) and reused. Prints a table per workload and
# writes bench/RESULTS.md. Whole run bounded by $VORNATCH_BENCH_LIMIT seconds
# (default 3600); every server it starts ends with it.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"
cache="${VORNATCH_BENCH_CACHE:-/tmp/vornatch-bench}"
limit="${VORNATCH_BENCH_LIMIT:-3600}"

build=1
args=()
for a in "$@"; do
  if [ "$a" = "--no-build" ]; then build=0; else args+=("$a"); fi
done

if [ "$(id -u)" -ne 0 ]; then
  echo "bench/run.sh needs root (port 21, namespaces)" >&2
  exit 1
fi

bash "$repo/scripts/install-deps.sh" --bench

if [ "$build" = 1 ]; then
  cmake -S "$repo" -B "$repo/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DVORNATCH_TESTS=OFF >/dev/null
  cmake --build "$repo/build-bench" --target vornatch
fi

mkdir -p "$cache/bin" "$cache/run"
relay="$cache/bin/relay"
if [ ! -x "$relay" ] || [ "$here/relay/relay.cc" -nt "$relay" ]; then
  g++ -std=c++20 -O2 -Wall -Wextra -o "$relay" "$here/relay/relay.cc"
fi

# A private network namespace holds nothing but loopback, so the servers
# are reachable from this machine only and nothing else on 127.0.0.x:21 can
# be in the way; the private mount namespace gives the downloads a tmpfs that
# vanishes with the run.
exec timeout -k 10 "$limit" unshare -n -m --propagation private \
  bash -c 'set -e
    ip link set lo up
    mount -t tmpfs -o size=16g vornatch-bench "$1"
    shift
    exec /usr/bin/python3 "$@"' \
  bench "$cache/run" "$here/bench.py" --work "$cache/run" --cache "$cache" \
  --time-limit "$limit" "${args[@]}"
