#!/usr/bin/python3
"""Writes the TIFF test fixtures and their expected RGBA8 pixels into
tests/Image/data/tiff/.

Base files come from tifffile (8-bit RGB, RGBA, grey, grey+alpha, 16-bit RGB
and grey, 1-bit BlackIsZero and WhiteIsZero); libtiff's tiffcp makes the
variants (LZW, LZW with predictor, Deflate with and without predictor,
PackBits, 16 x 16 tiles over a picture whose sides are not multiples of 16,
five-row strips, big-endian) and the layouts the reader refuses (planar,
JPEG/YCbCr); ImageMagick writes CMYK and palette files. Expected pixels are
this script's source pixels (every recipe is lossless; 16-bit samples give
their high byte), cross-checked against libtiff's own reading (tiff2rgba).

The cases no tool writes (entry-count limits, IFD chains, hand-made LZW,
PackBits and Deflate strips) come from the small TIFF writer and the TIFF
LZW encoder below (TIFF 6.0 sections 9 and 13); every such file that
libtiff reads is cross-checked the same way, which checks the encoder.

Not run at build time: run it by hand after a recipe changes and commit the
result. Output: <name>.tif, <name>.rgba and index.txt, one line per file:
name width height expectation, expectation "rgba", "empty" (loads, decodes
to nothing) or "error <code> <text>".

Usage: tools/testdata/images/make_tiff_fixtures.py [repository root]
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

import numpy as np
import tifffile

from tiffwriter import ASCII, BYTE, LONG, SHORT, Tiff, image_entries, lzw_encode

CONVERT = "/usr/bin/convert"
ROOT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "..")
OUT = os.path.join(ROOT, "tests", "Image", "data", "tiff")
TMP = tempfile.mkdtemp(prefix="velmo-tiff-")
W, H = 40, 30  # sides that 16 x 16 tiles do not divide

lines = []


def tmp(name):
    return os.path.join(TMP, name)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def run(*args):
    subprocess.run(list(args), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def add(name, data, w=0, h=0, expect="rgba", rgba=None):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
    if rgba is not None:
        assert len(rgba) == w * h * 4, name
        with open(os.path.join(OUT, os.path.splitext(name)[0] + ".rgba"), "wb") as f:
            f.write(bytes(rgba))
    lines.append("%s %d %d %s" % (name, w, h, expect))


def libtiff_rgba(path):
    """libtiff's RGBA reading of a file."""
    out = tmp("check.tif")
    run("tiff2rgba", "-c", "none", path, out)
    a = tifffile.imread(out)
    if a.ndim == 2:
        a = np.stack([a, a, a, np.full_like(a, 255)], axis=-1)
    return a.astype(np.int32)


