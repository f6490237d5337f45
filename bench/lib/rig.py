"""The simulated controllers: one vsftpd for the whole run on port 2121 of
every loopback address, and bench/relay in front of it on 127.0.x.y:21, one
address per robot.

    check_netns()           exits unless this is a private network namespace
    Rig(cache, work, limit) .start_server() once; .start_relay(wl) per
                            workload; .cpu() -> (relay, server) seconds so far;
                            .settle() waits for sessions to end; .stop()
    preexec_server(nofile)  for servers of ours: die with us, own process
                            group, nofile descriptors
    proc_cpu(pid, children) a process's CPU seconds from /proc
"""

import os
import select
import socket
import subprocess
import sys
import time

CLK = os.sysconf("SC_CLK_TCK")
UPSTREAM_PORT = 2121


def check_netns():
    with open("/proc/self/net/dev") as f:
        links = sorted(line.split(":")[0].strip() for line in f.readlines()[2:])
    if links != ["lo"]:
        sys.exit(f"bench.py must run in a private network namespace (found {links}); "
                 "use bench/run.sh")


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
