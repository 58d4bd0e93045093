// The GIF reader and writer: ImageMagick's files (interlaced, transparent,
// a frame placed on a larger screen) against PIL's pixels, the generator's
// LZW streams (every code width, a full table, the code being defined,
// surplus indices, bad code sizes) against their own indices, the load
// checks with their texts, the graphic control, saving, and a hostile frame
// size refused before its buffers exist.
#include <gtest/gtest.h>
#include "ImageFixtureUtil.h"
#include "VGifFile.h"
#include "VLzw.h"
#include "VVariantMap.h"
#include "WireBytes.h"

using namespace velmo;
using namespace image_test;

namespace {

// LZW codes of a fixed width (min + 1) that never grow the table: every
// index follows a clear code, so no entry is ever added.
std::vector<uint8_t> RootsOnly(const std::vector<uint8_t>& indices, int min) {
  const uint32_t clear = 1u << min, width = uint32_t(min) + 1;
  std::vector<uint8_t> out;
  uint64_t acc = 0;
  uint32_t bits = 0;
  auto put = [&](uint32_t code) {
    acc |= uint64_t(code) << bits;
    bits += width;
    while (bits >= 8) {
      out.push_back(uint8_t(acc));
      acc >>= 8;
      bits -= 8;
    }
  };
  for (uint8_t i : indices) {
    put(clear);
    put(i);
  }
  put(clear + 1);
  if (bits) out.push_back(uint8_t(acc));
  return out;
}

std::vector<uint8_t> SubBlocks(const std::vector<uint8_t>& payload, size_t cut = 255) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < payload.size(); i += cut) {
    size_t n = std::min(cut, payload.size() - i);
    out.push_back(uint8_t(n));
    out.insert(out.end(), payload.begin() + i, payload.begin() + i + n);
  }
  out.push_back(0);
  return out;
}

// GIF89a with a global table of 2^(size+1) entries (colour i = (i*40, i, 7)).
std::vector<uint8_t> Head(uint16_t w, uint16_t h, int size, const char* version = "89a") {
  std::vector<uint8_t> f = {'G', 'I', 'F'};
  for (int i = 0; i < 3; i++) f.push_back(uint8_t(version[i]));
  wire::PutLe16(f, w);
  wire::PutLe16(f, h);
  f.push_back(uint8_t(0x80 | size));
  f.push_back(0);
  f.push_back(0);
  for (int i = 0; i < (2 << size); i++) {
    f.push_back(uint8_t(i * 40));
    f.push_back(uint8_t(i));
    f.push_back(7);
  }
  return f;
}

void AddImage(std::vector<uint8_t>& f, uint16_t w, uint16_t h, const std::vector<uint8_t>& indices, int min,
              uint8_t packed = 0) {
  f.push_back(0x2C);
  wire::PutLe16(f, 0);
  wire::PutLe16(f, 0);
  wire::PutLe16(f, w);
  wire::PutLe16(f, h);
  f.push_back(packed);
  f.push_back(uint8_t(min));
  std::vector<uint8_t> sb = SubBlocks(RootsOnly(indices, min));
  f.insert(f.end(), sb.begin(), sb.end());
}

void AddGce(std::vector<uint8_t>& f, bool transparent, uint8_t index) {
  const uint8_t gce[] = {0x21, 0xF9, 4, uint8_t(transparent ? 1 : 0), 0, 0, index, 0};
  f.insert(f.end(), gce, gce + sizeof gce);
}

typedef LoadResult Loaded;

Loaded Load(VGifFile& gif, const std::vector<uint8_t>& f) { return LoadFrom(gif, f); }

}  // namespace