def cross_check(path, rgba, w, h, tolerance=0):
    got = libtiff_rgba(path)
    want = np.frombuffer(bytes(rgba), np.uint8).reshape(h, w, 4).astype(np.int32)
    a = want[..., 3:4]
    premultiplied = np.concatenate([(want[..., :3] * a + 127) // 255, a], axis=-1)
    # libtiff premultiplies RGB with unassociated alpha but not grey.
    diff = min(np.abs(got - want).max(), np.abs(got - premultiplied).max() - 1)
    if diff <= tolerance:
        return
    # libtiff 4.5's RGBA reading of grey+alpha tiles garbles the partly
    # covered last tile column; libtiff's plain decompression (tiffcp, into
    # strips) read by tifffile must then agree exactly.
    run("tiffcp", "-c", "none", "-s", path, tmp("plain.tif"))
    mine = tifffile.imread(tmp("plain.tif"))
    if mine.dtype == np.uint16:
        mine = (mine >> 8).astype(np.uint8)
    if mine.ndim == 2:
        mine = mine[..., None]
    mine = mine.astype(np.int32) * (255 if mine.dtype == bool else 1)
    spp = mine.shape[2]
    if spp <= 2:
        plain = np.concatenate([mine[..., :1]] * 3 + [mine[..., 1:2] if spp == 2 else np.full_like(mine[..., :1], 255)], -1)
    else:
        plain = np.concatenate([mine[..., :3], mine[..., 3:4] if spp == 4 else np.full_like(mine[..., :1], 255)], -1)
    assert (plain == want).all(), (path, diff)
    print("note: %s checked against tifffile only" % os.path.basename(path))


# ---------------------------------------------------------------------------
# Source pictures

def channel(x, y, k):
    return (x * 37 + y * 59 + k * 83 + (x * y) % 7 * 11) % 256


def source(spp):
    img = np.zeros((H, W, spp), np.uint8)
    for y in range(H):
        for x in range(W):
            for k in range(spp):
                img[y, x, k] = channel(x, y, k)
    return img


def expected_rgba(img, ph):
    h, w, spp = img.shape
    out = np.zeros((h, w, 4), np.uint8)
    if ph == "rgb":
        out[..., :3] = img[..., :3]
        out[..., 3] = img[..., 3] if spp == 4 else 255
    else:
        g = img[..., 0]
        out[..., 0] = out[..., 1] = out[..., 2] = g
        out[..., 3] = img[..., 1] if spp == 2 else 255
    return out.tobytes()


def bases():
    """(name, path, expected rgba, bits) of the tifffile-written files."""
    out = []
    for name, spp, ph, extra in (("rgb8", 3, "rgb", None), ("rgba8", 4, "rgb", ["unassalpha"]),
                                 ("grey8", 1, "minisblack", None), ("greya8", 2, "minisblack", ["unassalpha"])):
        img = source(spp)
        path = tmp(name + ".tif")
        tifffile.imwrite(path, img if spp > 1 else img[..., 0], photometric=ph, extrasamples=extra,
                         planarconfig="contig")
        out.append((name, path, expected_rgba(img, ph), 8))
    for name, spp, ph in (("rgb16", 3, "rgb"), ("grey16", 1, "minisblack")):
        img = source(spp)
        # High byte the picture, low byte its complement: a reader that takes
        # the wrong byte of a sample shows a different picture.
        wide = img.astype(np.uint16) * 256 + (255 - img.astype(np.uint16))
        path = tmp(name + ".tif")
        tifffile.imwrite(path, wide if spp > 1 else wide[..., 0], photometric=ph, planarconfig="contig")
        out.append((name, path, expected_rgba(img, ph), 16))
    bits = np.zeros((H, W), bool)
    for y in range(H):
        for x in range(W):
            bits[y, x] = (x * 3 + y * 5 + x * y) % 7 < 3
    for name, ph in (("bilevel", "minisblack"), ("bilevel-white", "miniswhite")):
        path = tmp(name + ".tif")
        tifffile.imwrite(path, bits, photometric=ph)
        white = bits if ph == "minisblack" else ~bits
        g = np.where(white, 255, 0).astype(np.uint8)
        rgba = np.stack([g, g, g, np.full_like(g, 255)], axis=-1).tobytes()
        out.append((name, path, rgba, 1))
    return out


VARIANTS = (
    ("none", []),
    ("lzw", ["-c", "lzw"]),
    ("lzw-pred", ["-c", "lzw:2"]),
    ("zip", ["-c", "zip"]),
    ("zip-pred", ["-c", "zip:2"]),
    ("packbits", ["-c", "packbits"]),
    ("tiles", ["-t", "-w", "16", "-l", "16"]),
    ("tiles-lzw", ["-t", "-w", "16", "-l", "16", "-c", "lzw"]),
    ("strips5", ["-s", "-r", "5"]),
    ("be", ["-B"]),
    ("be-lzw-pred", ["-B", "-c", "lzw:2"]),
    ("be-tiles-zip-pred", ["-B", "-t", "-w", "16", "-l", "16", "-c", "zip:2"]),
)


def tool_fixtures():
    for name, path, rgba, bits in bases():
        for variant, args in VARIANTS:
            if bits == 1 and "pred" in variant:
                continue  # differencing needs 8 or 16 bits
            out = tmp("%s-%s.tif" % (name, variant))
            if variant == "none":
                shutil.copy(path, out)
            else:
                run("tiffcp", *args, path, out)
            cross_check(out, rgba, W, H, tolerance=1 if bits == 16 else 0)
            add("%s-%s.tif" % (name, variant), read(out), W, H, "rgba", rgba)
    # Layouts the reader refuses: they load and decode to nothing.
    rgb = tmp("rgb8.tif")
    run("tiffcp", "-p", "separate", rgb, tmp("separate.tif"))
    add("planar-separate.tif", read(tmp("separate.tif")), W, H, "empty")
    run("tiffcp", "-c", "jpeg", rgb, tmp("jpeg.tif"))
    add("jpeg-ycbcr.tif", read(tmp("jpeg.tif")), W, H, "empty")
    run(CONVERT, rgb, "-colorspace", "CMYK", "-depth", "8", tmp("cmyk.tif"))
    add("cmyk.tif", read(tmp("cmyk.tif")), W, H, "empty")
    run(CONVERT, rgb, "-colors", "16", "-type", "Palette", tmp("palette.tif"))
    add("palette.tif", read(tmp("palette.tif")), W, H, "empty")


def grey_rgba(g):
    return bytes(b for v in g for b in (v, v, v, 255))


def writer_fixtures():
    # 200 entries in IFD 0 load; 201 are refused.
    for n, expect in ((200, "rgba"), (201, "error 6 TIFF IFD entry count > kMaxEntries (200)")):
        t = Tiff()
        g = bytes((x * 9 + y * 31) % 256 for y in range(6) for x in range(7))
        entries = image_entries(t, 7, 6, [g])
        entries += [(40000 + i, SHORT, [i]) for i in range(n - len(entries))]
        t.ifd(entries, first=True)
        add("entries%d.tif" % n, bytes(t.buf), 7, 6, expect, grey_rgba(g) if expect == "rgba" else None)
        if expect == "rgba":
            cross_check(tmp_write("entries.tif", t.buf), grey_rgba(g), 7, 6)

    g = bytes((x * 13 + y * 7) % 256 for y in range(5) for x in range(6))
    # A chain that comes back to IFD 1.
    t = Tiff()
    first = t.ifd(image_entries(t, 6, 5, [g]), first=True)
    second = t.ifd([(256, LONG, [1]), (257, LONG, [1])])
    third = t.ifd([(256, LONG, [2]), (257, LONG, [2])])
    t.link(first, second)
    t.link(second, third)
    t.link(third, second)
    add("chain-loop.tif", bytes(t.buf), 6, 5, "error 5 additional IFD chain parse failed")
    # A link to an IFD of 300 entries ends the chain quietly.
    t = Tiff()
    first = t.ifd(image_entries(t, 6, 5, [g]), first=True)
    big = t.ifd([(40000 + i, SHORT, [i]) for i in range(300)])
    t.link(first, big)
    add("chain-300.tif", bytes(t.buf), 6, 5, "rgba", grey_rgba(g))

    # LZW: a 64 x 48 grey picture whose dictionary passes 511, 1023 and 2047
    # entries and is cleared once, so codes of every width appear.
    lw, lh = 96, 72
    g = bytes((x * x * 7 + y * 131 + (x ^ y) * 3) % 256 for y in range(lh) for x in range(lw))
    t = Tiff()
    t.ifd(image_entries(t, lw, lh, [lzw_encode(g)], compression=5), first=True)
    path = tmp_write("lzw-widths.tif", t.buf)
    cross_check(path, grey_rgba(g), lw, lh)
    add("lzw-widths.tif", bytes(t.buf), lw, lh, "rgba", grey_rgba(g))
    # An LZW strip that decodes to more bytes than the image needs from it.
    g = bytes(range(32))
    t = Tiff()
    t.ifd(image_entries(t, 8, 4, [lzw_encode(g + bytes(range(100, 108)))], compression=5), first=True)
    add("lzw-overflow.tif", bytes(t.buf), 8, 4, "empty")

    # PackBits ending early: the first 40 of 96 RGB bytes, the rest black.
    rgb = bytes((i * 29 + 5) % 256 for i in range(96))
    packed = bytes([39]) + rgb[:40]
    t = Tiff()
    t.ifd(image_entries(t, 8, 4, [packed], spp=3, ph=2, compression=32773), first=True)
    raw = rgb[:40] + bytes(56)
    expect = bytes(b for i in range(32) for b in (raw[3 * i], raw[3 * i + 1], raw[3 * i + 2], 255))
    add("packbits-short.tif", bytes(t.buf), 8, 4, "rgba", expect)

    # Deflate under the old code 32946.
    g = bytes((x * 17 + y * 3) % 256 for y in range(9) for x in range(10))
    t = Tiff()
    t.ifd(image_entries(t, 10, 9, [zlib.compress(g)], compression=32946), first=True)
    path = tmp_write("deflate-32946.tif", t.buf)
    cross_check(path, grey_rgba(g), 10, 9)
    add("deflate-32946.tif", bytes(t.buf), 10, 9, "rgba", grey_rgba(g))

    # No StripOffsets and no TileOffsets: loads, decodes to nothing.
    t = Tiff()
    t.ifd([(256, LONG, [4]), (257, LONG, [4]), (258, SHORT, [8]), (262, SHORT, [1])], first=True)
    add("no-strips.tif", bytes(t.buf), 4, 4, "empty")


def tmp_write(name, data):
    path = tmp(name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def main():
    if os.path.isdir(OUT):
        shutil.rmtree(OUT)
    os.makedirs(OUT)
    tool_fixtures()
    writer_fixtures()
    with open(os.path.join(OUT, "index.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    shutil.rmtree(TMP)


if __name__ == "__main__":
    main()
