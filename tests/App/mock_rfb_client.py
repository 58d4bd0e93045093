#!/usr/bin/env python3
"""An independent RFB client for the loopback server's tests.

usage: mock_rfb_client.py PORT TYPE USER PASSWORD ENCODINGS OUTFILE
       mock_rfb_client.py --decode-zrle WIDTH HEIGHT CAPTURE OUTFILE

Speaks RFB 3.889 with its own authentication (type 30: Diffie-Hellman with
pow, MD5 and AES-128-ECB; type 2: DES through a single-key triple DES),
then ClientInit, SetEncodings (comma-separated numbers), one full and one
incremental FramebufferUpdateRequest, decoding Raw, ZRLE and RichCursor.
Writes the final screen as raw B,G,R,A to OUTFILE and prints one line:
  OK width height rects1 rects2 name-hex
or
  REFUSED result reason

With --decode-zrle it decodes a file of ZRLE rectangles in their wire form
(12-byte header, 32-bit length, zlib data of one continuing stream) onto a
black screen and writes it to OUTFILE, printing "OK count".
"""
import hashlib
import os
import socket
import struct
import sys
import zlib

try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
except ImportError:  # older releases
    from cryptography.hazmat.primitives.ciphers.algorithms import TripleDES
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def recv_exact(s, n):
    buf = b""
    while len(buf) < n:
        part = s.recv(n - len(buf))
        if not part:
            raise EOFError("connection closed after %d of %d bytes" % (len(buf), n))
        buf += part
    return buf


def vnc_response(challenge, password):
    key = bytearray(8)
    for i, ch in enumerate(password.encode("latin-1")[:8]):
        key[i] = int("{:08b}".format(ch)[::-1], 2)  # bit order reversed per byte
    enc = Cipher(TripleDES(bytes(key) * 3), modes.ECB()).encryptor()
    return enc.update(challenge) + enc.finalize()


def ard_response(s, user, password):
    gen, keylen = struct.unpack(">HH", recv_exact(s, 4))
    prime = int.from_bytes(recv_exact(s, keylen), "big")
    server_pub = int.from_bytes(recv_exact(s, keylen), "big")
    priv = int.from_bytes(os.urandom(keylen), "big") % (prime - 3) + 2
    client_pub = pow(gen, priv, prime)
    shared = pow(server_pub, priv, prime)
    key = hashlib.md5(shared.to_bytes(keylen, "big")).digest()
    creds = bytearray(os.urandom(128))
    u = user.encode("utf-8")[:63] + b"\0"
    p = password.encode("utf-8")[:63] + b"\0"
    creds[0:len(u)] = u
    creds[64:64 + len(p)] = p
    enc = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
    s.sendall(enc.update(bytes(creds)) + enc.finalize() + client_pub.to_bytes(keylen, "big"))


class Screen:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = bytearray(w * h * 4)

    def put_row(self, x, y, bgra):
        if x < 0 or y < 0 or y >= self.h or x + len(bgra) // 4 > self.w:
            raise ValueError("rectangle leaves the screen")
        i = (y * self.w + x) * 4
        self.px[i:i + len(bgra)] = bgra


def read_cpixel(data, pos):
    # 32-bit little-endian, depth 24, red shift 16: three bytes B, G, R.
    return data[pos:pos + 3], pos + 3


def run_length(data, pos):
    n = 1
    while True:
        b = data[pos]
        pos += 1
        n += b
        if b != 255:
            return n, pos


def decode_zrle_tiles(screen, rx, ry, rw, rh, data):
    pos = 0
    for ty in range(ry, ry + rh, 64):
        th = min(64, ry + rh - ty)
        for tx in range(rx, rx + rw, 64):
            tw = min(64, rx + rw - tx)
            sub = data[pos]
            pos += 1
            pixels = []
            if sub == 0:
                for _ in range(tw * th):
                    c, pos = read_cpixel(data, pos)
                    pixels.append(c)
            elif sub == 1:
                c, pos = read_cpixel(data, pos)
                pixels = [c] * (tw * th)
            elif 2 <= sub <= 16:
                palette = []
                for _ in range(sub):
                    c, pos = read_cpixel(data, pos)
                    palette.append(c)
                bits = 1 if sub == 2 else 2 if sub <= 4 else 4
                for _y in range(th):
                    acc, have = 0, 0
                    for _x in range(tw):
                        if have == 0:
                            acc, have = data[pos], 8
                            pos += 1
                        have -= bits
                        pixels.append(palette[(acc >> have) & ((1 << bits) - 1)])
            elif sub == 128:
                while len(pixels) < tw * th:
                    c, pos = read_cpixel(data, pos)
                    n, pos = run_length(data, pos)
                    pixels.extend([c] * n)
            elif sub >= 130:
                palette = []
                for _ in range(sub - 128):
                    c, pos = read_cpixel(data, pos)
                    palette.append(c)
                while len(pixels) < tw * th:
                    idx = data[pos]
                    pos += 1
                    if idx & 128:
                        n, pos = run_length(data, pos)
                        pixels.extend([palette[idx & 127]] * n)
                    else:
                        pixels.append(palette[idx])
            else:
                raise ValueError("bad ZRLE subencoding %d" % sub)
            if len(pixels) != tw * th:
                raise ValueError("ZRLE run overflows its tile")
            for r in range(th):
                screen.put_row(tx, ty + r, b"".join(c + b"\xff" for c in pixels[r * tw:(r + 1) * tw]))
    if pos != len(data):
        raise ValueError("ZRLE data left over")


