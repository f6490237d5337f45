"""What a run prints and keeps: the table per workload with its targets,
bench/RESULTS.md, the raw figures, and the summary of a profile run.

    table(wl, clients, rows, limit, file_limit) -> markdown table and the
        targets checked (rows from stats.summarize; limits in bytes/s)
    source_state() -> the commit the tool was built from (and whether src/
        had changes on top); taken once at start, passed on as built_at
    publish(args, limit, file_limit, results, tables, built_at)
        saves the raw figures to results-<time>.json in args.cache, logs
        the report and writes it to args.results
    render_results(args, limit, file_limit, tables, built_at) -> RESULTS.md
    summarize_profile(out, wl) logs the main figures of the profiles in out
"""

import datetime
import json
import os
import platform
import subprocess

from lib.common import PY, REPO, MiB, log
from lib.workloads import TOOL


def fmt(x, form=".2f", none="-"):
    return none if x is None else format(x, form)


def table(wl, clients, rows, limit, file_limit):
    ideal = wl.bytes / limit if limit else None
    out = [f"### {wl.key} {wl.title}",
           f"{wl.robots} robot(s), {wl.files} files, {wl.bytes / MiB:.1f} MiB"
           + (f"; loopback limit alone: {ideal:.3f} s" if ideal else "")
           + (f" ({wl.bytes / file_limit:.3f} s received into a file)" if file_limit else ""),
           "",
           "| client | wall s | CPU s | peak MiB | wall peer/tool | CPU peer/tool "
           "| mem peer/tool | rig CPU s (relay + vsftpd) | wall / loopback limit | runs ok |",
           "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for c in clients:
        r = rows[c]
        mem = fmt(r["mem"], ".1f")
        if c != TOOL and r["mem"] is not None:
            mem = "Σ " + mem
        if r.get("fds") is not None:
            mem += f" ({r['fds']:.0f} fds, {r['threads']:.0f} thr)"
        rig = (f"{fmt(r['relay_cpu'])} + {fmt(r['server_cpu'])}"
               if r["relay_cpu"] is not None else "-")
        vs = fmt(r["wall"] / ideal, ".1f") + "x" if (ideal and r["wall"]) else "-"
        ok = f"{r['n']}/{r['n'] + r['failed']}"
        out.append(f"| {c} | {fmt(r['wall'], '.3f')} | {fmt(r['cpu'], '.3f')} | {mem} "
                   f"| {fmt(r.get('r_wall'))} | {fmt(r.get('r_cpu'))} | {fmt(r.get('r_mem'))} "
                   f"| {rig} | {vs} | {ok} |")
    for c in clients:
        if rows[c]["failed"]:
            out.append(f"\n{c} failed {rows[c]['failed']} run(s): {rows[c]['why']}")
    out.append("")
    out += targets(wl, clients, rows)
    return "\n".join(out)


TARGETS = {  # workload: (wall vs best peer, CPU vs best peer, memory MiB)
    "W1": (0.8, 0.5, 16),
    "W2": (0.9, 0.5, 16),
    "W3": (0.9, 0.5, None),
    "W4": (None, None, 64),
}


def targets(wl, clients, rows):
    if wl.key not in TARGETS or TOOL not in rows:
        return []
    t = rows[TOOL]
    if not t["n"]:
        return ["Targets: the tool has no good run here."]
    wall_t, cpu_t, mem_t = TARGETS[wl.key]
    peers = [c for c in clients if c != TOOL and rows[c]["n"]]
    lines = []

    def check(name, ratio_key, limit, metric):
        best = min(peers, key=lambda c: rows[c][metric])
        # best peer's median / tool's median: the tool's share of the best.
        share = t[metric] / rows[best][metric]
        verdict = "met" if share <= limit else "NOT met"
        lines.append(f"- {name}: tool {t[metric]:.3f} s = {share:.2f}x best peer "
                     f"({best} {rows[best][metric]:.3f} s); target <= {limit}x: {verdict}")

    if peers and wall_t:
        check("wall", "r_wall", wall_t, "wall")
    if peers and cpu_t:
        check("client CPU", "r_cpu", cpu_t, "cpu")
    if mem_t:
        verdict = "met" if t["mem"] <= mem_t else "NOT met"
        lines.append(f"- peak memory: tool {t['mem']:.1f} MiB; target <= {mem_t} MiB: {verdict}")
    return ["Targets:"] + lines if lines else []


def source_state():
    """The commit the tool was built from (run.sh builds just before), and
    whether the sources had changes on top of it."""
    head = subprocess.run(["git", "-C", REPO, "log", "-1", "--format=%h %s"],
                          capture_output=True, text=True).stdout.strip()
    dirty = subprocess.run(["git", "-C", REPO, "status", "--porcelain", "--", "src"],
                           capture_output=True, text=True).stdout.strip()
    return f"commit {head}" + (" plus uncommitted changes in src/" if dirty else "")


def versions(tool, built_at):
    def first(argv):
        try:
            out = subprocess.run(argv, capture_output=True, text=True, timeout=10,
                                 stdin=subprocess.DEVNULL)
            return (out.stdout or out.stderr).strip().splitlines()[0]
        except Exception:  # noqa: BLE001
            return "?"
    vs = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "vsftpd"],
                        capture_output=True, text=True).stdout
    return {
        "tool": f"{tool} (built at {built_at})",
        "lftp": first(["lftp", "--version"]),
        "wget": first(["wget", "--version"]),
        "curl": first(["curl", "--version"]),
        "python": first([PY, "--version"]),
        "vsftpd": vs,
        "kernel": platform.release(),
        "cpus": str(os.cpu_count()),
    }


