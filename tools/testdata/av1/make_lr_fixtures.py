#!/usr/bin/env python3
"""Writes the committed loop-restoration and super-resolution AV1 fixtures.

tests/Image/data/av1/lr-*.obu: the OBUs of one-frame aomenc (aom-tools)
streams with loop restoration at --cpu-used=3 over a natural picture, most
with deblocking and CDEF off, one with every filter on (lr-chain-*); one of
them super-resolved. lr-index.txt lines
"name sha256": the SHA-256 of the decoded planes as aomdec writes them
(--rawvideo: 8 bits one byte per sample, else 16-bit little-endian), checked
equal to libgav1's gav1_decode and to dav1d's output; the script fails when
a stream shows no restoration (dav1d's output with and without it agree).
The streams also seed fuzz/corpus/av1_decode/.

Run by hand (the build runs only tools/testdata/*.py); needs aomenc, aomdec,
gav1_decode (libgav1-bin) and dav1d. Output is deterministic for a given tool
version.
"""
import hashlib
import os
import random
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.abspath(os.path.join(here, "..", "..", ".."))
av1_dir = os.path.join(root, "tests", "Image", "data", "av1")
corpus_av1 = os.path.join(root, "fuzz", "corpus", "av1_decode")

BASE = "aomenc --passes=1 --limit=1 --ivf --end-usage=q --cpu-used=3 --threads=1 --enable-restoration=1"
NO_EARLIER_FILTERS = "--enable-cdef=0 --loopfilter-control=0"

# name, encoder options, chroma format, width, height, restoration expected
STREAMS = [
    ("lr-420.obu", NO_EARLIER_FILTERS + " --cq-level=40", "420", 320, 256, True),
    ("lr-444-10.obu", NO_EARLIER_FILTERS + " --cq-level=40 --profile=1 --bit-depth=10", "444", 256, 160, True),
    ("lr-sr-420.obu", NO_EARLIER_FILTERS + " --cq-level=40 --superres-mode=1 --superres-kf-denominator=12", "420",
     320, 192, False),
    ("lr-chain-420.obu", "--cq-level=40", "420", 320, 256, True),
]


def run(cmd):
    return subprocess.run(cmd, shell=True, check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT).stdout


def y4m(path, w, h, cs):
    sx = 0 if cs == "444" else 1
    sy = 1 if cs == "420" else 0
    rnd = random.Random(11)
    px = bytearray(b"YUV4MPEG2 W%d H%d F30:1 Ip A1:1 C%s\nFRAME\n" % (w, h, cs.encode()))
    for y in range(h):
        for x in range(w):
            px.append((x * 3 // 4 + y // 2 + ((x * y) >> 6) % 32 + rnd.randint(0, 15)) & 255)
    for p in range(2):
        for y in range((h + sy) >> sy):
            for x in range((w + sx) >> sx):
                px.append((96 + p * 40 + (x + y) // 4 + ((x * 7 + y * 3) % 11)) & 255)
    with open(path, "wb") as f:
        f.write(px)


def first_frame(ivf):
    with open(ivf, "rb") as f:
        d = f.read()
    n = int.from_bytes(d[32:36], "little")
    return d[44:44 + n]


def main():
    lines = []
    with tempfile.TemporaryDirectory() as tmp:
        for name, opts, cs, w, h, lr in STREAMS:
            src = os.path.join(tmp, name + ".y4m")
            ivf = os.path.join(tmp, name + ".ivf")
            y4m(src, w, h, cs)
            run("%s %s -o %s %s" % (BASE, opts, ivf, src))
            outs = {}
            for tag, cmd in [
                ("aom", "aomdec --rawvideo -o {o} {i}"),
                ("gav1", "gav1_decode --raw {i} -o {o}"),
                ("dav1d", "dav1d -q -i {i} -o {o} --muxer yuv --filmgrain 0 --threads 1 --inloopfilters all"),
                ("nolr", "dav1d -q -i {i} -o {o} --muxer yuv --filmgrain 0 --threads 1 --inloopfilters norestoration"),
            ]:
                out = os.path.join(tmp, name + "." + tag)
                run(cmd.format(i=ivf, o=out))
                with open(out, "rb") as f:
                    outs[tag] = f.read()
            if outs["aom"] != outs["gav1"] or outs["aom"] != outs["dav1d"]:
                sys.exit("%s: the decoders disagree" % name)
            if lr and outs["nolr"] == outs["dav1d"]:
                sys.exit("%s: no loop restoration in the stream" % name)
            for folder in (av1_dir, corpus_av1):
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(first_frame(ivf))
            lines.append("%s %s" % (name, hashlib.sha256(outs["aom"]).hexdigest()))
    with open(os.path.join(av1_dir, "lr-index.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
