#!/usr/bin/env python3
"""Holds HTTP connections open against a server, as a careless or hostile client would.

hold_connections.py MODE COUNT SOURCE HOST PORT

MODE idle: COUNT connections that send nothing. MODE slow: COUNT connections that each
send one byte of a request's headers a second, never ending them. The connections come
from the addresses of SOURCE (comma-separated), in turn. Once they are all open it prints
"ready"; on SIGTERM (or after 120 s) they are closed and one line is printed:
    opened N cut M longest S
N connections opened, M of them ended by the server, S the longest life in seconds of
one the server ended.
"""
import resource
import select
import signal
import socket
import sys
import time

HEADERS = b"GET /metrics HTTP/1.1\r\nHost: tavd\r\nX-Slow: " + b"a" * 4096


def main():
    mode, count, source, host, port = sys.argv[1:6]
    count, port = int(count), int(port)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, count + 64)), hard))
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    opened = []  # [socket, opened at, bytes sent]
    sources = source.split(",")
    for i in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind((sources[i % len(sources)], 0))
        s.connect((host, port))
        s.setblocking(False)
        opened.append([s, time.monotonic(), 0])
    print("ready", flush=True)
    live = {entry[0]: entry for entry in opened}
    lives = []
    deadline = time.monotonic() + 120
    next_byte = time.monotonic()
    while not stop and time.monotonic() < deadline:
        poller = select.poll()
        for s in live:
            poller.register(s, select.POLLIN)
        by_fd = {s.fileno(): s for s in live}
        for fd, _ in poller.poll(200) if live else []:
            s = by_fd[fd]
            try:
                ended = s.recv(65536) == b""
            except (ConnectionResetError, BrokenPipeError):
                ended = True
            if ended or mode == "slow":  # an answer to half a request is an end too
                lives.append(time.monotonic() - live[s][1])
                del live[s]
        if not live:
            time.sleep(0.2)
        if mode == "slow" and time.monotonic() >= next_byte:
            next_byte += 1
            for s, entry in list(live.items()):
                try:
                    s.send(HEADERS[entry[2]:entry[2] + 1])
                    entry[2] += 1
                except OSError:
                    lives.append(time.monotonic() - entry[1])
                    del live[s]
    for entry in opened:
        entry[0].close()
    print("opened %d cut %d longest %.1f" % (len(opened), len(lives), max(lives, default=0)))


if __name__ == "__main__":
    main()
