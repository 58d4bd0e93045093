// The AVIF writer: the byte layout of both item structures (checked against
// a file assembled here box by box and at the fixed offsets of the layout),
// the quality bands of "av1C" and "colr", the alpha item's quality, the size
// limits, failures that leave the output alone, and round trips through our
// own box parser and decoder.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "AV1/VAv1Encoder.h"
#include "AVIF/VAvifBoxes.h"
#include "AVIF/VAvifDecode.h"
#include "AVIF/VAvifWriter.h"
#include "AvifEncodeTestUtil.h"
#include "AvifTestUtil.h"
#include "WireBytes.h"

using namespace avif_test;
using velmo::VBytes;

namespace {

// A stand-in for the AV1 encoder with OBUs of chosen sizes and recognisable
// bytes, so that the layout can be checked for any C, Cc, A and Ac.
struct FakeEncoder {
  uint32_t colour = 5, colourConfig = 3, alpha = 4, alphaConfig = 2;
  bool failColour = false, failAlpha = false;
  int colourQuality = -1, alphaQuality = -1;
};
FakeEncoder g_fake;

Bytes Pattern(uint32_t size, uint8_t seed) {
  Bytes b(size);
  for (uint32_t i = 0; i < size; i++) b[i] = uint8_t(seed + 7 * i);
  return b;
}

bool FakeEncode(bool alphaItem, int32_t quality, VBytes* obus, VBytes* config) {
  if (alphaItem) {
    g_fake.alphaQuality = quality;
    if (g_fake.failAlpha) return false;
    *obus = VBytes(Pattern(g_fake.alpha, 0xA0).data(), g_fake.alpha);
    *config = VBytes(Pattern(g_fake.alphaConfig, 0x50).data(), g_fake.alphaConfig);
  } else {
    g_fake.colourQuality = quality;
    if (g_fake.failColour) return false;
    *obus = VBytes(Pattern(g_fake.colour, 0x10).data(), g_fake.colour);
    *config = VBytes(Pattern(g_fake.colourConfig, 0xC0).data(), g_fake.colourConfig);
  }
  return true;
}

class FakeEncoderScope {
 public:
  FakeEncoderScope() {
    g_fake = FakeEncoder();
    velmo::AvifSetTestEncoder(FakeEncode);
  }
  ~FakeEncoderScope() { velmo::AvifSetTestEncoder(nullptr); }
};

std::vector<uint8_t> Image(int w, int h, int transparentPixel = -1, uint8_t alpha = 254) {
  std::vector<uint8_t> rgba((size_t)w * h * 4);
  for (size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = uint8_t(i * 3);
    rgba[i + 1] = uint8_t(255 - i);
    rgba[i + 2] = uint8_t(i * i);
    rgba[i + 3] = 255;
  }
  if (transparentPixel >= 0) rgba[(size_t)transparentPixel * 4 + 3] = alpha;
  return rgba;
}

// The file as the layout tables describe it, box by box.
Bytes ExpectedFile(uint32_t w, uint32_t h, int q, bool hasAlpha, const Bytes& colour, const Bytes& colourConfig,
                   const Bytes& alpha, const Bytes& alphaConfig) {
  const uint32_t C = uint32_t(colour.size()), Cc = uint32_t(colourConfig.size());
  const uint32_t A = hasAlpha ? uint32_t(alpha.size()) : 0, Ac = hasAlpha ? uint32_t(alphaConfig.size()) : 0;
  const uint32_t header = hasAlpha ? 418 + Cc + Ac : 263 + Cc;
  Bytes hdlr;
  wire::PutBe32(hdlr, 0);
  PutStr(hdlr, "pict");
  for (int i = 0; i < 13; i++) hdlr.push_back(0);
  Bytes iloc = {0x44, 0x00};
  wire::PutBe16(iloc, hasAlpha ? 2 : 1);
  wire::PutBe16(iloc, 1), wire::PutBe16(iloc, 0), wire::PutBe16(iloc, 1), wire::PutBe32(iloc, header + 8),
      wire::PutBe32(iloc, C);
  if (hasAlpha)
    wire::PutBe16(iloc, 2), wire::PutBe16(iloc, 0), wire::PutBe16(iloc, 1), wire::PutBe32(iloc, header + 8 + C),
        wire::PutBe32(iloc, A);
  auto infe = [](uint32_t id, const char* name) {
    Bytes p;
    wire::PutBe16(p, id);
    wire::PutBe16(p, 0);
    PutStr(p, "av01");
    PutStr(p, name);
    p.push_back(0);
    return FullBox("infe", 2, 0, p);
  };
  Bytes iinf;
  wire::PutBe16(iinf, hasAlpha ? 2 : 1);
  iinf = Cat({iinf, infe(1, "Color")});
  if (hasAlpha) iinf = Cat({iinf, infe(2, "Alpha")});
  auto av1c = [](uint8_t b1, uint8_t b2, const Bytes& config) {
    return Box("av1C", Cat({Bytes{0x81, b1, b2, 0}, config}));
  };
  Bytes ipco = Cat({Ispe(w, h), Pixi({8, 8, 8}), av1c(q < 90 ? 31 : 63, q < 90 ? 12 : 0, colourConfig),
                    Nclx(q < 100 ? 6 : 0, true)});
  Bytes ipma;
  wire::PutBe32(ipma, hasAlpha ? 2 : 1);
  wire::PutBe16(ipma, 1);
  ipma = Cat({ipma, Bytes{4, 0x01, 0x02, 0x83, 0x04}});
  Bytes iref;
  if (hasAlpha) {
    ipco = Cat({ipco, Pixi({8}), av1c(31, 28, alphaConfig), AuxC("urn:mpeg:mpegB:cicp:systems:auxiliary:alpha")});
    wire::PutBe16(ipma, 2);
    ipma = Cat({ipma, Bytes{4, 0x01, 0x05, 0x86, 0x87}});
    iref = Iref({Ref("auxl", 2, {1})});
  }
  Bytes pitm = Pitm(1);
  Bytes meta = FullBox("meta", 0, 0,
                       Cat({FullBox("hdlr", 0, 0, hdlr), pitm, FullBox("iloc", 0, 0, iloc), FullBox("iinf", 0, 0, iinf),
                            iref, Box("iprp", Cat({Box("ipco", ipco), FullBox("ipma", 0, 0, ipma)}))}));
  return Cat({Ftyp("avif", {"avif", "mif1", "miaf"}), meta, Box("mdat", Cat({colour, hasAlpha ? alpha : Bytes{}}))});
}

std::string Type(const uint8_t* p) { return std::string((const char*)p + 4, 4); }

}  // namespace

