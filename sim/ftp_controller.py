#!/usr/bin/python3
"""Simulated robot controllers: read-only FTP servers that need no login.

Each --serve ADDRESS=FOLDER runs one server on ADDRESS, port --port (21 by
default), serving FOLDER. A new connection counts as logged in at once, as on
a controller, so a client may send PASV, NLST and RETR right after the
greeting. Prints "ready" on standard output once every server listens.

The servers stop by themselves: after --seconds, or as soon as standard input
ends when --stop-on-stdin-eof is given (so they die with the process that
started them).
"""

import argparse
import logging
import os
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
    for item in args.serve:
        address, _, folder = item.partition("=")
        server = FTPServer((address, args.port),
                           make_handler(os.path.abspath(folder)), ioloop=ioloop)
        # The connection limit counts every socket of the shared loop, the
        # listeners of all controllers included.
        server.max_cons = 0

    def stop_after_eof():
        sys.stdin.read()
        os._exit(0)

    if args.stop_on_stdin_eof:
        threading.Thread(target=stop_after_eof, daemon=True).start()
    threading.Timer(args.seconds, lambda: os._exit(0)).start()

    print("ready", flush=True)
    ioloop.loop(timeout=0.5)


if __name__ == "__main__":
    main()
