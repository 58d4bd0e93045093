#include <gtest/gtest.h>
#include <stdio.h>
#include <algorithm>
#include <random>
#include <string>
#include <vector>
#include "JpegTestUtil.h"
#include "VJpegFile.h"
#include "VJpegInternal.h"
#include "VAllocator.h"
#include "VVariantMap.h"
#include "WireBytes.h"

using namespace velmo;
using namespace jpeg_test;

namespace {

std::vector<uint8_t> ToVec(const VBytes& b) { return std::vector<uint8_t>(b.Data(), b.Data() + b.Size()); }

std::vector<uint8_t> FixtureFile(const char* name) { return ReadAll(FixtureDir() + "/" + name + ".jpg"); }

struct Decoded {
  bool loaded = false, decoded = false;
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

Decoded Decode(const std::vector<uint8_t>& file) {
  Decoded d;
  VJpegFile jpg;
  d.loaded = jpg.LoadFromMemory(file.data(), file.size());
  VBytes out;
  d.decoded = d.loaded && jpg.DecodePixels(out);
  d.width = jpg.Width();
  d.height = jpg.Height();
  if (d.decoded) d.rgba = ToVec(out);
  return d;
}

std::vector<uint8_t> WithScanLimit(std::vector<uint8_t> f, size_t keep) {
  f.resize(keep);
  return f;
}

}  // namespace

// ---- decoding against djpeg -------------------------------------------------

TEST(Jpeg, FixturesMatchDjpegWithinThree) {
  auto fixtures = Fixtures();
  ASSERT_GE(fixtures.size(), 20u) << "no fixtures in " << FixtureDir();
  int worst = 0;
  for (const auto& fx : fixtures) {
    std::vector<uint8_t> file = FixtureFile(fx.name.c_str());
    Image expect = ReadPnm(ReadAll(FixtureDir() + "/" + fx.name + ".pnm"));
    ASSERT_GT(expect.width, 0) << fx.name;
    Decoded d = Decode(file);
    ASSERT_TRUE(d.decoded) << fx.name;
    EXPECT_EQ(d.width, expect.width) << fx.name;
    EXPECT_EQ(d.height, expect.height) << fx.name;
    int diff = MaxDiff(d.rgba, expect.rgba, d.width);
    EXPECT_LE(diff, 3) << fx.name;
    worst = std::max(worst, diff);
    for (size_t i = 3; i < d.rgba.size(); i += 4) ASSERT_EQ(d.rgba[i], 255) << fx.name;
  }
  printf("largest difference from djpeg over %zu fixtures: %d\n", fixtures.size(), worst);
}

TEST(Jpeg, RgbFilesKeepTheirColours) {
  // cjpeg -rgb of a flat (200, 60, 30) picture: the planes are R, G, B as
  // they stand (Adobe transform 0, ids 'R', 'G', 'B'); read as YCbCr they
  // would come out near (62, 255, 80).
  Decoded d = Decode(FixtureFile("rgbflat"));
  ASSERT_TRUE(d.decoded);
  ASSERT_EQ(d.rgba.size(), 16u * 16 * 4);
  for (size_t i = 0; i < d.rgba.size(); i += 4) {
    ASSERT_NEAR(d.rgba[i], 200, 3) << i;
    ASSERT_NEAR(d.rgba[i + 1], 60, 3) << i;
    ASSERT_NEAR(d.rgba[i + 2], 30, 3) << i;
  }
}

TEST(Jpeg, SaveGivesBackTheSameBytes) {
  for (const auto& fx : Fixtures()) {
    std::vector<uint8_t> file = FixtureFile(fx.name.c_str());
    VJpegFile jpg;
    ASSERT_TRUE(jpg.LoadFromMemory(file.data(), file.size())) << fx.name;
    EXPECT_EQ(ToVec(jpg.SaveToBuffer()), file) << fx.name;
  }
}

TEST(Jpeg, GetInfoPublishesHeaderAndSegments) {
  std::vector<uint8_t> file = FixtureFile("s420");
  VJpegFile jpg;
  ASSERT_TRUE(jpg.LoadFromMemory(file.data(), file.size()));
  VVariantMap* info = jpg.GetInfo();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->GetU32(1), 61u);
  EXPECT_EQ(info->GetU32(2), 43u);
  EXPECT_EQ(info->GetU32(3), 8u);
  EXPECT_EQ(info->GetU32(4), 3u);
  EXPECT_EQ(info->GetU32(5), 0xC0u);
  EXPECT_EQ(info->GetU32(6), (uint32_t)jpg.SegmentCount());
  EXPECT_EQ(info->GetBytes(7).Size(), jpg.FirstScan().Size());
  auto segs = Walk(file);
  ASSERT_EQ(segs.size(), (size_t)jpg.SegmentCount());
  for (size_t i = 0; i < segs.size(); ++i) {
    EXPECT_EQ(info->GetU32(200 + (uint32_t)i), segs[i].marker);
    EXPECT_EQ(info->GetBytes(100 + (uint32_t)i).Size(), segs[i].length - 2);
  }
  info->Release();
}

