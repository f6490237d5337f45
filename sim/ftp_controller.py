#!/usr/bin/python3
"""Simulated robot controllers: read-only FTP servers that need no login.

Each --serve ADDRESS=FOLDER runs one server on ADDRESS, port --port (21 by
default), serving FOLDER. A new connection counts as logged in at once, as on
a controller, so a client may send PASV, NLST and RETR right after the
greeting. Prints "ready PORT" on standard output once every server listens.
With --port 0 the servers take one port that is free on all their addresses,
and that line tells which.

The servers stop by themselves: after --seconds, or as soon as standard input
ends when --stop-on-stdin-eof is given (so they die with the process that
started them).
"""

import argparse
import errno
import logging
import os
import socket
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.ioloop import IOLoop
from pyftpdlib.servers import FTPServer


class LoggedInHandler(FTPHandler):
    """Treats every new connection as the anonymous user, already logged in."""

    banner = "Robot controller FTP server ready."

    def handle(self):
        super().handle()
        if self._closed or self._closing:
            return
        self.username = "anonymous"
        self.authenticated = True
        self.fs = self.abstracted_fs(self.home, self)


def make_handler(folder):
    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(folder, perm="elr")  # list and read only
    return type("Handler", (LoggedInHandler,),
                {"authorizer": authorizer, "home": folder})


def listen_all(addresses, port):
    """Listening sockets on every address, all on one port; for port 0 a
    port that the first address got from the system and the others could
    bind as well. Returns (sockets, port)."""
    # A port the system gave on one address may be taken on another: then
    # all sockets are given back and the system is asked again.
    for _ in range(50):
        socks = []
        try:
            for address in addresses:
                s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                socks.append(s)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                s.bind((address, port if port or len(socks) == 1 else bound))
                s.listen(100)
                bound = s.getsockname()[1]
            return socks, bound
        except OSError as e:
            for s in socks:
                s.close()
            if port or e.errno != errno.EADDRINUSE or len(socks) == 1:
                e.address = address
                raise
    raise OSError(errno.EADDRINUSE, "no port free on all of " + ", ".join(addresses))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--serve", action="append", required=True,
                        metavar="ADDRESS=FOLDER")
    parser.add_argument("--port", type=int, default=21)
    parser.add_argument("--seconds", type=float, default=600)
    parser.add_argument("--stop-on-stdin-eof", action="store_true")
    args = parser.parse_args()

    logging.basicConfig(level=logging.ERROR)
    logging.getLogger("pyftpdlib").setLevel(logging.ERROR)

    ioloop = IOLoop.instance()
    serve = [item.partition("=")[::2] for item in args.serve]
    try:
        socks, port = listen_all([address for address, _ in serve], args.port)
    except OSError as e:
        # One line that names the address, instead of a traceback.
        sys.exit("cannot listen on port %d of %s: %s"
                 % (args.port, getattr(e, "address", "these addresses"),
                    e.strerror or e))
    for sock, (_, folder) in zip(socks, serve):
        server = FTPServer(sock, make_handler(os.path.abspath(folder)), ioloop=ioloop)
        # The connection limit counts every socket of the shared loop, the
        # listeners of all controllers included.
        server.max_cons = 0

    def stop_after_eof():
        sys.stdin.read()
        os._exit(0)

    if args.stop_on_stdin_eof:
        threading.Thread(target=stop_after_eof, daemon=True).start()
    threading.Timer(args.seconds, lambda: os._exit(0)).start()

    print("ready", port, flush=True)
    ioloop.loop(timeout=0.5)


if __name__ == "__main__":
    main()
