// Font file reader. All values are big-endian as OpenType lays them out;
// every offset is checked against the table or the file first, and every
// field is then read through a cursor bounded by that table.
#include "VFontFace.h"

#include "VByteReader.h"
#include "VRuntime.h"

namespace velmo {
namespace {

// A table (or the whole file) as bytes and their length. Fields are read
// through a VByteReader over exactly these bytes, so a field that does not
// lie inside them reads as 0 instead of touching memory beyond.
struct FontBytes {
  const uint8_t* p;
  uint64_t n;
  VByteReader At(uint64_t at) const {
    VByteReader r(p, size_t(n));
    r.Skip(at);
    return r;
  }
  uint8_t U8(uint64_t at) const { return VByteReader(p, size_t(n)).U8At(at); }
  uint16_t U16(uint64_t at) const { return VByteReader(p, size_t(n)).U16BeAt(at); }
  int16_t S16(uint64_t at) const { return (int16_t)VByteReader(p, size_t(n)).U16BeAt(at); }
  uint32_t U32(uint64_t at) const { return VByteReader(p, size_t(n)).U32BeAt(at); }
  // The bytes [at, at + len), empty when they do not all lie inside.
  FontBytes Range(uint64_t at, uint64_t len) const {
    VByteView v = At(at).Bytes(len);
    return FontBytes{v.data, v.size};
  }
  bool TagIs(uint64_t at, const char* tag) const {
    VByteView v = At(at).Bytes(4);
    return v.size == 4 && v.data[0] == (uint8_t)tag[0] && v.data[1] == (uint8_t)tag[1] &&
           v.data[2] == (uint8_t)tag[2] && v.data[3] == (uint8_t)tag[3];
  }
};

FontBytes TableBytes(const VFontFace* f, const VFontTable& t) {
  return FontBytes{f->data + t.offset, t.length};
}

// True when [offset, offset + need) lies inside a table of length bytes.
inline bool Fits(uint64_t offset, uint64_t need, uint64_t length) {
  return offset <= length && need <= length - offset;
}

const VFontTable kNoTable = {0, 0};

bool DirectoryFits(const uint8_t* data, int32_t fontStart, int32_t size) {
  if (!data || fontStart < 0 || size < 0 || !Fits((uint64_t)fontStart, 12, (uint64_t)size))
    return false;
  uint32_t numTables = FontBytes{data, (uint64_t)size}.U16((uint64_t)fontStart + 4);
  return numTables != 0 && Fits((uint64_t)fontStart + 12, (uint64_t)numTables * 16, (uint64_t)size);
}

VFontTable Table(const uint8_t* data, int32_t fontStart, int32_t size, const char* tag) {
  VFontTable t;
  t.offset = FindFontTable(data, fontStart, size, tag, &t.length);
  if (t.offset == 0) t.length = 0;
  return t;
}

// Rounds half away from zero.
inline int RoundAway(float v) { return v >= 0 ? (int)(v + 0.5f) : -(int)(-v + 0.5f); }

// Growable vertex list of GlyphShape's composite path.
struct VertexList {
  VGlyphVertex* v;
  int count;
  int capacity;
};

bool Reserve(VertexList* list, int more) {
  int64_t need = (int64_t)list->count + more;
  if (need > 65536) return false;
  if (need <= list->capacity) return true;
  int64_t cap = need + (list->capacity ? 2 * (int64_t)list->capacity : 64);
  VGlyphVertex* nv = (VGlyphVertex*)velmo::malloc((size_t)cap * sizeof(VGlyphVertex));
  if (!nv) return false;
  if (list->count) velmo::memcpy(nv, list->v, (size_t)list->count * sizeof(VGlyphVertex));
  velmo::free(list->v);
  list->v = nv;
  list->capacity = (int)cap;
  return true;
}

}  // namespace

int32_t FontOffsetForIndex(const uint8_t* data, int index, int32_t size) {
  if (!data || size < 12) return -1;
  const FontBytes file{data, (uint64_t)size};
  if (file.TagIs(0, "ttcf")) {
    uint32_t count = file.U32(8);
    if (count >= 0x80000000u) return -1;
    if (!Fits(12, (uint64_t)count * 4, (uint64_t)size)) return -1;
    if (index < 0 || (uint32_t)index >= count) return -1;
    uint32_t off = file.U32(12 + 4 * (uint64_t)(uint32_t)index);
    if (off >= 0x80000000u || !Fits(off, 12, (uint64_t)size)) return -1;
    return (int32_t)off;
  }
  return index == 0 ? 0 : -1;
}

uint32_t FindFontTable(const uint8_t* data, int32_t fontStart, int32_t size, const char* tag,
                       uint32_t* outLength) {
  if (outLength) *outLength = 0;
  if (!tag || !DirectoryFits(data, fontStart, size)) return 0;
  const FontBytes file{data, (uint64_t)size};
  uint32_t numTables = file.U16((uint64_t)fontStart + 4);
  for (uint32_t i = 0; i < numTables; ++i) {
    const uint64_t rec = (uint64_t)fontStart + 12 + 16 * (uint64_t)i;
    if (!file.TagIs(rec, tag)) continue;
    uint32_t off = file.U32(rec + 8), len = file.U32(rec + 12);
    if ((off | len) & 0x80000000u) return 0;
    if (!Fits(off, len, (uint64_t)size)) return 0;
    if (outLength) *outLength = len;
    return off;
  }
  return 0;
}

bool VFontFace::Init(const uint8_t* fontData, int32_t start, int32_t dataSize) {
  velmo::memset(this, 0, sizeof(*this));
  if (!DirectoryFits(fontData, start, dataSize)) return false;
  data = fontData;
  size = dataSize;
  fontStart = start;

  loca = Table(data, start, size, "loca");
  glyf = Table(data, start, size, "glyf");
  if (!loca.offset || !glyf.offset) loca = glyf = kNoTable;
  head = Table(data, start, size, "head");
  hhea = Table(data, start, size, "hhea");
  hmtx = Table(data, start, size, "hmtx");
  cmap = Table(data, start, size, "cmap");
  kern = Table(data, start, size, "kern");
  if (kern.length == 0) kern = kNoTable;
  sbix = Table(data, start, size, "sbix");
  if (sbix.length < 8) sbix = kNoTable;

  COLR = Table(data, start, size, "COLR");
  if (COLR.offset) {
    const FontBytes c = TableBytes(this, COLR);
    bool ok = COLR.length >= 14;
    if (ok) {
      uint32_t nBase = c.U16(2), nLayers = c.U16(12);
      ok = nBase != 0 && Fits(c.U32(4), (uint64_t)nBase * 6, COLR.length) &&
           Fits(c.U32(8), (uint64_t)nLayers * 4, COLR.length);
    }
    if (!ok) COLR = kNoTable;
  }
  CBLC = Table(data, start, size, "CBLC");
  CBDT = Table(data, start, size, "CBDT");
  {
    bool ok = CBLC.offset && CBLC.length >= 8 && CBDT.offset && CBDT.length >= 4;
    if (ok) {
      uint32_t nSizes = TableBytes(this, CBLC).U32(4);
      ok = nSizes != 0 && Fits(8, (uint64_t)nSizes * 48, CBLC.length);
    }
    if (!ok) CBLC = CBDT = kNoTable;
  }
  CPAL = Table(data, start, size, "CPAL");
  if (CPAL.offset) {
    const FontBytes c = TableBytes(this, CPAL);
    bool ok = CPAL.length >= 12;
    if (ok) {
      uint32_t nPalettes = c.U16(4), nRecords = c.U16(6);
      ok = nPalettes != 0 && Fits(12, 2 * (uint64_t)nPalettes, CPAL.length) &&
           Fits(c.U32(8), 4 * (uint64_t)nRecords, CPAL.length);
    }
    if (!ok) CPAL = kNoTable;
  }

  VFontTable maxp = Table(data, start, size, "maxp");
  numGlyphs = maxp.length >= 6 ? TableBytes(this, maxp).U16(4) : 65535;
  indexToLocFormat = head.length >= 52 ? TableBytes(this, head).S16(50) : 0;

  if (cmap.length < 4 || head.length < 54 || hhea.length < 36 || hmtx.length < 4) return false;
  const FontBytes cm = TableBytes(this, cmap);
  uint32_t nRecords = cm.U16(2);
  uint32_t maxRecords = (cmap.length - 4) / 8;
  if (nRecords > maxRecords) nRecords = maxRecords;
  int bestScore = 0;
  uint32_t bestOffset = 0;
  for (uint32_t i = 0; i < nRecords; ++i) {
    const uint64_t rec = 4 + 8 * (uint64_t)i;
    uint32_t off = cm.U32(rec + 4);
    if (cmap.length < 6 || off > cmap.length - 6) continue;
    int platform = cm.U16(rec), encoding = cm.U16(rec + 2);
    int score = 0;
    if (platform == 3 && encoding == 10) score = 2;
    else if (platform == 3 && encoding == 1) score = 1;
    else if (platform == 0 && (encoding == 4 || encoding == 6)) score = 2;
    else if (platform == 0) score = 1;
    if (score > bestScore) {
      bestScore = score;
      bestOffset = off;
    }
  }
  if (bestScore == 0) return false;
  indexMap = cmap.offset + bestOffset;
  indexMapLength = cmap.length - bestOffset;
  if (indexMapLength <= 5) return false;
  indexMapFormat = FontBytes{data + indexMap, indexMapLength}.U16(0);
  return indexMapFormat == 4 || indexMapFormat == 6 || indexMapFormat == 12;
}

int VFontFace::FindGlyphIndex(int32_t cp) const {
  if (!data || cp < 0 || indexMapLength <= 5) return 0;
  uint32_t len = indexMapLength;
  const FontBytes t{data + indexMap, len};
  int64_t glyph = 0;
  if (indexMapFormat == 6) {
    if (len < 10) return 0;
    uint32_t first = t.U16(6), count = t.U16(8);
    if ((uint32_t)cp < first || (uint32_t)cp - first >= count) return 0;
    uint64_t pos = 10 + 2 * (uint64_t)((uint32_t)cp - first);
    if (!Fits(pos, 2, len)) return 0;
    glyph = t.U16(pos);
  } else if (indexMapFormat == 4) {
    if (cp > 0xFFFF || len < 16) return 0;
    uint32_t segX2 = t.U16(6);
    if ((segX2 & 1) || segX2 < 2) return 0;
    uint32_t own = t.U16(2);
    uint32_t usable = (own != 0 && own < len) ? own : len;
    if (16 + 4 * (uint64_t)segX2 > usable) return 0;
    const FontBytes u{t.p, usable};  // the subtable's own length when it gives one
    // endCode[segs], a pad, startCode[segs], idDelta[segs], idRangeOffset[segs].
    const VByteView arrays = u.At(14).Bytes(2 + 4 * (uint64_t)segX2);
    if (arrays.size == 0) return 0;
    const uint8_t* ends = arrays.data;
    uint32_t segs = segX2 / 2;
    uint32_t lo = 0, hi = segs;  // first segment with endCode >= cp
    while (lo < hi) {
      uint32_t mid = (lo + hi) / 2;
      if (LoadU16Be(ends + 2 * mid) < (uint32_t)cp) lo = mid + 1;
      else hi = mid;
    }
    if (lo >= segs) return 0;
    uint32_t startCode = LoadU16Be(ends + segX2 + 2 + 2 * lo);
    uint32_t endCode = LoadU16Be(ends + 2 * lo);
    if ((uint32_t)cp < startCode || (uint32_t)cp > endCode) return 0;
    uint32_t idDelta = LoadU16Be(ends + 2 * segX2 + 2 + 2 * lo);
    uint32_t rangePos = 16 + 3 * segX2 + 2 * lo;
    uint32_t idRange = LoadU16Be(ends + 3 * segX2 + 2 + 2 * lo);
    if (idRange == 0) {
      glyph = (idDelta + (uint32_t)cp) & 0xFFFF;
    } else {
      uint64_t pos = (uint64_t)rangePos + idRange + 2 * (uint64_t)((uint32_t)cp - startCode);
      if (!Fits(pos, 2, usable)) return 0;
      uint32_t g = u.U16(pos);
      glyph = g == 0 ? 0 : ((g + idDelta) & 0xFFFF);
    }
  } else if (indexMapFormat == 12) {
    if (len < 16) return 0;
    uint32_t groups = t.U32(12);
    uint32_t maxGroups = (len - 16) / 12;
    if (groups > maxGroups) groups = maxGroups;
    // Groups of start code, end code and start glyph, sorted by code.
    const VByteView all = t.At(16).Bytes(12 * (uint64_t)groups);
    if (all.size != 12 * (uint64_t)groups) return 0;
    uint32_t lo = 0, hi = groups;
    bool found = false;
    while (lo < hi) {
      uint32_t mid = (lo + hi) / 2;
      const uint8_t* g = all.data + 12 * (size_t)mid;
      uint32_t s = LoadU32Be(g), e = LoadU32Be(g + 4);
      if ((uint32_t)cp < s) {
        hi = mid;
      } else if ((uint32_t)cp > e) {
        lo = mid + 1;
      } else {
        uint32_t startGlyph = LoadU32Be(g + 8);
        if (startGlyph & 0x80000000u) return 0;
        uint64_t r = (uint64_t)startGlyph + ((uint32_t)cp - s);
        if (r >= 0x80000000u) return 0;
        glyph = (int64_t)r;
        found = true;
        break;
      }
    }
    if (!found) return 0;
  } else {
    return 0;
  }
  if (glyph < 0) return 0;
  if (numGlyphs > 0 && glyph >= numGlyphs) return 0;
  return (int)glyph;
}

int32_t VFontFace::GlyphOffset(int glyph, int32_t* outLength) const {
  if (outLength) *outLength = 0;
  if (!data || glyph < 0 || glyph >= numGlyphs || !loca.offset || !glyf.offset) return -1;
  const FontBytes l = TableBytes(this, loca);
  uint64_t start, end;
  if (indexToLocFormat == 0) {
    if (!Fits(2 * (uint64_t)glyph, 4, loca.length)) return -1;
    VByteReader r = l.At(2 * (uint64_t)glyph);
    start = 2 * (uint64_t)r.U16Be();
    end = 2 * (uint64_t)r.U16Be();
  } else {
    if (!Fits(4 * (uint64_t)glyph, 8, loca.length)) return -1;
    VByteReader r = l.At(4 * (uint64_t)glyph);
    start = r.U32Be();
    end = r.U32Be();
  }
  if (!(start < end && end <= glyf.length)) return -1;
  if (outLength) *outLength = (int32_t)(end - start);
  return (int32_t)(glyf.offset + start);
}

namespace {

// Placement of a component: integer offsets, or a matrix with rounding.
struct Placement {
  bool identity;
  int dx, dy;
  float a, b, c, d, ox, oy;
};

// Places a point through the chain of component placements, innermost
// first, each rounded to whole units as it is applied.
inline void Place(const Placement* chain, int n, int16_t* x, int16_t* y) {
  for (int i = n - 1; i >= 0; --i) {
    const Placement& p = chain[i];
    if (p.identity) {
      *x = (int16_t)(*x + p.dx);
      *y = (int16_t)(*y + p.dy);
    } else {
      float fx = *x, fy = *y;
      *x = (int16_t)RoundAway(p.a * fx + p.c * fy + p.ox);
      *y = (int16_t)RoundAway(p.b * fx + p.d * fy + p.oy);
    }
  }
}

enum { Shape_Ok = 1, Shape_Failed = 0, Shape_Overflow = -1 };

// Appends the glyph's contours to list. Points are placed before the
// implied on-curve midpoints are taken, so a component's midpoints are those
// of its placed points. A failed glyph adds nothing; an overflow of the
// vertex limit fails the whole outline.
int ShapeInto(const VFontFace* f, int glyph, int depth, Placement* chain, VertexList* list) {
  if (depth > 5) return Shape_Ok;
  int32_t glen = 0;
  int32_t goff = f->GlyphOffset(glyph, &glen);
  if (goff < 0 || glen < 10) return Shape_Ok;
  const FontBytes g{f->data + goff, (uint64_t)glen};
  int numContours = g.S16(0);

  if (numContours > 0) {
    uint64_t endPtsEnd = 10 + 2 * (uint64_t)numContours;
    if (!Fits(endPtsEnd, 2, (uint64_t)glen)) return Shape_Failed;
    uint32_t insLen = g.U16(endPtsEnd);
    uint64_t pos = endPtsEnd + 2 + insLen;
    if (pos >= (uint64_t)glen) return Shape_Failed;
    int points = g.U16(10 + 2 * (uint64_t)(numContours - 1)) + 1;
    // Flags, then x and y coordinates, read in order from here.
    VByteReader in = g.At(pos);
    // Small glyphs (most of them) decode into a stack buffer.
    alignas(8) uint8_t local[5 * 256 + 2];
    uint8_t* scratch = points <= 256 ? local : (uint8_t*)velmo::malloc((size_t)points * 5 + 2);
    uint8_t* flags = scratch;
    int16_t* xs = scratch ? (int16_t*)(scratch + points + (points & 1)) : nullptr;
    int16_t* ys = xs ? xs + points : nullptr;
    int64_t capacity = numContours + 2 * ((int64_t)points - 1) + 6;
    if (!Reserve(list, (int)(capacity > 65537 ? 65537 : capacity))) {
      if (scratch != local) velmo::free(scratch);
      return Shape_Overflow;
    }
    bool ok = flags && xs && ys;
    for (int i = 0; ok && i < points;) {
      if (in.AtEnd()) { ok = false; break; }
      uint8_t fl = in.U8();
      flags[i++] = fl;
      if (fl & 8) {
        if (in.AtEnd()) { ok = false; break; }
        int repeat = in.U8();
        while (repeat-- > 0 && i < points) flags[i++] = fl;
      }
    }
    for (int axis = 0; ok && axis < 2; ++axis) {
      int16_t* c = axis == 0 ? xs : ys;
      uint8_t shortBit = axis == 0 ? 2 : 4, sameBit = axis == 0 ? 16 : 32;
      int16_t value = 0;
      for (int i = 0; i < points; ++i) {
        uint8_t fl = flags[i];
        if (fl & shortBit) {
          if (in.AtEnd()) { ok = false; break; }
          int d = in.U8();
          value = (int16_t)(value + ((fl & sameBit) ? d : -d));
        } else if (!(fl & sameBit)) {
          if (!in.Has(2)) { ok = false; break; }
          value = (int16_t)(value + (int16_t)in.U16Be());
        }
        c[i] = value;
      }
    }
    if (ok && depth > 0)
      for (int i = 0; i < points; ++i) Place(chain, depth, &xs[i], &ys[i]);
    VGlyphVertex* v = ok ? list->v + list->count : nullptr;
    int count = 0;
    int s = 0;
    for (int ci = 0; ok && ci < numContours; ++ci) {
      int e = g.U16(10 + 2 * (uint64_t)ci);
      if (e < s || e >= points) { ok = false; break; }
      int n = e - s + 1;
      int first = -1;
      for (int i = s; i <= e; ++i)
        if (flags[i] & 1) { first = i; break; }
      int16_t sx, sy;
      int begin;  // start point relative to s, or -1 for the implied midpoint
      if (first >= 0) {
        sx = xs[first];
        sy = ys[first];
        begin = first - s;
      } else {
        // No on-curve point: start at the implied midpoint of last and first.
        sx = (int16_t)(((int)xs[e] + xs[s]) / 2);
        sy = (int16_t)(((int)ys[e] + ys[s]) / 2);
        begin = -1;
      }
      v[count++] = {sx, sy, Vertex_Move};
      int steps = begin >= 0 ? n : n + 1;
      for (int k = 1; k <= steps; ++k) {
        int rel = begin + k;
        if (begin < 0 && rel == n) {
          v[count++] = {sx, sy, Vertex_Line};
          break;
        }
        int i = s + (rel % n);
        if (flags[i] & 1) {
          v[count++] = {xs[i], ys[i], Vertex_Line};
          continue;
        }
        v[count++] = {xs[i], ys[i], Vertex_Curve};
        int nrel = rel + 1;
        if (begin < 0 && nrel == n) continue;  // the implied start follows as a line
        int j = s + (nrel % n);
        if (!(flags[j] & 1))
          v[count++] = {(int16_t)(((int)xs[i] + xs[j]) / 2), (int16_t)(((int)ys[i] + ys[j]) / 2),
                        Vertex_Line};
      }
      s = e + 1;
    }
    if (scratch != local) velmo::free(scratch);
    if (!ok) return Shape_Failed;
    list->count += count;
    return Shape_Ok;
  }

  if (numContours < 0) {
    uint64_t pos = 10;
    bool more = true;
    while (more) {
      if (!Fits(pos, 4, (uint64_t)glen)) break;
      uint32_t flags = g.U16(pos);
      int comp = g.U16(pos + 2);
      pos += 4;
      int ox, oy;
      if (flags & 1) {
        if (!Fits(pos, 4, (uint64_t)glen)) break;
        ox = g.S16(pos);
        oy = g.S16(pos + 2);
        pos += 4;
      } else {
        if (!Fits(pos, 2, (uint64_t)glen)) break;
        ox = (int8_t)g.U8(pos);
        oy = (int8_t)g.U8(pos + 1);
        pos += 2;
      }
      Placement p = {true, ox, oy, 1, 0, 0, 1, (float)ox, (float)oy};
      if (flags & 8) {
        if (!Fits(pos, 2, (uint64_t)glen)) break;
        p.a = p.d = g.S16(pos) / 16384.0f;
        pos += 2;
        p.identity = false;
      } else if (flags & 64) {
        if (!Fits(pos, 4, (uint64_t)glen)) break;
        p.a = g.S16(pos) / 16384.0f;
        p.d = g.S16(pos + 2) / 16384.0f;
        pos += 4;
        p.identity = false;
      } else if (flags & 128) {
        if (!Fits(pos, 8, (uint64_t)glen)) break;
        p.a = g.S16(pos) / 16384.0f;
        p.b = g.S16(pos + 2) / 16384.0f;
        p.c = g.S16(pos + 4) / 16384.0f;
        p.d = g.S16(pos + 6) / 16384.0f;
        pos += 8;
        p.identity = false;
      }
      if (!p.identity && (flags & 2048) && !(flags & 4096)) {
        p.ox = p.a * ox + p.c * oy;
        p.oy = p.b * ox + p.d * oy;
      }
      more = (flags & 32) != 0;
      if (comp == glyph) continue;
      chain[depth] = p;
      // A component that fails is skipped like an empty one; running out of
      // room fails the whole glyph.
      if (ShapeInto(f, comp, depth + 1, chain, list) == Shape_Overflow) return Shape_Overflow;
    }
    return Shape_Ok;
  }
  return Shape_Ok;
}

}  // namespace

int VFontFace::GlyphShape(int glyph, VGlyphVertex** out, int depth) const {
  if (out) *out = nullptr;
  if (!out || depth > 5 || !data) return 0;
  Placement chain[8];
  for (int i = 0; i < 8; ++i) chain[i] = {true, 0, 0, 1, 0, 0, 1, 0, 0};
  VertexList list = {nullptr, 0, 0};
  if (ShapeInto(this, glyph, depth, chain, &list) != Shape_Ok || list.count == 0) {
    velmo::free(list.v);
    return 0;
  }
  *out = list.v;
  return list.count;
}

void VFontFace::GlyphHMetrics(int glyph, int* advance, int* lsb) const {
  if (advance) *advance = 0;
  if (lsb) *lsb = 0;
  if (!data || hhea.length < 36 || hmtx.length < 4 || glyph < 0 || glyph >= numGlyphs) return;
  uint32_t nh = TableBytes(this, hhea).U16(34);
  if (nh == 0) return;
  const FontBytes m = TableBytes(this, hmtx);
  if ((uint32_t)glyph < nh) {
    if (!Fits(4 * (uint64_t)glyph, 4, hmtx.length)) return;
    if (advance) *advance = m.U16(4 * (uint64_t)glyph);
    if (lsb) *lsb = m.S16(4 * (uint64_t)glyph + 2);
  } else {
    if (!Fits(4 * ((uint64_t)nh - 1), 4, hmtx.length)) return;
    uint64_t bpos = 2 * ((uint64_t)nh + (uint32_t)glyph);
    if (!Fits(bpos, 2, hmtx.length)) return;
    if (advance) *advance = m.U16(4 * ((uint64_t)nh - 1));
    if (lsb) *lsb = m.S16(bpos);
  }
}

void VFontFace::CodepointHMetrics(int32_t cp, int* advance, int* lsb) const {
  GlyphHMetrics(FindGlyphIndex(cp), advance, lsb);
}

int VFontFace::KernAdvance(int32_t cp1, int32_t cp2) const {
  if (!data || kern.length < 18) return 0;
  const FontBytes k = TableBytes(this, kern);
  if (k.U16(0) != 0 || k.U16(2) == 0 || k.U8(8) != 0) return 0;
  uint32_t pairs = k.U16(10);
  uint32_t maxPairs = (kern.length - 18) / 6;
  if (pairs > maxPairs) pairs = maxPairs;
  int g1 = FindGlyphIndex(cp1), g2 = FindGlyphIndex(cp2);
  if (g1 <= 0 || g2 <= 0) return 0;
  uint32_t needle = ((uint32_t)g1 << 16) | (uint32_t)g2;
  // Pairs of (left << 16 | right) and the value, sorted by the key.
  const VByteView all = k.At(18).Bytes(6 * (uint64_t)pairs);
  if (all.size != 6 * (uint64_t)pairs) return 0;
  uint32_t lo = 0, hi = pairs;
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    const uint8_t* r = all.data + 6 * (size_t)mid;
    uint32_t key = LoadU32Be(r);
    if (key < needle) lo = mid + 1;
    else if (key > needle) hi = mid;
    else return (int16_t)LoadU16Be(r + 4);
  }
  return 0;
}

