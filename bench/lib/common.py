"""Paths, units and the progress log that every part of the benchmark shares.

    HERE, REPO   bench/ and the repository root
    PY           the interpreter the helpers and the Python peer run with
    MiB          bytes in a mebibyte
    log(msg)     one line to stdout, flushed at once (runs are watched live)
    file_name(s) s with whatever cannot stand in a file name made "_"
"""

import os
import re

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REPO = os.path.dirname(HERE)
PY = "/usr/bin/python3"
MiB = 1 << 20


def log(msg):
    print(msg, flush=True)


def file_name(s):
    # A tool's label may be a path (build-bench/vornatch).
    return re.sub(r"[^\w.:=@-]", "_", s)
