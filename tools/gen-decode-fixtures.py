#!/usr/bin/python3
"""Writes the fixtures of the decoding-entry tests to tests/Image/data/decode.

Files come from ImageMagick (convert) and exiftool where those tools can make
them; the cases they cannot express (several ICC chunks in one JPEG, PNG
colour chunks in chosen combinations, a PSD with a profile resource, TIFFs
with an embedded JPEG) are assembled here byte by byte from those files.
The ICC profile is colord's Adobe RGB (1998), copied beside the fixtures so
that the tests can hand the same bytes to the converter directly.

Usage: tools/gen-decode-fixtures.py [output folder]
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

ICC = "/usr/share/color/icc/colord/AdobeRGB1998.icc"
OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "tests/Image/data/decode")


def run(*args):
    subprocess.run(args, check=True)


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png(extra, w=6, h=4):
    rows = b""
    for y in range(h):
        rows += b"\0" + bytes(v for x in range(w) for v in (40 * x % 256, 60 * y % 256, 200 - 20 * x, 255 - 30 * y))
    ihdr = struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)
    body = png_chunk(b"IHDR", ihdr) + b"".join(png_chunk(k, d) for k, d in extra)
    return b"\x89PNG\r\n\x1a\n" + body + png_chunk(b"IDAT", zlib.compress(rows)) + png_chunk(b"IEND", b"")


def chrm(values):
    return struct.pack(">8I", *[int(round(v * 100000)) for v in values])


ADOBE = (0.3127, 0.3290, 0.64, 0.33, 0.21, 0.71, 0.15, 0.06)


def jpeg_app2(seq, count, part):
    body = b"ICC_PROFILE\0" + bytes([seq, count]) + part
    return b"\xff\xe2" + struct.pack(">H", len(body) + 2) + body


def split3(profile):
    n = len(profile)
    return [profile[: n // 3], profile[n // 3 : 2 * n // 3], profile[2 * n // 3 :]]


def tiff(entries_by_ifd, blobs):
    """Little-endian TIFF; entries are (tag, type, count, value-or-blob-name)."""
    out = bytearray(b"II*\0\0\0\0\0")
    offsets = {}
    for name, data in blobs.items():
        offsets[name] = len(out)
        out += data
        if len(out) & 1:
            out += b"\0"
    ifd_offsets = []
    for entries in entries_by_ifd:
        ifd_offsets.append(len(out))
        out += struct.pack("<H", len(entries))
        for tag, typ, count, value in sorted(entries):
            v = offsets[value] if isinstance(value, str) else value
            if typ == 3 and count == 1:
                out += struct.pack("<HHIHH", tag, typ, count, v, 0)
            else:
                out += struct.pack("<HHII", tag, typ, count, v)
        out += b"\0\0\0\0"
    struct.pack_into("<I", out, 4, ifd_offsets[0])
    for i in range(len(ifd_offsets) - 1):
        start = ifd_offsets[i]
        n = struct.unpack_from("<H", out, start)[0]
        struct.pack_into("<I", out, start + 2 + 12 * n, ifd_offsets[i + 1])
    return bytes(out)


def main():
    os.makedirs(OUT, exist_ok=True)
    profile = open(ICC, "rb").read()
    shutil.copy(ICC, os.path.join(OUT, "adobergb.icc"))
    tmp = tempfile.mkdtemp()
    base_png = os.path.join(tmp, "base.png")
    run("convert", "-size", "16x8", "gradient:#d04020-#20a0f0", "-alpha", "off", base_png)

    def w(name, data):
        open(os.path.join(OUT, name), "wb").write(data)

    # GIF whose only frame covers part of the logical screen.
    run("convert", "-size", "10x8", "xc:#3050c0", "-set", "page", "30x20+7+5", os.path.join(OUT, "page.gif"))

    # PNG colour steps.
    run("convert", base_png, "-profile", ICC, os.path.join(OUT, "png-iccp-magick.png"))
    iccp = b"Adobe\0\0" + zlib.compress(profile)
    w("png-iccp-srgb.png", png([(b"iCCP", iccp), (b"sRGB", b"\0")]))
    w("png-srgb-chrm.png", png([(b"sRGB", b"\0"), (b"cHRM", chrm(ADOBE))]))
    w("png-chrm-gama45455.png", png([(b"gAMA", struct.pack(">I", 45455)), (b"cHRM", chrm(ADOBE))]))
    w("png-chrm-gama100000.png", png([(b"gAMA", struct.pack(">I", 100000)), (b"cHRM", chrm(ADOBE))]))
    w("png-cicp-p3.png", png([(b"cICP", bytes([12, 13, 0, 1]))]))
    w("png-iccp-truncated.png", png([(b"iCCP", iccp[:40]), (b"cHRM", chrm(ADOBE))]))

    # JPEG colour steps.
    base_jpg = os.path.join(tmp, "base.jpg")
    run("convert", base_png, "-quality", "90", base_jpg)
    jpg = open(base_jpg, "rb").read()
    one = os.path.join(OUT, "jpeg-icc1.jpg")
    run("exiftool", "-q", "-ICC_Profile<=" + ICC, "-o", one, base_jpg)
    parts = split3(profile)
    w("jpeg-icc3.jpg", jpg[:2] + b"".join(jpeg_app2(i + 1, 3, p) for i, p in enumerate(parts)) + jpg[2:])
    exif_cs2 = os.path.join(tmp, "cs2.jpg")
    run("exiftool", "-q", "-ExifIFD:ColorSpace#=2", "-o", exif_cs2, base_jpg)
    cs2 = open(exif_cs2, "rb").read()
    # The APP1 stays first; chunks 1 and 3 follow it.
    app1_end = 4 + struct.unpack(">H", cs2[4:6])[0]
    w("jpeg-icc13-cs2.jpg", cs2[:app1_end] + jpeg_app2(1, 3, parts[0]) + jpeg_app2(3, 3, parts[2]) + cs2[app1_end:])
    w("jpeg-cs2.jpg", cs2)
    run("exiftool", "-q", "-ExifIFD:ColorSpace#=1", "-o", os.path.join(OUT, "jpeg-cs1.jpg"), base_jpg)
    run("convert", base_png, "-interlace", "JPEG", os.path.join(OUT, "progressive.jpg"))

    # PSD (raw RGB) with an ICC profile resource 0x040F.
    pw, ph = 5, 3
    res = b"8BIM" + struct.pack(">H", 0x040F) + b"\0\0" + struct.pack(">I", len(profile)) + profile
    if len(profile) & 1:
        res += b"\0"
    res = b"8BIM" + struct.pack(">H", 0x03ED) + b"\0\0" + struct.pack(">I", 16) + bytes(16) + res
    planes = b"".join(bytes((c * 80 + 30 * x + 20 * y) % 256 for y in range(ph) for x in range(pw)) for c in range(3))
    psd = (b"8BPS" + struct.pack(">H", 1) + bytes(6) + struct.pack(">HIIHH", 3, ph, pw, 8, 3)
           + struct.pack(">I", 0) + struct.pack(">I", len(res)) + res + struct.pack(">I", 0)
           + struct.pack(">H", 0) + planes)
    w("psd-icc.psd", psd)

    # TIFF with an ICC profile (tag 34675).
    run("convert", base_png, "-compress", "none", "-profile", ICC, os.path.join(OUT, "tiff-icc.tif"))

    # TIFF whose IFD 0 decodes (2x2 RGB) and whose IFD 1 holds a larger JPEG,
    # and a palette TIFF (not decoded) holding the same JPEG.
    rgb = bytes([255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255])
    thumb = [(513, 4, 1, "jpeg"), (514, 4, 1, len(jpg))]
    ifd0 = [(256, 3, 1, 2), (257, 3, 1, 2), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 2),
            (273, 4, 1, "pixels"), (277, 3, 1, 3), (278, 3, 1, 2), (279, 4, 1, len(rgb))]
    w("tiff-rgb-with-jpeg.tif", tiff([ifd0, thumb], {"jpeg": jpg, "pixels": rgb}))
    cmap = struct.pack("<768H", *([i * 257 for i in range(256)] * 3))
    idx = bytes([0, 1, 2, 3])
    ifd0 = [(256, 3, 1, 2), (257, 3, 1, 2), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 3),
            (273, 4, 1, "pixels"), (277, 3, 1, 1), (278, 3, 1, 2), (279, 4, 1, 4), (320, 3, 768, "cmap")]
    w("tiff-palette-with-jpeg.tif", tiff([ifd0, thumb], {"jpeg": jpg, "pixels": idx, "cmap": cmap}))
    w("base.jpg", jpg)
    shutil.rmtree(tmp)


if __name__ == "__main__":
    main()
