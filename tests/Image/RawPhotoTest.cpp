// Camera files: the generator's DNG-like files (thumbnail in IFD 0, CFA and
// linear raw data, uncompressed or lossless JPEG in strips and tiles, the
// black and white level cases) against its expected pixels, lossless JPEG
// streams of every predictor, point transform, restart interval, component
// count and difference category against their samples bit for bit (the
// encoder checked with dcraw), CR3 previews, the bit reader's marker rules,
// refusals, hostile sizes refused before their buffers exist, every prefix
// of a file, and where the raw and lossless readers' rules part from the
// shared TIFF and JPEG readers' strict ones.
#include <gtest/gtest.h>
#include "ImageFixtureUtil.h"
#include "TiffFixtureUtil.h"
#include "VJpegInternal.h"
#include "VJpegLossless.h"
#include "VRawPhoto.h"
#include "VTiffFile.h"
#include "WireBytes.h"

using namespace velmo;
using namespace image_test;

namespace {

std::vector<std::vector<std::string>> Index() {
  std::vector<std::vector<std::string>> out;
  std::ifstream f(DataDir("raw") + "/index.txt");
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream s(line);
    std::vector<std::string> words;
    std::string w;
    while (s >> w) words.push_back(w);
    if (!words.empty()) out.push_back(words);
  }
  EXPECT_FALSE(out.empty()) << "no fixtures in " << DataDir("raw");
  return out;
}

std::vector<uint8_t> File(const std::string& name) { return ReadAll(DataDir("raw") + "/" + name); }

std::string Stem(const std::string& name) { return name.substr(0, name.rfind('.')); }

std::vector<uint16_t> Samples(const VBytes& b) {
  std::vector<uint16_t> v(b.Size() / 2);
  for (size_t i = 0; i < v.size(); i++) v[i] = reinterpret_cast<const uint16_t*>(b.Data())[i];
  return v;
}

std::vector<uint16_t> LeSamples(const std::vector<uint8_t>& bytes) {
  std::vector<uint16_t> v(bytes.size() / 2);
  for (size_t i = 0; i < v.size(); i++) v[i] = uint16_t(wire::GetLe16(bytes, 2 * i));
  return v;
}

// The offset of the first byte after marker FF `m` and its length field.
size_t SegmentBody(const std::vector<uint8_t>& f, uint8_t m) {
  for (size_t i = 2; i + 1 < f.size(); i++)
    if (f[i] == 0xFF && f[i + 1] == m) return i + 4;
  return 0;
}

// The file with the body of its first segment with marker FF `m` replaced.
std::vector<uint8_t> WithSegmentBody(const std::vector<uint8_t>& f, uint8_t m, const std::vector<uint8_t>& body) {
  const size_t at = SegmentBody(f, m);
  const size_t old = size_t(wire::GetBe16(f, at - 2)) - 2;
  std::vector<uint8_t> out(f.begin(), f.begin() + ptrdiff_t(at - 2));
  wire::PutBe16(out, body.size() + 2);
  out.insert(out.end(), body.begin(), body.end());
  out.insert(out.end(), f.begin() + ptrdiff_t(at + old), f.end());
  return out;
}

}  // namespace

