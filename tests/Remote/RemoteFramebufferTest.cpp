// Remote framebuffer geometry operations and RFB pixel-format conversions.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "VRemoteFramebuffer.h"

using namespace velmo;

namespace {

const uint8_t* Px(const VRemoteFramebuffer& fb, int x, int y) {
  return fb.pixels.Data() + (size_t(y) * fb.width + x) * 4;
}

void Paint(VRemoteFramebuffer& fb) {
  uint8_t* p = fb.MutablePixels();
  for (int i = 0; i < fb.width * fb.height; ++i) {
    p[i * 4] = uint8_t(i);
    p[i * 4 + 1] = uint8_t(i >> 8);
    p[i * 4 + 2] = uint8_t(i * 7);
    p[i * 4 + 3] = 255;
  }
}

TEST(RemoteFramebuffer, ResetFillsIdleColourAndRefusesBadSizes) {
  VRemoteFramebuffer fb;
  EXPECT_EQ(fb.width, 0);
  ASSERT_TRUE(fb.Reset(1, 1));
  EXPECT_EQ(0, memcmp(Px(fb, 0, 0), "\x1c\x14\x10\xff", 4));
  ASSERT_TRUE(fb.Reset(3, 2));
  Paint(fb);
  std::vector<uint8_t> before(fb.pixels.Data(), fb.pixels.Data() + fb.pixels.Size());
  const int bad[][2] = {{0, 10}, {16385, 1}, {1, 16385}, {-1, 5}, {5, -1}};
  for (auto& b : bad) {
    EXPECT_FALSE(fb.Reset(b[0], b[1])) << b[0] << "x" << b[1];
    EXPECT_EQ(fb.width, 3);
    EXPECT_EQ(0, memcmp(fb.pixels.Data(), before.data(), before.size()));
  }
  // A Reset starts both zlib streams afresh.
  uint8_t some[5] = {1, 2, 3, 4, 5};
  fb.zlibStream.AppendWindow(some, 5);
  fb.zrleStream.AppendWindow(some, 5);
  ASSERT_TRUE(fb.Reset(2, 2));
  EXPECT_EQ(fb.zlibStream.WindowLength(), 0);
  EXPECT_EQ(fb.zrleStream.WindowLength(), 0);
}

TEST(RemoteFramebuffer, ResizeKeepsTopLeft) {
  VRemoteFramebuffer fb;
  ASSERT_TRUE(fb.Reset(4, 4));
  Paint(fb);
  std::vector<uint8_t> old(fb.pixels.Data(), fb.pixels.Data() + fb.pixels.Size());
  ASSERT_TRUE(fb.Resize(4, 4));
  EXPECT_EQ(0, memcmp(fb.pixels.Data(), old.data(), old.size()));
  ASSERT_TRUE(fb.Resize(2, 6));
  EXPECT_EQ(fb.pixels.Size(), 2u * 6 * 4);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 2; ++x) {
      if (y < 4)
        EXPECT_EQ(0, memcmp(Px(fb, x, y), &old[(y * 4 + x) * 4], 4));
      else
        EXPECT_EQ(0, memcmp(Px(fb, x, y), "\0\0\0\0", 4));
    }
  EXPECT_FALSE(fb.Resize(0, 3));
  EXPECT_EQ(fb.width, 2);
}

TEST(RemoteFramebuffer, CopyRectBoundsAndOverlap) {
  VRemoteFramebuffer fb;
  ASSERT_TRUE(fb.Reset(10, 12));
  Paint(fb);
  EXPECT_TRUE(fb.CopyRect(-5, -5, 0, 3, -1, -1));
  EXPECT_TRUE(fb.CopyRect(0, 0, 3, 0, -1, -1));
  EXPECT_TRUE(fb.CopyRect(7, 9, 3, 3, 0, 0));   // touches the right and bottom edges
  EXPECT_FALSE(fb.CopyRect(8, 9, 3, 3, 0, 0));  // one pixel beyond
  EXPECT_FALSE(fb.CopyRect(0, 0, 3, 3, 0, 10));
  EXPECT_FALSE(fb.CopyRect(0, 0, 11, 1, 0, 0));
  EXPECT_FALSE(fb.CopyRect(-1, 0, 1, 1, 0, 0));

  for (int dir = 0; dir < 2; ++dir) {
    Paint(fb);
    int srcY = dir ? 4 : 0, dstY = dir ? 0 : 4;
    std::vector<uint8_t> ref(fb.pixels.Data(), fb.pixels.Data() + fb.pixels.Size());
    std::vector<uint8_t> tmp(6 * 8 * 4);
    for (int r = 0; r < 8; ++r) memcpy(&tmp[r * 24], &ref[((srcY + r) * 10 + 1) * 4], 24);
    for (int r = 0; r < 8; ++r) memcpy(&ref[((dstY + r) * 10 + 3) * 4], &tmp[r * 24], 24);
    ASSERT_TRUE(fb.CopyRect(3, dstY, 6, 8, 1, srcY));
    EXPECT_EQ(0, memcmp(fb.pixels.Data(), ref.data(), ref.size())) << dir;
  }
}

