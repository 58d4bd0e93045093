#!/usr/bin/env python3
"""Writes the PNG test fixtures and their expected RGBA8 pixels.

Every file is built here from its own samples with zlib and struct; the
expected pixels follow from those samples by the conversion rules of the PNG
reader (samples below 8 bits scaled by 255, 85 or 17, 16-bit samples to their
high byte, tRNS key colours to alpha 0, palette indices beyond PLTE to
0,0,0,0). Rows cycle through the five filter types so every file exercises
every filter at its filter unit.

Output: tests/Image/data/png/<name>.png and <name>.rgba (width * height * 4
bytes), plus index.txt with one line per fixture: name, width, height,
flags (v: valid and decodable, p: out-of-palette pixels, c: passes pngcheck,
s: far too little data for its header, no .rgba file).

Usage: tools/gen-png-fixtures.py [output folder]
"""
import os
import random
import struct
import sys
import zlib

SIG = b"\x89PNG\r\n\x1a\n"
DEPTHS = {0: (1, 2, 4, 8, 16), 2: (8, 16), 3: (1, 2, 4, 8), 4: (8, 16), 6: (8, 16)}
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
SIZES = ((1, 1), (3, 5), (17, 9), (33, 1), (1, 33))
ADAM7 = ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2))


def chunk(ctype, data):
    body = ctype + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    if pb <= pc:
        return b
    return c


def pack_row(samples, depth):
    """Packs one row of samples (a flat list) at the given depth."""
    if depth == 8:
        return bytes(samples)
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    out = bytearray()
    acc, nbits = 0, 0
    for s in samples:
        acc = (acc << depth) | s
        nbits += depth
        if nbits == 8:
            out.append(acc)
            acc, nbits = 0, 0
    if nbits:
        out.append(acc << (8 - nbits))
    return bytes(out)


def filter_rows(rows, unit, first_type):
    """Filters packed rows, row r with type (first_type + r) % 5."""
    out = bytearray()
    prior = bytes(len(rows[0])) if rows else b""
    for r, row in enumerate(rows):
        ftype = (first_type + r) % 5
        out.append(ftype)
        for i, x in enumerate(row):
            a = row[i - unit] if i >= unit else 0
            b = prior[i]
            c = prior[i - unit] if i >= unit else 0
            pred = (0, a, b, (a + b) >> 1, paeth(a, b, c))[ftype]
            out.append((x - pred) & 0xFF)
        prior = row
    return bytes(out)


def to_rgba(ctype, depth, px, palette, trns):
    """Expected RGBA of one pixel (a tuple of raw samples)."""
    def scale(v):
        if depth == 16:
            return v >> 8
        return {1: 255, 2: 85, 4: 17, 8: 1}[depth] * v

    if ctype == 0:
        g = scale(px[0])
        return (g, g, g, 0 if trns is not None and px[0] == trns else 255)
    if ctype == 2:
        rgb = tuple(scale(v) for v in px)
        return rgb + (0 if trns is not None and tuple(px) == trns else 255,)
    if ctype == 3:
        i = px[0]
        if i >= len(palette):
            return (0, 0, 0, 0)
        alpha = 255
        if trns is not None:
            alpha = trns[i] if i < len(trns) else 255
        return tuple(palette[i]) + (alpha,)
    if ctype == 4:
        g = scale(px[0])
        return (g, g, g, scale(px[1]))
    return tuple(scale(v) for v in px)


