#!/usr/bin/env python3
"""Writes the committed AVIF encoder fixtures: fixed RGBA inputs and the
SHA-256 of the files our encoder makes of them.

tests/Image/data/avif/encode/:
  <name>.rgba    raw RGBA8 pixels, rows top-down (generated here from a fixed
                 seed: a photo-like picture, a screenshot-like one, and each
                 with alpha: a gradient, and one pixel at 254);
  inputs.txt     lines "name width height";
  sha256.txt     lines "name quality sha256" for qualities 100, 95, 85, 50.

The .avif files come from the native build's own encoder: the fixture test
(test_Image_AvifEncodeFixtureTest, built natively, path as the first
argument or found under build/native or build/native-asan) writes them when
VELMO_AVIF_FIXTURE_OUT names a folder. Each file is read back by dav1d
through `avifdec -c dav1d` before its hash is recorded: at quality 100 it
must give back the input exactly, below it the colour must stay within a
loose PSNR floor of the source and the alpha near it. AvifEncodeFixtureTest
then checks that every build (the Windows one under wine too) makes
byte-identical files.

Run by hand (the build runs only tools/testdata/*.py); needs avifdec and
ImageMagick's convert.
"""
import hashlib
import math
import os
import random
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.abspath(os.path.join(here, "..", "..", ".."))
out_dir = os.path.join(root, "tests", "Image", "data", "avif", "encode")
QUALITIES = (100, 95, 85, 50)


def run(cmd, env=None):
    return subprocess.run(cmd, shell=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)


def photo(w, h, seed):
    rnd = random.Random(seed)
    px = bytearray()
    for y in range(h):
        for x in range(w):
            t = int(24 * math.sin(x * 0.37) * math.cos(y * 0.29))
            n = rnd.randint(-6, 6)
            px += bytes([max(0, min(255, 50 + x * 150 // w + t + n)),
                         max(0, min(255, 90 + y * 120 // h - t // 2 + n)),
                         max(0, min(255, 210 - (x + y) * 100 // (w + h) + n // 2)), 255])
    return px


def screen(w, h, seed):
    rnd = random.Random(seed)
    px = bytearray()
    for y in range(h):
        for x in range(w):
            if y < 2:
                c = (38, 92, 168)
            elif x % 23 == 22:
                c = (180, 180, 184)
            elif 3 <= y <= 7 and (x // 3) % 4 != 3 and rnd.random() < 0.45:
                c = (20, 24, 32)
            else:
                c = (236, 238, 242)
            px += bytes(c) + b"\xff"
    return px


def with_alpha_gradient(px, w, h):
    out = bytearray(px)
    for y in range(h):
        for x in range(w):
            out[(y * w + x) * 4 + 3] = 255 * (x + y + 1) // (w + h)
    return out


def with_one_254(px, w, h):
    out = bytearray(px)
    out[((h // 2) * w + w // 2) * 4 + 3] = 254
    return out


def inputs():
    p = photo(33, 17, 1)
    s = screen(70, 9, 2)
    return [("photo-33x17", 33, 17, p),
            ("screen-70x9", 70, 9, s),
            ("photo-alpha-33x17", 33, 17, with_alpha_gradient(p, 33, 17)),
            ("screen-alpha254-70x9", 70, 9, with_one_254(s, 70, 9))]


def psnr(a, b, channels):
    se, n = 0, 0
    for i in range(0, len(a), 4):
        for k in channels:
            d = a[i + k] - b[i + k]
            se += d * d
            n += 1
    return 99.0 if se == 0 else 10 * math.log10(255 * 255 * n / se)


def find_test_binary():
    if len(sys.argv) > 1:
        return sys.argv[1]
    for preset in ("native", "native-asan"):
        path = os.path.join(root, "build", preset, "test_Image_AvifEncodeFixtureTest")
        if os.access(path, os.X_OK):
            return path
    sys.exit("build test_Image_AvifEncodeFixtureTest natively first, or name it as the argument")


def main():
    binary = find_test_binary()
    os.makedirs(out_dir, exist_ok=True)
    images = inputs()
    with open(os.path.join(out_dir, "inputs.txt"), "w") as f:
        for name, w, h, px in images:
            assert len(px) == w * h * 4
            with open(os.path.join(out_dir, name + ".rgba"), "wb") as g:
                g.write(px)
            f.write("%s %d %d\n" % (name, w, h))
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, VELMO_AVIF_FIXTURE_OUT=tmp)
        # The test also compares with the list being replaced; its verdict
        # does not matter here, only the files it writes.
        run("'%s' --gtest_brief=1" % binary, env)
        rows = []
        for name, w, h, px in images:
            for q in QUALITIES:
                avif = os.path.join(tmp, "%s-q%d.avif" % (name, q))
                data = open(avif, "rb").read()
                png = os.path.join(tmp, "out.png")
                raw = os.path.join(tmp, "out.rgba")
                r = run("avifdec -j 1 -c dav1d '%s' '%s'" % (avif, png))
                assert r.returncode == 0, r.stdout.decode()
                r = run("/usr/bin/convert '%s' -alpha on -depth 8 'RGBA:%s'" % (png, raw))
                assert r.returncode == 0, r.stdout.decode()
                got = open(raw, "rb").read()
                assert len(got) == len(px), (name, q, len(got))
                colour, alpha = psnr(px, got, (0, 1, 2)), psnr(px, got, (3,))
                if q == 100:
                    assert got == bytes(px), "%s q%d: dav1d does not give back the input" % (name, q)
                else:
                    assert colour > 24 and alpha > 30, "%s q%d: PSNR %.2f / alpha %.2f" % (name, q, colour, alpha)
                print("%-22s q%-3d %5d bytes  PSNR %5.2f dB  alpha %5.2f dB" % (name, q, len(data), colour, alpha))
                rows.append("%s %d %s\n" % (name, q, hashlib.sha256(data).hexdigest()))
    with open(os.path.join(out_dir, "sha256.txt"), "w") as f:
        f.writelines(rows)


if __name__ == "__main__":
    main()
