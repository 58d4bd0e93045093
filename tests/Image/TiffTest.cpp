// The TIFF reader: tifffile's and tiffcp's files (every supported layout,
// compression, predictor, tiles, strips and byte order) against their source
// pixels as libtiff reads them, the generator's limit, chain, LZW, PackBits
// and Deflate cases, the load checks with their texts, the IFD functions,
// PackBits against TIFF 6.0's own example, the predictor, the cap on copied
// entry data, hostile sizes refused before their buffers exist, and every
// prefix of a file.
#include <gtest/gtest.h>
#include "ImageFixtureUtil.h"
#include "VImageLimits.h"
#include "VTiffFile.h"
#include "VVariantMap.h"
#include "WireBytes.h"

using namespace velmo;
using namespace image_test;

namespace {

struct Entry {
  uint16_t tag, type;
  uint32_t count, value;
};

// A little-endian TIFF: the 8-byte header, then `payload` at offset 8, then
// IFD 0 with the entries (sorted as given) and next-IFD offset `next`.
std::vector<uint8_t> MiniTiff(const std::vector<Entry>& entries, const std::vector<uint8_t>& payload = {},
                              uint32_t next = 0) {
  std::vector<uint8_t> f = {'I', 'I', 42, 0};
  wire::PutLe32(f, 0);
  f.insert(f.end(), payload.begin(), payload.end());
  if (f.size() % 2) f.push_back(0);
  wire::SetLe32(f, 4, uint32_t(f.size()));
  wire::PutLe16(f, uint32_t(entries.size()));
  for (const Entry& e : entries) {
    wire::PutLe16(f, e.tag);
    wire::PutLe16(f, e.type);
    wire::PutLe32(f, e.count);
    wire::PutLe32(f, e.value);
  }
  wire::PutLe32(f, next);
  return f;
}

// An 8-bit grey image of w x h whose single strip is the payload at 8.
std::vector<uint8_t> GreyTiff(uint32_t w, uint32_t h, const std::vector<uint8_t>& strip, uint32_t compression = 1,
                              std::vector<Entry> extra = {}) {
  std::vector<Entry> e = {{256, 4, 1, w},          {257, 4, 1, h},   {258, 3, 1, 8},
                          {259, 3, 1, compression}, {262, 3, 1, 1},   {273, 4, 1, 8},
                          {277, 3, 1, 1},           {279, 4, 1, uint32_t(strip.size())}};
  e.insert(e.end(), extra.begin(), extra.end());
  return MiniTiff(e, strip);
}

// An 8-bit grey image of w x h whose strips are consecutive pieces of
// `data`, of the given sizes, with the extra entries first.
std::vector<uint8_t> GreyStripsTiff(uint32_t w, uint32_t h, std::vector<uint8_t> data,
                                    const std::vector<uint32_t>& sizes, std::vector<Entry> extra = {}) {
  if (data.size() % 2) data.push_back(0);
  const uint32_t offsetsAt = 8 + uint32_t(data.size());
  const uint32_t countsAt = offsetsAt + 4 * uint32_t(sizes.size());
  std::vector<uint8_t> payload = data;
  uint32_t at = 8;
  for (uint32_t n : sizes) {
    wire::PutLe32(payload, at);
    at += n;
  }
  for (uint32_t n : sizes) wire::PutLe32(payload, n);
  const uint32_t count = uint32_t(sizes.size());
  std::vector<Entry> e = extra;
  std::vector<Entry> all = {{256, 4, 1, w}, {257, 4, 1, h},          {258, 3, 1, 8},
                            {259, 3, 1, 1}, {262, 3, 1, 1},          {273, 4, count, offsetsAt},
                            {277, 3, 1, 1}, {279, 4, count, countsAt}};
  e.insert(e.end(), all.begin(), all.end());
  return MiniTiff(e, payload);
}

typedef LoadResult Loaded;

Loaded Load(VTiffFile& tiff, const std::vector<uint8_t>& f) { return LoadFrom(tiff, f); }

std::vector<uint8_t> Decode(VTiffFile& tiff) {
  VBytes rgba;
  tiff.DecodePixels(rgba);
  return ToVec(rgba);
}

}  // namespace

