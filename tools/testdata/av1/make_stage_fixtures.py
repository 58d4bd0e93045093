#!/usr/bin/env python3
"""Writes the committed per-stage AV1 fixtures that both builds check.

tests/Image/data/av1/stage-*.obu: the OBUs of small one-frame aomenc
(aom-tools) streams over the coding tools the in-loop filters meet: 8-bit
4:2:0 at two qualities (deblocking and CDEF active), 10 bits, 12 bits 4:4:4
(profile 2), 4:4:4 (profile 1), 4:2:2, monochrome, 128x128 superblocks,
2x2 tiles, loop-filter deltas, super-resolution (denominator 12), intra
block copy on screen content, lossless.

stages.txt lines "name stage sha256": for each stream and each filter set
dav1d can stop after (none: reconstruction and super-resolution only;
deblock; norestoration: deblocking and CDEF; all), the SHA-256 of dav1d's
planes (--muxer yuv: 8 bits one byte per sample, else 16-bit
little-endian; monochrome: the luma plane only). The 'all' planes are
checked equal to aomdec's and libgav1's gav1_decode's; the script fails
when the natural-picture streams show no deblocking or no CDEF.

Run by hand (the build runs only tools/testdata/*.py); needs aomenc, aomdec,
gav1_decode (libgav1-bin) and dav1d. Output is deterministic for a given
tool version.
"""
import hashlib
import os
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
import make_lr_fixtures as lr  # noqa: E402  (its y4m picture, IVF and shell helpers)

av1_dir = lr.av1_dir

BASE = "aomenc --passes=1 --limit=1 --ivf --end-usage=q --cpu-used=3 --threads=1"
STAGES = ["none", "deblock", "norestoration", "all"]

# name, encoder options, chroma format of the source, width, height, filters
# expected to change the picture (deblocking, CDEF)
STREAMS = [
    ("stage-420-q20.obu", "--cq-level=20", "420", 128, 96, True),
    ("stage-420-q55.obu", "--cq-level=55", "420", 128, 96, True),
    ("stage-10.obu", "--cq-level=40 --bit-depth=10", "420", 96, 64, False),
    ("stage-12-444.obu", "--cq-level=40 --bit-depth=12 --profile=2", "444", 64, 64, False),
    ("stage-444.obu", "--cq-level=40 --profile=1", "444", 96, 64, False),
    ("stage-422.obu", "--cq-level=40 --profile=2", "422", 96, 64, False),
    ("stage-mono.obu", "--cq-level=40 --monochrome", "420", 96, 64, False),
    ("stage-sb128.obu", "--cq-level=40 --sb-size=128", "420", 160, 136, False),
    ("stage-tiles.obu", "--cq-level=40 --sb-size=64 --tile-columns=1 --tile-rows=1", "420", 200, 150, False),
    ("stage-deltalf.obu", "--cq-level=40 --allintra --deltaq-mode=3 --delta-lf-mode=1", "420", 200, 150, False),
    ("stage-superres.obu", "--cq-level=40 --superres-mode=1 --superres-kf-denominator=12", "420", 144, 96, False),
    ("stage-intrabc.obu", "--cq-level=40 --tune-content=screen --enable-intrabc=1", "screen", 176, 144, False),
    ("stage-lossless.obu", "--lossless=1", "420", 64, 64, False),
]


def screen_y4m(path, w, h):
    """A 4:2:0 page of text: 8x12 character cells, each glyph a few strokes
    picked by a hash of the cell, a blank line every sixth row of cells; the
    repeated glyphs are what intra block copy finds."""
    px = bytearray(b"YUV4MPEG2 W%d H%d F30:1 Ip A1:1 C420\nFRAME\n" % (w, h))
    for y in range(h):
        for x in range(w):
            cx, cy, gx, gy = x // 8, y // 12, x % 8, y % 12
            g = ((cx * 2654435761) ^ (cy * 40503)) & 0xFFFFFFFF
            ink = 2 <= gy < 10 and 1 <= gx < 6 and cy % 6 != 5 and (
                (g & 1 and gx == 1) or (g & 2 and gx == 5) or (g & 4 and gy == 2) or (g & 8 and gy == 6) or
                (g & 16 and gy == 9) or (g & 32 and gx == 3))
            px.append((40 if cx % 7 == 0 else 16) if ink else 235)
    for p in range(2):
        for y in range((h + 1) // 2):
            for x in range((w + 1) // 2):
                px.append(128 + ((20 if p else -20) if (x // 16 + y // 16) % 3 == 0 else 0))
    with open(path, "wb") as f:
        f.write(px)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def main():
    lines = []
    with tempfile.TemporaryDirectory() as tmp:
        for name, opts, cs, w, h, filtered in STREAMS:
            src = os.path.join(tmp, name + ".y4m")
            ivf = os.path.join(tmp, name + ".ivf")
            if cs == "screen":
                screen_y4m(src, w, h)
            else:
                lr.y4m(src, w, h, cs)
            lr.run("%s %s -o %s %s" % (BASE, opts, ivf, src))
            planes = {}
            for stage in STAGES:
                out = os.path.join(tmp, name + "." + stage)
                lr.run("dav1d -q -i %s -o %s --muxer yuv --filmgrain 0 --threads 1 --inloopfilters %s" %
                       (ivf, out, stage))
                planes[stage] = read(out)
            oracles = [("aom", "aomdec --rawvideo -o {o} {i}")]
            # Debian's libgav1 is built without 12-bit support.
            if "--bit-depth=12" not in opts:
                oracles.append(("gav1", "gav1_decode --raw {i} -o {o}"))
            for tag, cmd in oracles:
                out = os.path.join(tmp, name + "." + tag)
                lr.run(cmd.format(i=ivf, o=out))
                other = read(out)
                # dav1d writes only the luma plane of a monochrome picture;
                # the others add neutral chroma planes after it.
                if "--monochrome" in opts:
                    other = other[:len(planes["all"])]
                if other != planes["all"]:
                    sys.exit("%s: %s and dav1d disagree" % (name, tag))
            if filtered and (planes["none"] == planes["deblock"] or planes["deblock"] == planes["norestoration"]):
                sys.exit("%s: no deblocking or no CDEF in the stream" % name)
            changes = ["%s:%d" % (s, planes[s] != planes[p]) for p, s in zip(STAGES, STAGES[1:])]
            print("%s %d bytes, changed by %s" % (name, os.path.getsize(ivf) - 44, " ".join(changes)))
            with open(os.path.join(av1_dir, name), "wb") as f:
                f.write(lr.first_frame(ivf))
            for stage in STAGES:
                lines.append("%s %s %s" % (name, stage, hashlib.sha256(planes[stage]).hexdigest()))
    with open(os.path.join(av1_dir, "stages.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
