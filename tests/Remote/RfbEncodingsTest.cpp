// RFB rectangle decoders and encoders on hand-built rectangles.
#include <gtest/gtest.h>
#include <algorithm>

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "VRemoteFramebuffer.h"
#include "VRfbEncodings.h"
#include "VRfbMessages.h"
#include "VZlib.h"

using namespace velmo;

namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t kIdle[4] = {28, 20, 16, 255};

const uint8_t* Px(const VRemoteFramebuffer& fb, int x, int y) {
  return fb.pixels.Data() + (size_t(y) * fb.width + x) * 4;
}

bool PxIs(const VRemoteFramebuffer& fb, int x, int y, uint8_t b, uint8_t g, uint8_t r) {
  const uint8_t* p = Px(fb, x, y);
  return p[0] == b && p[1] == g && p[2] == r && p[3] == 255;
}

Bytes Snapshot(const VRemoteFramebuffer& fb) { return Bytes(fb.pixels.Data(), fb.pixels.Data() + fb.pixels.Size()); }

// A server-side continuing zlib stream producing one segment per rectangle.
Bytes Segment(VZlibStream& s, const Bytes& plain) {
  VBytes in(plain.data(), uint32_t(plain.size())), out;
  EXPECT_TRUE(s.Deflate(in, out));
  return Bytes(out.Data(), out.Data() + out.Size());
}

// 3-byte little-endian CPIXEL of the default format.
void Cp(Bytes& b, uint8_t bl, uint8_t g, uint8_t r) {
  b.push_back(bl);
  b.push_back(g);
  b.push_back(r);
}

TEST(RfbEncodings, RawFormatsAndBounds) {
  VRemoteFramebuffer fb;
  ASSERT_TRUE(fb.Reset(8, 4));
  VRfbPixelFormat f;
  EXPECT_TRUE(RfbDecodeRaw(fb, 0, 0, 0, 5, f, nullptr, 0));
  Bytes px = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0};
  ASSERT_TRUE(RfbDecodeRaw(fb, 6, 2, 2, 2, f, px.data(), int(px.size())));
  EXPECT_TRUE(PxIs(fb, 6, 2, 1, 2, 3));
  EXPECT_TRUE(PxIs(fb, 7, 3, 10, 11, 12));
  EXPECT_FALSE(RfbDecodeRaw(fb, 7, 2, 2, 2, f, px.data(), int(px.size())));  // one beyond
  EXPECT_FALSE(RfbDecodeRaw(fb, 6, 2, 2, 2, f, px.data(), int(px.size()) - 1));
  EXPECT_FALSE(RfbDecodeRaw(fb, -1, 0, 1, 1, f, px.data(), 4));
  EXPECT_FALSE(RfbDecodeRaw(fb, 65535, 0, 2, 1, f, px.data(), 8));  // 16-bit wrap
  EXPECT_FALSE(RfbDecodeRaw(fb, 0, 0, 1, 1, f, nullptr, 4));

  VRfbPixelFormat s;
  s.SetRgb565();
  Bytes p16 = {0x00, 0xf8, 0xe0, 0x07};  // red, green
  ASSERT_TRUE(RfbDecodeRaw(fb, 0, 0, 2, 1, s, p16.data(), 4));
  EXPECT_TRUE(PxIs(fb, 0, 0, 0, 0, 255));
  EXPECT_TRUE(PxIs(fb, 1, 0, 0, 255, 0));
  s.bigEndian = true;
  Bytes p16b = {0x00, 0x1f};
  ASSERT_TRUE(RfbDecodeRaw(fb, 0, 1, 1, 1, s, p16b.data(), 2));
  EXPECT_TRUE(PxIs(fb, 0, 1, 255, 0, 0));
  VRfbPixelFormat b;
  b.bigEndian = true;
  Bytes p32b = {0, 0x30, 0x20, 0x10};
  ASSERT_TRUE(RfbDecodeRaw(fb, 1, 1, 1, 1, b, p32b.data(), 4));
  EXPECT_TRUE(PxIs(fb, 1, 1, 0x10, 0x20, 0x30));
}

TEST(RfbEncodings, Rre) {
  VRemoteFramebuffer fb;
  ASSERT_TRUE(fb.Reset(10, 10));
  VRfbPixelFormat f;
  Bytes m = {0, 0, 0, 2, 1, 1, 1, 0};
  m.insert(m.end(), {9, 9, 9, 0, 0, 1, 0, 1, 0, 2, 0, 2});
  m.insert(m.end(), {7, 7, 7, 0, 0, 3, 0, 3, 0, 20, 0, 20});  // clipped to the image
  ASSERT_TRUE(RfbDecodeRre(fb, 2, 2, 4, 4, f, m.data(), int(m.size())));
  EXPECT_TRUE(PxIs(fb, 2, 2, 1, 1, 1));
  EXPECT_TRUE(PxIs(fb, 3, 3, 9, 9, 9));
  EXPECT_TRUE(PxIs(fb, 9, 9, 7, 7, 7));
  EXPECT_TRUE(0 == memcmp(Px(fb, 1, 1), kIdle, 4));
  for (size_t n = 0; n < m.size(); ++n) EXPECT_FALSE(RfbDecodeRre(fb, 2, 2, 4, 4, f, m.data(), int(n))) << n;
  ASSERT_TRUE(fb.Reset(10, 10));
  Bytes hostile = {0x20, 0, 0, 1, 5, 5, 5, 0};
  EXPECT_FALSE(RfbDecodeRre(fb, 0, 0, 2, 2, f, hostile.data(), int(hostile.size())));
  EXPECT_TRUE(PxIs(fb, 1, 1, 5, 5, 5));  // background stays drawn
  EXPECT_TRUE(0 == memcmp(Px(fb, 2, 2), kIdle, 4));
}

