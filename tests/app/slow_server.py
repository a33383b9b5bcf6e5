#!/usr/bin/env python3
"""A local HTTP server for the program-folder scripts.

Usage: slow_server.py PORT ROOT [--ranges] [--log FILE] [NAME=BYTES ...]
       slow_server.py --content BYTES   (writes a slow file's bytes to stdout)
Files under ROOT are served whole. A request whose path ends in one of the
NAMEs gets BYTES bytes (announced in Content-Length) sent slowly, about
200 kB/s, so that its download is still running when a script looks at it.
Byte i of such a file is (i ^ i >> 8 ^ i >> 16) & 255: a piece written at
the wrong place shows. With --ranges those answers honour "Range: bytes=A-"
and "bytes=A-B"; with --log every request's path and Range header (or "-")
is appended to FILE.
"""
import http.server
import os
import re
import socketserver
import sys
import time


def content(size):
    return bytes((i ^ (i >> 8) ^ (i >> 16)) & 255 for i in range(size))


if sys.argv[1] == "--content":
    sys.stdout.buffer.write(content(int(sys.argv[2])))
    sys.exit(0)

ROOT = sys.argv[2]
ARGS = sys.argv[3:]
RANGES = "--ranges" in ARGS
LOG = ARGS[ARGS.index("--log") + 1] if "--log" in ARGS else None
SLOW = dict(arg.split("=", 1) for arg in ARGS if "=" in arg)
BODIES = {}


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if LOG:
            with open(LOG, "a") as f:
                f.write("%s %s\n" % (self.path, self.headers.get("Range", "-")))
        for name, size in SLOW.items():
            if self.path.endswith(name):
                return self.send_slowly(int(size))
        path = os.path.normpath(os.path.join(ROOT, self.path.lstrip("/")))
        if not path.startswith(ROOT) or not os.path.isfile(path):
            self.send_error(404)
            return
        with open(path, "rb") as f:
            data = f.read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        try:
            self.wfile.write(data)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def send_slowly(self, size):
        if size not in BODIES:
            BODIES[size] = content(size)
        body = BODIES[size]
        first, last = 0, size - 1
        m = re.fullmatch(r"bytes=(\d+)-(\d*)", self.headers.get("Range", "")) if RANGES else None
        if m and int(m.group(1)) < size:
            first = int(m.group(1))
            last = min(int(m.group(2)), size - 1) if m.group(2) else size - 1
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, size))
        else:
            self.send_response(200)
        if RANGES:
            self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Length", str(last - first + 1))
        self.end_headers()
        try:
            for at in range(first, last + 1, 10_000):
                self.wfile.write(body[at:min(at + 10_000, last + 1)])
                time.sleep(0.05)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


Server(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
