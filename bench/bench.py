#!/usr/bin/python3
"""The benchmark proper; bench/run.sh (and bench/soak.sh) set the stage and
call it inside a private network and mount namespace.

Simulated controllers: one vsftpd (anonymous, read-only, passive) on port
2121 of every loopback address, and bench/relay in front of it on
127.0.x.y:21, one address per robot. Each workload runs every client in
turn, round after round, checks each downloaded tree byte for byte against
the source, and prints medians and per-round ratios peer / tool.
"""

import argparse
import datetime
import json
import os
import platform
import select
import shutil
import socket
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
PY = "/usr/bin/python3"
MiB = 1 << 20
CLK = os.sysconf("SC_CLK_TCK")
UPSTREAM_PORT = 2121


class Workload:
    def __init__(self, key, title, robots, gen, run_timeout, sample=False):
        self.key = key
        self.title = title
        self.robots = robots
        self.gen = gen
        self.run_timeout = run_timeout
        self.sample = sample
        self.files = 0
        self.bytes = 0


WORKLOADS = {
    "W1": Workload("W1", "throughput: 1 robot x 4 files of 256 MiB", 1,
                   ["big", "4", str(256 * MiB)], 180),
    "W2": Workload("W2", "typical plant: 10 robots x 603 files", 10,
                   ["--files", "600", "--big", "3", "--big-size", "2097152"], 180),
    "W3": Workload("W3", "scale: 200 robots x 30 files", 200,
                   ["--files", "30", "--big", "0"], 240),
    "W4": Workload("W4", "many robots: 500 robots x 5 files", 500,
                   ["--files", "5", "--big", "0"], 300, sample=True),
    "SOAK": Workload("SOAK", "soak: 200 robots x 200 files", 200,
                     ["--files", "200", "--big", "0"], 600, sample=True),
}

CLIENTS = ["vornatch", "lftp", "wget", "curl", "ftplib"]
TOOL = "vornatch"


def log(msg):
    print(msg, flush=True)


def robot_host(i):
    """Robot i's controller address; the relay uses the same rule."""
    k = i - 1
    return f"127.0.{k // 250}.{k % 250 + 2}"


# ---------------------------------------------------------------- data


def ensure_data(cache, wl):
    """Generates the workload's controller folders once; later runs reuse
    them. A stamp beside the folder records what was generated."""
    root = os.path.join(cache, "data", wl.key)
    stamp = os.path.join(cache, "data", f".{wl.key}.json")
    want = {"robots": wl.robots, "gen": wl.gen,
            "generator": os.path.getmtime(os.path.join(REPO, "sim", "make_sample.py"))}
    have = None
    if os.path.exists(stamp):
        with open(stamp) as f:
            have = json.load(f)
    if have != want:
        log(f"  generating {wl.key} data in {root} ...")
        shutil.rmtree(root, ignore_errors=True)
        os.makedirs(root)
        procs = []
        if wl.gen[0] == "big":
            # Archives too large for the sample generator (it makes each file
            # in one piece): same kind of content, written in pieces.
            _, count, size = wl.gen
            make_big(os.path.join(root, "R1"), int(count), int(size))
        for i in range(1, wl.robots + 1 if wl.gen[0] != "big" else 0):
            procs.append(subprocess.Popen(
                [PY, os.path.join(REPO, "sim", "make_sample.py"),
                 os.path.join(root, f"R{i}"), "--robot", str(i)] + wl.gen))
            if len(procs) >= 4:
                for p in procs:
                    if p.wait(timeout=300) != 0:
                        sys.exit("data generation failed")
                procs = []
        for p in procs:
            if p.wait(timeout=300) != 0:
                sys.exit("data generation failed")
        with open(stamp, "w") as f:
            json.dump(want, f)
    files = size = 0
    for dirpath, _, names in os.walk(root):
        for n in names:
            p = os.path.join(dirpath, n)
            files += 1
            size += os.path.getsize(p)
            # Warm the page cache so that no client pays for the first read.
            with open(p, "rb") as f:
                while f.read(1 << 20):
                    pass
    wl.files, wl.bytes = files, size
    return root


def make_big(folder, count, size):
    import random
    os.makedirs(folder)
    rng = random.Random(4242)
    for i in range(count):
        with open(os.path.join(folder, f"backup{i + 1:02d}.zip"), "wb") as f:
            left = size
            while left:
                n = min(left, 16 * MiB)
                f.write(rng.randbytes(n))
                left -= n


