#!/usr/bin/env python3
"""Writes the committed AVIF and AV1 fixtures and their expectations.

tests/Image/data/avif/: small files from avifenc (libavif-bin) over depths,
chroma formats, alpha, rotation, mirroring, clean apertures, a grid and a
sequence; index.txt lines "name width height bitDepth monochrome hasAlpha
isSequence", the displayed size taken from avifdec --info (its clean-aperture
crop rectangle, swapped for a rotation of 90 or 270 degrees).

tests/Image/data/av1/: the OBUs of one-frame streams from aomenc (aom-tools),
each checked to decode with dav1d; index.txt lines "name key=value ...",
the values being what the encoder options ask for.

Run by hand (the build runs only tools/testdata/*.py); needs avifenc,
avifdec, aomenc, dav1d and ImageMagick's convert. Output is deterministic
for a given tool version.
"""
import os
import random
import re
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.abspath(os.path.join(here, "..", "..", ".."))
avif_dir = os.path.join(root, "tests", "Image", "data", "avif")
av1_dir = os.path.join(root, "tests", "Image", "data", "av1")
corpus_avif = os.path.join(root, "fuzz", "corpus", "avif_probe")
corpus_av1 = os.path.join(root, "fuzz", "corpus", "av1_decode")
corpus_decode = os.path.join(root, "fuzz", "corpus", "decode_image")


def run(cmd, **kw):
    return subprocess.run(cmd, shell=True, check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kw).stdout.decode()


