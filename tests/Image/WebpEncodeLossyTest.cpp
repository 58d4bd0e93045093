// The lossy WebP writer: the boolean and token coders against the bool
// sequences the format prescribes, the forward transforms and quantiser at
// their edges, the file layouts byte by byte, and whole files decoded by our
// decoder and by Debian's dwebp (started through the Linux host, so the
// Windows build's output meets the same oracle): the encoder's rebuilt
// planes must be exactly what dwebp reconstructs without its loop filter.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>
#include "UnixHost.h"
#include "WebP/VVp8Encoder.h"
#include "WebP/VVp8Internal.h"
#include "WebP/VVp8Tables.h"
#include "WebP/VWebpEncode.h"
#include "WebP/VWebpFile.h"
#include "WireBytes.h"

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

// Smooth ramps with texture, hard-edged patches and some noise: every token
// size and both prediction edges get used.
Image Photo(int w, int h, uint32_t seed) {
  Image img{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint8_t* p = &img.rgba[(size_t(y) * w + x) * 4];
      const uint32_t n = Rng(seed);
      const bool patch = ((x / 11) + (y / 7)) % 5 == 0;
      p[0] = patch ? 230 : uint8_t(x * 255 / (w > 1 ? w - 1 : 1) + int(n & 7) - 4);
      p[1] = patch ? 20 : uint8_t(y * 255 / (h > 1 ? h - 1 : 1) + int((n >> 3) & 7) - 4);
      p[2] = uint8_t((x * y) / 5 + ((n >> 8) & 31));
      p[3] = 255;
    }
  return img;
}

// Gentle ramps with a little luma texture: what 4:2:0 sampling keeps well.
Image Smooth(int w, int h, uint32_t seed) {
  Image img{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint8_t* p = &img.rgba[(size_t(y) * w + x) * 4];
      const int n = int(Rng(seed) & 7) - 4;
      p[0] = uint8_t(40 + x * 2 + n);
      p[1] = uint8_t(60 + y * 2 + n);
      p[2] = uint8_t(200 - x - y / 2 + n);
      p[3] = 255;
    }
  return img;
}

