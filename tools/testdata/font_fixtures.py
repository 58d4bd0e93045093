#!/usr/bin/env python3
"""Writes the small font files and expected answers that tests/UI/FontFaceTest.cpp checks.

Usage: font_fixtures.py OUT

fontTools builds each font; the expected answers come from fontTools' own view
of the tables, and the COLR composites from a float model of layer compositing
over axis-aligned layers whose sample coverage is counted exactly.
Lines:
  font NAME HEX                   the whole font file
  map NAME CP GID                 expected glyph index of a code point
  gid NAME GLYPHNAME GID          glyph indices by name
  colr NAME GID W H XOFF YOFF FG HEX   expected BGRA image of a COLR glyph at scale 1/4
  sbix NAME GID WANTED LEN PPEM OX OY  expected sbix lookup (LEN -1: none)
  png NAME HEX                    a PNG used by the sbix fixture
"""
import io
import struct
import sys
import zlib

try:
    from fontTools.fontBuilder import FontBuilder
    from fontTools.pens.ttGlyphPen import TTGlyphPen
    from fontTools.ttLib import TTFont, newTable
    from fontTools.ttLib.tables import sbixStrike, sbixGlyph
    from fontTools.colorLib.builder import buildCOLR, buildCPAL
except ImportError:
    open(sys.argv[1], "w").write("missing fontTools\n")
    sys.exit(0)

out = []


def rect_glyph(x0, y0, x1, y1, clockwise=True):
    pen = TTGlyphPen(None)
    if clockwise:
        pen.moveTo((x0, y0)); pen.lineTo((x0, y1)); pen.lineTo((x1, y1)); pen.lineTo((x1, y0))
    else:
        pen.moveTo((x0, y0)); pen.lineTo((x1, y0)); pen.lineTo((x1, y1)); pen.lineTo((x0, y1))
    pen.closePath()
    return pen.glyph()


def empty_glyph():
    return TTGlyphPen(None).glyph()


def build(names, glyphs, cmap_tables, upem=1000, extra=None):
    fb = FontBuilder(upem, isTTF=True)
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap({})
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics({n: (500 + 10 * i, 0) for i, n in enumerate(names)})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupMaxp()
    fb.setupPost()
    fb.setupNameTable({"familyName": "Fixture", "styleName": "Regular"})
    from fontTools.ttLib.tables._c_m_a_p import CmapSubtable
    cm = fb.font["cmap"]
    cm.tables = []
    for fmt, plat, enc, mapping in cmap_tables:
        st = CmapSubtable.newSubtable(fmt)
        st.platformID, st.platEncID, st.language = plat, enc, 0
        st.cmap = mapping
        cm.tables.append(st)
    if extra:
        extra(fb)
    bio = io.BytesIO()
    fb.font.save(bio, reorderTables=False)
    return bytearray(bio.getvalue())


def emit(name, data, font_names):
    out.append("font %s %s" % (name, bytes(data).hex()))
    for i, n in enumerate(font_names):
        out.append("gid %s %s %d" % (name, n, i))


def table_offset(data, tag):
    num = struct.unpack(">H", data[4:6])[0]
    for i in range(num):
        rec = data[12 + 16 * i: 28 + 16 * i]
        if rec[:4] == tag.encode():
            return struct.unpack(">II", rec[8:16])
    raise KeyError(tag)


names = [".notdef", "A", "B", "C", "D"]
gl = {n: rect_glyph(0, 0, 100 + 50 * i, 700) for i, n in enumerate(names)}

# (3,1) format 4 and (3,10) format 12 disagree: (3,10) wins.
data = build(names, gl, [(4, 3, 1, {0x41: "A"}), (12, 3, 10, {0x41: "B", 0x1F600: "C"})])
emit("score310", data, names)
out += ["map score310 65 2", "map score310 128512 3", "map score310 66 0"]

