#!/usr/bin/python3
"""Runs one client run (one or many processes started together) and measures
it as a whole.

    measure.py JOB.json

JOB: {"procs": [{"argv": [...], "cwd": ..., "stdout": FILE, "stderr": FILE}],
       "sample": bool, "nofile": N, "nofile_hard": N}

"nofile" sets the soft limit on open files the processes start with (never
above the hard limit), "nofile_hard" the hard one too (which they then
cannot raise); either may be left out to keep what this process has.

Prints one JSON object: wall time from the first start to the last exit
(and "t0_monotonic", the first start on CLOCK_MONOTONIC, so that times
taken by other processes can be set against it), user and system CPU of
every process of the tree, each started process's peak resident size, exit
statuses, this process's own CPU ("self_cpu": the sampler's cost), and
(with "sample") the peak number of open descriptors and threads of each
started process and the open-files limits it was last seen running with
("nofile_seen": [soft, hard], after any change it made itself).

This process makes itself a child subreaper, so anything a client leaves
behind (a daemonised helper, say) is reparented here, waited for and
counted too: the figures cover the whole tree, not just the processes
started.
"""

import ctypes
import json
import os
import resource
import sys
import threading
import time

PR_SET_CHILD_SUBREAPER = 36


def count_fds(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return None


def count_threads(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("Threads:"):
                    return int(line.split()[1])
    except OSError:
        return None
    return None


def nofile_limits(pid):
    """[soft, hard] open-files limit of a running process, or None."""
    try:
        with open(f"/proc/{pid}/limits") as f:
            for line in f:
                if line.startswith("Max open files"):
                    soft, hard = line.split()[3:5]
                    return [int(soft) if soft.isdigit() else soft,
                            int(hard) if hard.isdigit() else hard]
    except OSError:
        return None
    return None


def main():
    with open(sys.argv[1]) as f:
        job = json.load(f)
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if job.get("nofile_hard"):
        hard = job["nofile_hard"]
        soft = min(soft, hard)
    if job.get("nofile"):
        soft = min(job["nofile"], hard)
    resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))

    started = {}
    t0 = time.perf_counter()
    t0_monotonic = time.monotonic()
    for i, p in enumerate(job["procs"]):
        out = os.open(p["stdout"], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        err = os.open(p["stderr"], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        pid = os.fork()
        if pid == 0:
            try:
                os.chdir(p["cwd"])
                os.dup2(os.open(os.devnull, os.O_RDONLY), 0)
                os.dup2(out, 1)
                os.dup2(err, 2)
                os.closerange(3, 65536)
                os.execvp(p["argv"][0], p["argv"])
            finally:
                os._exit(127)
        os.close(out)
        os.close(err)
        started[pid] = i

    peaks = {pid: {"fds": 0, "threads": 0, "nofile": None} for pid in started}
    running = set(started)
    lock = threading.Lock()
    stop = threading.Event()

    def sampler():
        pause = 0.004
        while not stop.wait(pause):
            began = time.perf_counter()
            with lock:
                pids = list(running)
            for pid in pids:
                n = count_fds(pid)
                t = count_threads(pid)
                lim = nofile_limits(pid)
                if n is not None:
                    peaks[pid]["fds"] = max(peaks[pid]["fds"], n)
                if t is not None:
                    peaks[pid]["threads"] = max(peaks[pid]["threads"], t)
                if lim is not None:
                    peaks[pid]["nofile"] = lim
            # Listing the descriptors of a process that holds thousands takes
            # milliseconds; every 4 ms it would take a core from the client
            # on a small machine. Leave twice a sample's time between samples,
            # so sampling never takes more than a third of one core.
            pause = max(0.004, 2 * (time.perf_counter() - began))

    if job.get("sample"):
        th = threading.Thread(target=sampler, daemon=True)
        th.start()

    utime = stime = 0.0
    results = [None] * len(started)
    last_exit = t0
    reaped_others = 0
    while True:
        try:
            pid, status, ru = os.wait4(-1, 0)
        except ChildProcessError:
            break
        except InterruptedError:
            continue
        last_exit = time.perf_counter()
        utime += ru.ru_utime
        stime += ru.ru_stime
        if pid in started:
            with lock:
                running.discard(pid)
            results[started[pid]] = {
                "status": os.waitstatus_to_exitcode(status),
                "maxrss_kib": ru.ru_maxrss,
            }
        else:
            reaped_others += 1
    stop.set()
    wall = last_exit - t0

    print(json.dumps({
        "wall": wall,
        "user": utime,
        "sys": stime,
        "procs": results,
        "peak_fds": [peaks[pid]["fds"] for pid in started] if job.get("sample") else None,
        "peak_threads": [peaks[pid]["threads"] for pid in started] if job.get("sample") else None,
        "nofile_seen": [peaks[pid]["nofile"] for pid in started] if job.get("sample") else None,
        "t0_monotonic": t0_monotonic,
        "self_cpu": (lambda r: r.ru_utime + r.ru_stime)(resource.getrusage(resource.RUSAGE_SELF)),
        "orphans": reaped_others,
        "children_rusage_cpu": (lambda r: r.ru_utime + r.ru_stime)(
            resource.getrusage(resource.RUSAGE_CHILDREN)),
    }))


if __name__ == "__main__":
    main()
