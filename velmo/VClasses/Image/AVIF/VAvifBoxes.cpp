#include "VAvifBoxes.h"
#include "VByteReader.h"
#include "VRuntime.h"

namespace velmo {

namespace {

constexpr uint64_t kMaxFile = uint64_t(1) << 30;

bool TypeIs(const BmffBox& b, const char* t) { return velmo::memcmp(b.type, t, 4) == 0; }

// A field of 0, 4 or 8 bytes (the iloc size nibbles).
uint64_t ReadSized(VByteReader& r, int bytes) {
  if (bytes == 4) return r.U32Be();
  if (bytes == 8) return r.U64Be();
  return 0;
}

const char kAlphaUrnMpeg[] = "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha";
const char kAlphaUrnHevc[] = "urn:mpeg:hevc:2015:auxid:1";

}  // namespace

void BmffInitCursor(BmffCursor* cursor, const uint8_t* data, int64_t size, int64_t start, int64_t end) {
  if (!data || size < 0) size = 0;
  cursor->data = data;
  cursor->size = uint64_t(size);
  cursor->pos = start < 0 ? 0 : uint64_t(start);
  cursor->end = (end >= 0 && end <= size) ? uint64_t(end) : uint64_t(size);
}

bool BmffReadBoxHeader(const uint8_t* data, uint64_t end, uint64_t pos, BmffBox* box) {
  if (!data || end < 8 || pos > end - 8) return false;
  VByteReader r(data, size_t(end));
  uint64_t size = r.U32BeAt(pos);
  uint64_t header = 8;
  if (size == 1) {
    if (end < 16 || pos > end - 16) return false;
    size = (uint64_t(r.U32BeAt(pos + 8)) << 32) | r.U32BeAt(pos + 12);
    header = 16;
  } else if (size == 0) {
    size = end - pos;
  }
  if (size < header || size > end - pos) return false;
  for (int i = 0; i < 4; ++i) box->type[i] = char(r.U8At(pos + 4 + i));
  box->type[4] = 0;
  box->headerSize = header;
  box->size = size;
  box->payloadOffset = pos + header;
  box->payloadSize = size - header;
  box->end = pos + size;
  return true;
}

bool BmffNextBox(BmffCursor* c, BmffBox* box) {
  if (!c->data || c->end < 8 || c->pos > c->end - 8) return false;
  if (!BmffReadBoxHeader(c->data, c->end, c->pos, box)) return false;
  if (box->end <= c->pos) return false;
  c->pos = box->end;
  return true;
}

bool AvifHasBrand(const uint8_t* data, size_t len, const char* brand) {
  if (!data || !brand || len < 16 || len > kMaxFile) return false;
  VByteReader head(data, len);
  const uint32_t boxSize = head.U32Be();
  const VByteView type = head.Bytes(4);
  if (velmo::memcmp(type.data, "ftyp", 4) != 0 || boxSize == 1) return false;
  // A size that fits limits the search to the box; 0 (to the end) or a
  // size that does not fit lets it run over the whole buffer.
  const size_t limit = (boxSize >= 16 && boxSize <= len) ? boxSize : len;
  VByteReader r(data, limit);
  r.Skip(8);
  if (velmo::memcmp(r.Bytes(4).data, brand, 4) == 0) return true;  // major_brand
  r.Skip(4);                                                         // minor_version
  while (r.Has(4))
    if (velmo::memcmp(r.Bytes(4).data, brand, 4) == 0) return true;  // compatible_brands
  return false;
}

bool IsAvif(const uint8_t* data, size_t len) {
  if (!data || len < 16 || len > kMaxFile) return false;
  return AvifHasBrand(data, len, "avif") || AvifHasBrand(data, len, "avis");
}

bool AvifIsHeifBrand(const uint8_t* data, size_t len) {
  if (!data || len < 16 || len > kMaxFile) return false;
  static const char* const kBrands[] = {"avif", "avis", "heic", "heix", "mif1", "miaf", "msf1"};
  for (const char* b : kBrands)
    if (AvifHasBrand(data, len, b)) return true;
  return false;
}

bool AvifStartsWith(const uint8_t* bytes, int64_t size, const char* text) {
  if (!bytes || !text) return false;
  const size_t n = velmo::strlen(text);
  if (size < 0 || uint64_t(size) < n) return false;
  return velmo::memcmp(bytes, text, n) == 0;
}

AvifItem* AvifFindItem(AvifParseState* s, uint32_t id) {
  for (int i = 0; i < s->itemCount; ++i)
    if (s->items[i].id == id) return &s->items[i];
  return nullptr;
}

AvifItem* AvifFindOrAddItem(AvifParseState* s, uint32_t id) {
  if (AvifItem* it = AvifFindItem(s, id)) return it;
  if (s->itemCount >= kAvifMaxItems) return nullptr;
  AvifItem* it = &s->items[s->itemCount++];
  velmo::memset(it, 0, sizeof(*it));
  it->id = id;
  return it;
}

const AvifProperty* AvifFirstAssociation(const AvifParseState* s, const AvifItem* item, int32_t type) {
  if (!item) return nullptr;
  for (int i = 0; i < item->propertyCount && i < kAvifMaxItemProperties; ++i) {
    const int idx = item->properties[i];
    if (idx >= 1 && idx <= s->propertyCount && s->properties[idx].type == type) return &s->properties[idx];
  }
  return nullptr;
}

const AvifProperty* AvifFirstProperty(const AvifParseState* s, int32_t type) {
  for (int i = 1; i <= s->propertyCount; ++i)
    if (s->properties[i].type == type) return &s->properties[i];
  return nullptr;
}

void AvifParseIinf(AvifParseState* s, const uint8_t* payload, int64_t size) {
  if (!payload || size < 6) return;
  VByteReader r(payload, size_t(size));
  const uint8_t version = r.U8At(0);
  int64_t start = 6;
  if (version != 0) {
    if (size < 8) return;
    start = 8;
  }
  BmffCursor c;
  BmffInitCursor(&c, payload, size, start, size);
  BmffBox b;
  while (BmffNextBox(&c, &b)) {
    if (!TypeIs(b, "infe") || b.payloadSize < 12) continue;
    VByteReader e(payload + b.payloadOffset, size_t(b.payloadSize));
    const uint8_t v = e.U8At(0);
    uint32_t id;
    uint64_t typeAt;
    if (v == 2) {
      id = e.U16BeAt(4);
      typeAt = 8;
    } else if (v == 3 && b.payloadSize >= 14) {
      id = e.U32BeAt(4);
      typeAt = 10;
    } else {
      continue;
    }
    AvifItem* it = AvifFindOrAddItem(s, id);
    if (!it) continue;
    for (int i = 0; i < 4; ++i) it->type[i] = char(e.U8At(typeAt + i));
    it->type[4] = 0;
  }
}

void AvifParseIloc(AvifParseState* s, const uint8_t* payload, int64_t size) {
  if (!payload || size < 8) return;
  VByteReader r(payload, size_t(size));
  const uint8_t version = r.U8();
  r.Skip(3);
  if (version > 2) return;
  const uint8_t sizes = r.U8();
  const uint8_t sizes2 = r.U8();
  const int offsetSize = sizes >> 4, lengthSize = sizes & 15;
  const int baseOffsetSize = sizes2 >> 4;
  const int indexSize = version == 0 ? 0 : (sizes2 & 15);
  const int fieldSizes[4] = {offsetSize, lengthSize, baseOffsetSize, indexSize};
  for (int v : fieldSizes)
    if (v != 0 && v != 4 && v != 8) return;
  uint32_t count;
  if (version == 2) {
    if (size < 10) return;
    count = r.U32Be();
  } else {
    count = r.U16Be();
  }
  if (count > uint32_t(kAvifMaxBoxEntries)) count = kAvifMaxBoxEntries;
  const uint64_t extentBytes = uint64_t(indexSize) + uint64_t(offsetSize) + uint64_t(lengthSize);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t id = version == 2 ? r.U32Be() : r.U16Be();
    uint8_t method = 0;
    if (version >= 1) method = uint8_t(r.U16Be() & 15);
    (void)r.U16Be();  // data_reference_index
    const uint64_t baseOffset = ReadSized(r, baseOffsetSize);
    const uint16_t extentCount = r.U16Be();
    if (r.Failed()) return;
    AvifItem* it = AvifFindOrAddItem(s, id);
    if (it) {
      it->hasLocation = 1;
      it->constructionMethod = method;
      it->baseOffset = baseOffset;
      it->extentCount = 0;
    }
    if (!r.Has(extentBytes * extentCount)) return;
    for (uint32_t e = 0; e < extentCount; ++e) {
      ReadSized(r, indexSize);
      const uint64_t off = ReadSized(r, offsetSize);
      const uint64_t len = ReadSized(r, lengthSize);
      if (it && it->extentCount < kAvifMaxExtents) {
        it->extents[it->extentCount].offset = off;
        it->extents[it->extentCount].length = len;
        it->extentCount++;
      }
    }
  }
}