# (0,3) and (3,1) both score 1: the first record wins.
data = build(names, gl, [(4, 0, 3, {0x41: "A"}), (4, 3, 1, {0x41: "B", 0x42: "C"})])
emit("score03", data, names)
out += ["map score03 65 1", "map score03 66 0"]

# Format 6 (trimmed table) alone; format 4 is not present.
data = build(names, gl, [(6, 3, 1, {0x30: "A", 0x31: "B", 0x33: "D"})])
emit("fmt6", data, names)
out += ["map fmt6 48 1", "map fmt6 49 2", "map fmt6 50 0", "map fmt6 51 4", "map fmt6 47 0",
        "map fmt6 52 0", "map fmt6 131120 0"]

# Format 4 with a delta segment and a range-offset segment; above U+FFFF gives 0.
data = build(names, gl, [(4, 3, 1, {0x41: "A", 0x42: "B", 0x43: "C", 0x1000: "D", 0x1002: "B"}),
                         ])
emit("fmt4", data, names)
out += ["map fmt4 65 1", "map fmt4 66 2", "map fmt4 67 3", "map fmt4 4096 4", "map fmt4 4097 0",
        "map fmt4 4098 2", "map fmt4 69632 0", "map fmt4 -1 0"]

# Format 12 whose group runs beyond numGlyphs (maxp patched down to 3).
data = build(names, gl, [(12, 3, 10, {0x10000 + i: n for i, n in enumerate(names)})])
off, ln = table_offset(data, "maxp")
data[off + 4: off + 6] = struct.pack(">H", 3)
emit("fmt12", data, names)
out += ["map fmt12 65536 0", "map fmt12 65537 1", "map fmt12 65538 2", "map fmt12 65539 0",
        "map fmt12 65540 0", "map fmt12 65541 0"]

# No maxp: the tag is renamed so the reader does not find it.
data = build(names, gl, [(4, 3, 1, {0x41: "A"})])
num = struct.unpack(">H", data[4:6])[0]
for i in range(num):
    p = 12 + 16 * i
    if data[p:p + 4] == b"maxp":
        data[p:p + 4] = b"maxq"
emit("nomaxp", data, names)

# hmtx shorter than the glyph count: two long metrics, the rest bearings only.
def short_hmtx(fb):
    fb.font["hmtx"].metrics = {n: (600 if i < 2 else 600, 7 * i) for i, n in enumerate(names)}
data = build(names, gl, [(4, 3, 1, {0x41: "A", 0x42: "B", 0x43: "C"})], extra=short_hmtx)
off, ln = table_offset(data, "hhea")
# fontTools trims trailing equal advances itself; record what it wrote.
nh = struct.unpack(">H", data[off + 34: off + 36])[0]
out.append("hmetrics hmtx %d" % nh)
emit("hmtx", data, names)

# Composites: a self-reference and a chain seven levels deep.
from fontTools.ttLib.tables._g_l_y_f import Glyph, GlyphComponent


def comp(parts):
    g = Glyph()
    g.numberOfContours = -1
    g.components = []
    for name, dx, dy in parts:
        c = GlyphComponent()
        c.glyphName, c.x, c.y, c.flags = name, dx, dy, 0
        g.components.append(c)
    return g


cnames = [".notdef", "sq", "self", "ph"] + ["c%d" % k for k in range(1, 8)]
cg = {".notdef": empty_glyph(), "sq": rect_glyph(0, 0, 100, 100), "ph": rect_glyph(0, 0, 10, 10)}
cg["self"] = comp([("sq", 0, 0), ("ph", 200, 0), ("sq", 400, 0)])
for k in range(1, 8):
    parts = [("sq", 10 * k, 0)]
    if k < 7:
        parts.append(("c%d" % (k + 1), 0, 0))
    cg["c%d" % k] = comp(parts)


def no_bbox(fb):
    pass


