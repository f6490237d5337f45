"""The many-robots workloads (W5K, W5 and their slow-controller variants
W5KS, W5S): the tool alone against bench/fleet, under each open-files limit
setting, round after round; every tree checked, and from the fleet the time
each robot's first data byte went out.

    parse_tools(values, default) -> [(label, path)]
        --tool values, each PATH or LABEL=PATH
    limit_setting(name) -> (measure.py job keys, text)
        "default": the limits the bench itself runs with (as the shell that
        started it gave them); a number N: soft and hard N, so the tool
        cannot raise it
    run_many(args, wl, tools, settings, fleet) -> [result]
        every tool under every setting, args.rounds times, the order rotated
        from round to round; each result has "ok" and the figures
"""

import json
import os
import re
import resource
import shutil
import subprocess
import sys
import time

from lib.calibrate import IDLE, wait_idle
from lib.clients import MEASURE, client_processes
from lib.common import PY, REPO, log
from lib.disk import flush
from lib.fleet import check_tree, first_bytes
from lib.workloads import TOOL, robot_host

CLK = os.sysconf("SC_CLK_TCK")


def parse_tools(values, default):
    tools = []
    for value in values or [default]:
        label, sep, path = value.partition("=")
        if not sep:
            path = value
            label = os.path.relpath(value, REPO) if value.startswith(REPO + "/") else value
        tools.append((label, os.path.abspath(path)))
    return tools


def limit_setting(name):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if name == "default":
        return {}, f"the bench's own: soft {soft}, hard {hard}"
    n = int(name)
    return {"nofile": n, "nofile_hard": n}, f"soft and hard {n}"


def check_limit_setting(name):
    """Exits unless the setting can be made here: raising the hard limit
    takes CAP_SYS_RESOURCE, which root in a container may lack."""
    if name == "default":
        return
    try:
        n = int(name)
    except ValueError:
        sys.exit(f"--limits: {name!r} is neither 'default' nor a number")
    pid = os.fork()
    if pid == 0:
        try:
            resource.setrlimit(resource.RLIMIT_NOFILE, (n, n))
            os._exit(0)
        except (ValueError, OSError):
            os._exit(1)
    if os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]) != 0:
        sys.exit(f"--limits {n}: cannot set an open-files limit of {n} here (the hard "
                 f"limit is {resource.getrlimit(resource.RLIMIT_NOFILE)[1]} and may not "
                 "be raised)")


def busy_seconds():
    """CPU seconds all cores have spent busy since boot."""
    with open("/proc/stat") as f:
        v = [int(x) for x in f.readline().split()[1:]]
    return (sum(v) - v[3] - v[4]) / CLK


def tail(path, lines, width=240):
    """The last lines of a file, each cut to width characters (the tool's
    last line lists every failed robot: tens of thousands of characters)."""
    try:
        with open(path, "rb") as f:
            f.seek(0, 2)
            f.seek(max(0, f.tell() - (1 << 20)))
            text = f.read().decode(errors="replace")
    except OSError:
        return []
    out = [l for l in text.splitlines() if l.strip()][-lines:]
    return [l if len(l) <= width else
            f"{l[:width]} ... ({len(l) - width} more characters)" for l in out]


# Log lines of a run that goes well; whatever else the tool logs is an error.
ROUTINE = re.compile(r"^(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )?"
                     r"(R\d+: Downloading |Finished backing up |Backing up )")
