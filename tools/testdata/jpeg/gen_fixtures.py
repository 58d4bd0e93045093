#!/usr/bin/env python3
"""Writes the JPEG decoder's fixtures and their expected pixels.

Each fixture is a small odd-sized picture (partial MCUs on both edges)
compressed by the reference tools of libjpeg-turbo (cjpeg, jpegtran),
Pillow (CMYK with the Adobe transform 0) or ImageMagick (YCCK, transform 2),
and the expected pixels are djpeg's output with the accurate integer IDCT and
replicating upsampling (`djpeg -dct int -nosmooth -pnm`), the same
reconstruction rule as our decoder's. The tests compare within +-3 per
channel.

Output in tests/Image/data/jpeg/: NAME.jpg, NAME.pnm (djpeg's PGM or PPM)
and index.txt with one line per fixture: NAME FLAGS, where FLAGS holds
  p  progressive frame
  g  one component
  k  four components (CMYK or YCCK)
  r  three components stored as R, G, B (no colour transform)

Usage: tools/testdata/jpeg/gen_fixtures.py [output folder]
Needs libjpeg-turbo-progs, python3-pil and imagemagick (convert-im6.q16);
run it with the system's python3 (/usr/bin/python3), which has Pillow.
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile

W, H = 61, 43


def picture(w, h, seed):
    """Gradients, hard edges and a little noise: every block has AC energy."""
    rnd = random.Random(seed)
    rows = []
    for y in range(h):
        row = bytearray()
        for x in range(w):
            r = (x * 255) // max(1, w - 1)
            g = (y * 255) // max(1, h - 1)
            b = 255 if (x // 7 + y // 5) % 2 else 40
            if 20 <= x < 34 and 12 <= y < 30:
                r, g, b = 250, 30, 200  # a saturated patch with sharp edges
            n = rnd.randint(-12, 12)
            row += bytes(max(0, min(255, v + n)) for v in (r, g, b))
        rows.append(bytes(row))
    return b"P6\n%d %d\n255\n" % (w, h) + b"".join(rows)


def run(cmd, **kw):
    subprocess.run(cmd, check=True, **kw)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(__file__), "..", "..", "..", "tests", "Image", "data", "jpeg")
    os.makedirs(out, exist_ok=True)
    tmp = tempfile.mkdtemp()
    src = os.path.join(tmp, "src.ppm")
    with open(src, "wb") as f:
        f.write(picture(W, H, 47))
    tiny = os.path.join(tmp, "tiny.ppm")
    with open(tiny, "wb") as f:
        f.write(picture(1, 1, 3))
    wide = os.path.join(tmp, "wide.ppm")
    with open(wide, "wb") as f:
        f.write(picture(131, 9, 5))

    # A successive-approximation script for jpegtran -scans (T.81 G.1.1)
    # unlike cjpeg's default: non-interleaved DC scans with point transforms,
    # a split luma band, and refinements of DC and AC in several steps.
    scans = os.path.join(tmp, "scans.txt")
    with open(scans, "w") as f:
        f.write("0: 0-0, 0, 2;\n"
                "1: 0-0, 0, 1;\n"
                "2: 0-0, 0, 0;\n"
                "0: 1-2, 0, 3;\n"
                "0: 3-63, 0, 2;\n"
                "1: 1-63, 0, 1;\n"
                "2: 1-63, 0, 0;\n"
                "0: 1-2, 3, 2;\n"
                "0: 1-63, 2, 1;\n"
                "0: 0-0, 2, 1;\n"
                "0: 1-63, 1, 0;\n"
                "0: 0-0, 1, 0;\n"
                "1: 0-0, 1, 0;\n"
                "1: 1-63, 1, 0;\n")

    index = []

    def cjpeg(name, flags, args, source=src):
        path = os.path.join(out, name + ".jpg")
        run(["cjpeg", "-quality", "90"] + args + ["-outfile", path, source])
        index.append((name, flags))
        return path

    cjpeg("s444", "", ["-sample", "1x1"])
    cjpeg("s422", "", ["-sample", "2x1"])
    base420 = cjpeg("s420", "", ["-sample", "2x2"])
    cjpeg("s440", "", ["-sample", "1x2"])
    cjpeg("s411", "", ["-sample", "4x1"])
    cjpeg("gray", "g", ["-grayscale"])
    cjpeg("gray22", "g", ["-grayscale", "-sample", "2x2"])
    cjpeg("restart1", "", ["-sample", "2x2", "-restart", "1"])
    cjpeg("restart3b", "", ["-sample", "2x1", "-restart", "3b"])
    cjpeg("optimize", "", ["-sample", "2x2", "-optimize"])
    cjpeg("tiny", "", ["-sample", "2x2"], tiny)
    cjpeg("wide411", "", ["-sample", "4x1"], wide)
    cjpeg("prog444", "p", ["-sample", "1x1", "-progressive"])
    cjpeg("prog420", "p", ["-sample", "2x2", "-progressive"])
    cjpeg("prog440", "p", ["-sample", "1x2", "-progressive"])
    cjpeg("proggray", "pg", ["-grayscale", "-progressive"])
    cjpeg("proggray22", "pg", ["-grayscale", "-sample", "2x2", "-progressive"])
    cjpeg("progrestart", "p", ["-sample", "2x1", "-progressive", "-restart", "2b"])

    def jpegtran(name, flags, args, source):
        path = os.path.join(out, name + ".jpg")
        run(["jpegtran"] + args + ["-outfile", path, source])
        index.append((name, flags))

    jpegtran("tran_prog", "p", ["-progressive"], base420)
    jpegtran("tran_scans", "p", ["-scans", scans], base420)

    # RGB files: cjpeg -rgb writes an Adobe segment with transform 0 and the
    # component ids 'R', 'G', 'B' (and no JFIF segment). The variants below
    # take the Adobe segment out (the ids alone decide), add a JFIF segment
    # with or without the Adobe one (YCbCr again: JFIF wins) or set
    # transform 1 (YCbCr again); djpeg's reading of each is the expected
    # picture.
    rgb444 = cjpeg("rgb444", "r", ["-rgb", "-sample", "1x1"])
    cjpeg("rgbsubblue", "r", ["-rgb", "-sample", "2x2,2x2,1x1"])
    cjpeg("rgbprog", "pr", ["-rgb", "-sample", "1x1", "-progressive"])
    flat = os.path.join(tmp, "flat.ppm")
    with open(flat, "wb") as f:
        f.write(b"P6\n16 16\n255\n" + bytes((200, 60, 30)) * 256)
    cjpeg("rgbflat", "r", ["-rgb", "-sample", "1x1"], flat)
    with open(rgb444, "rb") as f:
        base = f.read()
    at = base.index(b"\xff\xeeAdobe"[:2])
    length = base[at + 2] << 8 | base[at + 3]
    assert base[at + 4:at + 9] == b"Adobe" and base[at + 15] == 0
    without = base[:at] + base[at + 2 + length:]
    jfif = b"\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"
    variants = [
        ("rgbids", "r", without),
        ("rgbidsjfif", "", without[:2] + jfif + without[2:]),
        ("rgbjfifadobe0", "", base[:2] + jfif + base[2:]),
        ("rgbadobe1", "", base[:at + 15] + b"\x01" + base[at + 16:]),
    ]
    for name, flags, data in variants:
        with open(os.path.join(out, name + ".jpg"), "wb") as f:
            f.write(data)
        index.append((name, flags))

    # CMYK, Adobe transform 0, from Pillow; YCCK (transform 2) from ImageMagick.
    from PIL import Image
    rgb = Image.open(src)
    rgb.convert("CMYK").save(os.path.join(out, "cmyk.jpg"), quality=90)
    index.append(("cmyk", "k"))
    png = os.path.join(tmp, "src.png")
    rgb.save(png)
    run(["convert-im6.q16", png, "-quality", "90", "-colorspace", "CMYK", os.path.join(out, "ycck.jpg")])
    index.append(("ycck", "k"))

    for name, _ in index:
        with open(os.path.join(out, name + ".pnm"), "wb") as f:
            run(["djpeg", "-dct", "int", "-nosmooth", "-pnm", os.path.join(out, name + ".jpg")], stdout=f)
    with open(os.path.join(out, "index.txt"), "w") as f:
        for name, flags in index:
            f.write("%s %s\n" % (name, flags or "-"))
    shutil.rmtree(tmp)


if __name__ == "__main__":
    main()
