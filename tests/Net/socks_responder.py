#!/usr/bin/env python3
"""A scripted SOCKS proxy for the stream's SOCKS tests (standard library only).

usage: socks_responder.py PORT_FILE RECORD_FILE CASE [CASE ...]

Binds 127.0.0.1:0 and writes its port to PORT_FILE. Then, for each CASE in
turn, accepts one client, reads its requests in protocol order (SOCKS4/4a,
or the SOCKS5 greeting, RFC 1929 credentials and request), records every
byte read as hex in RECORD_FILE.N (N counts the cases from 0; rewritten
after each read, before any reply goes out) and answers as the case says.
Nothing is ever connected to the requested target.
"""
import os
import socket
import sys
import time

GRANT4 = b"\x00\x5a" + bytes(6)
OK5_IPV4 = b"\x05\x00\x00\x01" + bytes(4) + b"\x00\x00"
HELLO = b"HELLO"


class Client:
    def __init__(self, conn, record_file):
        self.conn = conn
        self.record_file = record_file
        self.record = bytearray()

    def save(self):
        tmp = self.record_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(self.record.hex())
        os.replace(tmp, self.record_file)

    def read(self, n):
        data = b""
        while len(data) < n:
            chunk = self.conn.recv(n - len(data))
            if not chunk:
                raise EOFError
            data += chunk
        self.record.extend(data)
        self.save()
        return data

    def read_until_nul(self):
        while self.read(1) != b"\x00":
            pass

    def send(self, data):
        self.conn.sendall(data)

    # SOCKS4: version, command, port, address, user id, NUL; for 4a
    # (address 0.0.0.x, x != 0) the host name and a NUL follow.
    def socks4_request(self):
        head = self.read(8)
        self.read_until_nul()
        if head[4:7] == b"\x00\x00\x00" and head[7] != 0:
            self.read_until_nul()

    # RFC 1928 section 3.
    def greeting(self):
        count = self.read(2)[1]
        self.read(count)

    # RFC 1929 section 2.
    def credentials(self):
        self.read(1)
        self.read(self.read(1)[0])
        self.read(self.read(1)[0])

    # RFC 1928 section 4.
    def request(self):
        atyp = self.read(4)[3]
        if atyp == 1:
            self.read(4)
        elif atyp == 4:
            self.read(16)
        elif atyp == 3:
            self.read(self.read(1)[0])
        else:
            raise EOFError
        self.read(2)


def socks4_grant(c):
    c.socks4_request()
    c.send(GRANT4 + HELLO)


def socks4_bad_version(c):
    c.socks4_request()
    c.send(b"\x04\x5a" + bytes(6))


def socks5_grant(c):
    c.greeting()
    c.send(b"\x05\x00")
    c.request()
    c.send(OK5_IPV4 + HELLO)


def socks5_auth_grant(c):
    c.greeting()
    c.send(b"\x05\x02")
    c.credentials()
    c.send(b"\x01\x00")
    c.request()
    c.send(OK5_IPV4 + HELLO)


def socks5_method_02(c):
    c.greeting()
    c.send(b"\x05\x02")


def socks5_method_ff(c):
    c.greeting()
    c.send(b"\x05\xff")


def socks5_bad_version(c):
    c.greeting()
    c.send(b"\x04\x00")


def socks5_refused(c):
    c.greeting()
    c.send(b"\x05\x00")
    c.request()
    c.send(b"\x05\x01\x00\x01" + bytes(6))


def socks5_atyp2(c):
    c.greeting()
    c.send(b"\x05\x00")
    c.request()
    c.send(b"\x05\x00\x00\x02" + bytes(6))


def socks5_empty_domain(c):
    c.greeting()
    c.send(b"\x05\x00")
    c.request()
    # A bound name of length 0: exactly the two port bytes follow.
    c.send(b"\x05\x00\x00\x03\x00" + b"\x12\x34" + HELLO)


def socks5_cut_domain(c):
    c.greeting()
    c.send(b"\x05\x00")
    c.request()
    c.send(b"\x05\x00\x00\x03\xff" + b"x" * 100)
    return "close"


def silence(c):
    c.greeting()


CASES = {
    "socks4-grant": socks4_grant,
    "socks4-bad-version": socks4_bad_version,
    "socks5-grant": socks5_grant,
    "socks5-auth-grant": socks5_auth_grant,
    "socks5-method-02": socks5_method_02,
    "socks5-method-ff": socks5_method_ff,
    "socks5-bad-version": socks5_bad_version,
    "socks5-refused": socks5_refused,
    "socks5-atyp2": socks5_atyp2,
    "socks5-empty-domain": socks5_empty_domain,
    "socks5-cut-domain": socks5_cut_domain,
    "silence": silence,
}


def main():
    port_file, record_file = sys.argv[1:3]
    cases = [CASES[name] for name in sys.argv[3:]]
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.bind(("127.0.0.1", 0))
    srv.listen(4)
    tmp = port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % srv.getsockname()[1])
    os.replace(tmp, port_file)
    srv.settimeout(60)
    for index, play in enumerate(cases):
        try:
            conn, _ = srv.accept()
        except OSError:
            break
        conn.settimeout(30)
        client = Client(conn, "%s.%d" % (record_file, index))
        client.save()
        try:
            if play(client) != "close":
                # Hold the connection until the client closes it, so that
                # bytes sent are never cut off by a reset.
                deadline = time.monotonic() + 30
                while time.monotonic() < deadline and conn.recv(4096):
                    pass
        except (EOFError, OSError):
            pass
        conn.close()
    srv.close()


if __name__ == "__main__":
    main()