fb_data = build(cnames, cg, [(4, 3, 1, {0x41: "sq"})])
# Point the middle component of "self" at itself.
goff, glen = table_offset(fb_data, "glyf")
loff, llen = table_offset(fb_data, "loca")
hoff, _ = table_offset(fb_data, "head")
longfmt = struct.unpack(">h", fb_data[hoff + 50: hoff + 52])[0]
gid_self = cnames.index("self")
if longfmt:
    start = struct.unpack(">I", fb_data[loff + 4 * gid_self: loff + 4 * gid_self + 4])[0]
else:
    start = 2 * struct.unpack(">H", fb_data[loff + 2 * gid_self: loff + 2 * gid_self + 2])[0]
p = goff + start + 10
found = False
while True:
    flags, gidx = struct.unpack(">HH", fb_data[p:p + 4])
    if gidx == cnames.index("ph"):
        fb_data[p + 2:p + 4] = struct.pack(">H", gid_self)
        found = True
        break
    p += 4 + (4 if flags & 1 else 2)
    if not flags & 32:
        break
assert found
emit("composite", fb_data, cnames)

# COLR/CPAL: layers are axis-aligned rectangles in units of a quarter pixel
# (scale 1/4), so their sample coverage is known exactly.
lnames = [".notdef", "base", "fgbase", "mixbase", "L1", "L2", "L3", "L4"]
lg = {".notdef": empty_glyph(), "base": rect_glyph(0, 0, 40, 40), "fgbase": rect_glyph(0, 0, 40, 40),
      "mixbase": rect_glyph(0, 0, 40, 40),
      "L1": rect_glyph(0, 0, 32, 24),
      "L2": rect_glyph(6, 10, 30, 38),
      "L3": rect_glyph(-5, -7, 13, 17),
      "L4": rect_glyph(18, 2, 23, 45)}
palette = [(0.8, 0.2, 0.1, 1.0), (0.1, 0.6, 0.9, 0.5), (0.3, 0.9, 0.3, 0.75)]
layers = {"base": [("L1", 0), ("L2", 1), ("L3", 2), ("L4", 1)],
          "fgbase": [("L1", 0xFFFF), ("L2", 0xFFFF)],
          "mixbase": [("L1", 2), ("L3", 0xFFFF), ("L2", 1)]}


def colr_extra(fb):
    fb.font["COLR"] = buildCOLR({k: v for k, v in layers.items()}, version=0)
    # The first palette starts at colour record 1: record 0 is a decoy.
    fb.font["CPAL"] = buildCPAL([[(0, 0, 0, 1.0)] + palette, palette + [(1, 1, 1, 1)]])


data = build(lnames, lg, [(4, 3, 1, {0x41: "base"})], extra=colr_extra)
# Shift the first palette's start index to 1 (the palettes share the records).
off, ln = table_offset(data, "CPAL")
num_entries, num_pal, num_rec, arr = struct.unpack(">HHHI", data[off + 2: off + 12])
data[off + 12: off + 14] = struct.pack(">H", 1)
data[off + 2: off + 4] = struct.pack(">H", 3)
emit("colr", data, lnames)
rects = {n: None for n in lnames}
for n in ("L1", "L2", "L3", "L4"):
    g = lg[n]
    xs = [c[0] for c in g.coordinates]
    ys = [c[1] for c in g.coordinates]
    rects[n] = (min(xs), min(ys), max(xs), max(ys))
TABLE = [0, 35, 58, 77, 95, 111, 127, 141, 155, 169, 182, 195, 208, 220, 232, 243, 255]


def floordiv4(v):
    return v // 4


