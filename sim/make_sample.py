#!/usr/bin/python3
"""Writes a sample robot controller folder: deterministic generated files of
the kinds a controller holds (programs, variables, system files, vision data,
archives, logs), plus names that probe the backup kinds' rules.

    make_sample.py FOLDER [--robot N] [--files COUNT] [--big COUNT]
                   [--big-size BYTES]

The same arguments always give the same bytes.
"""

import argparse
import os
import random

# (extension, share of the files, smallest size, largest size)
KINDS = [
    (".tp", 30, 1024, 40 * 1024),
    (".ls", 20, 1024, 40 * 1024),
    (".vr", 12, 512, 16 * 1024),
    (".va", 10, 1024, 24 * 1024),
    (".sv", 6, 4 * 1024, 32 * 1024),
    (".vd", 3, 2 * 1024, 24 * 1024),
    (".vda", 3, 2 * 1024, 24 * 1024),
    (".dat", 5, 256, 8 * 1024),
    (".dg", 4, 256, 8 * 1024),
    (".xml", 4, 512, 8 * 1024),
    (".txt", 2, 128, 2 * 1024),
    (".TP", 1, 1024, 4 * 1024),
]

STEMS = ["job", "main", "pick", "place", "weld", "home", "maint", "calib",
         "sysvar", "frame", "tool", "cell", "io", "prog", "errlog"]

# Names that show what each kind takes and leaves.
FIXED = ["numreg.vr", "posreg.vr", "NUMREG.VR", "JOB1.tp", "JOB1.TP",
         "a.tp.bak", ".tp", "trailing.", "README", "summary.dg", "errall.ls"]


def write_content(f, rng, size, text):
    if text:
        line = "".join(rng.choice("ABCDEFGHIJ0123456789 :;=,.") for _ in range(60))
        data = (line + "\r\n").encode() * (size // 62 + 1)
        f.write(data[:size])
        return
    # In pieces: archives may be larger than one call can make.
    piece = 1 << 20
    for offset in range(0, size, piece):
        f.write(rng.randbytes(min(piece, size - offset)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder")
    parser.add_argument("--robot", type=int, default=1)
    parser.add_argument("--files", type=int, default=300)
    parser.add_argument("--big", type=int, default=2,
                        help="number of archives of --big-size bytes")
    parser.add_argument("--big-size", type=int, default=1024 * 1024)
    args = parser.parse_args()

    rng = random.Random(args.robot * 7919 + args.files)
    os.makedirs(args.folder, exist_ok=True)
    weights = [k[1] for k in KINDS]
    names = set()
    files = []
    for name in FIXED[: max(0, min(len(FIXED), args.files))]:
        files.append((name, rng.randint(128, 4096), True))
    while len(files) < args.files:
        ext, _, lo, hi = rng.choices(KINDS, weights)[0]
        name = f"{rng.choice(STEMS)}{rng.randint(1, 999):03d}{ext}"
        if name in names:
            continue
        names.add(name)
        files.append((name, rng.randint(lo, hi), ext in (".ls", ".va", ".dat",
                                                         ".dg", ".xml", ".txt")))
    for i in range(args.big):
        files.append((f"backup{i + 1:02d}.zip", args.big_size, False))
    for name, size, text in files:
        with open(os.path.join(args.folder, name), "wb") as f:
            write_content(f, rng, size, text)


if __name__ == "__main__":
    main()
