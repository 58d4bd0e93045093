#!/usr/bin/python3
"""Records what an RFB server sends a ZRLE viewer, for replaying the decoding
alone (bench/rfb_decode.cpp, VELMO_ZRLE_CAPTURE).

  zrlerec.py PORT SECONDS OUT

Connects to 127.0.0.1:PORT with security type None, asks for the session's
pixel format (32 bits, depth 24, little-endian, shifts 16/8/0) and ZRLE only,
then requests incremental updates one after the other, as the viewer does,
until SECONDS after the first update. OUT gets every rectangle in the order
received (the zlib stream runs through all of them), in the .rfbcap layout of
tests/Remote/captures with the expected image's hash left zero; the first
update is the whole screen. stderr gets one line per update: its number,
rectangles, compressed bytes and arrival time.

The bench's full and small cases (bench/viewer/pump.c on an Xvfb served by
x11vnc -noxdamage -wait 5 -defer 5, as the viewer benchmark runs it):
  Xvfb :181 -screen 0 1920x1080x24 -nolisten tcp &
  x11vnc -display :181 -rfbport 5990 -localhost -nopw -noxdamage -wait 5 -defer 5 -forever -shared -quiet &
  DISPLAY=:181 ./pump full 1 30 5 /tmp/pump.log &      (or: small ... 30)
  bench/viewer/zrlerec.py 5990 8 /tmp/full.rfbcap
"""
import socket
import struct
import sys
import time

NATIVE_FORMAT = struct.pack('>BBBBHHHBBB3x', 32, 24, 0, 1, 255, 255, 255, 16, 8, 0)
ZRLE = 16


class Conn:
    def __init__(self, port):
        self.s = socket.create_connection(('127.0.0.1', port), timeout=30)
        self.buf = bytearray()

    def read(self, n):
        while len(self.buf) < n:
            chunk = self.s.recv(1 << 20)
            if not chunk:
                raise EOFError('server closed the connection')
            self.buf += chunk
        out = bytes(self.buf[:n])
        del self.buf[:n]
        return out

    def u8(self):
        return self.read(1)[0]

    def u16(self):
        return struct.unpack('>H', self.read(2))[0]

    def u32(self):
        return struct.unpack('>I', self.read(4))[0]


def main():
    port, seconds, out = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
    c = Conn(port)
    if not c.read(12).startswith(b'RFB '):
        raise RuntimeError('no RFB banner')
    c.s.sendall(b'RFB 003.008\n')
    n = c.u8()
    if n == 0 or 1 not in c.read(n):
        raise RuntimeError('no security type None')
    c.s.sendall(b'\x01')
    if c.u32() != 0:
        raise RuntimeError('security failed')
    c.s.sendall(b'\x01')  # shared
    w, h = c.u16(), c.u16()
    c.read(16)
    c.read(c.u32())
    c.s.sendall(b'\x00\x00\x00\x00' + NATIVE_FORMAT)
    c.s.sendall(struct.pack('>BxHi', 2, 1, ZRLE))
    c.s.sendall(struct.pack('>BBHHHH', 3, 0, 0, 0, w, h))
    rects = []
    start = None
    update = 0
    while True:
        t = c.u8()
        if t == 0:
            c.read(1)
            count = c.u16()
            size = 0
            for _ in range(count):
                x, y, rw, rh, enc = struct.unpack('>HHHHi', c.read(12))
                if enc != ZRLE:
                    raise RuntimeError('encoding %d' % enc)
                payload = c.read(c.u32())
                size += len(payload)
                rects.append((x, y, rw, rh, payload))
            now = time.monotonic()
            if start is None:
                start = now
            print('%d %d %d %.3f' % (update, count, size, now - start), file=sys.stderr)
            update += 1
            if now - start >= seconds:
                break
            c.s.sendall(struct.pack('>BBHHHH', 3, 1, 0, 0, w, h))
        elif t == 1:
            c.read(3)
            c.read(6 * c.u16())
        elif t == 2:
            pass
        elif t == 3:
            c.read(3)
            c.read(c.u32())
        else:
            raise RuntimeError('message type %d' % t)
    with open(out, 'wb') as f:
        f.write(b'VRFBCAP1' + struct.pack('>HH', w, h) + NATIVE_FORMAT + bytes(32) +
                struct.pack('>I', len(rects)))
        for x, y, rw, rh, payload in rects:
            f.write(struct.pack('>HHHHiI', x, y, rw, rh, ZRLE, len(payload)) + payload)


if __name__ == '__main__':
    main()