def pam(path, w, h, alpha, seed):
    rnd = random.Random(seed)
    with open(path, "wb") as f:
        f.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n" %
                (w, h, 4 if alpha else 3, b"RGB_ALPHA" if alpha else b"RGB"))
        px = bytearray()
        for y in range(h):
            for x in range(w):
                px += bytes([(x * 3 + rnd.randint(0, 7)) & 255, (y * 5) & 255, ((x ^ y) * 2) & 255])
                if alpha:
                    px.append(255 if x < w // 2 else (y * 4) & 255)
        f.write(px)


def y4m(path, w, h, cs, frames=1):
    sx = 1 if cs == "444" else 2
    sy = 2 if cs == "420" else 1
    rnd = random.Random(7)
    with open(path, "wb") as f:
        f.write(b"YUV4MPEG2 W%d H%d F30:1 Ip A1:1 C%s\n" % (w, h, cs.encode()))
        for fr in range(frames):
            f.write(b"FRAME\n")
            f.write(bytes(((x * 3 // 4 + y // 2 + ((x * y) >> 6) % 32 + rnd.randint(0, 15) + fr * 4) & 255)
                          for y in range(h) for x in range(w)))
            for plane in range(2):
                f.write(bytes(((96 + plane * 40 + (x + y) // 4) & 255) for y in range(h // sy) for x in range(w // sx)))


def avif_info(path):
    out = run("avifdec --info '%s'" % path)
    w, h = map(int, re.search(r"Resolution\s*:\s*(\d+)x(\d+)", out).groups())
    depth = int(re.search(r"Bit Depth\s*:\s*(\d+)", out).group(1))
    fmt = re.search(r"Format\s*:\s*(\w+)", out).group(1)
    alpha = "Absent" not in re.search(r"\* Alpha\s*:\s*(.*)", out).group(1)
    crop = re.search(r"derived crop rect: X: \d+, Y: \d+, W: (\d+), H: (\d+)", out)
    if crop:
        w, h = int(crop.group(1)), int(crop.group(2))
    irot = re.search(r"irot \(Rotation\)\s*:\s*(\d)", out)
    if irot and int(irot.group(1)) in (1, 3):
        w, h = h, w
    return w, h, depth, int(fmt == "YUV400"), int(alpha)


def obus_of_ivf(data, index=0):
    off = 32
    i = 0
    while off + 12 <= len(data):
        n = int.from_bytes(data[off:off + 4], "little")
        if i == index:
            return data[off + 12:off + 12 + n]
        off += 12 + n
        i += 1
    raise SystemExit("IVF frame %d missing" % index)


def main():
    for d in (avif_dir, av1_dir, corpus_avif, corpus_av1, corpus_decode):
        os.makedirs(d, exist_ok=True)
    tmp = tempfile.mkdtemp()
    rgb = os.path.join(tmp, "rgb.png")
    rgba = os.path.join(tmp, "rgba.png")
    big = os.path.join(tmp, "big.png")
    second = os.path.join(tmp, "second.png")
    for name, w, h, a, seed in (("rgb", 48, 32, False, 1), ("rgba", 48, 32, True, 2), ("big", 128, 128, False, 3),
                                ("second", 48, 32, False, 4)):
        pam(os.path.join(tmp, name + ".pam"), w, h, a, seed)
        run("convert '%s' '%s'" % (os.path.join(tmp, name + ".pam"), os.path.join(tmp, name + ".png")))

    avifs = [
        ("d8-420.avif", "-d 8 -y 420", rgb),
        ("d10-422.avif", "-d 10 -y 422", rgb),
        ("d12-444.avif", "-d 12 -y 444", rgb),
        ("d8-400.avif", "-d 8 -y 400", rgb),
        ("alpha.avif", "", rgba),
        ("irot1.avif", "--irot 1", rgb),
        ("irot2-imir1.avif", "--irot 2 --imir 1", rgb),
        ("crop-irot3.avif", "--crop 3,5,33,17 --irot 3", rgb),
        ("grid-2x2.avif", "-g 2x2", big),
        ("sequence.avif", "", rgb + "' '" + second),
    ]
    lines = []
    for name, args, src in avifs:
        out = os.path.join(avif_dir, name)
        run("avifenc -c aom -s 8 %s '%s' '%s'" % (args, src, out))
        w, h, depth, mono, alpha = avif_info(out)
        seq = 1 if name == "sequence.avif" else 0
        lines.append("%s %d %d %d %d %d %d" % (name, w, h, depth, mono, alpha, seq))
    with open(os.path.join(avif_dir, "index.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")

    in420 = os.path.join(tmp, "n420.y4m")
    in444 = os.path.join(tmp, "n444.y4m")
    y4m(in420, 96, 64, "420")
    y4m(in444, 96, 64, "444")
    base = "aomenc --passes=1 --limit=1 --ivf --end-usage=q --cq-level=30 --cpu-used=6 --threads=1"
    streams = [
        ("key-96x64.obu", "", in420, "w=96 h=64 depth=8 ssx=1 ssy=1 mono=0 tilecols=1 tilerows=1"),
        ("q40.obu", "--min-q=10 --max-q=10", in420, "q=40"),
        ("lossless.obu", "--lossless=1", in420, "q=0 lossless=1 txmode=0"),
        ("mono.obu", "--monochrome", in420, "mono=1 planes=1"),
        ("d10.obu", "--bit-depth=10", in420, "depth=10"),
        ("d12-444.obu", "--bit-depth=12 --profile=2", in444, "depth=12 ssx=0 ssy=0"),
        ("superres.obu", "--superres-mode=1 --superres-kf-denominator=16", in420, "w=96 fw=48 superres=1"),
        ("tiles.obu", "--tile-columns=1 --tile-rows=1 --sb-size=64", in420, "tilecols=2 tilerows=1 sb128=0"),
        ("model.obu", "--limit=2 --timing-info=model", in420, "model=1 w=96"),
    ]
    lines = []
    for name, args, src, expect in streams:
        ivf = os.path.join(tmp, name + ".ivf")
        run("yes | %s %s -o '%s' '%s'" % (base, args, ivf, src))
        run("dav1d -q -i '%s' --muxer null -o /dev/null" % ivf)
        data = obus_of_ivf(open(ivf, "rb").read())
        with open(os.path.join(av1_dir, name), "wb") as f:
            f.write(data)
        with open(os.path.join(corpus_av1, name), "wb") as f:
            f.write(data)
        lines.append("%s %s" % (name, expect))
    with open(os.path.join(av1_dir, "index.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")

    for name, _, _ in avifs:
        data = open(os.path.join(avif_dir, name), "rb").read()
        with open(os.path.join(corpus_avif, name), "wb") as f:
            f.write(data)
    for name in ("alpha.avif", "grid-2x2.avif"):
        data = open(os.path.join(avif_dir, name), "rb").read()
        with open(os.path.join(corpus_decode, "avif-" + name), "wb") as f:
            f.write(data)
    run("rm -rf '%s'" % tmp)


main()
