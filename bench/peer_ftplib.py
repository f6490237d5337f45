#!/usr/bin/python3
"""What a user might script with the standard library: one thread per robot,
log in, list, then fetch every file in binary mode.

    peer_ftplib.py DEST NAME=HOST [NAME=HOST ...]
"""

import ftplib
import os
import resource
import sys
import threading

# Hundreds of robots at once need more descriptors than a login shell gives.
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

failures = []


def backup(dest, name, host):
    try:
        folder = os.path.join(dest, name)
        os.makedirs(folder, exist_ok=True)
        ftp = ftplib.FTP(host, timeout=60)
        ftp.login()
        names = ftp.nlst()
        ftp.voidcmd("TYPE I")
        for n in names:
            with open(os.path.join(folder, n), "wb") as f:
                ftp.retrbinary("RETR " + n, f.write, blocksize=65536)
        ftp.quit()
    except Exception as e:  # report and let the other robots go on
        failures.append(f"{name}: {e}")


def main():
    dest = sys.argv[1]
    threads = []
    for arg in sys.argv[2:]:
        name, host = arg.split("=", 1)
        t = threading.Thread(target=backup, args=(dest, name, host),
                             daemon=True)
        t.start()
        threads.append(t)
    for t in threads:
        t.join()
    for f in failures:
        print(f, file=sys.stderr)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
