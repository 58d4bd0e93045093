#!/usr/bin/env python3
"""Writes the RDP bitmap codec case file that tests/Remote/RdpCodecsTest.cpp
checks on both builds (under wine too): tiles made by FreeRDP 2's own
encoders (libfreerdp2 through ctypes) and what FreeRDP's own decoders make
of them.

Usage: rdp_codec_cases.py OUT

Lines (hex fields, pixels top-down):
  interleaved BPP W H STREAM VALUES   VALUES: each pixel's value at the depth,
                                      little-endian, 2 bytes (15/16) or 3 (24)
  planar W H STREAM RGB               RGB: R, G, B per pixel
Without libfreerdp2, or when FreeRDP fails on a tile, the output is one line
"missing ..." with the reason (the test fails on it in CI, skips elsewhere);
the build itself never fails here.
"""
import ctypes
import ctypes.util
import os
import random
import sys

out = sys.argv[1]


def fmt(bpp, kind, a, r, g, b):
    return (bpp << 24) | (kind << 16) | (a << 12) | (r << 8) | (g << 4) | b


BGRX32 = fmt(32, 4, 0, 8, 8, 8)
BGRA32 = fmt(32, 4, 8, 8, 8, 8)
RGB16 = fmt(16, 1, 0, 5, 6, 5)
RGB15 = fmt(15, 1, 0, 5, 5, 5)
PLANAR_RLE, PLANAR_NA = 0x10, 0x20

def give_up(reason):
    with open(out, "w") as f:
        f.write("missing %s\n" % reason)
    sys.exit(0)


try:
    lib = ctypes.CDLL("libfreerdp2.so.2")
except OSError:
    give_up("libfreerdp2")
libc = ctypes.CDLL(ctypes.util.find_library("c"))

P, U32, BOOL = ctypes.c_void_p, ctypes.c_uint32, ctypes.c_int
lib.bitmap_interleaved_context_new.restype = P
lib.bitmap_interleaved_context_new.argtypes = [BOOL]
lib.bitmap_interleaved_context_free.argtypes = [P]
lib.interleaved_compress.restype = BOOL
lib.interleaved_compress.argtypes = [P, P, ctypes.POINTER(U32), U32, U32, P, U32, U32, U32, U32, P, U32]
lib.interleaved_decompress.restype = BOOL
lib.interleaved_decompress.argtypes = [P, P, U32, U32, U32, U32, P, U32, U32, U32, U32, U32, U32, P]
lib.freerdp_bitmap_planar_context_new.restype = P
lib.freerdp_bitmap_planar_context_new.argtypes = [U32, U32, U32]
lib.freerdp_bitmap_planar_context_free.argtypes = [P]
lib.freerdp_bitmap_compress_planar.restype = ctypes.POINTER(ctypes.c_uint8)
lib.freerdp_bitmap_compress_planar.argtypes = [P, P, U32, U32, U32, U32, P, ctypes.POINTER(U32)]
lib.planar_decompress.restype = BOOL
lib.planar_decompress.argtypes = [P, P, U32, U32, U32, P, U32, U32, U32, U32, U32, U32, BOOL]
libc.free.argtypes = [P]