// Both layouts on 1x1 and 3x2 images across the quality bands, against the
// file built from the layout tables, with the boxes at their fixed offsets.
TEST(AvifWriter, LayoutMatchesTheTablesForEveryBand) {
  FakeEncoderScope fake;
  struct Case {
    int w, h, quality;
    int transparent;  // pixel index with A = 254, or -1
    uint32_t C, Cc, A, Ac;
    int wantQ, wantAlphaQ;
  } cases[] = {
      {1, 1, 100, -1, 5, 3, 0, 0, 100, -1},     {3, 2, 100, -1, 40, 12, 0, 0, 100, -1},
      {1, 1, 100, 0, 5, 3, 4, 2, 100, 100},     {3, 2, 50, 5, 17, 11, 9, 10, 50, 75},
      {3, 2, 99, 2, 1, 0, 1, 0, 99, 99},        {3, 2, 90, -1, 8, 9, 0, 0, 90, -1},
      {3, 2, 89, 1, 8, 9, 3, 9, 89, 94},        {1, 1, 0, 0, 6, 6, 6, 6, 1, 50},
      {1, 1, -5, -1, 6, 6, 0, 0, 1, -1},        {3, 2, 150, 3, 6, 6, 6, 6, 100, 100},
      {3, 2, 60, 4, 30, 10, 0, 10, 60, 80},  // an empty alpha stream: A = 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " q" + std::to_string(c.quality) +
                 (c.transparent >= 0 ? " alpha" : ""));
    g_fake = FakeEncoder{c.C, c.Cc, c.A, c.Ac};
    const std::vector<uint8_t> rgba = Image(c.w, c.h, c.transparent);
    VBytes out;
    ASSERT_TRUE(velmo::AvifEncode(rgba.data(), c.w, c.h, c.quality, &out));
    EXPECT_EQ(g_fake.colourQuality, c.wantQ);
    EXPECT_EQ(g_fake.alphaQuality, c.wantAlphaQ);
    const bool hasAlpha = c.transparent >= 0;
    const Bytes want = ExpectedFile(c.w, c.h, c.wantQ, hasAlpha, Pattern(c.C, 0x10), Pattern(c.Cc, 0xC0),
                                    Pattern(c.A, 0xA0), Pattern(c.Ac, 0x50));
    ASSERT_EQ(Bytes(out.Data(), out.Data() + out.Size()), want);

    // The fixed offsets, read straight from the file.
    const uint8_t* f = out.Data();
    const uint32_t header = hasAlpha ? 418 + c.Cc + c.Ac : 263 + c.Cc;
    const uint32_t payload = header + 8;
    ASSERT_EQ(out.Size(), payload + c.C + (hasAlpha ? c.A : 0));
    EXPECT_EQ(Type(f + header), "mdat");
    EXPECT_EQ(wire::GetBe32(f + header), 8 + c.C + (hasAlpha ? c.A : 0));
    EXPECT_EQ(wire::GetBe32(f + 28), header - 28);  // "meta"
    struct At {
      uint32_t offset;
      const char* type;
      uint32_t size;
    };
    const std::vector<At> boxes =
        hasAlpha ? std::vector<At>{{0, "ftyp", 28},
                                   {28, "meta", header - 28},
                                   {40, "hdlr", 33},
                                   {73, "pitm", 14},
                                   {87, "iloc", 44},
                                   {131, "iinf", 66},
                                   {145, "infe", 26},
                                   {171, "infe", 26},
                                   {197, "iref", 26},
                                   {209, "auxl", 14},
                                   {223, "iprp", 195 + c.Cc + c.Ac},
                                   {231, "ipco", 157 + c.Cc + c.Ac},
                                   {239, "ispe", 20},
                                   {259, "pixi", 16},
                                   {275, "av1C", 12 + c.Cc},
                                   {287 + c.Cc, "colr", 19},
                                   {306 + c.Cc, "pixi", 14},
                                   {320 + c.Cc, "av1C", 12 + c.Ac},
                                   {332 + c.Cc + c.Ac, "auxC", 56},
                                   {388 + c.Cc + c.Ac, "ipma", 30}}
                 : std::vector<At>{{0, "ftyp", 28},        {28, "meta", header - 28}, {40, "hdlr", 33},
                                   {73, "pitm", 14},       {87, "iloc", 30},          {117, "iinf", 40},
                                   {131, "infe", 26},      {157, "iprp", 106 + c.Cc}, {165, "ipco", 75 + c.Cc},
                                   {173, "ispe", 20},      {193, "pixi", 16},         {209, "av1C", 12 + c.Cc},
                                   {221 + c.Cc, "colr", 19}, {240 + c.Cc, "ipma", 23}};
    for (const At& b : boxes) {
      EXPECT_EQ(Type(f + b.offset), b.type) << b.offset;
      EXPECT_EQ(wire::GetBe32(f + b.offset), b.size) << b.type;
    }
    // The extents: the colour OBUs right after the "mdat" header, the alpha
    // OBUs after them.
    EXPECT_EQ(wire::GetBe32(f + 87 + 22), payload);
    EXPECT_EQ(wire::GetBe32(f + 87 + 26), c.C);
    if (hasAlpha) {
      EXPECT_EQ(wire::GetBe32(f + 87 + 36), payload + c.C);
      EXPECT_EQ(wire::GetBe32(f + 87 + 40), c.A);
    }
    const uint32_t av1c = hasAlpha ? 275 : 209;
    EXPECT_EQ(f[av1c + 9], c.wantQ < 90 ? 31 : 63);
    EXPECT_EQ(f[av1c + 10], c.wantQ < 90 ? 12 : 0);
    EXPECT_EQ(f[av1c + 12 + c.Cc + 17], c.wantQ < 100 ? 6 : 0);  // "colr" matrix, low byte

    // Our own box parser reads it back.
    auto state = std::make_unique<velmo::AvifParseState>();
    ASSERT_TRUE(velmo::AvifParseBoxes(out.Data(), out.Size(), state.get(), false));
    EXPECT_TRUE(state->hasPrimary);
    EXPECT_EQ(state->primaryItemId, 1u);
    velmo::AvifItem* item = velmo::AvifFindItem(state.get(), 1);
    ASSERT_NE(item, nullptr);
    const velmo::AvifProperty* ispe = velmo::AvifFirstAssociation(state.get(), item, velmo::AvifProp_Ispe);
    ASSERT_NE(ispe, nullptr);
    EXPECT_EQ(ispe->width, uint32_t(c.w));
    EXPECT_EQ(ispe->height, uint32_t(c.h));
    ASSERT_EQ(item->extentCount, 1);
    EXPECT_EQ(item->extents[0].offset, payload);
    EXPECT_EQ(item->extents[0].length, c.C);
    EXPECT_EQ(state->hasAlphaItem, hasAlpha ? 1 : 0);
    if (hasAlpha) {
      EXPECT_EQ(state->alphaItemId, 2u);
      velmo::AvifItem* alphaItem = velmo::AvifFindItem(state.get(), 2);
      ASSERT_NE(alphaItem, nullptr);
      EXPECT_NE(velmo::AvifFirstAssociation(state.get(), alphaItem, velmo::AvifProp_AuxC), nullptr);
      EXPECT_EQ(velmo::AvifFirstAssociation(state.get(), alphaItem, velmo::AvifProp_Ispe), ispe);
      EXPECT_EQ(velmo::AvifFirstAssociation(state.get(), alphaItem, velmo::AvifProp_Nclx), nullptr);
    }
  }
}

