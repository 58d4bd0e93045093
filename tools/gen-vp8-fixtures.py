#!/usr/bin/env python3
"""Writes the lossy WebP fixtures of the VP8 decoder tests.

Draws a few synthetic pictures, encodes them with Debian's cwebp at several
settings into tests/Image/data/vp8/ and records in index.txt, per file, the
SHA-256 of dwebp's planes (`dwebp -yuv`: Y, then U and V) with and without
the loop filter (`-nofilter`). The tests compare our planes with these
hashes, so both builds check against the reference decoder without running it.

index.txt lines: name width height sha256(filtered planes) sha256(unfiltered planes)

Usage: tools/gen-vp8-fixtures.py   (needs the webp package)
"""
import hashlib
import os
import subprocess
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
out_dir = os.path.join(here, "..", "tests", "Image", "data", "vp8")

CASES = [
    ("q10-41x29", 41, 29, False, ["-q", "10"]),
    ("q50-41x29", 41, 29, False, ["-q", "50", "-m", "6"]),
    ("q90-41x29", 41, 29, False, ["-q", "90"]),
    ("q98-41x29", 41, 29, False, ["-q", "98", "-segments", "4"]),
    ("nostrong-33x17", 33, 17, False, ["-q", "60", "-nostrong", "-f", "80", "-sharpness", "5"]),
    ("simple-40x24", 40, 24, False, ["-q", "30", "-m", "0", "-f", "100"]),
    ("tiny-1x1", 1, 1, False, ["-q", "75"]),
    ("alpha-23x19", 23, 19, True, ["-q", "75", "-alpha_q", "100"]),
]


def picture(w, h, seed, alpha):
    depth = 4 if alpha else 3
    head = (f"P7\nWIDTH {w}\nHEIGHT {h}\nDEPTH {depth}\nMAXVAL 255\n"
            f"TUPLTYPE {'RGB_ALPHA' if alpha else 'RGB'}\nENDHDR\n").encode()
    data = bytearray()
    s = seed
    for y in range(h):
        for x in range(w):
            s = (s * 1664525 + 1013904223) & 0xFFFFFFFF
            n = s >> 24
            edge = ((x // 9) + (y // 7)) % 3 == 0
            data += bytes([230 if edge else (x * 4 + (n & 15)) & 255,
                           20 if edge else (y * 3 + (n >> 4)) & 255,
                           ((x * y) // 7 + (n if x > w // 2 else 0)) & 255])
            if alpha:
                data.append(0 if (x + y) % 5 == 0 else (x * 7 + y) & 255)
    return head + bytes(data)


def main():
    os.makedirs(out_dir, exist_ok=True)
    lines = []
    with tempfile.TemporaryDirectory() as tmp:
        for i, (name, w, h, alpha, opts) in enumerate(CASES):
            src = os.path.join(tmp, name + ".pam")
            open(src, "wb").write(picture(w, h, 17 + i * 31, alpha))
            webp = os.path.join(out_dir, name + ".webp")
            subprocess.run(["cwebp", "-quiet", *opts, src, "-o", webp], check=True)
            shas = []
            for extra in ([], ["-nofilter"]):
                yuv = os.path.join(tmp, name + ".yuv")
                subprocess.run(["dwebp", "-quiet", *extra, "-yuv", webp, "-o", yuv], check=True)
                # With alpha, dwebp appends the alpha plane; the hash covers Y, U, V.
                planes = w * h + 2 * ((w + 1) // 2) * ((h + 1) // 2)
                shas.append(hashlib.sha256(open(yuv, "rb").read()[:planes]).hexdigest())
            lines.append(f"{name} {w} {h} {shas[0]} {shas[1]}")
    with open(os.path.join(out_dir, "index.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


main()