void AvifParseIpco(AvifParseState* s, const uint8_t* payload, int64_t size) {
  if (!payload) return;
  BmffCursor c;
  BmffInitCursor(&c, payload, size, 0, size);
  BmffBox b;
  while (s->propertyCount < kAvifMaxProperties && BmffNextBox(&c, &b)) {
    AvifProperty* p = &s->properties[++s->propertyCount];
    velmo::memset(p, 0, sizeof(*p));
    p->type = AvifProp_Other;
    const uint8_t* pl = payload + b.payloadOffset;
    const int64_t n = int64_t(b.payloadSize);
    VByteReader r(pl, size_t(n));
    if (TypeIs(b, "ispe")) {
      if (n >= 12) {
        p->type = AvifProp_Ispe;
        p->width = r.U32BeAt(4);
        p->height = r.U32BeAt(8);
      }
    } else if (TypeIs(b, "pixi")) {
      if (n >= 5) {
        p->type = AvifProp_Pixi;
        const uint8_t channels = r.U8At(4);
        if (channels > 0 && n >= int64_t(channels) + 5) {
          p->bitDepth = r.U8At(5);
          p->monochrome = channels == 1;
        }
      }
    } else if (TypeIs(b, "av1C")) {
      if (n >= 3) {
        p->type = AvifProp_Av1C;
        const uint8_t flags = r.U8At(2);
        p->bitDepth = (flags & 0x40) == 0 ? 8 : (flags & 0x20) ? 12 : 10;
        p->monochrome = (flags >> 4) & 1;
        if (n >= 5) {
          p->data = pl + 4;
          p->dataSize = n - 4;
        }
      }
    } else if (TypeIs(b, "auxC")) {
      if (n >= 5) {
        p->type = AvifProp_AuxC;
        p->isAlpha = AvifStartsWith(pl + 4, n - 4, kAlphaUrnMpeg) || AvifStartsWith(pl + 4, n - 4, kAlphaUrnHevc);
      }
    } else if (TypeIs(b, "colr")) {
      if (n >= 4 && AvifStartsWith(pl, n, "nclx")) {
        if (n >= 11) {
          p->type = AvifProp_Nclx;
          p->matrixCoefficients = r.U16BeAt(8);
          p->fullRange = r.U8At(10) >> 7;
        }
      } else if (n >= 5 && (AvifStartsWith(pl, n, "prof") || AvifStartsWith(pl, n, "rICC"))) {
        p->type = AvifProp_Icc;
        p->data = pl + 4;
        p->dataSize = n - 4;
      }
    } else if (TypeIs(b, "clap")) {
      if (n >= 32) {
        p->type = AvifProp_Clap;
        for (int i = 0; i < 8; ++i) p->clap[i] = r.U32BeAt(uint64_t(i) * 4);
      }
    } else if (TypeIs(b, "irot")) {
      if (n >= 1) {
        p->type = AvifProp_Irot;
        p->rotation = r.U8At(0) & 3;
      }
    } else if (TypeIs(b, "imir")) {
      if (n >= 1) {
        p->type = AvifProp_Imir;
        p->mirrorAxis = r.U8At(0) & 1;
      }
    }
  }
}

