"""What a run prints and keeps: the table per workload with its targets,
bench/RESULTS.md, the raw figures, and the summary of a profile run.

    table(wl, clients, rows, limit, file_limit, downloads=None) -> markdown
        table and the targets checked (rows from stats.summarize; limits in
        bytes/s); with several tools ("vornatch:LABEL") the ratios are to the
        first, and the targets are checked for each; downloads, from
        downloads_note, is said in the header
    downloads_note(args) -> what the downloads go to, for the tables, or
        None for a tmpfs
    source_state() -> the commit the tool was built from (and whether src/
        had changes on top); taken once at start, passed on as built_at
    publish(args, limit, file_limit, results, tables, built_at)
        saves the raw figures to results-<time>.json in args.cache, logs
        the report and writes it to args.results
    render_results(args, limit, file_limit, tables, built_at) -> RESULTS.md
    summarize_profile(out, wl) logs the main figures of the profiles in out
    table_many(wl, results, limit_texts, downloads=None) -> the table of a
        many-robots workload (W5K, W5, W5KS, W5S): one row per run, medians,
        failures with the tool's error lines and last lines, the memory
        target
    publish_many(args, tools, limit_texts, results, tables)
        saves the raw figures, logs the section and puts it into
        args.results between its markers, leaving the rest of the file
    table_again(wl, tools, rounds, rows, busy) -> the table of two runs in
        a row with nothing changed (--again): each round's pair, medians,
        the targets
    publish_again(args, tools, results, tables)
        saves the raw figures, logs the part of this --disk and puts it
        into the --again section of args.results, leaving the other
        --disk's part and the rest of the file
"""

import datetime
import json
import os
import platform
import subprocess

from lib.common import PY, REPO, MiB, log
from lib.stats import base_tool, med
from lib.workloads import TOOL, client_kind, tool_clients


def fmt(x, form=".2f", none="-"):
    return none if x is None else format(x, form)


def downloads_note(args):
    """A tmpfs, the default, is what every note on the figures takes for
    granted; any other file system is said beside each table."""
    return None if args.disk == "tmpfs" else args.downloads


def downloads_lines(downloads):
    return ["", f"Downloads: {downloads}."] if downloads else []