TEST(Tiff, FixturesDecodeToTheirSourcePixels) {
  int decoded = 0;
  for (const Fixture& x : Fixtures("tiff")) {
    SCOPED_TRACE(x.name);
    std::vector<uint8_t> file = ReadAll(x.Path("tiff"));
    ASSERT_FALSE(file.empty());
    VTiffFile tiff;
    EXPECT_TRUE(tiff.ProbeMemory(file.data(), file.size()));
    Loaded r = Load(tiff, file);
    if (x.expect == "error") {
      ExpectFixtureError(r, x);
      EXPECT_FALSE(tiff.IsLoaded());
      EXPECT_EQ(tiff.SaveToBuffer().Size(), 0u);
      continue;
    }
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(tiff.Width(), x.width);
    EXPECT_EQ(tiff.Height(), x.height);
    EXPECT_EQ(ToVec(tiff.SaveToBuffer()), file);
    std::vector<uint8_t> rgba = Decode(tiff);
    if (x.expect == "empty") {
      EXPECT_TRUE(rgba.empty());
    } else {
      EXPECT_EQ(rgba, ReadAll(x.Sibling("tiff", ".rgba")));
      decoded++;
    }
  }
  EXPECT_GT(decoded, 80);
}

TEST(Tiff, FixtureStructure) {
  struct Case {
    const char* name;
    bool bigEndian, tiled;
    int strips;
  } cases[] = {
      {"rgb8-none.tif", false, false, 1},   {"rgb8-strips5.tif", false, false, 6},
      {"rgb8-tiles.tif", false, true, 6},   {"rgb16-be.tif", true, false, 1},
      {"grey8-be-tiles-zip-pred.tif", true, true, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VTiffFile tiff;
    ASSERT_TRUE(Load(tiff, ReadAll(DataDir("tiff") + "/" + c.name)).ok);
    EXPECT_EQ(tiff.bigEndian, c.bigEndian);
    EXPECT_EQ(tiff.Tiled(), c.tiled);
    EXPECT_TRUE(tiff.HasStrips());
    EXPECT_EQ(tiff.StripCount(), c.strips);
  }
  VTiffFile tiff;
  ASSERT_TRUE(Load(tiff, ReadAll(DataDir("tiff") + "/chain-300.tif")).ok);
  EXPECT_EQ(tiff.ChainIfdTotal(), 0);
  ASSERT_TRUE(Load(tiff, ReadAll(DataDir("tiff") + "/rgb16-none.tif")).ok);
  EXPECT_EQ(tiff.BitsPerSample(), 16u);
  VVariantMap* info = tiff.GetInfo();
  ASSERT_NE(info, nullptr);
  info->Release();
}

TEST(Tiff, LoadFailuresCarryTheirCodeAndText) {
  std::vector<uint8_t> good = GreyTiff(2, 2, {1, 2, 3, 4});
  std::vector<uint8_t> mm = {'M', 'M', 0, 42, 0, 0, 0, 0};
  std::vector<uint8_t> badOffset = good;
  wire::SetLe32(badOffset, 4, 4);  // points into the header
  std::vector<uint8_t> zeroCount = MiniTiff({});
  std::vector<uint8_t> shortIfd = good;
  shortIfd.resize(shortIfd.size() - 6);  // the entries no longer fit
  std::vector<uint8_t> stripOutside =
      MiniTiff({{256, 4, 1, 2}, {257, 4, 1, 2}, {273, 4, 1, 8}, {279, 4, 1, 400}}, {1, 2, 3, 4});
  std::vector<uint8_t> countsDiffer =
      MiniTiff({{256, 4, 1, 2}, {257, 4, 1, 2}, {273, 4, 2, 0x00090008}, {279, 4, 1, 2}}, {1, 2, 3, 4});
  // Both arrays in one region of the file (arrays outside it would read as
  // missing, which is not a failure).
  std::vector<uint8_t> tooManyStrips = MiniTiff(
      {{256, 4, 1, 2}, {257, 4, 1, 2}, {273, 4, 65537, 8}, {279, 4, 65537, 8}}, std::vector<uint8_t>(65537 * 4));
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    int code;
    const char* text;
  } cases[] = {
      {"seven bytes", {'I', 'I', 42, 0, 8, 0, 0}, 4, "not TIFF (too small or NULL)"},
      {"PNG", {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0}, 4, "not TIFF (magic mismatch)"},
      {"II with 43", {'I', 'I', 43, 0, 8, 0, 0, 0, 0, 0}, 4, "not TIFF (magic mismatch)"},
      {"header only", mm, 5, "TIFF header parse failed"},
      {"IFD inside the header", badOffset, 5, "TIFF header parse failed"},
      {"no entries", zeroCount, 5, "TIFF IFD parse failed"},
      {"entries past the end", shortIfd, 5, "TIFF IFD parse failed"},
      {"strip outside", stripOutside, 5, "strip/tile offsets invalid or truncated"},
      {"counts differ", countsDiffer, 5, "strip/tile offsets invalid or truncated"},
      {"65537 strips", tooManyStrips, 5, "strip/tile offsets invalid or truncated"},
  };
  VTiffFile tiff;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Load(tiff, good).ok);
    Loaded r = Load(tiff, c.file);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.text, c.text);
    EXPECT_FALSE(tiff.IsLoaded());
    EXPECT_TRUE(Decode(tiff).empty());
  }
  EXPECT_FALSE(tiff.LoadFromMemory(nullptr, 100));
  EXPECT_EQ(tiff.ErrorCode(), 4);
  // A successful load after a failed one clears the error.
  Loaded r = Load(tiff, good);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.text, "");
  EXPECT_EQ(Decode(tiff), std::vector<uint8_t>({1, 1, 1, 255, 2, 2, 2, 255, 3, 3, 3, 255, 4, 4, 4, 255}));
}

