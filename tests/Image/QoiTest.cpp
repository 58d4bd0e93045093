// The QOI codec: qoiconv's files (the format's reference tool) decode to
// PIL's pixels of their source PNGs, our encoder's files decode back to
// their input, the QOI 1.0 format's chunks at their edges (the index after a
// run included), the load checks with their texts, and a pixel count past
// the cap refused before any buffer is asked for.
#include <gtest/gtest.h>
#include "ImageFixtureUtil.h"
#include "VQoiFile.h"
#include "VVariantMap.h"

using namespace velmo;
using namespace image_test;

namespace {

std::vector<uint8_t> Qoi(uint32_t w, uint32_t h, uint8_t channels, const std::vector<uint8_t>& chunks,
                         uint8_t colorspace = 0) {
  std::vector<uint8_t> f = {'q', 'o', 'i', 'f'};
  for (uint32_t v : {w, h})
    for (int i = 3; i >= 0; i--) f.push_back(uint8_t(v >> (8 * i)));
  f.push_back(channels);
  f.push_back(colorspace);
  f.insert(f.end(), chunks.begin(), chunks.end());
  f.insert(f.end(), {0, 0, 0, 0, 0, 0, 0, 1});
  return f;
}

std::vector<uint8_t> Decode(const std::vector<uint8_t>& f) {
  QoiHeader h;
  return ToVec(QoiDecode(f.data(), f.size(), &h));
}

}  // namespace

TEST(Qoi, QoiconvFilesDecodeToTheirSourcePixelsAndRoundTrip) {
  for (const Fixture& x : Fixtures("qoi")) {
    SCOPED_TRACE(x.name);
    std::vector<uint8_t> file = ReadAll(x.Path("qoi"));
    VQoiFile qoi;
    EXPECT_TRUE(qoi.ProbeMemory(file.data(), file.size()));
    ASSERT_TRUE(qoi.LoadFromMemory(file.data(), file.size())) << qoi.ErrorText().Data();
    EXPECT_EQ(qoi.width, x.width);
    EXPECT_EQ(qoi.height, x.height);
    std::vector<uint8_t> want = ReadAll(x.Sibling("qoi", ".rgba"));
    EXPECT_EQ(ToVec(qoi.pixels), want);
    const uint8_t* p = want.data() + want.size() - 4;
    EXPECT_EQ(qoi.PixelAt(x.width - 1, x.height - 1), uint32_t(p[3]) << 24 | p[0] << 16 | p[1] << 8 | p[2]);
    EXPECT_EQ(qoi.PixelAt(x.width, 0), 0u);
    // Our encoder, 4 and 3 channels, back through our decoder.
    VBytes saved = qoi.SaveToBuffer();
    ASSERT_GT(saved.Size(), 22u);
    EXPECT_EQ(saved.Data()[12], 4);
    EXPECT_EQ(Decode(ToVec(saved)), want);
    std::vector<uint8_t> rgb;
    for (size_t i = 0; i < want.size(); i += 4) rgb.insert(rgb.end(), want.begin() + i, want.begin() + i + 3);
    VBytes three = QoiEncode(rgb.data(), x.width, x.height, 3, 1);
    std::vector<uint8_t> opaque = want;
    for (size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
    EXPECT_EQ(three.Data()[12], 3);
    EXPECT_EQ(three.Data()[13], 1);
    EXPECT_EQ(Decode(ToVec(three)), opaque);
  }
}

TEST(Qoi, ChunksAtTheirEdges) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    std::vector<uint8_t> rgba;  // empty: refused
  } cases[] = {
      {"no chunks", Qoi(1, 1, 4, {}), {}},
      {"one run of one", Qoi(1, 1, 4, {0xC0}), {0, 0, 0, 255}},
      {"a run of 62 over 10 pixels", Qoi(10, 1, 4, {0xFD}), [] {
         std::vector<uint8_t> v;
         for (int i = 0; i < 10; i++) v.insert(v.end(), {0, 0, 0, 255});
         return v;
       }()},
      // The index after a run holds the run's colour (QOI 1.0; index 53 is
      // the position of (0, 0, 0, 255)).
      {"index after a run", Qoi(2, 1, 4, {0xC0, 53}), {0, 0, 0, 255, 0, 0, 0, 255}},
      {"index never set", Qoi(1, 1, 4, {7}), {0, 0, 0, 0}},
      // Differences wrap in 8 bits: 0 - 2 is 254.
      {"diff wraps", Qoi(1, 1, 4, {0x40}), {254, 254, 254, 255}},
      {"luma", Qoi(1, 1, 4, {0x80 | 40, 0x3C}), {3, 8, 12, 255}},
      {"rgb keeps alpha", Qoi(2, 1, 4, {0xFF, 1, 2, 3, 4, 0xFE, 9, 8, 7}), {1, 2, 3, 4, 9, 8, 7, 4}},
      {"leftover chunks ignored", Qoi(1, 1, 4, {0xC0, 0xFE, 1, 2, 3}), {0, 0, 0, 255}},
      {"rgb chunk into the end marker", Qoi(2, 1, 4, {0xC0, 0xFE, 1}), {}},
      {"pixels left over", Qoi(3, 1, 4, {0xC0, 0x55}), {}},
      {"channels 2", Qoi(1, 1, 2, {0xC0}), {}},
      {"colorspace 2", Qoi(1, 1, 4, {0xC0}, 2), {}},
      {"width 0", Qoi(0, 1, 4, {0xC0}), {}},
      {"63 pixels from one byte", Qoi(63, 1, 4, {0xFD}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Decode(c.file), c.rgba);
  }
  std::vector<uint8_t> noMarker = Qoi(1, 1, 4, {0xC0});
  noMarker.back() = 2;
  EXPECT_EQ(Decode(noMarker).size(), 0u);
}

