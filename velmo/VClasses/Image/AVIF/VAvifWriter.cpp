// The AVIF still-image writer: the ISO-BMFF / HEIF box tree (ISO/IEC
// 14496-12, ISO/IEC 23008-12) around one AV1 colour item and, for images that
// are not fully opaque, one AV1 alpha item that is an auxiliary image of it
// (AVIF 1.0 §4: "auxl" reference, "auxC" alpha URN).
//
// The layout is fixed, so every box lands at a known offset: a 263 + Cc byte
// header without alpha, 418 + Cc + Ac with it (Cc and Ac the sizes of the
// two configuration OBUs carried in "av1C"), then one "mdat" box holding the
// colour OBUs and after them the alpha OBUs. Box sizes and the extent
// offsets are patched in once the positions are known; the caller's buffer
// is replaced only by the finished file.
#include "VAvifWriter.h"

#include <string.h>

#include "VAv1Encoder.h"
#include "VAvifFile.h"

namespace velmo {

namespace {

constexpr int64_t kMaxSide = 65536;
constexpr uint64_t kMaxFileBytes = uint64_t(1) << 30;
constexpr char kAlphaUrn[] = "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha";

#ifdef VELMO_TEST_HOOKS
AvifTestEncoder g_testEncoder = nullptr;
#endif

bool EncodeColour(const uint8_t* rgba, int32_t width, int32_t height, int32_t quality, VBytes* obus,
                  VBytes* config) {
#ifdef VELMO_TEST_HOOKS
  if (g_testEncoder) return g_testEncoder(false, quality, obus, config);
#endif
  return Av1EncodeRgba(rgba, width, height, quality, obus, config);
}

bool EncodeAlpha(const uint8_t* rgba, int32_t width, int32_t height, int32_t quality, VBytes* obus,
                 VBytes* config) {
#ifdef VELMO_TEST_HOOKS
  if (g_testEncoder) return g_testEncoder(true, quality, obus, config);
#endif
  return Av1EncodeAlpha(rgba + 3, 4 * width, 4, width, height, quality, obus, config);
}

// Big-endian writes into the zero-filled header buffer. The buffer is sized
// for the largest layout (418 bytes plus both configurations) with room to
// spare, so the cursor only checks what the layout cannot promise.
struct BoxWriter {
  uint8_t* data;
  uint32_t capacity;
  uint32_t pos;
  bool overflow;

