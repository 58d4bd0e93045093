// The lossless WebP writer: bit writer and prefix codes read back by the
// decoder's own reader, files decoded by our decoder and by Debian's dwebp
// (started through the Linux host, so the Windows build's output meets the
// same oracle), and the alpha payload read back by the ALPH decoder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>
#include <vector>
#include "UnixHost.h"
#include "WebP/VVp8lDecoder.h"
#include "WebP/VVp8lWriter.h"
#include "WebP/VWebpAlpha.h"
#include "WebP/VWebpEncode.h"
#include "WebP/VWebpFile.h"

using namespace velmo;

namespace {

struct Image {
  int w, h;
  std::vector<uint8_t> rgba;
};

uint32_t Rng(uint32_t& s) {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}

Image Solid(int w, int h, uint32_t rgba) {
  Image img{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
  for (size_t i = 0; i < img.rgba.size(); i += 4)
    for (int c = 0; c < 4; c++) img.rgba[i + c] = uint8_t(rgba >> (24 - 8 * c));
  return img;
}

Image Noise(int w, int h, uint32_t seed, bool alpha) {
  Image img{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
  for (size_t i = 0; i < img.rgba.size(); i++) img.rgba[i] = uint8_t(Rng(seed));
  if (!alpha)
    for (size_t i = 3; i < img.rgba.size(); i += 4) img.rgba[i] = 255;
  return img;
}

// Dark glyph-like strokes on a light background with a gradient band: what
// a remote screen mostly holds.
Image Screen(int w, int h) {
  Image img{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint8_t* p = &img.rgba[(size_t(y) * w + x) * 4];
      const bool ink = (y % 12) > 2 && (y % 12) < 10 && ((x * 7 + y * 3) % 11) < 3 && (x / 40) % 3 != 2;
      const uint8_t band = uint8_t(y < 16 ? 40 + x % 200 : 0);
      p[0] = ink ? 20 : uint8_t(240 - band / 4);
      p[1] = ink ? 20 : uint8_t(240 - band / 2);
      p[2] = ink ? 30 : uint8_t(250 - band);
      p[3] = 255;
    }
  return img;
}

// Smooth colour ramps with a little texture: photo-like, few repeats, so
// the predictor transform is used with varying modes.
Image Ramp(int w, int h) {
  Image img{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
  uint32_t seed = 5;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint8_t* p = &img.rgba[(size_t(y) * w + x) * 4];
      p[0] = uint8_t(x * 3 + (Rng(seed) & 3));
      p[1] = uint8_t(y * 2 + x / 2);
      p[2] = uint8_t((x + y) * 5 / 3);
      p[3] = uint8_t(255 - (x + y) / 4);
    }
  return img;
}

std::vector<uint8_t> Encode(const Image& img) {
  VBytes out;
  EXPECT_TRUE(WebpEncodeLossless(img.rgba.data(), img.w, img.h, out)) << img.w << "x" << img.h;
  return std::vector<uint8_t>(out.Data(), out.Data() + out.Size());
}

void ExpectOurDecode(const std::vector<uint8_t>& file, const Image& img) {
  VWebpFile f;
  ASSERT_TRUE(f.LoadFromMemory(file.data(), file.size()));
  VBytes px;
  int w = 0, h = 0;
  ASSERT_TRUE(f.DecodePixels(px, w, h));
  ASSERT_EQ(w, img.w);
  ASSERT_EQ(h, img.h);
  ASSERT_EQ(px.Size(), img.rgba.size());
  EXPECT_TRUE(std::equal(img.rgba.begin(), img.rgba.end(), px.Data())) << img.w << "x" << img.h;
}

// Reads the bits a writer produced back with the decoder's reader.
struct ReadBack {
  std::vector<uint8_t> bytes;
  Vp8lBitReader br;
  explicit ReadBack(Vp8lBitWriter& w) {
    Vp8lFlushBits(&w);
    bytes.assign(w.buffer.Data(), w.buffer.Data() + w.count);
    Vp8lInitBitReader(&br, bytes.data(), int32_t(bytes.size()));
  }
  uint32_t Bits(int n) { return Vp8lReadBits(&br, n); }
};

}  // namespace

TEST(WebpEncodeBits, WriterIsLsbFirstAndGrowsByDoubling) {
  Vp8lBitWriter w;
  ASSERT_TRUE(Vp8lInitBitWriter(&w, 1));
  uint32_t seed = 7;
  std::vector<std::pair<uint32_t, int>> written;
  for (int i = 0; i < 500; i++) {
    const int n = int(Rng(seed) % 33);
    const uint32_t v = Rng(seed);
    Vp8lPutBits(&w, v, n);
    written.push_back({n == 32 ? v : (v & ((uint32_t(1) << n) - 1)), n});
  }
  ASSERT_TRUE(w.ok);
  EXPECT_EQ(w.buffer.Size() & (w.buffer.Size() - 1), 0u) << "capacity stays a power of two";
  ReadBack r(w);
  for (auto& [v, n] : written) ASSERT_EQ(r.Bits(n), v);
  EXPECT_FALSE(r.br.eos);

  Vp8lBitWriter none;
  EXPECT_FALSE(Vp8lInitBitWriter(&none, 0));
  Vp8lPutBits(&none, 0xFF, 8);  // dropped, no crash
  EXPECT_EQ(none.count, 0u);
}

TEST(WebpEncodeBits, CodeLengths) {
  struct Case {
    std::vector<int32_t> counts;
    int maxLength;
    std::vector<int32_t> lengths;
  } cases[] = {
      {{1, 1, 2, 4}, 15, {3, 3, 2, 1}},
      {{0, 0, 0}, 15, {1, 0, 0}},
      {{0, 9, 0}, 15, {0, 1, 0}},
      {{0, 20, 0, 0, 0, 0, 0, 5, 0, 5}, 15, {0, 1, 0, 0, 0, 0, 0, 2, 0, 2}},
      // Equal counts: the higher symbol never gets the longer code.
      {{3, 3, 3}, 15, {2, 2, 1}},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> got(c.counts.size());
    ASSERT_TRUE(Vp8lBuildCodeLengths(c.counts.data(), int(c.counts.size()), c.maxLength, got.data()));
    EXPECT_EQ(got, c.lengths);
  }
  // Fibonacci counts want depth 19; the limit of 7 forces the repair and
  // the result must still be a complete code the decoder accepts.
  std::vector<int32_t> fib(20);
  fib[0] = fib[1] = 1;
  for (int i = 2; i < 20; i++) fib[i] = fib[i - 1] + fib[i - 2];
  std::vector<int32_t> len(20);
  ASSERT_TRUE(Vp8lBuildCodeLengths(fib.data(), 20, 7, len.data()));
  int64_t kraft = 0;
  for (int l : len) {
    ASSERT_GE(l, 1);
    ASSERT_LE(l, 7);
    kraft += int64_t(1) << (7 - l);
  }
  EXPECT_LE(kraft, 128);
  Vp8lLookupTable t = {};
  EXPECT_TRUE(Vp8lBuildLookupTable(&t, len.data(), 20));
  Vp8lFreeLookupTable(&t);

  // Canonical codes, stored bit-reversed: symbol 1 "0", 7 "10", 9 "11".
  const int32_t l3[10] = {0, 1, 0, 0, 0, 0, 0, 2, 0, 2};
  uint16_t codes[10];
  uint8_t lo[10];
  Vp8lMakeCanonicalCodes(l3, 10, codes, lo);
  EXPECT_EQ(codes[1], 0);
  EXPECT_EQ(codes[7], 1);  // 10 reversed
  EXPECT_EQ(codes[9], 3);
  EXPECT_EQ(lo[7], 2);
}

TEST(WebpEncodeBits, SimpleCodeBitPatterns) {
  struct Case {
    std::vector<int> used;  // symbols with a count
    std::vector<std::pair<uint32_t, int>> bits;
  } cases[] = {
      {{0}, {{1, 1}, {0, 1}, {0, 1}, {0, 1}}},
      {{255}, {{1, 1}, {0, 1}, {1, 1}, {255, 8}}},
      {{3, 200}, {{1, 1}, {1, 1}, {1, 1}, {3, 8}, {200, 8}}},
      {{1, 2}, {{1, 1}, {1, 1}, {0, 1}, {1, 1}, {2, 8}}},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> counts(256, 0);
    for (int s : c.used) counts[s] = 5;
    std::vector<uint16_t> codes(256);
    std::vector<uint8_t> lens(256);
    Vp8lBitWriter w;
    ASSERT_TRUE(Vp8lInitBitWriter(&w, 16));
    ASSERT_TRUE(Vp8lWritePrefixCode(&w, counts.data(), 256, codes.data(), lens.data()));
    ReadBack r(w);
    for (auto& [v, n] : c.bits) EXPECT_EQ(r.Bits(n), v) << c.used[0];
    if (c.used.size() == 2) {
      EXPECT_EQ(lens[c.used[0]], 1);
      EXPECT_EQ(codes[c.used[1]], 1);
    } else {
      EXPECT_EQ(lens[c.used[0]], 0);
    }
  }
}

// Normal codes of several shapes (long zero runs, runs of equal lengths, a
// single symbol above 255) are read back by the decoder, and so are symbols
// written with the codes handed out.
TEST(WebpEncodeBits, NormalCodesReadBack) {
  uint32_t seed = 99;
  std::vector<std::vector<int32_t>> shapes;
  std::vector<int32_t> a(280, 0);
  a[0] = 3, a[141] = 3, a[279] = 1;  // 140 zeros between two used symbols
  shapes.push_back(a);
  std::vector<int32_t> b(280, 0);
  b[270] = 4;  // one symbol above 255
  shapes.push_back(b);
  std::vector<int32_t> c(256, 10);  // all equal: long runs of one length
  shapes.push_back(c);
  std::vector<int32_t> d(408);
  for (auto& x : d) x = int32_t(Rng(seed) % 1000 < 300 ? 0 : Rng(seed) % 5000);
  shapes.push_back(d);
  std::vector<int32_t> e(40);
  for (int i = 0; i < 40; i++) e[i] = 1 << (i % 20);
  shapes.push_back(e);
  for (const auto& counts : shapes) {
    const int n = int(counts.size());
    std::vector<uint16_t> codes(n);
    std::vector<uint8_t> lens(n);
    Vp8lBitWriter w;
    ASSERT_TRUE(Vp8lInitBitWriter(&w, 64));
    ASSERT_TRUE(Vp8lWritePrefixCode(&w, counts.data(), n, codes.data(), lens.data()));
    std::vector<int> syms;
    for (int s = 0; s < n; s++)
      if (counts[s]) syms.push_back(s);
    for (int s : syms) Vp8lPutBits(&w, codes[s], lens[s]);
    Vp8lPutBits(&w, 0x5A, 8);
    ReadBack r(w);
    Vp8lLookupTable t = {};
    ASSERT_TRUE(Vp8lReadPrefixCode(&t, n, &r.br)) << n;
    for (int s : syms) ASSERT_EQ(Vp8lReadSymbol(&t, &r.br), s);
    EXPECT_EQ(r.Bits(8), 0x5Au);
    Vp8lFreeLookupTable(&t);
  }
}

TEST(WebpEncodeBits, DistanceCodes) {
  struct Case {
    int d, width, code;
  } cases[] = {{1, 100, 2}, {100, 100, 1}, {9, 9, 1}, {2, 2, 6}, {9, 100, 129}, {101, 100, 3}, {32767, 50, 32887}};
  for (const Case& c : cases) {
    EXPECT_EQ(Vp8lDistanceToCode(c.d, c.width), c.code) << c.d << " " << c.width;
    EXPECT_EQ(Vp8lPlaneCodeToDistance(c.code, c.width), c.d);
  }
}

TEST(WebpEncodeLossless, RoundTripsExactly) {
  std::vector<Image> images = {Solid(1, 1, 0x11223344), Noise(3, 5, 1, true), Noise(4, 4, 2, true),
                               Noise(31, 1, 3, false),  Noise(32, 1, 4, false), Noise(8, 4, 5, false),
                               Noise(64, 48, 6, true),  Screen(200, 100),      Solid(16384, 1, 0x808080FF),
                               Solid(5001, 1, 0x102030FF), Ramp(77, 45)};
  for (int n : {3, 4, 15, 16, 4096, 4097}) images.push_back(Solid(n, 1, 0xFF0000FF));
  // Fully transparent pixels keep whatever colour they carry.
  Image clear = Noise(40, 40, 8, true);
  for (size_t i = 3; i < clear.rgba.size(); i += 8) clear.rgba[i] = 0;
  images.push_back(clear);
  for (const Image& img : images) {
    const std::vector<uint8_t> file = Encode(img);
    ASSERT_GE(file.size(), 26u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 16), "WEBPVP8L");
    const uint32_t n = file[16] | file[17] << 8 | file[18] << 16 | uint32_t(file[19]) << 24;
    EXPECT_EQ(file.size(), 20 + n + (n & 1));
    EXPECT_EQ(file[4] | file[5] << 8 | file[6] << 16 | uint32_t(file[7]) << 24, file.size() - 8);
    if (n & 1) {
      EXPECT_EQ(file.back(), 0);
    }
    // Alpha hint: header bit 28 of the VP8L header.
    bool opaque = true;
    for (size_t i = 3; i < img.rgba.size(); i += 4) opaque = opaque && img.rgba[i] == 255;
    EXPECT_EQ((file[24] >> 4) & 1, opaque ? 0 : 1);
    ExpectOurDecode(file, img);
  }
  // One colour is a literal and references: a few bytes whatever the size.
  EXPECT_LT(Encode(Solid(4097, 1, 0xFF0000FF)).size(), 64u);
  EXPECT_LT(Encode(Solid(256, 256, 0x336699FF)).size(), 80u);
}

TEST(WebpEncodeLossless, RefusesBadArgumentsAndKeepsResult) {
  const std::vector<uint8_t> px(4 * 16385, 255);
  struct Case {
    const uint8_t* p;
    int w, h;
  } cases[] = {{nullptr, 1, 1}, {px.data(), 0, 1}, {px.data(), 1, 0}, {px.data(), 16385, 1}, {px.data(), 1, 16385},
               {px.data(), -1, 1}};
  for (const Case& c : cases) {
    VBytes out(3u);
    EXPECT_FALSE(WebpEncodeLossless(c.p, c.w, c.h, out)) << c.w << "x" << c.h;
    EXPECT_EQ(out.Size(), 3u);
    VBytes alph(3u);
    EXPECT_FALSE(AlphEncode(c.p, c.w, c.h, alph));
    EXPECT_EQ(alph.Size(), 3u);
  }
  VBytes out;
  EXPECT_TRUE(WebpEncodeLossless(px.data(), 1, 16384, out));
}

TEST(WebpEncodeAlpha, PayloadDecodesToTheAlphaPlane) {
  std::vector<Image> images = {Solid(1, 1, 0x000000C8), Solid(64, 64, 0x0000007B), Noise(3, 5, 11, true),
                               Noise(4, 4, 12, true), Noise(97, 33, 13, true)};
  Image two = Solid(2, 1, 0);
  two.rgba[3] = 10;
  two.rgba[7] = 250;
  images.push_back(two);
  for (const Image& img : images) {
    VBytes payload;
    ASSERT_TRUE(AlphEncode(img.rgba.data(), img.w, img.h, payload));
    ASSERT_GE(payload.Size(), 2u);
    EXPECT_EQ(payload.Data()[0], 0x0D);
    std::vector<uint8_t> back(img.rgba.size(), 0);
    ASSERT_TRUE(AlphDecode(payload.Data(), payload.Size(), img.w, img.h, back.data()));
    for (size_t i = 3; i < back.size(); i += 4) ASSERT_EQ(back[i], img.rgba[i]) << img.w << "x" << img.h << " " << i;
  }
  // A constant plane costs a handful of bytes.
  VBytes flat;
  ASSERT_TRUE(AlphEncode(Solid(64, 64, 0x0000007B).rgba.data(), 64, 64, flat));
  EXPECT_LT(flat.Size(), 40u);
}

// Debian's dwebp decodes our files to the input bytes, and webpinfo finds
// nothing wrong with them.
TEST(WebpEncodeLossless, DwebpAgrees) {
  if (!unixhost::HaveProgram("/usr/bin/dwebp") || !unixhost::HaveProgram("/usr/bin/webpinfo")) {
    if (getenv("CI")) FAIL() << "webp tools missing (package webp)";
    GTEST_SKIP() << "webp tools missing (package webp)";
  }
  const std::string dir = unixhost::TempDir("webpenc");
  ASSERT_FALSE(dir.empty());
  std::vector<Image> images = {Solid(1, 1, 0x11223344), Noise(3, 5, 21, true), Noise(4, 4, 22, false),
                               Noise(64, 48, 23, true), Screen(300, 120),      Solid(5001, 1, 0x102030FF), Ramp(130, 70)};
  int k = 0;
  for (const Image& img : images) {
    const std::vector<uint8_t> file = Encode(img);
    const std::string in = dir + "/" + std::to_string(k) + ".webp", out = dir + "/" + std::to_string(k) + ".pam";
    k++;
    ASSERT_TRUE(unixhost::WriteFile(in, std::string(file.begin(), file.end())));
    int rc = -1;
    unixhost::Capture({"dwebp", "-pam", in, "-o", out}, "", &rc);
    ASSERT_EQ(rc, 0) << img.w << "x" << img.h;
    const std::string pam = unixhost::ReadFile(out);
    const size_t end = pam.find("ENDHDR\n");
    ASSERT_NE(end, std::string::npos);
    const std::string payload = pam.substr(end + 7);
    EXPECT_TRUE(payload == std::string(img.rgba.begin(), img.rgba.end())) << img.w << "x" << img.h;
    const std::string info = unixhost::Capture({"webpinfo", "-diag", in});
    EXPECT_NE(info.find("No error detected."), std::string::npos) << info;
  }
  unixhost::RemoveTree(dir);
}
