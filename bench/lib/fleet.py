"""The simulated fleet for very many robots: bench/fleet (one epoll process
on port 21 of every loopback address), what each robot holds, and the check
of a downloaded tree against it.

    Fleet(cache, work, limit, files, delay_ms)
                            .start(); .reset() before a run;
                            .report(path) -> (times, header) after it;
                            .cpu() -> seconds so far; .stop()
    file_name(j), content(addr, j)
                            robot addr's j-th file, by the rule bench/fleet
                            uses (the two must change together)
    fleet_bytes(hosts, files) -> total bytes the robots hold
    check_tree(root, robots, files) -> (whole, problems)
                            robots: [(name, addr)]; whole counts the robot
                            folders that hold exactly their files, byte for
                            byte; problems, a few examples of what is wrong
    first_bytes(times, hosts, t0) -> figures on when each robot's first data
                            byte went out, in seconds from t0
"""

import ipaddress
import os
import select
import statistics
import subprocess
import sys

from lib.common import log
from lib.rig import preexec_server, proc_cpu

STEMS = ["main", "numreg", "posreg", "errall", "system"]
EXTS = [".tp", ".vr", ".vr", ".ls", ".sv"]


def file_name(j):
    return STEMS[j % 5] + (str(j // 5) if j >= 5 else "") + EXTS[j % 5]


def file_size(addr, j):
    a = int(ipaddress.IPv4Address(addr))
    return 1024 + ((a * 2654435761 + j * 40503) & 0xFFFFFFFF) % 3072


def content(addr, j):
    size = file_size(addr, j)
    prefix = f"robot {addr} file {file_name(j)} line "
    out = []
    have = n = 0
    while have < size:
        line = f"{prefix}{n}\n"
        out.append(line)
        have += len(line)
        n += 1
    return "".join(out).encode()[:size]


def fleet_bytes(hosts, files):
    return sum(file_size(h, j) for h in hosts for j in range(files))


def check_tree(root, robots, files):
    """Each robot's folder must hold its files and nothing else (a leftover
    temporary file counts as wrong)."""
    want_names = {file_name(j): j for j in range(files)}
    whole = 0
    problems = []
    try:
        present = set(os.listdir(root)) if root else set()
    except OSError:
        present = set()
    for name, addr in robots:
        if name not in present:
            if len(problems) < 3:
                problems.append(f"{name}: no folder")
            continue
        folder = os.path.join(root, name)
        got = set(os.listdir(folder))
        bad = []
        missing = sorted(set(want_names) - got)
        extra = sorted(got - set(want_names))
        if missing:
            bad.append("missing " + ", ".join(missing))
        if extra:
            bad.append("extra " + ", ".join(extra))
        for n in sorted(got & set(want_names)):
            with open(os.path.join(folder, n), "rb") as f:
                if f.read() != content(addr, want_names[n]):
                    bad.append(n + " differs")
        if bad:
            if len(problems) < 3:
                problems.append(f"{name}: {'; '.join(bad)}")
        else:
            whole += 1
    return whole, problems


def first_bytes(times, hosts, t0):
    """From the fleet's report: when each robot's first data byte was sent,
    from t0 (the tool's start), and how many robots were served at all."""
    got = sorted(times[h]["first_byte"] - t0 for h in hosts
                 if h in times and times[h]["first_byte"] > 0)
    fig = {"served": len(got), "robots": len(hosts)}
    if got:
        fig.update(first=got[0], median=statistics.median(got),
                   p90=got[min(len(got) - 1, int(0.9 * len(got)))], last=got[-1])
    done = [times[h]["done"] - t0 for h in hosts if h in times and times[h]["done"] > 0]
    fig["last_done"] = max(done) if done else None
    acc = [times[h]["accepted"] - t0 for h in hosts if h in times and times[h]["accepted"] > 0]
    fig["last_connected"] = max(acc) if acc else None
    return fig


def raise_backlog():
    """Ten thousand clients connect within a moment: the accept queue and
    the queue of half-open connections must hold them, or dropped
    handshakes cost the clients seconds of retransmission. Both settings
    belong to the bench's private network namespace."""
    for path, value in (("/proc/sys/net/core/somaxconn", 65535),
                        ("/proc/sys/net/ipv4/tcp_max_syn_backlog", 65535)):
        try:
            with open(path, "w") as f:
                f.write(str(value))
        except OSError as e:
            log(f"  note: cannot set {path}: {e}")


class Fleet:
    def __init__(self, cache, work, limit, files, delay_ms=0):
        self.bin = os.path.join(cache, "bin", "fleet")
        self.work = work
        self.limit = limit
        self.files = files
        self.delay_ms = delay_ms
        self.proc = None

    def start(self):
        raise_backlog()
        self.err = os.path.join(self.work, "fleet.err")
        self.proc = subprocess.Popen(
            [self.bin, "--files", str(self.files), "--delay", str(self.delay_ms),
             "--seconds", str(self.limit)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
            stderr=open(self.err, "w"), preexec_fn=preexec_server(1 << 20))
        if self._answer(20) != "ready":
            self.stop()
            with open(self.err) as f:
                sys.exit("fleet did not start (is something else on port 21?): "
                         + f.read().strip())

    def _answer(self, seconds):
        ready, _, _ = select.select([self.proc.stdout], [], [], seconds)
        return self.proc.stdout.readline().strip() if ready else ""

    def _command(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        got = self._answer(60)
        if got != "ok":
            raise RuntimeError(f"fleet: {line!r} answered {got!r}")

    def reset(self):
        self._command("reset")

    def report(self, path):
        """{addr: {accepted, first_byte, done, files, sessions}} and the
        header's counts (sessions, refused)."""
        self._command(f"report {path}")
        times = {}
        header = {}
        with open(path) as f:
            for line in f:
                w = line.split()
                if line.startswith("#"):
                    header = {w[i]: int(w[i + 1]) for i in range(1, len(w) - 1, 2)}
                    continue
                times[w[0]] = {"accepted": float(w[1]), "first_byte": float(w[2]),
                               "done": float(w[3]), "files": int(w[4]),
                               "sessions": int(w[5])}
        return times, header

    def cpu(self):
        return proc_cpu(self.proc.pid)

    def stop(self):
        if not self.proc:
            return
        self.proc.stdin.close()  # the fleet ends at its input's end
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(timeout=5)
        self.proc = None
