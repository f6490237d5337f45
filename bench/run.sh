#!/usr/bin/env bash
# Benchmarks the tool's backup run against lftp, wget, curl and a Python
# ftplib script on simulated controllers (vsftpd behind bench/relay), end to
# end: installs the bench packages, builds the tool (Release, build-bench/)
# and the relay, and runs everything in a private network namespace.
#
#   bash bench/run.sh [--rounds N] [--workloads W1,W2,W3,W4]
#                     [--clients vornatch,lftp,wget,curl,ftplib] [--no-build]
#                     [--tool [LABEL=]PATH | --tool LABEL=@COMMIT]...
#                     [--disk tmpfs|ext4]
#   bash bench/run.sh --workloads W5K,W5,W5KS,W5S [--limits default,1024]
#                     [--tool [LABEL=]PATH | --tool LABEL=@COMMIT]...
#   bash bench/run.sh --again [--workloads W2] [--rounds N] [--disk tmpfs|ext4]
#                     [--tool [LABEL=]PATH | --tool LABEL=@COMMIT]... [--no-build]
#
# Several --tool run in W1-W4 as clients of their own ("vornatch:LABEL"),
# compared to the first.
#
# --again backs up each workload twice in a row into one project folder
# with the tool alone (each --tool in turn), nothing changed in between: the
# second run folder's disk use beside the first's, and its wall time over
# the first's.
#
# The downloads go to a private tmpfs (--disk tmpfs, the default), or with
# --disk ext4 to an ext4 file system made afresh for the run on a loop
# device, its image a sparse file in $VORNATCH_BENCH_CACHE, on the disk: what
# a client pays for putting its files on stable storage (fsync, syncfs)
# only shows on a file system with a disk behind it.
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
disk=tmpfs
args=()
tools=()
while [ $# -gt 0 ]; do
  case "$1" in
    --no-build) build=0 ;;
    --disk) disk="${2:?--disk needs a value}"; shift ;;
    --disk=*) disk="${1#--disk=}" ;;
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
case "$disk" in
  tmpfs | ext4) ;;
  *) echo "bench/run.sh: --disk is tmpfs or ext4, not $disk" >&2; exit 1 ;;
esac

# The image of --disk ext4 is sparse and as large as the tmpfs would be. It
# must be on a disk, not in memory, and the disk must have room for all of
# it: blocks that the runs free inside are not given back to the image.
image_size=$((16 << 30))
if [ "$disk" = ext4 ]; then
  mkdir -p "$cache"
  on="$(df --output=fstype,source "$cache" | tail -n 1 | tr -s ' ')"
  case "$on" in
    tmpfs* | ramfs* | */dev/zram* | */dev/ram*)
      echo "bench/run.sh --disk ext4: $cache is in memory ($on), not on a disk;" \
        "set VORNATCH_BENCH_CACHE to a folder on one" >&2
      exit 1 ;;
  esac
  if [ "$(df --output=avail -B1 "$cache" | tail -n 1)" -lt "$image_size" ]; then
    echo "bench/run.sh --disk ext4: less than $((image_size >> 30)) GiB free below $cache" >&2
    exit 1
  fi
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

# Run inside the namespaces: the downloads' file system on $work, then
# bench.py. The tmpfs vanishes with the mount namespace. The ext4 image is
# made afresh in $cache under a name of its own (runs at the same time do
# not share it), so every run starts from an empty file system, and mounted
# through a loop device. On the way out (the end, an error, the time
# limit's SIGTERM) what still runs in the namespace is killed, the file
# system unmounted, the loop device detached and the image deleted. Should
# that be cut short (SIGKILL, 10 s after the time limit), mount -o loop has
# set the device to detach itself once the namespace, and with it the
# mount, is gone; only the image is left.
downloads_and_bench() {
  work="$1" disk="$2" cache="$3" size="$4"
  shift 4
  ip link set lo up
  if [ "$disk" = tmpfs ]; then
    mount -t tmpfs -o size=16g vornatch-bench "$work"
    exec /usr/bin/python3 "$@"
  fi
  image="$(mktemp "$cache/downloads-XXXXXX.ext4")"
  trap downloads_gone EXIT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
  trap 'exit 130' INT
  truncate -s "$size" "$image"
  mkfs.ext4 -F -q "$image"
  mount -o loop "$image" "$work"
  # Direct I/O from the loop device to its image: without it the image's
  # own page cache would hold every write until the end of the run's
  # flush, as no disk does, and starting write-back early would show
  # nothing.
  losetup --direct-io=on "$(findmnt -n -o SOURCE --target "$work")"
  rc=0
  /usr/bin/python3 "$@" || rc=$?
  exit "$rc"
}
downloads_gone() {
  # Whatever still runs in the namespace keeps the file system busy: a
  # client that the time limit cut off (each runs in a session of its own,
  # so the limit's SIGTERM to the process group missed it).
  local ns pid dev
  ns="$(readlink /proc/$$/ns/mnt)"
  for pid in /proc/[0-9]*; do
    pid="${pid#/proc/}"
    if [ "$pid" != $$ ] && [ "$(readlink "/proc/$pid/ns/mnt" 2>/dev/null)" = "$ns" ]; then
      kill -KILL "$pid" 2>/dev/null || true
    fi
  done
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    if ! mountpoint -q "$work" || umount "$work" 2>/dev/null; then break; fi
    sleep 0.2
  done
  # Lazily, if it is still busy: the device is freed once it is not.
  if mountpoint -q "$work"; then umount -l "$work" || true; fi
  # Only this run's loop devices: no other run uses this image.
  for dev in $(losetup -n -O NAME -j "$image"); do
    losetup -d "$dev" || true
  done
  rm -f "$image"
}
export -f downloads_and_bench downloads_gone

# A private network namespace holds nothing but loopback, so the servers
# are reachable from this machine only and nothing else on 127.0.0.x:21 can
# be in the way; the private mount namespace gives the downloads a file
# system of their own, seen by the run alone.
exec timeout -k 10 "$limit" unshare -n -m --propagation private \
  bash -c 'set -e; downloads_and_bench "$@"' \
  bench "$cache/run" "$disk" "$cache" "$image_size" \
  "$here/bench.py" --work "$cache/run" --cache "$cache" --disk "$disk" \
  --time-limit "$limit" "${args[@]}"
