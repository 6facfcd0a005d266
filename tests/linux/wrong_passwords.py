#!/usr/bin/env python3
"""Sends wrong passwords to a /metrics server with basic authentication, as fast as its
answers come back, from several addresses at once.

wrong_passwords.py COUNT SOURCE HOST PORT

COUNT connections per address of SOURCE (comma-separated), each sending one request after
another on one kept-alive connection (a new one when the server closes it), every one with
another wrong password for the user prometheus, 20 ms after the last answer. On SIGTERM (or
after 120 s) it stops and prints one line:
    requests N refused R held H failed F
N answers in all, R of them 401, H 429, F connections that failed.
"""
import base64
import http.client
import signal
import sys
import threading
import time


def main():
    count, sources, host, port = int(sys.argv[1]), sys.argv[2].split(","), sys.argv[3], int(sys.argv[4])
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    counts = {"requests": 0, "refused": 0, "held": 0, "failed": 0}
    lock = threading.Lock()

    def add(key):
        with lock:
            counts[key] += 1

    def attacker(source, number):
        conn, n = None, 0
        while not stop.is_set():
            try:
                if conn is None:
                    conn = http.client.HTTPConnection(host, port, timeout=30, source_address=(source, 0))
                n += 1
                secret = base64.b64encode(f"prometheus:wrong-{number}-{n}".encode()).decode()
                conn.request("GET", "/metrics", headers={"Authorization": "Basic " + secret})
                response = conn.getresponse()
                response.read()
                add("requests")
                add({401: "refused", 429: "held"}.get(response.status, "requests"))
                if response.will_close:
                    conn.close()
                    conn = None
            except (OSError, http.client.HTTPException):
                add("failed")
                if conn:
                    conn.close()
                conn = None
                time.sleep(0.1)
            time.sleep(0.02)

    threads = [threading.Thread(target=attacker, args=(s, i), daemon=True) for s in sources for i in range(count)]
    for t in threads:
        t.start()
    stop.wait(120)
    print(f"requests {counts['requests']} refused {counts['refused']} held {counts['held']} failed {counts['failed']}",
          flush=True)


if __name__ == "__main__":
    main()
