// RDP bitmap codecs: pixel expansion, raw bitmaps, interleaved RLE (one hand
// row per order family, MS-RDPBCGR 2.2.9.1.1.3.1.2.4) and planar bitmaps
// (MS-RDPEGDI 2.2.2.5.1), including truncated and undefined input; and the
// tiles FreeRDP 2's encoders made, with what FreeRDP's decoders made of them
// (tools/testdata/rdp_codec_cases.py), on both builds.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "TestPaths.h"
#include "VRdpBitmap.h"

using Bytes = std::vector<uint8_t>;
using Pixels = std::vector<uint32_t>;

namespace {

TEST(RdpCodecs, ExpandHighColour) {
  struct Row {
    uint32_t value;
    int bpp;
    uint32_t want;
  } rows[] = {{0xF800, 16, 0xFFFF0000}, {0x07E0, 16, 0xFF00FF00}, {0x001F, 16, 0xFF0000FF},
              {0x7C00, 15, 0xFFFF0000}, {0x03E0, 15, 0xFF00FF00}, {0x80, 8, 0xFF808080},
              {0x123456, 24, 0xFF123456}, {0xAA123456, 32, 0xFF123456}, {0x8410, 16, 0xFF848284}};
  for (const Row& r : rows) EXPECT_EQ(velmo::RdpExpandHighColour(r.value, r.bpp), r.want) << r.value;
}

TEST(RdpCodecs, RawBitmapBottomUp) {
  const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  Pixels out(4);
  ASSERT_TRUE(velmo::RdpDecodeRawBitmap(data.data(), int(data.size()), 2, 2, 24, out.data(), 2));
  EXPECT_EQ(out, (Pixels{0xFF090807, 0xFF0C0B0A, 0xFF030201, 0xFF060504}));
  EXPECT_FALSE(velmo::RdpDecodeRawBitmap(data.data(), 11, 2, 2, 24, out.data(), 2));
  EXPECT_FALSE(velmo::RdpDecodeRawBitmap(data.data(), 12, 2, 2, 12, out.data(), 2));
  EXPECT_FALSE(velmo::RdpDecodeRawBitmap(data.data(), 12, 8193, 1, 8, out.data(), 8193));
  EXPECT_FALSE(velmo::RdpDecodeRawBitmap(data.data(), 12, 2, 2, 24, out.data(), 1));
}

constexpr uint32_t W = 0xFFFFFFFF, K = 0xFF000000;

TEST(RdpCodecs, InterleavedOrders) {
  // Single rows unless noted; 24 bpp colours are written B, G, R.
  struct Row {
    const char* name;
    int width, height, bpp;
    Bytes data;
    Pixels want;  // top-down
  } rows[] = {
      {"white then nothing", 2, 1, 16, {0xFD}, {W, K}},
      {"black, white", 2, 1, 24, {0xFE, 0xFD}, {K, W}},
      {"colour run", 4, 1, 16, {0x64, 0x1F, 0x00}, {0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF}},
      {"colour run, extended length", 33, 1, 8, {0x60, 0x01, 0x40}, Pixels(33, 0xFF404040)},
      {"fg run in the first row is the foreground", 3, 1, 24, {0x23}, {W, W, W}},
      {"set-fg fg run (lite)", 2, 1, 24, {0xC2, 0x33, 0x22, 0x11}, {0xFF112233, 0xFF112233}},
      {"set-fg fg run, extended", 17, 1, 24, {0xC0, 0x01, 0x33, 0x22, 0x11}, Pixels(17, 0xFF112233)},
      {"fg/bg image, mask LSB first", 8, 1, 24, {0x41, 0x05}, {W, K, W, K, K, K, K, K}},
      {"fg/bg image, extended count", 3, 1, 24, {0x40, 0x02, 0x06}, {K, W, W}},
      {"special 0xF9 and 0xFA", 16, 1, 24, {0xF9, 0xFA}, {W, W, K, K, K, K, K, K, W, K, W, K, K, K, K, K}},
      {"dithered run", 4, 1, 24, {0xE2, 1, 0, 0, 2, 0, 0}, {0xFF000001, 0xFF000002, 0xFF000001, 0xFF000002}},
      {"mega colour run", 3, 1, 24, {0xF3, 0x03, 0x00, 9, 9, 9}, Pixels(3, 0xFF090909)},
      {"mega colour image", 2, 1, 24, {0xF4, 0x02, 0x00, 1, 0, 0, 2, 0, 0}, {0xFF000001, 0xFF000002}},
      {"mega set-fg fg run", 2, 1, 24, {0xF6, 0x02, 0x00, 5, 0, 0}, {0xFF000005, 0xFF000005}},
      {"bg run copies the row above",
       2, 2, 24, {0x82, 1, 0, 0, 2, 0, 0, 0x02}, {0xFF000001, 0xFF000002, 0xFF000001, 0xFF000002}},
      {"bg run after bg run inserts a foreground pixel",
       2, 2, 24, {0x82, 1, 0, 0, 2, 0, 0, 0x01, 0x01}, {0xFF000001, 0xFFFFFFFD, 0xFF000001, 0xFF000002}},
      {"fg run below a row XORs it", 2, 2, 24, {0xC2, 0xF0, 0, 0, 0x22}, {0xFF000000, 0xFF000000, 0xFF0000F0,
                                                                          0xFF0000F0}},
      // The first scanline ends when an order starts beyond it: a background
      // run there owes no foreground pixel to a run before it, and an order
      // that crosses the boundary counts the row above as 0 to its end.
      {"bg run beyond the first scanline inserts nothing", 4, 2, 24, {0x04, 0x04}, Pixels(8, K)},
      {"bg runs on the first scanline, then one beyond it", 4, 2, 24, {0x02, 0x02, 0x04}, {K, K, W, K, K, K, W, K}},
      {"one bg run over both rows", 4, 2, 24, {0x08}, Pixels(8, K)},
      {"fg/bg image crossing the first scanline", 4, 2, 15, {0x41, 0x73}, {W, W, W, K, W, W, K, K}},
      {"fg run crossing the first scanline", 2, 2, 24, {0x23, 0x01}, Pixels(4, W)},
      {"compressed data header skipped", 2, 1, 16, {0, 0, 1, 0, 2, 0, 0, 0, 0xFD}, {W, K}},
      {"runs past the buffer are cut", 2, 1, 24, {0x25}, {W, W}},
      {"extension byte missing: no pixels", 2, 1, 24, {0x20}, {K, K}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Pixels out(size_t(r.width) * r.height, 0x12345678);
    ASSERT_TRUE(velmo::RdpDecodeInterleavedRle(r.data.data(), int(r.data.size()), r.width, r.height, r.bpp,
                                               out.data(), r.width));
    EXPECT_EQ(out, r.want);
  }
}

TEST(RdpCodecs, InterleavedFailures) {
  struct Row {
    const char* name;
    Bytes data;
    int bpp;
  } rows[] = {
      {"undefined 0xA5", {0xA5}, 24},     {"undefined 0xF5", {0xF5}, 24},
      {"undefined 0xFB", {0xFB}, 24},     {"undefined 0xFF", {0xFF}, 24},
      {"colour cut", {0x62, 0x01}, 16},   {"set-fg colour cut", {0xC1, 1, 2}, 24},
      {"dithered cut", {0xE1, 1, 2, 3, 4}, 24}, {"depth 12", {0xFD}, 12},
  };
  Pixels out(4);
  for (const Row& r : rows)
    EXPECT_FALSE(velmo::RdpDecodeInterleavedRle(r.data.data(), int(r.data.size()), 2, 2, r.bpp, out.data(), 2))
        << r.name;
}

TEST(RdpCodecs, Planar) {
  const uint32_t a = 0xFF100001, b = 0xFF0E0002;  // R 16 / 14, G 0, B 1 / 2
  // MS-RDPEGDI 3.1.9.2.3's worked example of one 6 x 3 plane: segments with
  // a run of the last raw value, an absolute first scan line, then deltas
  // (255 255 255 255 254 253 / 254 192 132 96 75 25 / 253 140 62 14 135 193).
  const Bytes example = {0x13, 0xFF, 0x20, 0xFE, 0xFD, 0x60, 0x01, 0x7D, 0xF5, 0xC2,
                         0x9A, 0x38, 0x60, 0x01, 0x67, 0x8B, 0xA3, 0x78, 0xAF};
  Bytes exampleRed = {0x30};
  exampleRed.insert(exampleRed.end(), example.begin(), example.end());
  for (int i = 0; i < 6; ++i) exampleRed.push_back(0x02);  // green and blue: one long run of 0 per row
  const uint8_t red[3][6] = {{253, 140, 62, 14, 135, 193}, {254, 192, 132, 96, 75, 25}, {255, 255, 255, 255, 254, 253}};
  Pixels exampleWant;
  for (const auto& row : red)
    for (uint8_t v : row) exampleWant.push_back(0xFF000000u | uint32_t(v) << 16);
  // A 17 x 2 picture: lines wider than 16 bytes take the wide paths of the
  // decoder, the 17th byte the narrow one.
  Bytes wide = {0x30};
  Pixels wideWant(34);
  for (int line = 0; line < 2; ++line) {
    Bytes coded;
    for (int i = 0; i < 17; ++i) coded.push_back(uint8_t(line == 0 ? i * 10 : (i % 2 ? 3 : 4)));
    wide.push_back(0xF0);
    wide.insert(wide.end(), coded.begin(), coded.begin() + 15);
    wide.push_back(0x20);
    wide.insert(wide.end(), coded.begin() + 15, coded.end());
  }
  for (int i = 0; i < 4; ++i) wide.push_back(0x02);
  for (int i = 0; i < 17; ++i) {
    wideWant[size_t(i)] = 0xFF000000u | uint32_t(uint8_t(i * 10 + (i % 2 ? -2 : 2))) << 16;  // top: second line
    wideWant[size_t(17 + i)] = 0xFF000000u | uint32_t(i * 10) << 16;
  }
  struct Row {
    const char* name;
    int width, height;
    Bytes data;
    bool ok;
    Pixels want;
  } rows[] = {
      {"17 wide", 17, 2, wide, true, wideWant},
      {"raw planes are the values", 2, 1, {0x20, 0x10, 0x0E, 0x00, 0x00, 0x01, 0x02}, true, {a, b}},
      {"raw with alpha plane", 2, 1, {0x00, 9, 9, 0x10, 0x0E, 0x00, 0x00, 0x01, 0x02}, true, {a, b}},
      {"RLE: runs repeat the last raw value, long runs take no extra byte", 4, 1,
       {0x30, 0x10, 0x07, 0x02, 0x02, 0x40, 1, 2, 3, 4}, true,
       {0xFF070001, 0xFF070002, 0xFF070003, 0xFF070004}},
      {"RLE: rows after the first add deltas", 2, 2,
       {0x30, 0x20, 0x10, 0x20, 0x20, 0x02, 0x03, 0x02, 0x02, 0x02, 0x02}, true,
       {0xFF110000, 0xFF1E0000, 0xFF100000, 0xFF200000}},
      {"worked example", 6, 3, exampleRed, true, exampleWant},
      // RLE data ending at a segment boundary: the rest of the (absolute)
      // first row stays 255.
      {"RLE cut at a boundary", 1, 1, {0x30, 0x10, 0x20}, true, {0xFF20FFFF}},
      {"raw plane short", 2, 1, {0x20, 0x10, 0x0E, 0x00, 0x00, 0x01}, false, {}},
      {"RLE raw byte missing", 2, 1, {0x30, 0x20, 0x20}, false, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Pixels out(size_t(r.width) * r.height);
    EXPECT_EQ(velmo::RdpDecodePlanarBitmap(r.data.data(), int(r.data.size()), r.width, r.height, out.data(), r.width),
              r.ok);
    if (r.ok) {
      EXPECT_EQ(out, r.want);
    }
  }
}

Bytes FromHex(const std::string& hex) {
  Bytes b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(uint8_t(strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
  return b;
}

TEST(RdpCodecs, FreeRdpCases) {
  const std::string path = std::string(VELMO_BINARY_DIR) + "/testdata/rdp_codec_cases.txt";
  const bool ci = getenv("CI") && std::string(getenv("CI")) == "true";
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) {
    if (ci) FAIL() << "missing " << path;
    GTEST_SKIP() << "missing " << path;
  }
  std::string text;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  fclose(f);
  if (text.rfind("missing", 0) == 0) {
    if (ci) FAIL() << text;
    GTEST_SKIP() << text;
  }
  std::istringstream lines(text);
  std::string line;
  int interleaved = 0, planar = 0;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    std::istringstream in(line);
    std::string kind, streamHex, wantHex;
    int bpp = 32, w = 0, h = 0;
    in >> kind;
    if (kind == "interleaved") in >> bpp;
    in >> w >> h >> streamHex >> wantHex;
    const Bytes stream = FromHex(streamHex), want = FromHex(wantHex);
    SCOPED_TRACE(kind + " " + std::to_string(bpp) + " " + std::to_string(w) + "x" + std::to_string(h) + " " +
                 streamHex.substr(0, 24));
    Pixels out(size_t(w) * h, 0x12345678);
    const int size = kind == "planar" ? 3 : bpp == 24 ? 3 : 2;
    ASSERT_EQ(want.size(), out.size() * size);
    if (kind == "planar") {
      ASSERT_TRUE(velmo::RdpDecodePlanarBitmap(stream.data(), int(stream.size()), w, h, out.data(), w));
      ++planar;
    } else {
      ASSERT_TRUE(
          velmo::RdpDecodeInterleavedRle(stream.data(), int(stream.size()), w, h, bpp, out.data(), w));
      ++interleaved;
    }
    for (size_t i = 0; i < out.size(); ++i) {
      const uint8_t* v = &want[i * size];
      const uint32_t expected =
          kind == "planar" ? 0xFF000000u | uint32_t(v[0]) << 16 | uint32_t(v[1]) << 8 | v[2]
                           : velmo::RdpExpandHighColour(size == 2 ? uint32_t(v[0] | v[1] << 8)
                                                                  : uint32_t(v[0] | v[1] << 8 | v[2] << 16),
                                                        bpp);
      if (out[i] != expected) {
        ADD_FAILURE() << "pixel " << i % w << "," << i / w << ": " << std::hex << out[i] << " instead of "
                      << expected;
        break;
      }
    }
  }
  EXPECT_GE(interleaved, 30);
  EXPECT_GE(planar, 30);
}

}  // namespace