TEST(Qoi, LoadChecksFailWithTheirCodeAndText) {
  std::vector<uint8_t> twenty = {'q', 'o', 'i', 'f'};
  twenty.resize(20);
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    int code;
    const char* text;
  } cases[] = {
      {"13 bytes", std::vector<uint8_t>({'q', 'o', 'i', 'f', 0, 0, 0, 1, 0, 0, 0, 1, 4}), 4, "not a QOI (magic mismatch)"},
      {"20 bytes", twenty, 3, "QOI too small for header + end marker"},
      {"22 bytes, no chunks", Qoi(1, 1, 4, {}), 5, "QOI decode failed"},
      {"other magic", Qoi(1, 1, 4, {0xC0}), 4, "not a QOI (magic mismatch)"},
  };
  cases[3].file[0] = 'Q';
  VQoiFile qoi;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(qoi.LoadFromMemory(c.file.data(), c.file.size()));
    EXPECT_EQ(qoi.ErrorCode(), c.code);
    EXPECT_EQ(std::string(qoi.ErrorText().Data()), c.text);
    EXPECT_EQ(qoi.width, 0u);
    EXPECT_EQ(qoi.SaveToBuffer().Size(), 0u);
  }
  EXPECT_FALSE(qoi.LoadFromMemory(nullptr, 0));
  EXPECT_EQ(std::string(qoi.ErrorText().Data()), "null or empty buffer");
  // Three channels load with alpha 255 and save as four.
  std::vector<uint8_t> rgb = Qoi(1, 1, 3, {0xFE, 5, 6, 7});
  ASSERT_TRUE(qoi.LoadFromMemory(rgb.data(), rgb.size()));
  EXPECT_EQ(qoi.ErrorCode(), 0);
  EXPECT_EQ(qoi.PixelAt(0, 0), 0xFF050607u);
  EXPECT_EQ(qoi.SaveToBuffer().Data()[12], 4);
  VVariantMap* info = qoi.GetInfo();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->GetU32(1), 1u);
  EXPECT_EQ(info->GetU16(3), 3);
  EXPECT_EQ(info->GetU16(4), 0);
  EXPECT_EQ(info->GetBytes(5).Size(), 4u);
  info->Release();
  EXPECT_STREQ(qoi.FormatName(), "QOI");
  EXPECT_STREQ(qoi.MimeType(), "image/qoi");
}

