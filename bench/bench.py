#!/usr/bin/python3
"""The benchmark proper; bench/run.sh (and bench/soak.sh) set the stage and
call it inside a private network and mount namespace.

Four modes, each put together from the parts in bench/lib:
  (default)  every client in turn on each workload, round after round, each
             downloaded tree checked byte for byte against the source; prints
             medians and per-round ratios peer / tool, writes RESULTS.md.
             Several --tool run each as a client of its own
             ("vornatch:LABEL"), the first the one the others are compared
             to. The many-robots workloads (W5K, W5, W5KS, W5S) run the tool
             alone against bench/fleet instead, each --tool under each
             --limits setting, and write their own section of RESULTS.md
  --again    the tool alone, twice in a row into one project folder with
             nothing changed on the controllers, round after round: the room
             the second run folder takes beside the first and its wall time
             against the first's; each --tool in turn; writes the part of
             its --disk of the section "again" of RESULTS.md
  --profile  the tool once per profiler on the first workload (each --tool
             in turn); keeps the profiles and prints their main figures
  --soak     the tool twice in the same second on the soak workload, every
             file checked; exits 1 if anything failed

Parts: lib/workloads.py (workloads, clients, data), lib/rig.py (servers and
relay), lib/clients.py (one measured client run), lib/calibrate.py (loopback
limit, idle wait), lib/stats.py (medians, ratios), lib/report.py (tables,
RESULTS.md, profile summary), lib/fleet.py (the fleet for many robots and
its tree check), lib/many.py (the many-robots runs), lib/again.py (two runs
in a row).
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import time

from lib.again import run_again, summarize_again
from lib.calibrate import IDLE, loopback_limits, wait_idle
from lib.clients import MEASURE, client_processes, run_client, run_folders, write_job
from lib.common import HERE, PY, REPO, file_name, log
from lib.disk import KINDS, downloads_fs, flush
from lib.fleet import Fleet, fleet_bytes
from lib.many import check_limit_setting, limit_setting, parse_tools, run_many
from lib.report import (downloads_note, publish, publish_again, publish_many, source_state,
                        summarize_profile, table, table_again, table_many)
from lib.rig import Rig, check_netns
from lib.stats import summarize
from lib.workloads import CLIENTS, TOOL, WORKLOADS, ensure_data, robot_host, tool_clients


def bench(args, built_at):
    cache, work = args.cache, args.work
    keys = args.workloads.split(",")
    clients = args.clients.split(",")
    for k in keys:
        if k not in WORKLOADS:
            sys.exit(f"unknown workload {k}")
    for c in clients:
        if c not in CLIENTS:
            sys.exit(f"unknown client {c}")
    many = [k for k in keys if WORKLOADS[k].fleet_files]
    keys = [k for k in keys if not WORKLOADS[k].fleet_files]
    if many:
        bench_many(args, many)
    if not keys:
        return
    tool_of = {}
    if TOOL in clients:
        # The tools take the place of "vornatch" among the clients.
        names = tool_clients([label for label, _ in args.tools])
        i = clients.index(TOOL)
        clients[i:i + 1] = names
        for name, (label, path) in zip(names, args.tools):
            if os.access(path, os.X_OK):
                tool_of[name] = path
            else:
                log(f"note: {path} missing; "
                    + ("running the peers only" if name == TOOL else f"{name} left out"))
                clients.remove(name)

    limit, file_limit = loopback_limits(work, args.disk)

    rig = Rig(cache, work, args.time_limit)
    rig.start_server()
    results = {}
    tables = []
    try:
        for k in keys:
            wl = WORKLOADS[k]
            log(f"{wl.key} {wl.title}")
            data_root = ensure_data(cache, wl)
            rig.start_relay(wl)
            rounds, busy = run_rounds(args, wl, clients, tool_of, rig, data_root)
            rig.stop_relay()
            rows = summarize(wl, clients, rounds)
            results[k] = {"rounds": rounds, "rows": rows, "files": wl.files,
                          "bytes": wl.bytes, "busy": busy}
            t = table(wl, clients, rows, limit, file_limit, downloads_note(args))
            t += (f"\nOther load before the rounds: at most {max(busy):.0%} of the "
                  "CPU busy with work that is not the benchmark's.\n")
            tables.append(t)
            log("\n" + t + "\n")
    finally:
        rig.stop()
    publish(args, limit, file_limit, results, tables, built_at)


def bench_many(args, keys):
    """The many-robots workloads: each tool under each limit setting, the
    fleet serving every robot."""
    tools = args.tools
    for label, path in tools:
        if not os.access(path, os.X_OK):
            sys.exit(f"tool {label}: {path} is not an executable file")
    settings = args.limits.split(",")
    for s in settings:
        check_limit_setting(s)
    texts = {s: limit_setting(s)[1] for s in settings}
    results = {}
    tables = []
    for k in keys:
        wl = WORKLOADS[k]
        wl.files = wl.robots * wl.fleet_files
        wl.bytes = fleet_bytes([robot_host(i) for i in range(1, wl.robots + 1)],
                               wl.fleet_files)
        log(f"{wl.key} {wl.title}")
        fleet = Fleet(args.cache, args.work, args.time_limit, wl.fleet_files, wl.fleet_delay)
        fleet.start()
        try:
            results[k] = run_many(args, wl, tools, settings, fleet)
        finally:
            fleet.stop()
        t = table_many(wl, results[k], texts, downloads_note(args))
        tables.append(t)
        log("\n" + t + "\n")
    publish_many(args, tools, texts, results, tables)


def bench_again(args):
    """Two runs in a row of each tool, nothing changed in between, on each
    workload given (W1-W4): no peers, no loopback limit."""
    keys = args.workloads.split(",")
    for k in keys:
        if k not in WORKLOADS or WORKLOADS[k].fleet_files or k == "SOAK":
            sys.exit(f"--again: {k} is none of the workloads W1-W4")
    for label, path in args.tools:
        if not os.access(path, os.X_OK):
            sys.exit(f"tool {label}: {path} is not an executable file")
    rig = Rig(args.cache, args.work, args.time_limit)
    rig.start_server()
    results = {}
    tables = []
    try:
        for k in keys:
            wl = WORKLOADS[k]
            log(f"{wl.key} {wl.title}, twice in a row")
            data_root = ensure_data(args.cache, wl)
            rig.start_relay(wl)
            rounds, busy = run_again(args, wl, args.tools, rig, data_root)
            rig.stop_relay()
            rows = summarize_again(args.tools, rounds)
            results[k] = {"rounds": rounds, "rows": rows, "files": wl.files,
                          "bytes": wl.bytes, "busy": busy}
            t = table_again(wl, args.tools, rounds, rows, busy)
            tables.append(t)
            log("\n" + t + "\n")
    finally:
        rig.stop()
    publish_again(args, args.tools, results, tables)


def run_rounds(args, wl, clients, tool_of, rig, data_root):
    """Every client once per round, the order rotated from round to round;
    tool_of: the binary of each tool among them. Returns the rounds
    ({client: result} each) and the other load seen before each."""
    rounds = []
    busy = []
    width = max([9] + [len(c) for c in clients])
    for rd in range(args.rounds):
        rig.settle()
        busy.append(wait_idle(args.wait_idle))
        if busy[-1] > IDLE:
            log(f"  note: {busy[-1]:.0%} of the CPU busy with other work before round {rd + 1}")
        order = clients[rd % len(clients):] + clients[:rd % len(clients)]
        res = {}
        for c in order:
            r = run_client(c, wl, tool_of.get(c, args.tool), rig, args.work, data_root)
            res[c] = r
            extra = f" fds {r['fds']} thr {r['threads']}" if "fds" in r else ""
            if r.get("ok"):
                log(f"  round {rd + 1} {c:{width}s} wall {r['wall']:7.3f} s  cpu "
                    f"{r['cpu']:7.3f} s  mem {r['mem']:8.1f} MiB  rig "
                    f"{r['relay_cpu']:.2f}+{r['server_cpu']:.2f} s{extra}")
            else:
                log(f"  round {rd + 1} {c:{width}s} FAILED: {r.get('why')}")
        rounds.append(res)
    return rounds, busy


def soak(args):
    """Two runs of the tool started in the same second, so that they share
    the run folder; every file checked; descriptors and memory of each."""
    cache, work = args.cache, args.work
    wl = WORKLOADS["SOAK"]
    log(f"{wl.key} {wl.title}")
    data_root = ensure_data(cache, wl)
    rig = Rig(cache, work, args.time_limit)
    rig.start_server()
    failed = False
    try:
        rig.start_relay(wl)
        for rep in range(args.repeat):
            run_dir = os.path.join(work, "soak")
            shutil.rmtree(run_dir, ignore_errors=True)
            os.makedirs(run_dir)
            procs, _ = client_processes(TOOL, wl, args.tool, run_dir)
            proj = procs[0]["cwd"]
            procs.append(dict(procs[0], stdout=procs[0]["stdout"] + "2",
                              stderr=procs[0]["stderr"] + "2"))
            job = write_job(run_dir, procs, sample=True)
            flush(work)
            # Start early in a second so both runs read the same second.
            time.sleep(1.02 - (time.time() % 1.0))
            p = subprocess.run([PY, MEASURE, job],
                               capture_output=True, text=True, timeout=wl.run_timeout,
                               start_new_session=True)
            m = json.loads(p.stdout)
            runs = run_folders(os.path.join(proj, "out"))
            log(f"  pass {rep + 1}: wall {m['wall']:.2f} s, CPU {m['user'] + m['sys']:.2f} s "
                f"for both runs; run folders: {runs}")
            for i, pr in enumerate(m["procs"]):
                log(f"    run {i + 1}: exit {pr['status']}, peak RSS "
                    f"{pr['maxrss_kib'] / 1024:.1f} MiB, peak fds {m['peak_fds'][i]}, "
                    f"peak threads {m['peak_threads'][i]}")
                failed |= pr["status"] != 0
            a, b = m["procs"]
            growth = b["maxrss_kib"] / a["maxrss_kib"] if a["maxrss_kib"] else 0
            log(f"    run 2 / run 1: memory {growth:.2f}x, fds "
                f"{m['peak_fds'][1]} vs {m['peak_fds'][0]}")
            if len(runs) != 1:
                log("    FAIL: the two runs did not share one run folder")
                failed = True
            for r in runs:
                d = subprocess.run(["diff", "-rq", data_root, os.path.join(proj, "out", r)],
                                   capture_output=True, text=True, timeout=600)
                n = len(d.stdout.splitlines())
                log(f"    {r}: " + ("all files correct" if d.returncode == 0 else
                                    f"{n} differences, e.g. {d.stdout.splitlines()[:3]}"))
                failed |= d.returncode != 0
            shutil.rmtree(run_dir, ignore_errors=True)
    finally:
        rig.stop()
    log("soak: " + ("FAILED" if failed else "passed"))
    sys.exit(1 if failed else 0)


def profile(args):
    """Runs the tool once per profiler on one workload and keeps the
    profiles: plain, strace -c -f (syscalls per file), perf stat and perf
    record (software clock: no hardware counters here), and callgrind.
    Several tools are profiled in turn, each into a folder named after its
    label."""
    cache, work = args.cache, args.work
    wl = WORKLOADS[args.workloads.split(",")[0]]
    top = os.path.join(cache, "profile", wl.key)
    shutil.rmtree(top, ignore_errors=True)
    data_root = ensure_data(cache, wl)
    rig = Rig(cache, work, args.time_limit)
    rig.start_server()
    rig.start_relay(wl)
    names = tool_clients([label for label, _ in args.tools])
    outs = [top if name == TOOL else os.path.join(top, file_name(label))
            for name, (label, _) in zip(names, args.tools)]
    try:
        for name, (_, path), out in zip(names, args.tools, outs):
            os.makedirs(out)
            if name != TOOL:
                log(f"{name}: {path}")
            profile_tool(args, wl, name, path, out, rig, data_root)
    finally:
        rig.stop()
    for out in outs:
        summarize_profile(out, wl)


def profile_tool(args, wl, name, path, out, rig, data_root):
    variants = [
        ("plain", []),
        ("strace", ["strace", "-c", "-f", "-o", os.path.join(out, "strace.txt")]),
        ("perfstat", ["perf", "stat", "-o", os.path.join(out, "perfstat.txt"), "-e",
                      "task-clock,context-switches,cpu-migrations,page-faults"]),
        ("perfrecord", ["perf", "record", "-q", "-F", "4999", "-e", "cpu-clock", "-g",
                        "-o", os.path.join(out, "perf.data")]),
        ("callgrind", ["valgrind", "-q", "--tool=callgrind",
                       "--callgrind-out-file=" + os.path.join(out, "callgrind.out")]),
    ]
    for variant, wrap in variants:
        if wrap and not shutil.which(wrap[0]):
            log(f"  {variant}: {wrap[0]} not installed, skipped")
            continue
        # The tool runs many times slower under callgrind.
        timeout = wl.run_timeout * 10 if variant == "callgrind" else wl.run_timeout
        r = run_client(name, wl, path, rig, args.work, data_root,
                       wrap=wrap, timeout=timeout)
        log(f"  {variant}: " + (f"wall {r['wall']:.3f} s, CPU {r['cpu']:.3f} s "
                                f"(user {r['user']:.3f}, sys {r['sys']:.3f}), "
                                f"peak {r['mem']:.1f} MiB" if r.get("ok") else
                                f"FAILED: {r.get('why')}"))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--workloads", help="default W1,W2,W3,W4; with --again W2")
    ap.add_argument("--clients", default=",".join(CLIENTS))
    ap.add_argument("--tool", action="append", metavar="[LABEL=]PATH",
                    help="the tool binary (default build-bench/vornatch); given "
                    "several, each runs as a client of its own, vornatch:LABEL, "
                    "compared to the first (the many-robots workloads: each a row "
                    "of their own)")
    ap.add_argument("--limits", default="default,1024",
                    help="open-files limit settings for the many-robots workloads: "
                    "'default' (the bench's own) and numbers (soft and hard)")
    ap.add_argument("--cache", default="/tmp/vornatch-bench")
    ap.add_argument("--work", required=True,
                    help="scratch folder, the downloads' file system (see --disk)")
    ap.add_argument("--disk", choices=KINDS, default="tmpfs",
                    help="what --work is: a tmpfs, or ext4 on a loop device "
                    "(run.sh mounts either)")
    ap.add_argument("--results", default=os.path.join(HERE, "RESULTS.md"))
    ap.add_argument("--time-limit", type=int, default=3600)
    ap.add_argument("--wait-idle", type=int, default=10,
                    help="seconds to wait for other load to pass before a round")
    ap.add_argument("--soak", action="store_true")
    ap.add_argument("--again", action="store_true",
                    help="each tool alone, twice in a row with nothing changed")
    ap.add_argument("--profile", action="store_true",
                    help="profile the tool on the first workload instead")
    ap.add_argument("--repeat", type=int, default=1, help="soak passes")
    args = ap.parse_args()
    if args.workloads is None:
        args.workloads = "W2" if args.again else "W1,W2,W3,W4"
    args.tools = parse_tools(args.tool, os.path.join(REPO, "build-bench", "vornatch"))
    labels = [label for label, _ in args.tools]
    if len(set(labels)) < len(labels):
        sys.exit(f"--tool: each tool needs a label of its own, not {labels}")
    args.tool = args.tools[0][1]
    check_netns()
    args.downloads = downloads_fs(args.work, args.disk)
    if args.disk != "tmpfs":
        log(f"Downloads: {args.downloads}")
    # Taken before the runs: the sources may change while they go on.
    built_at = source_state()
    if args.soak:
        soak(args)
    elif args.profile:
        profile(args)
    elif args.again:
        bench_again(args)
    else:
        bench(args, built_at)


if __name__ == "__main__":
    main()