# ---------------------------------------------------------------- rig


def preexec_server(nofile):
    def f():
        import ctypes
        import resource
        ctypes.CDLL(None).prctl(1, 15, 0, 0, 0)  # PR_SET_PDEATHSIG, SIGTERM
        hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(nofile, hard), hard))
        os.setpgid(0, 0)
    return f


def proc_cpu(pid, children=False):
    """utime+stime (and, with children, the cumulative time of the waited-for
    children) of a process, in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        s = f.read()
    fields = s[s.rindex(")") + 2:].split()
    t = int(fields[11]) + int(fields[12])
    if children:
        t += int(fields[13]) + int(fields[14])
    return t / CLK


def proc_children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return f.read().split()
    except OSError:
        return []


def wait_listen(host, port, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            socket.create_connection((host, port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


class Rig:
    """vsftpd for the whole benchmark, a relay per workload."""

    def __init__(self, cache, work, limit):
        self.cache = cache
        self.work = work
        self.limit = limit
        self.vsftpd = None
        self.relay = None
        self.relay_bin = os.path.join(cache, "bin", "relay")

    def start_server(self):
        empty = os.path.join(self.cache, "empty")
        os.makedirs(empty, exist_ok=True)
        os.chmod(empty, 0o555)
        conf = os.path.join(self.work, "vsftpd.conf")
        with open(conf, "w") as f:
            f.write(VSFTPD_CONF.format(root=os.path.join(self.cache, "data"),
                                       empty=empty, port=UPSTREAM_PORT))
        # vsftpd reports start-up failures on descriptor 0.
        self.vsftpd_err = os.path.join(self.work, "vsftpd.err")
        err = open(self.vsftpd_err, "w")
        self.vsftpd = subprocess.Popen(
            ["timeout", "-s", "KILL", str(self.limit), "vsftpd", conf],
            stdin=err, stdout=err, stderr=err,
            preexec_fn=preexec_server(65536))
        if not wait_listen("127.0.0.2", UPSTREAM_PORT, 10):
            with open(self.vsftpd_err) as f:
                sys.exit("vsftpd did not start: " + f.read())
        # Accounting follows vsftpd itself, not the timeout wrapper.
        kids = proc_children(self.vsftpd.pid)
        self.vsftpd_pid = int(kids[0])

    def start_relay(self, wl):
        self.stop_relay()
        self.relay = subprocess.Popen(
            [self.relay_bin, "--count", str(wl.robots), "--upstream-port",
             str(UPSTREAM_PORT), "--dir", f"/{wl.key}/R%d", "--seconds",
             str(self.limit)],
            stdout=subprocess.PIPE, stderr=open(os.path.join(self.work, "relay.err"), "w"),
            preexec_fn=preexec_server(65536))
        ready, _, _ = select.select([self.relay.stdout], [], [], 20)
        line = self.relay.stdout.readline().decode() if ready else ""
        if line.strip() != "ready":
            self.relay.kill()
            self.relay.wait(timeout=5)
            with open(os.path.join(self.work, "relay.err")) as f:
                sys.exit("relay did not start (is something else on port 21 of "
                         "these addresses?): " + f.read().strip())

    def stop_relay(self):
        if self.relay:
            self.relay.terminate()
            try:
                self.relay.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.relay.kill()
                self.relay.wait(timeout=5)
            self.relay = None

    def cpu(self):
        """(relay, server) CPU so far. The server's figure includes every
        session process it has reaped: vsftpd forks per session, and each
        session reaps its own helper, so the listener's children time covers
        them once they are gone."""
        return (proc_cpu(self.relay.pid), proc_cpu(self.vsftpd_pid, children=True))

    def settle(self, seconds=10):
        """Waits for the server's sessions to end so their CPU is counted."""
        end = time.monotonic() + seconds
        while proc_children(self.vsftpd_pid) and time.monotonic() < end:
            time.sleep(0.01)
        return not proc_children(self.vsftpd_pid)

    def stop(self):
        self.stop_relay()
        if self.vsftpd:
            try:
                os.killpg(self.vsftpd.pid, 15)
            except ProcessLookupError:
                pass
            try:
                self.vsftpd.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(self.vsftpd.pid, 9)