Image Noise(int w, int h, uint32_t seed) {
  Image img{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
  for (size_t i = 0; i < img.rgba.size(); i++) img.rgba[i] = (i & 3) == 3 ? 255 : uint8_t(Rng(seed));
  return img;
}

std::vector<uint8_t> Bytes(const VBytes& b) { return std::vector<uint8_t>(b.Data(), b.Data() + b.Size()); }

std::vector<uint8_t> Encode(const Image& img, int quality, Vp8Planes* planes = nullptr) {
  VBytes out;
  EXPECT_TRUE(Vp8EncodeLossyWithPlanes(img.rgba.data(), img.w, img.h, quality, out, planes))
      << img.w << "x" << img.h << " q" << quality;
  return Bytes(out);
}

std::vector<uint8_t> Joined(const Vp8Planes& p) {
  std::vector<uint8_t> all(p.y.Data(), p.y.Data() + p.y.Size());
  all.insert(all.end(), p.u.Data(), p.u.Data() + p.u.Size());
  all.insert(all.end(), p.v.Data(), p.v.Data() + p.v.Size());
  return all;
}

// Offset of the "VP8 " payload: 20 in the simple layout, after VP8X and ALPH
// in the extended one.
size_t Vp8Offset(const std::vector<uint8_t>& f) {
  size_t pos = 12;
  while (pos + 8 <= f.size()) {
    const uint32_t len = wire::GetLe32(f, pos + 4);
    if (memcmp(&f[pos], "VP8 ", 4) == 0) return pos + 8;
    pos += 8 + len + (len & 1);
  }
  return 0;
}

// Records the bools a piece of code writes by replaying the expected ones
// into a second encoder: equal bytes (and equal state) mean equal bools.
struct BoolScript {
  Vp8BoolEncoder e;
  BoolScript() { EXPECT_TRUE(Vp8InitBoolEncoder(&e)); }
  BoolScript& B(int prob, int bit) {
    Vp8PutBool(&e, uint8_t(prob), bit);
    return *this;
  }
  BoolScript& Bits(const uint8_t* probs, int value, int n) {
    for (int i = 0; i < n; ++i) Vp8PutBool(&e, probs[i], (value >> (n - 1 - i)) & 1);
    return *this;
  }
};

bool SameState(Vp8BoolEncoder& a, Vp8BoolEncoder& b) {
  if (a.count != b.count || a.low != b.low || a.range != b.range || a.bitCount != b.bitCount) return false;
  return memcmp(a.buffer.Data(), b.buffer.Data(), a.count) == 0;
}

TEST(Vp8BoolEncoder, CarryAndFlush) {
  Vp8BoolEncoder e;
  ASSERT_TRUE(Vp8InitBoolEncoder(&e));
  EXPECT_EQ(e.buffer.Size(), 4096u);
  EXPECT_EQ(e.range, 255u);
  EXPECT_EQ(e.bitCount, -24);
  // A carry out of `low` meets 0x12 0xFF 0xFF.
  e.buffer.Data()[0] = 0x12, e.buffer.Data()[1] = 0xFF, e.buffer.Data()[2] = 0xFF;
  e.count = 3;
  e.low = 0x80000000u;
  e.range = 128;
  Vp8PutBool(&e, 128, 0);  // split 64: one shift, with the carry
  EXPECT_EQ(e.buffer.Data()[0], 0x13);
  EXPECT_EQ(e.buffer.Data()[1], 0x00);
  EXPECT_EQ(e.buffer.Data()[2], 0x00);
  EXPECT_EQ(e.low, 0u);

  Vp8BoolEncoder fresh;
  ASSERT_TRUE(Vp8InitBoolEncoder(&fresh));
  Vp8FlushBoolEncoder(&fresh);
  EXPECT_EQ(fresh.count, 1u);
  EXPECT_EQ(fresh.buffer.Data()[0], 0x00);

  // Literals are bools at 128, most significant bit first.
  BoolScript lit, manual;
  Vp8PutLiteral(&lit.e, 0x5A, 7);
  for (int b : {1, 0, 1, 1, 0, 1, 0}) manual.B(128, b);
  EXPECT_TRUE(SameState(lit.e, manual.e));
}

TEST(Vp8BoolEncoder, GrowsByDoubling) {
  Vp8BoolEncoder e;
  ASSERT_TRUE(Vp8InitBoolEncoder(&e));
  uint32_t s = 7;
  for (int i = 0; i < 100000; ++i) Vp8PutBool(&e, 128, Rng(s) & 1);
  Vp8FlushBoolEncoder(&e);
  EXPECT_TRUE(e.ok);
  EXPECT_GE(e.count, 12500u);
  EXPECT_EQ(e.buffer.Size(), 16384u);
  // A failed encoder stays failed and writes nothing more.
  e.ok = false;
  const uint32_t count = e.count;
  Vp8PutLiteral(&e, 0xFFFF, 16);
  EXPECT_EQ(e.count, count);
}

TEST(Vp8Tokens, BoolSequences) {
  const uint8_t* probs = kVp8DefaultCoeffProbs + 2 * 264;  // chroma
  auto P = [&](int scanPos, int ctx) { return probs + (kVp8CoeffBands[scanPos] * 3 + ctx) * 11; };
  auto at = [](int scanPos) { return kVp8Zigzag[scanPos]; };
  {
    SCOPED_TRACE("all zero: one end-of-block");
    int16_t L[16] = {0};
    L[0] = 7;  // below the first position of a luma block: not coded
    BoolScript got, want;
    EXPECT_FALSE(Vp8PutBlockTokens(&got.e, kVp8DefaultCoeffProbs, 2, 1, L));
    want.B(kVp8DefaultCoeffProbs[(kVp8CoeffBands[1] * 3 + 2) * 11 + 0], 0);
    EXPECT_TRUE(SameState(got.e, want.e));
  }
  {
    SCOPED_TRACE("0, 0, 3");
    int16_t L[16] = {0};
    L[at(2)] = -3;
    BoolScript got, want;
    EXPECT_TRUE(Vp8PutBlockTokens(&got.e, probs, 1, 0, L));
    want.B(P(0, 1)[0], 1).B(P(0, 1)[1], 0);                  // DCT_0
    want.B(P(1, 0)[1], 0);                                   // DCT_0, no end-of-block branch
    want.B(P(2, 0)[1], 1).B(P(2, 0)[2], 1).B(P(2, 0)[3], 0)  // three
        .B(P(2, 0)[4], 1).B(P(2, 0)[5], 0).B(128, 1);        // and its sign
    want.B(P(3, 2)[0], 0);                                   // end of block, context 2
    EXPECT_TRUE(SameState(got.e, want.e));
  }
  {
    SCOPED_TRACE("last position, categories, the 2048 cap");
    int16_t L[16] = {0};
    L[at(0)] = 1, L[at(1)] = 6, L[at(2)] = -40, L[at(3)] = 2049, L[at(15)] = 12;
    BoolScript got, want;
    EXPECT_TRUE(Vp8PutBlockTokens(&got.e, probs, 0, 0, L));
    want.B(P(0, 0)[0], 1).B(P(0, 0)[1], 1).B(P(0, 0)[2], 0).B(128, 0);  // one
    want.B(P(1, 1)[0], 1).B(P(1, 1)[1], 1).B(P(1, 1)[2], 1).B(P(1, 1)[3], 1).B(P(1, 1)[6], 0).B(P(1, 1)[7], 0);
    want.Bits(kVp8Pcat1, 1, 1).B(128, 0);  // dct_cat1, 6 - 5
    want.B(P(2, 2)[0], 1).B(P(2, 2)[1], 1).B(P(2, 2)[2], 1).B(P(2, 2)[3], 1).B(P(2, 2)[6], 1).B(P(2, 2)[8], 1);
    want.B(P(2, 2)[10], 0).Bits(kVp8Pcat5, 5, 5).B(128, 1);  // dct_cat5, 40 - 35
    want.B(P(3, 2)[0], 1).B(P(3, 2)[1], 1).B(P(3, 2)[2], 1).B(P(3, 2)[3], 1).B(P(3, 2)[6], 1).B(P(3, 2)[8], 1);
    want.B(P(3, 2)[10], 1).Bits(kVp8Pcat6, 1981, 11).B(128, 0);  // dct_cat6, 2048 - 67
    for (int p = 4; p < 15; ++p) want.B(P(p, p == 4 ? 2 : 0)[0], p == 4).B(P(p, p == 4 ? 2 : 0)[1], 0);
    // DCT_0 at positions 4..14: the end-of-block branch only at 4.
    BoolScript want2;
    want2.B(P(0, 0)[0], 1).B(P(0, 0)[1], 1).B(P(0, 0)[2], 0).B(128, 0);
    want2.B(P(1, 1)[0], 1).B(P(1, 1)[1], 1).B(P(1, 1)[2], 1).B(P(1, 1)[3], 1).B(P(1, 1)[6], 0).B(P(1, 1)[7], 0);
    want2.Bits(kVp8Pcat1, 1, 1).B(128, 0);
    want2.B(P(2, 2)[0], 1).B(P(2, 2)[1], 1).B(P(2, 2)[2], 1).B(P(2, 2)[3], 1).B(P(2, 2)[6], 1).B(P(2, 2)[8], 1);
    want2.B(P(2, 2)[10], 0).Bits(kVp8Pcat5, 5, 5).B(128, 1);
    want2.B(P(3, 2)[0], 1).B(P(3, 2)[1], 1).B(P(3, 2)[2], 1).B(P(3, 2)[3], 1).B(P(3, 2)[6], 1).B(P(3, 2)[8], 1);
    want2.B(P(3, 2)[10], 1).Bits(kVp8Pcat6, 1981, 11).B(128, 0);
    want2.B(P(4, 2)[0], 1).B(P(4, 2)[1], 0);
    for (int p = 5; p < 15; ++p) want2.B(P(p, 0)[1], 0);
    // 12 at position 15: dct_cat3 (12 - 11), then no end-of-block.
    want2.B(P(15, 0)[1], 1).B(P(15, 0)[2], 1).B(P(15, 0)[3], 1).B(P(15, 0)[6], 1).B(P(15, 0)[8], 0).B(P(15, 0)[9], 0);
    want2.Bits(kVp8Pcat3, 1, 3).B(128, 0);
    EXPECT_TRUE(SameState(got.e, want2.e));
  }
}

TEST(Vp8ForwardTransforms, EdgesAndRoundTrips) {
  for (int k : {0, 1, -1, 17, -255, 255}) {
    int16_t r[16], c[16];
    for (int16_t& v : r) v = int16_t(k);
    Vp8ForwardDct(r, c);
    EXPECT_EQ(c[0], 8 * k) << k;
    EXPECT_EQ(c[1], 1) << k;  // from the pass-1 rounding constants
    for (int i = 2; i < 16; ++i) EXPECT_EQ(c[i], 0) << k << " at " << i;
  }
  // The decoder's inverse transforms undo the forward ones: the WHT exactly
  // for even inputs of the DCT's range, the DCT to within one.
  uint32_t s = 99;
  for (int n = 0; n < 2000; ++n) {
    int16_t r[16], c[16], back[16];
    for (int16_t& v : r) v = int16_t(int(Rng(s) % 511) - 255);
    Vp8ForwardDct(r, c);
    Vp8InverseDct(c, back);
    for (int i = 0; i < 16; ++i) ASSERT_LE(abs(back[i] - r[i]), 1) << n << " at " << i;
    int16_t dc[16], y2[16], dcBack[16];
    for (int16_t& v : dc) v = int16_t(8 * (int(Rng(s) % 511) - 255));
    Vp8ForwardWht(dc, y2);
    Vp8InverseWht(y2, dcBack);
    for (int i = 0; i < 16; ++i) ASSERT_LE(abs(dcBack[i] - dc[i]), 1) << n << " at " << i;
  }
  // Halves away from zero, no dead zone.
  struct Q {
    int c, q, level;
  };
  const Q qs[] = {{-5, 10, -1}, {4, 10, 0}, {5, 10, 1}, {-4, 10, 0}, {0, 4, 0}, {15, 10, 2}, {-15, 10, -2}, {1, 3, 0}};
  for (const Q& q : qs) {
    EXPECT_EQ(Vp8QuantizeCoeff(q.c, q.q), q.level) << q.c << "/" << q.q;
    Vp8QuantStep step;
    step.Set(q.q);
    EXPECT_EQ(step.Level(q.c), q.level) << q.c << "/" << q.q;
  }
  // The encoder's reciprocal form divides exactly for every step the tables
  // give and every coefficient an int16 can hold.
  for (int i = 0; i < 128; ++i) {
    const int y2ac = kVp8AcQLookup[i] * 155 / 100;
    for (int q : {int(kVp8AcQLookup[i]), 2 * kVp8DcQLookup[i], y2ac < 8 ? 8 : y2ac,
                  kVp8DcQLookup[i] > 132 ? 132 : int(kVp8DcQLookup[i])}) {
      Vp8QuantStep step;
      step.Set(q);
      for (int c = -32768; c < 32768; c += (c > -2048 && c < 2048) ? 1 : 61)
        ASSERT_EQ(step.Level(c), Vp8QuantizeCoeff(c, q)) << c << "/" << q;
      ASSERT_EQ(step.Level(32767), Vp8QuantizeCoeff(32767, q)) << q;
    }
  }
}

TEST(WebpEncodeLossy, RebuiltPlanesAreWhatTheDecoderSees) {
  struct Case {
    Image img;
    int quality;
  };
  const Case cases[] = {{Photo(1, 1, 1), 75},   {Photo(16, 16, 2), 50}, {Photo(17, 33, 3), 90},
                        {Photo(67, 45, 4), 100}, {Noise(40, 24, 5), 1},  {Photo(33, 1, 6), 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.img.w) + "x" + std::to_string(c.img.h) + " q" + std::to_string(c.quality));
    Vp8Planes rebuilt;
    const std::vector<uint8_t> file = Encode(c.img, c.quality, &rebuilt);
    ASSERT_EQ(file.size(), 8 + wire::GetLe32(file, 4));
    const size_t off = Vp8Offset(file);
    ASSERT_EQ(off, 20u);
    const uint32_t size = wire::GetLe32(file, 16);
    Vp8Planes decoded;
    ASSERT_TRUE(Vp8DecodePlanes(&file[off], int(size), false, decoded));
    EXPECT_EQ(decoded.width, c.img.w);
    EXPECT_EQ(decoded.height, c.img.h);
    EXPECT_TRUE(Joined(decoded) == Joined(rebuilt));
  }
}