void AvifParseIpma(AvifParseState* s, const uint8_t* payload, int64_t size) {
  if (!payload || size < 8) return;
  VByteReader r(payload, size_t(size));
  const uint8_t version = r.U8();
  r.Skip(2);
  const bool wide = (r.U8() & 1) != 0;
  uint32_t count = r.U32Be();
  if (count > uint32_t(kAvifMaxBoxEntries)) count = kAvifMaxBoxEntries;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t id = version == 0 ? r.U16Be() : r.U32Be();
    const uint8_t n = r.U8();
    VByteReader assoc = r.Sub(uint64_t(n) * (wide ? 2 : 1));
    if (r.Failed()) return;  // the entry runs past the payload
    AvifItem* it = AvifFindOrAddItem(s, id);
    for (int a = 0; a < n; ++a) {
      const uint32_t idx = wide ? (assoc.U16Be() & 0x7fff) : (assoc.U8() & 0x7f);
      if (idx == 0 || !it || it->propertyCount >= kAvifMaxItemProperties) continue;
      it->properties[it->propertyCount++] = uint16_t(idx);
    }
  }
}

void AvifParseIref(AvifParseState* s, const uint8_t* payload, int64_t size) {
  if (!payload || size < 4) return;
  const bool wide = VByteReader(payload, size_t(size)).U8At(0) != 0;  // version 0: 16-bit ids
  const uint64_t idBytes = wide ? 4 : 2;
  BmffCursor c;
  BmffInitCursor(&c, payload, size, 4, size);
  BmffBox b;
  bool otherTilesSet = false;
  while (BmffNextBox(&c, &b)) {
    VByteReader r(payload + b.payloadOffset, size_t(b.payloadSize));
    const uint32_t from = wide ? r.U32Be() : r.U16Be();
    const uint16_t n = r.U16Be();
    if (r.Failed() || !r.Has(idBytes * n)) continue;
    auto toId = [&](uint32_t k) -> uint32_t {
      return wide ? r.U32BeAt(idBytes + 2 + uint64_t(k) * 4) : r.U16BeAt(idBytes + 2 + uint64_t(k) * 2);
    };
    if (TypeIs(b, "auxl")) {
      for (uint32_t k = 0; k < n; ++k) {
        if (!s->hasPrimary || toId(k) != s->primaryItemId) continue;
        if (!s->hasAlphaItem) {
          s->hasAlphaItem = 1;
          s->alphaItemId = from;
        } else {
          const AvifItem* it = AvifFindItem(s, from);
          if (it && AvifFirstAssociation(s, it, AvifProp_AuxC)) s->alphaItemId = from;
        }
      }
    } else if (TypeIs(b, "prem")) {
      for (uint32_t k = 0; k < n; ++k) {
        if (!s->hasPrimary || from == s->primaryItemId || toId(k) == s->primaryItemId) s->premultiplied = 1;
      }
    } else if (TypeIs(b, "dimg")) {
      if (s->hasPrimary && from == s->primaryItemId) {
        const uint32_t keep = n < kAvifMaxTiles ? n : kAvifMaxTiles;
        for (uint32_t k = 0; k < keep; ++k) s->primaryTiles[k] = toId(k);
        s->primaryTileCount = int32_t(keep);
      } else if (!otherTilesSet && n > 0) {
        const uint32_t keep = n < kAvifMaxTiles ? n : kAvifMaxTiles;
        for (uint32_t k = 0; k < keep; ++k) s->otherTiles[k] = toId(k);
        s->otherTileCount = int32_t(keep);
        otherTilesSet = true;
      }
    }
  }
}