TEST(RfbEncodings, ZlibContinuesAndResets) {
  VRemoteFramebuffer fb;
  ASSERT_TRUE(fb.Reset(4, 4));
  VRfbPixelFormat f;
  VZlibStream server;
  Bytes a(16), b(16);
  for (int i = 0; i < 16; ++i) a[i] = uint8_t(i * 3), b[i] = uint8_t(200 - i);
  Bytes sa = Segment(server, a), sb = Segment(server, b);
  ASSERT_TRUE(RfbDecodeZlib(fb, 0, 0, 2, 2, f, sa.data(), int(sa.size())));
  EXPECT_TRUE(PxIs(fb, 1, 1, 36, 39, 42));
  ASSERT_TRUE(RfbDecodeZlib(fb, 2, 2, 2, 2, f, sb.data(), int(sb.size())));
  EXPECT_TRUE(PxIs(fb, 3, 3, 188, 187, 186));
  // After a Reset the stream starts over: the continuation segment alone fails.
  ASSERT_TRUE(fb.Reset(4, 4));
  EXPECT_FALSE(RfbDecodeZlib(fb, 2, 2, 2, 2, f, sb.data(), int(sb.size())));
  ASSERT_TRUE(fb.Reset(4, 4));
  ASSERT_TRUE(RfbDecodeZlib(fb, 0, 0, 2, 2, f, sa.data(), int(sa.size())));
  // Short output fails; output past expected + 1024 fails.
  ASSERT_TRUE(fb.Reset(4, 4));
  VZlibStream s2;
  Bytes shortSeg = Segment(s2, Bytes(15, 1));
  EXPECT_FALSE(RfbDecodeZlib(fb, 0, 0, 2, 2, f, shortSeg.data(), int(shortSeg.size())));
  ASSERT_TRUE(fb.Reset(4, 4));
  VZlibStream s3;
  Bytes longSeg = Segment(s3, Bytes(16 + 1025, 1));
  EXPECT_FALSE(RfbDecodeZlib(fb, 0, 0, 2, 2, f, longSeg.data(), int(longSeg.size())));
  ASSERT_TRUE(fb.Reset(4, 4));
  VZlibStream s4;
  Bytes okSeg = Segment(s4, Bytes(16 + 1024, 1));
  EXPECT_TRUE(RfbDecodeZlib(fb, 0, 0, 2, 2, f, okSeg.data(), int(okSeg.size())));
  EXPECT_FALSE(RfbDecodeZlib(fb, 0, 0, 2, 2, f, okSeg.data(), 0));
}

// Decodes one ZRLE rectangle whose tile stream is given in the clear.
bool Zrle(VRemoteFramebuffer& fb, const VRfbPixelFormat& f, int x, int y, int w, int h, const Bytes& tiles) {
  VZlibStream s;
  fb.zrleStream.Reset();
  Bytes seg = Segment(s, tiles);
  return RfbDecodeZrle(fb, x, y, w, h, f, seg.data(), int(seg.size()));
}