TEST(Qoi, TheEncoderWritesTheChunksOfTheSpecification) {
  // (0, 0, 0, 255) equals the start pixel: a run of one; then a red pixel
  // whose difference does not wrap: a full RGB chunk.
  const uint8_t two[] = {0, 0, 0, 255, 255, 0, 0, 255};
  std::vector<uint8_t> f = ToVec(QoiEncode(two, 2, 1, 4, 0));
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + 14, f.end() - 8), std::vector<uint8_t>({0xC0, 0xFE, 0xFF, 0, 0}));
  // Small differences, luma, alpha change, index, and a run cut at 62.
  std::vector<uint8_t> px = {1, 1, 1, 255, 10, 12, 11, 255, 10, 12, 11, 9, 1, 1, 1, 255};
  for (int i = 0; i < 63; i++) px.insert(px.end(), {1, 1, 1, 255});
  f = ToVec(QoiEncode(px.data(), uint32_t(px.size() / 4), 1, 4, 0));
  const int hash111 = (3 + 5 + 7 + 255 * 11) % 64;
  std::vector<uint8_t> want = {0x40 | 3 << 4 | 3 << 2 | 3, 0x80 | (11 + 32), uint8_t((-2 + 8) << 4 | (-1 + 8)),
                               0xFF, 10, 12, 11, 9, uint8_t(hash111), 0xC0 | 61, 0xC0 | 0};
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + 14, f.end() - 8), want);
  EXPECT_EQ(Decode(f), px);
  // Refusals.
  EXPECT_EQ(QoiEncode(nullptr, 1, 1, 4, 0).Size(), 0u);
  EXPECT_EQ(QoiEncode(two, 0, 1, 4, 0).Size(), 0u);
  EXPECT_EQ(QoiEncode(two, 1, 1, 2, 0).Size(), 0u);
  EXPECT_EQ(QoiEncode(two, 1, 1, 4, 2).Size(), 0u);
  EXPECT_EQ(QoiEncode(two, 65536, 65536, 4, 0).Size(), 0u);
}

// 2^28 + 1 pixels, with enough run chunks (62 pixels a byte) to pass the
// density rule: refused before the 1 GiB buffer is asked for.
TEST(Qoi, APixelCountPastTheCapIsRefusedBeforeAnyLargeAllocation) {
  const uint64_t pixels = (uint64_t(1) << 28) + 1;
  std::vector<uint8_t> runs((pixels + 61) / 62, 0xFD);
  std::vector<uint8_t> f = Qoi(uint32_t(pixels), 1, 4, runs);
  QoiHeader h;
  AllocWatch watch;
  EXPECT_EQ(QoiDecode(f.data(), f.size(), &h).Size(), 0u);
  VQoiFile qoi;
  EXPECT_FALSE(qoi.LoadFromMemory(f.data(), f.size()));
  EXPECT_EQ(std::string(qoi.ErrorText().Data()), "QOI decode failed");
  EXPECT_LE(watch.largest(), f.size());
}

// The end marker comes last: every strict prefix of every fixture is refused.
TEST(Qoi, EveryStrictPrefixOfAFixtureIsRefused) {
  ForEachFixturePrefix("qoi", [](const Fixture&, const std::vector<uint8_t>& prefix, size_t n) {
    VQoiFile qoi;
    EXPECT_FALSE(qoi.LoadFromMemory(prefix.data(), prefix.size())) << n;
    EXPECT_NE(qoi.ErrorCode(), 0) << n;
  });
}