TEST(AvifWriter, SizeLimits) {
  struct Case {
    int32_t w, h;
    bool ok;
  } cases[] = {
      {1, 1, true},          {65536, 4096, true},  {4096, 65536, true}, {65536, 1, true},
      {65537, 1, false},     {1, 65537, false},    {16384, 16385, false}, {65536, 4097, false},
      {0, 5, false},         {5, 0, false},        {-1, 5, false},        {INT32_MAX, INT32_MAX, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(velmo::AvifEncodeSizeAllowed(c.w, c.h), c.ok) << c.w << "x" << c.h;
  }
  // The size test comes before anything reads the pixels or calls the
  // encoder; a failed call leaves the output as it was.
  FakeEncoderScope fake;
  const uint8_t pixel[4] = {1, 2, 3, 4};
  VBytes out(3u);
  EXPECT_FALSE(velmo::AvifEncode(pixel, 65537, 1, 50, &out));
  EXPECT_FALSE(velmo::AvifEncode(pixel, 16384, 16385, 50, &out));
  EXPECT_FALSE(velmo::AvifEncode(nullptr, 1, 1, 50, &out));
  EXPECT_FALSE(velmo::AvifEncodeRgba(pixel, 0, 1, &out));
  EXPECT_FALSE(velmo::AvifEncode(pixel, 1, 1, 50, nullptr));
  EXPECT_EQ(g_fake.colourQuality, -1);
  EXPECT_EQ(out.Size(), 3u);
}

// Either stream failing fails the file and leaves the output alone.
TEST(AvifWriter, EncoderFailureLeavesTheOutputAlone) {
  FakeEncoderScope fake;
  const std::vector<uint8_t> rgba = Image(3, 2, 4);
  for (int which = 0; which < 2; which++) {
    g_fake = FakeEncoder();
    (which ? g_fake.failAlpha : g_fake.failColour) = true;
    VBytes out(7u);
    out.Data()[0] = 0x5A;
    EXPECT_FALSE(velmo::AvifEncode(rgba.data(), 3, 2, 70, &out)) << which;
    ASSERT_EQ(out.Size(), 7u);
    EXPECT_EQ(out.Data()[0], 0x5A);
  }
}

// The real encoder: the "mdat" payload is exactly the AV1 encoder's output,
// the configuration OBUs sit in "av1C", and our decoder gives back the
// pixels: exactly at quality 100 (alpha too), near them below.
TEST(AvifWriter, RoundTripThroughOurDecoder) {
  using avif_enc_test::AlphaKind;
  struct Case {
    int w, h, quality;
    AlphaKind alpha;
  } cases[] = {
      {1, 1, 100, avif_enc_test::Opaque},      {3, 2, 100, avif_enc_test::Opaque},
      {3, 2, 100, avif_enc_test::OnePixel254}, {1, 1, 100, avif_enc_test::Gradient},
      {3, 2, 50, avif_enc_test::Gradient},     {3, 2, 95, avif_enc_test::Opaque},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " q" + std::to_string(c.quality));
    const std::vector<uint8_t> rgba = avif_enc_test::Picture(c.w, c.h, avif_enc_test::Photo, c.alpha);
    VBytes file;
    ASSERT_TRUE(c.quality == 100 ? velmo::AvifEncodeRgba(rgba.data(), c.w, c.h, &file)
                                 : velmo::AvifEncode(rgba.data(), c.w, c.h, c.quality, &file));
    VBytes colour, config;
    ASSERT_TRUE(velmo::Av1EncodeRgba(rgba.data(), c.w, c.h, c.quality, &colour, &config));
    const bool hasAlpha = c.alpha != avif_enc_test::Opaque;
    VBytes alpha, alphaConfig;
    if (hasAlpha) {
      ASSERT_TRUE(velmo::Av1EncodeAlpha(rgba.data() + 3, 4 * c.w, 4, c.w, c.h,
                                        c.quality == 100 ? 100 : (c.quality + 100) / 2, &alpha, &alphaConfig));
    }
    const Bytes want = ExpectedFile(
        c.w, c.h, c.quality, hasAlpha, Bytes(colour.Data(), colour.Data() + colour.Size()),
        Bytes(config.Data(), config.Data() + config.Size()), Bytes(alpha.Data(), alpha.Data() + alpha.Size()),
        Bytes(alphaConfig.Data(), alphaConfig.Data() + alphaConfig.Size()));
    ASSERT_EQ(Bytes(file.Data(), file.Data() + file.Size()), want);

    VBytes decoded;
    int w = 0, h = 0;
    ASSERT_TRUE(velmo::AvifDecodeBytes(file, decoded, w, h));
    ASSERT_EQ(w, c.w);
    ASSERT_EQ(h, c.h);
    ASSERT_EQ(decoded.Size(), rgba.size());
    if (c.quality == 100) {
      EXPECT_EQ(Bytes(decoded.Data(), decoded.Data() + decoded.Size()), rgba);
    } else {
      EXPECT_GT(avif_enc_test::Psnr(rgba.data(), decoded.Data(), rgba.size() / 4), 18.0);
      EXPECT_GT(avif_enc_test::Psnr(rgba.data(), decoded.Data(), rgba.size() / 4, 3), 26.0);
    }
  }
}
