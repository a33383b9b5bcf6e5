#!/usr/bin/env python3
"""A local HTTP server for the program-folder scripts.

Usage: slow_server.py PORT ROOT [NAME=BYTES ...]
Files under ROOT are served whole. A request whose path ends in one of the
NAMEs gets BYTES bytes (announced in Content-Length) sent slowly, about
200 kB/s, so that its download is still running when a script looks at it.
"""
import http.server
import os
import socketserver
import sys
import time

ROOT = sys.argv[2]
SLOW = dict(arg.split("=", 1) for arg in sys.argv[3:])


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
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
        self.send_response(200)
        self.send_header("Content-Length", str(size))
        self.end_headers()
        chunk = b"x" * 10_000
        try:
            for _ in range(size // len(chunk)):
                self.wfile.write(chunk)
                time.sleep(0.05)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


Server(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
