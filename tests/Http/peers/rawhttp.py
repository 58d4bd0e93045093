#!/usr/bin/env python3
"""A scripted HTTP peer on 127.0.0.1 for the client's tests.

Usage: rawhttp.py PORTFILE RECORDDIR SCRIPT.json [LISTENERS [CERT KEY]]

With CERT and KEY (PEM files) every connection is TLS (Python's ssl module,
the protocol versions it allows) and the steps work on the decrypted bytes.

With LISTENERS (default 1) ports, PORTFILE holds them comma-separated; the
connections of all of them share one count.

SCRIPT.json is a list with one entry per accepted connection (the last entry
repeats); each entry is a list of steps:
  ["head"]             read until the end of the request head (and record it)
  ["body", n]          read n more request bytes (recorded after the head)
  ["send", "text"]     send the text (latin-1), all at once
  ["drip", "text"]     send the text one byte per write
  ["trickle", "text", seconds]
                       send the text one byte at a time, waiting seconds
                       before each byte
  ["repeat", "text", seconds, count]
                       send the text count times, waiting seconds before each
  ["file", "path"]     send the bytes of a file
  ["sleep", seconds]   wait
  ["keep"]             read the next request on the same connection: the
                       following steps apply to it
  ["reset"]            close with SO_LINGER 0 (the client sees a reset)
  ["close"]            close normally (also the end of every script)
The request bytes of connection N are written to RECORDDIR/record.N.
"""
import json
import os
import socket
import ssl
import struct
import sys
import threading
import time


def serve(conn, index, steps, record_dir, ctx=None):
    data = b""
    try:
        if ctx is not None:
            conn = ctx.wrap_socket(conn, server_side=True)
        for step in steps:
            kind = step[0]
            if kind in ("head", "keep"):
                while b"\r\n\r\n" not in data:
                    more = conn.recv(65536)
                    if not more:
                        break
                    data += more
            elif kind == "body":
                want = data.index(b"\r\n\r\n") + 4 + step[1]
                while len(data) < want:
                    more = conn.recv(65536)
                    if not more:
                        break
                    data += more
            elif kind == "send":
                conn.sendall(step[1].encode("latin-1"))
            elif kind == "drip":
                for b in step[1].encode("latin-1"):
                    conn.sendall(bytes([b]))
                    time.sleep(0.001)
            elif kind == "trickle":
                for b in step[1].encode("latin-1"):
                    time.sleep(step[2])
                    conn.sendall(bytes([b]))
            elif kind == "repeat":
                for _ in range(step[3]):
                    time.sleep(step[2])
                    conn.sendall(step[1].encode("latin-1"))
            elif kind == "file":
                with open(step[1], "rb") as f:
                    conn.sendall(f.read())
            elif kind == "sleep":
                time.sleep(step[1])
            elif kind == "reset":
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                break
            elif kind == "close":
                break
            if kind in ("head", "keep", "body"):
                # Written aside and renamed: a reader never sees it half done.
                tmp = os.path.join(record_dir, "record.%d.tmp" % index)
                with open(tmp, "wb") as f:
                    f.write(data)
                os.replace(tmp, os.path.join(record_dir, "record.%d" % index))
            if kind == "keep":
                data = data[data.index(b"\r\n\r\n") + 4:]
    except OSError:
        pass
    finally:
        conn.close()


def main():
    port_file, record_dir, script = sys.argv[1:4]
    with open(script) as f:
        scripts = json.load(f)
    count = int(sys.argv[4]) if len(sys.argv) > 4 else 1
    ctx = None
    if len(sys.argv) > 6:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(sys.argv[5], sys.argv[6])
    listeners = []
    for _ in range(count):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)
        listeners.append(listener)
    tmp = port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(",".join(str(l.getsockname()[1]) for l in listeners))
    os.rename(tmp, port_file)
    lock = threading.Lock()
    counter = [0]

    def accept_loop(listener):
        while True:
            conn, _ = listener.accept()
            with lock:
                index = counter[0]
                counter[0] += 1
            steps = scripts[min(index, len(scripts) - 1)]
            threading.Thread(target=serve, args=(conn, index, steps, record_dir, ctx), daemon=True).start()

    for l in listeners[1:]:
        threading.Thread(target=accept_loop, args=(l,), daemon=True).start()
    accept_loop(listeners[0])


if __name__ == "__main__":
    main()