def table(wl, clients, rows, limit, file_limit, downloads=None):
    ideal = wl.bytes / limit if limit else None
    base = base_tool(clients)
    # One tool is "vornatch" and the ratios are peer / tool; of several, the
    # first is the one every other client, tool or peer, is compared to.
    to = "peer/tool" if base in (None, TOOL) else f"/ {base}"
    out = [f"### {wl.key} {wl.title}",
           f"{wl.robots} robot(s), {wl.files} files, {wl.bytes / MiB:.1f} MiB"
           + (f"; loopback limit alone: {ideal:.3f} s" if ideal else "")
           + (f" ({wl.bytes / file_limit:.3f} s received into a file)" if file_limit else ""),
           *downloads_lines(downloads),
           "",
           f"| client | wall s | CPU s | peak MiB | wall {to} | CPU {to} "
           f"| mem {to} | rig CPU s (relay + vsftpd) | wall / loopback limit | runs ok |",
           "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for c in clients:
        r = rows[c]
        mem = fmt(r["mem"], ".1f")
        if client_kind(c) != TOOL and r["mem"] is not None:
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
    if base not in (None, TOOL):
        out.append(f"\nRatios: each client's figure over {base}'s, the first tool's, "
                   "taken within each round, then their median; above 1 means "
                   f"{base} is better.")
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
    """The targets, checked for each tool against the best peer."""
    tools = [c for c in clients if client_kind(c) == TOOL]
    if wl.key not in TARGETS or not tools:
        return []
    peers = [c for c in clients if client_kind(c) != TOOL and rows[c]["n"]]
    if tools == [TOOL]:
        if not rows[TOOL]["n"]:
            return ["Targets: the tool has no good run here."]
        lines = tool_targets(wl, "tool", rows[TOOL], peers, rows)
    else:
        lines = []
        for c in tools:
            lines += (tool_targets(wl, c, rows[c], peers, rows) if rows[c]["n"]
                      else [f"- {c} has no good run here."])
    return ["Targets:"] + lines if lines else []


def tool_targets(wl, who, t, peers, rows):
    wall_t, cpu_t, mem_t = TARGETS[wl.key]
    lines = []

    def check(name, ratio_key, limit, metric):
        best = min(peers, key=lambda c: rows[c][metric])
        # best peer's median / tool's median: the tool's share of the best.
        share = t[metric] / rows[best][metric]
        verdict = "met" if share <= limit else "NOT met"
        lines.append(f"- {name}: {who} {t[metric]:.3f} s = {share:.2f}x best peer "
                     f"({best} {rows[best][metric]:.3f} s); target <= {limit}x: {verdict}")

    if peers and wall_t:
        check("wall", "r_wall", wall_t, "wall")
    if peers and cpu_t:
        check("client CPU", "r_cpu", cpu_t, "cpu")
    if mem_t:
        verdict = "met" if t["mem"] <= mem_t else "NOT met"
        lines.append(f"- peak memory: {who} {t['mem']:.1f} MiB; target <= {mem_t} MiB: {verdict}")
    return lines


def source_state():
    """The commit the tool was built from (run.sh builds just before), and
    whether the sources had changes on top of it."""
    head = subprocess.run(["git", "-C", REPO, "log", "-1", "--format=%h %s"],
                          capture_output=True, text=True).stdout.strip()
    dirty = subprocess.run(["git", "-C", REPO, "status", "--porcelain", "--", "src"],
                           capture_output=True, text=True).stdout.strip()
    return f"commit {head}" + (" plus uncommitted changes in src/" if dirty else "")


def versions(tools, built_at):
    def first(argv):
        try:
            out = subprocess.run(argv, capture_output=True, text=True, timeout=10,
                                 stdin=subprocess.DEVNULL)
            return (out.stdout or out.stderr).strip().splitlines()[0]
        except Exception:  # noqa: BLE001
            return "?"
    vs = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "vsftpd"],
                        capture_output=True, text=True).stdout
    if len(tools) == 1:
        tool = {"tool": f"{tools[0][1]} (built at {built_at})"}
    else:
        tool = {"tools": "; ".join(f"{TOOL}:{label} = {tool_state(path)}"
                                   for label, path in tools)}
    return {
        **tool,
        "lftp": first(["lftp", "--version"]),
        "wget": first(["wget", "--version"]),
        "curl": first(["curl", "--version"]),
        "python": first([PY, "--version"]),
        "vsftpd": vs,
        "kernel": platform.release(),
        "cpus": str(os.cpu_count()),
    }


MANY_BEGIN = "<!-- many robots: begin (bench.py replaces this section) -->"
MANY_END = "<!-- many robots: end -->"
# The timing of `vornatch changes` (bench/changes_records.py), written by
# hand: no run of bench.py touches it.
CHANGES_BEGIN = "<!-- changes: begin (bench.py keeps this section) -->"
CHANGES_END = "<!-- changes: end -->"
# Two runs in a row with nothing changed (bench.py --again): one part per
# --disk, each replaced by a run on that file system alone.
AGAIN_BEGIN = "<!-- again: begin (bench.py --again replaces the part of its --disk) -->"
AGAIN_END = "<!-- again: end -->"
# The timing of `vornatch prune` (bench/prune_records.py), written by hand
# as the one of `changes` is.
PRUNE_BEGIN = "<!-- prune: begin (bench.py keeps this section) -->"
PRUNE_END = "<!-- prune: end -->"


def kept_section(path, begin, end):
    """The section of an existing RESULTS.md between `begin` and `end`,
    markers included, or ''."""
    try:
        text = open(path).read()
    except OSError:
        return ""
    a, b = text.find(begin), text.find(end)
    return text[a:b + len(end)] if a >= 0 and b > a else ""


def many_section(path):
    return kept_section(path, MANY_BEGIN, MANY_END)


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
        # A run of the peer workloads keeps the last many-robots figures,
        # the timing of `changes`, the two runs in a row and the timing of
        # `prune`.
        kept = "".join("\n" + s + "\n" for s in (many_section(args.results),
                                                   kept_section(args.results, CHANGES_BEGIN, CHANGES_END),
                                                   kept_section(args.results, AGAIN_BEGIN, AGAIN_END),
                                                   kept_section(args.results, PRUNE_BEGIN, PRUNE_END))
                       if s)
        with open(args.results, "w") as f:
            f.write(report + kept)
        log(f"written: {args.results}")


def disk_flag(args):
    return "" if args.disk == "tmpfs" else f" --disk {args.disk}"


