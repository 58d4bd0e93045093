#!/usr/bin/python3
"""Writes the PSD/PSB test fixtures and their expected RGBA8 pixels into
tests/Image/data/psd/.

ImageMagick 6.9 writes the files (true colour with and without alpha,
grayscale with and without alpha, 16-colour palette, CMYK, 16 bits per
channel, raw and RLE, and PSB for version 2). Expected pixels are the source
pixels (16-bit samples: their high byte); CMYK's come from the stored planes
as PIL reads them back, by the reader's formula R = (K*C + 127) / 255 with
255 meaning no ink. PIL's reading cross-checks every 8-bit file it opens.

Patched cases come from the small PSD writer below: five channels (alpha
and a spot channel), 32 bits per channel (refused by the decoder), and an
RLE row one byte short (the whole decode fails).

Not run at build time: run it by hand and commit the result. index.txt: name
width height expectation ("rgba" or "fail").

Usage: tools/testdata/images/make_psd_fixtures.py [repository root]
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

from PIL import Image

CONVERT = "/usr/bin/convert"
ROOT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "..")
OUT = os.path.join(ROOT, "tests", "Image", "data", "psd")
TMP = tempfile.mkdtemp(prefix="velmo-psd-")
W, H = 37, 23
lines = []


def tmp(name):
    return os.path.join(TMP, name)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def run(*args):
    subprocess.run(list(args), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def add(name, data, w, h, expect, rgba=None):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
    if rgba is not None:
        assert len(rgba) == w * h * 4, name
        with open(os.path.join(OUT, os.path.splitext(name)[0] + ".rgba"), "wb") as f:
            f.write(bytes(rgba))
    lines.append("%s %d %d %s" % (name, w, h, expect))


def pil_check(path, rgba):
    img = Image.open(path)
    assert img.size == (W, H), path
    got = img.convert("RGBA").tobytes()
    assert got == bytes(rgba), path


def source(kind):
    px = []
    for y in range(H):
        for x in range(W):
            if kind == "palette":
                c = [(200, 30, 30), (30, 200, 30), (30, 30, 200), (250, 250, 250)][(x // 3 + y // 2) % 4]
                px.append(c + (255,))
            elif kind == "grey":
                g = (x * 7 + y * 3) % 256
                px.append((g, g, g, 255 if (x + y) % 5 else 96))
            else:
                px.append(((x * 7) % 256, (y * 11) % 256, (x * y) % 256, 255 if (x + y) % 5 else 128))
    return px


def rgba_of(px, alpha):
    return bytes(b for p in px for b in (p[0], p[1], p[2], p[3] if alpha else 255))


def magick_fixtures():
    colour = source("colour")
    grey = source("grey")
    palette = source("palette")
    pngs = {}
    for name, px in (("colour", colour), ("grey", grey), ("palette", palette)):
        img = Image.new("RGBA", (W, H))
        img.putdata(px)
        pngs[name] = tmp(name + ".png")
        img.save(pngs[name])
    for compress in ("RLE", "None"):
        c = compress.lower()
        cases = (
            ("rgb-%s.psd" % c, "colour", ["-type", "TrueColor"], rgba_of(colour, False)),
            ("rgba-%s.psd" % c, "colour", ["-type", "TrueColorAlpha"], rgba_of(colour, True)),
            ("grey-%s.psd" % c, "grey", ["-type", "Grayscale"], rgba_of(grey, False)),
            ("greya-%s.psd" % c, "grey", ["-type", "GrayscaleAlpha"], rgba_of(grey, True)),
            ("palette-%s.psd" % c, "palette", ["-colors", "16", "-type", "Palette"], rgba_of(palette, False)),
        )
        for name, src, args, rgba in cases:
            run(CONVERT, pngs[src], *args, "-compress", compress, tmp(name))
            try:
                pil_check(tmp(name), rgba)
            except Exception as e:  # PIL opens no grey+alpha PSD
                assert "greya" in name, (name, e)
            add(name, read(tmp(name)), W, H, "rgba", rgba)
        # PSB (version 2): 64-bit layer section length and, for RLE, 32-bit row counts.
        name = "rgba-%s.psb" % c
        run(CONVERT, pngs["colour"], "-type", "TrueColorAlpha", "-compress", compress, "PSB:" + tmp(name))
        assert read(tmp(name))[4:6] == b"\0\2"
        add(name, read(tmp(name)), W, H, "rgba", rgba_of(colour, True))
        # CMYK: the planes as PIL reads them back (it inverts them to ink).
        name = "cmyk-%s.psd" % c
        run(CONVERT, pngs["colour"], "-type", "TrueColor", "-colorspace", "CMYK", "-depth", "8",
            "-compress", compress, tmp(name))
        img = Image.open(tmp(name))
        assert img.mode == "CMYK", name
        ink = img.tobytes()
        rgba = bytearray()
        for i in range(W * H):
            c_, m, y, k = (255 - v for v in ink[4 * i:4 * i + 4])
            rgba += bytes(((k * c_ + 127) // 255, (k * m + 127) // 255, (k * y + 127) // 255, 255))
        add(name, read(tmp(name)), W, H, "rgba", rgba)
        # 16 bits: high bytes the picture, low bytes their complement.
        ppm = tmp("wide.ppm")
        with open(ppm, "wb") as f:
            f.write(b"P6\n%d %d\n65535\n" % (W, H))
            for p in colour:
                for v in p[:3]:
                    f.write(struct.pack(">H", v * 256 + (255 - v)))
        name = "rgb16-%s.psd" % c
        run(CONVERT, ppm, "-depth", "16", "-type", "TrueColor", "-compress", compress, tmp(name))
        data = read(tmp(name))
        assert struct.unpack(">H", data[22:24])[0] == 16, name
        add(name, data, W, H, "rgba", rgba_of(colour, False))


# ---------------------------------------------------------------------------
# A small PSD writer for the patched cases

def packbits(row):
    """TIFF 6.0 section 9 PackBits: literal runs only, at most 128 bytes."""
    out = bytearray()
    for i in range(0, len(row), 128):
        chunk = row[i:i + 128]
        out.append(len(chunk) - 1)
        out += chunk
    return bytes(out)


def psd(planes, w, h, mode, depth=8, rle=False, version=1, short_row=None):
    head = b"8BPS" + struct.pack(">H", version) + b"\0" * 6
    head += struct.pack(">HIIHH", len(planes), h, w, depth, mode)
    body = struct.pack(">I", 0) + struct.pack(">I", 0)
    body += struct.pack(">Q", 0) if version == 2 else struct.pack(">I", 0)
    row_bytes = w * depth // 8
    if not rle:
        return head + body + b"\0\0" + b"".join(planes)
    rows, counts = [], []
    for c, plane in enumerate(planes):
        for y in range(h):
            row = plane[y * row_bytes:(y + 1) * row_bytes]
            if short_row == (c, y):
                row = row[:-1]
            rows.append(packbits(row))
            counts.append(len(rows[-1]))
    table = b"".join(struct.pack(">I" if version == 2 else ">H", n) for n in counts)
    return head + body + b"\0\1" + table + b"".join(rows)


def writer_fixtures():
    w, h = 9, 7
    r = bytes((x * 29) % 256 for y in range(h) for x in range(w))
    g = bytes((y * 37) % 256 for y in range(h) for x in range(w))
    b = bytes((x * y * 5) % 256 for y in range(h) for x in range(w))
    a = bytes(255 if (x + y) % 3 else 60 for y in range(h) for x in range(w))
    spot = bytes(7 for _ in range(w * h))
    rgba = bytes(v for i in range(w * h) for v in (r[i], g[i], b[i], a[i]))
    for rle in (False, True):
        name = "five-channels-%s.psd" % ("rle" if rle else "none")
        data = psd([r, g, b, a, spot], w, h, 3, rle=rle)
        add(name, data, w, h, "rgba", rgba)
    wide = [bytes(v for x in p for v in (x, x, x, x)) for p in (r, g, b)]  # 32 bits per sample
    add("depth32.psd", psd(wide, w, h, 3, depth=32), w, h, "fail")
    add("rle-row-short.psd", psd([r, g, b], w, h, 3, rle=True, short_row=(1, 3)), w, h, "fail")
    add("rle-rows.psd", psd([r, g, b], w, h, 3, rle=True), w, h, "rgba",
        bytes(v for i in range(w * h) for v in (r[i], g[i], b[i], 255)))
    add("psb-rle-rows.psb", psd([r, g, b], w, h, 3, rle=True, version=2), w, h, "rgba",
        bytes(v for i in range(w * h) for v in (r[i], g[i], b[i], 255)))
    # Lab (mode 9) passes the header but is not decoded.
    add("lab.psd", psd([r, g, b], w, h, 9), w, h, "fail")


def main():
    if os.path.isdir(OUT):
        shutil.rmtree(OUT)
    os.makedirs(OUT)
    magick_fixtures()
    writer_fixtures()
    with open(os.path.join(OUT, "index.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    shutil.rmtree(TMP)


if __name__ == "__main__":
    main()