TEST(Tiff, IfdFunctions) {
  const uint8_t ii[] = {'I', 'I', 42, 0, 8, 0, 0, 0};
  const uint8_t mm[] = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
  const uint8_t mixed[] = {'I', 'I', 0, 42, 0, 0, 0, 8};
  EXPECT_TRUE(IsTiff(ii, 8));
  EXPECT_FALSE(IsTiff(ii, 7));
  EXPECT_TRUE(IsTiff(mm, 8));
  EXPECT_FALSE(IsTiff(mixed, 8));
  EXPECT_FALSE(IsTiff(nullptr, 8));

  TiffHeader h{};
  EXPECT_FALSE(ParseTiffHeader(ii, 8, &h));  // offset 8 + 6 > 8
  ASSERT_TRUE(ParseTiffHeader(mm, 10, &h) == false);
  std::vector<uint8_t> f = MiniTiff({{256, 3, 1, 7}});
  ASSERT_TRUE(ParseTiffHeader(f.data(), f.size(), &h));
  EXPECT_FALSE(h.bigEndian);
  EXPECT_EQ(h.firstIfdOffset, 8u);

  const uint8_t le[] = {1, 2, 3, 4};
  EXPECT_EQ(ReadTiffU32(le, false), 0x04030201u);
  EXPECT_EQ(ReadTiffU32(le, true), 0x01020304u);

  std::vector<uint8_t> three = MiniTiff({{256, 3, 1, 7}, {257, 4, 1, 9}, {300, 1, 1, 5}}, {}, 0x1234);
  TiffEntry e[4];
  uint32_t next = 0;
  EXPECT_EQ(ReadTiffIfd(three.data(), three.size(), 8, false, e, 4, &next), 3);
  EXPECT_EQ(next, 0x1234u);
  EXPECT_EQ(e[1].tag, 257);
  EXPECT_EQ(e[1].value, 9u);
  EXPECT_EQ(ReadTiffIfd(three.data(), three.size(), 8, false, e, 2, nullptr), -1);
  EXPECT_EQ(ReadTiffIfd(three.data(), three.size(), -1, false, e, 4, nullptr), 0);
  EXPECT_EQ(ReadTiffIfd(three.data(), three.size(), 8, false, e, 0, nullptr), 0);
  EXPECT_EQ(ReadTiffIfd(three.data(), three.size() - 1, 8, false, e, 4, nullptr), 0);
  EXPECT_EQ(ReadTiffIfd(three.data(), three.size(), int64_t(three.size()) - 1, false, e, 4, nullptr), 0);
  TiffEntry found{};
  EXPECT_TRUE(TiffFindEntry(e, 3, 300, &found));
  EXPECT_EQ(found.value, 5u);
  EXPECT_FALSE(TiffFindEntry(e, 3, 301, nullptr));

  // The value field as stored: 07 00 00 00 little-endian, 00 07 00 00 when
  // a big-endian file stores a SHORT 7 (the number 0x00070000).
  struct ValueCase {
    uint16_t type;
    uint32_t count, value;
    bool bigEndian, ok;
    uint32_t want;
  } cases[] = {
      {3, 1, 7, false, true, 7},           {3, 1, 0x00070000, true, true, 7},
      {1, 1, 0xAB, false, true, 0xAB},     {1, 1, 0xAB000000, true, true, 0xAB},
      {7, 1, 0x12, false, true, 0x12},     {4, 1, 0x12345678, true, true, 0x12345678},
      {9, 1, 0xFFFFFFFF, false, true, 0xFFFFFFFF}, {8, 1, 0xFFFE, false, true, 0xFFFE},
      {5, 1, 40, false, false, 0},         {3, 2, 7, false, false, 0},
      {2, 1, 'A', false, false, 0},        {11, 1, 1, false, false, 0},
  };
  for (const ValueCase& c : cases) {
    uint32_t v = 0;
    TiffEntry t{256, c.type, c.count, c.value};
    EXPECT_EQ(TiffEntryValue(t, c.bigEndian, &v), c.ok) << c.type;
    if (c.ok) {
      EXPECT_EQ(v, c.want) << c.type;
    }
  }
  const int sizes[][2] = {{1, 1}, {2, 1}, {3, 2}, {4, 4}, {5, 8}, {6, 1}, {7, 1}, {8, 2},
                          {9, 4}, {10, 8}, {11, 4}, {12, 8}, {0, 0}, {13, 0}, {16, 0}};
  for (auto& s : sizes) EXPECT_EQ(TiffTypeSize(uint16_t(s[0])), uint32_t(s[1])) << s[0];
}