TEST(RemoteFramebuffer, FillRectClips) {
  VRemoteFramebuffer fb;
  ASSERT_TRUE(fb.Reset(8, 8));
  const uint8_t c[3] = {1, 2, 3};
  fb.FillRect(-5, -5, 10, 10, c);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      bool in = x < 5 && y < 5;
      EXPECT_EQ(0, memcmp(Px(fb, x, y), in ? "\1\2\3\xff" : "\x1c\x14\x10\xff", 4)) << x << "," << y;
    }
  fb.FillRect(6, 6, 0x7fffffff, 0x7fffffff, c);  // sums past 2^31 clip safely
  EXPECT_EQ(0, memcmp(Px(fb, 7, 7), "\1\2\3\xff", 4));
  fb.FillRect(8, 0, 5, 5, c);
  fb.FillRect(0, 0, 5, 5, nullptr);
  VRemoteFramebuffer empty;
  empty.FillRect(0, 0, 5, 5, c);
}

TEST(RfbPixelFormat, DefaultsAndPresets) {
  VRfbPixelFormat f;
  EXPECT_EQ(f.bitsPerPixel, 32);
  EXPECT_EQ(f.depth, 24);
  EXPECT_TRUE(f.IsNative32());
  EXPECT_EQ(f.CPixelSize(), 3);
  f.SetRgb565();
  EXPECT_EQ(f.BytesPerPixel(), 2);
  EXPECT_EQ(f.CPixelSize(), 2);
  EXPECT_FALSE(f.IsNative32());
  f.SetTrueColour32(32);
  EXPECT_TRUE(f.IsNative32());
  EXPECT_EQ(f.CPixelSize(), 4);  // depth above 24
}

TEST(RfbPixelFormat, ParseWire) {
  VRfbPixelFormat f;
  uint8_t w[16] = {16, 16, 1, 1, 0, 31, 0, 63, 0, 31, 11, 5, 0, 0, 0, 0};
  ASSERT_TRUE(f.ParseWire(w));
  EXPECT_EQ(f.bitsPerPixel, 16);
  EXPECT_TRUE(f.bigEndian);
  EXPECT_EQ(f.greenMax, 63);
  uint8_t back[16];
  f.WriteWire(back);
  EXPECT_EQ(0, memcmp(back, w, 16));
  w[2] = 7;  // any non-zero byte is true
  ASSERT_TRUE(f.ParseWire(w));
  EXPECT_TRUE(f.bigEndian);
  uint8_t w24[16] = {24, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0};
  VRfbPixelFormat g;
  EXPECT_FALSE(g.ParseWire(w24));
  EXPECT_EQ(g.bitsPerPixel, 32);
  EXPECT_FALSE(g.ParseWire(nullptr));
  uint8_t w32[16] = {32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 32, 8, 0};
  EXPECT_FALSE(g.ParseWire(w32));
  EXPECT_EQ(g.redShift, 32);  // stored although refused
}

TEST(RfbPixelFormat, CPixelSizeRows) {
  struct Row {
    uint8_t bpp, depth;
    uint16_t max;
    uint8_t rs, gs, bs;
    int expect;
  } rows[] = {
      {32, 24, 255, 16, 8, 0, 3}, {32, 24, 255, 24, 16, 8, 3}, {32, 24, 255, 0, 8, 24, 4},
      {16, 16, 31, 11, 5, 0, 2},  {8, 8, 7, 0, 3, 6, 1},        {32, 32, 255, 16, 8, 0, 4},
  };
  for (auto& r : rows) {
    VRfbPixelFormat f;
    f.bitsPerPixel = r.bpp;
    f.depth = r.depth;
    f.redMax = f.greenMax = f.blueMax = r.max;
    f.redShift = r.rs;
    f.greenShift = r.gs;
    f.blueShift = r.bs;
    EXPECT_EQ(f.CPixelSize(), r.expect) << int(r.rs) << "/" << int(r.gs) << "/" << int(r.bs);
  }
}