TEST(RfbEncodings, ZrleSubencodings) {
  VRemoteFramebuffer fb;
  ASSERT_TRUE(fb.Reset(70, 4));
  VRfbPixelFormat f;
  // 65 x 1: two tiles, 64 and 1 pixels wide.
  Bytes t = {1};
  Cp(t, 10, 20, 30);
  t.push_back(1);
  Cp(t, 40, 50, 60);
  ASSERT_TRUE(Zrle(fb, f, 0, 0, 65, 1, t));
  EXPECT_TRUE(PxIs(fb, 63, 0, 10, 20, 30));
  EXPECT_TRUE(PxIs(fb, 64, 0, 40, 50, 60));
  EXPECT_TRUE(0 == memcmp(Px(fb, 65, 0), kIdle, 4));

  // Raw 2 x 2.
  t = {0};
  for (int i = 0; i < 4; ++i) Cp(t, uint8_t(i), uint8_t(i + 1), uint8_t(i + 2));
  ASSERT_TRUE(Zrle(fb, f, 1, 1, 2, 2, t));
  EXPECT_TRUE(PxIs(fb, 2, 2, 3, 4, 5));

  // Packed palette of 3 (2 bits), 3 x 2: indices 0 1 2 / 2 1 0.
  t = {3};
  Cp(t, 1, 1, 1);
  Cp(t, 2, 2, 2);
  Cp(t, 3, 3, 3);
  t.push_back(0b00011000);
  t.push_back(0b10010000);
  ASSERT_TRUE(Zrle(fb, f, 0, 2, 3, 2, t));
  EXPECT_TRUE(PxIs(fb, 1, 2, 2, 2, 2));
  EXPECT_TRUE(PxIs(fb, 0, 3, 3, 3, 3));
  EXPECT_TRUE(PxIs(fb, 2, 3, 1, 1, 1));
  Bytes bad = t;
  bad[bad.size() - 1] = 0b11000000;  // index 3 == palette size
  Bytes before = Snapshot(fb);
  EXPECT_FALSE(Zrle(fb, f, 0, 2, 3, 2, bad));
  EXPECT_EQ(Snapshot(fb), before);

  // Plain RLE over a 3 x 2 tile: run 4 then run 2.
  t = {128};
  Cp(t, 5, 5, 5);
  t.push_back(3);
  Cp(t, 6, 6, 6);
  t.push_back(1);
  ASSERT_TRUE(Zrle(fb, f, 4, 0, 3, 2, t));
  EXPECT_TRUE(PxIs(fb, 4, 1, 5, 5, 5));
  EXPECT_TRUE(PxIs(fb, 5, 1, 6, 6, 6));
  bad = t;
  bad[bad.size() - 1] = 2;  // run overshoots the tile
  EXPECT_FALSE(Zrle(fb, f, 4, 0, 3, 2, bad));
  bad = t;
  bad.pop_back();  // CPIXEL without run length
  EXPECT_FALSE(Zrle(fb, f, 4, 0, 3, 2, bad));
  bad = t;
  bad.push_back(0);  // spare byte after the last tile
  EXPECT_FALSE(Zrle(fb, f, 4, 0, 3, 2, bad));

  // Palette RLE (130: two colours): index 1 run 5, index 0 single.
  t = {130};
  Cp(t, 7, 7, 7);
  Cp(t, 8, 8, 8);
  t.push_back(0x81);
  t.push_back(4);
  t.push_back(0x00);
  ASSERT_TRUE(Zrle(fb, f, 10, 0, 3, 2, t));
  EXPECT_TRUE(PxIs(fb, 11, 1, 8, 8, 8));
  EXPECT_TRUE(PxIs(fb, 12, 1, 7, 7, 7));
  bad = t;
  bad[bad.size() - 1] = 0x02;  // index equal to the palette size
  EXPECT_FALSE(Zrle(fb, f, 10, 0, 3, 2, bad));

  for (uint8_t s : {uint8_t(17), uint8_t(127), uint8_t(129)}) {
    Bytes inv = {s, 0, 0, 0};
    EXPECT_FALSE(Zrle(fb, f, 0, 0, 1, 1, inv)) << int(s);
  }
  // Every strict prefix of a valid stream fails.
  t = {130};
  Cp(t, 7, 7, 7);
  Cp(t, 8, 8, 8);
  t.insert(t.end(), {0x81, 4, 0x00});
  for (size_t n = 1; n < t.size(); ++n)
    EXPECT_FALSE(Zrle(fb, f, 10, 0, 3, 2, Bytes(t.begin(), t.begin() + n))) << n;
}

TEST(RfbEncodings, ZrleFourByteFallbackAndRunLengths) {
  VRemoteFramebuffer fb;
  ASSERT_TRUE(fb.Reset(64, 64));
  VRfbPixelFormat f;
  // 2 x 1 raw tile with 4-byte CPIXELs: 1 + 8 bytes is invalid for 3-byte CPIXELs.
  Bytes t = {0, 1, 2, 3, 0, 4, 5, 6, 0};
  ASSERT_TRUE(Zrle(fb, f, 0, 0, 2, 1, t));
  EXPECT_TRUE(PxIs(fb, 0, 0, 1, 2, 3));
  EXPECT_TRUE(PxIs(fb, 1, 0, 4, 5, 6));
  // 3-byte reading wins when valid: 1 + 4 x 3 == 13 bytes, also 1 + 3 x 4.
  t = {0};
  for (int i = 0; i < 12; ++i) t.push_back(uint8_t(i + 1));
  ASSERT_TRUE(Zrle(fb, f, 0, 1, 4, 1, t));
  EXPECT_TRUE(PxIs(fb, 0, 1, 1, 2, 3));
  EXPECT_TRUE(PxIs(fb, 3, 1, 10, 11, 12));
  // A plain-RLE run of 4096 over a full tile: 1 + 255 x 16 + 15.
  t = {128};
  Cp(t, 9, 8, 7);
  for (int i = 0; i < 16; ++i) t.push_back(255);
  t.push_back(15);
  ASSERT_TRUE(Zrle(fb, f, 0, 0, 64, 64, t));
  EXPECT_TRUE(PxIs(fb, 63, 63, 9, 8, 7));
  t[t.size() - 1] = 16;
  EXPECT_FALSE(Zrle(fb, f, 0, 0, 64, 64, t));
  // Outside the image.
  t = {1};
  Cp(t, 1, 1, 1);
  EXPECT_FALSE(Zrle(fb, f, 64, 0, 1, 1, t));
  EXPECT_FALSE(Zrle(fb, f, 65535, 0, 2, 1, t));
  // Inflating past w x h x 6 + 64 KiB fails.
  Bytes huge(1 * 1 * 6 + 65536 + 1, 0);
  EXPECT_FALSE(Zrle(fb, f, 0, 0, 1, 1, huge));
}

