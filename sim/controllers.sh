#!/usr/bin/env bash
# Runs N simulated robot controllers on 127.0.0.2, 127.0.0.3, ... port 21
# (continuing on 127.0.1.1, ... past 127.0.0.253), each serving a generated
# sample controller folder below WORKDIR.
#
#   sim/controllers.sh N WORKDIR [SECONDS] [FILES]
#
# FILES is the number of files per controller (default 300, plus two 1 MiB
# archives). Stays in the foreground until SECONDS have passed (default 600)
# or it is interrupted; prints "ready" once every controller listens. Needs
# root for port 21. sim/address.sh I prints the address of controller I.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
count="$1"
workdir="$2"
seconds="${3:-600}"
files="${4:-300}"

serve=()
for ((i = 1; i <= count; i++)); do
  folder="$workdir/controller$i"
  [ -d "$folder" ] ||
    /usr/bin/python3 "$here/make_sample.py" "$folder" --robot "$i" --files "$files"
  serve+=(--serve "$("$here/address.sh" "$i")=$folder")
done
exec /usr/bin/python3 "$here/ftp_controller.py" "${serve[@]}" --seconds "$seconds"