VSFTPD_CONF = """\
listen=YES
listen_ipv6=NO
listen_port={port}
background=NO
anonymous_enable=YES
local_enable=NO
write_enable=NO
anon_root={root}
no_anon_password=YES
anon_world_readable_only=YES
dirlist_enable=YES
download_enable=YES
force_dot_files=YES
pasv_enable=YES
pasv_min_port=10000
pasv_max_port=30000
pasv_promiscuous=YES
port_enable=NO
connect_from_port_20=NO
max_clients=5000
max_per_ip=5000
secure_chroot_dir={empty}
isolate=NO
isolate_network=NO
# One process per session instead of two: half the server's CPU per file.
one_process_model=YES
seccomp_sandbox=NO
session_support=NO
tcp_wrappers=NO
xferlog_enable=NO
syslog_enable=NO
vsftpd_log_file=/dev/null
dual_log_enable=NO
hide_ids=YES
idle_session_timeout=120
data_connection_timeout=60
accept_timeout=20
connect_timeout=20
"""


# ---------------------------------------------------------------- clients


def client_spec(client, wl, tool, run_dir):
    """The processes of one client run and the folder its tree lands in."""
    dest = os.path.join(run_dir, "dest")
    logs = os.path.join(run_dir, "logs")
    scratch = os.path.join(run_dir, "scratch")
    for d in (dest, logs, scratch):
        os.makedirs(d)
    robots = [(f"R{i}", robot_host(i)) for i in range(1, wl.robots + 1)]

    def proc(i, argv, cwd):
        return {"argv": argv, "cwd": cwd,
                "stdout": os.path.join(logs, f"{i}.out"),
                "stderr": os.path.join(logs, f"{i}.err")}

    if client == "vornatch":
        project = {"Destination": "out", "Version": "1.0.0",
                   "Robots": [{"Name": n, "Host": h} for n, h in robots]}
        with open(os.path.join(dest, "vornatch.json"), "w") as f:
            f.write(json.dumps(project, separators=(",", ":")))

        def tree():
            runs = os.listdir(os.path.join(dest, "out"))
            if len(runs) != 1:
                raise RuntimeError(f"expected one run folder, found {runs}")
            return os.path.join(dest, "out", runs[0])
        return [proc(0, [tool, "backup", "all"], dest)], tree

    procs = []
    if client == "ftplib":
        procs.append(proc(0, [PY, os.path.join(HERE, "peer_ftplib.py"), dest] +
                          [f"{n}={h}" for n, h in robots], dest))
    for i, (name, host) in enumerate(robots):
        target = os.path.join(dest, name)
        if client == "lftp":
            script = ("set ftp:ssl-allow no; set net:max-retries 2; "
                      "set net:timeout 30; "
                      f"open ftp://{host}; mirror . {target}")
            procs.append(proc(i, ["lftp", "-c", script], dest))
        elif client == "wget":
            # -m without keeping the .listing files it would leave behind.
            procs.append(proc(i, ["wget", "-q", "-r", "-N", "-l", "inf", "-nH",
                                  "-P", target, f"ftp://{host}/"], dest))
        elif client == "curl":
            # curl has no recursive FTP: list the names, then fetch them all
            # in one invocation so that one control connection serves them.
            os.makedirs(target)
            names = os.path.join(scratch, f"{name}.names")
            cfg = os.path.join(scratch, f"{name}.cfg")
            script = (
                "set -e\n"
                f"curl -sS --list-only ftp://{host}/ > {names}\n"
                "while IFS= read -r n; do n=${n%$'\\r'}; "
                f"printf 'url = \"ftp://{host}/%s\"\\noutput = \"%s\"\\n' \"$n\" \"$n\"; "
                f"done < {names} > {cfg}\n"
                f"curl -sS -K {cfg}\n")
            procs.append(proc(i, ["bash", "-c", script], target))
    return procs, (lambda: dest)