// Raw, plain-RLE and palette-RLE tiles of pictures made of runs (lengths 1
// to 6, some of 60 to 600 that cross rows and tiles, some long enough for
// 255 bytes; or mostly runs of two or one) in 100 colours, written here by the RFC 6143 7.7.6 rules with
// 3- and 4-byte CPIXELs, into a rectangle with partial edge tiles. The picture is the oracle: every
// pixel inside matches, and every pixel outside keeps the idle colour.
TEST(RfbEncodings, ZrleRawAndRleTilesMatchThePicture) {
  const int fw = 160, fh = 90, rx = 3, ry = 5, rw = 150, rh = 70;
  uint32_t seed = 99;
  auto rnd = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  std::vector<uint32_t> colours(100);
  for (uint32_t& c : colours) c = rnd() & 0xffffff;
  // Pattern 0 mixes the run lengths; 1 is mostly runs of two pixels and 2
  // mostly single pixels (whole groups of equal short runs, as moving
  // pictures give), with an odd run now and then so that the groups start at
  // every offset from a row's or tile's end.
  for (int pattern : {0, 1, 2}) {
  std::vector<uint32_t> pic(size_t(rw) * rh);
  uint32_t previous = 0xffffffffu;
  for (size_t i = 0; i < pic.size();) {
    uint32_t colour = colours[rnd() % colours.size()];
    size_t run = rnd() % 8 == 0 ? 60 + rnd() % 540 : 1 + rnd() % 6;
    if (pattern != 0) {
      while (colour == previous) colour = colours[rnd() % colours.size()];
      uint32_t odd = rnd() % 64;
      run = odd == 0 ? 60 + rnd() % 540 : odd < 6 ? 1 + rnd() % 3 : size_t(pattern == 1 ? 2 : 1);
    }
    previous = colour;
    for (size_t k = 0; k < run && i < pic.size(); ++k) pic[i++] = colour;
  }
  for (int cps : {3, 4})
    for (int variant : {0, 1, 2}) {
      Bytes t;
      int tileNo = 0;
      for (int ty = 0; ty < rh; ty += 64)
        for (int tx = 0; tx < rw; tx += 64, ++tileNo) {
          int tw = std::min(64, rw - tx), th = std::min(64, rh - ty);
          std::vector<uint32_t> tile;
          for (int r = 0; r < th; ++r)
            for (int c = 0; c < tw; ++c) tile.push_back(pic[size_t(ty + r) * rw + tx + c]);
          auto put = [&](uint32_t v) {
            for (int k = 0; k < cps; ++k) t.push_back(uint8_t(k < 3 ? v >> (8 * k) : 0));
          };
          auto putLength = [&](size_t n) {  // a run of n + 1 pixels
            for (; n >= 255; n -= 255) t.push_back(255);
            t.push_back(uint8_t(n));
          };
          int kind = (tileNo + variant) % 3;
          if (kind == 0) {
            t.push_back(0);
            for (uint32_t v : tile) put(v);
          } else if (kind == 2) {
            std::vector<uint32_t> palette;
            for (uint32_t v : tile)
              if (std::find(palette.begin(), palette.end(), v) == palette.end()) palette.push_back(v);
            ASSERT_LE(palette.size(), 127u);
            ASSERT_GE(palette.size(), 2u);
            t.push_back(uint8_t(128 + palette.size()));
            for (uint32_t v : palette) put(v);
            for (size_t i = 0; i < tile.size();) {
              size_t j = i;
              while (j < tile.size() && tile[j] == tile[i]) ++j;
              uint8_t index = uint8_t(std::find(palette.begin(), palette.end(), tile[i]) - palette.begin());
              t.push_back(uint8_t(index | (j - i > 1 ? 128 : 0)));
              if (j - i > 1) putLength(j - i - 1);
              i = j;
            }
          } else {
            t.push_back(128);
            for (size_t i = 0; i < tile.size();) {
              size_t j = i;
              while (j < tile.size() && tile[j] == tile[i]) ++j;
              put(tile[i]);
              putLength(j - i - 1);
              i = j;
            }
          }
        }
      VRemoteFramebuffer fb;
      ASSERT_TRUE(fb.Reset(fw, fh));
      VRfbPixelFormat f;
      ASSERT_TRUE(Zrle(fb, f, rx, ry, rw, rh, t)) << cps << " " << variant << " " << pattern;
      int wrong = 0;
      for (int y = 0; y < fh; ++y)
        for (int x = 0; x < fw; ++x) {
          bool inside = x >= rx && x < rx + rw && y >= ry && y < ry + rh;
          uint32_t v = inside ? pic[size_t(y - ry) * rw + (x - rx)] : 0;
          bool ok = inside ? PxIs(fb, x, y, uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16))
                           : memcmp(Px(fb, x, y), kIdle, 4) == 0;
          if (!ok && ++wrong <= 3)
            ADD_FAILURE() << "pixel " << x << "," << y << " cps " << cps << " pattern " << pattern;
        }
      EXPECT_EQ(wrong, 0);
      // The same stream one byte short, or with one byte more, fails.
      Bytes shorter(t.begin(), t.end() - 1), longer = t;
      longer.push_back(0);
      EXPECT_FALSE(Zrle(fb, f, rx, ry, rw, rh, shorter));
      EXPECT_FALSE(Zrle(fb, f, rx, ry, rw, rh, longer));
    }
  }
}