bool AvifParseBoxes(const uint8_t* data, size_t len, AvifParseState* s, bool lenient) {
  if (!s) return false;
  velmo::memset(s, 0, sizeof(*s));
  if (!data || len < 16 || len > kMaxFile) return false;
  if (lenient ? !AvifIsHeifBrand(data, len) : !IsAvif(data, len)) return false;

  BmffCursor top;
  BmffInitCursor(&top, data, int64_t(len), 0, int64_t(len));
  BmffBox b{}, meta{};
  bool haveMeta = false;
  while (BmffNextBox(&top, &b)) {
    if (!haveMeta && TypeIs(b, "meta")) {
      meta = b;
      haveMeta = true;
    } else if (!s->mdat && TypeIs(b, "mdat") && b.payloadSize > 0) {
      s->mdat = data + b.payloadOffset;
      s->mdatSize = int64_t(b.payloadSize);
    }
  }
  if (!haveMeta || meta.payloadSize < 4) return false;

  // "meta" is a full box: its version and flags come before the children.
  BmffCursor mc;
  BmffInitCursor(&mc, data, int64_t(len), int64_t(meta.payloadOffset + 4), int64_t(meta.end));
  const uint8_t* iref = nullptr;
  int64_t irefSize = 0;
  while (BmffNextBox(&mc, &b)) {
    const uint8_t* pl = data + b.payloadOffset;
    const int64_t n = int64_t(b.payloadSize);
    if (TypeIs(b, "pitm")) {
      if (n < 6) continue;
      VByteReader r(pl, size_t(n));
      if (r.U8At(0) == 0) {
        s->primaryItemId = r.U16BeAt(4);
        s->hasPrimary = 1;
      } else if (n >= 8) {
        s->primaryItemId = r.U32BeAt(4);
        s->hasPrimary = 1;
      }
    } else if (TypeIs(b, "idat")) {
      s->idat = pl;
      s->idatSize = n;
    } else if (TypeIs(b, "iinf")) {
      AvifParseIinf(s, pl, n);
    } else if (TypeIs(b, "iloc")) {
      AvifParseIloc(s, pl, n);
    } else if (TypeIs(b, "iref")) {
      iref = pl;
      irefSize = n;
    } else if (TypeIs(b, "iprp")) {
      BmffCursor pc;
      BmffInitCursor(&pc, data, int64_t(len), int64_t(b.payloadOffset), int64_t(b.end));
      BmffBox c;
      while (BmffNextBox(&pc, &c)) {
        if (TypeIs(c, "ipco"))
          AvifParseIpco(s, data + c.payloadOffset, int64_t(c.payloadSize));
        else if (TypeIs(c, "ipma"))
          AvifParseIpma(s, data + c.payloadOffset, int64_t(c.payloadSize));
      }
    }
  }
  if (iref) AvifParseIref(s, iref, irefSize);
  if (s->hasAlphaItem) {
    const AvifItem* alpha = AvifFindItem(s, s->alphaItemId);
    const AvifProperty* aux = AvifFirstAssociation(s, alpha, AvifProp_AuxC);
    if (aux && !aux->isAlpha) s->hasAlphaItem = 0;
  }
  return lenient ? (s->propertyCount > 0 || s->itemCount > 0) : s->propertyCount > 0;
}

