#!/usr/bin/env python3
"""Writes the lossy WebP fixtures of the VP8 decoder tests.

Draws a few synthetic pictures, encodes them with Debian's cwebp at several
settings into tests/Image/data/vp8/ and records in index.txt, per file, the
SHA-256 of dwebp's planes (`dwebp -yuv`: Y, then U and V) with and without
the loop filter (`-nofilter`). The tests compare our planes with these
hashes, so both builds check against the reference decoder without running it.

index.txt lines: name width height sha256(filtered planes) sha256(unfiltered planes)

The smallest files also get <name>.pam, dwebp's RGBA with point upsampling
(`dwebp -nofancy -pam`), for the conversion check in both builds.

Usage: tools/gen-vp8-fixtures.py   (needs the webp package)
"""
import hashlib
import os
import random
import re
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

# ---------------------------------------------------------------------------
# Crafted key frames. cwebp has no option for several token partitions, for
# loop-filter deltas or for clamping_type 1, so these frames are written here:
# a boolean encoder (RFC 6386 section 7.3), the key-frame header (section
# 19.2), random modes including B_PRED (sections 11.2-11.4) and random
# coefficient tokens coded with the default probabilities (section 13). The
# probability tables are read from VVp8Tables.h, which tools/gen_vp8_tables.py
# generates from the RFC's text. dwebp decodes every frame for the index.

def header_tables():
    path = os.path.join(here, "..", "velmo", "VClasses", "Image", "WebP", "VVp8Tables.h")
    text = open(path).read()
    out = {}
    for m in re.finditer(r"constexpr \w+ (kVp8\w+)\[\d+\] = \{([^}]*)\}", text):
        out[m.group(1)] = [int(v) for v in re.findall(r"-?\d+", m.group(2))]
    return out


T = header_tables()


class BoolEncoder:
    """RFC 6386 section 7.3, write_bool and flush_bool_encoder."""

    def __init__(self):
        self.out = bytearray()
        self.range = 255
        self.bottom = 0
        self.bit_count = 24

    def _add_one(self):
        i = len(self.out) - 1
        while i >= 0 and self.out[i] == 255:
            self.out[i] = 0
            i -= 1
        self.out[i] += 1

    def bool(self, prob, bit):
        split = 1 + (((self.range - 1) * prob) >> 8)
        if bit:
            self.bottom += split
            self.range -= split
        else:
            self.range = split
        while self.range < 128:
            self.range <<= 1
            if self.bottom & (1 << 31):
                self._add_one()
            self.bottom = (self.bottom << 1) & 0xFFFFFFFF
            self.bit_count -= 1
            if self.bit_count == 0:
                self.out.append(self.bottom >> 24)
                self.bottom &= (1 << 24) - 1
                self.bit_count = 8

    def literal(self, value, n):
        for i in reversed(range(n)):
            self.bool(128, (value >> i) & 1)

    def signed(self, value, n):
        self.literal(abs(value), n)
        self.bool(128, value < 0)

    def optional_signed(self, value, n):
        # Flag, magnitude, sign; None is "not sent".
        self.bool(128, value is not None)
        if value is not None:
            self.signed(value, n)

    def flush(self):
        c = self.bit_count
        v = self.bottom
        if v & (1 << (32 - c)):
            self._add_one()
        v = (v << (c & 7)) & 0xFFFFFFFF
        for _ in range(c >> 3):
            v = (v << 8) & 0xFFFFFFFF
        for _ in range(4):
            self.out.append(v >> 24)
            v = (v << 8) & 0xFFFFFFFF
        return bytes(self.out)


def write_tree(enc, tree, probs, leaf, node=0):
    """Writes the path to the leaf (stored as -symbol) of an RFC tree."""
    def path(n):
        for b in (0, 1):
            nxt = tree[n + b]
            if nxt <= 0:                           # leaves are stored negated
                if -nxt == leaf:
                    return [(n, b)]
                continue
            if nxt > 0:
                p = path(nxt)
                if p is not None:
                    return [(n, b)] + p
        return None
    for n, b in path(node):
        enc.bool(probs[n >> 1], b)


