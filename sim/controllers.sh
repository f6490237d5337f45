#!/usr/bin/env bash
# Runs N simulated robot controllers on 127.0.0.2, 127.0.0.3, ... port 21,
# each serving a generated sample controller folder below WORKDIR.
#
#   sim/controllers.sh N WORKDIR [SECONDS]
#
# Stays in the foreground until SECONDS have passed (default 600) or it is
# interrupted; prints "ready" once every controller listens. Needs root for
# port 21.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
count="$1"
workdir="$2"
seconds="${3:-600}"

serve=()
for ((i = 1; i <= count; i++)); do
  folder="$workdir/controller$i"
  [ -d "$folder" ] || /usr/bin/python3 "$here/make_sample.py" "$folder" --robot "$i"
  serve+=(--serve "127.0.0.$((i + 1))=$folder")
done
exec /usr/bin/python3 "$here/ftp_controller.py" "${serve[@]}" --seconds "$seconds"
