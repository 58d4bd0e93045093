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

tests/Image/data/av1/flag-*.obu: two different 320x256 pictures, each one
temporal unit (sequence header, frame header OBU, two tile-group OBUs). In
flag-hidden.obu the key frame's header is rewritten as a hidden frame
(show_frame 0, showable_frame 1, error_resilient_mode 0, refresh_frame_flags
0xFF; tiles untouched); flag-shown.obu is left as encoded. dav1d must accept
the pair and show only the second picture. flag-index.txt lines "name
sha256": the SHA-256 of dav1d's planes of each unchanged stream (8 bits: one
byte per sample).

Run by hand (the build runs only tools/testdata/*.py); needs avifenc,
avifdec, aomenc, dav1d and ImageMagick's convert. Output is deterministic
for a given tool version.
"""
import hashlib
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


def y4m(path, w, h, cs, frames=1, mirror=False):
    sx = 1 if cs == "444" else 2
    sy = 2 if cs == "420" else 1
    rnd = random.Random(7)
    with open(path, "wb") as f:
        f.write(b"YUV4MPEG2 W%d H%d F30:1 Ip A1:1 C%s\n" % (w, h, cs.encode()))
        for fr in range(frames):
            f.write(b"FRAME\n")
            f.write(bytes((((w - 1 - x if mirror else x) * 3 // 4 + y // 2 + ((x * y) >> 6) % 32 + rnd.randint(0, 15) +
                            fr * 4) & 255)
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


class Bits:
    """MSB-first reader over bytes."""

    def __init__(self, data):
        self.data = data
        self.pos = 0

    def f(self, n):
        v = 0
        for _ in range(n):
            v = v << 1 | (self.data[self.pos >> 3] >> (7 - (self.pos & 7))) & 1
            self.pos += 1
        return v

    def uvlc(self):
        zeros = 0
        while not self.f(1):
            zeros += 1
        return self.f(zeros) + (1 << zeros) - 1 if zeros < 32 else (1 << 32) - 1


def leb128(data, off):
    v = 0
    for i in range(8):
        b = data[off + i]
        v |= (b & 0x7F) << (7 * i)
        if not b & 0x80:
            return v, off + i + 1
    raise SystemExit("leb128 too long")


def leb128_bytes(v):
    out = bytearray()
    while True:
        b = v & 0x7F
        v >>= 7
        out.append(b | (0x80 if v else 0))
        if not v:
            return bytes(out)


def split_obus(data):
    """(type, header bytes without the size, payload) of each OBU; every OBU must carry its size."""
    obus = []
    off = 0
    while off < len(data):
        head = data[off]
        ext = (head >> 2) & 1
        if not (head >> 1) & 1:
            raise SystemExit("OBU without obu_size")
        size, start = leb128(data, off + 1 + ext)
        obus.append(((head >> 3) & 15, data[off:off + 1 + ext], data[start:start + size]))
        off = start + size
    return obus


def sequence_fields(payload):
    """The sequence header fields a frame header's first bits depend on."""
    r = Bits(payload)
    r.f(3)  # seq_profile
    r.f(1)  # still_picture
    if r.f(1):
        raise SystemExit("reduced still picture header: no frame header to rewrite")
    model = 0
    if r.f(1):  # timing_info_present_flag
        r.f(32)
        r.f(32)
        if r.f(1):
            r.uvlc()
        model = r.f(1)
        if model:
            raise SystemExit("decoder model info: refresh_frame_flags would not follow order_hint")
    display_delay = r.f(1)
    for _ in range(r.f(5) + 1):
        r.f(12)
        if r.f(5) > 7:
            r.f(1)
        if display_delay and r.f(1):
            r.f(4)
    wbits = r.f(4) + 1
    hbits = r.f(4) + 1
    r.f(wbits)
    r.f(hbits)
    id_len = 0
    if r.f(1):  # frame_id_numbers_present_flag
        delta = r.f(4) + 2
        id_len = r.f(3) + 1 + delta
    r.f(3)  # use_128x128_superblock, enable_filter_intra, enable_intra_edge_filter
    r.f(4)  # interintra, masked compound, warped motion, dual filter
    order_hint = r.f(1)
    if order_hint:
        r.f(2)  # enable_jnt_comp, enable_ref_frame_mvs
    screen = 2 if r.f(1) else r.f(1)
    integer_mv = 2
    if screen > 0:
        integer_mv = 2 if r.f(1) else r.f(1)
    order_hint_bits = r.f(3) + 1 if order_hint else 0
    return dict(screen=screen, integer_mv=integer_mv, id_len=id_len, order_hint_bits=order_hint_bits)


def hide_key_frame(payload, seq):
    """A shown key frame's OBU_FRAME_HEADER payload rewritten as a hidden, showable key frame."""
    bits = "".join(format(b, "08b") for b in payload)
    end = bits.rindex("1")  # trailing_bits: a one, then zeros to the byte end
    bits = bits[:end]
    r = Bits(payload)
    if r.f(1) or r.f(2) != 0 or r.f(1) != 1:
        raise SystemExit("first frame is not a shown key frame")
    show_frame_at = r.pos - 1
    r.f(1)  # disable_cdf_update
    screen = r.f(1) if seq["screen"] == 2 else seq["screen"]
    if screen and seq["integer_mv"] == 2:
        r.f(1)
    r.f(seq["id_len"])
    r.f(1)  # frame_size_override_flag
    r.f(seq["order_hint_bits"])
    after_order_hint = r.pos
    out = (bits[:show_frame_at] + "0" + "1" + "0" + bits[show_frame_at + 1:after_order_hint] + "11111111" +
           bits[after_order_hint:] + "1")
    out += "0" * (-len(out) % 8)
    return bytes(int(out[i:i + 8], 2) for i in range(0, len(out), 8))


def flag_fixtures(tmp):
    """The hidden-frame pair of the decoder's frame-finished tests."""
    base = ("aomenc --passes=1 --limit=2 --ivf --end-usage=q --cq-level=30 --cpu-used=6 --threads=1 "
            "--tile-columns=1 --num-tile-groups=2")
    units = []
    lines = []
    for name, mirror in (("flag-hidden.obu", False), ("flag-shown.obu", True)):
        src = os.path.join(tmp, name + ".y4m")
        ivf = os.path.join(tmp, name + ".ivf")
        y4m(src, 320, 256, "420", mirror=mirror)
        run("yes | %s -o '%s' '%s'" % (base, ivf, src))
        yuv = os.path.join(tmp, name + ".yuv")
        run("dav1d -q -i '%s' -o '%s' --muxer yuv --filmgrain 0 --threads 1" % (ivf, yuv))
        planes = open(yuv, "rb").read()
        if len(planes) != 320 * 256 * 3 // 2:
            raise SystemExit("%s: one 320x256 4:2:0 picture expected" % name)
        lines.append("%s %s" % (name, hashlib.sha256(planes).hexdigest()))
        obus = split_obus(obus_of_ivf(open(ivf, "rb").read()))
        types = [t for t, _, _ in obus]
        if types != [2, 1, 3, 4, 4]:  # delimiter, sequence header, frame header, two tile groups
            raise SystemExit("%s: unexpected OBUs %s" % (name, types))
        units.append((obus, planes))
    # The first unit's frame header as a hidden frame.
    obus, first_planes = units[0]
    seq = sequence_fields(obus[1][2])
    hidden = bytearray()
    for t, head, payload in obus:
        if t == 3:
            payload = hide_key_frame(payload, seq)
        hidden += head + leb128_bytes(len(payload)) + payload
    shown = bytearray()
    for _, head, payload in units[1][0]:
        shown += head + leb128_bytes(len(payload)) + payload
    # dav1d takes the pair and shows only the second picture.
    pair = os.path.join(tmp, "pair.ivf")
    with open(pair, "wb") as f:
        f.write(b"DKIF" + (0).to_bytes(2, "little") + (32).to_bytes(2, "little") + b"AV01" +
                (320).to_bytes(2, "little") + (256).to_bytes(2, "little") + (30).to_bytes(4, "little") +
                (1).to_bytes(4, "little") + (2).to_bytes(4, "little") + bytes(4))
        for i, unit in enumerate((hidden, shown)):
            f.write(len(unit).to_bytes(4, "little") + i.to_bytes(8, "little") + unit)
    out = os.path.join(tmp, "pair.yuv")
    run("dav1d -q -i '%s' -o '%s' --muxer yuv --filmgrain 0 --threads 1" % (pair, out))
    if open(out, "rb").read() != units[1][1]:
        raise SystemExit("dav1d does not show only the second picture of the hidden-frame pair")
    for name, data in (("flag-hidden.obu", hidden), ("flag-shown.obu", shown)):
        for folder in (av1_dir, corpus_av1):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
    with open(os.path.join(av1_dir, "flag-index.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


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
    flag_fixtures(tmp)
    run("rm -rf '%s'" % tmp)


main()
