// The EXIF reader: exiftool's colour spaces and thumbnail, an XMP segment in
// front of the EXIF one, camera-like files whose largest JPEG sits in a
// SubIFD, a looping chain, a candidate that is no JPEG, hand-made blocks for
// the IFD pointers and value types, and every prefix of a file.
#include <gtest/gtest.h>
#include "ImageFixtureUtil.h"
#include "TiffFixtureUtil.h"
#include "VExif.h"
#include "WireBytes.h"

using namespace velmo;
using namespace image_test;

namespace {

struct Line {
  std::string name, kind, value;
};

std::vector<Line> Index() {
  std::vector<Line> out;
  std::ifstream f(DataDir("exif") + "/index.txt");
  Line l;
  while (f >> l.name >> l.kind >> l.value) out.push_back(l);
  EXPECT_FALSE(out.empty()) << "no fixtures in " << DataDir("exif");
  return out;
}

std::vector<uint8_t> App1(const std::vector<uint8_t>& body) {
  std::vector<uint8_t> s = {0xFF, 0xE1, uint8_t((body.size() + 2) >> 8), uint8_t(body.size() + 2)};
  s.insert(s.end(), body.begin(), body.end());
  return s;
}

std::vector<uint8_t> ExifBody(const std::vector<uint8_t>& tiff) {
  std::vector<uint8_t> b = {'E', 'x', 'i', 'f', 0, 0};
  b.insert(b.end(), tiff.begin(), tiff.end());
  return b;
}

}  // namespace

TEST(Exif, Fixtures) {
  for (const Line& l : Index()) {
    SCOPED_TRACE(l.name);
    std::vector<uint8_t> file = ReadAll(DataDir("exif") + "/" + l.name);
    ASSERT_FALSE(file.empty());
    if (l.kind == "colorspace") {
      ExifData exif;
      exif.Init();
      bool ok = exif.ReadFromJpeg(file.data(), file.size());
      EXPECT_EQ(ok, l.value != "none");
      EXPECT_EQ(exif.valid, ok);
      EXPECT_EQ(exif.ColorSpace(), l.value == "none" ? 0u : uint32_t(std::stoul(l.value)));
      if (ok) {
        EXPECT_GT(exif.ifd0Count, 0);
        EXPECT_TRUE(IsTiff(exif.tiff.Data(), exif.tiff.Size()));
      }
      exif.Free();
    } else {
      VBytes out;
      bool ok = ExtractExifJpeg(file.data(), file.size(), out);
      if (l.value == "none") {
        EXPECT_FALSE(ok);
        EXPECT_EQ(out.Size(), 0u);
      } else {
        ASSERT_TRUE(ok);
        EXPECT_EQ(ToVec(out), ReadAll(DataDir("exif") + "/" + l.value));
      }
    }
  }
}

