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


def hextile_tiles(w, h, payload):
    """(tx, ty, bytes) of each tile of a 32-bit Hextile rectangle."""
    tiles, i = [], 0
    for ty in range(0, h, 16):
        th = min(16, h - ty)
        for tx in range(0, w, 16):
            tw = min(16, w - tx)
            s, start = payload[i], i
            i += 1
            if s & 1:
                i += tw * th * 4
            else:
                i += (4 if s & 2 else 0) + (4 if s & 4 else 0)
                if s & 8:
                    i += 1 + payload[i] * (6 if s & 16 else 2)
            tiles.append((tx, ty, payload[start:i]))
    return tiles


# rfb_messages, Hextile (mode 4): a 32x16 rectangle of two real tiles from
# each band of the dots picture (two-colour, sparse coloured, three-colour).
for server in ('xvnc', 'x11vnc'):
    hx = [r for r in read(server + '-hextile-dots-160x120') if r[4] == 5][0]
    tiles = hextile_tiles(hx[2], hx[3], hx[5])
    for ty in (0, 32, 64):
        body = b''.join(t for tx, y, t in tiles if y == ty and tx < 32)
        write('rfb_messages', '%s-hextile-%d' % (server, ty), bytes([4 << 3, 8, 8, 32, 16, 15, 15, 0]) + body)


# rfb_session: the first byte picks the pixel format (0: 32-bit), then what a
# 160x120 server sends after ServerInit: FramebufferUpdates of the recorded
# rectangles in their wire form, and one of each other message.
def wire(x, y, w, h, e, payload):
    head = struct.pack('>HHHHi', x, y, w, h, e)
    if e in (6, 16):
        return head + struct.pack('>I', len(payload)) + payload
    return head + payload


def update(rects):
    return struct.pack('>BxH', 0, len(rects)) + b''.join(wire(*r) for r in rects)


for name in ('xvnc-hextile-dots-160x120', 'x11vnc-hextile-dots-160x120', 'xvnc-zrle-test-160x120',
             'x11vnc-zlib-test-160x120', 'xvnc-rre-blocks-160x120', 'x11vnc-rre-blocks-160x120'):
    write('rfb_session', name, b'\x00' + update(read(name)))
other = (b'\x01\x00\x00\x00\x00\x02' + b'c' * 12 +                       # SetColourMapEntries
         b'\x02' +                                                       # Bell
         b'\x03\x00\x00\x00' + struct.pack('>I', 5) + b'hello' +         # ServerCutText
         b'\x07\x09\x00\x00' + struct.pack('>II', 5, 5) + b'a.txt' +     # FileTransfer reply
         update([(0, 0, 2, 1, 0, b'\x01\x02\x03\x00' * 2),               # Raw
                 (10, 10, 2, 1, 1, struct.pack('>HH', 0, 0)),           # CopyRect
                 (0, 0, 0, 0, -224, b''),                                # LastRect
                 (0, 0, 9, 9, 0, b'')]) +
         update([(0, 0, 200, 100, -223, b''),                            # DesktopSize
                 (1, 1, 2, 2, -239, b'\xff' * 16 + b'\x80\xc0'),         # RichCursor
                 (0, 0, 17, 17, 5, b'\x02\x10\x20\x30\x00\x00\x0c\x40\x50\x60\x00\x01\x11\x00\x00')]))
write('rfb_session', 'other-messages', b'\x00' + other)
write('rfb_session', 'other-messages-rgb565', b'\x01' + other.replace(b'\x01\x02\x03\x00' * 2, b'\x01\x02' * 2)
      .replace(b'\xff' * 16, b'\xff' * 8).replace(b'\x02\x10\x20\x30\x00\x00\x0c\x40\x50\x60\x00',
                                                                b'\x02\x10\x20\x00\x0c\x40\x50\x00'))
