#!/usr/bin/python3
"""Writes the camera-file test fixtures into tests/Image/data/raw/.

DNG-like files come from the TIFF writer of this folder: IFD 0 an 8-bit RGB
thumbnail (which the TIFF reader shows), SubIFDs with colour-filter-array
(photometric 32803) or linear raw (34892) data, uncompressed in 8 or 16 bits
or lossless JPEG (compression 7) in strips and tiles from the encoder in
ljpeg.py (ITU T.81 Annex H). The black and white level cases: a missing
white level with 16-bit peaks of 3000, 16384 and 40000, and a black level at
or above the white level. Expected RGBA comes from this script's own reading
of the rules: samples map to 8 bits as v = ((s - black) * 255 + range / 2) /
range (0 at or below black, at most 255), and the mosaic is interpolated
with weights 4 (centre), 2 (direct) and 1 (diagonal) per colour, clamped at
the borders. dcraw reads the raw samples of the lossless CFA files back
(-D -4), which checks the encoder.

Lossless JPEG streams alone (.ljpg, with .samples: the encoder's input as
16-bit little-endian values) cover every predictor, point transforms,
restart intervals, 1 to 4 components and every difference category.

A camera file whose tables and IFD only the raw reader's rules accept: a
lossless CFA strip whose Huffman table repeats a symbol and over-fills its
16-bit length (codes that are never sent), in an IFD that ends the file
without its next-IFD offset; dcraw reads its samples back from the same
file with that offset in place.

CR3 box trees (ISO/IEC 14496-12: ftyp "crx ", moov, uuid with PRVW and THMB,
mdat) hold cjpeg JPEGs; the expected preview runs from the JPEG's start to
the end of its box.

Not run at build time: run it by hand and commit the result. index.txt, one
line per file: "raw name width height" (DecodeRawPhoto gives name.rgba),
"rawfail name", "thumb name width height" (the TIFF reader shows
name.thumb.rgba and DecodeRawPhoto gives name.rgba), "ljpeg name width
height components precision", "cr3 name expected-file" or "cr3 name none".

Usage: tools/testdata/images/make_raw_fixtures.py [repository root]
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

import ljpeg
from tiffwriter import BYTE, LONG, SHORT, Tiff

CONVERT = "/usr/bin/convert"
ROOT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "..")
OUT = os.path.join(ROOT, "tests", "Image", "data", "raw")
TMP = tempfile.mkdtemp(prefix="velmo-raw-")
lines = []
rng = random.Random(20261215)


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def u16le(values):
    return struct.pack("<%dH" % len(values), *values)


# ---------------------------------------------------------------------------
# The reader's rules, for the expected pixels

def white_level(tag, bits, samples):
    if 255 <= tag <= 65535:
        return tag
    if bits <= 8:
        return 255
    if bits <= 15:
        return (1 << bits) - 1
    step = max(1, len(samples) // 16384)
    peak = max(samples[::step])
    if peak < 255 or peak > 32767:
        return 65535
    if peak <= 4095:
        return 4095
    if peak <= 16383:
        return 16383
    return peak


def render(w, h, spp, samples, bits, black_tag=0, white_tag=0, pattern=(0, 1, 1, 2), linear=False):
    white = white_level(white_tag, bits, samples)
    black = black_tag if black_tag < white else 0
    rng_ = white - black if black < white else 255

    def m(s):
        return 0 if s <= black else min(255, ((s - black) * 255 + rng_ // 2) // rng_)

    out = bytearray()
    if linear and spp >= 3:
        for i in range(w * h):
            out += bytes((m(samples[i * spp]), m(samples[i * spp + 1]), m(samples[i * spp + 2]), 255))
        return bytes(out)
    weight = {(-1, -1): 1, (0, -1): 2, (1, -1): 1, (-1, 0): 2, (0, 0): 4, (1, 0): 2, (-1, 1): 1, (0, 1): 2, (1, 1): 1}
    for y in range(h):
        for x in range(w):
            s, t = [0, 0, 0], [0, 0, 0]
            for (dx, dy), wt in weight.items():
                xx, yy = min(max(x + dx, 0), w - 1), min(max(y + dy, 0), h - 1)
                c = pattern[(yy % 2) * 2 + xx % 2]
                if c > 2:
                    continue
                s[c] += m(samples[(yy * w + xx) * spp]) * wt
                t[c] += wt
            out += bytes([s[c] // t[c] if t[c] else 0 for c in range(3)] + [255])
    return bytes(out)


# ---------------------------------------------------------------------------
# DNG-like files

def thumbnail(t):
    w, h = 6, 4
    px = bytes((x * 40 + c * 70 + y * 9) % 256 for y in range(h) for x in range(w) for c in range(3))
    at = t.blob(px)
    entries = [(254, LONG, [1]), (256, LONG, [w]), (257, LONG, [h]), (258, SHORT, [8, 8, 8]), (259, SHORT, [1]),
               (262, SHORT, [2]), (273, LONG, [at]), (277, SHORT, [3]), (278, LONG, [h]), (279, LONG, [len(px)])]
    rgba = bytes(v for i in range(w * h) for v in (px[3 * i], px[3 * i + 1], px[3 * i + 2], 255))
    return entries, rgba, (w, h)


def dng(sub_entries, be=False, with_thumb=True):
    t = Tiff(be)
    sub_list = sub_entries(t)
    subs = [t.ifd(e) for e in sub_list]
    common = [(50706, BYTE, [1, 4, 0, 0]), (271, 2, list(b"Velmo\0")), (272, 2, list(b"Test\0")),
              (50708, 2, list(b"Velmo Test\0"))]
    if with_thumb:
        entries, rgba, size = thumbnail(t)
    else:
        entries, rgba, size = [(254, LONG, [1]), (256, LONG, [1]), (257, LONG, [1])], None, None
    t.ifd(entries + common + [(330, LONG, subs)], first=True)
    return bytes(t.buf), rgba, size


def raw_entries(w, h, photometric, spp=1, bits=16, compression=1, black=None, white=None, pattern=None):
    e = [(254, LONG, [0]), (256, LONG, [w]), (257, LONG, [h]), (258, SHORT, [bits] * spp),
         (259, SHORT, [compression]), (262, SHORT, [photometric]), (277, SHORT, [spp])]
    if photometric == 32803:
        e += [(33421, SHORT, [2, 2]), (33422, BYTE, list(pattern or (0, 1, 1, 2)))]
    if black is not None:
        e.append((50714, LONG if black > 65535 else SHORT, [black]))
    if white is not None:
        e.append((50717, LONG if white > 65535 else SHORT, [white]))
    return e


def pack_samples(samples, bits, be):
    if bits == 8:
        return bytes(samples)
    return struct.pack((">" if be else "<") + "%dH" % len(samples), *samples)


def add_raw(name, data, w, h, rgba, thumb=None):
    write(name, data)
    write(os.path.splitext(name)[0] + ".rgba", rgba)
    if thumb:
        write(os.path.splitext(name)[0] + ".thumb.rgba", thumb[0])
        lines.append("thumb %s %d %d %d %d" % (name, w, h, thumb[1][0], thumb[1][1]))
    else:
        lines.append("raw %s %d %d" % (name, w, h))


def dcraw_check(path, w, h, samples):
    """dcraw's raw samples (document mode, 16 bits, no scaling)."""
    pgm = subprocess.run(["dcraw", "-D", "-4", "-c", path], capture_output=True)
    if pgm.returncode != 0 or not pgm.stdout.startswith(b"P5"):
        raise AssertionError("dcraw cannot read %s: %s" % (path, pgm.stderr))
    header_end = pgm.stdout.index(b"65535\n") + 6
    got = struct.unpack(">%dH" % (w * h), pgm.stdout[header_end:header_end + 2 * w * h])
    assert list(got) == list(samples), path


