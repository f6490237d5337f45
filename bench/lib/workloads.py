"""The workloads, the clients compared, and the controller data they read.

    WORKLOADS            key -> Workload (robots, generator arguments,
                         per-run timeout, whether to sample fds/threads;
                         fleet_files > 0: served by bench/fleet, that many
                         files per robot, nothing generated on disk, each
                         answer fleet_delay ms late)
    CLIENTS, TOOL        every client name; the one the others are compared to
    tool_clients(labels) -> the client names of the tools given: TOOL for
                         one, "vornatch:LABEL" for each of several
    client_kind(name)    the client a name runs: TOOL for "vornatch:LABEL"
    robot_host(i)        robot i's controller address (as the relay assigns)
    ensure_data(cache, wl) -> root
                         generates wl's controller folders under cache once,
                         warms the page cache, sets wl.files and wl.bytes
"""

import json
import os
import random
import shutil
import subprocess
import sys

from lib.common import MiB, PY, REPO, log
from lib.disk import flush


class Workload:
    def __init__(self, key, title, robots, gen, run_timeout, sample=False, fleet_files=0,
                 fleet_delay=0):
        self.key = key
        self.title = title
        self.robots = robots
        self.gen = gen
        self.run_timeout = run_timeout
        self.sample = sample
        self.fleet_files = fleet_files
        self.fleet_delay = fleet_delay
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
    # The tool alone, under the bench's own open-files limits and under
    # 1024; one simulated fleet serves every robot (bench/fleet).
    "W5K": Workload("W5K", "many robots, one fleet: 1,000 robots x 5 files", 1000,
                    None, 180, sample=True, fleet_files=5),
    "W5": Workload("W5", "many robots, one fleet: 10,000 robots x 5 files", 10000,
                   None, 420, sample=True, fleet_files=5),
    # The same with slow controllers: each answer 20 ms late, so a robot
    # takes a quarter of a second and a client has many at work at once.
    "W5KS": Workload("W5KS", "slow controllers: 1,000 robots x 5 files, answers 20 ms late",
                     1000, None, 180, sample=True, fleet_files=5, fleet_delay=20),
    "W5S": Workload("W5S", "slow controllers: 10,000 robots x 5 files, answers 20 ms late",
                    10000, None, 420, sample=True, fleet_files=5, fleet_delay=20),
    "SOAK": Workload("SOAK", "soak: 200 robots x 200 files", 200,
                     ["--files", "200", "--big", "0"], 600, sample=True),
}

CLIENTS = ["vornatch", "lftp", "wget", "curl", "ftplib"]
TOOL = "vornatch"


def tool_clients(labels):
    """With several tools each runs as a client of its own, named after
    its label; one tool is the client "vornatch" as it always was."""
    return [TOOL] if len(labels) == 1 else [f"{TOOL}:{label}" for label in labels]


def client_kind(name):
    return name.partition(":")[0]


def robot_host(i):
    """Robot i's controller address; the relay uses the same rule. Robot
    10,000 is 127.0.39.251: no address ends in .0, .1 or .255."""
    k = i - 1
    return f"127.0.{k // 250}.{k % 250 + 2}"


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
        # On the disk now, rather than written back while clients run.
        flush(root)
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
    os.makedirs(folder)
    rng = random.Random(4242)
    for i in range(count):
        with open(os.path.join(folder, f"backup{i + 1:02d}.zip"), "wb") as f:
            left = size
            while left:
                n = min(left, 16 * MiB)
                f.write(rng.randbytes(n))
                left -= n