void VFontFace::VMetrics(int* ascent, int* descent, int* lineGap) const {
  bool ok = data && hhea.length >= 10;
  const FontBytes h = ok ? TableBytes(this, hhea) : FontBytes{nullptr, 0};
  if (ascent) *ascent = ok ? h.S16(4) : 0;
  if (descent) *descent = ok ? h.S16(6) : 0;
  if (lineGap) *lineGap = ok ? h.S16(8) : 0;
}

float VFontFace::ScaleForPixelHeight(float px) const {
  if (!data || hhea.length < 8) return 0;
  const FontBytes h = TableBytes(this, hhea);
  int span = h.S16(4) - h.S16(6);
  if (span <= 0) return 0;
  return px / (float)span;
}

int VFontFace::UnitsPerEm() const {
  if (!data || head.length < 20) return 0;
  return TableBytes(this, head).U16(18);
}

int VFontFace::ColrLayers(int glyph, uint16_t* layers, uint16_t* palettes, int max) const {
  if (!data || !COLR.offset || glyph < 0 || glyph > 0xFFFF) return 0;
  const FontBytes c = TableBytes(this, COLR);
  uint32_t nBase = c.U16(2), baseOff = c.U32(4), layerOff = c.U32(8), nLayers = c.U16(12);
  uint32_t lo = 0, hi = nBase;
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    VByteReader r = c.At((uint64_t)baseOff + 6 * (uint64_t)mid);
    uint32_t id = r.U16Be();
    if (id < (uint32_t)glyph) {
      lo = mid + 1;
    } else if (id > (uint32_t)glyph) {
      hi = mid;
    } else {
      uint32_t firstLayer = r.U16Be(), count = r.U16Be();
      if (firstLayer + count > nLayers) return 0;
      if (layers || palettes) {
        VByteReader l = c.At((uint64_t)layerOff + 4 * (uint64_t)firstLayer);
        for (uint32_t i = 0; i < count && (int)i < max; ++i) {
          uint16_t layer = l.U16Be(), palette = l.U16Be();
          if (layers) layers[i] = layer;
          if (palettes) palettes[i] = palette;
        }
      }
      return (int)count;
    }
  }
  return 0;
}