TEST(Gif, FixturesDecodeToTheirExpectedPixelsAndIndices) {
  for (const Fixture& x : Fixtures("gif")) {
    SCOPED_TRACE(x.name);
    std::vector<uint8_t> file = ReadAll(x.Path("gif"));
    ASSERT_FALSE(file.empty());
    VGifFile gif;
    EXPECT_TRUE(gif.ProbeMemory(file.data(), file.size()));
    Loaded r = Load(gif, file);
    if (x.expect == "error") {
      ExpectFixtureError(r, x);
      continue;
    }
    ASSERT_TRUE(r.ok) << r.text;
    int left = -1, top = -1, w = 0, h = 0;
    ASSERT_TRUE(gif.GetFrameGeometry(0, &left, &top, &w, &h));
    EXPECT_EQ(uint32_t(w), x.width);
    EXPECT_EQ(uint32_t(h), x.height);
    if (x.name == "offset.gif") {
      EXPECT_EQ(left, 7);
      EXPECT_EQ(top, 5);
      EXPECT_EQ(gif.screenWidth, 30);
      EXPECT_EQ(gif.screenHeight, 20);
    }
    VBytes rgba;
    gif.DecodeFrame(rgba, 0);
    if (x.expect == "nodecode") {
      EXPECT_EQ(rgba.Size(), 0u);
      EXPECT_EQ(gif.FrameIndices(0).Size(), 0u);
      continue;
    }
    if (x.expect == "indices") {
      EXPECT_EQ(ToVec(gif.FrameIndices(0)), ReadAll(x.Sibling("gif", ".idx")));
      EXPECT_EQ(rgba.Size(), x.width * x.height * 4);
    } else {
      EXPECT_EQ(ToVec(rgba), ReadAll(x.Sibling("gif", ".rgba")));
    }
    // Saved and loaded again: the same frame.
    VBytes saved = gif.SaveToBuffer();
    VGifFile again;
    ASSERT_TRUE(Load(again, ToVec(saved)).ok);
    VBytes rgba2;
    again.DecodeFrame(rgba2, 0);
    EXPECT_EQ(ToVec(rgba2), ToVec(rgba));
  }
}

TEST(Gif, LoadChecksFailWithTheirCodeAndText) {
  std::vector<uint8_t> ok = Head(2, 1, 0);
  AddImage(ok, 2, 1, {0, 1}, 2);
  ok.push_back(0x3B);
  auto cut = [&](size_t n) { return std::vector<uint8_t>(ok.begin(), ok.begin() + n); };
  std::vector<uint8_t> zero = ok;
  wire::SetLe16(zero, 6, 0);
  std::vector<uint8_t> unknown = Head(2, 1, 0);
  unknown.push_back(0x99);
  std::vector<uint8_t> noLabel = Head(2, 1, 0);
  noLabel.push_back(0x21);
  std::vector<uint8_t> extCut = Head(2, 1, 0);
  extCut.insert(extCut.end(), {0x21, 0xFE, 5, 'a', 'b'});
  std::vector<uint8_t> extOpen = Head(2, 1, 0);
  extOpen.insert(extOpen.end(), {0x21, 0xFE, 2, 'a', 'b'});
  std::vector<uint8_t> lct = Head(2, 1, 0);
  lct.insert(lct.end(), {0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0x81, 1, 2, 3});
  std::vector<uint8_t> noCode = Head(2, 1, 0);
  noCode.insert(noCode.end(), {0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0x80, 1, 2, 3, 4, 5, 6});
  const size_t image = 13 + 6;
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    int code;
    const char* text;
  } cases[] = {
      {"GIF89", {'G', 'I', 'F', '8', '9'}, 4, "not a GIF (signature mismatch)"},
      {"GIF88a", {'G', 'I', 'F', '8', '8', 'a', 0, 0, 0, 0, 0, 0, 0}, 4, "not a GIF (signature mismatch)"},
      {"12 bytes", cut(12), 3, "GIF too small for header"},
      {"width 0", zero, 5, "LSD width/height cannot be 0"},
      {"table cut", cut(15), 3, "GCT truncated"},
      {"no blocks", cut(image), 5, "GIF missing trailer (0x3B)"},
      {"unknown introducer", unknown, 5, "unknown block introducer"},
      {"no label", noLabel, 5, "ext label missing"},
      {"extension payload cut", extCut, 5, "ext sub-block truncated"},
      {"extension unterminated", extOpen, 5, "ext sub-block missing terminator"},
      {"descriptor cut", cut(image + 5), 5, "image desc truncated"},
      {"local table cut", lct, 5, "LCT truncated"},
      {"no code size", noCode, 5, "minCodeSize missing"},
      {"no sub-blocks", cut(image + 11), 5, "image sub-block missing terminator"},
      {"image data cut", cut(image + 13), 5, "image sub-block truncated"},
      {"image data unterminated", cut(ok.size() - 2), 5, "image sub-block missing terminator"},
  };
  VGifFile gif;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Loaded r = Load(gif, c.file);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(gif.BlockCount(), 0);
  }
  // Bytes after the trailer are ignored.
  std::vector<uint8_t> tail = ok;
  tail.insert(tail.end(), {0x99, 0x98});
  ASSERT_TRUE(Load(gif, tail).ok);
  EXPECT_EQ(gif.BlockCount(), 2);
  EXPECT_EQ(gif.ErrorCode(), 0);
}

