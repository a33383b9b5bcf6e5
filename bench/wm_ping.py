#!/usr/bin/env python3
"""How long a window's event loop takes to answer: sends the window manager's
ping (_NET_WM_PING) to it every interval and times each echo on the root
window, which Qt sends from its event loop. Prints the count, the number
unanswered, the median and the longest round trip in milliseconds.
usage: wm_ping.py WINDOW-ID INTERVAL-MS SECONDS"""
import ctypes
import select
import sys
import time

x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XPending.argtypes = [ctypes.c_void_p]
x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
x.XConnectionNumber.argtypes = [ctypes.c_void_p]


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]


CLIENT_MESSAGE = 33
# Qt echoes the ping to the root window with StructureNotify (and
# SubstructureRedirect, which only a window manager may select).
STRUCTURE_NOTIFY = 1 << 17


def main():
    window, interval, seconds = int(sys.argv[1], 0), int(sys.argv[2]) / 1000.0, float(sys.argv[3])
    d = x.XOpenDisplay(None)
    if not d:
        sys.exit("no display")
    root = x.XDefaultRootWindow(d)
    protocols = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
    ping = x.XInternAtom(d, b"_NET_WM_PING", 0)
    x.XSelectInput(d, root, STRUCTURE_NOTIFY)
    fd = x.XConnectionNumber(d)
    sent = {}
    trips = []
    seq = 0
    end = time.monotonic() + seconds
    next_send = time.monotonic()
    ev = Event()
    while True:
        now = time.monotonic()
        if now >= end + 2.0 or (now >= end and not sent):
            break
        if now >= next_send and now < end:
            seq += 1
            out = Event()
            out.xclient.type = CLIENT_MESSAGE
            out.xclient.window = window
            out.xclient.message_type = protocols
            out.xclient.format = 32
            out.xclient.data[0] = ping
            out.xclient.data[1] = seq  # the timestamp field carries the sequence
            out.xclient.data[2] = window
            x.XSendEvent(d, window, 0, 0, ctypes.byref(out))
            x.XFlush(d)
            sent[seq] = now
            next_send += interval
        while x.XPending(d):
            x.XNextEvent(d, ctypes.byref(ev))
            c = ev.xclient
            if ev.type == CLIENT_MESSAGE and c.message_type == protocols and c.data[0] == ping and c.data[1] in sent:
                trips.append((time.monotonic() - sent.pop(c.data[1])) * 1000)
        select.select([fd], [], [], max(0.0, min(next_send, end + 2.0) - time.monotonic()))
    trips.sort()
    median = trips[len(trips) // 2] if trips else -1
    longest = trips[-1] if trips else -1
    print("pings=%d unanswered=%d median_ms=%.1f longest_ms=%.1f" % (seq, len(sent), median, longest))


if __name__ == "__main__":
    main()
