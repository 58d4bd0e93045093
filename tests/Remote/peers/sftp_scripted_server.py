#!/usr/bin/env python3
"""A scripted SFTP version 3 server, run by sshd as the "sftp" subsystem.

Usage (sshd_config): Subsystem sftp /usr/bin/python3 sftp_scripted_server.py DIR

Reads the scenario name from DIR/scenario, speaks SFTP on stdin/stdout
(draft-ietf-secsh-filexfer-02) and writes what it saw to DIR/log-SCENARIO:
one line per request ("WRITE id offset length", "RENAME from to", ...) and
"END" when it ends,
"ORDER ok" when the four WRITE requests of a 100000-byte upload all arrived
before it answered any of them. Files are not kept: REMOVE, RENAME,
FSETSTAT and posix-rename@openssh.com (announced in VERSION only in the
scenarios named "posix...") succeed, except where a scenario says. In
"write_hold" the server stops at the first WRITE, reading and answering
nothing more until DIR/release exists; in "write_late" it answers each
WRITE 0.5 s after it came.

The scenarios named "files..." keep real files in DIR/files (REALPATH names
that folder) and, unless named "files_posix...", announce no posix-rename,
so a file is replaced by REMOVE and RENAME, as on servers without the
extension. The server handles its requests in order and logs "CREATED path"
for each file an exclusive OPEN made. A "target" below is a name that is
not a temporary ".tavrix-part" one. A RENAME onto a name that exists is
refused with status 4 (failure), as OpenSSH's server refuses it.
- "files_remove_late": the REMOVE of a target is carried out at once and
  answered only once DIR/release exists; "files_remove_never": the same,
  but nothing more is answered after it; "files_remove_slow": answered 3 s
  later. In "files_remove_slow" several viewers' connections may share DIR
  at once: each line of the log begins with the id of the process serving
  that connection.
- "files_posix_rename_never": posix-rename is carried out and nothing more
  is answered after it, until DIR/release exists; "files_rename_never": the
  same for the plain RENAME of the temporary file onto the target.
- "files_target_removed": the target is removed (as by another upload of
  the name) when the client opens it for writing without creating it.
- "files_taken_link": before the first exclusive OPEN of a temporary name,
  a symbolic link to DIR/outside.txt is put at that name;
  "files_taken_folder": a folder is put at every temporary name opened
  exclusively.
- Another upload of the same name (its own temporary file made, written
  and renamed onto the target, which it removes first) runs in
  "files_race_close" when the client CLOSEs its temporary file, in
  "files_race_remove" between carrying out and answering the client's first
  REMOVE of the target, and in "files_race_remove_twice" at each of them.
  "files_race_remove_denied" plays it as "files_race_remove" does, but a
  RENAME onto a name that exists is refused with status 3, "Permission
  denied" (a server whose permission check comes first).
"""
import errno
import os
import struct
import sys
import time

D = sys.argv[1]
SC = open(os.path.join(D, "scenario")).read().strip()
LOG = open(os.path.join(D, "log-" + SC), "a")
TAG = "%d " % os.getpid() if SC == "files_remove_slow" else ""
IN = sys.stdin.buffer
OUT = sys.stdout.buffer


def log(line):
    LOG.write(TAG + line + "\n")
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


FILES = os.path.join(D, "files")
HANDLES = {}

# The SFTP version 3 status for an OS error.
CODES = {errno.ENOENT: 2, errno.EACCES: 3, errno.EPERM: 3}


def os_status(rid, e):
    status(rid, CODES.get(e.errno, 4), os.strerror(e.errno))


def attrs_of(st):
    return struct.pack(">IQI", 0x1 | 0x4, st.st_size, st.st_mode)


def held():
    """Nothing is read or answered until DIR/release exists (or DIR is gone)."""
    log("HOLD")
    while not os.path.exists(os.path.join(D, "release")):
        if not os.path.isdir(D):
            return False
        time.sleep(0.05)
    log("RELEASED")
    return True


OTHER_BYTES = b"another upload's whole file"
OTHERS = [0]


