#!/usr/bin/python3
"""Writes the EXIF test fixtures into tests/Image/data/exif/.

JPEG files come from cjpeg, their EXIF blocks from exiftool (ColorSpace 1, 2
and 65535; a thumbnail in IFD 1); exiftool reads every value back as the
oracle. The cases no tool writes come from the TIFF writer of this folder:
an XMP APP1 segment moved in front of the EXIF one, a camera-like TIFF
whose IFD 0 points to a 160 x 120 thumbnail (tags 513/514) and whose SubIFD
holds a larger JPEG strip (compression 7), an IFD chain that loops, and a
larger candidate that does not start FF D8.

Not run at build time: run it by hand and commit the result. index.txt has
one line per file: name kind value, where kind is "colorspace" (value: what
ExifData::ColorSpace returns, 0 with "none" when ReadFromJpeg fails) or
"extract" (value: the file of bytes ExtractExifJpeg yields, or "none").

Usage: tools/testdata/images/make_exif_fixtures.py [repository root]
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

from tiffwriter import LONG, SHORT, Tiff

CONVERT = "/usr/bin/convert"
ROOT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "..")
OUT = os.path.join(ROOT, "tests", "Image", "data", "exif")
TMP = tempfile.mkdtemp(prefix="velmo-exif-")
lines = []


def tmp(name):
    return os.path.join(TMP, name)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def cjpeg(w, h, pattern, name):
    run(CONVERT, "-seed", "7", "-size", "%dx%d" % (w, h), pattern, "ppm:" + tmp(name + ".ppm"))
    with open(tmp(name + ".jpg"), "wb") as f:
        subprocess.run(["cjpeg", "-quality", "85", tmp(name + ".ppm")], check=True, stdout=f)
    return tmp(name + ".jpg")


def run(*args):
    subprocess.run(list(args), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def exiftool(*args):
    return subprocess.run(["exiftool"] + list(args), check=True, capture_output=True).stdout


def add(name, data, kind, value, expect=None):
    write(os.path.join(OUT, name), data)
    if expect is not None:
        write(os.path.join(OUT, value), expect)
    lines.append("%s %s %s" % (name, kind, value))


def segments(jpeg):
    """(marker, whole segment bytes) up to SOS, then the rest as one."""
    out, pos = [], 2
    while True:
        marker = jpeg[pos + 1]
        if marker == 0xDA:
            out.append((marker, jpeg[pos:]))
            return out
        length = struct.unpack(">H", jpeg[pos + 2:pos + 4])[0]
        out.append((marker, jpeg[pos:pos + 2 + length]))
        pos += 2 + length


def jpeg_fixtures():
    base = cjpeg(64, 48, "gradient:red-blue", "base")
    for cs in (2, 1, 65535):
        path = tmp("cs%d.jpg" % cs)
        shutil.copy(base, path)
        exiftool("-q", "-overwrite_original", "-ExifIFD:ColorSpace#=%d" % cs, path)
        assert exiftool("-s3", "-n", "-ColorSpace", path).strip() == str(cs).encode()
        add("cs%d.jpg" % cs, read(path), "colorspace", str(cs))
    # EXIF without an EXIF IFD, and no EXIF at all.
    path = tmp("ifd0only.jpg")
    shutil.copy(base, path)
    exiftool("-q", "-overwrite_original", "-IFD0:Artist=velmo", path)
    assert exiftool("-s3", "-ColorSpace", path).strip() == b""
    add("ifd0only.jpg", read(path), "colorspace", "0")
    add("noexif.jpg", read(base), "colorspace", "none")

    # An XMP packet in an APP1 segment in front of the EXIF one.
    jpeg = read(tmp("cs2.jpg"))
    segs = segments(jpeg)
    xmp_body = b"http://ns.adobe.com/xap/1.0/\0" + b"<x:xmpmeta xmlns:x='adobe:ns:meta/'/>"
    xmp = b"\xFF\xE1" + struct.pack(">H", len(xmp_body) + 2) + xmp_body
    rest = [s for m, s in segs if m != 0xE1]
    exif = [s for m, s in segs if m == 0xE1]
    assert len(exif) == 1
    moved = b"\xFF\xD8" + rest[0] + xmp + exif[0] + b"".join(rest[1:])
    write(tmp("xmp-first.jpg"), moved)
    assert exiftool("-s3", "-n", "-ColorSpace", tmp("xmp-first.jpg")).strip() == b"2"
    add("xmp-first.jpg", moved, "colorspace", "2")

    # A thumbnail in IFD 1: the EXIF block itself (a TIFF) yields it.
    thumb = cjpeg(160, 120, "gradient:green-white", "th")
    path = tmp("thumb.jpg")
    shutil.copy(base, path)
    exiftool("-q", "-overwrite_original", "-ThumbnailImage<=" + thumb, path)
    assert exiftool("-b", "-ThumbnailImage", path) == read(thumb)
    block = [s for m, s in segments(read(path)) if m == 0xE1][0][10:]
    add("thumb-block.tif", block, "extract", "thumb-block.expect", read(thumb))


def camera_fixtures():
    thumb = read(cjpeg(160, 120, "gradient:green-white", "cam-th"))
    full = read(cjpeg(320, 240, "plasma:fractal", "cam-full"))
    for be in (False, True):
        t = Tiff(be)
        th_at = t.blob(thumb)
        full_at = t.blob(full)
        sub = t.ifd([(254, LONG, [0]), (256, LONG, [320]), (257, LONG, [240]), (259, SHORT, [7]),
                     (273, LONG, [full_at]), (279, LONG, [len(full)])])
        t.ifd([(254, LONG, [1]), (256, LONG, [160]), (257, LONG, [120]), (330, LONG, [sub]),
               (513, LONG, [th_at]), (514, LONG, [len(thumb)])], first=True)
        name = "camera-%s.tif" % ("be" if be else "le")
        write(tmp(name), t.buf)
        # exiftool finds both JPEGs where the tags put them.
        assert exiftool("-b", "-OtherImage", tmp(name)) == thumb
        add(name, bytes(t.buf), "extract", "camera.expect", full)

    # Two SubIFDs through an array, the larger one second.
    t = Tiff()
    th_at = t.blob(thumb)
    full_at = t.blob(full)
    small = t.ifd([(259, SHORT, [6]), (273, LONG, [th_at]), (279, LONG, [len(thumb)])])
    large = t.ifd([(259, SHORT, [7]), (273, LONG, [full_at]), (279, LONG, [len(full)])])
    t.ifd([(256, LONG, [8]), (330, LONG, [small, large])], first=True)
    add("subifd-array.tif", bytes(t.buf), "extract", "camera.expect", full)

    # A chain that loops: IFD 0 -> IFD 1 -> IFD 0; each is visited once.
    t = Tiff()
    th_at = t.blob(thumb)
    first = t.ifd([(256, LONG, [8])], first=True)
    second = t.ifd([(513, LONG, [th_at]), (514, LONG, [len(thumb)])])
    t.link(first, second)
    t.link(second, first)
    add("loop.tif", bytes(t.buf), "extract", "loop.expect", thumb)

    # The largest candidate does not start FF D8: the smaller one wins.
    t = Tiff()
    th_at = t.blob(thumb)
    junk_at = t.blob(b"\0\0" + full)
    sub = t.ifd([(259, SHORT, [7]), (273, LONG, [junk_at]), (279, LONG, [len(full) + 2])])
    t.ifd([(330, LONG, [sub]), (513, LONG, [th_at]), (514, LONG, [len(thumb)])], first=True)
    add("not-ffd8.tif", bytes(t.buf), "extract", "loop.expect", thumb)

    # No candidate at all.
    t = Tiff()
    t.ifd([(256, LONG, [8]), (257, LONG, [8])], first=True)
    add("nojpeg.tif", bytes(t.buf), "extract", "none")


def main():
    if os.path.isdir(OUT):
        shutil.rmtree(OUT)
    os.makedirs(OUT)
    jpeg_fixtures()
    camera_fixtures()
    with open(os.path.join(OUT, "index.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    shutil.rmtree(TMP)


if __name__ == "__main__":
    main()