bool VFontFace::CpalColor(int entry, uint8_t out[4]) const {
  if (!data || !CPAL.offset || !out || entry < 0) return false;
  const FontBytes c = TableBytes(this, CPAL);
  uint32_t nEntries = c.U16(2), nRecords = c.U16(6), arrayOff = c.U32(8);
  if ((uint32_t)entry >= nEntries) return false;
  uint32_t idx = (uint32_t)entry + c.U16(12);
  if (idx >= nRecords) return false;
  return c.At((uint64_t)arrayOff + 4 * (uint64_t)idx).CopyTo(out, 4);
}

const uint8_t* VFontFace::SbixPng(int glyph, int wanted, int32_t* outLength, int* outStrike,
                                  int* originX, int* originY) const {
  if (outLength) *outLength = 0;
  if (outStrike) *outStrike = 0;
  if (originX) *originX = 0;
  if (originY) *originY = 0;
  if (!data || !sbix.offset || sbix.length < 8) return nullptr;
  const FontBytes t = TableBytes(this, sbix);
  uint32_t nStrikes = t.U32(4);
  if (nStrikes == 0 || !Fits(8, (uint64_t)nStrikes * 4, sbix.length)) return nullptr;
  int64_t best = -1, largest = -1;
  int bestPpem = 0, largestPpem = 0;
  for (uint32_t i = 0; i < nStrikes; ++i) {
    uint32_t so = t.U32(8 + 4 * (uint64_t)i);
    if (!Fits(so, 4, sbix.length)) continue;
    int ppem = t.U16(so);
    if (ppem == 0) continue;
    if (ppem >= wanted && (best < 0 || ppem < bestPpem)) {
      best = so;
      bestPpem = ppem;
    }
    if (largest < 0 || ppem > largestPpem) {
      largest = so;
      largestPpem = ppem;
    }
  }
  if (best < 0) {
    best = largest;
    bestPpem = largestPpem;
  }
  if (best < 0) return nullptr;
  uint32_t strike = (uint32_t)best;
  for (int hop = 0; hop < 2; ++hop) {
    if (glyph < 0 || glyph >= numGlyphs) return nullptr;
    uint64_t offPos = (uint64_t)strike + 4 + 4 * (uint64_t)glyph;
    if (!Fits(offPos, 8, sbix.length)) return nullptr;
    uint64_t s = (uint64_t)strike + t.U32(offPos), e = (uint64_t)strike + t.U32(offPos + 4);
    if (e < s || e > sbix.length || e - s < 8) return nullptr;
    const FontBytes gd = t.Range(s, e - s);
    uint64_t len = e - s;
    if (gd.TagIs(4, "png ")) {
      if (outLength) *outLength = (int32_t)(len - 8);
      if (outStrike) *outStrike = bestPpem;
      if (originX) *originX = gd.S16(0);
      if (originY) *originY = gd.S16(2);
      return gd.p + 8;
    }
    if (gd.TagIs(4, "dupe") && hop == 0 && len >= 10) {
      glyph = gd.U16(8);
      continue;
    }
    return nullptr;
  }
  return nullptr;
}