TEST(RfbPixelFormat, ReadWriteCPixelRoundTrip) {
  for (int be = 0; be < 2; ++be)
    for (int hi = 0; hi < 2; ++hi) {
      VRfbPixelFormat f;
      f.bigEndian = be;
      if (hi) {
        f.redShift = 24;
        f.greenShift = 16;
        f.blueShift = 8;
      }
      uint32_t v = f.PackBgr(0x12, 0x34, 0x56);
      uint8_t buf[4];
      f.WriteCPixel(v, buf, 3);
      EXPECT_EQ(f.ReadCPixel(buf, 3), v) << be << hi;
      f.WriteCPixel(v, buf, 4);
      EXPECT_EQ(f.ReadCPixel(buf, 4), v);
      EXPECT_EQ(f.ReadPixel(buf), v);
      uint8_t bgra[4];
      f.PixelToBgra(v, bgra);
      EXPECT_EQ(0, memcmp(bgra, "\x12\x34\x56\xff", 4)) << be << hi;
    }
  VRfbPixelFormat f;
  uint8_t le3[3] = {0x56, 0x34, 0x12};
  EXPECT_EQ(f.ReadCPixel(le3, 3), 0x123456u);
  EXPECT_EQ(f.ReadPixel(nullptr), 0u);
  EXPECT_EQ(f.ReadCPixel(nullptr, 3), 0u);
}

TEST(RfbPixelFormat, Rgb565AndColourMap) {
  VRfbPixelFormat f;
  f.SetRgb565();
  uint8_t o[4];
  f.PixelToBgra(0xFFFF, o);
  EXPECT_EQ(0, memcmp(o, "\xff\xff\xff\xff", 4));
  f.PixelToBgra(15u << 11, o);
  EXPECT_EQ(o[2], 123);
  EXPECT_EQ(o[1], 0);
  EXPECT_EQ(f.PackBgr(255, 255, 255), 0xFFFFu);
  EXPECT_EQ(f.PackBgr(0, 0, 255), 31u << 11);
  uint8_t le[2] = {0x1f, 0xf8};
  EXPECT_EQ(f.ReadPixel(le), 0xf81fu);
  f.bigEndian = true;
  EXPECT_EQ(f.ReadPixel(le), 0x1ff8u);
  VRfbPixelFormat m;
  m.trueColour = false;
  m.bitsPerPixel = 8;
  m.PixelToBgra(0x1234, o);
  EXPECT_EQ(0, memcmp(o, "\x34\x34\x34\xff", 4));
  m.bitsPerPixel = 32;
  m.PixelToBgra(0x1277, o);
  EXPECT_EQ(0, memcmp(o, "\x77\x77\x77\xff", 4));
  m.PixelToBgra(0, nullptr);
}

TEST(RfbPixelFormat, EncodePixels) {
  const uint8_t img[8] = {1, 2, 3, 9, 250, 128, 4, 7};
  VRfbPixelFormat f;
  VBytes n = f.EncodePixels(2, 1, img);
  ASSERT_EQ(n.Size(), 8u);
  EXPECT_EQ(0, memcmp(n.Data(), img, 8));
  f.SetRgb565();
  VBytes s = f.EncodePixels(2, 1, img);
  ASSERT_EQ(s.Size(), 4u);
  EXPECT_EQ(f.ReadPixel(s.Data()), f.PackBgr(1, 2, 3));
  EXPECT_EQ(f.ReadPixel(s.Data() + 2), f.PackBgr(250, 128, 4));
  VRfbPixelFormat b;
  b.bigEndian = true;
  VBytes be = b.EncodePixels(1, 1, img);
  ASSERT_EQ(be.Size(), 4u);
  EXPECT_EQ(0, memcmp(be.Data(), "\x00\x03\x02\x01", 4));
  EXPECT_EQ(f.EncodePixels(0, 5, img).Size(), 0u);
  EXPECT_EQ(f.EncodePixels(65536, 5, img).Size(), 0u);  // width taken as 16 bits: 0
}

}  // namespace