def ceildiv4(v):
    return -((-v) // 4)


def layer_cov(rect):
    X0, Y0, X1, Y1 = rect
    # device box in pixels; sample rows R (quarter pixels, y down) in [-Y1, -Y0), cols in [X0, X1)
    px0, py0, px1, py1 = floordiv4(X0), floordiv4(-Y1), ceildiv4(X1), ceildiv4(-Y0)
    cov = {}
    for py in range(py0, py1):
        rows = max(0, min(4 * py + 4, -Y0) - max(4 * py, -Y1))
        for px in range(px0, px1):
            cols = max(0, min(4 * px + 4, X1) - max(4 * px, X0))
            cov[(px, py)] = TABLE[rows * cols]
    return (px0, py0, px1, py1), cov


for base, lay in layers.items():
    boxes = [layer_cov(rects[n]) for n, _ in lay]
    ux0 = min(b[0][0] for b in boxes); uy0 = min(b[0][1] for b in boxes)
    ux1 = max(b[0][2] for b in boxes); uy1 = max(b[0][3] for b in boxes)
    W, H = ux1 - ux0, uy1 - uy0
    acc = [[0.0, 0.0, 0.0, 0.0] for _ in range(W * H)]
    for (n, pi), (box, cov) in zip(lay, boxes):
        if pi == 0xFFFF:
            col = (0, 0, 0, 255)
        else:
            r, g, b, a = palette[pi]
            col = (round(b * 255), round(g * 255), round(r * 255), round(a * 255))
        for (px, py), a in cov.items():
            if a == 0:
                continue
            u = a / 255 * col[3] / 255
            p = acc[(py - uy0) * W + (px - ux0)]
            for c in range(3):
                p[c] = p[c] * (1 - u) + col[c] * u
            p[3] = p[3] * (1 - u) + u
    img = bytearray()
    for p in acc:
        if p[3] <= 0:
            img += bytes(4)
            continue
        vals = [p[0] / p[3], p[1] / p[3], p[2] / p[3], p[3] * 255]
        img += bytes(0 if v <= 0 else 255 if v >= 255 else int(v + 0.5) for v in vals)
    fg = 1 if all(pi == 0xFFFF for _, pi in lay) else 0
    out.append("colr colr %d %d %d %d %d %d %s" % (lnames.index(base), W, H, ux0, uy0, fg, img.hex()))


# sbix: two strikes (40 and 160 ppem); png, a dupe and a dupe of a dupe.
def make_png(w, h, seed):
    raw = bytearray()
    for y in range(h):
        raw.append(0)
        for x in range(w):
            raw += bytes(((x * 7 + seed) & 255, (y * 5) & 255, (x + y) & 255, 255 if (x + y) % 5 else 128))
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(raw))) + chunk(b"IEND", b""))


snames = [".notdef", "img", "dup1", "dup2", "plain"]
sg_ = {n: rect_glyph(0, 0, 500, 500) for n in snames}
png160 = make_png(136, 128, 3)
png40 = make_png(34, 32, 9)


def sbix_extra(fb):
    t = newTable("sbix")
    t.version, t.flags = 1, 1
    t.strikes = {}
    for ppem, png in ((40, png40), (160, png160)):
        s = sbixStrike.Strike(ppem=ppem, resolution=72)
        s.glyphs["img"] = sbixGlyph.Glyph(glyphName="img", graphicType="png ", imageData=png,
                                          originOffsetX=3, originOffsetY=-4)
        s.glyphs["dup1"] = sbixGlyph.Glyph(glyphName="dup1", graphicType="dupe",
                                           imageData=struct.pack(">H", snames.index("img")))
        s.glyphs["dup2"] = sbixGlyph.Glyph(glyphName="dup2", graphicType="dupe",
                                           imageData=struct.pack(">H", snames.index("dup1")))
        t.strikes[ppem] = s
    fb.font["sbix"] = t


data = build(snames, sg_, [(4, 3, 1, {0x41: "img"})], extra=sbix_extra)
emit("sbix", data, snames)
for wanted, ppem, png in ((20, 40, png40), (40, 40, png40), (41, 160, png160), (200, 160, png160)):
    out.append("sbix sbix 1 %d %d %d 3 -4" % (wanted, len(png), ppem))
    out.append("sbix sbix 2 %d %d %d 3 -4" % (wanted, len(png), ppem))
    out.append("sbix sbix 3 %d -1 0 0 0" % wanted)
    out.append("sbix sbix 4 %d -1 0 0 0" % wanted)
out.append("png png160 %s" % png160.hex())

open(sys.argv[1], "w").write("\n".join(out) + "\n")
