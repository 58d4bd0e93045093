#!/usr/bin/env python3
"""A relay between the SSH client and sshd that damages one byte.

Usage: ssh_flip_relay.py DIR TARGET_PORT OFFSET [OFFSET ...]

Listens on 127.0.0.1 (port written to DIR/port) and serves one connection
per OFFSET, in order, each relayed to 127.0.0.1:TARGET_PORT. From the server
it reads the identification line and the unprotected packets (RFC 4253
section 6) up to and including NEWKEYS (21), passing them on unchanged;
in the protected bytes that follow, the byte at OFFSET is XORed with 0x80.
"""
import os
import select
import socket
import struct
import sys


def relay(client, server, offset):
    buf = b""
    # Server side: identification line, then plain packets up to NEWKEYS.
    state = "ident"
    protected = -1  # bytes of the protected stream passed so far
    socks = [client, server]
    while True:
        r, _, _ = select.select(socks, [], [], 60)
        if not r:
            return
        for s in r:
            data = s.recv(65536)
            if not data:
                return
            if s is client:
                server.sendall(data)
                continue
            if protected >= 0:
                if protected <= offset < protected + len(data):
                    i = offset - protected
                    data = data[:i] + bytes([data[i] ^ 0x80]) + data[i + 1:]
                protected += len(data)
                client.sendall(data)
                continue
            buf += data
            out = b""
            while True:
                if state == "ident":
                    if b"\r\n" not in buf:
                        break
                    i = buf.index(b"\r\n") + 2
                    out, buf = out + buf[:i], buf[i:]
                    state = "plain"
                    continue
                if len(buf) < 6:
                    break
                n = struct.unpack(">I", buf[:4])[0]
                if len(buf) < n + 4:
                    break
                msg = buf[5]
                out, buf = out + buf[:n + 4], buf[n + 4:]
                if msg == 21:
                    state = "protected"
                    break
            client.sendall(out)
            if state == "protected":
                protected = 0
                if buf:
                    data, buf = buf, b""
                    if offset < len(data):
                        data = data[:offset] + bytes([data[offset] ^ 0x80]) + data[offset + 1:]
                    protected = len(data)
                    client.sendall(data)


def main():
    d, target = sys.argv[1], int(sys.argv[2])
    lsock = socket.socket()
    lsock.bind(("127.0.0.1", 0))
    lsock.listen(4)
    lsock.settimeout(120)
    with open(os.path.join(d, "relay.tmp"), "w") as f:
        f.write(str(lsock.getsockname()[1]))
    os.rename(os.path.join(d, "relay.tmp"), os.path.join(d, "relayport"))
    for off in sys.argv[3:]:
        try:
            c, _ = lsock.accept()
        except socket.timeout:
            return
        s = socket.create_connection(("127.0.0.1", target))
        try:
            relay(c, s, int(off))
        except OSError:
            pass
        c.close()
        s.close()


if __name__ == "__main__":
    main()
