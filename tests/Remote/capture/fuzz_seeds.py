#!/usr/bin/python3
"""Writes the RFB fuzz seeds from the recorded sessions in ../captures:
fuzz/corpus/rfb_zrle (tile streams of real ZRLE frames, given in the clear
and for the target to compress) and fuzz/corpus/rfb_messages (real Raw, RRE,
Zlib and cursor payloads behind the target's mode and geometry bytes).
usage: fuzz_seeds.py REPO_ROOT"""
import os
import struct
import sys
import zlib

root = sys.argv[1]
caps = os.path.join(root, 'tests/Remote/captures')


def read(name):
    d = open(os.path.join(caps, name + '.rfbcap'), 'rb').read()
    assert d[:8] == b'VRFBCAP1'
    n = struct.unpack('>I', d[60:64])[0]
    pos, rects = 64, []
    for _ in range(n):
        x, y, w, h, e, ln = struct.unpack('>HHHHiI', d[pos:pos + 16])
        rects.append((x, y, w, h, e, d[pos + 16:pos + 16 + ln]))
        pos += 16 + ln
    return rects


def write(target, name, data):
    folder = os.path.join(root, 'fuzz/corpus', target)
    os.makedirs(folder, exist_ok=True)
    open(os.path.join(folder, name), 'wb').write(data)


for server in ('xvnc', 'x11vnc'):
    z = zlib.decompressobj()
    for x, y, w, h, e, payload in read(server + '-zrle-test-128x64'):
        if e != 16:
            continue
        tiles = z.decompress(payload)
        # mode 8: tiles in the clear; mode 0: the target compresses them.
        geometry = bytes([w - 1, h - 1, 0, 0])
        write('rfb_zrle', server + '-clear', bytes([8]) + geometry + tiles)
        write('rfb_zrle', server + '-stream', bytes([0]) + geometry + tiles)

# rfb_messages: mode bits 3-4 pick Raw 0, RRE 1, Zlib 2, cursor 3; then x, y,
# width, height, framebuffer size bytes and one spare byte.
for x, y, w, h, e, payload in read('x11vnc-zrle-test-160x120'):
    if e == -239 and w < 48 and h < 48:
        write('rfb_messages', 'cursor', bytes([3 << 3, x + 4, y + 4, w, h, 15, 15, 0]) + payload)
raw = [r for r in read('xvnc-raw-test-160x120') if r[4] == 0][0]
rows = b''.join(raw[5][(r * raw[2]) * 4:(r * raw[2] + 32) * 4] for r in range(24))
write('rfb_messages', 'raw', bytes([0, 4, 4, 32, 24, 0, 0, 0]) + rows)
rre = [r for r in read('xvnc-rre-blocks-160x120') if r[4] == 2][0]
write('rfb_messages', 'rre', bytes([1 << 3, 4, 4, 47, 39, 15, 15, 0]) + rre[5])
zl = [r for r in read('x11vnc-zlib-blocks-640x480') if r[4] == 6]
write('rfb_messages', 'zlib', bytes([2 << 3, 4, 4, 47, 39, 15, 15, 0]) + zl[0][5] + zl[1][5])