// Plain-RLE tiles of equal short runs (one or two pixels, and a few of
// three), each started by a run of 1 to 9 pixels so that the runs meet the
// row ends at every offset, in tiles of several widths: the picture the runs
// describe is the oracle, and the pixels right of the tile keep the idle
// colour.
TEST(RfbEncodings, ZrlePlainRleShortRunsAtEveryRowOffset) {
  struct Case {
    int width, height, run;
  };
  const Case cases[] = {{64, 64, 2}, {64, 5, 1}, {22, 7, 2}, {9, 4, 2}, {5, 6, 1}, {13, 3, 3}, {64, 3, 2}};
  for (const Case& c : cases)
    for (int prefix = 1; prefix <= 9; ++prefix) {
      const int pixels = c.width * c.height;
      std::vector<uint32_t> pic;
      Bytes t = {128};
      uint32_t colour = 0x102030u * uint32_t(prefix);
      for (int run = prefix; int(pic.size()) < pixels; run = c.run) {
        run = std::min(run, pixels - int(pic.size()));
        colour = colour * 2654435761u + 12345u;
        uint32_t v = colour & 0xffffff;
        pic.insert(pic.end(), size_t(run), v);
        Cp(t, uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16));
        t.push_back(uint8_t(run - 1));
      }
      VRemoteFramebuffer fb;
      ASSERT_TRUE(fb.Reset(c.width + 8, c.height));
      VRfbPixelFormat f;
      ASSERT_TRUE(Zrle(fb, f, 0, 0, c.width, c.height, t)) << c.width << "x" << c.height << " prefix " << prefix;
      int wrong = 0;
      for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width + 8; ++x) {
          uint32_t v = x < c.width ? pic[size_t(y) * c.width + x] : 0;
          bool ok = x < c.width ? PxIs(fb, x, y, uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16))
                                : memcmp(Px(fb, x, y), kIdle, 4) == 0;
          if (!ok && ++wrong <= 3)
            ADD_FAILURE() << "pixel " << x << "," << y << " in " << c.width << "x" << c.height << " runs of "
                          << c.run << " prefix " << prefix;
        }
      EXPECT_EQ(wrong, 0);
      // One pixel more in the last run passes the tile's end.
      t.back() = uint8_t(t.back() + 1);
      EXPECT_FALSE(Zrle(fb, f, 0, 0, c.width, c.height, t));
    }
}

TEST(RfbEncodings, RichCursor) {
  VRemoteFramebuffer fb;
  ASSERT_TRUE(fb.Reset(4, 4));
  VRfbPixelFormat f;
  Bytes px(16 * 16 * 4, 0);
  for (int i = 0; i < 256; ++i) px[i * 4] = uint8_t(i);
  Bytes mask(16 * 2, 0);
  mask[0] = 0x80;  // pixel (0,0)
  mask[3] = 0x01;  // pixel (15,1)
  ASSERT_TRUE(RfbDecodeRichCursor(fb, 20, 5, 16, 16, f, px.data(), int(px.size()), mask.data(), int(mask.size())));
  EXPECT_TRUE(fb.cursorValid);
  EXPECT_EQ(fb.cursorHotX, 0);
  EXPECT_EQ(fb.cursorHotY, 5);
  const uint8_t* c = fb.cursorPixels.Data();
  EXPECT_EQ(c[3], 255);
  EXPECT_EQ(c[4 + 3], 0);
  EXPECT_EQ(c[(16 + 15) * 4], 31);
  EXPECT_EQ(c[(16 + 15) * 4 + 3], 255);
  EXPECT_FALSE(RfbDecodeRichCursor(fb, 0, 0, 16, 16, f, px.data(), int(px.size()) - 1, mask.data(), int(mask.size())));
  EXPECT_FALSE(RfbDecodeRichCursor(fb, 0, 0, 16, 16, f, px.data(), int(px.size()), mask.data(), int(mask.size()) - 1));
  Bytes big(513 * 4, 0), bm(65, 0);
  EXPECT_FALSE(RfbDecodeRichCursor(fb, 0, 0, 513, 1, f, big.data(), int(big.size()), bm.data(), int(bm.size())));
  EXPECT_TRUE(fb.cursorValid);
  ASSERT_TRUE(RfbDecodeRichCursor(fb, 0, 0, 0, 0, f, nullptr, 0, nullptr, 0));
  EXPECT_FALSE(fb.cursorValid);
  EXPECT_EQ(fb.cursorWidth, 0);
}

Bytes Image(int w, int h, unsigned seed) {
  Bytes img(size_t(w) * h * 4);
  srand(seed);
  for (int i = 0; i < w * h; ++i) {
    // Blocks of colour so that runs, solid tiles and noise all appear.
    int x = i % w, y = i / w;
    uint8_t v = uint8_t((x / 7 + y / 5) * 40);
    if (y >= 64 && x < 64) v = 99;  // solid tile
    if (y < 8 && x >= 64) v = uint8_t(rand());
    img[i * 4] = v;
    img[i * 4 + 1] = uint8_t(v ^ 0x55);
    img[i * 4 + 2] = uint8_t(v + 3);
    img[i * 4 + 3] = 255;
  }
  return img;
}

TEST(RfbEncodings, RawEncoderLayouts) {
  const int w = 130, h = 70;
  Bytes img = Image(w, h, 3);
  VRfbPixelFormat native;
  VBytes raw = RfbEncodeRawRect(5, 6, w, h, native, img.data());
  VRfbRectHeader rh;
  ASSERT_TRUE(RfbParseRectHeader(raw.Data(), int(raw.Size()), &rh));
  EXPECT_EQ(rh.x, 5);
  EXPECT_EQ(rh.y, 6);
  EXPECT_EQ(rh.encoding, 0);
  ASSERT_EQ(raw.Size(), 12u + w * h * 4);
  EXPECT_EQ(0, memcmp(raw.Data() + 12, img.data(), img.size()));
  VRfbPixelFormat s;
  s.SetRgb565();
  VBytes r16 = RfbEncodeRawRect(0, 0, w, h, s, img.data());
  ASSERT_EQ(r16.Size(), 12u + w * h * 2);
  for (int i = 0; i < w * h; i += 97) {
    uint32_t v = uint32_t(r16.Data()[12 + i * 2]) | uint32_t(r16.Data()[13 + i * 2]) << 8;
    EXPECT_EQ(v >> 11, (img[i * 4 + 2] * 31u + 127) / 255) << i;
    EXPECT_EQ((v >> 5) & 63, (img[i * 4 + 1] * 63u + 127) / 255) << i;
    EXPECT_EQ(v & 31, (img[i * 4] * 31u + 127) / 255) << i;
  }
  EXPECT_EQ(RfbEncodeRawRect(0, 0, 0, h, s, img.data()).Size(), 0u);
  EXPECT_EQ(RfbEncodeRawRect(0, 0, w, h, s, nullptr).Size(), 0u);
}