// ---- the segment walk -------------------------------------------------------

TEST(Jpeg, SegmentWalkEdges) {
  const std::vector<uint8_t> sos = Segment(0xDA, {1, 1, 0, 0, 63, 0});
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool ok;
    int code;
    const char* text;
  } cases[] = {
      {"three bytes", {0xFF, 0xD8, 0xFF}, false, 3, "JPEG too small"},
      {"no SOI", {0xFF, 0xD9, 0xFF, 0xD9}, false, 4, "not a JPEG (missing SOI 0xFFD8)"},
      {"no marker prefix", {0xFF, 0xD8, 0x00, 0x00}, false, 5, "expected 0xFF marker prefix"},
      {"only RST", {0xFF, 0xD8, 0xFF, 0xD0}, false, 5, "no segments parsed"},
      {"0xFF at the end", {0xFF, 0xD8, 0xFF, 0xFF}, false, 5, "marker truncated"},
      {"second SOI", {0xFF, 0xD8, 0xFF, 0xD8, 0xFF, 0xD9}, false, 5, "duplicate SOI in stream"},
      {"length cut", {0xFF, 0xD8, 0xFF, 0xE0, 0x00}, false, 5, "marker length truncated"},
      {"length 1", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01}, false, 5, "marker length < 2"},
      {"body cut", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x05, 1, 2}, false, 5, "marker data truncated"},
      {"EOI at once", {0xFF, 0xD8, 0xFF, 0xD9}, true, 0, ""},
      {"fill bytes", {0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xE0, 0x00, 0x02, 0xFF, 0xD9}, true, 0, ""},
      {"SOF short", {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x06, 8, 0, 1, 0}, false, 5, "SOF too short"},
      {"SOF precision 16", {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x08, 16, 0, 1, 0, 1, 1}, false, 6,
       "SOF precision must be 8 or 12"},
      {"SOF zero width", {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x08, 8, 0, 1, 0, 0, 1}, false, 5,
       "SOF width/height cannot be 0"},
      {"SOF two components", {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x08, 8, 0, 1, 0, 1, 2}, false, 6,
       "SOF numComponents must be 1/3/4"},
      {"SOF cut", {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0A, 8, 0, 1, 0, 1, 1, 1, 0x11}, false, 5,
       "SOF data truncated (need 6 + 3*nc byte)"},
      {"two SOF",
       {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 8, 0, 1, 0, 1, 1, 1, 0x11, 0, 0xFF, 0xC2, 0x00, 0x0B, 8, 0, 1, 0, 1, 1,
        1, 0x11, 0},
       false, 5, "duplicate SOF in stream"},
  };
  for (const auto& c : cases) {
    VJpegFile jpg;
    EXPECT_EQ(jpg.LoadFromMemory(c.bytes.data(), c.bytes.size()), c.ok) << c.what;
    EXPECT_EQ(jpg.ErrorCode(), c.code) << c.what;
    EXPECT_STREQ(jpg.ErrorText().Data(), c.text) << c.what;
    EXPECT_EQ(jpg.IsLoaded(), c.ok) << c.what;
    if (!c.ok) {
      EXPECT_EQ(jpg.SegmentCount(), 0) << c.what;
    }
  }
}

