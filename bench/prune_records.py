#!/usr/bin/env python3
"""Makes a project folder for timing `vornatch prune`: vornatch.json with
ROBOTS robots and "Keep" (default 3) and, in its destination, RUNS run
folders of kind `all` (one a night), each with a run record
(vornatch-run.json, laid out as a backup run writes it, with its Run
number) that lists FILES files per robot. Most robots are complete in every
run; a few fail now and then (the controller off, or one download refused),
and one is off for the last nights, so that runs it still keeps a good copy
in stay. Only the records are written, no robot folders: deciding what to
remove reads nothing else. Beside vornatch.json, `answer-n` holds the answer
"n", for the question prune asks before it removes anything.

    python3 bench/prune_records.py /tmp/prune-bench --robots 200 --files 30 --runs 1000
    cd /tmp/prune-bench && hyperfine -w 2 -r 10 '/path/to/vornatch prune all < answer-n'
"""
import argparse
import datetime
import json
import os
import random

ANSWER = "answer-n"
# One run a night; the offset of every time in the records.
FIRST_NIGHT = datetime.datetime(2024, 3, 23, 2, 30, 0)
OFFSET = "+01:00"


def robot_text(name, host, state, failures, files):
    """One robot of the record, in the layout of the tool's writer (no
    Skipped or Unstorable names: none of these robots has any)."""
    out = [f'    {{\n      "Name": {json.dumps(name)},\n      "Host": {json.dumps(host)},\n'
           f'      "State": "{state}",\n      "Failures": [']
    out.append("".join((",\n        " if i else "\n        ") + json.dumps(f)
                       for i, f in enumerate(failures)))
    out.append("\n      ],\n" if failures else "],\n")
    out.append('      "Skipped": [],\n      "Unstorable": [],\n      "Files": [')
    out.append(files_text(files))
    out.append("\n    }")
    return "".join(out)


def files_text(files):
    if not files:
        return "]"
    return "".join((",\n        {" if j else "\n        {")
                   + f'"Name": {json.dumps(fname)}, "Size": {size}, "SHA256": "{digest}"}}'
                   for j, (fname, size, digest) in enumerate(files)) + "\n      ]"


def record(run, kind, started, ended, state, robots):
    """The record's text: the head, then each robot's text as given."""
    return ('{\n  "Tool": "Vornatch 1.0.0",\n'
            f'  "Kind": "{kind}",\n  "Run": {run},\n'
            f'  "Started": "{started}",\n  "Ended": "{ended}",\n'
            f'  "State": "{state}",\n  "Robots": ['
            + ("\n" + ",\n".join(robots) + "\n  ]\n}\n" if robots else "]\n}\n"))


def robot_files(rng, n):
    names = [f"job{j:04d}.tp" for j in range(max(0, n - 3))]
    names += ["numreg.vr", "posreg.vr", "sysframe.sv"][:n - len(names)]
    return [[name, rng.randrange(100, 200000), "%064x" % rng.getrandbits(256)]
            for name in names]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("folder")
    ap.add_argument("--robots", type=int, default=200)
    ap.add_argument("--files", type=int, default=30)
    ap.add_argument("--runs", type=int, default=1000)
    ap.add_argument("--keep", type=int, default=3)
    ap.add_argument("--failed", type=float, default=0.003,
                    help="chance that a robot fails in a run (default 0.003)")
    ap.add_argument("--changed", type=float, default=0.01,
                    help="chance that a file changes from one run to the next (default 0.01)")
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    rng = random.Random(args.seed)

    robots = []
    for i in range(args.robots):
        name = f"line{i // 20:02d}/R{i % 20:02d}"
        host = f"10.1.{i // 250}.{i % 250 + 2}"
        robots.append({"name": name, "host": host, "files": robot_files(rng, args.files),
                       "text": None})
    # Switched off for the last nights: its newest good copies are older.
    off = robots[len(robots) * 2 // 3] if robots else None
    off_from = args.runs - min(args.runs // 25, 40) + 1

    os.makedirs(args.folder, exist_ok=True)
    project = {"Destination": "backups", "Version": "1.0.0",
               "Robots": [{"Name": r["name"], "Host": r["host"]} for r in robots],
               "Keep": args.keep}
    with open(os.path.join(args.folder, "vornatch.json"), "w") as f:
        json.dump(project, f, separators=(",", ":"))
    with open(os.path.join(args.folder, ANSWER), "w") as f:
        f.write("n\n")

    size = 0
    failed_runs = 0
    for run in range(1, args.runs + 1):
        night = FIRST_NIGHT + datetime.timedelta(days=run - 1)
        started = night.strftime("%Y-%m-%dT%H:%M:%S") + OFFSET
        ended = (night + datetime.timedelta(seconds=72)).strftime("%Y-%m-%dT%H:%M:%S") + OFFSET
        folder = os.path.join(args.folder, "backups", night.strftime("%Y-%m-%dT%H-%M-%S") + "_all")
        texts = []
        any_failed = False
        for r in robots:
            for f in r["files"]:
                if rng.random() < args.changed:
                    f[1] = rng.randrange(100, 200000)
                    f[2] = "%064x" % rng.getrandbits(256)
                    r["text"] = None
            if r is off and run >= off_from:
                texts.append(robot_text(r["name"], r["host"], "failed",
                                        [f"dial {r['host']}:21: no connection within 5m0s"], []))
                any_failed = True
            elif rng.random() < args.failed:
                any_failed = True
                if rng.random() < 0.5:
                    texts.append(robot_text(r["name"], r["host"], "failed",
                                            [f"dial {r['host']}:21: Connection refused"], []))
                else:
                    # One download refused, the rest saved.
                    gone = rng.randrange(len(r["files"])) if r["files"] else None
                    files = [f for j, f in enumerate(r["files"]) if j != gone]
                    why = [f"550 {r['files'][gone][0]}: Permission denied."] if files else [
                        f"dial {r['host']}:21: Connection refused"]
                    texts.append(robot_text(r["name"], r["host"], "failed", why, files))
            else:
                if r["text"] is None:
                    r["text"] = robot_text(r["name"], r["host"], "complete", [], r["files"])
                texts.append(r["text"])
        failed_runs += any_failed
        text = record(run, "all", started, ended, "failures" if any_failed else "complete",
                      texts)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "vornatch-run.json"), "w") as f:
            f.write(text)
        size += len(text)
    print(f"{args.runs} run folders of kind all in {os.path.join(args.folder, 'backups')}: "
          f"records of {args.robots} robots x {args.files} files, {size / 2**20:.0f} MiB in all "
          f"({size / max(1, args.runs) / 2**20:.2f} MiB each); {failed_runs} runs with "
          f"failures; robot {off['name'] if off else '-'} off from run {off_from}")


if __name__ == "__main__":
    main()