TEST(RawPhoto, Fixtures) {
  int checked = 0;
  for (const auto& l : Index()) {
    const std::string& kind = l[0];
    const std::string& name = l[1];
    SCOPED_TRACE(name);
    std::vector<uint8_t> file = File(name);
    ASSERT_FALSE(file.empty());
    if (kind == "raw" || kind == "thumb" || kind == "rawfail") {
      int w = -1, h = -1;
      VBytes rgba;
      bool ok = DecodeRawPhoto(file.data(), file.size(), &w, &h, &rgba);
      if (kind == "rawfail") {
        EXPECT_FALSE(ok);
        continue;
      }
      ASSERT_TRUE(ok);
      EXPECT_EQ(w, std::stoi(l[2]));
      EXPECT_EQ(h, std::stoi(l[3]));
      EXPECT_EQ(ToVec(rgba), File(Stem(name) + ".rgba"));
      if (kind == "thumb") {
        // The TIFF reader shows IFD 0's thumbnail and never needs the RAW path.
        VTiffFile tiff;
        ASSERT_TRUE(tiff.LoadFromMemory(file.data(), file.size()));
        VBytes thumb;
        tiff.DecodePixels(thumb);
        EXPECT_EQ(tiff.Width(), uint32_t(std::stoi(l[4])));
        EXPECT_EQ(ToVec(thumb), File(Stem(name) + ".thumb.rgba"));
      }
    } else if (kind == "ljpeg") {
      int w = -1, h = -1, c = -1;
      uint32_t p = 0;
      VBytes samples;
      ASSERT_TRUE(DecodeLosslessJpeg(file.data(), file.size(), &w, &h, &c, &p, &samples));
      EXPECT_EQ(w, std::stoi(l[2]));
      EXPECT_EQ(h, std::stoi(l[3]));
      EXPECT_EQ(c, std::stoi(l[4]));
      EXPECT_EQ(p, uint32_t(std::stoi(l[5])));
      EXPECT_EQ(Samples(samples), LeSamples(File(Stem(name) + ".samples")));
    } else if (kind == "cr3") {
      VBytes preview;
      bool ok = ExtractCr3Preview(file.data(), file.size(), &preview);
      if (l[2] == "none") {
        EXPECT_FALSE(ok);
      } else {
        ASSERT_TRUE(ok);
        EXPECT_EQ(ToVec(preview), File(l[2]));
      }
    }
    checked++;
  }
  EXPECT_GE(checked, 30);
}