  bool Room(uint32_t n) {
    if (overflow || n > capacity - pos) {
      overflow = true;
      return false;
    }
    return true;
  }
  void U8(uint32_t v) {
    if (Room(1)) data[pos++] = uint8_t(v);
  }
  void U16(uint32_t v) {
    U8(v >> 8);
    U8(v);
  }
  void U32(uint32_t v) {
    U16(v >> 16);
    U16(v);
  }
  void Bytes(const void* src, uint32_t n) {
    if (n && Room(n)) {
      memcpy(data + pos, src, n);
      pos += n;
    }
  }
  // NUL-terminated text with its NUL.
  void Text(const char* s) { Bytes(s, uint32_t(strlen(s)) + 1); }
  void FourCC(const char* s) { Bytes(s, 4); }
  // A box header with its size still 0; returns where the box starts.
  uint32_t Begin(const char* type) {
    const uint32_t start = pos;
    U32(0);
    FourCC(type);
    return start;
  }
  // A full box: the header, then version and flags (both 0 here but "infe").
  uint32_t BeginFull(const char* type, uint32_t version) {
    const uint32_t start = Begin(type);
    U32(version << 24);
    return start;
  }
  void PatchU32(uint32_t at, uint32_t v) {
    if (overflow || at > capacity || capacity - at < 4) {
      overflow = true;
      return;
    }
    data[at] = uint8_t(v >> 24);
    data[at + 1] = uint8_t(v >> 16);
    data[at + 2] = uint8_t(v >> 8);
    data[at + 3] = uint8_t(v);
  }
  void End(uint32_t start) { PatchU32(start, pos - start); }
};

void WriteInfe(BoxWriter& w, uint32_t itemId, const char* name) {
  const uint32_t infe = w.BeginFull("infe", 2);
  w.U16(itemId);
  w.U16(0);  // item_protection_index
  w.FourCC("av01");
  w.Text(name);
  w.End(infe);
}

// "av1C" (AV1-ISOBMFF §2.3): marker and version, seq_profile with
// seq_level_idx_0, the colour-config bits, no presentation delay, then the
// configuration OBUs.
void WriteAv1C(BoxWriter& w, uint8_t profileAndLevel, uint8_t chromaBits, const VBytes& config) {
  const uint32_t box = w.Begin("av1C");
  w.U8(0x81);
  w.U8(profileAndLevel);
  w.U8(chromaBits);
  w.U8(0);
  w.Bytes(config.Data(), config.Size());
  w.End(box);
}

}  // namespace

#ifdef VELMO_TEST_HOOKS
void AvifSetTestEncoder(AvifTestEncoder encoder) { g_testEncoder = encoder; }
#endif

bool AvifEncodeSizeAllowed(int32_t width, int32_t height) {
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return false;
  const uint64_t pixels = uint64_t(width) * uint64_t(height);
  return pixels <= kAvifMaxPixels && 4 * pixels <= kMaxFileBytes;
}

bool AvifEncode(const uint8_t* rgba, int32_t width, int32_t height, int32_t quality, VBytes* out) {
  if (!rgba || !out || !AvifEncodeSizeAllowed(width, height)) return false;

  // The alpha item exists only when some pixel is not fully opaque.
  const uint64_t pixels = uint64_t(width) * uint64_t(height);
  bool hasAlpha = false;
  for (uint64_t i = 0; i < pixels; i++) {
    if (rgba[4 * i + 3] != 255) {
      hasAlpha = true;
      break;
    }
  }

  const int32_t q = quality < 1 ? 1 : quality > 100 ? 100 : quality;
  VBytes colour, colourConfig, alpha, alphaConfig;
  if (!EncodeColour(rgba, width, height, q, &colour, &colourConfig)) return false;
  if (hasAlpha) {
    const int32_t alphaQuality = q == 100 ? 100 : (q + 100) / 2;
    if (!EncodeAlpha(rgba, width, height, alphaQuality, &alpha, &alphaConfig)) return false;
  }
  const uint32_t C = colour.Size(), Cc = colourConfig.Size();
  const uint32_t A = hasAlpha ? alpha.Size() : 0, Ac = hasAlpha ? alphaConfig.Size() : 0;
  if (uint64_t(C) + A > kMaxFileBytes || uint64_t(Cc) + Ac > kMaxFileBytes) return false;

  const uint32_t headerCapacity = Ac + Cc + 1024;
  VBytes header(headerCapacity, true);
  if (header.Size() != headerCapacity) return false;
  BoxWriter w{header.Data(), headerCapacity, 0, false};

  w.U32(28);
  w.FourCC("ftyp");
  w.FourCC("avif");
  w.U32(0);
  w.FourCC("avif");
  w.FourCC("mif1");
  w.FourCC("miaf");

  const uint32_t meta = w.BeginFull("meta", 0);

  const uint32_t hdlr = w.BeginFull("hdlr", 0);
  w.U32(0);  // pre_defined
  w.FourCC("pict");
  w.U32(0);
  w.U32(0);
  w.U32(0);
  w.Text("");
  w.End(hdlr);

  const uint32_t pitm = w.BeginFull("pitm", 0);
  w.U16(1);
  w.End(pitm);

  // "iloc" version 0 with 4-byte offsets and lengths and no base offset; the
  // extent offsets are patched once the header size is known.
  const uint32_t iloc = w.BeginFull("iloc", 0);
  w.U8(0x44);
  w.U8(0x00);
  w.U16(hasAlpha ? 2 : 1);
  uint32_t extentOffsetAt[2] = {0, 0};
  const uint32_t extentLength[2] = {C, A};
  for (uint32_t item = 0; item < (hasAlpha ? 2u : 1u); item++) {
    w.U16(item + 1);
    w.U16(0);  // data_reference_index: this file
    w.U16(1);  // extent_count
    extentOffsetAt[item] = w.pos;
    w.U32(0);
    w.U32(extentLength[item]);
  }
  w.End(iloc);

  const uint32_t iinf = w.BeginFull("iinf", 0);
  w.U16(hasAlpha ? 2 : 1);
  WriteInfe(w, 1, "Color");
  if (hasAlpha) WriteInfe(w, 2, "Alpha");
  w.End(iinf);

  if (hasAlpha) {
    const uint32_t iref = w.BeginFull("iref", 0);
    const uint32_t auxl = w.Begin("auxl");
    w.U16(2);  // from the alpha item
    w.U16(1);  // one reference
    w.U16(1);  // to the colour item
    w.End(auxl);
    w.End(iref);
  }

  const uint32_t iprp = w.Begin("iprp");
  const uint32_t ipco = w.Begin("ipco");

  const uint32_t ispe = w.BeginFull("ispe", 0);  // property 1
  w.U32(uint32_t(width));
  w.U32(uint32_t(height));
  w.End(ispe);

  const uint32_t pixi = w.BeginFull("pixi", 0);  // property 2
  w.U8(3);
  w.U8(8);
  w.U8(8);
  w.U8(8);
  w.End(pixi);

  // Property 3: profile 0 (4:2:0) below quality 90, profile 1 (4:4:4) from
  // there, level 31 (no level limits) for both.
  const bool subsampled = q < 90;
  WriteAv1C(w, subsampled ? 31 : 63, subsampled ? 12 : 0, colourConfig);

  const uint32_t colr = w.Begin("colr");  // property 4
  w.FourCC("nclx");
  w.U16(1);                   // BT.709 primaries
  w.U16(13);                  // sRGB transfer
  w.U16(q < 100 ? 6 : 0);     // BT.601 matrix, or identity for lossless G, B, R
  w.U8(0x80);                 // full range
  w.End(colr);

  if (hasAlpha) {
    const uint32_t alphaPixi = w.BeginFull("pixi", 0);  // property 5
    w.U8(1);
    w.U8(8);
    w.End(alphaPixi);
    WriteAv1C(w, 31, 28, alphaConfig);  // property 6: profile 0, monochrome
    const uint32_t auxC = w.BeginFull("auxC", 0);  // property 7
    w.Text(kAlphaUrn);
    w.End(auxC);
  }
  w.End(ipco);

  // Associations of one byte: the high bit marks an essential property.
  const uint32_t ipma = w.BeginFull("ipma", 0);
  w.U32(hasAlpha ? 2 : 1);
  w.U16(1);
  w.U8(4);
  w.U8(0x01);
  w.U8(0x02);
  w.U8(0x83);
  w.U8(0x04);
  if (hasAlpha) {
    w.U16(2);
    w.U8(4);
    w.U8(0x01);
    w.U8(0x05);
    w.U8(0x86);
    w.U8(0x87);
  }
  w.End(ipma);
  w.End(iprp);
  w.End(meta);
  if (w.overflow) return false;

  // "mdat" follows "meta" directly: the colour OBUs start right after its
  // 8-byte header, the alpha OBUs right after them.
  const uint32_t headerSize = w.pos;
  w.PatchU32(extentOffsetAt[0], headerSize + 8);
  if (hasAlpha) w.PatchU32(extentOffsetAt[1], headerSize + 8 + C);
  if (w.overflow) return false;

  const uint64_t total = uint64_t(headerSize) + 8 + C + A;
  if (total > kMaxFileBytes) return false;
  VBytes file(uint32_t(total), false);
  if (file.Size() != total) return false;
  uint8_t* p = file.Data();
  memcpy(p, header.Data(), headerSize);
  p += headerSize;
  const uint32_t mdatSize = 8 + C + A;
  const uint8_t mdat[8] = {uint8_t(mdatSize >> 24), uint8_t(mdatSize >> 16), uint8_t(mdatSize >> 8),
                           uint8_t(mdatSize), 'm', 'd', 'a', 't'};
  memcpy(p, mdat, 8);
  p += 8;
  if (C) memcpy(p, colour.Data(), C);
  p += C;
  if (A) memcpy(p, alpha.Data(), A);
  *out = static_cast<VBytes&&>(file);
  return true;
}

bool AvifEncodeRgba(const uint8_t* rgba, int32_t width, int32_t height, VBytes* out) {
  return AvifEncode(rgba, width, height, 100, out);
}

}  // namespace velmo
