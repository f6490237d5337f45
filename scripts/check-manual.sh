#!/usr/bin/env bash
# Checks the manual page: groff with every warning on must say nothing, and
# no line may be a lone "." (an empty request: the formatter drops it, so a
# sentence's full stop put on a line of its own is lost and the sentence
# runs into the next).
#   scripts/check-manual.sh
set -euo pipefail
cd "$(dirname "$0")/.."
page=doc/vornatch.1
status=0
warnings=$(groff -ww -z -t -man -Tutf8 "$page" 2>&1) || status=1
if [ -n "$warnings" ]; then
  printf '%s\n' "$warnings" >&2
  status=1
fi
if grep -n '^\.[[:space:]]*$' "$page" >&2; then
  echo "$page: the lines above are a lone \".\", which the formatter drops" >&2
  status=1
fi
if [ $status -ne 0 ]; then
  echo "manual page: FAILED" >&2
  exit 1
fi
echo "manual page: no findings"