TEST(Tiff, ValuesAndNeutralisedEntries) {
  // BitsPerSample 16,16,16 out of line; two SHORTs in the value field; an
  // entry whose data lies past the end is kept with count and value 0.
  std::vector<uint8_t> payload = {16, 0, 16, 0, 16, 0, 0, 0};
  std::vector<uint8_t> f = MiniTiff(
      {{256, 4, 1, 1}, {258, 3, 3, 8}, {300, 3, 2, 0x00090005}, {301, 4, 100, 8}, {302, 4, 3, 0x7FFFFFF0}},
      payload);
  VTiffFile tiff;
  ASSERT_TRUE(Load(tiff, f).ok);
  EXPECT_EQ(tiff.BitsPerSample(), 16u);
  uint32_t v[3];
  ASSERT_TRUE(tiff.ReadValues(tiff.FindTag(300), v, 2));
  EXPECT_EQ(v[0], 5u);
  EXPECT_EQ(v[1], 9u);
  EXPECT_FALSE(tiff.ReadValues(tiff.FindTag(300), v, 3));  // the count must match
  EXPECT_EQ(tiff.Entries()[tiff.FindTag(301)].count, 0u);
  EXPECT_EQ(tiff.Entries()[tiff.FindTag(302)].value, 0u);
  EXPECT_EQ(tiff.EntryData(tiff.FindTag(258)).Size(), 6u);
  EXPECT_EQ(tiff.FindTag(999), -1);
  EXPECT_EQ(tiff.Width(), 1u);
  EXPECT_EQ(tiff.Height(), 0u);
}

// Many entries pointing at one region would copy it once per entry; the
// copies as a whole stop at 1 GiB and the rest read as missing.
TEST(Tiff, CopiedEntryDataStopsAtOneGiB) {
  const uint32_t region = 6u << 20;
  std::vector<uint8_t> payload(region);
  std::vector<Entry> e;
  for (int i = 0; i < 200; i++) e.push_back({uint16_t(40000 + i), 1, region, 8});
  std::vector<uint8_t> f = MiniTiff(e, payload);
  VTiffFile tiff;
  ASSERT_TRUE(Load(tiff, f).ok);
  uint64_t total = 0;
  int kept = 0;
  for (int i = 0; i < tiff.EntryCount(); i++) {
    total += tiff.EntryData(i).Size();
    if (tiff.Entries()[i].count) kept++;
  }
  EXPECT_LE(total, uint64_t(1) << 30);
  EXPECT_EQ(kept, int((uint64_t(1) << 30) / region));
  EXPECT_EQ(tiff.Entries()[199].count, 0u);
  tiff.Reset();
}