def uncompressed_fixtures():
    w, h = 12, 10
    # CFA 16-bit in three strips; a white level present.
    samples = [rng.randrange(0, 4000) for _ in range(w * h)]
    for be in (False, True):
        def subs(t, be=be):
            strips = [pack_samples(samples[i * w * 4:(i + 1) * w * 4], 16, be) for i in range(3)]
            offs = [t.blob(s) for s in strips]
            e = raw_entries(w, h, 32803, black=100, white=4000)
            return [e + [(273, LONG, offs), (278, LONG, [4]), (279, LONG, [len(s) for s in strips])]]
        data, thumb_rgba, size = dng(subs, be)
        add_raw("cfa16-%s.dng" % ("be" if be else "le"), data, w, h,
                render(w, h, 1, samples, 16, 100, 4000), (thumb_rgba, size))
    # Missing white level: 16-bit peaks of 3000, 16384 and 40000.
    for peak in (3000, 16384, 40000):
        s = [rng.randrange(0, peak) for _ in range(w * h)]
        s[0] = peak  # index 0 is always sampled

        def subs(t, s=s):
            at = t.blob(pack_samples(s, 16, False))
            return [raw_entries(w, h, 32803) + [(273, LONG, [at]), (279, LONG, [2 * w * h])]]
        data, _, _ = dng(subs)
        add_raw("cfa16-peak%d.dng" % peak, data, w, h, render(w, h, 1, s, 16))
    # A black level at or above the white level is ignored.
    s = [rng.randrange(0, 4096) for _ in range(w * h)]

    def subs(t):
        at = t.blob(pack_samples(s, 16, False))
        return [raw_entries(w, h, 32803, black=5000, white=4095) + [(273, LONG, [at]), (279, LONG, [2 * w * h])]]
    data, _, _ = dng(subs)
    add_raw("cfa16-black-above-white.dng", data, w, h, render(w, h, 1, s, 16, 5000, 4095))
    # 8-bit CFA with another pattern (BGGR) and a black level.
    s8 = [rng.randrange(0, 256) for _ in range(w * h)]

    def subs(t):
        at = t.blob(bytes(s8))
        return [raw_entries(w, h, 32803, bits=8, black=16, pattern=(2, 1, 1, 0)) +
                [(273, LONG, [at]), (279, LONG, [w * h])]]
    data, _, _ = dng(subs)
    add_raw("cfa8-bggr.dng", data, w, h, render(w, h, 1, s8, 8, 16, 0, (2, 1, 1, 0)))
    # Linear raw with 3 samples per pixel.
    s3 = [rng.randrange(0, 65536) for _ in range(w * h * 3)]

    def subs(t):
        at = t.blob(pack_samples(s3, 16, True))
        return [raw_entries(w, h, 34892, spp=3, white=65535) + [(273, LONG, [at]), (279, LONG, [6 * w * h])]]
    data, _, _ = dng(subs, be=True)
    add_raw("linear16-be.dng", data, w, h, render(w, h, 3, s3, 16, 0, 65535, linear=True))