STAMP = re.compile(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ")


def error_kinds(path, kinds=4):
    """The tool's error lines grouped by kind (numbers, addresses and
    temporary names made alike), FATAL ones first, then the most frequent:
    [(count, example)]. The FATAL line need not be among the last lines:
    other threads go on logging after it."""
    seen = {}
    try:
        with open(path, errors="replace") as f:
            for line in f:
                line = line.rstrip("\n")
                if not line.strip() or ROUTINE.match(line):
                    continue
                line = STAMP.sub("", line)
                kind = re.sub(r"\d+", "N", re.sub(r"\.vornatch-[0-9a-f]+\.part", ".part", line))
                n, example = seen.get(kind, (0, line))
                seen[kind] = (n + 1, example)
    except OSError:
        pass
    return sorted(seen.values(), key=lambda v: ("FATAL:" not in v[1], -v[0]))[:kinds]


def run_once(wl, label, tool, setting, fleet, work):
    run_dir = os.path.join(work, "runs", "many")
    shutil.rmtree(run_dir, ignore_errors=True)
    os.makedirs(run_dir)
    procs, tree = client_processes(TOOL, wl, tool, run_dir)
    job_keys, _ = limit_setting(setting)
    job = os.path.join(run_dir, "job.json")
    with open(job, "w") as f:
        json.dump(dict({"procs": procs, "sample": True}, **job_keys), f)
    hosts = [robot_host(i) for i in range(1, wl.robots + 1)]

    flush(work)
    fleet.reset()
    fleet0, busy0, mono0 = fleet.cpu(), busy_seconds(), time.monotonic()
    p = subprocess.Popen([PY, MEASURE, job], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         start_new_session=True)
    r = {"tool": label, "limits": setting}
    m = None
    try:
        out, err = p.communicate(timeout=wl.run_timeout)
        try:
            m = json.loads(out)
        except ValueError:
            r["launch_error"] = err.decode(errors="replace").strip().splitlines()[-1:]
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, 9)
        p.communicate(timeout=30)
        r["timed_out"] = wl.run_timeout
    mono1, busy1, fleet1 = time.monotonic(), busy_seconds(), fleet.cpu()
    times, header = fleet.report(os.path.join(run_dir, "fleet-times.txt"))

    r["fleet_cpu"] = fleet1 - fleet0
    r["refused"] = header.get("refused", 0)
    r["sessions"] = header.get("sessions", 0)
    t0 = m["t0_monotonic"] if m else mono0
    r["first"] = first_bytes(times, hosts, t0)
    if m:
        pr = m["procs"][0]
        r.update(status=pr["status"], wall=m["wall"], cpu=m["user"] + m["sys"],
                 user=m["user"], sys=m["sys"], mem=pr["maxrss_kib"] / 1024.0,
                 fds=m["peak_fds"][0], threads=m["peak_threads"][0],
                 nofile_seen=m["nofile_seen"][0], sampler_cpu=m["self_cpu"])
        own = r["cpu"] + r["fleet_cpu"] + m["self_cpu"]
    else:
        r["status"] = None
        own = r["fleet_cpu"]
    # What else kept the cores busy meanwhile (other builds on the machine):
    # all busy time less the tool's, the fleet's and the sampler's.
    span = max(1e-3, mono1 - mono0)
    r["other_load"] = max(0.0, (busy1 - busy0 - own) / (span * os.cpu_count()))

    try:
        root = tree()
    except Exception as e:  # noqa: BLE001 - the check below says what is missing
        root = None
        r["tree_note"] = str(e)
    robots = [(f"R{i}", h) for i, h in enumerate(hosts, 1)]
    r["whole"], r["problems"] = check_tree(root, robots, wl.fleet_files)
    r["stderr_tail"] = tail(os.path.join(run_dir, "logs", "0.err"), 3)
    r["errors"] = error_kinds(os.path.join(run_dir, "logs", "0.err"))
    r["stdout_tail"] = tail(os.path.join(run_dir, "logs", "0.out"), 1)
    r["ok"] = (r["status"] == 0 and r["whole"] == wl.robots and not r["refused"])
    shutil.rmtree(run_dir, ignore_errors=True)
    return r


def describe(r, robots):
    f = r["first"]
    if r.get("launch_error") is not None:
        head = f"NOT STARTED: {r['launch_error']}"
    elif r["status"] is None:
        head = f"TIMED OUT after {r['timed_out']} s"
    else:
        head = (f"exit {r['status']}, wall {r['wall']:.2f} s, CPU {r['cpu']:.2f} s, "
                f"{r['mem']:.1f} MiB, {r['fds']} fds, {r['threads']} thr")
    last = f"{f['last']:.2f} s" if "last" in f else "-"
    return (f"{head}; trees whole {r['whole']}/{robots}; first byte of last robot "
            f"{last} ({f['served']}/{robots} served); fleet {r['fleet_cpu']:.2f} s; "
            f"other load {r['other_load']:.0%}")


def run_many(args, wl, tools, settings, fleet):
    combos = [(label, path, s) for label, path in tools for s in settings]
    results = []
    for rd in range(args.rounds):
        order = combos[rd % len(combos):] + combos[:rd % len(combos)]
        for label, path, setting in order:
            busy = wait_idle(args.wait_idle)
            if busy > IDLE:
                log(f"  note: {busy:.0%} of the CPU busy with other work before this run")
            r = run_once(wl, label, path, setting, fleet, args.work)
            r["round"] = rd + 1
            r["busy_before"] = busy
            results.append(r)
            log(f"  round {rd + 1} {label} limits {setting}: "
                + ("ok" if r["ok"] else "FAILED") + ": " + describe(r, wl.robots))
            if not r["ok"]:
                for n, example in r["errors"]:
                    log(f"    {n} x {example[:200]}")
                for line in r["stderr_tail"] + r["stdout_tail"]:
                    log(f"    | {line}")
                for pb in r["problems"]:
                    log(f"    tree: {pb}")
    return results