def pictures(w, h, seed):
    """B, G, R, A bytes of drawn pictures that lead the encoders into every
    family of orders: noise, flat, text strokes, a dither, stripes, blocks."""
    rng = random.Random(seed)
    blocks = [0x000000, 0xFFFFFF, 0x0000FF, 0x00FF00, 0xC0C0C0]
    fns = [
        ("noise", lambda x, y: rng.getrandbits(24)),
        ("flat", lambda x, y: 0x336699),
        ("text", lambda x, y: 0x202020 if (y % 9 < 6 and rng.randrange(4) == 0) else 0xF0F0F0 + x // 20),
        ("dither", lambda x, y: 0x10C040 if (x + y) & 1 else 0x803010),
        ("stripes", lambda x, y: (x * 0x030507) & 0xFFFFFF ^ 0x4080C0),
        ("blocks", lambda x, y: blocks[(x // 5 + (y // 3) * 3) % 5]),
        # The X server's default root weave (dix/window.c _back_lsb).
        ("weave", lambda x, y: 0xFFFFFF if (0x88, 0x22, 0x44, 0x11)[y % 4] >> (x % 8) & 1 else 0),
    ]
    for name, fn in fns:
        px = bytearray()
        for y in range(h):
            for x in range(w):
                v = fn(x, y)
                px += bytes((v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, 0xFF))
        yield name, bytes(px)


lines = []
enc = lib.bitmap_interleaved_context_new(1)
dec = lib.bitmap_interleaved_context_new(0)
for bpp in (15, 16, 24):
    for w, h in ((64, 64), (32, 8)):
        for name, px in pictures(w, h, bpp * 1000 + w):
            dst = ctypes.create_string_buffer(w * h * 4 + 1024)
            n = U32(len(dst))
            if not lib.interleaved_compress(enc, dst, ctypes.byref(n), w, h, px, BGRX32, w * 4, 0, 0, None, bpp):
                give_up("cases: interleaved_compress failed: %s %dx%d at %d" % (name, w, h, bpp))
            stream = dst.raw[: n.value]
            size = 2 if bpp < 24 else 4
            got = ctypes.create_string_buffer(w * h * size)
            form = {15: RGB15, 16: RGB16, 24: BGRX32}[bpp]
            if not lib.interleaved_decompress(dec, stream, len(stream), w, h, bpp, got, form, w * size, 0, 0, w, h,
                                              None):
                give_up("cases: interleaved_decompress failed: %s %dx%d at %d" % (name, w, h, bpp))
            raw = got.raw
            values = raw if size == 2 else b"".join(raw[i:i + 3] for i in range(0, len(raw), 4))
            lines.append("interleaved %d %d %d %s %s" % (bpp, w, h, stream.hex(), values.hex()))


def order_stream(rng, w, h, bpp):
    """A stream of interleaved orders (MS-RDPBCGR 2.2.9.1.1.3.1.2.4) that
    covers exactly w x h pixels, with background runs ending on, starting on
    and crossing the end of the first scanline."""
    size = {15: 2, 16: 2, 24: 3}[bpp]
    colour = lambda: bytes(rng.getrandbits(8) for _ in range(size))
    out, left = bytearray(), w * h
    while left > 0:
        kind = rng.choice(["bg", "bg", "bg", "fg", "fgbg", "colour", "image", "setfg", "dither", "special", "wb",
                           "setfgbg", "megafg", "megafgbg", "megasetfg", "megasetfgbg", "extfg"])
        if kind == "bg" or left < 8:
            n = rng.randint(1, min(left, 31))
            if rng.random() < 0.3 and left >= w:
                n = max(1, min(left, 31, rng.choice([w, w - 1, w + 1, 2 * w])))
            out += bytes((n,)) if rng.random() < 0.8 else bytes((0xF0, n, 0))
            pixels = n
        elif kind == "fg":
            pixels = rng.randint(1, min(left, 31))
            out += bytes((0x20 | pixels,))
        elif kind == "fgbg":
            n = rng.randint(1, min(left // 8, 3))
            out += bytes((0x40 | n,)) + bytes(rng.getrandbits(8) for _ in range(n))
            pixels = n * 8
        elif kind == "colour":
            pixels = rng.randint(1, min(left, 31))
            out += bytes((0x60 | pixels,)) + colour()
        elif kind == "image":
            pixels = rng.randint(1, min(left, 5))
            out += bytes((0x80 | pixels,)) + b"".join(colour() for _ in range(pixels))
        elif kind == "setfg":
            pixels = rng.randint(1, min(left, 15))
            out += bytes((0xC0 | pixels,)) + colour()
        elif kind == "dither":
            n = rng.randint(1, min(left // 2, 7))
            out += bytes((0xE0 | n,)) + colour() + colour()
            pixels = 2 * n
        elif kind == "setfgbg":
            n = rng.randint(1, min(left // 8, 2))
            out += bytes((0xD0 | n,)) + colour() + bytes(rng.getrandbits(8) for _ in range(n))
            pixels = n * 8
        elif kind == "megafg":
            pixels = rng.randint(1, min(left, 40))
            out += bytes((0xF1, pixels, 0))
        elif kind == "megafgbg":
            pixels = 8 * rng.randint(1, min(left // 8, 2))
            out += bytes((0xF2, pixels, 0)) + bytes(rng.getrandbits(8) for _ in range(pixels // 8))
        elif kind == "megasetfg":
            pixels = rng.randint(1, min(left, 40))
            out += bytes((0xF6, pixels, 0)) + colour()
        elif kind == "megasetfgbg":
            pixels = 8 * rng.randint(1, min(left // 8, 2))
            out += bytes((0xF7, pixels, 0)) + colour() + bytes(rng.getrandbits(8) for _ in range(pixels // 8))
        elif kind == "extfg":
            pixels = rng.randint(32, max(32, min(left, 60))) if left >= 32 else 0
            if pixels:
                out += bytes((0x20, pixels - 32))
            else:
                pixels = 1
                out += bytes((0x21,))
        elif kind == "special":
            out += bytes((rng.choice([0xF9, 0xFA]),))
            pixels = 8
        else:
            out += bytes((rng.choice([0xFD, 0xFE]),))
            pixels = 1
        left -= pixels
    return bytes(out)


# Hand-made order streams, decoded by FreeRDP: the end of the first scanline
# ends the foreground insertion of a background run.
rng = random.Random(70)
streams = [(24, 4, 2, bytes((0x04, 0x04))), (24, 4, 2, bytes((0x02, 0x02, 0x04))), (24, 4, 2, bytes((0x08,)))]
for i in range(240):
    bpp = (15, 16, 24)[i % 3]
    w, h = rng.choice(((4, 2), (8, 3), (13, 3), (16, 4), (64, 2)))
    streams.append((bpp, w, h, order_stream(rng, w, h, bpp)))
for bpp, w, h, stream in streams:
    size = 2 if bpp < 24 else 4
    got = ctypes.create_string_buffer(w * h * size)
    form = {15: RGB15, 16: RGB16, 24: BGRX32}[bpp]
    if not lib.interleaved_decompress(dec, stream, len(stream), w, h, bpp, got, form, w * size, 0, 0, w, h, None):
        continue  # FreeRDP refuses what writes past its buffer; such streams prove nothing here
    raw = got.raw
    values = raw if size == 2 else b"".join(raw[i:i + 3] for i in range(0, len(raw), 4))
    lines.append("interleaved %d %d %d %s %s" % (bpp, w, h, stream.hex(), values.hex()))
lib.bitmap_interleaved_context_free(enc)
lib.bitmap_interleaved_context_free(dec)

for flags in (PLANAR_RLE | PLANAR_NA, PLANAR_NA, PLANAR_RLE):
    ctx = lib.freerdp_bitmap_planar_context_new(flags, 64, 64)
    for w, h in ((64, 64), (13, 7)):
        for name, px in pictures(w, h, flags * 1000 + w):
            n = U32(0)
            p = lib.freerdp_bitmap_compress_planar(ctx, px, BGRA32, w, h, w * 4, None, ctypes.byref(n))
            if not p:
                continue  # RLE does not pay off on this tile: FreeRDP refuses it
            stream = ctypes.string_at(p, n.value)
            libc.free(ctypes.cast(p, P))
            got = ctypes.create_string_buffer(w * h * 4)
            if not lib.planar_decompress(ctx, stream, len(stream), w, h, got, BGRX32, w * 4, 0, 0, w, h, 1):
                give_up("cases: planar_decompress failed: %s %dx%d flags %#x" % (name, w, h, flags))
            raw = got.raw
            rgb = b"".join(bytes((raw[i + 2], raw[i + 1], raw[i])) for i in range(0, len(raw), 4))
            if rgb != b"".join(bytes((px[i + 2], px[i + 1], px[i])) for i in range(0, len(px), 4)):
                give_up("cases: FreeRDP's planar round trip is not exact: %s %dx%d" % (name, w, h))
            lines.append("planar %d %d %s %s" % (w, h, stream.hex(), rgb.hex()))
    lib.freerdp_bitmap_planar_context_free(ctx)

tmp = out + ".tmp"
with open(tmp, "w") as f:
    f.write("\n".join(lines) + "\n")
os.replace(tmp, out)