def read_update(s, screen, inflater):
    head = recv_exact(s, 4)
    assert head[0] == 0, "not a FramebufferUpdate"
    count = struct.unpack(">H", head[2:4])[0]
    for _ in range(count):
        x, y, w, h, enc = struct.unpack(">HHHHi", recv_exact(s, 12))
        if enc == 16:
            n = struct.unpack(">I", recv_exact(s, 4))[0]
            decode_zrle_tiles(screen, x, y, w, h, inflater.decompress(recv_exact(s, n)))
        elif enc == 0:
            raw = recv_exact(s, w * h * 4)
            for r in range(h):
                row = bytearray(raw[r * w * 4:(r + 1) * w * 4])
                row[3::4] = b"\xff" * w
                screen.put_row(x, y + r, bytes(row))
        elif enc == -239:
            recv_exact(s, w * h * 4 + (w + 7) // 8 * h)
        else:
            raise ValueError("unexpected encoding %d" % enc)
    return count


def decode_capture(w, h, capture, outfile):
    screen = Screen(w, h)
    for i in range(0, w * h * 4, 4):
        screen.px[i + 3] = 255
    inflater = zlib.decompressobj()
    with open(capture, "rb") as f:
        data = f.read()
    pos = count = 0
    while pos < len(data):
        x, y, rw, rh, enc, n = struct.unpack(">HHHHiI", data[pos:pos + 16])
        assert enc == 16, enc
        decode_zrle_tiles(screen, x, y, rw, rh, inflater.decompress(data[pos + 16:pos + 16 + n]))
        pos += 16 + n
        count += 1
    with open(outfile, "wb") as f:
        f.write(bytes(screen.px))
    print("OK %d" % count)


def main():
    if sys.argv[1] == "--decode-zrle":
        decode_capture(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5])
        return
    port, sec_type, user, password, encodings, outfile = sys.argv[1:7]
    sec_type = int(sec_type)
    s = socket.create_connection(("127.0.0.1", int(port)), timeout=10)
    assert recv_exact(s, 12) == b"RFB 003.889\n"
    s.sendall(b"RFB 003.889\n")
    n = recv_exact(s, 1)[0]
    offered = list(recv_exact(s, n))
    assert offered == [30, 2, 1], offered
    s.sendall(bytes([sec_type]))
    if sec_type == 30:
        ard_response(s, user, password)
    elif sec_type == 2:
        s.sendall(vnc_response(recv_exact(s, 16), password))
    result = struct.unpack(">I", recv_exact(s, 4))[0]
    if result != 0:
        length = struct.unpack(">I", recv_exact(s, 4))[0]
        print("REFUSED %d %s" % (result, recv_exact(s, length).decode("utf-8")))
        return
    s.sendall(b"\x01")
    w, h = struct.unpack(">HH", recv_exact(s, 4))
    recv_exact(s, 16)
    name = recv_exact(s, struct.unpack(">I", recv_exact(s, 4))[0])
    encs = [int(e) for e in encodings.split(",") if e]
    s.sendall(struct.pack(">BBH", 2, 0, len(encs)) + b"".join(struct.pack(">i", e) for e in encs))
    screen = Screen(w, h)
    inflater = zlib.decompressobj()
    s.sendall(struct.pack(">BBHHHH", 3, 0, 0, 0, w, h))
    first = read_update(s, screen, inflater)
    s.sendall(struct.pack(">BBHHHH", 3, 1, 0, 0, w, h))
    second = read_update(s, screen, inflater)
    with open(outfile, "wb") as f:
        f.write(bytes(screen.px))
    print("OK %d %d %d %d %s" % (w, h, first, second, name.hex()))
    s.close()


if __name__ == "__main__":
    main()