def publish(args, limit, file_limit, results, tables, built_at):
    stamp = datetime.datetime.now().strftime("%Y-%m-%dT%H-%M-%S")
    raw = os.path.join(args.cache, f"results-{stamp}.json")
    with open(raw, "w") as f:
        json.dump({"limit": limit, "results": results, "args": vars(args)}, f, indent=1)
    report = render_results(args, limit, file_limit, tables, built_at)
    log("=" * 72)
    log(report)
    log(f"raw measurements: {raw}")
    if args.results:
        with open(args.results, "w") as f:
            f.write(report)
        log(f"written: {args.results}")


def render_results(args, limit, file_limit, tables, built_at):
    v = versions(args.tool, built_at)
    lines = [
        "# Benchmark results",
        "",
        f"Last run: {datetime.datetime.now().strftime('%Y-%m-%d %H:%M')}, "
        f"`bash bench/run.sh --rounds {args.rounds} --workloads {args.workloads}`; "
        f"{v['cpus']} cores, kernel {v['kernel']}.",
        "",
        f"Loopback limit (iperf3, single stream): "
        + (f"{limit * 8 / 1e9:.1f} Gbit/s ({limit / MiB:.0f} MiB/s)" if limit else "unknown")
        + (f"; received into a tmpfs file: {file_limit / MiB:.0f} MiB/s." if file_limit else "."),
        "",
    ]
    lines += tables
    lines += [
        "",
        "## What is measured",
        "",
        "- Each round runs every client once on the same workload, in an order "
        "rotated from round to round; figures are medians over the rounds, and "
        "each ratio peer / tool is taken within a round, then its median shown "
        "(above 1 means the tool is better).",
        "- wall: from the start of the client's first process to the exit of its "
        "last. CPU: user + system time of the client's whole process tree, from "
        "wait4 in a launcher that is a child subreaper (so every descendant is "
        "waited for and counted).",
        "- peak MiB: for the tool (one process) its peak resident set (ru_maxrss); "
        "for the peers marked Σ the sum of the peak resident sets of their "
        "processes (one per robot; a bound from above on the tree's peak, since "
        "the peaks need not coincide). fds / thr: peak open descriptors and "
        "threads of the process, sampled every 4 ms from /proc (W4, soak).",
        "- Clients start with a soft limit of 1024 open files, as from a login shell.",
        "- Every downloaded tree is compared byte for byte with the source "
        "(`diff -rq`); a run that differs or exits non-zero counts as failed "
        "and is left out of the medians.",
        "- Rig CPU: the relay's CPU (/proc/PID/stat) and vsftpd's, taken as the "
        "listener's own time plus the time of its reaped children (each session "
        "is a child that reaps its own helper); measured after the sessions have "
        "ended. It shows what share of a run is the simulated controllers.",
        "- Simulated controllers: one vsftpd (anonymous, read-only, passive, "
        "sendfile) on port 2121 of every loopback address, and bench/relay on "
        "127.0.x.y:21 per robot, which logs in upstream and changes into the "
        "robot's folder, answers USER/PASS itself, and forwards the control "
        "channel; data connections go straight to vsftpd. Everything runs in a "
        "private network namespace (only loopback); downloads go to a tmpfs.",
        "- Peers: lftp `mirror` (one process per robot), wget `-r -N -l inf` "
        "(= -m without keeping .listing files; one process per robot), curl "
        "(`--list-only`, then one curl with every URL via `-K`, so one control "
        "connection per robot; one shell per robot), and a Python ftplib script "
        "with one thread per robot (bench/peer_ftplib.py).",
        "- Loopback limit: iperf3, one TCP stream over 127.0.0.1 for 3 s; "
        "'wall / loopback limit' is the run's wall time over the time that limit "
        "needs for the workload's bytes. The second figure has iperf3 write "
        "1 GiB it receives into a file on the same tmpfs as the downloads.",
        "- On loopback the kernel runs the receiver's TCP processing in the "
        "sender's context, so part of each side's system time is work done for "
        "the other side; the rig columns show the other side's share.",
        "",
        "Versions: " + "; ".join(f"{k} {val}" for k, val in v.items() if k not in ("cpus", "kernel")),
        "",
    ]
    return "\n".join(lines)