double Psnr(const std::vector<uint8_t>& a, const uint8_t* b) {
  double se = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if ((i & 3) == 3) continue;
    const double d = double(a[i]) - double(b[i]);
    se += d * d;
    ++n;
  }
  return se == 0 ? 99.0 : 10 * log10(255.0 * 255.0 * double(n) / se);
}

TEST(WebpEncodeLossy, QualityGivesPsnrAndSize) {
  const Image img = Smooth(96, 64, 11);
  double last = 0;
  size_t lastSize = 0;
  for (int q : {1, 25, 50, 75, 90, 100}) {
    const std::vector<uint8_t> file = Encode(img, q);
    VWebpFile f;
    ASSERT_TRUE(f.LoadFromMemory(file.data(), file.size()));
    VBytes px;
    int w = 0, h = 0;
    ASSERT_TRUE(f.DecodePixels(px, w, h));
    ASSERT_EQ(px.Size(), img.rgba.size());
    const double psnr = Psnr(img.rgba, px.Data());
    // Finer quantisers keep more: PSNR rises with the quality, and so does
    // the size.
    EXPECT_GT(psnr, last) << q;
    EXPECT_GT(file.size(), lastSize) << q;
    printf("q %d: %zu bytes, PSNR %.2f dB\n", q, file.size(), psnr);
    EXPECT_GT(psnr, q >= 90 ? 38.0 : (q >= 50 ? 34.0 : 30.0)) << q;
    last = psnr;
    lastSize = file.size();
  }
}

