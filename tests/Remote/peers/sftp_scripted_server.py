#!/usr/bin/env python3
"""A scripted SFTP version 3 server, run by sshd as the "sftp" subsystem.

Usage (sshd_config): Subsystem sftp /usr/bin/python3 sftp_scripted_server.py DIR

Reads the scenario name from DIR/scenario, speaks SFTP on stdin/stdout
(draft-ietf-secsh-filexfer-02) and writes what it saw to DIR/log-SCENARIO:
one line per request ("WRITE id offset length", "RENAME from to", ...),
"ORDER ok" when the four WRITE requests of a 100000-byte upload all arrived
before it answered any of them. Files are not kept: REMOVE, RENAME,
FSETSTAT and posix-rename@openssh.com (announced in VERSION only in the
scenarios named "posix...") succeed, except where a scenario says. In
"write_hold" the server stops at the first WRITE, reading and answering
nothing more until DIR/release exists; in "write_late" it answers each
WRITE 0.5 s after it came.
"""
import os
import struct
import sys
import time

D = sys.argv[1]
SC = open(os.path.join(D, "scenario")).read().strip()
LOG = open(os.path.join(D, "log-" + SC), "w")
IN = sys.stdin.buffer
OUT = sys.stdout.buffer


def log(line):
    LOG.write(line + "\n")
    LOG.flush()


def sstr(b):
    if isinstance(b, str):
        b = b.encode()
    return struct.pack(">I", len(b)) + b


def read_exact(n):
    out = b""
    while len(out) < n:
        d = IN.read(n - len(out))
        if not d:
            raise EOFError
        out += d
    return out


def read_packet():
    n = struct.unpack(">I", read_exact(4))[0]
    return read_exact(n)


def send(payload):
    OUT.write(struct.pack(">I", len(payload)) + payload)
    OUT.flush()


def status(rid, code, message=None):
    body = bytes([101]) + struct.pack(">II", rid, code)
    if message is not None:
        body += sstr(message) + sstr("en")
    send(body)


def rid_of(p):
    return struct.unpack(">I", p[1:5])[0]


def sstr_at(p, at):
    """The string at p[at] as text, and the offset after it."""
    n = struct.unpack(">I", p[at:at + 4])[0]
    return p[at + 4:at + 4 + n].decode(), at + 4 + n


def parse_write(p):
    rid = rid_of(p)
    hl = struct.unpack(">I", p[5:9])[0]
    at = 9 + hl
    offset = struct.unpack(">Q", p[at:at + 8])[0]
    dl = struct.unpack(">I", p[at + 8:at + 12])[0]
    return rid, offset, dl


def main():
    init = read_packet()
    log("INIT %d" % struct.unpack(">I", init[1:5])[0])
    version = {"version2": 2, "version6": 6}.get(SC, 3)
    # Extension pairs after the version are ignored by the client.
    extensions = sstr("limits@openssh.com") + sstr("1")
    if SC.startswith("posix"):
        extensions += sstr("posix-rename@openssh.com") + sstr("1")
    send(bytes([2]) + struct.pack(">I", version) + extensions)
    while True:
        p = read_packet()
        t = p[0]
        rid = rid_of(p)
        if t == 16:  # REALPATH
            log("REALPATH")
            if SC == "wrongid":
                send(bytes([104]) + struct.pack(">II", rid + 1, 1) + sstr("/x") + sstr("") + struct.pack(">I", 0))
            elif SC == "name2":
                entry = sstr("/a") + sstr("") + struct.pack(">I", 0)
                send(bytes([104]) + struct.pack(">II", rid, 2) + entry + entry)
            else:
                send(bytes([104]) + struct.pack(">II", rid, 1) + sstr("/home/scripted") + sstr("ls -l") +
                     struct.pack(">I", 0))
        elif t == 17:  # STAT
            log("STAT")
            if SC == "status_nomsg":
                status(rid, 2)
            elif SC == "attrs_ext":
                ext = sstr("a@x") + sstr("1") + sstr("b@x") + sstr("22")
                send(bytes([105]) + struct.pack(">II", rid, 0x80000005) + struct.pack(">Q", 12345) +
                     struct.pack(">I", 0o100644) + struct.pack(">I", 2) + ext)
            elif SC == "big":
                send(bytes([105]) + struct.pack(">II", rid, 0) + bytes(1048576 - 8))
            elif SC == "silence":
                pass
            else:
                status(rid, 2, "No such file")
        elif t == 3:  # OPEN
            hl = struct.unpack(">I", p[5:9])[0]
            path = p[9:9 + hl].decode()
            pflags = struct.unpack(">I", p[9 + hl:13 + hl])[0]
            attrs = p[13 + hl:].hex()
            log("OPEN %s %x %s" % (path, pflags, attrs))
            if SC == "open_silent":
                pass
            elif SC == "open_wrongid":
                send(bytes([102]) + struct.pack(">I", rid + 1) + sstr("H1"))
            elif SC == "open_badhandle":
                # The handle string claims more bytes than the packet holds.
                send(bytes([102]) + struct.pack(">II", rid, 40) + b"H1")
            else:
                send(bytes([102]) + struct.pack(">I", rid) + sstr("H1"))
        elif t == 6:  # WRITE
            if SC == "write_exit":
                log("EXIT")
                return
            if SC == "write_silent":
                continue
            if SC == "write_late":
                time.sleep(0.5)
            if SC == "write_hold" and not os.path.exists(os.path.join(D, "release")):
                # Nothing more is read or answered until DIR/release exists.
                log("HOLD")
                while not os.path.exists(os.path.join(D, "release")):
                    if not os.path.isdir(D):
                        return  # the test has ended and removed its folder
                    time.sleep(0.05)
                log("RELEASED")
            writes = [parse_write(p)]
            if SC in ("order", "denied2of4", "wrongid_write"):
                # Answer nothing until all four requests are in.
                while len(writes) < 4:
                    writes.append(parse_write(read_packet()))
                log("ORDER ok")
            for w in writes:
                log("WRITE %d %d %d" % w)
            for i, w in enumerate(writes):
                if SC == "denied2of4" and i == 1:
                    status(w[0], 3, "denied by script")
                elif SC == "wrongid_write" and i == 0:
                    status(w[0] + 100, 0, "")
                else:
                    status(w[0], 0, "")
        elif t == 4:  # CLOSE
            log("CLOSE")
            if SC == "close_fail":
                status(rid, 4, "close failed")
            else:
                status(rid, 0, "")
        elif t == 13:  # REMOVE
            log("REMOVE %s" % sstr_at(p, 5)[0])
            status(rid, 2 if SC == "remove_missing" else 0, "No such file" if SC == "remove_missing" else "")
        elif t == 18:  # RENAME
            frm, at = sstr_at(p, 5)
            log("RENAME %s %s" % (frm, sstr_at(p, at)[0]))
            if SC == "rename_fail":
                status(rid, 4, "rename refused")
            else:
                status(rid, 0, "")
        elif t == 200:  # EXTENDED
            name, at = sstr_at(p, 5)
            frm, at = sstr_at(p, at)
            log("EXTENDED %s %s %s" % (name, frm, sstr_at(p, at)[0]))
            status(rid, 0, "")
        elif t == 10:  # FSETSTAT
            log("FSETSTAT %s" % p[5:].hex())
            status(rid, 0, "")
        else:
            log("OTHER %d" % t)
            status(rid, 8, "unsupported")


try:
    main()
except EOFError:
    pass