def render_results(args, limit, file_limit, tables, built_at):
    v = versions(args.tools, built_at)
    several = len(args.tools) > 1
    tool_flags = "".join(f" --tool {tool_flag(label, path)}"
                         for label, path in args.tools) if several else ""
    tmpfs = args.disk == "tmpfs"
    # The file system of the downloads, as the notes below name it.
    fs = "tmpfs" if tmpfs else f"{args.disk} file system"
    lines = [
        "# Benchmark results",
        "",
        f"Last run: {datetime.datetime.now().strftime('%Y-%m-%d %H:%M')}, "
        f"`bash bench/run.sh --rounds {args.rounds} --workloads {args.workloads}"
        + disk_flag(args)
        + (f" --clients {args.clients}{tool_flags}" if several else "")
        + f"`; {v['cpus']} cores, kernel {v['kernel']}.",
        "",
        f"Loopback limit (iperf3, single stream): "
        + (f"{limit * 8 / 1e9:.1f} Gbit/s ({limit / MiB:.0f} MiB/s)" if limit else "unknown")
        + ((f"; received into a tmpfs file: {file_limit / MiB:.0f} MiB/s." if tmpfs else
            f"; received into a file on the downloads' {fs}: {file_limit / MiB:.0f} MiB/s.")
           if file_limit else "."),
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
    ]
    if several:
        names = tool_clients([label for label, _ in args.tools])
        lines += [
            f"- Tools: {', '.join(names)}, each run as a client of its own in every "
            f"round, rotated with the peers. Every ratio, {', '.join(names[1:])}'s "
            f"included, is to {names[0]}, the first tool; the targets are checked "
            "for each tool.",
        ]
    lines += [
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
        f"private network namespace (only loopback); downloads go to {args.downloads}.",
        "- Peers: lftp `mirror` (one process per robot), wget `-r -N -l inf` "
        "(= -m without keeping .listing files; one process per robot), curl "
        "(`--list-only`, then one curl with every URL via `-K`, so one control "
        "connection per robot; one shell per robot), and a Python ftplib script "
        "with one thread per robot (bench/peer_ftplib.py).",
        "- Loopback limit: iperf3, one TCP stream over 127.0.0.1 for 3 s; "
        "'wall / loopback limit' is the run's wall time over the time that limit "
        "needs for the workload's bytes. The second figure has iperf3 write "
        f"1 GiB it receives into a file on the same {fs} as the downloads.",
        "- On loopback the kernel runs the receiver's TCP processing in the "
        "sender's context, so part of each side's system time is work done for "
        "the other side; the rig columns show the other side's share.",
    ]
    if not tmpfs:
        lines += [
            f"- Downloads: {args.downloads}, made afresh (`mkfs.ext4`) for the "
            "run and mounted with the defaults. Before each client run the tree of "
            "the run before is deleted and the file system flushed (syncfs), so "
            "that no run's writeback falls into another's figures. A client that "
            "waits for its files to reach the disk (fsync, syncfs) pays for it "
            "in its wall time; what one does not wait for is written back after "
            "its run, unmeasured.",
        ]
    lines += [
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


def _limits_cell(r):
    seen = r.get("nofile_seen")
    return r["limits"] + (f" ({seen[0]}/{seen[1]})" if seen else "")


def table_many(wl, results, limit_texts, downloads=None):
    out = [f"### {wl.key} {wl.title}",
           f"{wl.robots} robots, {wl.files} files, {wl.bytes / MiB:.1f} MiB. Limits: "
           + "; ".join(f"`{k}` = {v}" for k, v in limit_texts.items())
           + " (in brackets: soft/hard as the tool ran, after any change it made).",
           *downloads_lines(downloads),
           "",
           "| tool | limits | round | exit | trees whole | wall s | CPU s | peak MiB "
           "| peak fds | peak thr | first byte, last robot s | first byte: first / median / 90% s "
           "| robots served | last file done s | fleet CPU s | other load |",
           "|---|---|---:|---|---:|---:|---:|---:|---:|---:|---:|---|---:|---:|---:|---:|"]
    key = lambda r: (r["tool"], r["limits"], r["round"])  # noqa: E731
    for r in sorted(results, key=key):
        f = r["first"]
        ex = ("not started" if r.get("launch_error") is not None else
              "timed out" if r["status"] is None else str(r["status"]))
        spread = (f"{f['first']:.2f} / {f['median']:.2f} / {f['p90']:.2f}"
                  if "first" in f else "-")
        out.append(
            f"| {r['tool']} | {_limits_cell(r)} | {r['round']} | {ex}"
            + ("" if r["ok"] else " FAILED")
            + f" | {r['whole']}/{wl.robots} | {fmt(r.get('wall'), '.2f')} "
            f"| {fmt(r.get('cpu'), '.2f')} | {fmt(r.get('mem'), '.1f')} "
            f"| {fmt(r.get('fds'), 'd')} | {fmt(r.get('threads'), 'd')} "
            f"| {fmt(f.get('last'), '.2f')} | {spread} | {f['served']} "
            f"| {fmt(f.get('last_done'), '.2f')} | {r['fleet_cpu']:.2f} "
            f"| {r['other_load']:.0%} |")

    groups = {}
    for r in sorted(results, key=key):
        groups.setdefault((r["tool"], r["limits"]), []).append(r)
    out += ["", "Medians over the runs that went well (every tree whole, exit 0):", "",
            "| tool | limits | runs ok | wall s | CPU s | peak MiB | peak fds | peak thr "
            "| first byte, last robot s | fleet CPU s |",
            "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
    targets = []
    for (tool, lim), rs in groups.items():
        good = [r for r in rs if r["ok"]]
        cells = [fmt(med([g.get(k) for g in good]), form)
                 for k, form in (("wall", ".2f"), ("cpu", ".2f"), ("mem", ".1f"),
                                 ("fds", ".0f"), ("threads", ".0f"))]
        last = fmt(med([g["first"].get("last") for g in good]), ".2f")
        fleet = fmt(med([g["fleet_cpu"] for g in good]), ".2f")
        out.append(f"| {tool} | {lim} | {len(good)}/{len(rs)} | " + " | ".join(cells)
                   + f" | {last} | {fleet} |")
        if good:
            peak = max(g["mem"] for g in good)
            verdict = "met" if peak < 64 else "NOT met"
            targets.append(f"- {tool}, limits {lim}: peak memory at most {peak:.1f} MiB "
                           f"over {len(good)} good run(s); target under 64 MiB: {verdict}")
        else:
            targets.append(f"- {tool}, limits {lim}: no good run; target under 64 MiB: NOT met")

    failed = [r for r in sorted(results, key=key) if not r["ok"]]
    if failed:
        out += ["", "Runs that failed, with the tool's error lines by kind (FATAL first, "
                "then the most frequent) and its last lines (standard error, then "
                "standard output):", ""]
        for r in failed:
            why = []
            if r.get("launch_error") is not None:
                why.append(f"the launcher failed: {r['launch_error']}")
            elif r["status"] is None:
                why.append(f"timed out after {r['timed_out']} s (killed)")
            elif r["status"] != 0:
                why.append(f"exit {r['status']}")
            if r["whole"] != wl.robots:
                why.append(f"{wl.robots - r['whole']} of {wl.robots} robot folders not whole"
                           + (f" (e.g. {'; '.join(r['problems'])})" if r["problems"] else ""))
            if r["refused"]:
                why.append(f"the fleet refused {r['refused']} connection(s) for want of "
                           "descriptors")
            out.append(f"- {r['tool']}, limits {_limits_cell(r)}, round {r['round']}: "
                       + "; ".join(why))
            if r["errors"]:
                out.append("  error lines by kind: " + "; ".join(
                    f"{n} x `{example[:160]}`" for n, example in r["errors"]))
            lines = r["stderr_tail"] + r["stdout_tail"]
            if lines:
                out += ["", "  ```"] + [f"  {l}" for l in lines] + ["  ```", ""]
    out += ["", "Targets:"] + targets
    return "\n".join(out)


DEFAULT_TOOL = ("build-bench/vornatch", os.path.join(REPO, "build-bench", "vornatch"))


def built_at_commit(path):
    """The commit a tool of `run.sh --tool LABEL=@COMMIT` was built from."""
    # $VORNATCH_BENCH_CACHE/tools/<sha>/build/vornatch
    parts = path.split(os.sep)
    if len(parts) >= 4 and parts[-4] == "tools" and parts[-2] == "build":
        return parts[-3]
    return None


def tool_flag(label, path):
    sha = built_at_commit(path)
    if sha:
        return f"{label}=@{sha[:7]}"
    rel = os.path.relpath(path, REPO) if path.startswith(REPO + os.sep) else path
    return f"{label}={rel}"


def tool_state(path):
    """What a tool binary is: its size, a hash prefix, and for the one
    bench/run.sh builds, the commit it was built from."""
    import hashlib
    try:
        with open(path, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()[:12]
        st = os.stat(path)
    except OSError as e:
        return f"{path}: {e}"
    text = f"`{path}` (sha256 {digest}, built {datetime.datetime.fromtimestamp(st.st_mtime):%Y-%m-%d %H:%M})"
    if path == DEFAULT_TOOL[1]:
        def git(*argv):
            return subprocess.run(["git", "-C", REPO, *argv], capture_output=True,
                                  text=True).stdout.strip()
        src = git("log", "-1", "--format=%h", "--", "src", "CMakeLists.txt", "cmake")
        dirty = git("status", "--porcelain", "--", "src")
        text += (f", built by run.sh from the work tree at {git('log', '-1', '--format=%h')}"
                 + (" plus uncommitted changes in src/" if dirty else "")
                 + f" (sources last changed at {src})")
    elif built_at_commit(path):
        text += f", built by run.sh from commit {built_at_commit(path)[:7]}"
    return text


def publish_many(args, tools, limit_texts, results, tables):
    stamp = datetime.datetime.now().strftime("%Y-%m-%dT%H-%M-%S")
    raw = os.path.join(args.cache, f"results-many-{stamp}.json")
    with open(raw, "w") as f:
        json.dump({"results": results, "args": vars(args), "tools": tools,
                   "limits": limit_texts}, f, indent=1)
    loads = [r["other_load"] for rs in results.values() for r in rs]
    before = [r["busy_before"] for rs in results.values() for r in rs]
    v = {"cpus": os.cpu_count(), "kernel": platform.release()}
    tool_flags = "" if tools == [DEFAULT_TOOL] else "".join(
        f" --tool {tool_flag(label, path)}" for label, path in tools)
    lines = [
        MANY_BEGIN,
        "## Many robots, one simulated fleet (W5K, W5, W5KS, W5S)",
        "",
        f"Last run: {datetime.datetime.now().strftime('%Y-%m-%d %H:%M')}, "
        f"`bash bench/run.sh --workloads {args.workloads} --rounds {args.rounds} "
        f"--limits {args.limits}{disk_flag(args)}{tool_flags}`; {v['cpus']} cores, "
        f"kernel {v['kernel']}.",
        "",
        "Tools: " + "; ".join(f"{label} = {tool_state(path)}" for label, path in tools) + ".",
        "",
        f"Load: other work kept on average {sum(loads) / max(1, len(loads)):.0%} "
        f"(at most {max(loads, default=0):.0%}) of the machine's CPU busy during the runs, "
        f"and up to {max(before, default=0):.0%} just before them (the bench waits up to "
        f"{args.wait_idle} s for it to pass; 'other load' in the tables is per run).",
        "",
    ]
    lines += tables
    lines += [
        "",
        "What is measured here (beside the notes under 'What is measured' above, "
        "which hold for these too):",
        "",
        "- The tool alone (`backup all`), no peers. One process, bench/fleet, "
        "serves every robot: a listener on 0.0.0.0:21 in the private network "
        "namespace takes the connections to every 127.0.x.y (robot i at "
        "127.0.(k/250).(k%250+2), k = i-1), and the address a connection was "
        "made to names the robot. Each robot holds 5 files of 1-4 KiB, generated "
        "from its address; every downloaded tree is checked file by file against "
        "the same rule (bench/lib/fleet.py), so a file in the wrong robot's "
        "folder, a short one or a leftover temporary file makes the robot's "
        "folder not whole. In W5KS and W5S the fleet holds each answer (and the "
        "greeting) 20 ms, a slow controller: a robot then takes about 0.3 s "
        "instead of a few milliseconds, so more robots overlap.",
        "- limits: `default` runs the tool with the open-files limits the bench "
        "itself got from the shell that started it; a number runs it with soft and "
        "hard limit both at that number, so the tool cannot raise it. The tool runs "
        "as root here; the bracket shows the limits it was seen with (from "
        "/proc/PID/limits while it ran).",
        "- first byte: the fleet notes, per robot, when the first byte of any data "
        "connection (the name list comes first) went out; the tables give it in "
        "seconds from the tool's start (the clock is CLOCK_MONOTONIC on both sides). "
        "'last robot' is the latest of these over the robots served; 'robots served' "
        "how many got that far. 'last file done' is when the last transfer of any "
        "robot completed.",
        "- peak fds / thr: sampled from /proc every 4 ms, or, while listing "
        "thousands of descriptors takes long, with twice a sample's time between "
        "samples (the sampler takes at most a third of a core); a short peak can "
        "be missed.",
        "- fleet CPU: the fleet's own CPU time during the run; other load: the "
        "cores' busy time during the run (/proc/stat) less the tool's, the fleet's "
        "and the sampler's, as a share of both cores.",
        "- The listen backlog (net.core.somaxconn, tcp_max_syn_backlog) is raised "
        "to 65535 in the bench's namespace, so no handshake is dropped.",
        MANY_END,
    ]
    section = "\n".join(lines)
    log("=" * 72)
    log(section)
    log(f"raw measurements: {raw}")
    if args.results:
        try:
            text = open(args.results).read()
        except OSError:
            text = ""
        old = many_section(args.results)
        text = text.replace(old, section) if old else text.rstrip("\n") + "\n\n" + section + "\n"
        with open(args.results, "w") as f:
            f.write(text)
        log(f"written: {args.results}")


AGAIN_TARGETS = {  # workload: (second run folder's du / first's, second run's wall / first's)
    "W2": (0.02, 1.05),
}


def again_part_markers(disk):
    return f"<!-- again {disk}: begin -->", f"<!-- again {disk}: end -->"


def table_again(wl, tools, rounds, rows, busy):
    out = [f"### {wl.key} {wl.title}, twice",
           f"{wl.robots} robot(s), {wl.files} files, {wl.bytes / MiB:.1f} MiB a run.",
           "",
           "| tool | round | wall 1st s | wall 2nd s | wall 2nd / 1st | CPU 1st s | CPU 2nd s "
           "| du 1st MiB | du 2nd MiB | du 2nd / 1st | 2nd's files linked to 1st's "
           "| wait before 2nd s |",
           "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for label, _ in tools:
        for i, rd in enumerate(rounds):
            p = rd.get(label)
            if p is None:
                continue
            if not p["ok"]:
                out.append(f"| {label} | {i + 1} | FAILED: {p.get('why', '')[:200]} "
                           "| | | | | | | | | |")
                continue
            a, b = p["runs"]
            out.append(f"| {label} | {i + 1} | {a['wall']:.3f} | {b['wall']:.3f} "
                       f"| {p['wall_ratio']:.3f} | {a['cpu']:.3f} | {b['cpu']:.3f} "
                       f"| {p['du'][0] / MiB:.2f} | {p['du'][1] / MiB:.2f} | {p['share']:.2%} "
                       f"| {p['linked']}/{p['files']} | {b['waited']:.2f} |")
        r = rows[label]
        if r["n"]:
            out.append(f"| **{label}** | median of {r['n']} | {r['wall1']:.3f} | {r['wall2']:.3f} "
                       f"| **{r['wall_ratio']:.3f}** | {r['cpu1']:.3f} | {r['cpu2']:.3f} "
                       f"| {r['du1'] / MiB:.2f} | {r['du2'] / MiB:.2f} | **{r['share']:.2%}** "
                       f"| {r['linked']:.0f}/{r['files']:.0f} | max {r['waited']:.2f} |")
    out += ["", "The ratios are taken within each round, then their median; the medians of "
            "the other columns are each column's own.", ""]
    for label, _ in tools:
        if rows[label]["failed"]:
            out.append(f"{label} failed {rows[label]['failed']} round(s): {rows[label]['why']}")
            out.append("")
    if wl.key in AGAIN_TARGETS:
        du_t, wall_t = AGAIN_TARGETS[wl.key]
        out.append("Targets:")
        for label, _ in tools:
            r = rows[label]
            if not r["n"]:
                out.append(f"- {label} has no good round here.")
                continue
            out.append(f"- disk use: {label}'s second run folder {r['share']:.2%} of the first's; "
                       f"target <= {du_t:.0%}: {'met' if r['share'] <= du_t else 'NOT met'}")
            out.append(f"- wall: {label}'s second run {r['wall_ratio']:.3f}x the first's; "
                       f"target <= {wall_t}x: {'met' if r['wall_ratio'] <= wall_t else 'NOT met'}")
        out.append("")
    out.append(f"Other load before the rounds: at most {max(busy, default=0):.0%} of the CPU busy "
               "with work that is not the benchmark's.")
    return "\n".join(out)


def again_intro():
    return [
        "## Two runs in a row, nothing changed (`--again`)",
        "",
        "What an unchanged file costs when the tool stores it as the earlier "
        "run's copy (a hard link, or a clone where the file system has them): "
        "the tool backs up the same controllers twice in a row into one "
        "project folder, nothing changed on them in between. The tool alone, "
        "no peers; a part per file system the downloads went to (`--disk`), "
        "each replaced by the last run on it.",
        "",
        "- Each round starts from an empty project folder, which both runs of "
        "the round share (so the second finds the first's copies); it is "
        "deleted after the round. With several `--tool`, each has its own "
        "pair in every round, in an order rotated from round to round.",
        "- Before each run the downloads' file system is flushed (syncfs) and "
        "the simulated controllers' sessions have ended, as for every other "
        "run. Before the second, the bench also waits until the local clock "
        "has left the second the first run's folder is named after: a run "
        "whose folder name is taken waits for the next second itself, and "
        "that wait would be counted in its wall time. The check of the first "
        "run's folder (below) comes first and mostly takes longer than what "
        "was left of that second, so the wait (its own column) is mostly "
        "nothing; it is never counted.",
        "- du: `du -s -B1 FIRST SECOND`, both run folders in one call, so a "
        "file with two names counts once, in the first folder; the second's "
        "figure is what it takes beside the first (its folders, its run "
        "record, and the files it did not share), as a share of the first's. "
        "On a tmpfs du counts the blocks of its pages too.",
        "- files linked: how many of the second run's files are the first "
        "run's file of the same path (the same device and inode), the record "
        "left out; a clone would not count here.",
        "- wall: as for the other tables, from the tool's start to its exit; "
        "the ratio second / first is taken within each round, then its median.",
        "- Each run folder is checked as every downloaded tree is: "
        "byte for byte against the source (`diff -rq`), the run record "
        "against the source's files; the Destination's lock file is beside the "
        "run folders, not in them.",
        "",
    ]


def publish_again(args, tools, results, tables):
    stamp = datetime.datetime.now().strftime("%Y-%m-%dT%H-%M-%S")
    raw = os.path.join(args.cache, f"results-again-{args.disk}-{stamp}.json")
    with open(raw, "w") as f:
        json.dump({"results": results, "args": vars(args), "tools": tools}, f, indent=1)
    v = {"cpus": os.cpu_count(), "kernel": platform.release()}
    tool_flags = "" if tools == [DEFAULT_TOOL] else "".join(
        f" --tool {tool_flag(label, path)}" for label, path in tools)
    begin, end = again_part_markers(args.disk)
    fs = "a tmpfs" if args.disk == "tmpfs" else args.downloads
    part = "\n".join([
        begin,
        f"### Downloads on {args.disk}",
        "",
        f"Last run: {datetime.datetime.now().strftime('%Y-%m-%d %H:%M')}, "
        f"`bash bench/run.sh --again --workloads {args.workloads} --rounds {args.rounds}"
        f"{disk_flag(args)}{tool_flags}`; {v['cpus']} cores, kernel {v['kernel']}. "
        f"Downloads: {fs}.",
        "",
        "Tools: " + "; ".join(f"{label} = {tool_state(path)}" for label, path in tools) + ".",
        "",
        "\n\n".join(tables),
        end,
    ])
    log("=" * 72)
    log(part)
    log(f"raw measurements: {raw}")
    if not args.results:
        return
    try:
        text = open(args.results).read()
    except OSError:
        text = ""
    old = kept_section(args.results, AGAIN_BEGIN, AGAIN_END)
    parts = {}
    for disk in ("ext4", "tmpfs"):
        parts[disk] = kept_section(args.results, *again_part_markers(disk)) if old else ""
    parts[args.disk] = part
    section = "\n".join([AGAIN_BEGIN, *again_intro(),
                         "\n\n".join(p for p in parts.values() if p), AGAIN_END])
    if old:
        text = text.replace(old, section)
    else:
        # Before the timing of `prune`, if that is there, else at the end.
        prune = kept_section(args.results, PRUNE_BEGIN, PRUNE_END)
        text = (text.replace(prune, section + "\n\n" + prune) if prune else
                text.rstrip("\n") + "\n\n" + section + "\n")
    with open(args.results, "w") as f:
        f.write(text)
    log(f"written: {args.results}")