TEST(Exif, IfdPointersAndValueTypes) {
  // IFD 0 points to an EXIF IFD (ColorSpace SHORT 2) and a GPS IFD.
  const uint32_t exifAt = TiffDataAt(2);
  std::vector<uint8_t> tail;
  wire::PutLe16(tail, 1);
  wire::PutLe16(tail, 0xA001);
  wire::PutLe16(tail, 3);
  wire::PutLe32(tail, 1);
  wire::PutLe32(tail, 2);
  wire::PutLe32(tail, 0);
  const uint32_t gpsAt = exifAt + uint32_t(tail.size());
  wire::PutLe16(tail, 1);
  wire::PutLe16(tail, 0);
  wire::PutLe16(tail, 1);
  wire::PutLe32(tail, 4);
  wire::PutLe32(tail, 0x00000302);
  wire::PutLe32(tail, 0);
  std::vector<uint8_t> block = TiffOneIfd({{34665, 4, 1, exifAt}, {34853, 4, 1, gpsAt}}, tail);
  ExifData exif;
  exif.Init();
  ASSERT_TRUE(exif.ReadTiff(block.data(), block.size()));
  EXPECT_EQ(exif.ifd0Count, 2);
  EXPECT_EQ(exif.exifCount, 1);
  EXPECT_EQ(exif.gpsCount, 1);
  EXPECT_FALSE(exif.bigEndian);
  EXPECT_EQ(exif.ColorSpace(), 2u);

  struct Case {
    const char* what;
    TiffEntry colorSpace;
    uint32_t want;
  } cases[] = {
      {"LONG", {0xA001, 4, 1, 65535}, 65535},
      {"BYTE", {0xA001, 1, 1, 1}, 1},
      {"RATIONAL", {0xA001, 5, 1, 8}, 0},
      {"SSHORT", {0xA001, 8, 1, 2}, 0},
      {"two values", {0xA001, 3, 2, 0x00010002}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> t;
    wire::PutLe16(t, 1);
    wire::PutLe16(t, c.colorSpace.tag);
    wire::PutLe16(t, c.colorSpace.type);
    wire::PutLe32(t, c.colorSpace.count);
    wire::PutLe32(t, c.colorSpace.value);
    wire::PutLe32(t, 0);
    std::vector<uint8_t> b = TiffOneIfd({{34665, 4, 1, TiffDataAt(1)}}, t);
    ASSERT_TRUE(exif.ReadTiff(b.data(), b.size()));
    EXPECT_EQ(exif.ColorSpace(), c.want);
  }

  // Pointers that lead nowhere leave their counts at 0 without failing.
  std::vector<uint8_t> dangling = TiffOneIfd({{34665, 4, 1, 4000}, {34853, 3, 1, 2}});
  ASSERT_TRUE(exif.ReadTiff(dangling.data(), dangling.size()));
  EXPECT_EQ(exif.exifCount, 0);
  EXPECT_EQ(exif.gpsCount, 0);
  EXPECT_EQ(exif.ColorSpace(), 0u);

  // An IFD 0 beyond 256 entries, a bad header, a short block: cleared.
  std::vector<TiffEntry> many(257, TiffEntry{300, 3, 1, 0});
  std::vector<uint8_t> big = TiffOneIfd(many);
  const std::vector<uint8_t> notTiff = {'I', 'I', 43, 0, 8, 0, 0, 0, 0, 0};
  const std::vector<uint8_t>* refused[] = {&big, &notTiff};
  for (const std::vector<uint8_t>* b : refused) {
    ASSERT_TRUE(exif.ReadTiff(block.data(), block.size()));
    EXPECT_FALSE(exif.ReadTiff(b->data(), b->size()));
    EXPECT_FALSE(exif.valid);
    EXPECT_EQ(exif.ifd0Count, 0);
    EXPECT_EQ(exif.exifCount, 0);
    EXPECT_EQ(exif.tiff.Size(), 0u);
    EXPECT_EQ(exif.ColorSpace(), 0u);
  }
  EXPECT_FALSE(exif.ReadTiff(block.data(), 7));
  exif.Clear();
  EXPECT_FALSE(exif.valid);
  exif.Free();
}

TEST(Exif, JpegSegmentScan) {
  std::vector<TiffEntry> ifd = {{34665, 4, 1, TiffDataAt(1)}};
  std::vector<uint8_t> t;
  wire::PutLe16(t, 1);
  wire::PutLe16(t, 0xA001);
  wire::PutLe16(t, 3);
  wire::PutLe32(t, 1);
  wire::PutLe32(t, 2);
  wire::PutLe32(t, 0);
  std::vector<uint8_t> good = App1(ExifBody(TiffOneIfd(ifd, t)));
  std::vector<uint8_t> broken = App1(ExifBody({'I', 'I', 42, 0, 0xFF, 0, 0, 0}));
  std::vector<uint8_t> xmp = App1({'h', 't', 't', 'p', ':', '/', '/', 'n', 's', 0});
  const std::vector<uint8_t> soi = {0xFF, 0xD8}, sos = {0xFF, 0xDA, 0, 2}, eoi = {0xFF, 0xD9};
  const std::vector<uint8_t> fill = {0xFF, 0xFF, 0xFF}, rst = {0xFF, 0xD0};
  auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  std::vector<uint8_t> truncated = good;
  truncated.resize(good.size() - 3);
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    bool ok;
  } cases[] = {
      {"plain", cat({soi, good, sos}), true},
      {"XMP first", cat({soi, xmp, good, sos}), true},
      {"broken EXIF, then a good one", cat({soi, broken, good, sos}), true},
      {"fill bytes and a marker without length", cat({soi, fill, rst, good}), true},
      {"stray bytes between segments", cat({soi, {1, 2, 3}, good}), true},
      {"after the scan starts", cat({soi, sos, good}), false},
      {"after the end", cat({soi, eoi, good}), false},
      {"segment past the end", cat({soi, truncated}), false},
      {"not a JPEG", cat({{0xFF, 0xD9}, good}), false},
      {"only broken", cat({soi, broken, sos}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExifData exif;
    exif.Init();
    EXPECT_EQ(exif.ReadFromJpeg(c.file.data(), c.file.size()), c.ok);
    EXPECT_EQ(exif.ColorSpace(), c.ok ? 2u : 0u);
    exif.Free();
  }
}

TEST(Exif, ExtractRefusals) {
  std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xD9};
  // The JPEG candidate runs one byte past the end; a length of 1 is too short.
  std::vector<uint8_t> past = TiffOneIfd({{513, 4, 1, TiffDataAt(2)}, {514, 4, 1, 5}}, jpeg);
  std::vector<uint8_t> tiny = TiffOneIfd({{513, 4, 1, TiffDataAt(2)}, {514, 4, 1, 1}}, jpeg);
  std::vector<uint8_t> fits = TiffOneIfd({{513, 4, 1, TiffDataAt(2)}, {514, 4, 1, 4}}, jpeg);
  VBytes out;
  EXPECT_FALSE(ExtractExifJpeg(past.data(), past.size(), out));
  EXPECT_FALSE(ExtractExifJpeg(tiny.data(), tiny.size(), out));
  ASSERT_TRUE(ExtractExifJpeg(fits.data(), fits.size(), out));
  EXPECT_EQ(ToVec(out), jpeg);
  EXPECT_FALSE(ExtractExifJpeg(fits.data(), 7, out));
  EXPECT_FALSE(ExtractExifJpeg(nullptr, 100, out));
  // A SubIFD array that lies outside the file is skipped.
  std::vector<uint8_t> badSub = TiffOneIfd({{330, 4, 3, 9000}, {513, 4, 1, TiffDataAt(3)}, {514, 4, 1, 4}}, jpeg);
  ASSERT_TRUE(ExtractExifJpeg(badSub.data(), badSub.size(), out));
  EXPECT_EQ(ToVec(out), jpeg);
}

TEST(Exif, EveryPrefixReadsOrFailsCleanly) {
  for (const char* name : {"cs2.jpg", "xmp-first.jpg", "camera-be.tif", "subifd-array.tif"}) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> file = ReadAll(DataDir("exif") + "/" + name);
    ASSERT_FALSE(file.empty());
    for (size_t n = 0; n < file.size(); n++) {
      ExifData exif;
      exif.Init();
      (void)exif.ReadFromJpeg(file.data(), n);  // a prefix may read or fail, never crash
      exif.ColorSpace();
      exif.Free();
      VBytes out;
      if (ExtractExifJpeg(file.data(), n, out)) {
        EXPECT_GE(out.Size(), 2u);
        EXPECT_EQ(out.Data()[0], 0xFF);
      }
    }
  }
}