TEST(RfbEncodings, EncoderZrleContinuingStream) {
  const int w = 130, h = 70;
  VRfbPixelFormat formats[3];
  formats[1].SetRgb565();
  formats[2].bigEndian = true;
  for (int fi = 0; fi < 3; ++fi) {
    const VRfbPixelFormat& f = formats[fi];
    VZlibStream serverStream;
    VRemoteFramebuffer zfb, rfb;
    ASSERT_TRUE(zfb.Reset(w, h));
    ASSERT_TRUE(rfb.Reset(w, h));
    for (int round = 0; round < 3; ++round) {
      Bytes img = Image(w, h, unsigned(round + 10 * fi));
      VBytes raw = RfbEncodeRawRect(0, 0, w, h, f, img.data());
      ASSERT_TRUE(RfbDecodeRaw(rfb, 0, 0, w, h, f, raw.Data() + 12, int(raw.Size()) - 12));
      VBytes z = RfbEncodeZrleRect(0, 0, w, h, f, img.data(), serverStream);
      ASSERT_GT(z.Size(), 16u);
      ASSERT_TRUE(RfbDecodeZrle(zfb, 0, 0, w, h, f, z.Data() + 16, int(z.Size()) - 16)) << fi << " " << round;
      EXPECT_EQ(Snapshot(zfb), Snapshot(rfb)) << fi << " " << round;
    }
  }
}

TEST(RfbEncodings, EncoderZrleRows) {
  VRfbPixelFormat f;
  Bytes img(64 * 64 * 4);
  for (size_t i = 0; i < img.size(); i += 4) img[i] = 1, img[i + 1] = 2, img[i + 2] = 3, img[i + 3] = 255;
  VZlibStream s;
  VBytes z = RfbEncodeZrleRect(0, 0, 64, 64, f, img.data(), s);
  VZlibStream d;
  VBytes out;
  ASSERT_TRUE(d.Inflate(z.Data() + 16, int(z.Size()) - 16, out, 0));
  EXPECT_EQ(Bytes(out.Data(), out.Data() + out.Size()), (Bytes{1, 1, 2, 3}));
  // A 64 x 5 tile: 256 equal pixels, then 64 others.
  Bytes img2(64 * 5 * 4, 0);
  for (int i = 0; i < 64 * 5; ++i) {
    uint8_t v = i < 256 ? 9 : 7;
    img2[i * 4] = v;
    img2[i * 4 + 3] = 255;
  }
  VZlibStream s2, d2;
  VBytes z2 = RfbEncodeZrleRect(0, 0, 64, 5, f, img2.data(), s2);
  VBytes out2;
  ASSERT_TRUE(d2.Inflate(z2.Data() + 16, int(z2.Size()) - 16, out2, 0));
  EXPECT_EQ(Bytes(out2.Data(), out2.Data() + out2.Size()), (Bytes{128, 9, 0, 0, 255, 0, 7, 0, 0, 63}));
  EXPECT_EQ(RfbEncodeZrleRect(0, 0, 0, 5, f, img2.data(), s2).Size(), 0u);
  EXPECT_EQ(RfbEncodeZrleRect(0, 0, 5, 5, f, nullptr, s2).Size(), 0u);
}

TEST(RfbEncodings, EncoderCursor) {
  VRfbPixelFormat f;
  f.SetRgb565();
  Bytes img(9 * 2 * 4, 0);
  for (int i = 0; i < 18; ++i) {
    img[i * 4 + 2] = 255;
    img[i * 4 + 3] = (i % 3 == 0) ? 200 : 100;
  }
  VBytes c = RfbEncodeCursorRect(3, 1, 9, 2, f, img.data());
  ASSERT_EQ(c.Size(), 12u + 2 * (2 + 2 * 9));
  VRfbRectHeader rh;
  ASSERT_TRUE(RfbParseRectHeader(c.Data(), int(c.Size()), &rh));
  EXPECT_EQ(rh.encoding, -239);
  EXPECT_EQ(rh.x, 3);
  VRemoteFramebuffer fb;
  const uint8_t* p = c.Data() + 12;
  ASSERT_TRUE(RfbDecodeRichCursor(fb, rh.x, rh.y, 9, 2, f, p, 36, p + 36, 4));
  for (int i = 0; i < 18; ++i) {
    EXPECT_EQ(fb.cursorPixels.Data()[i * 4 + 2], 255);
    EXPECT_EQ(fb.cursorPixels.Data()[i * 4 + 3], (i % 3 == 0) ? 255 : 0) << i;
  }
  EXPECT_EQ(RfbEncodeCursorRect(0, 0, 0, 0, f, nullptr).Size(), 12u);
}

