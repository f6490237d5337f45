#!/usr/bin/env bash
# The demo: installs what is missing, builds the tool, starts two simulated
# robot controllers (127.0.0.2 and 127.0.0.3, port 21), makes a project in
# ./demo through the tool's own dialogues, backs up all files and then the
# .tp programs, shows the run folders, and stops the controllers.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target vornatch
tool="$root/build/vornatch"

demo="$root/demo"
rm -rf "$demo"
mkdir -p "$demo/controllers"
sim/controllers.sh 2 "$demo/controllers" 300 >"$demo/controllers.out" 2>&1 &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  grep -q ready "$demo/controllers.out" 2>/dev/null && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$demo/controllers.out"; exit 1; }
  sleep 0.1
done

mkdir -p "$demo/project"
cd "$demo/project"
show() { printf '\n$ vornatch %s\n' "$*"; }

show add   # the first start asks for the destination, then adds R1
printf 'backups\nY\nR1\n127.0.0.2\nY\n' | "$tool" add
show add
printf 'R2\n127.0.0.3\nY\n' | "$tool" add
echo; echo "vornatch.json: $(cat vornatch.json)"

# The log (standard error) has a line per file: show its ends only.
backup() {
  show backup "$1"
  "$tool" backup "$1" 2>"$demo/backup-$1.log"
  echo
  local lines
  lines=$(wc -l <"$demo/backup-$1.log")
  echo "standard error ($lines log lines, in $demo/backup-$1.log):"
  head -n 4 "$demo/backup-$1.log"
  echo "  ..."
  tail -n 3 "$demo/backup-$1.log"
}
backup all
backup tp

echo
echo "Run folders below $demo/project/backups:"
for run in backups/*/; do
  echo "  $run"
  for robot in "$run"*/; do
    echo "    $robot: $(find "$robot" -type f | wc -l) files, $(du -sh "$robot" | cut -f1)"
  done
done
