"""One run of one client against the rig, measured and checked.

    client_processes(client, wl, tool, run_dir, wrap=()) -> (procs, tree)
        the processes of a run (measure.py's job entries; a client
        "vornatch:LABEL" runs the tool as "vornatch" does), each argv
        prefixed with wrap (a profiler, say), and a callable giving the
        folder the downloaded tree lands in
    write_job(run_dir, procs, sample) -> path of measure.py's job file
    run_client(client, wl, tool, rig, work, data_root, keep_tree=False,
               wrap=(), timeout=None) -> result
        runs it under measure.py (timeout defaults to wl.run_timeout)
        once every earlier run's folder is gone and the downloads' file
        system flushed, takes the rig's CPU around it, and diffs the tree
        against data_root (a run record the tool leaves beside it is
        checked against the source's files); result has "ok" and either
        the figures or "why"
    measured_run(job, rig, timeout) -> result
        the measured part of run_client: measure.py on the job, the rig's
        CPU around it, exit statuses checked; the tree is left as it is
    tree_problem(got, data_root) -> what is wrong with a downloaded tree
        (diff, then the run record), or None
"""

import hashlib
import json
import os
import shutil
import subprocess

from lib.common import HERE, PY, file_name
from lib.disk import flush
from lib.workloads import TOOL, client_kind, robot_host

MEASURE = os.path.join(HERE, "measure.py")
RECORD = "vornatch-run.json"
# The Destination's lock file, which every run of the tool shares.
LOCK = "vornatch.lock"


def run_folders(destination):
    """The run folders the tool made in `destination`: all but its lock
    file."""
    return sorted(n for n in os.listdir(destination) if n != LOCK)


def sha256_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(1 << 20):
            h.update(chunk)
    return h.hexdigest()


def listed_name(entry):
    """A record entry's name as the file system spells it (NameHex holds the
    bytes of a name that is not UTF-8)."""
    if "NameHex" in entry:
        return os.fsdecode(bytes.fromhex(entry["NameHex"]))
    return entry["Name"]


def record_problem(run, data_root):
    """What is wrong with the run record in `run` against the source tree
    data_root (one folder per robot, its files directly in it), or None.
    A tool that writes no record (an older one) has nothing to check."""
    path = os.path.join(run, RECORD)
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        record = json.load(f)
    if record.get("State") != "complete":
        return f"{RECORD}: State {record.get('State')!r}"
    for robot in record["Robots"]:
        src = os.path.join(data_root, listed_name(robot))
        want = {n: os.path.getsize(os.path.join(src, n)) for n in os.listdir(src)}
        got = {listed_name(f): f["Size"] for f in robot["Files"]}
        if robot["State"] != "complete" or got != want:
            return f"{RECORD}: robot {robot['Name']} not as in the source"
        for f in robot["Files"]:
            if f["SHA256"] != sha256_of(os.path.join(src, listed_name(f))):
                return f"{RECORD}: wrong SHA256 for {robot['Name']}/{f['Name']}"
    return None


def client_processes(client, wl, tool, run_dir, wrap=()):
    """The processes of one client run and the folder its tree lands in."""
    dest = os.path.join(run_dir, "dest")
    logs = os.path.join(run_dir, "logs")
    scratch = os.path.join(run_dir, "scratch")
    for d in (dest, logs, scratch):
        os.makedirs(d)
    robots = [(f"R{i}", robot_host(i)) for i in range(1, wl.robots + 1)]

    def proc(i, argv, cwd):
        return {"argv": list(wrap) + argv, "cwd": cwd,
                "stdout": os.path.join(logs, f"{i}.out"),
                "stderr": os.path.join(logs, f"{i}.err")}

    if client_kind(client) == TOOL:
        project = {"Destination": "out", "Version": "1.0.0",
                   "Robots": [{"Name": n, "Host": h} for n, h in robots]}
        with open(os.path.join(dest, "vornatch.json"), "w") as f:
            f.write(json.dumps(project, separators=(",", ":")))

        def tree():
            runs = run_folders(os.path.join(dest, "out"))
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


def write_job(run_dir, procs, sample):
    # Clients start with the soft descriptor limit of a login shell.
    job = os.path.join(run_dir, "job.json")
    with open(job, "w") as f:
        json.dump({"procs": procs, "sample": sample, "nofile": 1024}, f)
    return job


def run_client(client, wl, tool, rig, work, data_root, keep_tree=False,
               wrap=(), timeout=None):
    timeout = wl.run_timeout if timeout is None else timeout
    # A failed run leaves its tree: whichever client it was, it goes now.
    shutil.rmtree(os.path.join(work, "runs"), ignore_errors=True)
    run_dir = os.path.join(work, "runs", file_name(client))
    os.makedirs(run_dir)
    procs, tree = client_processes(client, wl, tool, run_dir, wrap)
    job = write_job(run_dir, procs, wl.sample)

    flush(work)
    rig.settle()
    r = measured_run(job, rig, timeout)
    if not r["ok"]:
        return r
    try:
        got = tree()
    except Exception as e:  # noqa: BLE001 - reported as a failed run
        r.update(ok=False, why=str(e))
        return r
    if problem := tree_problem(got, data_root):
        r.update(ok=False, why=problem)
    if not keep_tree:
        shutil.rmtree(run_dir, ignore_errors=True)
    return r


def measured_run(job, rig, timeout):
    """Runs measure.py on `job` with the rig's CPU taken around it: the
    figures and "ok", or "ok" False and "why" for a run that timed out or
    whose processes did not all exit 0 (the first one's last lines of
    standard error)."""
    relay0, server0 = rig.cpu()
    p = subprocess.Popen([PY, MEASURE, job],
                         stdout=subprocess.PIPE, start_new_session=True)
    try:
        out, _ = p.communicate(timeout=timeout)
        m = json.loads(out)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, 9)
        p.communicate(timeout=10)
        return {"ok": False, "why": f"timed out after {timeout} s"}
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
        with open(job) as f:
            stderr = json.load(f)["procs"][i]["stderr"]
        with open(stderr, errors="replace") as f:
            err = f.read()[-400:]
        r.update(ok=False, why=f"{len(bad)} process(es) failed, first exit "
                 f"{m['procs'][i]['status']}: {err.strip()}")
    else:
        r["ok"] = True
    return r


def tree_problem(got, data_root):
    """What is wrong with the downloaded tree `got` against data_root
    (the run record the tool leaves beside it checked against the source's
    files), or None."""
    d = subprocess.run(["diff", "-rq", "--no-dereference", "-x", RECORD, data_root, got],
                       capture_output=True, text=True, timeout=300)
    if d.returncode != 0:
        lines = d.stdout.splitlines()
        return (f"tree differs from the source ({len(lines)} "
                f"differences), e.g. {lines[:3]}")
    return record_problem(got, data_root)