TEST(Jpeg, ScanDataBoundaries) {
  std::vector<uint8_t> head = {0xFF, 0xD8};
  std::vector<uint8_t> sos = Segment(0xDA, {1, 1, 0, 0, 63, 0});
  head.insert(head.end(), sos.begin(), sos.end());
  struct Case {
    std::vector<uint8_t> tail;  // after the SOS segment
    std::vector<uint8_t> scan;  // expected scanData
    int segments;
  } cases[] = {
      // Stuffing and restart markers stay in the scan; EOI ends it.
      {{1, 0xFF, 0x00, 2, 0xFF, 0xD3, 3, 0xFF, 0xD9}, {1, 0xFF, 0x00, 2, 0xFF, 0xD3, 3}, 1},
      // The file ends inside the scan (no EOI).
      {{1, 2, 3}, {1, 2, 3}, 1},
      // A lone 0xFF at the very end belongs to the scan.
      {{1, 2, 0xFF}, {1, 2, 0xFF}, 1},
      // 0xFF 0xFF ends the scan; the second 0xFF is a fill byte before COM.
      {{1, 0xFF, 0xFF, 0xFE, 0x00, 0x02, 0xFF, 0xD9}, {1}, 2},
      // Bytes after EOI are ignored.
      {{7, 0xFF, 0xD9, 0xFF, 0x00, 0x12}, {7}, 1},
      // Fill bytes before a stuffed zero or a restart marker stay in the scan
      // (the decoder reads them so); before a marker they end it.
      {{1, 0xFF, 0xFF, 0x00, 2, 0xFF, 0xFF, 0xFF, 0xD1, 3, 0xFF, 0xFF, 0xFE, 0x00, 0x02, 0xFF, 0xD9},
       {1, 0xFF, 0xFF, 0x00, 2, 0xFF, 0xFF, 0xFF, 0xD1, 3},
       2},
      // A run of 0xFF that reaches the end of the file is not scan data.
      {{4, 0xFF, 0xFF, 0xFF}, {4}, 1},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> f = head;
    f.insert(f.end(), c.tail.begin(), c.tail.end());
    VJpegFile jpg;
    ASSERT_TRUE(jpg.LoadFromMemory(f.data(), f.size())) << jpg.ErrorText().Data();
    EXPECT_EQ(jpg.SegmentCount(), c.segments);
    EXPECT_EQ(ToVec(jpg.Segment(0)->scanData), c.scan);
    EXPECT_EQ(ToVec(jpg.FirstScan()), c.scan);
    // What is written back loads as the same segments and scan, but for a
    // lone 0xFF at the end: before the EOI written back it is a fill byte.
    const VBytes back = jpg.SaveToBuffer();
    VJpegFile again;
    ASSERT_TRUE(again.LoadFromMemory(back.Data(), back.Size())) << again.ErrorText().Data();
    EXPECT_EQ(again.SegmentCount(), c.segments);
    std::vector<uint8_t> kept = c.scan;
    if (!kept.empty() && kept.back() == 0xFF) kept.pop_back();
    EXPECT_EQ(ToVec(again.FirstScan()), kept);
  }
}

TEST(Jpeg, EmptySegmentIsKeptAndWrittenBack) {
  std::vector<uint8_t> f = {0xFF, 0xD8, 0xFF, 0xE5, 0x00, 0x02, 0xFF, 0xD9};
  VJpegFile jpg;
  ASSERT_TRUE(jpg.LoadFromMemory(f.data(), f.size()));
  ASSERT_EQ(jpg.SegmentCount(), 1);
  EXPECT_EQ(jpg.Segment(0)->data.Size(), 0u);
  EXPECT_EQ(ToVec(jpg.SaveToBuffer()), f);
  VBytes out;
  EXPECT_FALSE(jpg.DecodePixels(out));  // no frame
  EXPECT_EQ(jpg.ErrorCode(), 0);
}

TEST(Jpeg, SegmentCountLimit) {
  for (int count : {65536, 65537}) {
    std::vector<uint8_t> f = {0xFF, 0xD8};
    for (int i = 0; i < count; ++i) f.insert(f.end(), {0xFF, 0xFE, 0x00, 0x02});
    f.insert(f.end(), {0xFF, 0xD9});
    VJpegFile jpg;
    bool ok = jpg.LoadFromMemory(f.data(), f.size());
    if (count == 65536) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(jpg.SegmentCount(), 65536);
      EXPECT_EQ(jpg.SaveToBuffer().Size(), f.size());
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(jpg.ErrorCode(), 6);
      EXPECT_STREQ(jpg.ErrorText().Data(), "too many segments (> 65536)");
    }
  }
}

