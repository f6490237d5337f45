"""Two runs of the tool in a row into one project folder, nothing changed on
the controllers in between (bench.py --again): the room the second run's
folder takes beside the first's, and its wall time against the first's.

    run_again(args, wl, tools, rig, data_root) -> (rounds, busy)
        every tool (label, path) once per round, in an order rotated from
        round to round, each its two runs in a project folder of its own,
        empty at the start of the round; rounds: one {label: pair} per
        round (see run_pair), busy: the other load seen before each
    run_pair(wl, label, tool, rig, work, data_root) -> pair
        "ok" (or "why"), "runs": the two runs' figures (clients.measured_run,
        each with "waited": seconds waited before its start), "du": bytes
        of each run folder in one `du -s` (a file counted once, in the
        first folder that holds it), "share": the second's over the
        first's, "linked"/"files": how many of the second run's files are
        the first run's file under one more name (a hard link), "wall_ratio"
        and "cpu_ratio": second over first
    summarize_again(tools, rounds) -> {label: row}: medians over the good
        rounds, the ratios taken within each round
"""

import os
import shutil
import subprocess
import time

from lib.calibrate import IDLE, wait_idle
from lib.clients import (RECORD, client_processes, measured_run, run_folders,
                         tree_problem, write_job)
from lib.common import file_name, log
from lib.disk import flush
from lib.stats import med
from lib.workloads import TOOL

# A run folder's name starts with the local time its run started, in whole
# seconds (2026-12-15T09-30-00_all).
STAMP = "%Y-%m-%dT%H-%M-%S"


def wait_next_second(folder):
    """Waits until the local clock has left the second the run of `folder`
    was named after, so that the next run's name is free at its start: a
    run whose name is taken waits for the next second itself, and that wait
    would be counted in its wall time. Returns the seconds waited."""
    stamp = folder[:len("2026-12-15T09-30-00")]
    t0 = time.monotonic()
    while time.strftime(STAMP, time.localtime(time.time())) == stamp:
        time.sleep(0.005)
    return time.monotonic() - t0


def disk_use(destination, folders):
    """Bytes of each folder as one `du -s` counts them: a file with several
    names counts once, in the first folder given that holds it."""
    out = subprocess.run(["du", "-s", "-B1", *folders], cwd=destination,
                         capture_output=True, text=True, timeout=300, check=True).stdout
    return [int(line.split("\t", 1)[0]) for line in out.splitlines()]


def linked_files(first, second):
    """(how many of second's files are first's file of the same path under
    one more name, how many files second holds), the record left out."""
    linked = files = 0
    for dirpath, _, names in os.walk(second):
        rel = os.path.relpath(dirpath, second)
        for n in names:
            if rel == "." and n == RECORD:
                continue
            files += 1
            b = os.lstat(os.path.join(dirpath, n))
            try:
                a = os.lstat(os.path.join(first, rel, n))
            except FileNotFoundError:
                continue
            linked += (a.st_dev, a.st_ino) == (b.st_dev, b.st_ino)
    return linked, files


def run_pair(wl, label, tool, rig, work, data_root):
    # A failed pair leaves its project folder: it goes now.
    shutil.rmtree(os.path.join(work, "runs"), ignore_errors=True)
    run_dir = os.path.join(work, "runs", file_name(label))
    os.makedirs(run_dir)
    procs, _ = client_processes(TOOL, wl, tool, run_dir)
    destination = os.path.join(procs[0]["cwd"], "out")
    pair = {"ok": False, "runs": []}
    folders = []
    for i in (1, 2):
        logs = os.path.dirname(procs[0]["stdout"])
        job = write_job(run_dir, [dict(procs[0], stdout=os.path.join(logs, f"run{i}.out"),
                                       stderr=os.path.join(logs, f"run{i}.err"))], wl.sample)
        flush(work)
        rig.settle()
        waited = wait_next_second(folders[0]) if folders else 0.0
        r = measured_run(job, rig, wl.run_timeout)
        r["waited"] = waited
        pair["runs"].append(r)
        if not r["ok"]:
            pair["why"] = f"run {i}: {r['why']}"
            return pair
        now = run_folders(destination)
        new = [f for f in now if f not in folders]
        if len(now) != i or len(new) != 1:
            pair["why"] = f"run {i}: expected {i} run folder(s), found {now}"
            return pair
        folders += new
        if problem := tree_problem(os.path.join(destination, new[0]), data_root):
            pair["why"] = f"run {i} ({new[0]}): {problem}"
            return pair
    first, second = (os.path.join(destination, f) for f in folders)
    pair["folders"] = folders
    pair["du"] = disk_use(destination, folders)
    pair["share"] = pair["du"][1] / pair["du"][0] if pair["du"][0] else None
    pair["linked"], pair["files"] = linked_files(first, second)
    a, b = pair["runs"]
    pair["wall_ratio"] = b["wall"] / a["wall"] if a["wall"] > 0 else None
    pair["cpu_ratio"] = b["cpu"] / a["cpu"] if a["cpu"] > 0 else None
    pair["ok"] = True
    shutil.rmtree(run_dir, ignore_errors=True)
    return pair


def run_again(args, wl, tools, rig, data_root):
    rounds = []
    busy = []
    width = max(len(label) for label, _ in tools)
    for rd in range(args.rounds):
        rig.settle()
        busy.append(wait_idle(args.wait_idle))
        if busy[-1] > IDLE:
            log(f"  note: {busy[-1]:.0%} of the CPU busy with other work before round {rd + 1}")
        order = tools[rd % len(tools):] + tools[:rd % len(tools)]
        res = {}
        for label, path in order:
            p = run_pair(wl, label, path, rig, args.work, data_root)
            res[label] = p
            if p["ok"]:
                a, b = p["runs"]
                log(f"  round {rd + 1} {label:{width}s} wall {a['wall']:7.3f} then "
                    f"{b['wall']:7.3f} s ({p['wall_ratio']:.3f}x, waited {b['waited']:.2f} s "
                    f"before)  du {p['du'][0] / 2**20:8.2f} then {p['du'][1] / 2**20:6.2f} MiB "
                    f"({p['share']:.2%})  linked {p['linked']}/{p['files']}")
            else:
                log(f"  round {rd + 1} {label:{width}s} FAILED: {p.get('why')}")
        rounds.append(res)
    return rounds, busy


def summarize_again(tools, rounds):
    rows = {}
    for label, _ in tools:
        good = [rd[label] for rd in rounds if rd.get(label, {}).get("ok")]
        bad = [rd[label] for rd in rounds if label in rd and not rd[label].get("ok")]
        rows[label] = {
            "n": len(good), "failed": len(bad), "why": bad[0].get("why") if bad else None,
            "wall1": med([g["runs"][0]["wall"] for g in good]),
            "wall2": med([g["runs"][1]["wall"] for g in good]),
            "cpu1": med([g["runs"][0]["cpu"] for g in good]),
            "cpu2": med([g["runs"][1]["cpu"] for g in good]),
            "du1": med([g["du"][0] for g in good]),
            "du2": med([g["du"][1] for g in good]),
            "share": med([g["share"] for g in good]),
            "wall_ratio": med([g["wall_ratio"] for g in good]),
            "cpu_ratio": med([g["cpu_ratio"] for g in good]),
            "linked": med([g["linked"] for g in good]),
            "files": med([g["files"] for g in good]),
            "waited": max([g["runs"][1]["waited"] for g in good], default=None),
        }
    return rows
