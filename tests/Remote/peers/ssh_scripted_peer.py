#!/usr/bin/env python3
"""A scripted SSH-2 server for the client's transport tests.

Usage: ssh_scripted_peer.py DIR SCENARIO [SCENARIO ...]

Listens on 127.0.0.1 (free port written to DIR/port), writes the known_hosts
key part of its Ed25519 host key to DIR/hostkey, then serves one connection
per scenario, in order. The exchange is curve25519-sha256 (RFC 8731) with an
ssh-ed25519 host key; after NEWKEYS it speaks aes256-ctr with hmac-sha2-256
(RFC 4253 section 6). Everything is computed here with python3-cryptography,
independently of the client. A scenario that completes answers one
SERVICE_REQUEST with SERVICE_ACCEPT; DIR/result-N gets "ok" or the reason it
stopped.

Scenario "chan_sftpN" logs in, opens the session channel with a window that
never runs out ("chan_sftpNw": 2 MiB, topped up by WINDOW_ADJUST once half is
used, as OpenSSH's sshd does) and serves SFTP version 3 on it, answering every request N ms
after it came in (a round trip N ms longer), requests side by side; the bytes
of a WRITE are counted, not kept. Its result is "ok WRITES count bytes
PENDING most", most being the largest number of requests it held unanswered
at once.
"""
import base64
import collections
import hashlib
import hmac
import os
import select
import socket
import struct
import sys
import time

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def sstr(b):
    if isinstance(b, str):
        b = b.encode()
    return struct.pack(">I", len(b)) + b


def mpint(v):
    if v == 0:
        return bytes(4)
    b = v.to_bytes((v.bit_length() + 8) // 8, "big")
    return struct.pack(">I", len(b)) + b


def raw(pub):
    return pub.public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)


class Closed(Exception):
    pass


class Conn:
    def __init__(self, sock):
        self.s = sock
        self.buf = b""
        self.seq_out = 0
        self.seq_in = 0
        self.out = None  # (encryptor, mac key)
        self.inp = None

    def recv(self, n):
        while len(self.buf) < n:
            d = self.s.recv(65536)
            if not d:
                raise Closed("client closed")
            self.buf += d
        r, self.buf = self.buf[:n], self.buf[n:]
        return r

    def line(self):
        while b"\r\n" not in self.buf:
            d = self.s.recv(65536)
            if not d:
                raise Closed("client closed")
            self.buf += d
        i = self.buf.index(b"\r\n")
        r, self.buf = self.buf[:i], self.buf[i + 2:]
        return r

    def send_raw(self, b):
        self.s.sendall(b)

    def frame(self, payload, padding=None, length=None):
        block = 16 if self.out else 8
        if padding is None:
            padding = 4
            while (5 + len(payload) + padding) % block:
                padding += 1
        plen = len(payload) + padding + 1 if length is None else length
        return struct.pack(">IB", plen, padding) + payload + b"\x5a" * padding

    def send(self, payload, padding=None, length=None, badmac=False):
        pkt = self.frame(payload, padding, length)
        if self.out:
            enc, key = self.out
            mac = hmac.new(key, struct.pack(">I", self.seq_out) + pkt, hashlib.sha256).digest()
            if badmac:
                mac = bytes([mac[0] ^ 1]) + mac[1:]
            pkt = enc.update(pkt) + mac
        self.send_raw(pkt)
        self.seq_out = (self.seq_out + 1) & 0xFFFFFFFF

    def read(self):
        if self.inp:
            dec, key = self.inp
            first = dec.update(self.recv(16))
            plen = struct.unpack(">I", first[:4])[0]
            rest = dec.update(self.recv(plen + 4 - 16))
            mac = self.recv(32)
            pkt = first + rest
            want = hmac.new(key, struct.pack(">I", self.seq_in) + pkt, hashlib.sha256).digest()
            if not hmac.compare_digest(want, mac):
                raise Closed("bad MAC from client")
        else:
            plen = struct.unpack(">I", self.recv(4))[0]
            pkt = struct.pack(">I", plen) + self.recv(plen)
        self.seq_in = (self.seq_in + 1) & 0xFFFFFFFF
        pad = pkt[4]
        return pkt[5:4 + plen - pad]