const uint8_t* VFontFace::CbdtPng(int glyph, int wanted, int32_t* outLength, int* outStrike,
                                  int* width, int* height, int* bearingX, int* bearingY) const {
  if (outLength) *outLength = 0;
  if (outStrike) *outStrike = 0;
  if (width) *width = 0;
  if (height) *height = 0;
  if (bearingX) *bearingX = 0;
  if (bearingY) *bearingY = 0;
  if (!data || !CBLC.offset || !CBDT.offset || glyph < 0) return nullptr;
  const FontBytes c = TableBytes(this, CBLC);
  uint32_t nSizes = c.U32(4);
  int64_t best = -1, largest = -1;
  int bestPpem = 0, largestPpem = 0;
  for (uint32_t i = 0; i < nSizes; ++i) {
    const uint64_t r = 8 + 48 * (uint64_t)i;
    uint32_t first = c.U16(r + 40), last = c.U16(r + 42);
    int ppemY = c.U8(r + 45);
    if ((uint32_t)glyph < first || (uint32_t)glyph > last || c.U8(r + 46) != 32 || ppemY == 0) continue;
    if (ppemY >= wanted && (best < 0 || ppemY < bestPpem)) {
      best = 8 + 48 * (int64_t)i;
      bestPpem = ppemY;
    }
    if (largest < 0 || ppemY > largestPpem) {
      largest = 8 + 48 * (int64_t)i;
      largestPpem = ppemY;
    }
  }
  if (best < 0) {
    best = largest;
    bestPpem = largestPpem;
  }
  if (best < 0) return nullptr;
  const uint64_t r = (uint64_t)best;
  uint32_t arrayOff = c.U32(r), nSub = c.U32(r + 8);
  if (!Fits(arrayOff, (uint64_t)nSub * 8, CBLC.length)) return nullptr;
  for (uint32_t i = 0; i < nSub; ++i) {
    VByteReader e = c.At((uint64_t)arrayOff + 8 * (uint64_t)i);
    uint32_t first = e.U16Be(), last = e.U16Be();
    if ((uint32_t)glyph < first || (uint32_t)glyph > last) continue;
    uint64_t sub = (uint64_t)arrayOff + e.U32Be();
    if (!Fits(sub, 8, CBLC.length)) return nullptr;
    int indexFormat = c.U16(sub), imageFormat = c.U16(sub + 2);
    uint64_t imageData = c.U32(sub + 4);
    uint64_t rel = (uint32_t)glyph - first;
    uint64_t gStart = 0, gEnd = 0;
    bool haveBigMetrics = false;  // at sub + 12 in CBLC
    if (indexFormat == 1 || indexFormat == 3) {
      uint64_t w = indexFormat == 1 ? 4 : 2;
      if (!Fits(sub + 8 + w * rel, 2 * w, CBLC.length)) return nullptr;
      VByteReader o = c.At(sub + 8 + w * rel);
      gStart = imageData + (w == 4 ? o.U32Be() : o.U16Be());
      gEnd = imageData + (w == 4 ? o.U32Be() : o.U16Be());
    } else if (indexFormat == 2 || indexFormat == 5) {
      if (!Fits(sub, 20, CBLC.length)) return nullptr;
      uint64_t imageSize = c.U32(sub + 8);
      haveBigMetrics = true;
      uint64_t index = rel;
      if (indexFormat == 5) {
        if (!Fits(sub, 24, CBLC.length)) return nullptr;
        uint32_t n = c.U32(sub + 20);
        if (!Fits(sub + 24, (uint64_t)n * 2, CBLC.length)) return nullptr;
        VByteReader ids = c.At(sub + 24);
        bool found = false;
        for (uint32_t k = 0; k < n; ++k) {
          if (ids.U16Be() == (uint32_t)glyph) {
            index = k;
            found = true;
            break;
          }
        }
        if (!found) return nullptr;
      }
      gStart = imageData + imageSize * index;
      gEnd = gStart + imageSize;
    } else if (indexFormat == 4) {
      if (!Fits(sub, 12, CBLC.length)) return nullptr;
      uint32_t n = c.U32(sub + 8);
      if (!Fits(sub + 12, ((uint64_t)n + 1) * 4, CBLC.length)) return nullptr;
      bool found = false;
      for (uint32_t k = 0; k < n; ++k) {
        VByteReader pair = c.At(sub + 12 + 4 * (uint64_t)k);
        if (pair.U16Be() == (uint32_t)glyph) {
          gStart = imageData + pair.U16Be();
          pair.Skip(2);  // the next glyph's id
          gEnd = imageData + pair.U16Be();
          found = true;
          break;
        }
      }
      if (!found) return nullptr;
    } else {
      return nullptr;
    }
    if (gEnd <= gStart || gEnd > CBDT.length) return nullptr;
    const FontBytes gd = TableBytes(this, CBDT).Range(gStart, gEnd - gStart);
    uint64_t avail = gEnd - gStart;
    // Height, width, bearing x and y: at the glyph's start (small and big
    // metrics) or, for format 19, in the index subtable.
    VByteReader metrics;
    uint64_t lenPos;
    if (imageFormat == 17) {
      metrics = gd.At(0);
      lenPos = 5;
    } else if (imageFormat == 18) {
      metrics = gd.At(0);
      lenPos = 8;
    } else if (imageFormat == 19) {
      if (!haveBigMetrics) return nullptr;
      metrics = c.At(sub + 12);
      lenPos = 0;
    } else {
      return nullptr;
    }
    if (!Fits(lenPos, 4, avail)) return nullptr;
    if (lenPos > 0 && !Fits(0, 4, avail)) return nullptr;
    uint32_t dataLen = gd.U32(lenPos);
    if (dataLen == 0 || dataLen >= 0x80000000u || !Fits(lenPos + 4, dataLen, avail)) return nullptr;
    uint8_t m[4];
    if (!metrics.CopyTo(m, 4)) return nullptr;
    if (outLength) *outLength = (int32_t)dataLen;
    if (outStrike) *outStrike = bestPpem;
    if (height) *height = m[0];
    if (width) *width = m[1];
    if (bearingX) *bearingX = (int8_t)m[2];
    if (bearingY) *bearingY = (int8_t)m[3];
    return gd.p + lenPos + 4;
  }
  return nullptr;
}

}  // namespace velmo