def run_client(client, wl, tool, rig, work, data_root, keep_tree=False):
    run_dir = os.path.join(work, "runs", client)
    shutil.rmtree(run_dir, ignore_errors=True)
    os.makedirs(run_dir)
    procs, tree = client_spec(client, wl, tool, run_dir)
    job = os.path.join(run_dir, "job.json")
    with open(job, "w") as f:
        json.dump({"procs": procs, "sample": wl.sample, "nofile": 1024}, f)

    rig.settle()
    relay0, server0 = rig.cpu()
    p = subprocess.Popen([PY, os.path.join(HERE, "measure.py"), job],
                         stdout=subprocess.PIPE, start_new_session=True)
    try:
        out, _ = p.communicate(timeout=wl.run_timeout)
        m = json.loads(out)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, 9)
        p.communicate(timeout=10)
        return {"ok": False, "why": f"timed out after {wl.run_timeout} s"}
    settled = rig.settle()
    relay1, server1 = rig.cpu()

    r = {"wall": m["wall"], "cpu": m["user"] + m["sys"], "user": m["user"],
         "sys": m["sys"], "relay_cpu": relay1 - relay0,
         "server_cpu": server1 - server0, "server_settled": settled,
         "orphans": m["orphans"]}
    rss = [pr["maxrss_kib"] for pr in m["procs"]]
    r["mem"] = sum(rss) / 1024.0
    r["procs"] = len(rss)
    if m["peak_fds"]:
        r["fds"] = max(m["peak_fds"])
        r["threads"] = max(m["peak_threads"])
    bad = [i for i, pr in enumerate(m["procs"]) if pr["status"] != 0]
    if bad:
        i = bad[0]
        err = open(os.path.join(run_dir, "logs", f"{i}.err"), errors="replace").read()[-400:]
        r.update(ok=False, why=f"{len(bad)} process(es) failed, first exit "
                 f"{m['procs'][i]['status']}: {err.strip()}")
        return r
    try:
        got = tree()
    except Exception as e:  # noqa: BLE001 - reported as a failed run
        r.update(ok=False, why=str(e))
        return r
    d = subprocess.run(["diff", "-rq", "--no-dereference", data_root, got],
                       capture_output=True, text=True, timeout=300)
    if d.returncode != 0:
        lines = d.stdout.splitlines()
        r.update(ok=False, why=f"tree differs from the source ({len(lines)} "
                 f"differences), e.g. {lines[:3]}")
    else:
        r["ok"] = True
    if not keep_tree:
        shutil.rmtree(run_dir, ignore_errors=True)
    return r


# ---------------------------------------------------------------- loopback


def loopback_limit(work, to_file=False):
    """Single-stream TCP throughput over loopback, bytes per second; with
    to_file, the receiver writes what it gets into a file on the downloads'
    tmpfs, which is the ceiling for a download."""
    server = ["timeout", "60", "iperf3", "-s", "-1", "-B", "127.0.0.1", "-p", "5201"]
    client = ["iperf3", "-c", "127.0.0.1", "-p", "5201", "-J"]
    sink = os.path.join(work, "iperf.out")
    if to_file:
        server += ["-F", sink]
        client += ["-n", str(1024 * MiB)]
    else:
        client += ["-t", "3"]
    srv = subprocess.Popen(server, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           preexec_fn=preexec_server(1024))
    try:
        for _ in range(100):
            if subprocess.run(["ss", "-Htln", "sport = :5201"], capture_output=True,
                              text=True).stdout.strip():
                break
            time.sleep(0.05)
        c = subprocess.run(client, capture_output=True, text=True, timeout=60)
        j = json.loads(c.stdout)
        return j["end"]["sum_received"]["bits_per_second"] / 8
    except Exception as e:  # noqa: BLE001 - the table says it is missing
        log(f"  iperf3 failed: {e}")
        return None
    finally:
        srv.kill()
        srv.wait(timeout=5)
        if os.path.exists(sink):
            os.unlink(sink)


def busy_share(seconds=0.3):
    """Share of all cores busy over a short pause of ours: load that is not
    the benchmark's (another build, say) and skews every figure."""
    def sample():
        with open("/proc/stat") as f:
            v = [int(x) for x in f.readline().split()[1:]]
        return sum(v), v[3] + v[4]
    t0, i0 = sample()
    time.sleep(seconds)
    t1, i1 = sample()
    return 1.0 - (i1 - i0) / max(1, t1 - t0)


# ---------------------------------------------------------------- report


def med(xs):
    xs = [x for x in xs if x is not None]
    return statistics.median(xs) if xs else None


def fmt(x, form=".2f", none="-"):
    return none if x is None else format(x, form)