def kexinit(strict, hostkeys="ssh-ed25519"):
    kex = "curve25519-sha256" + (",kex-strict-s-v00@openssh.com" if strict else "")
    lists = [kex, hostkeys, "aes256-ctr", "aes256-ctr", "hmac-sha2-256", "hmac-sha2-256", "none", "none", "", ""]
    return b"\x14" + os.urandom(16) + b"".join(sstr(x) for x in lists) + b"\x00" + bytes(4)


def kdf(k, h, letter, sid, n):
    out = hashlib.sha256(mpint(k) + h + letter + sid).digest()
    while len(out) < n:
        out += hashlib.sha256(mpint(k) + h + out).digest()
    return out[:n]


def exchange(c, host, other, v_c, v_s, i_s, i_c, sid, strict, sc):
    """Reads KEX_ECDH_INIT, answers, swaps NEWKEYS and installs keys."""
    init = c.read()
    if init[0] != 30:
        raise Closed("expected KEX_ECDH_INIT, got %d" % init[0])
    q_c = init[5:5 + struct.unpack(">I", init[1:5])[0]]
    eph = X25519PrivateKey.generate()
    q_s = raw(eph.public_key())
    k = int.from_bytes(eph.exchange(X25519PublicKey.from_public_bytes(q_c)), "big")
    if sc == "qs31":
        q_s = q_s[:31]
    if sc == "loworder":
        q_s = bytes(32)
    k_s = sstr("ssh-ed25519") + sstr(raw(host.public_key()))
    h = hashlib.sha256(sstr(v_c) + sstr(v_s) + sstr(i_c) + sstr(i_s) + sstr(k_s) + sstr(q_c) + sstr(q_s) +
                       mpint(k)).digest()
    signer = other if sc == "badsig" else host
    sig = sstr("ssh-ed25519") + sstr(signer.sign(h))
    if sc == "kexinit_for_reply":
        c.send(kexinit(strict))
    else:
        c.send(b"\x1f" + sstr(k_s) + sstr(q_s) + sstr(sig))
    c.send(b"\x15")
    if sid is None:
        sid = h
    nk = c.read()
    if nk != b"\x15":
        raise Closed("expected NEWKEYS, got %r" % nk[:1])
    iv_cs, iv_sc = kdf(k, h, b"A", sid, 16), kdf(k, h, b"B", sid, 16)
    key_cs, key_sc = kdf(k, h, b"C", sid, 32), kdf(k, h, b"D", sid, 32)
    mac_cs, mac_sc = kdf(k, h, b"E", sid, 32), kdf(k, h, b"F", sid, 32)
    c.out = (Cipher(algorithms.AES(key_sc), modes.CTR(iv_sc)).encryptor(), mac_sc)
    c.inp = (Cipher(algorithms.AES(key_cs), modes.CTR(iv_cs)).decryptor(), mac_cs)
    if strict:
        c.seq_in = c.seq_out = 0
    return sid