TEST(Jpeg, ReloadAfterFailureClearsTheError) {
  VJpegFile jpg;
  uint8_t bad[] = {0xFF, 0xD8, 0x00, 0x00};
  EXPECT_FALSE(jpg.LoadFromMemory(bad, sizeof bad));
  std::vector<uint8_t> good = FixtureFile("gray");
  EXPECT_TRUE(jpg.LoadFromMemory(good.data(), good.size()));
  EXPECT_EQ(jpg.ErrorCode(), 0);
  EXPECT_STREQ(jpg.ErrorText().Data(), "");
  EXPECT_TRUE(jpg.ProbeMemory(good.data(), good.size()));
  EXPECT_FALSE(jpg.ProbeMemory(good.data(), 3));
  EXPECT_FALSE(jpg.ProbeBuffer(VBytes()));
}

// ---- refusals and hostile files -------------------------------------------------

TEST(Jpeg, RefusedFramesAndScans) {
  struct Case {
    const char* what;
    const char* fixture;
    void (*patch)(std::vector<uint8_t>& f);
    bool loads;
  } cases[] = {
      {"precision 12", "s420", [](std::vector<uint8_t>& f) { f[Find(Walk(f), 0xC0).at + 4] = 12; }, true},
      {"lossless SOF3", "s420", [](std::vector<uint8_t>& f) { f[Find(Walk(f), 0xC0).at + 1] = 0xC3; }, true},
      {"hierarchical SOF5", "s420", [](std::vector<uint8_t>& f) { f[Find(Walk(f), 0xC0).at + 1] = 0xC5; }, true},
      {"arithmetic SOF9", "s420", [](std::vector<uint8_t>& f) { f[Find(Walk(f), 0xC0).at + 1] = 0xC9; }, true},
      {"DHP beside a baseline frame", "s420",
       [](std::vector<uint8_t>& f) {
         std::vector<uint8_t> dhp = Segment(0xDE, {8, 0, 43, 0, 61, 1, 1, 0x11, 0});
         f.insert(f.begin() + 2, dhp.begin(), dhp.end());
       },
       true},
      {"sequential scan with two of three components", "s444",
       [](std::vector<uint8_t>& f) {
         SegmentPos s = Find(Walk(f), 0xDA);
         f[s.at + 4] = 2;  // Ns; the rest still fits 2 * Ns + 4
       },
       true},
      {"DQT table id 4", "s420", [](std::vector<uint8_t>& f) { f[Find(Walk(f), 0xDB).at + 4] = 0x04; }, true},
      {"four-component progressive", "cmyk",
       [](std::vector<uint8_t>& f) { f[Find(Walk(f), 0xC0).at + 1] = 0xC2; }, true},
      {"Ss 0 Se 5", "prog420",
       [](std::vector<uint8_t>& f) {
         SegmentPos s = Find(Walk(f), 0xDA);  // the first: DC, three components
         f[s.at + 4 + 1 + 2 * 3 + 1] = 5;
       },
       true},
      {"AC scan with two components", "prog420",
       [](std::vector<uint8_t>& f) {
         // The second scan is a luma AC scan; make its one component list two
         // by borrowing the following bytes (Ss, Se, A become a component).
         SegmentPos s = Find(Walk(f), 0xDA, 1);
         std::vector<uint8_t> body = {2, 1, 0x00, 2, 0x11, 1, 5, 0x00};
         std::vector<uint8_t> seg = Segment(0xDA, body);
         f.erase(f.begin() + s.at, f.begin() + s.at + 2 + s.length);
         f.insert(f.begin() + s.at, seg.begin(), seg.end());
       },
       true},
      {"DC refinement without a DC table", "prog420",
       [](std::vector<uint8_t>& f) {
         // The DC refinement scan (Ah 1) names DC table 3, never defined.
         auto segs = Walk(f);
         for (int n = 0;; ++n) {
           SegmentPos s = Find(segs, 0xDA, n);
           ASSERT_EQ(s.marker, 0xDA);
           int ns = f[s.at + 4];
           if (f[s.at + 5 + 2 * ns] == 0 && (f[s.at + 7 + 2 * ns] >> 4) == 1) {
             for (int j = 0; j < ns; ++j) f[s.at + 6 + 2 * j] = 0x30;
             return;
           }
         }
       },
       true},
      {"SOF of 16385 x 16384", "s420",
       [](std::vector<uint8_t>& f) {
         size_t at = Find(Walk(f), 0xC0).at;
         wire::SetBe16(f, at + 5, 16384);
         wire::SetBe16(f, at + 7, 16385);
       },
       true},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> f = FixtureFile(c.fixture);
    ASSERT_FALSE(f.empty());
    c.patch(f);
    VJpegFile jpg;
    EXPECT_EQ(jpg.LoadFromMemory(f.data(), f.size()), c.loads) << c.what << ": " << jpg.ErrorText().Data();
    VBytes out;
    EXPECT_FALSE(jpg.DecodePixels(out)) << c.what;
    EXPECT_EQ(out.Size(), 0u) << c.what;
    EXPECT_EQ(jpg.ErrorCode(), 0) << c.what;
  }
}