TEST(Gif, FramePixelsFollowPaletteTransparencyAndInterlace) {
  // An interlaced 1 x 8 frame takes rows 0, 4, 2, 6, 1, 3, 5, 7 in order.
  std::vector<uint8_t> f = Head(1, 8, 2);
  AddImage(f, 1, 8, {0, 1, 2, 3, 4, 5, 6, 7}, 3, 0x40);
  f.push_back(0x3B);
  VGifFile gif;
  ASSERT_TRUE(Load(gif, f).ok);
  VBytes rgba;
  gif.DecodeFrame(rgba, 0);
  ASSERT_EQ(rgba.Size(), 32u);
  const int rowOf[8] = {0, 4, 2, 6, 1, 3, 5, 7};
  for (int k = 0; k < 8; k++) {
    SCOPED_TRACE(k);
    EXPECT_EQ(rgba.Data()[rowOf[k] * 4 + 1], k);  // green = palette index
    EXPECT_EQ(rgba.Data()[rowOf[k] * 4 + 3], 255);
  }
  // A global table of 2 entries, index 3 beyond it: opaque black; index 1
  // is transparent with its palette colour kept.
  f = Head(4, 1, 0);
  AddGce(f, true, 1);
  AddImage(f, 4, 1, {0, 1, 3, 1}, 2);
  f.push_back(0x3B);
  ASSERT_TRUE(Load(gif, f).ok);
  gif.DecodeFrame(rgba, 0);
  EXPECT_EQ(ToVec(rgba), std::vector<uint8_t>({0, 0, 7, 255, 40, 1, 7, 0, 0, 0, 0, 255, 40, 1, 7, 0}));
  GifGraphicControl gce{};
  ASSERT_TRUE(gif.GetGraphicControl(0, &gce));
  EXPECT_TRUE(gce.transparent);
  EXPECT_EQ(gce.transparentIndex, 1);
  // The flag clear: every pixel opaque. A local table wins over the global.
  f = Head(2, 1, 0);
  AddGce(f, false, 1);
  f.insert(f.end(), {0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0x80, 9, 9, 9, 8, 8, 8, 2});
  std::vector<uint8_t> sb = SubBlocks(RootsOnly({1, 0}, 2));
  f.insert(f.end(), sb.begin(), sb.end());
  f.push_back(0x3B);
  ASSERT_TRUE(Load(gif, f).ok);
  gif.DecodeFrame(rgba, 0);
  EXPECT_EQ(ToVec(rgba), std::vector<uint8_t>({8, 8, 8, 255, 9, 9, 9, 255}));
  // No second frame; no graphic control before frame 0 of another file.
  gif.DecodeFrame(rgba, 1);
  EXPECT_EQ(rgba.Size(), 0u);
  EXPECT_FALSE(gif.GetFrameGeometry(1, nullptr, nullptr, nullptr, nullptr));
}

TEST(Gif, GifLzwDecodeEdges) {
  // Roots only, each behind a clear: exactly the indices.
  std::vector<uint8_t> lz = RootsOnly({3, 1, 2}, 2);
  EXPECT_EQ(ToVec(GifLzwDecode(lz.data(), lz.size(), 2, 0)), std::vector<uint8_t>({3, 1, 2}));
  // The limit: a stream longer than it fails.
  EXPECT_EQ(GifLzwDecode(lz.data(), lz.size(), 2, 2).Size(), 0u);
  EXPECT_EQ(GifLzwDecode(lz.data(), lz.size(), 2, 3).Size(), 3u);
  // Refusals: code sizes 1 and 9, a negative limit, no data.
  EXPECT_EQ(GifLzwDecode(lz.data(), lz.size(), 1, 0).Size(), 0u);
  EXPECT_EQ(GifLzwDecode(lz.data(), lz.size(), 9, 0).Size(), 0u);
  EXPECT_EQ(GifLzwDecode(lz.data(), lz.size(), 2, -1).Size(), 0u);
  EXPECT_EQ(GifLzwDecode(nullptr, 4, 2, 0).Size(), 0u);
  // The data ending mid-stream keeps what was produced.
  std::vector<uint8_t> cut(lz.begin(), lz.begin() + 2);
  EXPECT_EQ(ToVec(GifLzwDecode(cut.data(), cut.size(), 2, 0)), std::vector<uint8_t>({3, 1}));
  // A code beyond the next free one fails: 3-bit codes 4 (clear), 0, 7.
  const uint8_t beyond[] = {0x04 | 0 << 3 | (7 & 3) << 6, 7 >> 2};
  EXPECT_EQ(GifLzwDecode(beyond, sizeof beyond, 2, 0).Size(), 0u);
  // The code being defined (6 after 0): 0, then 0 0.
  const uint8_t kwkwk[] = {0x04 | 0 << 3 | (6 & 3) << 6, 6 >> 2 | 5 << 1};
  EXPECT_EQ(ToVec(GifLzwDecode(kwkwk, sizeof kwkwk, 2, 0)), std::vector<uint8_t>({0, 0, 0}));
  // LzwEmitString refuses a code past the table.
  LzwState* state = new LzwState();
  ASSERT_TRUE(LzwInit(state, 8, 0, 16));
  EXPECT_TRUE(LzwEmitString(state, 65));
  EXPECT_FALSE(LzwEmitString(state, 4096));
  state->prefix[300] = 301;  // a circular chain
  state->prefix[301] = 300;
  EXPECT_FALSE(LzwEmitString(state, 300));
  EXPECT_EQ(ToVec(LzwTakeOutput(state)), std::vector<uint8_t>({65}));
  delete state;
}