TEST(WebpEncodeLossy, QualityClampsAndSizeLimits) {
  const Image img = Photo(20, 12, 21);
  const std::vector<uint8_t> q1 = Encode(img, 1), q100 = Encode(img, 100);
  EXPECT_TRUE(Encode(img, 0) == q1);
  EXPECT_TRUE(Encode(img, -5) == q1);
  EXPECT_TRUE(Encode(img, 101) == q100);
  EXPECT_FALSE(q1 == q100);

  const Image wide = Photo(16383, 1, 22);
  VBytes out;
  EXPECT_TRUE(WebpEncodeLossy(wide.rgba.data(), 16383, 1, 80, out));
  const std::vector<uint8_t> f = Bytes(out);
  ASSERT_GE(f.size(), 30u);
  EXPECT_EQ(f[26] | ((f[27] & 0x3F) << 8), 16383);
  EXPECT_EQ(f[28] | ((f[29] & 0x3F) << 8), 1);

  const Image big = Photo(16384, 1, 23);
  VBytes kept(5u);
  EXPECT_FALSE(WebpEncodeLossy(big.rgba.data(), 16384, 1, 80, kept));
  EXPECT_FALSE(WebpEncodeLossy(big.rgba.data(), 1, 16384, 80, kept));
  EXPECT_FALSE(WebpEncodeLossy(nullptr, 4, 4, 80, kept));
  EXPECT_FALSE(WebpEncodeLossy(big.rgba.data(), 0, 1, 80, kept));
  EXPECT_FALSE(WebpEncodeLossy(big.rgba.data(), 1, -1, 80, kept));
  EXPECT_EQ(kept.Size(), 5u);
}