def make_image(rng, ctype, depth, w, h, palette_size, use_trns, beyond_palette):
    """Samples, palette and tRNS value for one fixture."""
    maxv = (1 << depth) - 1
    chans = CHANNELS[ctype]
    palette, trns = [], None
    if ctype == 3:
        palette = [(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(palette_size)]
    pixels = []
    for y in range(h):
        row = []
        for x in range(w):
            if ctype == 3:
                limit = maxv if beyond_palette else palette_size - 1
                row.append((rng.randint(0, limit),))
            else:
                row.append(tuple(rng.randint(0, maxv) for _ in range(chans)))
        pixels.append(row)
    if use_trns:
        if ctype == 0:
            trns = pixels[0][0][0]
        elif ctype == 2:
            trns = pixels[h - 1][w - 1]
        elif ctype == 3:
            trns = [rng.randrange(256) for _ in range(max(1, palette_size // 2))]
    return pixels, palette, trns


def encode(ctype, depth, w, h, pixels, palette, trns, interlace, rng, split_idat=False,
           iend=True, after_iend=b"", extra_chunks=()):
    unit = max(1, depth * CHANNELS[ctype] // 8)
    if interlace:
        raw = bytearray()
        for p, (xs, ys, dx, dy) in enumerate(ADAM7):
            sub = [[pixels[y][x] for x in range(xs, w, dx)] for y in range(ys, h, dy)]
            if not sub or not sub[0]:
                continue
            rows = [pack_row([s for px in r for s in px], depth) for r in sub]
            raw += filter_rows(rows, unit, p)
    else:
        rows = [pack_row([s for px in r for s in px], depth) for r in pixels]
        raw = filter_rows(rows, unit, 0)
    data = zlib.compress(bytes(raw), rng.choice((0, 1, 6, 9)))
    out = SIG + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, ctype, 0, 0, interlace))
    for c in extra_chunks:
        out += c
    if palette:
        out += chunk(b"PLTE", b"".join(bytes(c) for c in palette))
    if trns is not None:
        if ctype == 0:
            out += chunk(b"tRNS", struct.pack(">H", trns))
        elif ctype == 2:
            out += chunk(b"tRNS", struct.pack(">HHH", *trns))
        else:
            out += chunk(b"tRNS", bytes(trns))
    if split_idat:
        for i in range(len(data)):
            out += chunk(b"IDAT", data[i:i + 1])
    else:
        out += chunk(b"IDAT", data)
    if iend:
        out += chunk(b"IEND", b"")
    return out + after_iend


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    outdir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "tests", "Image", "data", "png")
    os.makedirs(outdir, exist_ok=True)
    rng = random.Random(20261214)
    index = []

    def emit(name, w, h, png, rgba, flags):
        with open(os.path.join(outdir, name + ".png"), "wb") as f:
            f.write(png)
        with open(os.path.join(outdir, name + ".rgba"), "wb") as f:
            f.write(bytes(rgba))
        index.append("%s %d %d %s" % (name, w, h, flags))

    for ctype, depths in DEPTHS.items():
        for depth in depths:
            for interlace in (0, 1):
                for (w, h) in SIZES:
                    palette_size = min(1 << depth, rng.randint(1, 256))
                    use_trns = ctype in (0, 2, 3) and (w * h) % 2 == 1
                    pixels, palette, trns = make_image(rng, ctype, depth, w, h, palette_size, use_trns, False)
                    png = encode(ctype, depth, w, h, pixels, palette, trns, interlace, rng)
                    rgba = [v for row in pixels for px in row for v in to_rgba(ctype, depth, px, palette, trns)]
                    name = "t%d_d%d_i%d_%dx%d" % (ctype, depth, interlace, w, h)
                    emit(name, w, h, png, rgba, "vc")

    # Palette indices beyond PLTE (they convert to 0,0,0,0).
    for depth in (2, 4, 8):
        w, h = 17, 9
        pixels, palette, trns = make_image(rng, 3, depth, w, h, 2, True, True)
        png = encode(3, depth, w, h, pixels, palette, trns, 0, rng)
        rgba = [v for row in pixels for px in row for v in to_rgba(3, depth, px, palette, trns)]
        emit("beyond_plte_d%d" % depth, w, h, png, rgba, "vp")

    # One-byte IDAT chunks, a missing IEND, data after IEND, and an
    # ancillary chunk ahead of the data.
    variants = (
        ("idat_1byte", dict(split_idat=True), "vc"),
        ("no_iend", dict(iend=False), "v"),
        ("after_iend", dict(after_iend=b"trailing bytes after IEND"), "v"),
        ("ancillary", dict(extra_chunks=(chunk(b"tEXt", b"Comment\x00fixture"),
                                         chunk(b"gAMA", struct.pack(">I", 45455)))), "vc"),
    )
    for name, kw, flags in variants:
        for ctype, depth, interlace in ((2, 8, 0), (6, 16, 1)):
            w, h = 17, 9
            pixels, palette, trns = make_image(rng, ctype, depth, w, h, 0, False, False)
            png = encode(ctype, depth, w, h, pixels, palette, trns, interlace, rng, **kw)
            rgba = [v for row in pixels for px in row for v in to_rgba(ctype, depth, px, palette, trns)]
            emit("%s_t%d_i%d" % (name, ctype, interlace), w, h, png, rgba, flags)

    # A desktop-like screenshot: flat panels, a gradient and noise.
    w, h = 64, 48
    pixels = []
    for y in range(h):
        row = []
        for x in range(w):
            if y < 8:
                px = (40, 44, 52, 255)
            elif x < 16:
                px = (230, 230, 235, 255)
            elif y < 32:
                px = (x * 4 % 256, y * 5 % 256, 128, 255)
            else:
                px = (rng.randrange(256), rng.randrange(256), rng.randrange(256), 200 + rng.randrange(56))
            row.append(px)
        pixels.append(row)
    png = encode(6, 8, w, h, pixels, [], None, 0, rng)
    emit("desktop_t6", w, h, png, [v for row in pixels for px in row for v in px], "vc")

    # Files far smaller than the picture they claim: a valid zlib stream of
    # one short row under headers of 16383x16383 RGBA (just under 1 GiB of scanlines),
    # plain and interlaced, and 8192x8192 RGBA (256 MiB as RGBA8). Decoding
    # fails on the missing rows; no allocation may come near the claim.
    for name, w, h, interlace in (("claims_1gib_i0", 16383, 16383, 0), ("claims_1gib_i1", 16383, 16383, 1),
                                  ("claims_256mib_i0", 8192, 8192, 0)):
        data = zlib.compress(bytes([0]) + bytes(range(64)), 9)
        png = SIG + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, interlace))
        png += chunk(b"IDAT", data) + chunk(b"IEND", b"")
        with open(os.path.join(outdir, name + ".png"), "wb") as f:
            f.write(png)
        index.append("%s %d %d s" % (name, w, h))

    with open(os.path.join(outdir, "index.txt"), "w") as f:
        f.write("\n".join(index) + "\n")


if __name__ == "__main__":
    main()