bool AvifCleanAperture(uint32_t width, uint32_t height, const AvifProperty* clap, uint32_t* x, uint32_t* y,
                       uint32_t* cropWidth, uint32_t* cropHeight) {
  if (!clap) return false;
  const uint32_t* v = clap->clap;
  if (v[1] == 0 || v[3] == 0 || v[5] == 0 || v[7] == 0) return false;
  const uint32_t cw = v[0] / v[1], ch = v[2] / v[3];
  if (cw == 0 || ch == 0 || cw > width || ch > height) return false;
  // The aperture's centre sits off/D from the image's: the left edge is
  // (size - crop) / 2 + off / D = (D * (size - crop) + 2 * off) / (2 * D).
  // The product needs up to 64 bits unsigned, so the sum is formed wider.
  auto edge = [](uint32_t size, uint32_t crop, uint32_t offN, uint32_t offD) -> uint32_t {
    const __int128 num = __int128(offD) * __int128(size - crop) + 2 * __int128(int32_t(offN));
    const __int128 den = 2 * __int128(offD);
    __int128 q = (num < 0 ? -num : num);
    q = (q + den / 2) / den;  // half away from zero
    if (num < 0) q = -q;
    if (q < 0) q = 0;
    if (q + crop > size) q = size - crop;
    return uint32_t(q);
  };
  *x = edge(width, cw, v[4], v[5]);
  *y = edge(height, ch, v[6], v[7]);
  *cropWidth = cw;
  *cropHeight = ch;
  return true;
}

}  // namespace velmo