TEST(Jpeg, LosslessFrameLoadsWithoutAFrame) {
  std::vector<uint8_t> f = FixtureFile("gray");
  f[Find(Walk(f), 0xC0).at + 1] = 0xC3;
  VJpegFile jpg;
  ASSERT_TRUE(jpg.LoadFromMemory(f.data(), f.size()));
  EXPECT_EQ(jpg.Width(), 0);
  EXPECT_EQ(jpg.FrameMarker(), 0);
}

TEST(Jpeg, TooManyScansAreRefused) {
  // A progressive file whose scans are repeated: 512 scans decode, 513 not.
  std::vector<uint8_t> base = FixtureFile("proggray");
  auto segs = Walk(base);
  SegmentPos firstSos = Find(segs, 0xDA);
  size_t eoi = base.size() - 2;
  ASSERT_EQ(base[eoi], 0xFF);
  std::vector<uint8_t> scans(base.begin() + firstSos.at, base.begin() + eoi);
  int perCopy = 0;
  for (const auto& s : segs) perCopy += s.marker == 0xDA;
  for (int total : {512, 513}) {
    std::vector<uint8_t> f(base.begin(), base.begin() + firstSos.at);
    int have = 0;
    while (have + perCopy <= total) {
      f.insert(f.end(), scans.begin(), scans.end());
      have += perCopy;
    }
    // Top up with single DC-first scans (the first scan of the file).
    std::vector<uint8_t> dc(base.begin() + firstSos.at, base.begin() + Find(segs, 0xDA, 1).at);
    while (have < total) {
      f.insert(f.end(), dc.begin(), dc.end());
      have++;
    }
    f.insert(f.end(), {0xFF, 0xD9});
    Decoded d = Decode(f);
    ASSERT_TRUE(d.loaded);
    EXPECT_EQ(d.decoded, total == 512) << total;
  }
}

TEST(Jpeg, TablesOfSixteenBytesAndRedefinedTables) {
  // A DHT of exactly 16 bytes is ignored: the file still decodes as before.
  std::vector<uint8_t> f = FixtureFile("s420");
  Decoded ref = Decode(f);
  ASSERT_TRUE(ref.decoded);
  std::vector<uint8_t> dht = Segment(0xC4, std::vector<uint8_t>(16, 0x01));
  size_t at = Find(Walk(f), 0xDA).at;
  f.insert(f.begin() + at, dht.begin(), dht.end());
  Decoded d = Decode(f);
  ASSERT_TRUE(d.decoded);
  EXPECT_EQ(d.rgba, ref.rgba);

  // Progressive: a table redefined between scans is used by the scans that
  // follow (jpegtran -optimize writes a DHT before each scan); djpeg agrees.
  std::vector<uint8_t> p = FixtureFile("prog420");
  auto segs = Walk(p);
  int dhtBetweenScans = 0;
  bool scanSeen = false;
  for (const auto& s : segs) {
    scanSeen |= s.marker == 0xDA;
    dhtBetweenScans += scanSeen && s.marker == 0xC4;
  }
  EXPECT_GT(dhtBetweenScans, 0);
}