TEST(Tiff, PackBits) {
  // TIFF 6.0 section 9's example.
  const std::vector<uint8_t> packed = {0xFE, 0xAA, 0x02, 0x80, 0x00, 0x2A, 0xFD, 0xAA, 0x03, 0x80, 0x00, 0x2A, 0x22, 0xF7, 0xAA};
  const std::vector<uint8_t> unpacked = {0xAA, 0xAA, 0xAA, 0x80, 0x00, 0x2A, 0xAA, 0xAA, 0xAA, 0xAA, 0x80, 0x00,
                                         0x2A, 0x22, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  EXPECT_EQ(ToVec(PackBitsDecode(packed.data(), packed.size(), 24)), unpacked);
  EXPECT_EQ(ToVec(PackBitsDecode(packed.data(), packed.size(), 1000)), unpacked);
  // Stops once the expected size is reached, ignoring what follows.
  EXPECT_EQ(ToVec(PackBitsDecode(packed.data(), packed.size(), 6)),
            std::vector<uint8_t>(unpacked.begin(), unpacked.begin() + 6));
  struct Case {
    std::vector<uint8_t> in;
    int64_t expected;
    std::vector<uint8_t> out;
  } cases[] = {
      {{0x02, 1, 2}, 10, {}},                 // literal passes the input
      {{0xFE}, 10, {}},                       // repeat without its byte
      {{0xFE, 7}, 2, {}},                     // a run past the expected size
      {{0x80, 0x80}, 10, {}},                 // nothing produced
      {{0x80, 0x00, 9, 0x80}, 10, {9}},       // 128 skipped; short output kept
      {{0x81, 5}, 127, {}},                   // 0x81 repeats 128 times: past 127
      {{0x81, 5}, 128, std::vector<uint8_t>(128, 5)},
  };
  for (const Case& c : cases) EXPECT_EQ(ToVec(PackBitsDecode(c.in.data(), c.in.size(), c.expected)), c.out);
  EXPECT_EQ(PackBitsDecode(packed.data(), packed.size(), 0).Size(), 0u);
}

TEST(Tiff, LzwCodes) {
  // 9-bit codes, most significant bit first: Clear, 'A', 'B', 258 ("AB"),
  // 260 (the code being defined: "AB" + 'A'), EndOfInformation.
  auto pack = [](const std::vector<int>& codes) {
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int bits = 0;
    for (int c : codes) {
      acc = (acc << 9) | uint32_t(c);
      bits += 9;
      while (bits >= 8) {
        out.push_back(uint8_t(acc >> (bits - 8)));
        bits -= 8;
      }
    }
    if (bits) out.push_back(uint8_t(acc << (8 - bits)));
    return out;
  };
  std::vector<uint8_t> s = pack({256, 'A', 'B', 258, 260, 257});
  // A, B (adds 258 = AB), AB (adds 259 = BA), then 260 = AB + A.
  EXPECT_EQ(ToVec(TiffLzwDecode(s.data(), s.size(), 100)), std::vector<uint8_t>({'A', 'B', 'A', 'B', 'A', 'B', 'A'}));
  // No EndOfInformation: the end of the data returns what was produced.
  std::vector<uint8_t> open = pack({256, 'A', 'B'});
  EXPECT_EQ(ToVec(TiffLzwDecode(open.data(), open.size(), 100)), std::vector<uint8_t>({'A', 'B'}));
  // A code beyond the next free one, the code being defined with no
  // previous code, and more output than expected give nothing.
  std::vector<uint8_t> beyond = pack({256, 'A', 300, 257});
  EXPECT_EQ(TiffLzwDecode(beyond.data(), beyond.size(), 100).Size(), 0u);
  std::vector<uint8_t> kwkwk = pack({256, 258, 257});
  EXPECT_EQ(TiffLzwDecode(kwkwk.data(), kwkwk.size(), 100).Size(), 0u);
  EXPECT_EQ(TiffLzwDecode(s.data(), s.size(), 6).Size(), 0u);
  EXPECT_EQ(TiffLzwDecode(s.data(), s.size(), 7).Size(), 7u);
}

TEST(Tiff, PredictorInBothByteOrders) {
  // Two RGB pixels of 16 bits: the second adds the first, modulo 2^16.
  uint8_t le[] = {0x01, 0x00, 0xFF, 0xFF, 0x10, 0x00, 0x02, 0x00, 0x02, 0x00, 0x01, 0x01};
  UndoTiffPredictor(le, 2, 1, 12, 3, 16, false);
  EXPECT_EQ(std::vector<uint8_t>(le, le + 12),
            std::vector<uint8_t>({0x01, 0x00, 0xFF, 0xFF, 0x10, 0x00, 0x03, 0x00, 0x01, 0x00, 0x11, 0x01}));
  uint8_t be[] = {0x00, 0x01, 0xFF, 0xFF, 0x00, 0x10, 0x00, 0x02, 0x00, 0x02, 0x01, 0x01};
  UndoTiffPredictor(be, 2, 1, 12, 3, 16, true);
  EXPECT_EQ(std::vector<uint8_t>(be, be + 12),
            std::vector<uint8_t>({0x00, 0x01, 0xFF, 0xFF, 0x00, 0x10, 0x00, 0x03, 0x00, 0x01, 0x01, 0x11}));
  uint8_t grey[] = {250, 10, 1, 7, 0, 0};  // two rows of three 8-bit samples
  UndoTiffPredictor(grey, 3, 2, 3, 1, 8, false);
  EXPECT_EQ(std::vector<uint8_t>(grey, grey + 6), std::vector<uint8_t>({250, 4, 5, 7, 7, 7}));
  uint8_t one[] = {0x0F};
  UndoTiffPredictor(one, 8, 1, 1, 1, 1, false);  // other depths stay as they are
  EXPECT_EQ(one[0], 0x0F);
}

TEST(Tiff, DecodeRefusals) {
  std::vector<uint8_t> strip(16, 7);
  struct Case {
    const char* what;
    std::vector<Entry> extra;
  } cases[] = {
      {"predictor 3", {{317, 3, 1, 3}}},
      {"compression 6", {{259, 3, 1, 6}}},
      {"compression 7", {{259, 3, 1, 7}}},
      {"palette", {{262, 3, 1, 3}}},
      {"planar", {{284, 3, 1, 2}}},
      {"4 bits", {{258, 3, 1, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Later entries with the same tag are never read: put the case first.
    std::vector<Entry> e = c.extra;
    std::vector<Entry> all = {{256, 4, 1, 4}, {257, 4, 1, 4}, {258, 3, 1, 8}, {259, 3, 1, 1},
                              {262, 3, 1, 1}, {273, 4, 1, 8}, {277, 3, 1, 1}, {279, 4, 1, 16}};
    e.insert(e.end(), all.begin(), all.end());
    VTiffFile tiff;
    ASSERT_TRUE(Load(tiff, MiniTiff(e, strip)).ok);
    EXPECT_TRUE(Decode(tiff).empty());
    ASSERT_TRUE(Load(tiff, GreyTiff(4, 4, strip)).ok);
    EXPECT_EQ(Decode(tiff).size(), 64u);
  }
}

// Strips need not end on a row: a row split across strips, with and
// without horizontal differencing, and strips that stop short of the
// picture (the rest of the picture is zero samples).
TEST(Tiff, RowsSpanningStrips) {
  const uint32_t w = 5, h = 4;
  std::vector<uint8_t> data(w * h);
  for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 37 + 11);
  struct Case {
    const char* what;
    std::vector<uint32_t> sizes;
    bool predictor;
  } cases[] = {
      {"3, 9, 8", {3, 9, 8}, false},
      {"3, 9, 8 with predictor", {3, 9, 8}, true},
      {"1 per strip", std::vector<uint32_t>(20, 1), true},
      {"short: 3, 9, 4", {3, 9, 4}, false},
      {"short with predictor: 7, 4", {7, 4}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t have = 0;
    for (uint32_t n : c.sizes) have += n;
    std::vector<uint8_t> grey(w * h, 0);
    for (uint32_t y = 0; y < h; y++) {
      uint8_t sum = 0;
      for (uint32_t x = 0; x < w; x++) {
        const uint32_t i = y * w + x;
        const uint8_t v = i < have ? data[i] : 0;
        sum = c.predictor ? uint8_t(sum + v) : v;
        grey[i] = sum;
      }
    }
    std::vector<uint8_t> want;
    for (uint8_t g : grey) want.insert(want.end(), {g, g, g, 255});
    std::vector<Entry> extra;
    if (c.predictor) extra.push_back({317, 3, 1, 2});
    VTiffFile tiff;
    ASSERT_TRUE(Load(tiff, GreyStripsTiff(w, h, std::vector<uint8_t>(data.begin(), data.begin() + have), c.sizes,
                                          extra))
                    .ok);
    EXPECT_EQ(Decode(tiff), want);
  }
}

// Uncompressed strips are converted where they lie: decoding allocates the
// picture and one row, not a copy of the samples or of each strip.
TEST(Tiff, StripsDecodeWithoutWholeImageCopies) {
  const uint32_t w = 256, h = 64;
  std::vector<uint8_t> data(w * h);
  for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 7);
  VTiffFile tiff;
  ASSERT_TRUE(Load(tiff, GreyStripsTiff(w, h, data, std::vector<uint32_t>(8, w * h / 8))).ok);
  std::vector<uint8_t> rgba;
  uint64_t total = 0;
  {
    AllocWatch watch;
    VBytes out;
    tiff.DecodePixels(out);
    total = watch.total();
    rgba = ToVec(out);
  }
  ASSERT_EQ(rgba.size(), size_t(w) * h * 4);
  EXPECT_EQ(rgba[4 * 300], data[300]);
  EXPECT_LE(total, uint64_t(w) * h * 4 + w + 1024);
}

// Headers that announce huge pictures or tiles are refused before anything
// near their size is allocated.
TEST(Tiff, HostileSizesAreRefusedBeforeAllocating) {
  std::vector<uint8_t> strip(16, 1);
  struct Case {
    const char* what;
    std::vector<Entry> e;
  } cases[] = {
      {"65535 x 65535", {{256, 4, 1, 65535}, {257, 4, 1, 65535}, {258, 3, 1, 8}, {262, 3, 1, 1},
                         {273, 4, 1, 8}, {279, 4, 1, 16}}},
      {"65536 wide", {{256, 4, 1, 65536}, {257, 4, 1, 1}, {258, 3, 1, 8}, {262, 3, 1, 1},
                      {273, 4, 1, 8}, {279, 4, 1, 16}}},
      // 16 x 16 RGBA16 image in one 65535 x 65535 tile (2^35 bytes).
      {"tile over 2^28 bytes", {{256, 4, 1, 16}, {257, 4, 1, 16}, {258, 3, 1, 16}, {262, 3, 1, 2},
                                {277, 3, 1, 4}, {322, 4, 1, 65535}, {323, 4, 1, 65535},
                                {324, 4, 1, 8}, {325, 4, 1, 16}}},
      // 2^28 + a bit: a 4096 x 8193 tile of 8-bit grey.
      {"tile just over 2^28 bytes", {{256, 4, 1, 8}, {257, 4, 1, 8}, {258, 3, 1, 8}, {262, 3, 1, 1},
                                     {322, 4, 1, 32768}, {323, 4, 1, 8193}, {324, 4, 1, 8}, {325, 4, 1, 16}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> f = MiniTiff(c.e, strip);
    VTiffFile tiff;
    AllocWatch watch;
    ASSERT_TRUE(Load(tiff, f).ok);
    EXPECT_TRUE(Decode(tiff).empty());
    EXPECT_LE(watch.largest(), f.size() * 2 + 4096);
  }
}

TEST(Tiff, EveryPrefixLoadsOrFailsCleanly) {
  for (const char* name : {"rgb8-lzw-pred.tif", "grey16-be-tiles-zip-pred.tif", "bilevel-tiles.tif"}) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> file = ReadAll(DataDir("tiff") + "/" + name);
    ASSERT_FALSE(file.empty());
    ForEachStrictPrefix(file, [&](const std::vector<uint8_t>& prefix, size_t n) {
      VTiffFile tiff;
      if (tiff.LoadFromMemory(prefix.data(), prefix.size())) {
        std::vector<uint8_t> rgba = Decode(tiff);
        EXPECT_TRUE(rgba.empty() || rgba.size() == uint64_t(tiff.Width()) * tiff.Height() * 4) << n;
      } else {
        EXPECT_NE(tiff.ErrorCode(), 0) << n;
      }
    });
  }
}