def another_upload(target):
    """Another viewer's upload of the name: its own temporary file, made
    exclusively and written, the target removed, the file renamed onto it."""
    OTHERS[0] += 1
    folder, name = os.path.split(target)
    part = os.path.join(folder, ".%s.otherupload%d.tavrix-part" % (name, OTHERS[0]))
    fd = os.open(part, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
    os.write(fd, OTHER_BYTES)
    os.close(fd)
    if os.path.lexists(target):
        os.unlink(target)
    os.rename(part, target)
    log("ANOTHER UPLOAD %s %s" % (part, target))


def target_of(part):
    """The target of a temporary file ".NAME.RANDOM.tavrix-part": NAME beside it."""
    folder, base = os.path.split(part)
    return os.path.join(folder, base[1:-len(".tavrix-part")].rsplit(".", 1)[0])


def serve_files():
    """Requests on real files in FILES, one at a time, in order."""
    opened_exclusive = 0
    target_removes = 0
    while True:
        p = read_packet()
        t = p[0]
        rid = rid_of(p)
        try:
            if t == 16:  # REALPATH
                log("REALPATH")
                send(bytes([104]) + struct.pack(">II", rid, 1) + sstr(FILES) + sstr("") + struct.pack(">I", 0))
            elif t in (7, 17):  # LSTAT, STAT
                path = sstr_at(p, 5)[0]
                log("%s %s" % ("LSTAT" if t == 7 else "STAT", path))
                st = os.lstat(path) if t == 7 else os.stat(path)
                send(bytes([105]) + struct.pack(">I", rid) + attrs_of(st))
            elif t == 3:  # OPEN
                path, at = sstr_at(p, 5)
                pflags = struct.unpack(">I", p[at:at + 4])[0]
                log("OPEN %s %x" % (path, pflags))
                flags = os.O_WRONLY if pflags & 2 else os.O_RDONLY
                flags |= (os.O_CREAT if pflags & 8 else 0) | (os.O_TRUNC if pflags & 0x10 else 0)
                flags |= os.O_EXCL if pflags & 0x20 else 0
                if SC == "files_target_removed" and not pflags & 0x8 and not path.endswith(".tavrix-part"):
                    os.unlink(path)
                    log("REMOVED BY ANOTHER %s" % path)
                if pflags & 0x20 and path.endswith(".tavrix-part"):
                    opened_exclusive += 1
                    if SC == "files_taken_link" and opened_exclusive == 1:
                        os.symlink(os.path.join(D, "outside.txt"), path)
                        log("TAKEN %s link" % path)
                    elif SC == "files_taken_folder":
                        os.mkdir(path)
                        log("TAKEN %s folder" % path)
                fd = os.open(path, flags, 0o644)
                if pflags & 0x20:
                    log("CREATED %s" % path)
                handle = "F%d" % fd
                HANDLES[handle] = (fd, path)
                send(bytes([102]) + struct.pack(">I", rid) + sstr(handle))
            elif t == 6:  # WRITE
                handle, at = sstr_at(p, 5)
                offset, n = struct.unpack(">QI", p[at:at + 12])
                os.pwrite(HANDLES[handle][0], p[at + 12:at + 12 + n], offset)
                status(rid, 0, "")
            elif t == 10:  # FSETSTAT
                log("FSETSTAT")
                status(rid, 0, "")
            elif t == 4:  # CLOSE
                handle = sstr_at(p, 5)[0]
                fd, path = HANDLES.pop(handle)
                os.close(fd)
                log("CLOSE %s" % path)
                if SC == "files_race_close" and path.endswith(".tavrix-part"):
                    another_upload(target_of(path))
                status(rid, 0, "")
            elif t == 13:  # REMOVE
                path = sstr_at(p, 5)[0]
                log("REMOVE %s" % path)
                os.unlink(path)
                if not path.endswith(".tavrix-part"):
                    target_removes += 1
                    if SC == "files_race_remove_twice" or (
                            SC in ("files_race_remove", "files_race_remove_denied") and target_removes == 1):
                        another_upload(path)
                    if SC == "files_remove_late":
                        if not held():
                            return
                        log("ANSWERED %s" % path)
                    elif SC == "files_remove_slow":
                        time.sleep(3)
                        log("ANSWERED %s" % path)
                    elif SC == "files_remove_never":
                        if not held():
                            return
                        continue
                status(rid, 0, "")
            elif t == 18:  # RENAME
                frm, at = sstr_at(p, 5)
                to = sstr_at(p, at)[0]
                log("RENAME %s %s" % (frm, to))
                if os.path.lexists(to):
                    log("REFUSED target exists")
                    if SC == "files_race_remove_denied":
                        status(rid, 3, "Permission denied")
                    else:
                        status(rid, 4, "target exists")
                else:
                    os.rename(frm, to)
                    if SC == "files_rename_never":
                        if not held():
                            return
                        continue
                    status(rid, 0, "")
            elif t == 200:  # EXTENDED: posix-rename@openssh.com
                name, at = sstr_at(p, 5)
                frm, at = sstr_at(p, at)
                to = sstr_at(p, at)[0]
                log("EXTENDED %s %s %s" % (name, frm, to))
                if name != "posix-rename@openssh.com":
                    status(rid, 8, "unsupported")
                    continue
                os.rename(frm, to)
                if SC == "files_posix_rename_never":
                    if not held():
                        return
                    continue
                status(rid, 0, "")
            else:
                log("OTHER %d" % t)
                status(rid, 8, "unsupported")
        except OSError as e:
            os_status(rid, e)


def main():
    init = read_packet()
    log("INIT %d" % struct.unpack(">I", init[1:5])[0])
    version = {"version2": 2, "version6": 6}.get(SC, 3)
    # Extension pairs after the version are ignored by the client.
    extensions = sstr("limits@openssh.com") + sstr("1")
    if SC.startswith("posix") or SC.startswith("files_posix"):
        extensions += sstr("posix-rename@openssh.com") + sstr("1")
    send(bytes([2]) + struct.pack(">I", version) + extensions)
    if SC.startswith("files"):
        serve_files()
        return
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
except (EOFError, BrokenPipeError):
    pass
# The client has gone (or the scenario ended): nothing more will change.
log("END")
