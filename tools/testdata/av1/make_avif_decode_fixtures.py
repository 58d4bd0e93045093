#!/usr/bin/env python3
"""Writes the committed AVIF decoding fixtures and their expected pixels.

tests/Image/data/avif/decode/: lossless files from avifenc (libavif-bin), so
the expected pixels do not depend on the AV1 in-loop filters: a plain RGB
image of odd size, the transformative properties (clean aperture, rotation,
mirroring) alone and combined, alpha, premultiplied alpha and a 2x2 grid.
index.txt lines "name width height sha256 oracle": the SHA-256 of the RGBA8
pixels (rows top-down, R G B A) that the oracle writes, heif-convert
(libheif-examples) for the transforms (it applies them in the order crop,
rotate, mirror) and avifdec for the rest, read back through ImageMagick.
The premultiplied file is listed with the oracle "none": avifdec divides
alpha out with its own rounding, so the Linux oracle test compares it with a
tolerance instead.

Also seeds fuzz/corpus/avif_decode/ with these files and the lossy ones of
tests/Image/data/avif/.

Run by hand (the build runs only tools/testdata/*.py); needs avifenc, avifdec,
heif-convert and ImageMagick's convert and identify. Output is deterministic
for a given tool version.
"""
import hashlib
import os
import random
import shutil
import subprocess
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.abspath(os.path.join(here, "..", "..", ".."))
out_dir = os.path.join(root, "tests", "Image", "data", "avif", "decode")
corpus = os.path.join(root, "fuzz", "corpus", "avif_decode")


def run(cmd):
    return subprocess.run(cmd, shell=True, check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT).stdout.decode()


def pam(path, w, h, alpha, seed, noise):
    rnd = random.Random(seed)
    with open(path, "wb") as f:
        f.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n" %
                (w, h, 4 if alpha else 3, b"RGB_ALPHA" if alpha else b"RGB"))
        px = bytearray()
        for y in range(h):
            for x in range(w):
                n = rnd.randint(0, 7) if noise else 0
                px += bytes([(x * 3 + n) & 255, (y * 5) & 255, ((x ^ y) * 2) & 255])
                if alpha:
                    px.append(255 if x < w // 2 else (y * 13 + x * 7) & 255)
        f.write(px)


def rgba_of(png, tmp):
    w, h = map(int, run("identify -format '%%w %%h' '%s'" % png).split())
    raw = os.path.join(tmp, "out.rgba")
    run("convert '%s' -depth 8 'RGBA:%s'" % (png, raw))
    data = open(raw, "rb").read()
    assert len(data) == w * h * 4
    return w, h, hashlib.sha256(data).hexdigest()


def main():
    os.makedirs(out_dir, exist_ok=True)
    os.makedirs(corpus, exist_ok=True)
    tmp = tempfile.mkdtemp()
    for name, w, h, a, seed, noise in (("rgb", 23, 17, False, 1, True), ("rgba", 23, 17, True, 2, True),
                                       ("big", 256, 192, False, 3, False)):
        pam(os.path.join(tmp, name + ".pam"), w, h, a, seed, noise)
        run("convert '%s' '%s'" % (os.path.join(tmp, name + ".pam"), os.path.join(tmp, name + ".png")))
    rgb, rgba, big = (os.path.join(tmp, n + ".png") for n in ("rgb", "rgba", "big"))
    files = [
        ("plain.avif", "", rgb, "heif-convert"),
        ("crop.avif", "--crop 3,5,16,10", rgb, "heif-convert"),
        ("irot1.avif", "--irot 1", rgb, "heif-convert"),
        ("irot2.avif", "--irot 2", rgb, "heif-convert"),
        ("irot3.avif", "--irot 3", rgb, "heif-convert"),
        ("imir0.avif", "--imir 0", rgb, "heif-convert"),
        ("imir1.avif", "--imir 1", rgb, "heif-convert"),
        ("crop-irot1-imir0.avif", "--crop 3,5,16,10 --irot 1 --imir 0", rgb, "heif-convert"),
        ("crop-irot3-imir1.avif", "--crop 2,1,19,14 --irot 3 --imir 1", rgb, "heif-convert"),
        ("alpha.avif", "", rgba, "avifdec"),
        ("premultiplied.avif", "-p", rgba, "none"),
        ("grid-2x2.avif", "-g 2x2", big, "avifdec"),
    ]
    lines = []
    for name, args, src, oracle in files:
        path = os.path.join(out_dir, name)
        run("avifenc -l -c aom -s 8 %s '%s' '%s'" % (args, src, path))
        shutil.copy(path, os.path.join(corpus, name))
        png = os.path.join(tmp, "ref.png")
        if oracle == "heif-convert":
            run("heif-convert '%s' '%s'" % (path, png))
        else:
            run("avifdec -c dav1d '%s' '%s'" % (path, png))
        w, h, digest = rgba_of(png, tmp)
        lines.append("%s %d %d %s %s" % (name, w, h, digest, oracle))
    with open(os.path.join(out_dir, "index.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    lossy = os.path.join(root, "tests", "Image", "data", "avif")
    for name in sorted(os.listdir(lossy)):
        if name.endswith(".avif"):
            shutil.copy(os.path.join(lossy, name), os.path.join(corpus, "lossy-" + name))
    shutil.rmtree(tmp)


if __name__ == "__main__":
    main()
