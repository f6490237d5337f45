#!/usr/bin/python3
"""Runs one client run (one or many processes started together) and measures
it as a whole.

    measure.py JOB.json

JOB: {"procs": [{"argv": [...], "cwd": ..., "stdout": FILE, "stderr": FILE}],
       "sample": bool, "nofile": N}

Prints one JSON object: wall time from the first start to the last exit,
user and system CPU of every process of the tree, each started process's
peak resident size, exit statuses, and (with "sample") the peak number of
open descriptors and threads of each started process.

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


def main():
    with open(sys.argv[1]) as f:
        job = json.load(f)
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    nofile = job.get("nofile")
    if nofile:
        _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(nofile, hard), hard))

    started = {}
    t0 = time.perf_counter()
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

    peaks = {pid: {"fds": 0, "threads": 0} for pid in started}
    running = set(started)
    lock = threading.Lock()
    stop = threading.Event()

    def sampler():
        while not stop.wait(0.004):
            with lock:
                pids = list(running)
            for pid in pids:
                n = count_fds(pid)
                t = count_threads(pid)
                if n is not None:
                    peaks[pid]["fds"] = max(peaks[pid]["fds"], n)
                if t is not None:
                    peaks[pid]["threads"] = max(peaks[pid]["threads"], t)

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
        "orphans": reaped_others,
        "children_rusage_cpu": (lambda r: r.ru_utime + r.ru_stime)(
            resource.getrusage(resource.RUSAGE_CHILDREN)),
    }))


if __name__ == "__main__":
    main()
