#!/usr/bin/env bash
# Benchmarks the tool's backup run against lftp, wget, curl and a Python
# ftplib script on simulated controllers (vsftpd behind bench/relay), end to
# end: installs the bench packages, builds the tool (Release, build-bench/)
# and the relay, and runs everything in a private network namespace.
#
#   bash bench/run.sh [--rounds N] [--workloads W1,W2,W3,W4]
#                     [--clients vornatch,lftp,wget,curl,ftplib] [--no-build]
#                     [--tool [LABEL=]PATH | --tool LABEL=@COMMIT]...
#   bash bench/run.sh --workloads W5K,W5,W5KS,W5S [--limits default,1024]
#                     [--tool [LABEL=]PATH | --tool LABEL=@COMMIT]...
#
# Several --tool run in W1-W4 as clients of their own ("vornatch:LABEL"),
# compared to the first.
#
# The many-robots workloads (W5K: 1,000 robots, W5: 10,000; W5KS and W5S
# the same with controllers that answer 20 ms late) run the tool alone
# against bench/fleet, under each open-files limit setting, for each --tool
# given. LABEL=@COMMIT builds the tool from that commit's files
# (Release, once, kept in $VORNATCH_BENCH_CACHE/tools/), so today's tool and
# an older one are measured in one go without rebuilding either.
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
tools=()
while [ $# -gt 0 ]; do
  case "$1" in
    --no-build) build=0 ;;
    --tool) tools+=("${2:?--tool needs a value}"); shift ;;
    --tool=*) tools+=("${1#--tool=}") ;;
    *) args+=("$1") ;;
  esac
  shift
done

if [ "$(id -u)" -ne 0 ]; then
  echo "bench/run.sh needs root (port 21, namespaces)" >&2
  exit 1
fi

bash "$repo/scripts/install-deps.sh" --bench

# The relay and the fleet are built with the tool, by CMake (bench/CMakeLists.txt).
if [ "$build" = 1 ] || [ ! -x "$repo/build-bench/bench/relay" ]; then
  cmake -S "$repo" -B "$repo/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DVORNATCH_TESTS=OFF >/dev/null
  cmake --build "$repo/build-bench" --target vornatch bench_relay bench_fleet
fi

mkdir -p "$cache/bin" "$cache/run"
for helper in relay fleet; do
  cp "$repo/build-bench/bench/$helper" "$cache/bin/$helper"
done

# The tool as of a commit, from that commit's files alone (git archive: no
# work tree is added to the repository), built as above, once.
build_at() {
  local sha dir
  sha="$(git -C "$repo" rev-parse --verify "$1^{commit}")"
  dir="$cache/tools/$sha"
  if [ ! -x "$dir/build/vornatch" ]; then
    rm -rf "$dir"
    mkdir -p "$dir/src"
    git -C "$repo" archive "$sha" | tar -x -C "$dir/src"
    cmake -S "$dir/src" -B "$dir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DVORNATCH_TESTS=OFF >/dev/null
    cmake --build "$dir/build" --target vornatch >&2
  fi
  echo "$dir/build/vornatch"
}
# A relative path is taken from here, or else from the repository.
tool_path() {
  if [ -x "$1" ] || [ "${1#/}" != "$1" ]; then realpath -m "$1"; else realpath -m "$repo/$1"; fi
}
for t in ${tools[@]+"${tools[@]}"}; do
  case "$t" in
    *=@*) t="${t%%=@*}=$(build_at "${t#*=@}")" ;;
    @*) t="${t#@}=$(build_at "${t#@}")" ;;
    *=*) t="${t%%=*}=$(tool_path "${t#*=}")" ;;
    *) t="$(tool_path "$t")" ;;
  esac
  args+=(--tool "$t")
done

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