def summarize(wl, clients, rounds):
    """rounds: list of {client: result}. Medians per client over good runs,
    and per-round ratios peer / tool, then their median."""
    rows = {}
    for c in clients:
        good = [rd[c] for rd in rounds if c in rd and rd[c].get("ok")]
        bad = [rd[c] for rd in rounds if c in rd and not rd[c].get("ok")]
        row = {"n": len(good), "failed": len(bad),
               "why": bad[0].get("why") if bad else None}
        for k in ("wall", "cpu", "mem", "relay_cpu", "server_cpu", "fds", "threads"):
            row[k] = med([g.get(k) for g in good])
        if c != TOOL:
            for k in ("wall", "cpu", "mem"):
                ratios = [rd[c][k] / rd[TOOL][k] for rd in rounds
                          if rd.get(c, {}).get("ok") and rd.get(TOOL, {}).get("ok")
                          and rd[TOOL][k] > 0]
                row["r_" + k] = med(ratios)
        rows[c] = row
    return rows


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


def versions(tool):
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
        "tool": f"{tool} (built at {BUILT_AT})",
        "lftp": first(["lftp", "--version"]),
        "wget": first(["wget", "--version"]),
        "curl": first(["curl", "--version"]),
        "python": first([PY, "--version"]),
        "vsftpd": vs,
        "kernel": platform.release(),
        "cpus": str(os.cpu_count()),
    }


# ---------------------------------------------------------------- main


def source_state():
    """The commit the tool was built from (run.sh builds just before), and
    whether the sources had changes on top of it."""
    head = subprocess.run(["git", "-C", REPO, "log", "-1", "--format=%h %s"],
                          capture_output=True, text=True).stdout.strip()
    dirty = subprocess.run(["git", "-C", REPO, "status", "--porcelain", "--", "src"],
                           capture_output=True, text=True).stdout.strip()
    return f"commit {head}" + (" plus uncommitted changes in src/" if dirty else "")


BUILT_AT = ""


def check_netns():
    with open("/proc/self/net/dev") as f:
        links = sorted(line.split(":")[0].strip() for line in f.readlines()[2:])
    if links != ["lo"]:
        sys.exit(f"bench.py must run in a private network namespace (found {links}); "
                 "use bench/run.sh")


def bench(args):
    cache, work = args.cache, args.work
    keys = args.workloads.split(",")
    clients = args.clients.split(",")
    for k in keys:
        if k not in WORKLOADS:
            sys.exit(f"unknown workload {k}")
    for c in clients:
        if c not in CLIENTS:
            sys.exit(f"unknown client {c}")
    if TOOL in clients and not os.access(args.tool, os.X_OK):
        log(f"note: {args.tool} missing; running the peers only")
        clients.remove(TOOL)

    log("Loopback limit (iperf3, one stream, 3 s) ...")
    limit = loopback_limit(work)
    log(f"  {limit * 8 / 1e9:.1f} Gbit/s = {limit / MiB:.0f} MiB/s" if limit else "  unknown")
    file_limit = loopback_limit(work, to_file=True)
    log(f"  into a tmpfs file: {file_limit / MiB:.0f} MiB/s" if file_limit else "  unknown")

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
            rounds = []
            busy = []
            for rd in range(args.rounds):
                rig.settle()
                # Other work on the machine skews every figure: give it a
                # moment to pass, then record what is left.
                end = time.monotonic() + args.wait_idle
                while busy_share() > 0.1 and time.monotonic() < end:
                    pass
                busy.append(busy_share())
                if busy[-1] > 0.1:
                    log(f"  note: {busy[-1]:.0%} of the CPU busy with other work before round {rd + 1}")
                order = clients[rd % len(clients):] + clients[:rd % len(clients)]
                res = {}
                for c in order:
                    r = run_client(c, wl, args.tool, rig, work, data_root)
                    res[c] = r
                    extra = f" fds {r['fds']} thr {r['threads']}" if "fds" in r else ""
                    if r.get("ok"):
                        log(f"  round {rd + 1} {c:9s} wall {r['wall']:7.3f} s  cpu "
                            f"{r['cpu']:7.3f} s  mem {r['mem']:8.1f} MiB  rig "
                            f"{r['relay_cpu']:.2f}+{r['server_cpu']:.2f} s{extra}")
                    else:
                        log(f"  round {rd + 1} {c:9s} FAILED: {r.get('why')}")
                rounds.append(res)
            rig.stop_relay()
            rows = summarize(wl, clients, rounds)
            results[k] = {"rounds": rounds, "rows": rows, "files": wl.files,
                          "bytes": wl.bytes, "busy": busy}
            t = table(wl, clients, rows, limit, file_limit)
            t += (f"\nOther load before the rounds: at most {max(busy):.0%} of the "
                  "CPU busy with work that is not the benchmark's.\n")
            tables.append(t)
            log("\n" + t + "\n")
    finally:
        rig.stop()

    stamp = datetime.datetime.now().strftime("%Y-%m-%dT%H-%M-%S")
    raw = os.path.join(cache, f"results-{stamp}.json")
    with open(raw, "w") as f:
        json.dump({"limit": limit, "results": results, "args": vars(args)}, f, indent=1)
    report = render_results(args, limit, file_limit, tables)
    log("=" * 72)
    log(report)
    log(f"raw measurements: {raw}")
    if args.results:
        with open(args.results, "w") as f:
            f.write(report)
        log(f"written: {args.results}")


