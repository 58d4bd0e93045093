#!/usr/bin/python3
"""Writes tests/Image/data/claims/: small files whose headers claim pictures
far larger than their data can produce, one per decoder reached through the
decoding entry, and index.txt with one line per file:

    name hint expectation

hint is the name hint the test passes (- for none); expectation is "refused"
(the decode must fail without allocating anything near the claimed size).

Each file is well formed up to its data: the header, tables and the first
bytes of the pixel data are what a writer would produce, only the data ends
(or, for a compressed format, cannot expand to the picture). The JPEG files
come from cjpeg (an 8 x 8 picture, whose frame header then claims
16384 x 16384); everything else is assembled here.

Usage: tools/testdata/images/make_claim_fixtures.py [repository root]
Needs libjpeg-turbo-progs (cjpeg).
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

from tiffwriter import LONG, SHORT, Tiff, lzw_encode

ROOT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "..")
OUT = os.path.join(ROOT, "tests", "Image", "data", "claims")

files = []


def add(name, data, hint="-"):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
    files.append("%s %s refused" % (name, hint))


# ---- TIFF: 8192 x 8192 (the reader's largest picture) ----------------------


def tiff(w, h, strips, spp=1, bits=8, ph=1, compression=1, tiles=None):
    t = Tiff()
    offsets = [t.blob(s) for s in strips]
    entries = [(256, LONG, [w]), (257, LONG, [h]), (258, SHORT, [bits] * spp), (259, SHORT, [compression]),
               (262, SHORT, [ph]), (277, SHORT, [spp])]
    if tiles:
        entries += [(322, LONG, [tiles[0]]), (323, LONG, [tiles[1]]), (324, LONG, offsets),
                    (325, LONG, [len(s) for s in strips])]
    else:
        entries += [(273, LONG, offsets), (278, LONG, [h]), (279, LONG, [len(s) for s in strips])]
    t.ifd(entries, first=True)
    return bytes(t.buf)


def tiff_fixtures():
    # 16-bit RGB, uncompressed, one strip of 8 bytes: 402 MB of samples claimed.
    add("tiff-none-rgb16.tif", tiff(8192, 8192, [bytes(range(8))], spp=3, bits=16, ph=2))
    # Uncompressed tiles of 4096 x 4096 grey, each 16 bytes long.
    add("tiff-none-tiles.tif", tiff(8192, 8192, [bytes(16)] * 4, tiles=(4096, 4096)))
    # Compressed strips that cannot expand to 64 MiB.
    add("tiff-deflate.tif", tiff(8192, 8192, [zlib.compress(bytes(4096))], compression=8))
    add("tiff-lzw.tif", tiff(8192, 8192, [lzw_encode(bytes(range(64)) * 4)], compression=5))
    add("tiff-packbits.tif", tiff(8192, 8192, [bytes([0x81, 7]) * 8], compression=32773))


def raw_fixtures():
    # Camera RAW (CFA) data that the TIFF decoder leaves to the RAW path:
    # 8192 x 8192 16-bit samples, uncompressed in one strip or two, or
    # lossless JPEG (compression 7), a few bytes each.
    cfa = [(33421, SHORT, [2, 2]), (33422, 1, [0, 1, 1, 2])]
    for name, strips, compression in (("raw-one-strip.dng", 1, 1), ("raw-two-strips.dng", 2, 1),
                                      ("raw-lossless.dng", 1, 7)):
        t = Tiff()
        offsets = [t.blob(bytes(range(8))) for _ in range(strips)]
        t.ifd([(256, LONG, [8192]), (257, LONG, [8192]), (258, SHORT, [16]), (259, SHORT, [compression]),
               (262, SHORT, [32803]), (273, LONG, offsets), (277, SHORT, [1]), (278, LONG, [8192 // strips]),
               (279, LONG, [8] * strips)] + cfa, first=True)
        add(name, bytes(t.buf))


# ---- BMP --------------------------------------------------------------------


def bmp(w, h, bits, pixels, compression=0, masks=b""):
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, bits, compression, 0, 2835, 2835, 0, 0)
    offset = 14 + len(info) + len(masks)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + info + masks + pixels


def bmp_fixtures():
    # 48 x 2,097,200 at 24 bits: 302 MB of rows claimed, 161 bytes present.
    add("bmp-24.bmp", bmp(48, 2097200, 24, bytes(range(161))))
    # Top-down 32-bit bit fields, 16384 x 16384.
    add("bmp-bitfields.bmp", bmp(16384, -16384, 32, bytes(64), 3, struct.pack("<III", 0xFF0000, 0xFF00, 0xFF)))
    # An 8-bit palette picture of 16384 x 16384 (1 KiB palette, 64 pixel bytes).
    palette = b"".join(struct.pack("<BBBB", i, 255 - i, i // 2, 0) for i in range(256))
    add("bmp-8.bmp", bmp(16384, 16384, 8, palette + bytes(64)))


def ico_fixtures():
    # One 32-bit bitmap entry whose header claims 8192 x 8192 (the header
    # counts the AND mask rows too, so its height is 16384).
    dib = struct.pack("<IiiHHIIiiII", 40, 8192, 16384, 1, 32, 0, 0, 0, 0, 0, 0) + bytes(64)
    entry = struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, len(dib), 22)
    add("ico-dib.ico", struct.pack("<HHH", 0, 1, 1) + entry + dib)


# ---- TGA (no magic: reached through the ".tga" hint) --------------------------


def tga(w, h, image_type, depth, data):
    return struct.pack("<BBBHHBHHHHBB", 0, 0, image_type, 0, 0, 0, 0, 0, w, h, depth, 0x20) + data


def tga_fixtures():
    # 65535 x 1024 true colour (2^26 pixels less one row): 201 MB claimed.
    add("tga-raw.tga", tga(65535, 1024, 2, 24, bytes(range(48))), ".tga")
    # Run-length: eight packets of 128 pixels cover 1024 of 67 million.
    add("tga-rle.tga", tga(65535, 1024, 10, 24, bytes([0xFF, 10, 20, 30]) * 8), ".tga")


# ---- JPEG: cjpeg's 8 x 8 picture claiming 16384 x 16384 ---------------------


def jpeg_fixtures(tmp):
    src = os.path.join(tmp, "src.ppm")
    with open(src, "wb") as f:
        f.write(b"P6\n8 8\n255\n" + b"".join(bytes((x * 30, y * 30, 90)) for y in range(8) for x in range(8)))
    for name, args in (("jpeg-baseline.jpg", ["-sample", "2x2"]), ("jpeg-progressive.jpg", ["-progressive"])):
        path = os.path.join(tmp, name)
        subprocess.run(["cjpeg", "-quality", "90"] + args + ["-outfile", path, src], check=True)
        with open(path, "rb") as f:
            data = bytearray(f.read())
        i = 2
        while True:  # walk to the frame header (SOF0 or SOF2)
            assert data[i] == 0xFF
            marker, length = data[i + 1], data[i + 2] << 8 | data[i + 3]
            if marker in (0xC0, 0xC2):
                struct.pack_into(">HH", data, i + 5, 16384, 16384)
                break
            i += 2 + length
        add(name, bytes(data))


# ---- GIF: a logical screen far larger than its only frame -------------------


def gif_fixtures():
    # A 1 x 1 frame on a 65535 x 4096 screen: the canvas would be 1 GiB.
    lzw = bytes([0x02, 0x02, 0x44, 0x01, 0x00])  # min code size 2: clear, 1, end
    body = (b"GIF89a" + struct.pack("<HHBBB", 65535, 4096, 0x80, 0, 0) + bytes([0, 0, 0, 255, 255, 255]) +
            b"," + struct.pack("<HHHHB", 0, 0, 1, 1, 0) + lzw + b";")
    add("gif-screen.gif", body)
    # A frame of 65535 x 4096 whose LZW data ends after a few codes.
    body = (b"GIF89a" + struct.pack("<HHBBB", 65535, 4096, 0x80, 0, 0) + bytes([0, 0, 0, 255, 255, 255]) +
            b"," + struct.pack("<HHHHB", 0, 0, 65535, 4096, 0) + lzw + b";")
    add("gif-frame.gif", body)


# ---- PSD and QOI ---------------------------------------------------------------


def psd_fixtures():
    # 30000 x 30000 RGB, raw, 64 bytes of samples.
    header = b"8BPS" + struct.pack(">H6xHIIHH", 1, 3, 30000, 30000, 8, 3)
    add("psd-raw.psd", header + struct.pack(">III", 0, 0, 0) + struct.pack(">H", 0) + bytes(64))


def qoi_fixtures():
    # 16384 x 16384 with four run chunks.
    add("qoi.qoi", b"qoif" + struct.pack(">IIBB", 16384, 16384, 4, 0) + bytes([0xFD]) * 4 + bytes(7) + b"\x01")


def main():
    if os.path.isdir(OUT):
        shutil.rmtree(OUT)
    os.makedirs(OUT)
    tmp = tempfile.mkdtemp(prefix="velmo-claims-")
    tiff_fixtures()
    raw_fixtures()
    bmp_fixtures()
    ico_fixtures()
    tga_fixtures()
    jpeg_fixtures(tmp)
    gif_fixtures()
    psd_fixtures()
    qoi_fixtures()
    with open(os.path.join(OUT, "index.txt"), "w") as f:
        f.write("\n".join(files) + "\n")
    shutil.rmtree(tmp)


if __name__ == "__main__":
    main()