TEST(WebpEncodeLossy, SimpleLayoutByteByByte) {
  const Image img = Photo(16, 16, 31);
  const std::vector<uint8_t> f = Encode(img, 75);
  ASSERT_GE(f.size(), 40u);
  EXPECT_EQ(memcmp(f.data(), "RIFF", 4), 0);
  EXPECT_EQ(wire::GetLe32(f, 4), f.size() - 8);
  EXPECT_EQ(memcmp(&f[8], "WEBPVP8 ", 8), 0);
  const uint32_t vp8Size = wire::GetLe32(f, 16);
  EXPECT_EQ(f.size(), 20 + vp8Size + (vp8Size & 1));
  if (vp8Size & 1) {
    EXPECT_EQ(f.back(), 0);
  }
  const uint32_t tag = f[20] | (f[21] << 8) | (f[22] << 16);
  EXPECT_EQ(tag & 0x1F, 0x10u);  // key frame, version 0, shown
  const uint32_t p1 = tag >> 5;
  EXPECT_LT(10 + p1, vp8Size);
  EXPECT_EQ(f[23], 0x9D);
  EXPECT_EQ(f[24], 0x01);
  EXPECT_EQ(f[25], 0x2A);
  EXPECT_EQ(f[26] | (f[27] << 8), 16);  // scale bits 0
  EXPECT_EQ(f[28] | (f[29] << 8), 16);
  // Odd and even payloads both occur over a few sizes; the pad is counted by
  // RIFF only.
  int odd = 0;
  for (int w = 1; w <= 12; ++w) {
    const std::vector<uint8_t> g = Encode(Photo(w, 3, uint32_t(w)), 60);
    const uint32_t n = wire::GetLe32(g, 16);
    odd += n & 1;
    EXPECT_EQ(g.size(), 20 + n + (n & 1));
    EXPECT_EQ(wire::GetLe32(g, 4), g.size() - 8);
  }
  EXPECT_GT(odd, 0);
  EXPECT_LT(odd, 12);
}