def summarize_profile(out, wl):
    log(f"\nProfiles in {out} ({wl.files} files, {wl.bytes / MiB:.1f} MiB)")
    st = os.path.join(out, "strace.txt")
    if os.path.exists(st):
        rows = []
        total = 0
        for line in open(st):
            f = line.split()
            if len(f) >= 5 and f[0][0].isdigit() and f[-1] != "total":
                calls = int(f[3])
                rows.append((calls, f[-1]))
            if f and f[-1] == "total":
                total = int(f[3])
        total = total or sum(c for c, _ in rows)
        rows.sort(reverse=True)
        log(f"syscalls: {total} in all, {total / wl.files:.1f} per file; per file by call:")
        log("  " + ", ".join(f"{n} {c / wl.files:.1f}" for c, n in rows[:14]))
    ps = os.path.join(out, "perfstat.txt")
    if os.path.exists(ps):
        log("perf stat:")
        for line in open(ps):
            if any(k in line for k in ("task-clock", "context-switches", "migrations",
                                       "page-faults", "elapsed", "user", "sys")):
                log("  " + line.strip())
    pd = os.path.join(out, "perf.data")
    if os.path.exists(pd):
        rep = subprocess.run(["perf", "report", "-i", pd, "--no-children", "--stdio",
                              "--sort", "dso,sym", "-g", "none", "--percent-limit", "1.5"],
                             capture_output=True, text=True, timeout=300)
        with open(os.path.join(out, "perf-report.txt"), "w") as f:
            f.write(rep.stdout)
        log("perf (cpu-clock samples, whole process incl. kernel), top entries:")
        for line in [l for l in rep.stdout.splitlines() if l.strip() and not l.startswith("#")][:22]:
            log("  " + line.strip())
    cg = os.path.join(out, "callgrind.out")
    if os.path.exists(cg):
        ann = subprocess.run(["callgrind_annotate", "--inclusive=no", cg],
                             capture_output=True, text=True, timeout=300)
        with open(os.path.join(out, "callgrind-annotate.txt"), "w") as f:
            f.write(ann.stdout)
        log("callgrind (user-space instructions), top functions:")
        lines = ann.stdout.splitlines()
        for i, line in enumerate(lines):
            if "PROGRAM TOTALS" in line:
                log("  " + line.strip())
            if line.startswith("--") and i > 0 and "file:function" in lines[i - 1]:
                for l in lines[i + 1:i + 26]:
                    log("  " + l.strip()[:150])
                break