TEST(Gif, SavingRecutsSubBlocksAndKeepsTheStructure) {
  // An application extension of an 11-byte and a 3-byte sub-block.
  std::vector<uint8_t> f = Head(2, 1, 0);
  f.insert(f.end(), {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0});
  AddImage(f, 2, 1, {0, 1}, 2);
  f.push_back(0x3B);
  VGifFile gif;
  ASSERT_TRUE(Load(gif, f).ok);
  ASSERT_EQ(gif.BlockCount(), 3);
  EXPECT_EQ(gif.BlockAt(0)->kind, '!');
  EXPECT_EQ(gif.BlockAt(0)->label, 0xFF);
  EXPECT_EQ(gif.BlockAt(0)->data.Size(), 14u);
  std::vector<uint8_t> saved = ToVec(gif.SaveToBuffer());
  const size_t ext = 13 + 6;
  ASSERT_GT(saved.size(), ext + 18);
  EXPECT_EQ(saved[ext], 0x21);
  EXPECT_EQ(saved[ext + 2], 14);  // one sub-block of 14 bytes
  EXPECT_EQ(saved[ext + 3 + 14], 0);
  EXPECT_EQ(saved.back(), 0x3B);
  // A payload of 600 bytes is cut into 255, 255 and 90.
  std::vector<uint8_t> big = Head(2, 1, 0);
  big.insert(big.end(), {0x21, 0xFE});
  std::vector<uint8_t> comment = SubBlocks(std::vector<uint8_t>(600, 'c'), 100);
  big.insert(big.end(), comment.begin(), comment.end());
  big.push_back(0x3B);
  ASSERT_TRUE(Load(gif, big).ok);
  saved = ToVec(gif.SaveToBuffer());
  EXPECT_EQ(saved.size(), ext + 2 + 3 + 600 + 1 + 1);
  EXPECT_EQ(saved[ext + 2], 255);
  EXPECT_EQ(saved[ext + 3 + 255], 255);
  EXPECT_EQ(saved[ext + 4 + 510], 90);
  VVariantMap* info = gif.GetInfo();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->GetU16(1), 2);
  EXPECT_EQ(info->GetU16(3), 0x80);
  EXPECT_EQ(info->GetU16(6), 89);
  EXPECT_EQ(info->GetU32(8), 2u);
  EXPECT_EQ(info->GetBytes(100).Size(), 600u);
  EXPECT_EQ(info->GetU16(100000), '!');
  EXPECT_EQ(info->GetU16(100001), ';');
  info->Release();
  EXPECT_STREQ(gif.FormatName(), "GIF");
  EXPECT_STREQ(gif.MimeType(), "image/gif");
}

// 8193 x 8192 is 2^26 + 8192 pixels: refused before the index or pixel
// buffer is asked for.
TEST(Gif, AHostileFrameSizeIsRefusedBeforeAnyLargeAllocation) {
  std::vector<uint8_t> f = Head(8193, 8192, 0);
  AddImage(f, 8193, 8192, {0, 1, 1, 0}, 2);
  f.push_back(0x3B);
  VGifFile gif;
  ASSERT_TRUE(Load(gif, f).ok);
  AllocWatch watch;
  VBytes rgba;
  gif.DecodeFrame(rgba, 0);
  EXPECT_EQ(rgba.Size(), 0u);
  EXPECT_EQ(gif.FrameIndices(0).Size(), 0u);
  EXPECT_LE(watch.largest(), f.size());
}

// A GIF needs its trailer: every strict prefix of every fixture is refused
// with an error.
TEST(Gif, EveryStrictPrefixOfAFixtureIsRefused) {
  ForEachFixturePrefix("gif", [](const Fixture&, const std::vector<uint8_t>& prefix, size_t n) {
    VGifFile gif;
    EXPECT_FALSE(gif.LoadFromMemory(prefix.data(), prefix.size())) << n;
    EXPECT_NE(gif.ErrorCode(), 0) << n;
  });
}