TEST(WebpEncodeLossy, OneTranslucentPixelSwitchesToAlphLayout) {
  for (int w : {5, 6, 7, 9, 23}) {
    Image img = Photo(w, 11, uint32_t(40 + w));
    img.rgba[4 * (3 * w + 2) + 3] = 254;
    const std::vector<uint8_t> f = Encode(img, 70);
    ASSERT_GE(f.size(), 60u);
    EXPECT_EQ(wire::GetLe32(f, 4), f.size() - 8);
    EXPECT_EQ(memcmp(&f[8], "WEBPVP8X", 8), 0);
    EXPECT_EQ(wire::GetLe32(f, 16), 10u);
    EXPECT_EQ(wire::GetLe32(f, 20), 0x10u);
    EXPECT_EQ(f[24] | (f[25] << 8) | (f[26] << 16), w - 1);
    EXPECT_EQ(f[27] | (f[28] << 8) | (f[29] << 16), 10);
    EXPECT_EQ(memcmp(&f[30], "ALPH", 4), 0);
    const uint32_t alphaSize = wire::GetLe32(f, 34);
    EXPECT_EQ(f[38], 0x0D);
    if (alphaSize & 1) {
      EXPECT_EQ(f[38 + alphaSize], 0);
    }
    const size_t c = 38 + alphaSize + (alphaSize & 1);
    ASSERT_EQ(memcmp(&f[c], "VP8 ", 4), 0);
    const uint32_t vp8Size = wire::GetLe32(f, c + 4);
    EXPECT_EQ(f.size(), 46 + alphaSize + (alphaSize & 1) + vp8Size + (vp8Size & 1));

    VWebpFile file;
    ASSERT_TRUE(file.LoadFromMemory(f.data(), f.size()));
    VBytes px;
    int dw = 0, dh = 0;
    ASSERT_TRUE(file.DecodePixels(px, dw, dh));
    ASSERT_EQ(px.Size(), img.rgba.size());
    for (size_t i = 3; i < img.rgba.size(); i += 4) ASSERT_EQ(px.Data()[i], img.rgba[i]) << i;
  }
}

