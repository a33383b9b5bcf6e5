#!/usr/bin/env python3
"""Serves one file over HTTP/1.1 on 127.0.0.1 with sendfile, so that the
server is never the slower end of a client comparison. Prints the port.
Given a folder instead, serves the file of that folder the path names."""
import os
import socket
import sys
import threading


def handle(conn, path):
    with conn:
        request = b""
        while b"\r\n\r\n" not in request:
            data = conn.recv(65536)
            if not data:
                return
            request += data
        if os.path.isdir(path):
            name = request.split(b" ")[1].decode().rsplit("/", 1)[-1]
            path = os.path.join(path, os.path.basename(name))
        size = os.path.getsize(path)
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\n"
                     b"Content-Length: %d\r\nConnection: close\r\n\r\n" % size)
        with open(path, "rb") as f:
            conn.sendfile(f)


def main():
    path = sys.argv[1]
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(8)
    print(server.getsockname()[1], flush=True)
    while True:
        conn, _ = server.accept()
        threading.Thread(target=handle, args=(conn, path), daemon=True).start()


if __name__ == "__main__":
    main()