def render_results(args, limit, file_limit, tables):
    v = versions(args.tool)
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
            procs, _ = client_spec(TOOL, wl, args.tool, run_dir)
            proj = procs[0]["cwd"]
            procs.append(dict(procs[0], stdout=procs[0]["stdout"] + "2",
                              stderr=procs[0]["stderr"] + "2"))
            job = os.path.join(run_dir, "job.json")
            with open(job, "w") as f:
                json.dump({"procs": procs, "sample": True, "nofile": 1024}, f)
            # Start early in a second so both runs read the same second.
            time.sleep(1.02 - (time.time() % 1.0))
            p = subprocess.run([PY, os.path.join(HERE, "measure.py"), job],
                               capture_output=True, text=True, timeout=wl.run_timeout,
                               start_new_session=True)
            m = json.loads(p.stdout)
            runs = os.listdir(os.path.join(proj, "out"))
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
    record (software clock: no hardware counters here), and callgrind."""
    cache, work = args.cache, args.work
    wl = WORKLOADS[args.workloads.split(",")[0]]
    out = os.path.join(cache, "profile", wl.key)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    data_root = ensure_data(cache, wl)
    rig = Rig(cache, work, args.time_limit)
    rig.start_server()
    rig.start_relay(wl)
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
    try:
        for name, wrap in variants:
            if wrap and not shutil.which(wrap[0]):
                log(f"  {name}: {wrap[0]} not installed, skipped")
                continue
            orig = client_spec

            def wrapped(client, wl_, tool, run_dir, wrap=wrap):
                procs, tree = orig(client, wl_, tool, run_dir)
                for p in procs:
                    p["argv"] = wrap + p["argv"]
                return procs, tree
            globals()["client_spec"] = wrapped
            saved = wl.run_timeout
            wl.run_timeout = saved * 10 if name == "callgrind" else saved
            try:
                r = run_client(TOOL, wl, args.tool, rig, work, data_root)
            finally:
                globals()["client_spec"] = orig
                wl.run_timeout = saved
            log(f"  {name}: " + (f"wall {r['wall']:.3f} s, CPU {r['cpu']:.3f} s "
                                 f"(user {r['user']:.3f}, sys {r['sys']:.3f}), "
                                 f"peak {r['mem']:.1f} MiB" if r.get("ok") else
                                 f"FAILED: {r.get('why')}"))
    finally:
        rig.stop()
    summarize_profile(out, wl)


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


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--workloads", default="W1,W2,W3,W4")
    ap.add_argument("--clients", default=",".join(CLIENTS))
    ap.add_argument("--tool", default=os.path.join(REPO, "build-bench", "vornatch"))
    ap.add_argument("--cache", default="/tmp/vornatch-bench")
    ap.add_argument("--work", required=True, help="scratch folder (a tmpfs)")
    ap.add_argument("--results", default=os.path.join(HERE, "RESULTS.md"))
    ap.add_argument("--time-limit", type=int, default=3600)
    ap.add_argument("--wait-idle", type=int, default=10,
                    help="seconds to wait for other load to pass before a round")
    ap.add_argument("--soak", action="store_true")
    ap.add_argument("--profile", action="store_true",
                    help="profile the tool on the first workload instead")
    ap.add_argument("--repeat", type=int, default=1, help="soak passes")
    args = ap.parse_args()
    check_netns()
    global BUILT_AT
    BUILT_AT = source_state()
    if args.soak:
        soak(args)
    elif args.profile:
        profile(args)
    else:
        bench(args)


if __name__ == "__main__":
    main()