TEST(Jpeg, TruncatedScansKeepTheDecodedPart) {
  for (const char* name : {"s420", "gray", "restart1", "prog420"}) {
    std::vector<uint8_t> full = FixtureFile(name);
    Image expect = ReadPnm(ReadAll(FixtureDir() + "/" + name + ".pnm"));
    auto segs = Walk(full);
    const SegmentPos* lastSos = nullptr;
    for (const auto& s : segs)
      if (s.marker == 0xDA) lastSos = &s;
    size_t scanStart = lastSos->at + 2 + lastSos->length;
    // Cut the last scan at two thirds of its bytes (no EOI).
    std::vector<uint8_t> f = WithScanLimit(full, scanStart + (full.size() - 2 - scanStart) * 2 / 3);
    Decoded d = Decode(f);
    ASSERT_TRUE(d.decoded) << name;
    const bool progressive = std::string(name).rfind("prog", 0) == 0;
    // The first MCU row was decoded before the cut (in a progressive file
    // the earlier scans cover every block, so all of it stays close).
    EXPECT_LE(MaxDiff(d.rgba, expect.rgba, d.width, 8), progressive ? 40 : 3) << name;
    // The last MCU was not: grey 128 in a sequential file.
    if (!progressive) {
      const uint8_t* last = d.rgba.data() + d.rgba.size() - 4;
      EXPECT_EQ(last[0], 128) << name;
      EXPECT_EQ(last[1], 128) << name;
      EXPECT_EQ(last[2], 128) << name;
    }
  }
  // No entropy-coded bytes at all: every plane stays at 128.
  std::vector<uint8_t> f = FixtureFile("s444");
  SegmentPos sos = Find(Walk(f), 0xDA);
  f.resize(sos.at + 2 + sos.length);
  f.insert(f.end(), {0xFF, 0xD9});
  Decoded d = Decode(f);
  ASSERT_TRUE(d.decoded);
  for (size_t i = 0; i < d.rgba.size(); ++i) ASSERT_EQ(d.rgba[i], i % 4 == 3 ? 255 : 128);
}

TEST(Jpeg, MissingRestartSectionsLeaveTheRestGrey) {
  // restart1 has a marker after each MCU row; cut everything after the
  // second marker: the rows after it are not decoded.
  std::vector<uint8_t> f = FixtureFile("restart1");
  Image expect = ReadPnm(ReadAll(FixtureDir() + "/restart1.pnm"));
  SegmentPos sos = Find(Walk(f), 0xDA);
  size_t i = sos.at + 2 + sos.length;
  int markers = 0;
  for (; i + 1 < f.size(); ++i)
    if (f[i] == 0xFF && f[i + 1] >= 0xD0 && f[i + 1] <= 0xD7 && ++markers == 2) break;
  f.resize(i);
  f.insert(f.end(), {0xFF, 0xD9});
  Decoded d = Decode(f);
  ASSERT_TRUE(d.decoded);
  EXPECT_LE(MaxDiff(d.rgba, expect.rgba, d.width, 32), 3);
  const uint8_t* row = d.rgba.data() + (size_t)32 * d.width * 4;
  for (int x = 0; x < d.width * 4; ++x) ASSERT_EQ(row[x], x % 4 == 3 ? 255 : 128);
}

TEST(Jpeg, CorruptEntropyDataNeverFails) {
  std::mt19937 rng(47);
  for (const char* name : {"s420", "s411", "prog420", "tran_scans", "gray22", "ycck"}) {
    std::vector<uint8_t> base = FixtureFile(name);
    size_t start = Find(Walk(base), 0xDA).at + 20;
    for (int trial = 0; trial < 40; ++trial) {
      std::vector<uint8_t> f = base;
      for (int k = 0; k < 4; ++k) f[start + rng() % (f.size() - start - 2)] ^= (uint8_t)(1 + rng() % 255);
      VJpegFile jpg;
      if (!jpg.LoadFromMemory(f.data(), f.size())) continue;
      VBytes out;
      if (jpg.DecodePixels(out)) {
        EXPECT_EQ(out.Size(), (uint32_t)jpg.Width() * jpg.Height() * 4);
      }
    }
  }
}

// ---- building blocks ------------------------------------------------------------

TEST(Jpeg, ZigzagIsTheAntiDiagonalWalk) {
  // Our own walk of T.81 Figure A.6: along u + v = d, rows rising on odd d.
  uint8_t expect[64];
  int k = 0;
  for (int d = 0; d < 15; ++d)
    for (int i = 0; i <= d; ++i) {
      int row = d % 2 ? i : d - i, col = d - row;
      if (row < 8 && col < 8) expect[k++] = (uint8_t)(8 * row + col);
    }
  ASSERT_EQ(k, 64);
  uint32_t sum = 0;
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(kJpegZigzag[i], expect[i]) << i;
    sum += i * kJpegZigzag[i];
  }
  EXPECT_EQ(sum, kJpegZigzagChecksum);
}