TEST(RawPhoto, LevelsOfTheIfd) {
  struct Case {
    const char* name;
    uint32_t black, white;
    int bits;
  } cases[] = {
      {"cfa16-peak3000.dng", 0, 4095, 16},      {"cfa16-peak16384.dng", 0, 16384, 16},
      {"cfa16-peak40000.dng", 0, 65535, 16},    {"cfa16-black-above-white.dng", 0, 4095, 16},
      {"cfa16-le.dng", 100, 4000, 16},          {"cfa8-bggr.dng", 16, 255, 8},
      {"cfa-ljpeg-strip.dng", 0, 16383, 14},    {"cfa-ljpeg-tiles.dng", 0, 4095, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> f = File(c.name);
    RawImage img;
    ASSERT_TRUE(FindRawImage(f.data(), f.size(), &img));
    EXPECT_EQ(img.blackLevel, c.black);
    EXPECT_EQ(img.whiteLevel, c.white);
    EXPECT_EQ(img.bitsPerSample, c.bits);
    EXPECT_EQ(img.photometric, 32803);
    EXPECT_EQ(img.samples.Size(), uint32_t(img.width * img.height * 2));
  }
}

// With the default pattern, a red site away from the border keeps its own
// red, takes the mean of its four direct (green) neighbours as green and of
// its four diagonal (blue) neighbours as blue.
TEST(RawPhoto, RedSiteOfTheDefaultPattern) {
  std::vector<uint8_t> px(16);
  for (int i = 0; i < 16; i++) px[i] = uint8_t(10 + 13 * i);
  std::vector<TiffEntry> e = {{256, 3, 1, 4}, {257, 3, 1, 4}, {258, 3, 1, 8}, {262, 3, 1, 32803},
                              {273, 4, 1, TiffDataAt(5)}};
  std::vector<uint8_t> f = TiffOneIfd(e, px);
  int w = 0, h = 0;
  VBytes rgba;
  ASSERT_TRUE(DecodeRawPhoto(f.data(), f.size(), &w, &h, &rgba));
  const uint8_t* p = rgba.Data() + (2 * 4 + 2) * 4;  // (2, 2): a red site
  auto at = [&](int x, int y) { return px[y * 4 + x]; };
  EXPECT_EQ(p[0], at(2, 2));
  EXPECT_EQ(p[1], (at(1, 2) + at(3, 2) + at(2, 1) + at(2, 3)) / 4);
  EXPECT_EQ(p[2], (at(1, 1) + at(3, 1) + at(1, 3) + at(3, 3)) / 4);
  EXPECT_EQ(p[3], 255);
}

TEST(RawPhoto, IfdRefusals) {
  std::vector<uint8_t> px(64, 9);
  auto make = [&](uint32_t ph, uint32_t spp, uint32_t compression, uint32_t w) {
    return TiffOneIfd({{256, 4, 1, w}, {257, 4, 1, 4}, {258, 3, 1, 8}, {259, 3, 1, compression}, {262, 3, 1, ph},
                   {273, 4, 1, TiffDataAt(7)}, {277, 3, 1, spp}},
                  px);
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    bool ok;
  } cases[] = {
      {"CFA", make(32803, 1, 1, 4), true},
      {"linear, 1 sample", make(34892, 1, 1, 4), true},
      {"linear, 2 samples", make(34892, 2, 1, 4), false},
      {"RGB", make(2, 3, 1, 4), false},
      {"CFA, 3 samples", make(32803, 3, 1, 4), false},
      {"deflate", make(32803, 1, 8, 4), false},
      {"one column", make(32803, 1, 1, 1), false},
      {"past the data", make(32803, 1, 1, 64), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawImage img;
    EXPECT_EQ(ReadRawIfd(c.file.data(), c.file.size(), true, 8, &img), c.ok);
    int w, h;
    VBytes rgba;
    EXPECT_EQ(DecodeRawPhoto(c.file.data(), c.file.size(), &w, &h, &rgba), c.ok);
  }
}

TEST(RawPhoto, LosslessRefusals) {
  std::vector<uint8_t> good = File("pred1.ljpg");
  const size_t sos = SegmentBody(good, 0xDA);
  const size_t sof = SegmentBody(good, 0xC3);
  ASSERT_GT(sos, 0u);
  ASSERT_GT(sof, 0u);
  const size_t ss = sos + 1 + 2 * good[sos];  // after Ns and the component selectors
  struct Patch {
    const char* what;
    size_t at;
    uint8_t value;
  } patches[] = {
      {"predictor 0", ss, 0},
      {"predictor 8", ss, 8},
      {"point transform equal to the precision", ss + 2, 12},
      {"table 4", sos + 2, 0x40},
      {"table 1 undefined", sos + 2, 0x10},
      {"precision 1", sof, 1},
      {"precision 17", sof, 17},
      {"five components", sof + 5, 5},
      {"not SOI", 1, 0xD9},
  };
  int w, h, c;
  uint32_t p;
  VBytes s;
  ASSERT_TRUE(DecodeLosslessJpeg(good.data(), good.size(), &w, &h, &c, &p, &s));
  for (const Patch& patch : patches) {
    SCOPED_TRACE(patch.what);
    std::vector<uint8_t> f = good;
    f[patch.at] = patch.value;
    EXPECT_FALSE(DecodeLosslessJpeg(f.data(), f.size(), &w, &h, &c, &p, &s));
  }
  // A point transform of P - 1 is accepted.
  std::vector<uint8_t> f = good;
  f[ss + 2] = 11;
  EXPECT_TRUE(DecodeLosslessJpeg(f.data(), f.size(), &w, &h, &c, &p, &s));
  EXPECT_FALSE(DecodeLosslessJpeg(good.data(), 15, &w, &h, &c, &p, &s));
}

TEST(RawPhoto, BitReaderMarkers) {
  struct Case {
    std::vector<uint8_t> data;
    std::vector<int> widths;
    std::vector<uint32_t> want;
    size_t position;
  } cases[] = {
      {{0xA5, 0x0F}, {4, 4, 8}, {0xA, 0x5, 0x0F}, 2},
      {{0xFF, 0x00, 0x81}, {8, 8}, {0xFF, 0x81}, 3},           // stuffed FF
      {{0xFF, 0xFF, 0x00, 0x12}, {8, 8}, {0xFF, 0x12}, 4},     // a fill byte before FF 00
      {{0x80, 0xFF, 0xD3, 0x7F}, {8, 8, 8}, {0x80, 0, 0}, 1},  // a marker stays
      {{0x01}, {8, 16}, {0x01, 0}, 1},                         // past the end: zeros
      {{0xFF}, {8}, {0}, 0},                                   // a lone FF at the end
      {{0xC3, 0x5A}, {0, -3, 16}, {0, 0, 0xC35A}, 2},
  };
  for (const Case& c : cases) {
    LjpegBitReader r{c.data.data(), c.data.size(), 0, 0, 0};
    for (size_t i = 0; i < c.widths.size(); i++) EXPECT_EQ(LjpegReadBits(&r, c.widths[i]), c.want[i]) << i;
    EXPECT_EQ(r.position, c.position);
  }
}

// Sizes past the caps are refused before anything near them is allocated,
// and a tile whose frame declares more samples than the tile holds is
// refused before it is decoded.
TEST(RawPhoto, HostileSizesAreRefusedBeforeAllocating) {
  std::vector<uint8_t> px(64, 9);
  std::vector<uint8_t> rawTooLarge = TiffOneIfd({{256, 4, 1, 5}, {257, 4, 1, 13421773}, {258, 3, 1, 16},
                                             {262, 3, 1, 32803}, {273, 4, 1, TiffDataAt(5)}},
                                            px);  // 5 x 13421773 = 2^26 + 1 pixels
  std::vector<uint8_t> frame = File("pred1.ljpg");
  const size_t sof = SegmentBody(frame, 0xC3);
  // A frame of 65535 x 2049 x 1 = 2^27 + 63487 samples.
  frame[sof + 1] = 0x08;
  frame[sof + 2] = 0x01;
  frame[sof + 3] = 0xFF;
  frame[sof + 4] = 0xFF;
  std::vector<uint8_t> tile = File("tile-frame-too-large.dng");
  // 64 tiles of 2^20 x 1 over a 2 x 64 picture, each a frame of 65535 x 16
  // (no more than its tile holds): 2^26 samples to decode for 128 pixels.
  std::vector<uint8_t> wideFrame = File("pred1.ljpg");
  const size_t wideSof = SegmentBody(wideFrame, 0xC3);
  wideFrame[wideSof + 1] = 0;
  wideFrame[wideSof + 2] = 16;
  wideFrame[wideSof + 3] = 0xFF;
  wideFrame[wideSof + 4] = 0xFF;
  const uint32_t arrays = TiffDataAt(8);
  std::vector<uint8_t> stripes(512);
  for (uint32_t i = 0; i < 64; i++) {
    wire::SetLe32(stripes, 4 * i, arrays + 512);  // every tile the same frame
    wire::SetLe32(stripes, 256 + 4 * i, uint32_t(wideFrame.size()));
  }
  stripes.insert(stripes.end(), wideFrame.begin(), wideFrame.end());
  std::vector<uint8_t> wideTiles =
      TiffOneIfd({{256, 4, 1, 2}, {257, 4, 1, 64}, {259, 3, 1, 7}, {262, 3, 1, 32803}, {322, 4, 1, 1u << 20},
              {323, 4, 1, 1}, {324, 4, 64, arrays}, {325, 4, 64, arrays + 256}},
             stripes);
  {
    AllocWatch watch;
    RawImage img;
    EXPECT_FALSE(FindRawImage(rawTooLarge.data(), rawTooLarge.size(), &img));
    EXPECT_LE(watch.largest(), 65536u);
  }
  {
    AllocWatch watch;
    int w, h, c;
    uint32_t p;
    VBytes s;
    EXPECT_FALSE(DecodeLosslessJpeg(frame.data(), frame.size(), &w, &h, &c, &p, &s));
    EXPECT_LE(watch.largest(), 65536u);
  }
  {
    AllocWatch watch;
    int w, h;
    VBytes rgba;
    EXPECT_FALSE(DecodeRawPhoto(tile.data(), tile.size(), &w, &h, &rgba));
    // The 16 x 16 sample buffer and the decoder's tables, never the 64 x 64 frame.
    EXPECT_LE(watch.largest(), 65536u);
  }
  {
    AllocWatch watch;
    RawImage img;
    EXPECT_FALSE(ReadRawIfd(wideTiles.data(), wideTiles.size(), true, 8, &img));
    EXPECT_LE(watch.largest(), 65536u);  // not one frame was decoded
  }
}

TEST(RawPhoto, EveryPrefixFailsCleanly) {
  for (const char* name : {"cfa-ljpeg-tiles.dng", "cfa16-be.dng", "comps4.ljpg", "mdat.cr3"}) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> file = File(name);
    ASSERT_FALSE(file.empty());
    for (size_t n = 0; n < file.size(); n++) {
      int w, h, c;
      uint32_t p;
      VBytes out;
      if (DecodeRawPhoto(file.data(), n, &w, &h, &out)) {
        EXPECT_EQ(out.Size(), uint32_t(w * h * 4));
      }
      if (DecodeLosslessJpeg(file.data(), n, &w, &h, &c, &p, &out)) {
        EXPECT_EQ(out.Size(), uint32_t(w * h * c * 2));
      }
      if (ExtractCr3Preview(file.data(), n, &out)) {
        EXPECT_GE(out.Size(), 32u);
      }
    }
  }
}

// The Huffman tables the lossless decoder builds under JpegHuffmanRule::Lossless
// and the DCT decoders under Strict: one column per rule.
TEST(RawPhoto, HuffmanRulesOfTheSharedBuilder) {
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; i++) all[size_t(i)] = uint8_t(i);
  struct Case {
    const char* what;
    std::vector<uint8_t> counts;  // lengths 1.., the rest 0
    std::vector<uint8_t> symbols;
    bool strict, lossless;
  } cases[] = {
      {"complete code", {0, 1, 5, 1}, {0, 1, 2, 3, 4, 5, 6}, true, true},
      {"repeated symbol", {0, 2}, {3, 3}, false, true},
      {"three codes of length 1", {3}, {0, 1, 2}, false, true},
      {"256 values, over-full", {255, 1}, all, false, true},
      {"257 values", {255, 2}, [&] { auto v = all; v.push_back(0); return v; }(), false, false},
      {"counts short of the symbols", {1}, {1, 2}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t counts[16] = {};
    for (size_t i = 0; i < c.counts.size(); i++) counts[i] = c.counts[i];
    JpegHuffmanTable t;
    EXPECT_EQ(BuildJpegHuffmanTable(&t, counts, c.symbols.data(), int(c.symbols.size()), JpegHuffmanRule::Strict),
              c.strict);
    EXPECT_EQ(BuildJpegHuffmanTable(&t, counts, c.symbols.data(), int(c.symbols.size()), JpegHuffmanRule::Lossless),
              c.lossless);
    EXPECT_EQ(t.valid, c.lossless);
  }
  // Over-full under Lossless: codes 0 and 1 of length 1 decode, the third
  // lies past every 1-bit pattern and never does (nor does it reach the lookup).
  uint8_t counts[16] = {3};
  const uint8_t symbols[3] = {7, 8, 9};
  JpegHuffmanTable t;
  ASSERT_TRUE(BuildJpegHuffmanTable(&t, counts, symbols, 3, JpegHuffmanRule::Lossless));
  EXPECT_EQ(t.lookup[0], 1 * 256 + 7);
  EXPECT_EQ(t.lookup[1023], 1 * 256 + 8);
  const uint8_t bits[] = {0x5A};  // 0 1 0 1 1 0 1 0
  LjpegBitReader r{bits, 1, 0, 0, 0};
  JpegBitReader br;
  br.Init(bits, bits + 1);
  for (int i = 0; i < 8; i++) {
    const int want = (0x5A >> (7 - i)) & 1 ? 8 : 7;
    EXPECT_EQ(JpegDecodeSymbol(br, t), want) << i;
    EXPECT_EQ(int(LjpegReadBits(&r, 1)), want - 7) << i;
  }

  // The Tc/Th byte of a table definition: Strict keeps the class, Lossless
  // ignores it; both refuse ids past 3.
  struct Byte {
    uint8_t tc;
    bool strictOk;
    int strictClass, strictId;
    bool losslessOk;
    int losslessId;
  } bytes[] = {
      {0x00, true, 0, 0, true, 0}, {0x13, true, 1, 3, true, 3}, {0x10, true, 1, 0, true, 0},
      {0x31, true, 1, 1, true, 1}, {0x04, false, 0, 0, false, 0}, {0x18, false, 0, 0, false, 0},
  };
  for (const Byte& b : bytes) {
    SCOPED_TRACE(int(b.tc));
    std::vector<uint8_t> body = {b.tc, 2};
    body.resize(17);
    body.push_back(4);
    body.push_back(5);
    JpegDhtTable d;
    VByteReader strict(body.data(), body.size());
    ASSERT_EQ(JpegReadDhtTable(strict, JpegHuffmanRule::Strict, &d), b.strictOk);
    if (b.strictOk) {
      EXPECT_EQ(d.tableClass, b.strictClass);
      EXPECT_EQ(d.id, b.strictId);
      EXPECT_TRUE(strict.Finished());
    }
    VByteReader lossless(body.data(), body.size());
    ASSERT_EQ(JpegReadDhtTable(lossless, JpegHuffmanRule::Lossless, &d), b.losslessOk);
    if (b.losslessOk) {
      EXPECT_EQ(d.tableClass, 0);
      EXPECT_EQ(d.id, b.losslessId);
      EXPECT_EQ(d.symbolCount, 2);
    }
  }
}

// Lossless streams whose table definition only the Lossless rule accepts
// decode to the encoder's samples, exactly as the plain stream does.
TEST(RawPhoto, LosslessTablesTheStrictRuleRefuses) {
  const std::vector<uint8_t> good = File("pred1.ljpg");  // 12 bits: categories 0..12 only
  const std::vector<uint16_t> want = LeSamples(File("pred1.samples"));
  const size_t dht = SegmentBody(good, 0xC4);
  ASSERT_GT(dht, 0u);
  const size_t dhtLength = size_t(wire::GetBe16(good, dht - 2)) - 2;
  const std::vector<uint8_t> body(good.begin() + ptrdiff_t(dht), good.begin() + ptrdiff_t(dht + dhtLength));
  ASSERT_EQ(body.size(), 17u + 17u);  // one table of the 17 categories
  std::vector<uint8_t> repeated = body;
  repeated.back() = 0;  // category 16, never coded here, becomes a second 0
  std::vector<uint8_t> overFull = body;
  overFull[16] = 5;  // five 16-bit codes where four fit after the 14-bit one
  for (uint8_t v : {17, 18, 19, 20, 21}) overFull.push_back(v);
  std::vector<uint8_t> acClass = body;
  acClass[0] = 0x10;  // class AC, id 0
  struct Case {
    const char* what;
    std::vector<uint8_t> body;
    bool strictDcTable0;  // what the DCT decoders' Strict rule would make of it
  } cases[] = {
      {"as written", body, true},
      {"repeated symbol", repeated, false},
      {"over-full length", overFull, false},
      {"AC class bit", acClass, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VByteReader in(c.body.data(), c.body.size());
    JpegDhtTable d;
    JpegHuffmanTable t;
    ASSERT_TRUE(JpegReadDhtTable(in, JpegHuffmanRule::Strict, &d));
    EXPECT_EQ(d.tableClass == 0 && d.id == 0 &&
                  BuildJpegHuffmanTable(&t, d.counts, d.symbols, d.symbolCount, JpegHuffmanRule::Strict),
              c.strictDcTable0);
    std::vector<uint8_t> f = WithSegmentBody(good, 0xC4, c.body);
    int w, h, comps;
    uint32_t p;
    VBytes s;
    ASSERT_TRUE(DecodeLosslessJpeg(f.data(), f.size(), &w, &h, &comps, &p, &s));
    EXPECT_EQ(Samples(s), want);
  }
}

// ReadTiffIfd and TiffEntryValue under the TIFF reader's Strict rule and
// the raw reader's CameraRaw rule: one column per rule.
TEST(RawPhoto, IfdRulesOfTheSharedReader) {
  auto ifd = [](uint16_t count, size_t entries, size_t nextBytes) {
    std::vector<uint8_t> f = {'I', 'I', 42, 0, 8, 0, 0, 0};
    wire::PutLe16(f, count);
    for (size_t i = 0; i < entries; i++) {
      wire::PutLe16(f, 256 + i);
      wire::PutLe16(f, 3);
      wire::PutLe32(f, 1);
      wire::PutLe32(f, 7 + i);
    }
    std::vector<uint8_t> next = {0x40, 0, 0, 0};
    f.insert(f.end(), next.begin(), next.begin() + ptrdiff_t(nextBytes));
    return f;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    size_t claimedLength;  // 0: the file's
    int strict, cameraRaw;
    uint32_t rawNext;
  } cases[] = {
      {"next offset present", ifd(3, 3, 4), 0, 3, 3, 0x40},
      {"next offset cut off", ifd(3, 3, 0), 0, 0, 3, 0},
      {"half a next offset", ifd(3, 3, 2), 0, 0, 3, 0},
      {"entries cut off", ifd(3, 2, 0), 0, 0, 0, 0},
      {"count 0", ifd(0, 0, 4), 0, 0, 0, 0},
      {"count above capacity", ifd(5, 5, 4), 0, -1, -1, 0},
      {"data above 1 GiB", ifd(3, 3, 4), (size_t(1) << 30) + 1, 0, 3, 0x40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t len = c.claimedLength ? c.claimedLength : c.file.size();  // the reads stay in the file
    TiffEntry e[4];
    uint32_t next = 99;
    EXPECT_EQ(ReadTiffIfd(c.file.data(), len, 8, false, e, 4, &next, TiffIfdRule::Strict), c.strict);
    EXPECT_EQ(ReadTiffIfd(c.file.data(), len, 8, false, e, 4, nullptr), c.strict);
    next = 99;
    EXPECT_EQ(ReadTiffIfd(c.file.data(), len, 8, false, e, 4, &next, TiffIfdRule::CameraRaw), c.cameraRaw);
    if (c.cameraRaw > 0) {
      EXPECT_EQ(next, c.rawNext);
      EXPECT_EQ(e[2].tag, 258);
      EXPECT_EQ(e[2].value, 9u);
    }
  }

  struct Value {
    uint16_t type;
    bool bigEndian;
    bool strictOk;
    uint32_t strict, cameraRaw;
  } values[] = {
      {3, false, true, 0x3344, 0x3344},         {3, true, true, 0x1122, 0x1122},
      {8, false, true, 0x3344, 0x11223344},     {1, false, true, 0x44, 0x11223344},
      {1, true, true, 0x11, 0x11223344},        {4, true, true, 0x11223344, 0x11223344},
      {5, false, false, 0, 0x11223344},         {2, false, false, 0, 0x11223344},
  };
  for (const Value& v : values) {
    SCOPED_TRACE(v.type);
    const TiffEntry e{273, v.type, 1, 0x11223344};
    uint32_t got = 0;
    EXPECT_EQ(TiffEntryValue(e, v.bigEndian, &got, TiffIfdRule::Strict), v.strictOk);
    if (v.strictOk) {
      EXPECT_EQ(got, v.strict);
    }
    ASSERT_TRUE(TiffEntryValue(e, v.bigEndian, &got, TiffIfdRule::CameraRaw));
    EXPECT_EQ(got, v.cameraRaw);
    const TiffEntry two{273, v.type, 2, 0x11223344};
    EXPECT_FALSE(TiffEntryValue(two, v.bigEndian, &got, TiffIfdRule::CameraRaw));
  }
}

// A camera file whose raw IFD ends the file without its next-IFD offset:
// the TIFF reader refuses it, the raw reader shows the same picture as
// from the complete file.
TEST(RawPhoto, RawIfdWithoutItsNextOffset) {
  std::vector<uint8_t> f = {'I', 'I', 42, 0, 24, 0, 0, 0};
  for (int i = 0; i < 16; i++) f.push_back(uint8_t(20 + 11 * i));
  const std::vector<TiffEntry> entries = {
      {256, 3, 1, 4}, {257, 3, 1, 4}, {258, 3, 1, 8}, {262, 3, 1, 32803}, {273, 4, 1, 8}};
  wire::PutLe16(f, entries.size());
  for (const TiffEntry& e : entries) {
    wire::PutLe16(f, e.tag);
    wire::PutLe16(f, e.type);
    wire::PutLe32(f, e.count);
    wire::PutLe32(f, e.value);
  }
  std::vector<uint8_t> complete = f;
  wire::PutLe32(complete, 0);

  VTiffFile tiff;
  EXPECT_FALSE(tiff.LoadFromMemory(f.data(), f.size()));
  EXPECT_STREQ(tiff.ErrorText().Data(), "TIFF IFD parse failed");
  ASSERT_TRUE(tiff.LoadFromMemory(complete.data(), complete.size()));

  int w = 0, h = 0, cw = 0, ch = 0;
  VBytes cut, whole;
  ASSERT_TRUE(DecodeRawPhoto(f.data(), f.size(), &w, &h, &cut));
  ASSERT_TRUE(DecodeRawPhoto(complete.data(), complete.size(), &cw, &ch, &whole));
  EXPECT_EQ(w, 4);
  EXPECT_EQ(h, 4);
  EXPECT_EQ(ToVec(cut), ToVec(whole));
  // A red site's own value comes through: (2, 2) holds sample 10.
  EXPECT_EQ(cut.Data()[(2 * 4 + 2) * 4], uint8_t(20 + 11 * 10));
}
