"""What the machine allows apart from any client: the loopback ceiling and
how busy the cores are with work that is not the benchmark's.

    loopback_limits(work, kind="tmpfs") -> (limit, file_limit)
        single-stream loopback bytes/s, plain and received into a file on the
        downloads' file system, of that kind (None where iperf3 failed);
        logs both
    loopback_limit(work, to_file=False) -> bytes/s or None
    busy_share(seconds=0.3) -> share of all cores busy over a short pause
    wait_idle(seconds) -> busy share once other load has passed, or once
        seconds are up
"""

import json
import os
import subprocess
import time

from lib.common import MiB, log
from lib.rig import preexec_server

IDLE = 0.1  # busy share under which the machine counts as idle


def loopback_limits(work, kind="tmpfs"):
    log("Loopback limit (iperf3, one stream, 3 s) ...")
    limit = loopback_limit(work)
    log(f"  {limit * 8 / 1e9:.1f} Gbit/s = {limit / MiB:.0f} MiB/s" if limit else "  unknown")
    file_limit = loopback_limit(work, to_file=True)
    into = "a tmpfs file" if kind == "tmpfs" else f"a file on {kind}"
    log(f"  into {into}: {file_limit / MiB:.0f} MiB/s" if file_limit else "  unknown")
    return limit, file_limit


def loopback_limit(work, to_file=False):
    """Single-stream TCP throughput over loopback, bytes per second; with
    to_file, the receiver writes what it gets into a file on the downloads'
    file system, which is the ceiling for a download."""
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


def wait_idle(seconds):
    """Other work on the machine skews every figure: gives it a moment to
    pass, then measures what is left."""
    end = time.monotonic() + seconds
    while busy_share() > IDLE and time.monotonic() < end:
        pass
    return busy_share()