// Hextile tile sizes as RFC 6143 section 7.7.4 lays a tile out: the
// subencoding byte, optional background and foreground pixels, then a count
// and 2 or (bytes-per-pixel + 2) bytes per subrectangle.
TEST(RfbEncodings, HextileTileLengthFollowsTheFields) {
  struct Row {
    Bytes tile;  // the bytes read so far
    int tw, th, bpp;
    int want;
  } rows[] = {
      {{0x00}, 16, 16, 4, 1},                   // nothing but the background
      {{0x01}, 16, 16, 4, 1 + 1024},            // Raw, full tile
      {{0x1f}, 3, 5, 2, 1 + 30},                // Raw wins over every other bit
      {{0x02}, 16, 16, 4, 5},
      {{0x06}, 16, 16, 2, 5},
      {{0x08}, 16, 16, 4, 2},                   // count not read yet
      {{0x08, 7}, 16, 16, 4, 2 + 14},
      {{0x18, 255}, 16, 16, 4, 2 + 255 * 6},
      {{0x1e}, 16, 16, 4, 10},                  // background, foreground, count
      {{0x1e, 1, 2, 3, 4, 5, 6, 7, 8, 255}, 16, 16, 4, kRfbHextileMaxTileBytes},
      {{0x1a, 1, 2, 255}, 16, 16, 2, 4 + 255 * 4},
      {{0x08, 9}, 16, 16, 1, 2 + 18},
      {{0x00}, 0, 16, 4, -1},
      {{0x00}, 16, 17, 4, -1},
      {{0x00}, 16, 16, 5, -1},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(RfbHextileTileLength(r.tile.data(), int(r.tile.size()), r.tw, r.th, r.bpp), r.want)
        << int(r.tile[0]) << " of " << r.tile.size();
    EXPECT_LE(r.want, kRfbHextileMaxTileBytes);
  }
  EXPECT_EQ(RfbHextileTileLength(nullptr, 1, 16, 16, 4), -1);
  uint8_t b = 0;
  EXPECT_EQ(RfbHextileTileLength(&b, 0, 16, 16, 4), -1);
}

// The largest tile any field can announce: 255 coloured 1x1 subrectangles.
// Each pixel gets its own colour; pixel (15, 15) keeps the background.
TEST(RfbEncodings, HextileTileOf255ColouredSubrectangles) {
  for (int depth : {32, 16}) {
    SCOPED_TRACE(depth);
    VRfbPixelFormat f;
    if (depth == 16) f.SetRgb565();
    const int bpp = f.BytesPerPixel();
    Bytes tile = {0x1a};
    // Background: blue at full scale in both formats.
    uint32_t bg = depth == 32 ? 0x0000ffu : 0x001fu;
    for (int i = 0; i < bpp; ++i) tile.push_back(uint8_t(bg >> (8 * i)));
    tile.push_back(255);
    std::vector<uint32_t> colours;
    for (int i = 0; i < 255; ++i) {
      // Red and green ramps at full scale of each format.
      uint32_t r = depth == 32 ? uint32_t(i) : uint32_t(i % 32), g = depth == 32 ? uint32_t(255 - i) : uint32_t(i % 64);
      uint32_t v = depth == 32 ? (r << 16 | g << 8) : (r << 11 | g << 5);
      colours.push_back(v);
      for (int k = 0; k < bpp; ++k) tile.push_back(uint8_t(v >> (8 * k)));
      tile.push_back(uint8_t((i % 16) << 4 | (i / 16)));
      tile.push_back(0x00);
    }
    ASSERT_EQ(int(tile.size()), RfbHextileTileLength(tile.data(), int(tile.size()), 16, 16, bpp));
    VRemoteFramebuffer fb;
    ASSERT_TRUE(fb.Reset(40, 40));
    VRfbHextileColours c;
    ASSERT_TRUE(RfbDecodeHextileTile(fb, 20, 10, 16, 16, f, tile.data(), int(tile.size()), c));
    auto scale = [](uint32_t v, uint32_t max) { return uint8_t((v * 255 + max / 2) / max); };
    for (int i = 0; i < 255; ++i) {
      int x = i % 16, y = i / 16;
      uint32_t v = colours[size_t(i)];
      uint8_t r = depth == 32 ? uint8_t(v >> 16) : scale(v >> 11, 31);
      uint8_t g = depth == 32 ? uint8_t(v >> 8) : scale((v >> 5) & 63, 63);
      ASSERT_TRUE(PxIs(fb, 20 + x, 10 + y, 0, g, r)) << i;
    }
    EXPECT_TRUE(PxIs(fb, 35, 25, 255, 0, 0));
    EXPECT_TRUE(PxIs(fb, 19, 10, kIdle[0], kIdle[1], kIdle[2]));
    // Coloured subrectangles leave the foreground alone.
    EXPECT_EQ(Bytes(c.foreground, c.foreground + 4), (Bytes{255, 255, 255, 255}));
    EXPECT_EQ(Bytes(c.background, c.background + 4), (Bytes{255, 0, 0, 255}));

    // Every strict prefix, and the tile with one byte more, is refused.
    for (size_t n = 1; n < tile.size(); n += (n < 20 ? 1 : 97))
      EXPECT_FALSE(RfbDecodeHextileTile(fb, 20, 10, 16, 16, f, tile.data(), int(n), c)) << n;
    tile.push_back(0);
    EXPECT_FALSE(RfbDecodeHextileTile(fb, 20, 10, 16, 16, f, tile.data(), int(tile.size()), c));
  }
}