// dwebp reconstructs, without its loop filter, exactly the planes our
// encoder rebuilt; with the filter, exactly our decoder's planes; webpinfo
// reads the header we meant to write.
TEST(WebpEncodeLossy, DwebpAgrees) {
  if (!unixhost::HaveProgram("/usr/bin/dwebp") || !unixhost::HaveProgram("/usr/bin/webpinfo")) {
    if (getenv("CI")) FAIL() << "webp tools missing (package webp)";
    GTEST_SKIP() << "webp tools missing (package webp)";
  }
  const std::string dir = unixhost::TempDir("webplossy");
  ASSERT_FALSE(dir.empty());
  struct Case {
    Image img;
    int quality;
  };
  Image translucent = Photo(29, 21, 55);
  for (size_t i = 3; i < translucent.rgba.size(); i += 4) translucent.rgba[i] = uint8_t(i * 7);
  const Case cases[] = {{Photo(1, 1, 51), 75},    {Photo(15, 17, 52), 10}, {Photo(67, 45, 53), 50},
                        {Noise(33, 20, 54), 100}, {translucent, 85},       {Photo(300, 40, 56), 1}};
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.img.w) + "x" + std::to_string(c.img.h) + " q" + std::to_string(c.quality));
    Vp8Planes rebuilt;
    const std::vector<uint8_t> file = Encode(c.img, c.quality, &rebuilt);
    const std::string in = dir + "/" + std::to_string(k) + ".webp", out = dir + "/" + std::to_string(k) + ".yuv";
    k++;
    ASSERT_TRUE(unixhost::WriteFile(in, std::string(file.begin(), file.end())));
    const size_t planes = size_t(c.img.w) * c.img.h + 2 * size_t((c.img.w + 1) / 2) * ((c.img.h + 1) / 2);
    for (bool filter : {false, true}) {
      int rc = -1;
      std::vector<std::string> argv = {"dwebp", "-yuv", in, "-o", out};
      if (!filter) argv.insert(argv.begin() + 1, "-nofilter");
      unixhost::Capture(argv, "", &rc);
      ASSERT_EQ(rc, 0);
      const std::string yuv = unixhost::ReadFile(out);
      ASSERT_GE(yuv.size(), planes);
      std::vector<uint8_t> want;
      if (filter) {
        Vp8Planes ours;
        const size_t off = Vp8Offset(file);
        ASSERT_TRUE(Vp8DecodePlanes(&file[off], int(wire::GetLe32(file, off - 4)), true, ours));
        want = Joined(ours);
      } else {
        want = Joined(rebuilt);
      }
      EXPECT_TRUE(std::string(want.begin(), want.end()) == yuv.substr(0, planes)) << "filter " << filter;
      // With an "ALPH" chunk dwebp appends the alpha plane: the input's.
      std::string alpha;
      for (size_t i = 3; i < c.img.rgba.size(); i += 4) alpha += char(c.img.rgba[i]);
      const bool translucent = alpha.find_first_not_of('\xFF') != std::string::npos;
      if (translucent) {
        EXPECT_TRUE(yuv.size() == planes + alpha.size() && yuv.substr(planes) == alpha);
      } else {
        EXPECT_EQ(yuv.size(), planes);
      }
    }
    const std::string info = unixhost::Capture({"webpinfo", "-diag", "-bitstream_info", in});
    const int q = c.quality;
    const std::string expect[] = {"Base Q:           " + std::to_string((12700 - 127 * q) / 100) + "\n",
                                  "Level:            " + std::to_string((100 - q) / 4) + "\n",
                                  "Use segment:      0\n",
                                  "Simple filter:    0\n",
                                  "Total partitions: 1\n",
                                  "No error detected."};
    for (const std::string& e : expect) EXPECT_NE(info.find(e), std::string::npos) << e << info;
  }
  unixhost::RemoveTree(dir);
}

}  // namespace