def lossless_fixtures():
    # CFA in one lossless strip (14 bits, predictor 1), checked with dcraw
    # (which reads no picture under 22 x 22).
    w, h = 24, 22
    s = [rng.randrange(0, 1 << 14) for _ in range(w * h)]
    stream = ljpeg.encode(s, w, h, 1, 14, predictor=1)

    def subs(t):
        at = t.blob(stream)
        return [raw_entries(w, h, 32803, compression=7, white=16383) + [(273, LONG, [at]), (279, LONG, [len(stream)])]]
    data, _, _ = dng(subs)
    path = os.path.join(TMP, "strip.dng")
    with open(path, "wb") as f:
        f.write(data)
    dcraw_check(path, w, h, s)
    add_raw("cfa-ljpeg-strip.dng", data, w, h, render(w, h, 1, s, 14, 0, 16383))

    # CFA in lossless tiles of 10 x 6 over a 24 x 22 picture (partial last
    # column and row), each tile coded as two components of half its width;
    # predictor 6 and a restart every two rows.
    w, h, tw, tl = 24, 22, 10, 6
    s = [rng.randrange(0, 1 << 12) for _ in range(w * h)]

    def tile_samples(tx, ty):
        out = []
        for j in range(tl):
            for i in range(tw):
                x, y = tx * tw + i, ty * tl + j
                out.append(s[y * w + x] if x < w and y < h else 0)
        return out
    across, down = (w + tw - 1) // tw, (h + tl - 1) // tl
    tiles = [ljpeg.encode(tile_samples(tx, ty), tw // 2, tl, 2, 12, predictor=6, restart_rows=2, tables=[0, 1])
             for ty in range(down) for tx in range(across)]

    def subs(t):
        offs = [t.blob(x) for x in tiles]
        return [raw_entries(w, h, 32803, compression=7) +
                [(322, LONG, [tw]), (323, LONG, [tl]), (324, LONG, offs), (325, LONG, [len(x) for x in tiles])]]
    data, _, _ = dng(subs)
    path = os.path.join(TMP, "tiles.dng")
    with open(path, "wb") as f:
        f.write(data)
    dcraw_check(path, w, h, s)
    add_raw("cfa-ljpeg-tiles.dng", data, w, h, render(w, h, 1, s, 12))

    # Linear raw, 3 components in one tile per 8 x 8 block, predictor 7.
    w, h, tw, tl = 16, 8, 8, 8
    s3 = [rng.randrange(0, 1 << 16) for _ in range(w * h * 3)]
    tiles = []
    for tx in range(2):
        block = [s3[(y * w + tx * tw + i) * 3 + c] for y in range(tl) for i in range(tw) for c in range(3)]
        tiles.append(ljpeg.encode(block, tw, tl, 3, 16, predictor=7, ids=[5, 9, 13]))

    def subs(t):
        offs = [t.blob(x) for x in tiles]
        return [raw_entries(w, h, 34892, spp=3, compression=7, white=65535) +
                [(322, LONG, [tw]), (323, LONG, [tl]), (324, LONG, offs), (325, LONG, [len(x) for x in tiles])]]
    data, _, _ = dng(subs, with_thumb=False)
    add_raw("linear-ljpeg-tiles.dng", data, w, h, render(w, h, 3, s3, 16, 0, 65535, linear=True))

    # A tile whose frame declares more samples than the tile holds: refused.
    w, h, tw, tl = 16, 16, 16, 16
    big = ljpeg.encode([0] * (64 * 64), 64, 64, 1, 12)

    def subs(t):
        at = t.blob(big)
        return [raw_entries(w, h, 32803, compression=7) +
                [(322, LONG, [tw]), (323, LONG, [tl]), (324, LONG, [at]), (325, LONG, [len(big)])]]
    data, _, _ = dng(subs, with_thumb=False)
    write("tile-frame-too-large.dng", data)
    lines.append("rawfail tile-frame-too-large.dng")


def stream_fixtures():
    cases = []
    for p in range(1, 8):
        cases.append(("pred%d" % p, 13, 9, 1, 12, dict(predictor=p)))
    cases += [
        ("pt2", 10, 7, 1, 10, dict(predictor=4, pt=2)),
        ("restart", 11, 8, 1, 8, dict(predictor=5, restart_rows=3)),
        ("comps2", 9, 6, 2, 16, dict(predictor=2, tables=[1, 0])),
        ("comps3", 7, 5, 3, 9, dict(predictor=3, ids=[3, 2, 1])),
        ("comps4", 6, 5, 4, 15, dict(predictor=7, restart_rows=1, tables=[0, 1, 1, 0])),
        ("p2", 8, 8, 1, 2, dict(predictor=1)),
    ]
    for name, w, h, comps, prec, kw in cases:
        pt = kw.get("pt", 0)
        s = [rng.randrange(0, 1 << prec) >> pt << pt for _ in range(w * h * comps)]
        write(name + ".ljpg", ljpeg.encode(s, w, h, comps, prec, **kw))
        write(name + ".samples", u16le(s))
        lines.append("ljpeg %s.ljpg %d %d %d %d" % (name, w, h, comps, prec))
    # Every difference category 0..16 at 16 bits: jumps of every size.
    w, h = 34, 2
    row = [32768]
    for k in range(16):
        row.append((row[-1] + (1 << k)) & 0xFFFF)
        row.append(row[-2])
    row = (row + [0] * w)[:w]
    row[-1] = (row[-2] + 32768) & 0xFFFF  # category 16
    s = row + [(v * 7 + 3) & 0xFFFF for v in row]
    write("categories.ljpg", ljpeg.encode(s, w, h, 1, 16, predictor=1))
    write("categories.samples", u16le(s))
    lines.append("ljpeg categories.ljpg %d %d 1 16" % (w, h))


# ---------------------------------------------------------------------------
# CR3

def box(kind, payload, large=False):
    if large:
        return struct.pack(">I", 1) + kind + struct.pack(">Q", len(payload) + 16) + payload
    return struct.pack(">I", len(payload) + 8) + kind + payload


def jpeg(w, h, pattern):
    ppm = os.path.join(TMP, "cr3.ppm")
    subprocess.run([CONVERT, "-size", "%dx%d" % (w, h), pattern, "ppm:" + ppm], check=True)
    return subprocess.run(["cjpeg", "-quality", "80", ppm], check=True, capture_output=True).stdout


def cr3_fixtures():
    small = jpeg(40, 30, "gradient:red-blue")
    large = jpeg(160, 120, "gradient:green-yellow")
    ftyp = box(b"ftyp", b"crx " + struct.pack(">I", 1) + b"crx isom")
    uuid_type = bytes(range(16))

    def prvw(j):
        return box(b"PRVW", bytes(8) + struct.pack(">HH", 160, 120) + bytes(4) + j)

    def thmb(j):
        return box(b"THMB", bytes(4) + struct.pack(">HH", 40, 30) + bytes(8) + j)

    def moov(*inner):
        return box(b"moov", box(b"uuid", uuid_type + b"".join(inner)) + box(b"trak", box(b"mdia", b"")))

    tail = b"\x00\x11\x22"
    # A PRVW and a larger THMB: the PRVW wins.
    f = ftyp + moov(thmb(large), prvw(small + tail)) + box(b"mdat", large)
    write("prvw-small.cr3", f)
    write("prvw-small.expect", small + tail)
    lines.append("cr3 prvw-small.cr3 prvw-small.expect")
    # No PRVW: the mdat JPEG is larger than the THMB one; a 64-bit mdat size.
    f = ftyp + moov(thmb(small)) + box(b"mdat", large + tail, large=True)
    write("mdat.cr3", f)
    write("mdat.expect", large + tail)
    lines.append("cr3 mdat.cr3 mdat.expect")
    # No PRVW: the THMB JPEG is larger than the mdat one.
    f = ftyp + moov(thmb(large)) + box(b"mdat", small)
    write("thmb.cr3", f)
    write("thmb.expect", large)
    lines.append("cr3 thmb.cr3 thmb.expect")
    # Another brand, and a box that runs past its parent.
    write("brand.cr3", box(b"ftyp", b"isom" + bytes(8)) + moov(prvw(large)))
    lines.append("cr3 brand.cr3 none")
    broken = bytearray(ftyp + moov(prvw(large)))
    struct.pack_into(">I", broken, len(ftyp), len(broken))  # moov claims more than the file
    write("past-parent.cr3", bytes(broken))
    lines.append("cr3 past-parent.cr3 none")


def loose_table_fixtures():
    w, h = 24, 22
    s = [rng.randrange(0, 1 << 14) for _ in range(w * h)]
    stream = bytearray(ljpeg.encode(s, w, h, 1, 14, predictor=1))
    # The one table: class and id, 16 counts, the 17 categories in code
    # order. Categories 15 and 16 never occur in 14-bit data.
    dht = stream.index(b"\xFF\xC4") + 4
    body = bytearray(stream[dht:dht + 34])
    assert body[0] == 0 and list(body[17:]) == list(range(17))
    body[33] = 0          # category 16's symbol repeats category 0
    body[16] = 5          # five 16-bit codes where four fit after the 14-bit one
    body += bytes(range(17, 22))
    stream[dht - 2:dht + 34] = struct.pack(">H", len(body) + 2) + body
    t = Tiff()
    at = t.blob(bytes(stream))
    entries = raw_entries(w, h, 32803, compression=7, white=16383) + [
        (273, LONG, [at]), (279, LONG, [len(stream)]), (50706, BYTE, [1, 4, 0, 0]), (271, 2, list(b"Velmo\0")),
        (272, 2, list(b"Test\0")), (50708, 2, list(b"Velmo Test\0"))]
    t.ifd(entries, first=True)
    # dcraw reads the complete file (it stops at the end of data when the
    # next-IFD offset is missing); the fixture leaves that offset off.
    path = os.path.join(TMP, "loose.dng")
    with open(path, "wb") as f:
        f.write(bytes(t.buf))
    dcraw_check(path, w, h, s)
    data = bytes(t.buf[:-4])  # the IFD ends the file: no next-IFD offset
    add_raw("cfa-ljpeg-loose-tables.dng", data, w, h, render(w, h, 1, s, 14, 0, 16383))


def main():
    if os.path.isdir(OUT):
        shutil.rmtree(OUT)
    os.makedirs(OUT)
    uncompressed_fixtures()
    lossless_fixtures()
    stream_fixtures()
    cr3_fixtures()
    loose_table_fixtures()
    with open(os.path.join(OUT, "index.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    shutil.rmtree(TMP)


if __name__ == "__main__":
    main()