TEST(Jpeg, IdctSse2MatchesTheReference) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 3000; ++trial) {
    alignas(16) int16_t a[64], b[64];
    int range = trial < 1000 ? 64 : trial < 2000 ? 1024 : 32768;
    int nonzero = 1 + (int)(rng() % 64);
    for (int i = 0; i < 64; ++i)
      a[i] = i < nonzero || trial % 7 == 0 ? (int16_t)((int)(rng() % (2 * range)) - range) : 0;
    memcpy(b, a, sizeof a);
    JpegIdct8x8(a);
    JpegIdct8x8Reference(b);
    ASSERT_EQ(0, memcmp(a, b, sizeof a)) << trial;
  }
  // A DC-only block gives ((v + 4) >> 3) + 128 everywhere.
  for (int v : {-1024, -9, -4, -3, 0, 3, 4, 1016, 1023, 2047}) {
    alignas(16) int16_t blk[64] = {(int16_t)v};
    JpegIdct8x8(blk);
    int expect = std::min(255, std::max(0, ((v + 4) >> 3) + 128));
    for (int i = 0; i < 64; ++i) ASSERT_EQ(blk[i], expect) << v;
  }
}

TEST(Jpeg, RowConverterMatchesItsFormula) {
  std::mt19937 rng(9);
  for (bool halved : {false, true}) {
    const int w = 37;
    std::vector<uint8_t> y(w), cb(w), cr(w), out(4 * w);
    for (int i = 0; i < w; ++i) y[i] = (uint8_t)rng(), cb[i] = (uint8_t)rng(), cr[i] = (uint8_t)rng();
    YCbCrRowToRgba(y.data(), cb.data(), cr.data(), out.data(), w, halved);
    for (int x = 0; x < w; ++x) {
      int c = halved ? x / 2 : x;
      int b = cb[c] - 128, r = cr[c] - 128;
      auto cl = [](int v) { return std::min(255, std::max(0, v)); };
      ASSERT_EQ(out[4 * x], cl(y[x] + ((90 * r + 32) >> 6))) << x;
      ASSERT_EQ(out[4 * x + 1], cl(y[x] - ((22 * b + 46 * r + 32) >> 6))) << x;
      ASSERT_EQ(out[4 * x + 2], cl(y[x] + ((113 * b + 32) >> 6))) << x;
      ASSERT_EQ(out[4 * x + 3], 255);
    }
  }
  // The table converter: JFIF values within a step of the exact formula.
  for (int y : {0, 77, 255})
    for (int cb : {0, 128, 255})
      for (int cr : {0, 128, 255}) {
        uint32_t rgb = JpegYccToRgb(y, cb, cr);
        double r = y + 1.402 * (cr - 128), g = y - 0.344136 * (cb - 128) - 0.714136 * (cr - 128),
               b = y + 1.772 * (cb - 128);
        auto cl = [](double v) { return std::min(255.0, std::max(0.0, v)); };
        EXPECT_NEAR((int)(rgb & 255), cl(r), 1.0);
        EXPECT_NEAR((int)(rgb >> 8 & 255), cl(g), 1.0);
        EXPECT_NEAR((int)(rgb >> 16 & 255), cl(b), 1.0);
      }
  const uint8_t* clamp = GetJpegClampTable();
  ASSERT_NE(clamp, nullptr);
  EXPECT_EQ(clamp[-256], 0);
  EXPECT_EQ(clamp[-1], 0);
  EXPECT_EQ(clamp[200], 200);
  EXPECT_EQ(clamp[639], 255);
}