TEST(RfbEncodings, HextileTileRefusals) {
  VRfbPixelFormat f;
  VRemoteFramebuffer fb;
  ASSERT_TRUE(fb.Reset(32, 32));
  VRfbHextileColours c;
  const Bytes past = {0x08, 1, 0xf0, 0x10};  // x 15, width 2 in a 16-wide tile
  EXPECT_FALSE(RfbDecodeHextileTile(fb, 0, 0, 16, 16, f, past.data(), int(past.size()), c));
  const Bytes below = {0x08, 1, 0x0c, 0x03};  // y 12, height 4 in a 15-high tile
  EXPECT_FALSE(RfbDecodeHextileTile(fb, 0, 0, 16, 15, f, below.data(), int(below.size()), c));
  EXPECT_TRUE(RfbDecodeHextileTile(fb, 0, 0, 16, 16, f, below.data(), int(below.size()), c));
  const Bytes plain = {0x00};
  EXPECT_FALSE(RfbDecodeHextileTile(fb, 17, 0, 16, 16, f, plain.data(), 1, c));  // leaves the image
  EXPECT_FALSE(RfbDecodeHextileTile(fb, 0, 0, 17, 16, f, plain.data(), 1, c));
  EXPECT_FALSE(RfbDecodeHextileTile(fb, 0, 0, 16, 16, f, plain.data(), 0, c));
  EXPECT_FALSE(RfbDecodeHextileTile(fb, 0, 0, 16, 16, f, nullptr, 1, c));
}

// A whole rectangle: tiles walk rows from the top, edge tiles are cut, the
// colours carry from tile to tile and a Raw tile leaves them alone.
TEST(RfbEncodings, HextileRectangleWalksTheTiles) {
  VRfbPixelFormat f;
  VRemoteFramebuffer fb;
  ASSERT_TRUE(fb.Reset(40, 40));
  Bytes d;
  auto px = [&d](uint8_t b, uint8_t g, uint8_t r) { d.insert(d.end(), {b, g, r, 0}); };
  d.push_back(0x02);  // 16x16: background red
  px(0, 0, 200);
  d.push_back(0x01);  // 1x16: Raw green
  for (int i = 0; i < 16; ++i) px(0, 200, 0);
  d.push_back(0x00);  // 16x1: the red background carries over the Raw tile
  d.push_back(0x0c);  // 1x1: foreground blue, one subrectangle
  px(200, 0, 0);
  d.insert(d.end(), {1, 0x00, 0x00});
  d.push_back(0xee);  // not read: past the rectangle
  int used = 0;
  ASSERT_TRUE(RfbDecodeHextile(fb, 2, 3, 17, 17, f, d.data(), int(d.size()), &used));
  EXPECT_EQ(used, int(d.size()) - 1);
  EXPECT_TRUE(PxIs(fb, 2, 3, 0, 0, 200));
  EXPECT_TRUE(PxIs(fb, 17, 18, 0, 0, 200));
  EXPECT_TRUE(PxIs(fb, 18, 3, 0, 200, 0));
  EXPECT_TRUE(PxIs(fb, 18, 18, 0, 200, 0));
  EXPECT_TRUE(PxIs(fb, 2, 19, 0, 0, 200));
  EXPECT_TRUE(PxIs(fb, 17, 19, 0, 0, 200));
  EXPECT_TRUE(PxIs(fb, 18, 19, 200, 0, 0));
  EXPECT_TRUE(PxIs(fb, 19, 19, kIdle[0], kIdle[1], kIdle[2]));
  // Every strict prefix of the rectangle is refused.
  for (int n = 0; n < int(d.size()) - 1; ++n)
    EXPECT_FALSE(RfbDecodeHextile(fb, 2, 3, 17, 17, f, d.data(), n, nullptr)) << n;
  EXPECT_TRUE(RfbDecodeHextile(fb, 2, 3, 0, 17, f, nullptr, 0, nullptr));
  EXPECT_FALSE(RfbDecodeHextile(fb, 30, 30, 17, 17, f, d.data(), int(d.size()), nullptr));
}

TEST(RfbEncodings, RandomPayloadsNeverCrash) {
  srand(11);
  VRfbPixelFormat formats[3];
  formats[1].SetRgb565();
  formats[2].SetTrueColour32(24);
  formats[2].bigEndian = true;
  VRemoteFramebuffer fb;
  ASSERT_TRUE(fb.Reset(100, 80));
  for (int i = 0; i < 3000; ++i) {
    const VRfbPixelFormat& f = formats[i % 3];
    int n = rand() % 300;
    Bytes d(static_cast<size_t>(n), uint8_t(0));
    for (auto& b : d) b = uint8_t(rand());
    int x = rand() % 120 - 10, y = rand() % 100 - 10, w = rand() % 90, h = rand() % 90;
    const uint8_t* p = n ? d.data() : nullptr;
    // Random bytes: each decoder may take or refuse them, never crash.
    (void)RfbDecodeRaw(fb, x, y, w, h, f, p, n);
    (void)RfbDecodeRre(fb, x, y, w, h, f, p, n);
    (void)RfbDecodeZlib(fb, x, y, w, h, f, p, n);
    (void)RfbDecodeZrle(fb, x, y, w, h, f, p, n);
    if (w > 0 && h > 0) (void)RfbDecodeZrleTiles(fb, 0, 0, w % 80 + 1, h % 80 + 1, f, p, n, 3 + (i & 1));
    (void)RfbDecodeRichCursor(fb, x, y, w % 20, h % 20, f, p, n, p, n);
    (void)RfbDecodeHextile(fb, x, y, w, h, f, p, n, nullptr);
  }
  EXPECT_EQ(fb.pixels.Size(), 100u * 80 * 4);
}

}  // namespace
