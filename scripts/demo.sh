#!/usr/bin/env bash
# The demo: installs what is missing, builds the tool, starts two simulated
# robot controllers (127.0.0.2 and 127.0.0.3, port 21), makes a project in
# ./demo through the tool's own dialogues, backs up all files and then the
# .tp programs, shows the run folders, and stops the controllers. It stops
# at once, saying why, when its controllers cannot start or something else
# answers at their addresses; a backup that fails shows the log lines that
# say why, and the demo ends with its status.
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
# fail TEXT...: stops the demo, saying why.
fail() {
  printf 'demo: %s\n' "$*" >&2
  exit 1
}
sim/controllers.sh 2 "$demo/controllers" 300 >"$demo/controllers.out" 2>"$demo/controllers.err" &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true' EXIT
# Making the sample folders takes a few seconds; "ready PORT" follows once
# every controller listens.
for _ in $(seq 600); do
  grep -q '^ready ' "$demo/controllers.out" && break
  kill -0 "$sim_pid" 2>/dev/null ||
    fail "the simulated controllers did not start:" "$(cat "$demo/controllers.err")"
  sleep 0.1
done
grep -q '^ready ' "$demo/controllers.out" ||
  fail "the simulated controllers did not get ready within a minute"
# Whatever answers on port 21 of those addresses must be this demo's own
# controllers, not another server that a backup would copy from.
for host in $(sim/address.sh 1) $(sim/address.sh 2); do
  greeting=$(/usr/bin/python3 - "$host" <<'PY' 2>&1
import socket, sys
try:
    with socket.create_connection((sys.argv[1], 21), timeout=10) as s:
        print(s.makefile("rb").readline().decode("utf-8", "replace").strip())
except OSError as e:
    print(e.strerror or e)
PY
  ) || true
  [ "$greeting" = "220 Robot controller FTP server ready." ] ||
    fail "port 21 of $host does not answer as the demo's simulated controller" \
      "(it says: ${greeting:-nothing}); is another FTP server running there?"
done

mkdir -p "$demo/project"
cd "$demo/project"
show() { printf '\n$ vornatch %s\n' "$*"; }

show add   # the first start asks for the destination, then adds R1
printf 'backups\nY\nR1\n127.0.0.2\nY\n' | "$tool" add
show add
printf 'R2\n127.0.0.3\nY\n' | "$tool" add
echo; echo "vornatch.json: $(cat vornatch.json)"

# The log (standard error) has a line per file: show its ends only, and
# every line that says what failed.
worst=0
backup() {
  show backup "$1"
  local log="$demo/backup-$1.log" status=0
  "$tool" backup "$1" 2>"$log" || status=$?
  echo
  local lines
  lines=$(wc -l <"$log")
  echo "standard error ($lines log lines, in $log):"
  head -n 4 "$log"
  echo "  ..."
  tail -n 3 "$log"
  if [ "$status" -ne 0 ]; then
    echo
    echo "vornatch backup $1 ended with status $status; what failed, from its log:"
    grep -Ev '^[0-9/]+ [0-9:]+ ([^ ]+: Downloading |Finished backing up )' "$log" || true
    worst=$status
  fi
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
exit "$worst"