TEST(Jpeg, HuffmanTableRules) {
  JpegHuffmanTable t;
  struct Case {
    std::vector<uint8_t> counts;  // 16
    std::vector<uint8_t> symbols;
    bool valid;
  } cases[] = {
      {{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {5, 6}, true},
      {{3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {5, 6, 7}, false},   // three 1-bit codes
      {{1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {5, 5}, false},      // repeated symbol
      {{1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {5, 6, 7}, false},   // counts != symbols
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}, {1, 2}, true},       // 16-bit codes
  };
  for (const auto& c : cases)
    EXPECT_EQ(BuildJpegHuffmanTable(&t, c.counts.data(), c.symbols.data(), (int)c.symbols.size()), c.valid);

  // Codes 0 (sym 5), 10 (sym 6), 110 (sym 7) decode from 0 10 110 0 ...
  uint8_t counts[16] = {1, 1, 1};
  uint8_t syms[3] = {5, 6, 7};
  ASSERT_TRUE(BuildJpegHuffmanTable(&t, counts, syms, 3));
  uint8_t data[] = {0x59};  // 0 10 110 0 1
  JpegBitReader br;
  br.Init(data, data + 1);
  EXPECT_EQ(JpegDecodeSymbol(br, t), 5);
  EXPECT_EQ(JpegDecodeSymbol(br, t), 6);
  EXPECT_EQ(JpegDecodeSymbol(br, t), 7);
  EXPECT_EQ(JpegDecodeSymbol(br, t), 5);
  EXPECT_EQ(JpegDecodeSymbol(br, t), -1);  // no bits left
  EXPECT_EQ(JpegExtend(0, 1), -1);
  EXPECT_EQ(JpegExtend(1, 1), 1);
  EXPECT_EQ(JpegExtend(3, 3), -4);
  EXPECT_EQ(JpegExtend(0x7FF, 11), 2047);
  EXPECT_EQ(JpegExtend(0, 11), -2047);
}

TEST(Jpeg, UnstuffSplitsAtRestartMarkers) {
  struct Case {
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
    std::vector<uint32_t> offsets;
  } cases[] = {
      {{1, 0xFF, 0x00, 2}, {1, 0xFF, 2}, {0, 3}},
      {{1, 0xFF, 0xD0, 2, 0xFF, 0xD7, 3}, {1, 2, 3}, {0, 1, 2, 3}},
      {{1, 0xFF, 0xFF, 0xD1, 2}, {1, 2}, {0, 1, 2}},
      {{1, 0xFF, 0xC4, 2, 0xFF, 0xD0, 3}, {1}, {0, 1, 1}},  // copy ends; the rest is empty
      {{1, 2, 0xFF}, {1, 2}, {0, 2}},
      {{}, {}, {0, 0}},
  };
  for (const auto& c : cases) {
    VBytes out, offsets;
    int p = JpegUnstuffScan(c.in.data(), c.in.size(), &out, &offsets);
    ASSERT_EQ(p, (int)c.offsets.size() - 1);
    EXPECT_EQ(ToVec(out), c.out);
    std::vector<uint32_t> got((const uint32_t*)offsets.Data(), (const uint32_t*)offsets.Data() + p + 1);
    EXPECT_EQ(got, c.offsets);
  }
}

#ifdef VELMO_TEST_HOOKS
namespace {
uint64_t gLargestRequest = 0;
void RecordRequest(uint64_t size) {
  if (size > gLargestRequest) gLargestRequest = size;
}
}  // namespace

TEST(Jpeg, OversizedFrameIsRefusedBeforeAllocating) {
  // 16385 x 16384 is one row above 2^28 pixels: the load and the refused
  // decode ask for no block larger than the file itself.
  std::vector<uint8_t> f = FixtureFile("s420");
  size_t at = Find(Walk(f), 0xC0).at;
  wire::SetBe16(f, at + 5, 16384);
  wire::SetBe16(f, at + 7, 16385);
  gLargestRequest = 0;
  AllocatorTestSetAllocHook(&RecordRequest);
  {
    VJpegFile jpg;
    bool loaded = jpg.LoadFromMemory(f.data(), f.size());
    VBytes out;
    bool decoded = jpg.DecodePixels(out);
    AllocatorTestSetAllocHook(nullptr);
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(decoded);
  }
  EXPECT_GT(gLargestRequest, 0u);
  EXPECT_LE(gLargestRequest, f.size());
  // One row less is exactly 2^28 pixels and within the caps.
  wire::SetBe16(f, at + 7, 16384);
  VJpegFile ok;
  ASSERT_TRUE(ok.LoadFromMemory(f.data(), f.size()));
  EXPECT_EQ((uint64_t)ok.Width() * ok.Height(), uint64_t(1) << 28);
}
#endif

TEST(Jpeg, FourComponentsWithoutAnAdobeSegmentArePlainCmyk) {
  // Pillow stores Adobe-inverted CMYK (a sample is 255 - ink) and, for an
  // RGB picture, no black ink: every stored K is 255. Read with the Adobe
  // segment (transform 0) that gives the picture (checked against djpeg
  // above); without it the samples are plain ink amounts, so K = 255 is full
  // black ink and every pixel is black.
  std::vector<uint8_t> f = FixtureFile("cmyk");
  size_t app14 = Find(Walk(f), 0xEE).at;
  ASSERT_GT(app14, 0u);
  f[app14 + 1] = 0xED;  // APP13: no longer an Adobe segment
  Decoded d = Decode(f);
  ASSERT_TRUE(d.decoded);
  for (size_t i = 0; i < d.rgba.size(); ++i) ASSERT_EQ(d.rgba[i], i % 4 == 3 ? 255 : 0) << i;
}
