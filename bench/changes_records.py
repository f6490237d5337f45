#!/usr/bin/env python3
"""Makes a project folder for timing `vornatch changes`: vornatch.json with
ROBOTS robots and, in its destination, two run folders of kind `all`, each
with a run record (vornatch-run.json, laid out as a backup run writes it)
that lists FILES files per robot. Between the two runs a share of the robots
(--changed) has one file changed, one added and one removed; the rest are the
same. Only the records are written, no robot folders: `changes` reads
nothing else.

    python3 bench/changes_records.py /tmp/changes-bench --robots 10000 --files 50
    cd /tmp/changes-bench && hyperfine -w 2 -r 10 '/path/to/vornatch changes all'
"""
import argparse
import json
import os
import random

RUNS = ("2026-12-14T02-30-00_all", "2026-12-15T02-30-00_all")


def robot_files(rng, n):
    return [[f"job{j:04d}.tp", rng.randrange(100, 200000), "%064x" % rng.getrandbits(256)]
            for j in range(n)]


def record(robots, started, ended):
    """The record's text, in the layout of the tool's writer."""
    out = ['{\n  "Tool": "Vornatch 1.0.0",\n  "Kind": "all",\n',
           f'  "Started": "{started}",\n  "Ended": "{ended}",\n',
           '  "State": "complete",\n  "Robots": [']
    for i, (name, host, files) in enumerate(robots):
        out.append(",\n" if i else "\n")
        out.append(f'    {{\n      "Name": {json.dumps(name)},\n'
                   f'      "Host": "{host}",\n      "State": "complete",\n'
                   '      "Failures": [],\n      "Files": [')
        for j, (fname, size, digest) in enumerate(files):
            out.append(",\n        {" if j else "\n        {")
            out.append(f'"Name": {json.dumps(fname)}, "Size": {size}, "SHA256": "{digest}"}}')
        out.append("\n      ]\n    }" if files else "]\n    }")
    out.append("\n  ]\n}\n" if robots else "]\n}\n")
    return "".join(out)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("folder")
    ap.add_argument("--robots", type=int, default=10000)
    ap.add_argument("--files", type=int, default=50)
    ap.add_argument("--changed", type=float, default=0.01,
                    help="share of the robots whose files changed (default 0.01)")
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    rng = random.Random(args.seed)

    older, newer = [], []
    for i in range(args.robots):
        name = f"line{i // 100:03d}/R{i % 100:02d}"
        host = f"10.{i // 65536 % 256}.{i // 256 % 256}.{i % 256}"
        files = robot_files(rng, args.files)
        older.append((name, host, files))
        now = [list(f) for f in files]
        if rng.random() < args.changed and len(now) >= 2:
            now[0][2] = "%064x" % rng.getrandbits(256)  # changed
            del now[-1]  # removed
            now.append([f"new{i:05d}.tp", 1234, "%064x" % rng.getrandbits(256)])  # added
        newer.append((name, host, now))

    os.makedirs(args.folder, exist_ok=True)
    project = {"Destination": "backups", "Version": "1.0.0",
               "Robots": [{"Name": n, "Host": h} for n, h, _ in older]}
    with open(os.path.join(args.folder, "vornatch.json"), "w") as f:
        json.dump(project, f, separators=(",", ":"))
    for run, robots, day in zip(RUNS, (older, newer), ("14", "15")):
        folder = os.path.join(args.folder, "backups", run)
        os.makedirs(folder, exist_ok=True)
        text = record(robots, f"2026-12-{day}T02:30:00+01:00", f"2026-12-{day}T02:41:12+01:00")
        with open(os.path.join(folder, "vornatch-run.json"), "w") as f:
            f.write(text)
        print(f"{run}/vornatch-run.json: {len(robots)} robots, {len(text) / 2**20:.1f} MiB")


if __name__ == "__main__":
    main()
