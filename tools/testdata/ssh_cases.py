#!/usr/bin/env python3
"""Writes the SSH transport case file that tests/Remote/SshPacketTest.cpp and
tests/Remote/SshKexTest.cpp check.

Usage: ssh_cases.py OUT

Independent computations with python3-cryptography and hashlib:
- packets sealed per chacha20-poly1305@openssh.com (OpenSSH PROTOCOL.chacha20poly1305:
  64-bit block counter, 64-bit big-endian sequence number as the nonce, the
  length under the second key, the Poly1305 key from block 0 of the main key),
  aes256-gcm@openssh.com (RFC 5647: the length as additional data, the
  invocation counter in nonce bytes 4..11) and aes256-ctr with
  hmac-sha2-256 (RFC 4253 section 6.4, MAC over the plain packet) and
  hmac-sha2-256-etm@openssh.com (MAC over length and ciphertext);
  three packets in a row per case, so counters and nonces carry over;
- mpint encodings (RFC 4251 section 5, two's complement, minimal);
- the key derivation of RFC 4253 section 7.2 with SHA-256;
- the curve25519-sha256 exchange hash (RFC 8731 section 3.1).

Lines (hex fields):
  packet MODE KEY IV MACKEY SEQ PAD INDEX PAYLOAD WIRE
  mpint VALUE ENCODING          (VALUE as signed decimal)
  kdf K H LETTER SID LEN OUT
  hash VC VS IC IS KS QC QS K H
"""
import hashlib
import hmac
import random
import struct
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.poly1305 import Poly1305


def padding_len(payload_len, offset, block):
    # Smallest padding of at least 4 bytes that makes offset + payload +
    # padding a multiple of block (RFC 4253 section 6).
    p = 4
    while (offset + payload_len + p) % block:
        p += 1
    return p


def chacha_stream(key, seq, counter, data):
    nonce = struct.pack("<Q", counter) + struct.pack(">Q", seq)
    return Cipher(algorithms.ChaCha20(key, nonce), None).encryptor().update(data)


def seal(mode, key, iv, mackey, seq, pad, payload, state):
    if mode == "chacha":
        plen = len(payload) + padding_len(len(payload), 1, 8) + 1
        body = bytes([plen - len(payload) - 1]) + payload + bytes([pad]) * (plen - len(payload) - 1)
        k2, k1 = key[:32], key[32:]
        elen = chacha_stream(k1, seq, 0, struct.pack(">I", plen))
        ebody = chacha_stream(k2, seq, 1, body)
        polykey = chacha_stream(k2, seq, 0, bytes(32))
        p = Poly1305(polykey)
        p.update(elen + ebody)
        return elen + ebody + p.finalize()
    if mode == "gcm":
        plen = len(payload) + padding_len(len(payload), 1, 16) + 1
        body = bytes([plen - len(payload) - 1]) + payload + bytes([pad]) * (plen - len(payload) - 1)
        nonce = state["nonce"]
        lb = struct.pack(">I", plen)
        out = lb + AESGCM(key).encrypt(nonce, body, lb)
        inv = int.from_bytes(nonce[4:], "big") + 1
        state["nonce"] = nonce[:4] + (inv % (1 << 64)).to_bytes(8, "big")
        return out
    etm = mode == "ctr-etm"
    plen = len(payload) + padding_len(len(payload), 1 if etm else 5, 16) + 1
    body = bytes([plen - len(payload) - 1]) + payload + bytes([pad]) * (plen - len(payload) - 1)
    lb = struct.pack(">I", plen)
    enc = state["ctr"]
    if etm:
        c = enc.update(body)
        mac = hmac.new(mackey, struct.pack(">I", seq) + lb + c, hashlib.sha256).digest()
        return lb + c + mac
    mac = hmac.new(mackey, struct.pack(">I", seq) + lb + body, hashlib.sha256).digest()
    return enc.update(lb + body) + mac


def mpint(v):
    if v == 0:
        return bytes(4)
    n = (v.bit_length() + 8) // 8 if v > 0 else ((-v - 1).bit_length() + 8) // 8
    b = v.to_bytes(n, "big", signed=True)
    return struct.pack(">I", len(b)) + b


def sshstr(b):
    return struct.pack(">I", len(b)) + b


def kdf(k, h, letter, sid, length):
    mk = mpint(int.from_bytes(k, "big"))
    out = hashlib.sha256(mk + h + bytes([letter]) + sid).digest()
    while len(out) < length:
        out += hashlib.sha256(mk + h + out).digest()
    return out[:length]


def main():
    rnd = random.Random(4253)
    lines = []
    rb = lambda n: bytes(rnd.getrandbits(8) for _ in range(n))
    for mode in ("chacha", "gcm", "ctr-etm", "ctr-eam"):
        for seq, sizes in ((0, (0, 1, 3)), (7, (15, 16, 17)), (0xFFFFFFFE, (100, 1000, 32768))):
            key = rb(64 if mode == "chacha" else 32)
            iv = rb(12) if mode == "gcm" else rb(16) if mode.startswith("ctr") else b""
            if mode == "gcm" and seq == 7:
                iv = iv[:8] + b"\xff\xff\xff\xff"  # the invocation counter carries
            if mode.startswith("ctr") and seq == 7:
                iv = iv[:8] + b"\xff" * 8  # the 128-bit counter carries
            mackey = rb(32) if mode.startswith("ctr") else b""
            state = {"nonce": iv}
            if mode.startswith("ctr"):
                state["ctr"] = Cipher(algorithms.AES(key), modes.CTR(iv)).encryptor()
            pad = rnd.getrandbits(8)
            for index, size in enumerate(sizes):
                s = (seq + index) % (1 << 32)
                payload = rb(size)
                wire = seal(mode, key, iv, mackey, s, pad, payload, state)
                lines.append("packet %s %s %s %s %d %d %d %s %s" % (
                    mode, key.hex(), iv.hex() or "-", mackey.hex() or "-", seq, pad, index,
                    payload.hex() or "-", wire.hex()))
    # RFC 4251 section 5 example values, then a few of our own.
    for v in (0, 0x9a378f9b2e332a7, 0x80, -0x1234, -0xdeadbeef, 0x7f, 0xff, 1 << 255):
        lines.append("mpint %d %s" % (v, mpint(v).hex()))
    for k in (rb(32), b"\x00" + rb(31), b"\x80" + rb(31), b"\x00\x00\x7f" + rb(29)):
        h, sid = rb(32), rb(32)
        for letter in range(65, 71):
            for length in (0, 12, 16, 32, 64, 200, 256):
                lines.append("kdf %s %s %d %s %d %s" % (k.hex(), h.hex(), letter, sid.hex(), length,
                                                         kdf(k, h, letter, sid, length).hex() or "-"))
    for k in (rb(32), b"\x00" + rb(31), b"\xff" + rb(31)):
        vc = b"SSH-2.0-Velmo_1.0"
        vs = b"SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u10"
        ic, is_, ks, qc, qs = rb(200), rb(300), rb(51), rb(32), rb(32)
        h = hashlib.sha256(sshstr(vc) + sshstr(vs) + sshstr(ic) + sshstr(is_) + sshstr(ks) + sshstr(qc) +
                           sshstr(qs) + mpint(int.from_bytes(k, "big"))).digest()
        lines.append("hash %s %s %s %s %s %s %s %s %s" % (vc.hex(), vs.hex(), ic.hex(), is_.hex(), ks.hex(),
                                                          qc.hex(), qs.hex(), k.hex(), h.hex()))
    with open(sys.argv[1], "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