DC_PRED, V_PRED, H_PRED, TM_PRED, B_PRED = range(5)
# kf_ymode_tree with kf_ymode_prob {145, 156, 163, 128} (section 11.2), and
# uv_mode_tree with kf_uv_mode_prob {142, 114, 183}, written out as paths.
YMODE_BITS = {B_PRED: [(145, 0)], DC_PRED: [(145, 1), (156, 0), (163, 0)], V_PRED: [(145, 1), (156, 0), (163, 1)],
              H_PRED: [(145, 1), (156, 1), (128, 0)], TM_PRED: [(145, 1), (156, 1), (128, 1)]}
UVMODE_BITS = {DC_PRED: [(142, 0)], V_PRED: [(142, 1), (114, 0)], H_PRED: [(142, 1), (114, 1), (183, 0)],
               TM_PRED: [(142, 1), (114, 1), (183, 1)]}
# The subblock mode a whole-macroblock luma mode implies for its neighbours'
# contexts (B_DC_PRED, B_VE_PRED, B_HE_PRED, B_TM_PRED).
IMPLIED_BMODE = {DC_PRED: 0, V_PRED: 2, H_PRED: 3, TM_PRED: 1}


def quant_steps(qi, deltas):
    dc, ac = T["kVp8DcQLookup"], T["kVp8AcQLookup"]
    c = lambda v: max(0, min(127, v))
    ydc, y2dc, y2ac, uvdc, uvac = [d or 0 for d in deltas]
    return {"y1": ac[c(qi)], "y2dc": 2 * dc[c(qi + y2dc)], "y2ac": max(8, ac[c(qi + y2ac)] * 155 // 100),
            "uvdc": min(132, dc[c(qi + uvdc)]), "uvac": ac[c(qi + uvac)]}


def put_tokens(enc, probs, ctx, first, levels):
    """Section 13: the tokens of one block (levels in scan order); returns
    whether a non-zero level was coded."""
    tree = T["kVp8CoeffTree"]
    bands = T["kVp8CoeffBands"]
    cats = [(5, T["kVp8Pcat1"]), (7, T["kVp8Pcat2"]), (11, T["kVp8Pcat3"]), (19, T["kVp8Pcat4"]),
            (35, T["kVp8Pcat5"]), (67, T["kVp8Pcat6"])]
    last = max([i for i in range(first, 16) if levels[i]], default=-1)
    prev_zero = False
    for i in range(first, 16):
        p = probs[(bands[i] * 3 + ctx) * 11:(bands[i] * 3 + ctx) * 11 + 11]
        if i > last:
            write_tree(enc, tree, p, 11)          # dct_eob
            return last >= 0
        v = levels[i]
        m = abs(v)
        if m <= 4:
            token = m
        else:
            token = next(5 + k for k in reversed(range(6)) if m >= cats[k][0])
        write_tree(enc, tree, p, token, node=2 if prev_zero else 0)
        if token >= 5:
            base, pc = cats[token - 5]
            nbits = len(pc) - 1
            for b in range(nbits):
                enc.bool(pc[b], ((m - base) >> (nbits - 1 - b)) & 1)
        if m:
            enc.bool(128, v < 0)
        prev_zero = m == 0
        ctx = 0 if m == 0 else (1 if m == 1 else 2)
    return last >= 0


def random_levels(rnd, first, step, density):
    levels = [0] * 16
    if rnd.random() < 1 - density:
        return levels
    n = rnd.choice((1, 1, 2, 3, 5, 8, 16 - first))
    cap = max(1, 1800 // step)
    for _ in range(n):
        pos = min(15, first + int(rnd.expovariate(0.35)))
        r = rnd.random()
        m = 1 if r < 0.45 else rnd.randint(2, 4) if r < 0.75 else rnd.randint(5, 66) if r < 0.97 else rnd.randint(67, 2048)
        levels[pos] = min(m, cap) * rnd.choice((1, -1))
    if rnd.random() < 0.1:
        levels[15] = rnd.choice((1, -2, 3))       # the last position: no end-of-block token
    return levels


def crafted_frame(w, h, seed, parts, hdr):
    """One key frame; hdr holds the header choices. The macroblock content
    depends only on the seed, so the same frame can be cut into 1, 2, 4 or 8
    token partitions."""
    rnd = random.Random(seed)
    mbw, mbh = (w + 15) // 16, (h + 15) // 16
    first = BoolEncoder()
    e = first
    e.bool(128, 0)                                  # color_space
    e.bool(128, hdr.get("clamping_type", 0))
    seg = hdr.get("segments")
    e.bool(128, seg is not None)
    if seg is not None:
        e.bool(128, seg["map"] is not None)         # update_mb_segmentation_map
        e.bool(128, 1)                              # update_segment_feature_data
        e.bool(128, seg["absolute"])
        for v in seg["quant"]:
            e.optional_signed(v, 7)
        for v in seg["filter"]:
            e.optional_signed(v, 6)
        if seg["map"] is not None:
            for p in seg["map"]:
                e.bool(128, p is not None)
                if p is not None:
                    e.literal(p, 8)
    e.bool(128, hdr.get("simple", 0))
    e.literal(hdr["level"], 6)
    e.literal(hdr.get("sharpness", 0), 3)
    lf = hdr.get("lf_deltas")                       # None, "enabled" or (ref[4], mode[4])
    e.bool(128, lf is not None)
    if lf is not None:
        e.bool(128, lf != "enabled")
        if lf != "enabled":
            for v in lf[0] + lf[1]:
                e.optional_signed(v, 6)
    e.literal({1: 0, 2: 1, 4: 2, 8: 3}[parts], 2)
    qi = hdr["qi"]
    e.literal(qi, 7)
    qd = hdr.get("q_deltas", [None] * 5)
    for v in qd:
        e.optional_signed(v, 4)
    e.bool(128, 0)                                  # refresh_entropy_probs
    probs = list(T["kVp8DefaultCoeffProbs"])
    upd = hdr.get("prob_updates", 0)
    prnd = random.Random(seed + 1)
    for i, up in enumerate(T["kVp8CoeffUpdateProbs"]):
        if upd and prnd.random() < upd:
            e.bool(up, 1)
            probs[i] = prnd.randint(1, 255)
            e.literal(probs[i], 8)
        else:
            e.bool(up, 0)
    skip_prob = hdr.get("skip_prob")
    e.bool(128, skip_prob is not None)
    if skip_prob is not None:
        e.literal(skip_prob, 8)

    seg_steps = []
    for s in range(4):
        q = qi
        if seg is not None:
            v = seg["quant"][s] or 0
            q = v if seg["absolute"] else qi + v
        seg_steps.append(quant_steps(max(0, min(127, q)), qd))

    tokens = [BoolEncoder() for _ in range(parts)]
    above_b = [[0] * 4 for _ in range(mbw)]          # bottom subblock modes of the row above
    above_nz = [[0] * 9 for _ in range(mbw)]         # 4 Y, 2 U, 2 V, Y2
    for my in range(mbh):
        left_b = [0] * 4
        left_nz = [0] * 9
        tk = tokens[my % parts]
        for mx in range(mbw):
            segment = 0
            if seg is not None and seg["map"] is not None:
                segment = rnd.randrange(4)
                mp = [p if p is not None else 255 for p in seg["map"]]
                if segment < 2:
                    e.bool(mp[0], 0)
                    e.bool(mp[1], segment)
                else:
                    e.bool(mp[0], 1)
                    e.bool(mp[2], segment - 2)
            steps = seg_steps[segment]
            density = rnd.choice((0.0, 0.3, 0.7, 1.0))
            ymode = rnd.choice((DC_PRED, V_PRED, H_PRED, TM_PRED, B_PRED, B_PRED))
            empty = density == 0.0
            skip = bool(skip_prob is not None and empty and rnd.random() < 0.7)
            if skip_prob is not None:
                e.bool(skip_prob, skip)
            for b, p in YMODE_BITS[ymode]:
                e.bool(b, p)
            if ymode == B_PRED:
                modes = [[0] * 4 for _ in range(4)]
                for by in range(4):
                    for bx in range(4):
                        a = above_b[mx][bx] if by == 0 else modes[by - 1][bx]
                        l = left_b[by] if bx == 0 else modes[by][bx - 1]
                        m = rnd.randrange(10)
                        modes[by][bx] = m
                        off = (a * 10 + l) * 9
                        write_tree(e, T["kVp8BmodeTree"], T["kVp8KfBmodeProbs"][off:off + 9], m)
                above_b[mx] = modes[3][:]
                left_b = [modes[r][3] for r in range(4)]
            else:
                above_b[mx] = [IMPLIED_BMODE[ymode]] * 4
                left_b = [IMPLIED_BMODE[ymode]] * 4
            for b, p in UVMODE_BITS[rnd.choice((DC_PRED, V_PRED, H_PRED, TM_PRED))]:
                e.bool(b, p)

            an, ln = above_nz[mx], left_nz
            if skip:
                for i in range(8):
                    an[i] = ln[i] = 0
                if ymode != B_PRED:
                    an[8] = ln[8] = 0
                continue
            d = 0 if empty else density
            if ymode != B_PRED:
                lv = random_levels(rnd, 0, steps["y2ac"], d)
                nz = put_tokens(tk, probs[1 * 264:2 * 264], an[8] + ln[8], 0, lv)
                an[8] = ln[8] = int(nz)
                ytype, yfirst = 0, 1
            else:
                ytype, yfirst = 3, 0
            for by in range(4):
                for bx in range(4):
                    lv = random_levels(rnd, yfirst, steps["y1"], d)
                    nz = put_tokens(tk, probs[ytype * 264:(ytype + 1) * 264], an[bx] + ln[by], yfirst, lv)
                    an[bx] = ln[by] = int(nz)
            for c in (4, 6):
                for by in range(2):
                    for bx in range(2):
                        lv = random_levels(rnd, 0, steps["uvac"], d)
                        nz = put_tokens(tk, probs[2 * 264:3 * 264], an[c + bx] + ln[c + by], 0, lv)
                        an[c + bx] = ln[c + by] = int(nz)
    p1 = first.flush()
    ptoks = [t.flush() for t in tokens]
    tag = (len(p1) << 5) | 0x10 | (hdr.get("version", 0) << 1)
    xs, ys = hdr.get("scale", (0, 0))
    frame = bytes([tag & 255, (tag >> 8) & 255, tag >> 16, 0x9D, 0x01, 0x2A,
                   w & 255, (w >> 8) | (xs << 6), h & 255, (h >> 8) | (ys << 6)])
    frame += p1
    for t in ptoks[:-1]:
        frame += len(t).to_bytes(3, "little")
    for t in ptoks:
        frame += t
    return frame


def riff(vp8):
    chunk = b"VP8 " + len(vp8).to_bytes(4, "little") + vp8 + b"\0" * (len(vp8) & 1)
    return b"RIFF" + (4 + len(chunk)).to_bytes(4, "little") + b"WEBP" + chunk


# The split frames share their content and header (segment map in delta mode
# with absent values, loop-filter deltas sent, skip flags); they differ only in
# the number of token partitions.
SPLIT_HEADER = {"qi": 40, "level": 20, "sharpness": 2, "skip_prob": 90,
                "segments": {"absolute": 0, "quant": [None, -12, 9, 30], "filter": [5, None, -9, 40],
                             "map": [120, None, 200]},
                "lf_deltas": ([7, None, 3, -2], [-11, 4, None, 6])}
CRAFTED = [(f"crafted-split-p{p}", 37, 130, 7001, p, SPLIT_HEADER) for p in (1, 2, 4, 8)] + [
    # Absolute segment values with some absent, adjustments enabled without a
    # delta update, clamping_type 1, set scale bits and tag version, simple filter.
    ("crafted-absolute-simple", 45, 70, 7002, 2,
     {"qi": 60, "level": 33, "simple": 1, "clamping_type": 1, "scale": (2, 3), "version": 1,
      "segments": {"absolute": 1, "quant": [25, None, 70, 10], "filter": [None, 12, 63, 0], "map": [None, 60, 180]},
      "lf_deltas": "enabled"}),
    # Quantiser deltas, coefficient probability updates, no skip flags (empty
    # macroblocks coded as end-of-block tokens), sharpness 7, 8 partitions.
    ("crafted-qdelta-probs", 50, 140, 7003, 8,
     {"qi": 20, "level": 45, "sharpness": 7, "q_deltas": [5, -3, 7, None, -15], "prob_updates": 0.05,
      "lf_deltas": ([None, 1, 1, 1], [-30, None, None, None])}),
    # Segmentation without a map update: every macroblock in segment 0.
    ("crafted-nomap-p4", 33, 80, 7004, 4,
     {"qi": 90, "level": 8, "skip_prob": 200,
      "segments": {"absolute": 0, "quant": [-40, 3, 3, 3], "filter": [10, 0, 0, 0], "map": None}}),
]


def plane_hashes(webp, w, h, tmp):
    shas = []
    for extra in ([], ["-nofilter"]):
        yuv = os.path.join(tmp, "planes.yuv")
        subprocess.run(["dwebp", "-quiet", *extra, "-yuv", webp, "-o", yuv], check=True)
        # With alpha, dwebp appends the alpha plane; the hash covers Y, U, V.
        planes = w * h + 2 * ((w + 1) // 2) * ((h + 1) // 2)
        data = open(yuv, "rb").read()
        assert len(data) >= planes
        shas.append(hashlib.sha256(data[:planes]).hexdigest())
    return shas


NOFANCY = {"tiny-1x1", "nostrong-33x17", "alpha-23x19", "crafted-absolute-simple"}


def nofancy_pam(name, webp):
    if name in NOFANCY:
        subprocess.run(["dwebp", "-quiet", "-nofancy", "-pam", webp, "-o", os.path.join(out_dir, name + ".pam")],
                       check=True)


def main():
    os.makedirs(out_dir, exist_ok=True)
    lines = []
    with tempfile.TemporaryDirectory() as tmp:
        for i, (name, w, h, alpha, opts) in enumerate(CASES):
            src = os.path.join(tmp, name + ".pam")
            open(src, "wb").write(picture(w, h, 17 + i * 31, alpha))
            webp = os.path.join(out_dir, name + ".webp")
            subprocess.run(["cwebp", "-quiet", *opts, src, "-o", webp], check=True)
            shas = plane_hashes(webp, w, h, tmp)
            lines.append(f"{name} {w} {h} {shas[0]} {shas[1]}")
            nofancy_pam(name, webp)
        for name, w, h, seed, parts, hdr in CRAFTED:
            webp = os.path.join(out_dir, name + ".webp")
            open(webp, "wb").write(riff(crafted_frame(w, h, seed, parts, hdr)))
            shas = plane_hashes(webp, w, h, tmp)
            lines.append(f"{name} {w} {h} {shas[0]} {shas[1]}")
            nofancy_pam(name, webp)
    with open(os.path.join(out_dir, "index.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


main()