def serve(sock, sc, host, other):
    c = Conn(sock)
    strict = not sc.startswith("nostrict") and sc not in ("ignore256", "ignore257")
    ident = b"SSH-2.0-ScriptedPeer_1.0"
    if sc == "banners63":
        c.send_raw(b"".join(b"banner line %d\r\n" % i for i in range(63)))
    if sc == "banners64":
        c.send_raw(b"".join(b"banner line %d\r\n" % i for i in range(64)))
    if sc == "longident":
        ident = b"SSH-2.0-" + b"L" * 592
    c.send_raw(ident + b"\r\n")
    v_s = ident[:511]
    v_c = c.line()
    i_c = c.read()
    if sc.startswith("fetch_"):
        return fetch(c, sc, host, v_c, v_s, i_c)
    if sc == "hangup":
        return "hung up"
    if sc == "silent":
        drain(c)
        return "kept silent"
    if sc == "hostkey_p384":
        c.send(kexinit(strict, "ecdsa-sha2-nistp384"))
        drain(c)
        return "offered only ecdsa-sha2-nistp384"
    if sc == "disconnect":
        c.send(b"\x01" + struct.pack(">I", 11) + sstr("go away") + sstr(""))
        return "sent DISCONNECT"
    if sc == "ignore_strict":
        c.send(b"\x02" + sstr("x"))
    if sc in ("ignore256", "ignore257"):
        for _ in range(256 if sc == "ignore256" else 257):
            c.send(b"\x02" + sstr("x"))
    i_s = kexinit(strict)
    c.send(i_s)
    sid = exchange(c, host, other, v_c, v_s, i_s, i_c, None, strict, sc)
    if sc == "len35001":
        c.send(b"\x02" + bytes(20), length=35001)
        return "sent length 35001"
    if sc == "pad3":
        c.send(b"\x02" + bytes(7), padding=3, length=12)
        return "sent padding 3"
    if sc.endswith("rekey"):
        i_s = kexinit(strict)
        c.send(i_s)
        i_c = c.read()
        if i_c[0] != 20:
            raise Closed("expected KEXINIT, got %d" % i_c[0])
        exchange(c, host, other, v_c, v_s, i_s, i_c, sid, strict, sc)
    req = c.read()
    if req[0] != 5:
        raise Closed("expected SERVICE_REQUEST, got %d" % req[0])
    if sc == "badmac":
        c.send(b"\x06" + sstr("ssh-userauth"), badmac=True)
        drain(c)
        return "sent a bad MAC"
    c.send(b"\x06" + sstr("ssh-userauth"))
    if sc.startswith("auth_") or sc.startswith("chan_"):
        return connection(c, sc)
    # Wait for the client to close so nothing is cut short.
    try:
        c.read()
    except Exception:
        pass
    return "ok"


def u32(b, at):
    return struct.unpack(">I", b[at:at + 4])[0]


def expect(cond, what):
    if not cond:
        raise Closed(what)


def read_channel_msg(c, want):
    """The next client message, which must be number want."""
    m = c.read()
    expect(m[0] == want, "expected message %d, got %d" % (want, m[0]))
    return m


def fetch(c, sc, host, v_c, v_s, i_c):
    """The first half of an exchange for a host-key fetch: IGNOREs before
    KEXINIT, then a KEX_ECDH_REPLY whose key blob names the scenario's type.
    With the ssh-ed25519 name the reply is a real one, signed over the
    exchange hash."""
    for _ in range({"fetch_ignore15": 15, "fetch_ignore16": 16}.get(sc, 0)):
        c.send(b"\x02" + sstr("x"))
    i_s = kexinit(False)
    c.send(i_s)
    init = c.read()
    expect(init[0] == 30, "expected KEX_ECDH_INIT, got %d" % init[0])
    name = {"fetch_type64": "t" * 64, "fetch_type65": "t" * 65, "fetch_spacetype": "ssh ed25519"}.get(sc, "ssh-ed25519")
    k_s = sstr(name) + sstr(raw(host.public_key()))
    q_c = init[5:5 + struct.unpack(">I", init[1:5])[0]]
    eph = X25519PrivateKey.generate()
    q_s = raw(eph.public_key())
    k = int.from_bytes(eph.exchange(X25519PublicKey.from_public_bytes(q_c)), "big")
    h = hashlib.sha256(sstr(v_c) + sstr(v_s) + sstr(i_c) + sstr(i_s) + sstr(k_s) + sstr(q_c) + sstr(q_s) +
                       mpint(k)).digest()
    c.send(b"\x1f" + sstr(k_s) + sstr(q_s) + sstr(sstr("ssh-ed25519") + sstr(host.sign(h))))
    drain(c)
    return "ok"


def drain(c):
    """Waits for the client to hang up (or say something) before returning."""
    try:
        c.read()
    except Exception:
        pass


