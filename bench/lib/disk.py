"""The file system the downloads go to, which bench/run.sh mounts on --work
(its --disk): a tmpfs, or ext4 on a loop device whose image is on the disk.

    KINDS        the kinds --disk chooses from
    downloads_fs(work, kind) -> what it is, for the tables: "a tmpfs", or
        "ext4 on a loop device (image on /dev/vda)"; exits unless work is on
        a file system of that kind
    flush(path)  writes back the dirty data of the file system that holds
                 path (syncfs)
"""

import ctypes
import os
import subprocess
import sys

KINDS = ("tmpfs", "ext4")


def mount_of(path):
    """(fstype, source) of the file system that holds path (the one seen
    there, of several mounted on top of each other)."""
    out = subprocess.run(["df", "--output=fstype,source", path],
                         capture_output=True, text=True).stdout.splitlines()
    fields = out[-1].split() if len(out) == 2 else []
    return tuple(fields) if len(fields) == 2 else (None, None)


def downloads_fs(work, kind):
    fstype, source = mount_of(work)
    if fstype != kind:
        sys.exit(f"bench.py: {work} is on {fstype} ({source}), not {kind}; use bench/run.sh")
    if kind == "tmpfs":
        return "a tmpfs"
    back = subprocess.run(["losetup", "-n", "-O", "BACK-FILE", source],
                          capture_output=True, text=True).stdout.strip()
    if not back:
        return f"{kind} on {source}"
    # A deleted image is shown as "PATH (deleted)"; its folder is what counts.
    _, disk = mount_of(os.path.dirname(back))
    return f"{kind} on a loop device (image on {disk})"


def flush(path):
    """Writes back the dirty data of the file system that holds path: what
    earlier runs wrote, and the deletion of their trees, so that none of it
    is written back during the next run and counted in its figures (next to
    nothing on a tmpfs). A run pays for its own writes only as far as it
    waits for them itself (fsync, syncfs)."""
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        if ctypes.CDLL(None, use_errno=True).syncfs(fd) != 0:
            e = ctypes.get_errno()
            raise OSError(e, f"syncfs {path}: {os.strerror(e)}")
    finally:
        os.close(fd)
