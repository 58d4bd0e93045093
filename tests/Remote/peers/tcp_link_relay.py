#!/usr/bin/env python3
"""A relay on 127.0.0.1 that plays a slow or breaking link to a TCP server.

Usage: tcp_link_relay.py [--listen PORT] DIR TARGET_PORT LINK [LINK ...]

Listens on 127.0.0.1, on PORT or a free port (written to DIR/port either
way), and relays each accepted connection to 127.0.0.1:TARGET_PORT, the
n-th one as the n-th LINK says (the last LINK serves every later one). A LINK is RATE:CUT[:STALL]: the client's
bytes reach the server at most RATE bytes per second (0: as fast as they
come); after CUT of them (0: never) both sides are closed at once, as a
link that goes down; after STALL of them (0: never) nothing more is taken
from the client until DIR/release exists, as a link that stops moving. The
server's bytes pass unchanged. DIR/log gets one line per connection:
"n passed cut|closed"; DIR/stalled-n appears when connection n stalls.
"""
import os
import select
import socket
import sys
import threading
import time


def relay(n, client, server, rate, cut, stall, d):
    passed = 0
    start = time.monotonic()
    how = "closed"
    release = os.path.join(d, "release")
    try:
        while True:
            stalled = stall and passed >= stall and not os.path.exists(release)
            if stalled and not os.path.exists(os.path.join(d, "stalled-%d" % n)):
                open(os.path.join(d, "stalled-%d" % n), "w").close()
            r, _, _ = select.select([server] if stalled else [client, server], [], [], 0.05 if stalled else 120)
            if not r:
                if stalled:
                    continue
                break
            if not r:
                break
            if server in r:
                data = server.recv(65536)
                if not data:
                    break
                client.sendall(data)
            if client in r:
                want = 16384 if rate else 65536
                if cut:
                    want = min(want, cut - passed)
                if stall and passed < stall:
                    want = min(want, stall - passed)
                data = client.recv(want)
                if not data:
                    break
                server.sendall(data)
                passed += len(data)
                if cut and passed >= cut:
                    how = "cut"
                    break
                if rate:
                    # Paced from the start: the bytes so far are due no
                    # earlier than passed / rate seconds in.
                    due = start + passed / rate
                    wait = due - time.monotonic()
                    if wait > 0:
                        time.sleep(wait)
    except OSError:
        pass
    for s in (client, server):
        try:
            # RST, not FIN: a link that goes down says nothing more.
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        except OSError:
            pass
        s.close()
    with open(os.path.join(d, "log"), "a") as f:
        f.write("%d %d %s\n" % (n, passed, how))


def main():
    args = sys.argv[1:]
    listen = 0
    if args[0] == "--listen":
        listen = int(args[1])
        args = args[2:]
    d, target = args[0], int(args[1])
    links = [tuple(int(x) for x in s.split(":")) for s in args[2:]]
    lsock = socket.socket()
    lsock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    lsock.bind(("127.0.0.1", listen))
    lsock.listen(8)
    with open(os.path.join(d, "port.tmp"), "w") as f:
        f.write(str(lsock.getsockname()[1]))
    os.rename(os.path.join(d, "port.tmp"), os.path.join(d, "port"))
    n = 0
    while True:
        c, _ = lsock.accept()
        rate, cut, stall = (links[min(n, len(links) - 1)] + (0,))[:3]
        try:
            s = socket.create_connection(("127.0.0.1", target))
        except OSError:
            c.close()
            continue
        threading.Thread(target=relay, args=(n, c, s, rate, cut, stall, d), daemon=True).start()
        n += 1


if __name__ == "__main__":
    main()