def connection(c, sc):
    """User authentication (RFC 4252) and the session channel (RFC 4254)."""
    auth = c.read()
    expect(auth[0] == 50, "expected USERAUTH_REQUEST, got %d" % auth[0])
    want = b"\x32" + sstr("sshprobe") + sstr("ssh-connection") + sstr("password") + b"\x00" + sstr("pw-Secret")
    expect(auth == want, "password request differs: %r" % auth)
    if sc == "auth_fail":
        c.send(b"\x33" + sstr("password") + b"\x00")
        drain(c)
        return "ok"
    banners = {"auth_banners15": 15, "auth_banners16": 16}.get(sc, 0)
    for i in range(banners):
        c.send(b"\x35" + sstr("banner %d\n" % i) + sstr(""))
    c.send(b"\x34")
    if sc.startswith("auth_"):
        drain(c)
        return "ok"
    op = read_channel_msg(c, 90)
    expect(op == b"\x5a" + sstr("session") + struct.pack(">III", 0, 2097152, 32768), "CHANNEL_OPEN %r" % op)
    if sc == "chan_open_fail":
        c.send(b"\x5c" + struct.pack(">II", 0, 1) + sstr("no") + sstr(""))
        drain(c)
        return "ok"
    window = {"chan_flow": 0, "chan_window_overflow": 0xFFFFFFF0}.get(sc, 1 << 20)
    if sc.startswith("chan_sftp"):
        window = 2097152 if sc.endswith("w") else 0x7FFFFFFF
    c.send(b"\x5b" + struct.pack(">IIII", 0, 7, window, 100000))
    rq = read_channel_msg(c, 98)
    expect(rq == b"\x62" + struct.pack(">I", 7) + sstr("subsystem") + b"\x01" + sstr("sftp"), "subsystem %r" % rq)
    if sc == "chan_subsys_fail":
        c.send(b"\x64" + struct.pack(">I", 0))
        drain(c)
        return "ok"
    if sc == "chan_flow":
        # Requests the client must refuse, and one it must take silently.
        c.send(b"\x50" + sstr("keepalive@openssh.com") + b"\x01")
        expect(c.read() == b"\x52", "no REQUEST_FAILURE")
        c.send(b"\x62" + struct.pack(">I", 0) + sstr("keepalive@openssh.com") + b"\x01")
        expect(c.read() == b"\x64" + struct.pack(">I", 7), "no CHANNEL_FAILURE")
        c.send(b"\x62" + struct.pack(">I", 0) + sstr("exit-status") + b"\x00" + struct.pack(">I", 0))
    c.send(b"\x63" + struct.pack(">I", 0))
    if sc.startswith("chan_sftp"):
        return sftp_delayed(c, int(sc[len("chan_sftp"):].rstrip("w")), sc.endswith("w"))
    if sc == "chan_window_overflow":
        c.send(b"\x5d" + struct.pack(">II", 0, 0x20))
        drain(c)
        return "ok"
    # chan_flow: the client's 100000 bytes wait for window; then they come in
    # pieces of at most 32768 (the maximum packet we announced was 100000).
    c.send(b"\x5d" + struct.pack(">II", 0, 40000))
    pieces = []
    got = 0
    while got < 40000:
        m = read_channel_msg(c, 94)
        expect(u32(m, 1) == 7, "data for channel %d" % u32(m, 1))
        pieces.append(u32(m, 5))
        got += u32(m, 5)
    # A GLOBAL_REQUEST in the middle of the write is answered at once.
    c.send(b"\x50" + sstr("x@example.com") + b"\x01")
    expect(c.read() == b"\x52", "no REQUEST_FAILURE during the write")
    c.send(b"\x5d" + struct.pack(">II", 0, 60000))
    while got < 100000:
        m = read_channel_msg(c, 94)
        pieces.append(u32(m, 5))
        got += u32(m, 5)
    expect(pieces == [32768, 7232, 32768, 27232], "pieces %r" % pieces)
    # 1 MiB to the client: no WINDOW_ADJUST before all of it, then one of
    # exactly 1 MiB.
    for i in range(32):
        c.send(b"\x5e" + struct.pack(">I", 0) + sstr(bytes([i]) * 32768))
    adj = read_channel_msg(c, 93)
    expect(adj == b"\x5d" + struct.pack(">II", 7, 1048576), "WINDOW_ADJUST %r" % adj)
    c.send(b"\x5f" + struct.pack(">II", 0, 1) + sstr("stderr text"))
    c.send(b"\x5e" + struct.pack(">I", 0) + sstr("tail"))
    c.send(b"\x60" + struct.pack(">I", 0))
    # The client closes the channel and says goodbye.
    read_channel_msg(c, 96)
    read_channel_msg(c, 97)
    bye = read_channel_msg(c, 1)
    expect(u32(bye, 1) == 11, "DISCONNECT reason %d" % u32(bye, 1))
    return "ok"


def sftp_reply(t, rid, counts, stream, at):
    """The answer to one SFTP request (draft-ietf-secsh-filexfer-02) whose
    fields after the id begin at stream[at]."""
    def status(code, text):
        return bytes([101]) + struct.pack(">II", rid, code) + sstr(text) + sstr("en")
    if t == 1:  # INIT: VERSION 3 (rid is the client's version here)
        return bytes([2]) + struct.pack(">I", 3)
    if t == 6:  # WRITE: id, handle, u64 offset, data
        hl = struct.unpack_from(">I", stream, at)[0]
        counts[0] += 1
        counts[1] += struct.unpack_from(">I", stream, at + 4 + hl + 8)[0]
        return status(0, "")
    if t == 16:  # REALPATH
        return bytes([104]) + struct.pack(">II", rid, 1) + sstr("/home/scripted") + sstr("") + struct.pack(">I", 0)
    if t == 17:  # STAT
        return status(2, "No such file")
    if t == 3:  # OPEN
        return bytes([102]) + struct.pack(">I", rid) + sstr("H1")
    if t == 4:  # CLOSE
        return status(0, "")
    return status(8, "unsupported")


def sftp_delayed(c, delay_ms, adjust=False):
    delay = delay_ms / 1000.0
    used = 0  # channel bytes taken since the last WINDOW_ADJUST
    stream = bytearray()  # SFTP bytes from the client not yet taken apart
    due = collections.deque()  # (time, reply)
    counts = [0, 0]
    most = 0
    while True:
        readable = bool(c.buf)
        if not readable:
            wait = max(0.0, due[0][0] - time.monotonic()) if due else 60.0
            readable = bool(select.select([c.s], [], [], wait)[0])
        if readable:
            m = c.read()
            now = time.monotonic()
            if m[0] in (1, 96, 97):  # DISCONNECT, CHANNEL_EOF, CHANNEL_CLOSE
                return "ok WRITES %d %d PENDING %d" % (counts[0], counts[1], most)
            if m[0] == 94:  # CHANNEL_DATA
                stream += m[9:9 + u32(m, 5)]
                used += u32(m, 5)
                if adjust and used >= 1048576:
                    c.send(b"\x5d" + struct.pack(">II", 0, used))
                    used = 0
                at = 0
                while len(stream) - at >= 9:
                    n = struct.unpack_from(">I", stream, at)[0]
                    if len(stream) - at - 4 < n:
                        break
                    t = stream[at + 4]
                    rid = struct.unpack_from(">I", stream, at + 5)[0]
                    reply = sftp_reply(t, rid, counts, stream, at + 9)
                    due.append((now + delay, struct.pack(">I", len(reply)) + reply))
                    at += 4 + n
                del stream[:at]
                most = max(most, len(due))
        now = time.monotonic()
        ready = b""
        while due and due[0][0] <= now:
            ready += due.popleft()[1]
        if ready:
            c.send(b"\x5e" + struct.pack(">I", 0) + sstr(ready))


def main():
    d = sys.argv[1]
    host = Ed25519PrivateKey.generate()
    other = Ed25519PrivateKey.generate()
    blob = sstr("ssh-ed25519") + sstr(raw(host.public_key()))
    lsock = socket.socket()
    lsock.bind(("127.0.0.1", 0))
    lsock.listen(4)
    lsock.settimeout(120)
    with open(os.path.join(d, "hostkey"), "w") as f:
        f.write("ssh-ed25519 " + base64.b64encode(blob).decode() + "\n")
    with open(os.path.join(d, "port.tmp"), "w") as f:
        f.write(str(lsock.getsockname()[1]))
    os.rename(os.path.join(d, "port.tmp"), os.path.join(d, "port"))
    for n, sc in enumerate(sys.argv[2:]):
        try:
            s, _ = lsock.accept()
        except socket.timeout:
            return
        s.settimeout(60)
        try:
            result = serve(s, sc, host, other)
        except Exception as e:  # the client hung up or broke a rule
            result = "stopped: %s" % e
        s.close()
        # Written aside and renamed, so a reader never sees an empty file.
        tmp = os.path.join(d, "result-%d.tmp" % n)
        with open(tmp, "w") as f:
            f.write(result)
        os.rename(tmp, os.path.join(d, "result-%d" % n))


if __name__ == "__main__":
    main()
