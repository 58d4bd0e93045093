// WebP decoding: the committed fixtures against dwebp's pixels, the
// container's leniencies and refusals, the VP8L entropy layer and decoder on
// crafted streams, "ALPH" planes and the first frame of animations.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>
#include "ImageFixtureUtil.h"
#include "VVariantMap.h"
#include "WebP/VVp8lDecoder.h"
#include "WebP/VWebpAlpha.h"
#include "WebP/VWebpContainer.h"
#include "WebP/VWebpFile.h"
#include "WebpDistanceMapRfc.h"
#include "WebpTestUtil.h"
#include "WireBytes.h"

using namespace velmo;
using namespace image_test;
using namespace webp_test;

namespace {

bool Decode(const std::vector<uint8_t>& file, std::vector<uint8_t>* rgba = nullptr, int* w = nullptr,
            int* h = nullptr) {
  VWebpFile f;
  if (!f.LoadFromMemory(file.data(), file.size())) return false;
  VBytes out;
  int ww = 0, hh = 0;
  if (!f.DecodePixels(out, ww, hh)) return false;
  if (uint64_t(out.Size()) != uint64_t(ww) * hh * 4) return false;
  if (rgba) *rgba = ToVec(out);
  if (w) *w = ww;
  if (h) *h = hh;
  return true;
}

bool DecodeVp8l(const std::vector<uint8_t>& payload, std::vector<uint32_t>* argb = nullptr) {
  VBytes out;
  int w = 0, h = 0;
  if (!Vp8lDecode(payload.data(), payload.size(), out, w, h)) return false;
  if (argb) {
    argb->clear();
    for (uint32_t i = 0; i + 4 <= out.Size(); i += 4) {
      const uint8_t* p = out.Data() + i;
      argb->push_back(uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
    }
  }
  return true;
}

}  // namespace

// ---- fixtures ----

TEST(WebpFixtures, EveryFileDecodesToDwebpPixels) {
  const auto fixtures = WebpFixtures();
  ASSERT_GE(fixtures.size(), 43u) << "fixture index missing";
  for (const auto& fx : fixtures) {
    SCOPED_TRACE(fx.name);
    const std::vector<uint8_t> file = ReadAll(fx.Path());
    ASSERT_FALSE(file.empty());
    VWebpFile f;
    ASSERT_TRUE(f.LoadFromMemory(file.data(), file.size())) << f.ErrorText().Data();
    VBytes out;
    int w = 0, h = 0;
    if (fx.kind == "lossy") {
      // The lossy picture decodes and its "ALPH" plane gives dwebp's alpha
      // bytes (the colour planes are checked against dwebp in Vp8Test).
      ASSERT_TRUE(f.DecodePixels(out, w, h));
      ASSERT_EQ(uint64_t(out.Size()), uint64_t(fx.width) * fx.height * 4);
      std::vector<uint8_t> alpha;
      for (uint32_t i = 3; i < out.Size(); i += 4) alpha.push_back(out.Data()[i]);
      EXPECT_EQ(Sha256Hex(alpha.data(), alpha.size()), fx.alphaSha);
      continue;
    }
    if (fx.kind == "anim-lossy") {
      // dwebp -nofancy's canvas: alpha and untouched background exactly,
      // colours within the rounding of the two YUV conversions (1), which a
      // blend with a translucent pixel may carry one step further.
      ASSERT_TRUE(f.DecodePixels(out, w, h));
      ASSERT_EQ(w, fx.width);
      ASSERT_EQ(h, fx.height);
      const std::vector<uint8_t> pam = ReadAll(DataDir("webp") + "/" + fx.name + ".pam");
      const std::string text(pam.begin(), pam.end());
      const size_t end = text.find("ENDHDR\n");
      ASSERT_NE(end, std::string::npos);
      ASSERT_EQ(pam.size() - end - 7, uint64_t(out.Size()));
      const uint8_t* want = pam.data() + end + 7;
      int worst = 0;
      for (uint32_t i = 0; i < out.Size(); ++i) {
        const int d = abs(int(out.Data()[i]) - int(want[i]));
        if ((i & 3) == 3) {
          ASSERT_EQ(d, 0) << "alpha at " << i;
        }
        worst = d > worst ? d : worst;
      }
      EXPECT_LE(worst, 2);
      continue;
    }
    ASSERT_TRUE(f.DecodePixels(out, w, h));
    EXPECT_EQ(w, fx.width);
    EXPECT_EQ(h, fx.height);
    ASSERT_EQ(uint64_t(out.Size()), uint64_t(w) * h * 4);
    EXPECT_EQ(Sha256Hex(out.Data(), out.Size()), fx.rgbaSha);
  }
}

TEST(WebpFixtures, InfoKeys) {
  struct Case {
    const char* name;
    uint32_t w, h;
    uint16_t kind;
    bool alpha, anim, icc;
  } cases[] = {
      {"size-odd-37x19", 37, 19, 2, true, false, false},
      {"opaque-noalpha", 33, 21, 2, false, false, false},
      {"lossy-alpha-q100-none-m1", 29, 21, 3, true, false, false},
      {"anim-blend", 31, 23, 3, true, true, false},
      {"icc-adobergb", 41, 29, 3, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> file = ReadAll(DataDir("webp") + "/" + c.name + ".webp");
    VWebpFile f;
    ASSERT_TRUE(f.LoadFromMemory(file.data(), file.size()));
    VVariantMap* m = f.GetInfo();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->GetU32(1), c.w);
    EXPECT_EQ(m->GetU32(2), c.h);
    EXPECT_EQ(m->GetU16(3), c.kind);
    EXPECT_EQ(m->GetBool(4), c.alpha);
    EXPECT_EQ(m->GetBool(5), c.anim);
    EXPECT_EQ(m->GetBool(6), c.icc);
    EXPECT_FALSE(m->GetBool(7));
    EXPECT_FALSE(m->GetBool(8));
    EXPECT_EQ(ToVec(m->GetBytes(9)), file);
    m->Release();
  }
}

TEST(WebpFixtures, IccProfileIsFoundWhole) {
  const std::vector<uint8_t> file = ReadAll(DataDir("webp") + "/icc-adobergb.webp");
  const std::vector<uint8_t> plain = ReadAll(DataDir("webp") + "/lossless-z6.webp");
  RiffChunk c;
  ASSERT_TRUE(RiffFindChunk(file.data(), file.size(), "ICCP", &c));
  ASSERT_GE(c.size, 132u);
  EXPECT_EQ(memcmp(file.data() + c.dataOffset + 36, "acsp", 4), 0);
  EXPECT_FALSE(RiffFindChunk(plain.data(), plain.size(), "ICCP", nullptr));
  std::vector<uint8_t> a, b;
  ASSERT_TRUE(Decode(file, &a));
  ASSERT_TRUE(Decode(plain, &b));
  EXPECT_EQ(a, b);
}

// ---- the image-file class ----

TEST(WebpFile, LoadErrors) {
  const std::vector<uint8_t> good = ReadAll(DataDir("webp") + "/size-1x1.webp");
  std::vector<uint8_t> riffOnly = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P'};
  std::vector<uint8_t> notWebp = good;
  notWebp[8] = 'A';
  std::vector<uint8_t> notRiff = good;
  notRiff[0] = 'X';
  struct Case {
    const uint8_t* data;
    size_t len;
    int code;
    const char* text;
  } cases[] = {
      {nullptr, 20, 4, "not WebP (invalid buffer size or NULL)"},
      {good.data(), 11, 4, "not WebP (invalid buffer size or NULL)"},
      {good.data(), (size_t(1) << 30) + 1, 4, "not WebP (invalid buffer size or NULL)"},
      {notWebp.data(), notWebp.size(), 4, "not WebP (RIFF + WEBP magic mismatch)"},
      {notRiff.data(), notRiff.size(), 4, "not WebP (RIFF + WEBP magic mismatch)"},
      {riffOnly.data(), riffOnly.size(), 5, "WebP sub-chunk header parse failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    VWebpFile f;
    ASSERT_TRUE(f.LoadFromMemory(good.data(), good.size()));
    // A failed reload leaves the object empty, never with the old file.
    EXPECT_FALSE(f.LoadFromMemory(c.data, c.len));
    EXPECT_EQ(f.ErrorCode(), c.code);
    EXPECT_STREQ(f.ErrorText().Data(), c.text);
    EXPECT_FALSE(f.IsLoaded());
    EXPECT_EQ(f.SaveToBuffer().Size(), 0u);
    EXPECT_EQ(f.info.width, 0);
    VBytes out;
    int w, h;
    EXPECT_FALSE(f.DecodePixels(out, w, h));
  }
}

TEST(WebpFile, ProbeNamesSaveAndEmptyInfo) {
  const std::vector<uint8_t> good = ReadAll(DataDir("webp") + "/size-1x1.webp");
  VWebpFile f;
  EXPECT_STREQ(f.FormatName(), "WebP");
  EXPECT_STREQ(f.MimeType(), "image/webp");
  EXPECT_TRUE(f.ProbeMemory(good.data(), good.size()));
  EXPECT_FALSE(f.ProbeMemory(good.data(), 11));
  VVariantMap* m = f.GetInfo();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->GetU32(1), 0u);
  EXPECT_EQ(m->GetU32(2), 0u);
  EXPECT_EQ(m->GetU16(3), 0u);
  for (uint32_t k = 4; k <= 8; k++) EXPECT_FALSE(m->GetBool(k));
  EXPECT_EQ(m->GetBytes(9).Size(), 0u);
  m->Release();
  ASSERT_TRUE(f.LoadFromMemory(good.data(), good.size()));
  VBytes saved = f.SaveToBuffer();
  EXPECT_EQ(saved.Data(), f.fileBytes.Data());  // shared, not copied
  // Reloading from the object's own kept copy works.
  ASSERT_TRUE(f.LoadFromMemory(f.fileBytes.Data(), f.fileBytes.Size()));
  EXPECT_EQ(ToVec(f.fileBytes), good);
}

// ---- container ----

namespace {

std::vector<uint8_t> LosslessFile(int w = 1, int h = 1) {
  return Riff({Chunk("VP8L", Vp8lPixel(w, h, 0xFF, 10, 20, 30))});
}

}  // namespace

TEST(WebpContainer, Leniencies) {
  const std::vector<uint8_t> base = LosslessFile();
  std::vector<uint8_t> px;
  ASSERT_TRUE(Decode(base, &px));
  EXPECT_EQ(px, (std::vector<uint8_t>{10, 20, 30, 255}));

  // RIFX: big-endian size field, little-endian chunk sizes.
  std::vector<uint8_t> rifx = base;
  memcpy(rifx.data(), "RIFX", 4);
  const uint32_t sz = uint32_t(base.size() - 8);
  rifx[4] = uint8_t(sz >> 24), rifx[5] = uint8_t(sz >> 16), rifx[6] = uint8_t(sz >> 8), rifx[7] = uint8_t(sz);
  EXPECT_TRUE(Decode(rifx));
  RiffHeader rh;
  ASSERT_TRUE(RiffReadHeader(rifx.data(), rifx.size(), &rh));
  EXPECT_EQ(rh.isRifx, 1);
  EXPECT_EQ(rh.fileSize, uint32_t(base.size()));

  // Size field up to 2 bytes more than the file.
  for (uint32_t extra : {1u, 2u, 3u}) {
    std::vector<uint8_t> f = base;
    wire::SetLe32(f, 4, sz + extra);
    EXPECT_EQ(RiffReadHeader(f.data(), f.size(), nullptr), extra <= 2) << extra;
  }

  // A last odd chunk without its pad byte.
  std::vector<uint8_t> payload = Vp8lPixel(1, 1, 0xFF, 1, 2, 3);
  payload.push_back(0);  // make it odd in length if it is even
  if (payload.size() % 2 == 0) payload.push_back(0);
  std::vector<uint8_t> unpadded = Riff({Chunk("VP8L", payload, false)});
  ASSERT_EQ(unpadded.size() % 2, 1u);
  RiffChunk c;
  ASSERT_TRUE(RiffFindChunk(unpadded.data(), unpadded.size(), "VP8L", &c));
  EXPECT_EQ(c.nextOffset, int32_t(unpadded.size()));
  EXPECT_TRUE(Decode(unpadded));

  // "VP8X" after the image chunk is still the header.
  std::vector<uint8_t> late = Riff({Chunk("VP8L", Vp8lPixel(1, 1, 0xFF, 1, 2, 3)), Vp8x(0x10, 1, 1)});
  WebpHeaderInfo hi;
  ASSERT_TRUE(WebpParseHeaders(late.data(), late.size(), &hi));
  EXPECT_EQ(hi.kind, WebpKind_Vp8x);
  EXPECT_EQ(hi.hasAlpha, 1);
  EXPECT_TRUE(Decode(late));

  // Both "VP8L" and "VP8 " without animation: the VP8L chunk is decoded.
  std::vector<uint8_t> vp8 = {0x10, 0x02, 0x00, 0x9D, 0x01, 0x2A, 1, 0, 1, 0, 0, 0};
  std::vector<uint8_t> both = Riff({Vp8x(0, 1, 1), Chunk("VP8 ", vp8), Chunk("VP8L", Vp8lPixel(1, 1, 9, 8, 7, 6))});
  ASSERT_TRUE(Decode(both, &px));
  EXPECT_EQ(px, (std::vector<uint8_t>{8, 7, 6, 9}));
}

TEST(WebpContainer, Refusals) {
  std::vector<uint8_t> vp8 = {0x10, 0x02, 0x00, 0x9D, 0x01, 0x2A, 5, 0, 7, 0, 0, 0};
  std::vector<uint8_t> inter = vp8;
  inter[0] |= 1;
  std::vector<uint8_t> badStart = vp8;
  badStart[4] = 0;
  std::vector<uint8_t> vp8lVersion = Vp8lPixel(1, 1, 255, 1, 2, 3);
  vp8lVersion[4] |= 0x20;
  std::vector<uint8_t> vp8x9(9, 0);
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    bool ok;
  } cases[] = {
      {"vp8 key frame", Riff({Chunk("VP8 ", vp8)}), true},
      {"vp8 inter frame", Riff({Chunk("VP8 ", inter)}), false},
      {"vp8 start code", Riff({Chunk("VP8 ", badStart)}), false},
      {"faulty vp8 does not fall through", Riff({Chunk("VP8 ", inter), Chunk("VP8L", Vp8lPixel(1, 1, 1, 1, 1, 1))}),
       false},
      {"vp8l version", Riff({Chunk("VP8L", vp8lVersion)}), false},
      {"vp8x of 9 bytes", Riff({Chunk("VP8X", vp8x9), Chunk("VP8 ", vp8)}), false},
      {"chunk past the end", [] {
         auto f = Riff({Chunk("VP8L", Vp8lPixel(1, 1, 1, 1, 1, 1))});
         wire::SetLe32(f, 16, 1000);
         return f;
       }(), false},
  };
  for (const auto& c : cases) {
    WebpHeaderInfo hi;
    EXPECT_EQ(WebpParseHeaders(c.file.data(), c.file.size(), &hi), c.ok) << c.what;
  }
  WebpHeaderInfo hi;
  ASSERT_TRUE(WebpParseHeaders(cases[0].file.data(), cases[0].file.size(), &hi));
  EXPECT_EQ(hi.kind, WebpKind_Vp8);
  EXPECT_EQ(hi.width, 5);
  EXPECT_EQ(hi.height, 7);
}

TEST(WebpContainer, ChunkWalkNeverLeavesTheBuffer) {
  // Every strict prefix of a file is refused or decoded, never read past.
  const std::vector<uint8_t> file = ReadAll(DataDir("webp") + "/anim-blend.webp");
  for (size_t n = 0; n < file.size(); n++) {
    std::vector<uint8_t> cut(file.begin(), file.begin() + n);
    VWebpFile f;
    if (!f.LoadFromMemory(cut.data(), cut.size())) continue;
    VBytes out;
    int w, h;
    (void)f.DecodePixels(out, w, h);  // a prefix may decode or fail, never read past
  }
  // A chunk size near 2^32 does not wrap the offset arithmetic.
  std::vector<uint8_t> big = LosslessFile();
  wire::SetLe32(big, 16, 0xFFFFFFF8u);
  EXPECT_FALSE(RiffFindChunk(big.data(), big.size(), "VP8L", nullptr));
  EXPECT_FALSE(RiffReadChunkAt(big.data(), big.size(), 12, nullptr));
  EXPECT_FALSE(RiffReadChunkAt(big.data(), big.size(), -1, nullptr));
  EXPECT_FALSE(RiffFindChunk(big.data(), big.size(), "VP8", nullptr));
}

namespace {

std::vector<uint8_t> Anmf(int x, int y, int w, int h, uint8_t flags, const std::vector<std::vector<uint8_t>>& inner) {
  std::vector<uint8_t> p;
  wire::PutLe24(p, uint32_t(x / 2));
  wire::PutLe24(p, uint32_t(y / 2));
  wire::PutLe24(p, uint32_t(w - 1));
  wire::PutLe24(p, uint32_t(h - 1));
  wire::PutLe24(p, 100);
  p.push_back(flags);
  for (const auto& c : inner) p.insert(p.end(), c.begin(), c.end());
  return Chunk("ANMF", p);
}

std::vector<uint8_t> Anim(uint32_t bgra) {
  std::vector<uint8_t> p;
  wire::PutLe32(p, bgra);
  p.push_back(0);
  p.push_back(0);
  return Chunk("ANIM", p);
}

}  // namespace

TEST(WebpAnimation, FrameTable) {
  // 70,000 frames: all counted, at most 65,536 stored.
  std::vector<std::vector<uint8_t>> chunks = {Vp8x(0x02, 4, 4), Anim(0)};
  const std::vector<uint8_t> frame = Anmf(0, 0, 1, 1, 0, {Chunk("VP8L", Vp8lPixel(1, 1, 255, 1, 2, 3))});
  for (int i = 0; i < 70000; i++) chunks.push_back(frame);
  // Short "ANMF" chunks (16..23 bytes) count as frames without an image.
  chunks.push_back(Chunk("ANMF", std::vector<uint8_t>(20, 0)));
  chunks.push_back(Chunk("ANMF", std::vector<uint8_t>(15, 0)));  // too short to count
  const std::vector<uint8_t> file = Riff(chunks);
  WebpAnimInfo anim;
  std::vector<WebpFrameInfo> table(70010);
  ASSERT_TRUE(WebpReadFrameTable(file.data(), file.size(), &anim, table.data(), int(table.size())));
  EXPECT_EQ(anim.frameCount, 70001);
  EXPECT_EQ(anim.canvasWidth, 4);
  EXPECT_EQ(table[65535].kind, 2);
  EXPECT_EQ(table[65536].kind, 0);  // not written: the store stops at 65,536
  EXPECT_EQ(table[65536].dataSize, 0);

  std::vector<uint8_t> shortOnly = Riff({Vp8x(0x02, 4, 4), Anim(0), Chunk("ANMF", std::vector<uint8_t>(18, 0))});
  WebpFrameInfo one;
  ASSERT_TRUE(WebpReadFrameTable(shortOnly.data(), shortOnly.size(), &anim, &one, 1));
  EXPECT_EQ(anim.frameCount, 1);
  EXPECT_EQ(one.kind, 0);
  EXPECT_FALSE(Decode(shortOnly));

  // The animation flag without "ANIM": loads, does not decode.
  std::vector<uint8_t> noAnim = Riff({Vp8x(0x02, 1, 1), frame});
  VWebpFile f;
  ASSERT_TRUE(f.LoadFromMemory(noAnim.data(), noAnim.size()));
  EXPECT_EQ(f.info.width, 1);
  VBytes out;
  int w, h;
  EXPECT_FALSE(f.DecodePixels(out, w, h));
}

TEST(WebpAnimation, FirstFrameOnCanvas) {
  // Background B, G, R, A = 1, 2, 3, 4 in file order; frames of 1 x 1.
  const uint32_t bg = 0x04030201;
  struct Case {
    const char* what;
    int cw, ch, x, y;
    uint8_t flags;   // bit 1: do not blend
    uint8_t a, r, g, b;
    std::vector<uint8_t> want;  // the canvas, RGBA
    bool ok;
  } cases[] = {
      {"opaque frame at (2, 0)", 3, 1, 2, 0, 0, 255, 10, 20, 30, {3, 2, 1, 4, 3, 2, 1, 4, 10, 20, 30, 255}, true},
      {"half over transparent keeps colour", 1, 1, 0, 0, 0, 128, 200, 100, 50, {200, 100, 50, 128}, true},
      {"transparent frame leaves background", 1, 2, 0, 0, 0, 0, 9, 9, 9, {3, 2, 1, 4, 3, 2, 1, 4}, true},
      {"no blend copies the row", 2, 1, 0, 0, 2, 0, 9, 9, 9, {9, 9, 9, 0, 3, 2, 1, 4}, true},
      {"canvas-sized frame without blend returned as is", 1, 1, 0, 0, 2, 0, 7, 8, 9, {7, 8, 9, 0}, true},
      {"frame past the canvas", 2, 2, 2, 0, 0, 255, 1, 1, 1, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t bgUse = strstr(c.what, "transparent keeps") ? 0u : bg;
    std::vector<uint8_t> file = Riff({Vp8x(0x02, c.cw, c.ch), Anim(bgUse),
                                      Anmf(c.x, c.y, 1, 1, c.flags, {Chunk("VP8L", Vp8lPixel(1, 1, c.a, c.r, c.g, c.b))})});
    std::vector<uint8_t> px;
    int w = 0, h = 0;
    ASSERT_EQ(Decode(file, &px, &w, &h), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(w, c.cw);
    EXPECT_EQ(h, c.ch);
    EXPECT_EQ(px, c.want);
  }
}

// ---- VP8L entropy layer ----

TEST(Vp8lBits, ReadBits) {
  const uint8_t data[] = {0xA5, 0x5A, 0xFF, 0x01, 0x80, 0x7E, 0x33, 0x44, 0x55, 0x66};
  Vp8lBitReader br;
  Vp8lInitBitReader(&br, data, sizeof(data));
  EXPECT_EQ(Vp8lReadBits(&br, 0), 0u);
  EXPECT_EQ(br.bitCount, 0);
  EXPECT_EQ(Vp8lReadBits(&br, 40), 0x01FF5AA5u);  // 32 bits
  EXPECT_EQ(Vp8lReadBits(&br, 4), 0x0u);
  EXPECT_EQ(Vp8lReadBits(&br, 4), 0x8u);
  EXPECT_FALSE(br.eos);
  // 7 bits remain of a 1-byte range read with 12: those 7, then eos.
  const uint8_t one = 0xFD;
  Vp8lInitBitReader(&br, &one, 1);
  EXPECT_EQ(Vp8lReadBits(&br, 1), 1u);
  EXPECT_EQ(Vp8lReadBits(&br, 12), 0x7Eu);
  EXPECT_TRUE(br.eos);
  EXPECT_EQ(Vp8lReadBits(&br, 3), 0u);
}

TEST(Vp8lBits, PrefixCodes) {
  // Lengths {1, 2}: incomplete; the unassigned pattern 1, 1 reads as -1.
  int32_t incomplete[2] = {1, 2};
  Vp8lLookupTable t;
  ASSERT_TRUE(Vp8lBuildLookupTable(&t, incomplete, 2));
  const uint8_t ones = 0xFF, zeros = 0x02;  // 0 -> symbol 0; 1,0 -> symbol 1
  Vp8lBitReader br;
  Vp8lInitBitReader(&br, &zeros, 1);
  EXPECT_EQ(Vp8lReadSymbol(&t, &br), 0);
  EXPECT_EQ(Vp8lReadSymbol(&t, &br), 1);
  Vp8lInitBitReader(&br, &ones, 1);
  EXPECT_EQ(Vp8lReadSymbol(&t, &br), -1);
  Vp8lFreeLookupTable(&t);
  // Over-subscribed, too long, empty.
  int32_t over[3] = {1, 1, 1}, tooLong[2] = {16, 1}, none[3] = {0, 0, 0};
  EXPECT_FALSE(Vp8lBuildLookupTable(&t, over, 3));
  EXPECT_FALSE(Vp8lBuildLookupTable(&t, tooLong, 2));
  EXPECT_FALSE(Vp8lBuildLookupTable(&t, none, 3));
  // Codes longer than 10 bits decode through the slow path: lengths 1..14
  // and two of 15 (complete).
  std::vector<int32_t> deep;
  for (int l = 1; l <= 15; l++) deep.push_back(l);
  deep.push_back(15);
  ASSERT_TRUE(Vp8lBuildLookupTable(&t, deep.data(), int(deep.size())));
  BitWriter bw;
  bw.Code(0x7FFE, 15);  // symbol 14: fourteen 1s then 0
  bw.Code(0x7FFF, 15);  // symbol 15
  bw.Code(0x2, 2);      // symbol 1
  Vp8lInitBitReader(&br, bw.bytes.data(), int(bw.bytes.size()));
  EXPECT_EQ(Vp8lReadSymbol(&t, &br), 14);
  EXPECT_EQ(Vp8lReadSymbol(&t, &br), 15);
  EXPECT_EQ(Vp8lReadSymbol(&t, &br), 1);
  Vp8lBitReader gen;
  Vp8lInitBitReader(&gen, bw.bytes.data(), int(bw.bytes.size()));
  Vp8lFastReader fr;
  Vp8lInitFastReader(&fr, &gen);
  EXPECT_EQ(Vp8lReadSymbolFast(&fr, &t), 14);
  EXPECT_EQ(Vp8lReadSymbolFast(&fr, &t), 15);
  EXPECT_EQ(Vp8lReadSymbolFast(&fr, &t), 1);
  Vp8lFreeLookupTable(&t);
}

TEST(Vp8lBits, ReadPrefixCode) {
  struct Case {
    const char* what;
    BitWriter bits;
    int alphabet;
    bool ok;
    int single;  // -1: not a single-symbol code
  };
  std::vector<Case> cases;
  {
    Case c{"simple, one symbol", {}, 256, true, 7};
    c.bits.Single(7);
    cases.push_back(c);
  }
  {
    Case c{"simple, two equal symbols", {}, 256, true, 1};
    c.bits.Bits(1, 1), c.bits.Bits(1, 1), c.bits.Bits(0, 1), c.bits.Bits(1, 1), c.bits.Bits(1, 8);
    cases.push_back(c);
  }
  {
    Case c{"simple symbol outside the alphabet", {}, 40, false, -1};
    c.bits.Single(40);
    cases.push_back(c);
  }
  {
    // Normal code: code-length code {18: 1, 0: 2, 1: 2}, max_symbol 1000
    // (above the alphabet) then symbols 1 (len 1), 0 (len 1).
    Case c{"max_symbol above the alphabet", {}, 2, true, -1};
    c.bits.Bits(0, 1);
    c.bits.Bits(0, 4);  // 4 code-length code lengths: 17, 18, 0, 1
    c.bits.Bits(0, 3), c.bits.Bits(1, 3), c.bits.Bits(2, 3), c.bits.Bits(2, 3);
    c.bits.Bits(1, 1);
    c.bits.Bits(3, 3);     // length_nbits = 8
    c.bits.Bits(250, 8);   // max_symbol 252
    c.bits.Code(3, 2), c.bits.Code(3, 2);
    cases.push_back(c);
  }
  {
    Case c{"repeat past the alphabet", {}, 5, false, -1};
    c.bits.Bits(0, 1);
    c.bits.Bits(0, 4);
    c.bits.Bits(0, 3), c.bits.Bits(1, 3), c.bits.Bits(2, 3), c.bits.Bits(2, 3);
    c.bits.Bits(0, 1);
    c.bits.Code(0, 1), c.bits.Bits(0, 7);  // 11 zeros into 5 symbols
    cases.push_back(c);
  }
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.bits.Bits(0, 16);
    Vp8lBitReader br;
    Vp8lInitBitReader(&br, c.bits.bytes.data(), int(c.bits.bytes.size()));
    Vp8lLookupTable t;
    const bool ok = Vp8lReadPrefixCode(&t, c.alphabet, &br);
    EXPECT_EQ(ok, c.ok);
    if (ok && c.single >= 0) {
      EXPECT_TRUE(t.isSingle);
      EXPECT_EQ(t.singleSymbol, c.single);
      // Reads no bits, forever.
      const int32_t before = br.bitCount;
      for (int i = 0; i < 5; i++) EXPECT_EQ(Vp8lReadSymbol(&t, &br), c.single);
      EXPECT_EQ(br.bitCount, before);
    }
    if (ok) Vp8lFreeLookupTable(&t);
  }
}

TEST(Vp8lBits, DistanceMapEqualsTheStandardsList) {
  uint8_t map[120];
  Vp8lInitTables(map);
  static_assert(kRfcDistanceMapCount == 120, "count");
  int sum = 0;
  for (int i = 0; i < 120; i++) {
    const int xi = kRfcDistanceMap[i][0], yi = kRfcDistanceMap[i][1];
    EXPECT_EQ(map[i], (yi << 4) | (8 - xi)) << i;
    sum += map[i];
  }
  EXPECT_EQ(sum, kRfcDistanceMapByteSum);
  struct Case {
    int code, width, dist;
  } cases[] = {{121, 100, 1}, {1, 100, 100}, {2, 100, 1}, {4, 1, 1}, {3, 100, 101}, {130, 5, 10}};
  for (const auto& c : cases) EXPECT_EQ(Vp8lPlaneCodeToDistance(c.code, c.width), c.dist) << c.code;
}

TEST(Vp8lBits, PredictorModes) {
  // The RFC's per-channel formulas against Vp8lPredict on a fixed case and
  // on random pixels (modes 11 to 13 clamp, compare and halve per channel).
  auto ch = [](uint32_t p, int i) { return int((p >> (8 * i)) & 255); };
  auto each = [&](auto f) {
    uint32_t out = 0;
    for (int i = 0; i < 4; i++) out |= uint32_t(f(i) & 255) << (8 * i);
    return out;
  };
  auto avg = [&](uint32_t a, uint32_t b) { return each([&](int i) { return (ch(a, i) + ch(b, i)) / 2; }); };
  auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed;
  };
  for (int round = 0; round < 5000; round++) {
    uint32_t L = 0x80FF1020, T = 0x40207F01, TL = 0x10305060, TR = 0xC0A0B0FF;
    if (round > 0) L = next(), T = next(), TL = next(), TR = next();
    if (round % 7 == 3) TL = L ^ 0x01000100;  // near ties of mode 11
    int dL = 0, dT = 0;
    for (int i = 0; i < 4; i++) dL += abs(ch(T, i) - ch(TL, i)), dT += abs(ch(L, i) - ch(TL, i));
    const uint32_t want[16] = {
        0xFF000000, L, T, TR, TL, avg(avg(L, TR), T), avg(L, TL), avg(L, T), avg(TL, T), avg(T, TR),
        avg(avg(L, TL), avg(T, TR)), dL < dT ? L : T,
        each([&](int i) { return clamp(ch(L, i) + ch(T, i) - ch(TL, i)); }),
        each([&](int i) {
          const int a = (ch(L, i) + ch(T, i)) / 2;
          return clamp(a + (a - ch(TL, i)) / 2);
        }),
        0xFF000000, 0xFF000000};
    for (int m = 0; m < 16; m++) ASSERT_EQ(Vp8lPredict(m, L, T, TL, TR), want[m]) << "mode " << m << " round " << round;
    ASSERT_EQ(Vp8lSelect(T, L, TL), want[11]);
    ASSERT_EQ(Vp8lClampAddSubtractFull(L, T, TL), want[12]);
  }
}

// ---- VP8L decoder on crafted streams ----

TEST(Vp8lDecoder, CraftedStreams) {
  std::vector<uint32_t> px;
  // 1 x 1 with single-symbol codes.
  ASSERT_TRUE(DecodeVp8l(Vp8lPixel(1, 1, 0x11, 0x22, 0x33, 0x44), &px));
  EXPECT_EQ(px, std::vector<uint32_t>{0x11223344});

  const std::vector<uint8_t> pixel = Vp8lPixel(1, 1, 0x11, 0x22, 0x33, 0x44);
  EXPECT_FALSE(DecodeVp8l(std::vector<uint8_t>(pixel.begin(), pixel.begin() + 4)));
  std::vector<uint8_t> badSig = pixel;
  badSig[0] = 0x2E;
  EXPECT_FALSE(DecodeVp8l(badSig));
  {
    BitWriter bw;
    bw.Header(1, 1, 1);
    bw.Bits(0, 3);
    bw.Singles(1, 1, 1, 1);
    EXPECT_FALSE(DecodeVp8l(bw.bytes));
  }
  // The same transform twice; five transforms.
  {
    BitWriter bw;
    bw.Header(1, 1);
    bw.Bits(1, 1), bw.Bits(2, 2), bw.Bits(1, 1), bw.Bits(2, 2);
    bw.Bits(0, 3);
    bw.Singles(1, 1, 1, 1);
    EXPECT_FALSE(DecodeVp8l(bw.bytes)) << "subtract green twice";
  }
  for (bool fifth : {false, true}) {
    BitWriter bw;
    bw.Header(1, 1);
    bw.Bits(1, 1), bw.Bits(2, 2);
    bw.Bits(1, 1), bw.Bits(0, 2), bw.Bits(0, 3), bw.SubImage(0, 0, 0, 0);
    bw.Bits(1, 1), bw.Bits(1, 2), bw.Bits(0, 3), bw.SubImage(0, 0, 0, 0);
    bw.Bits(1, 1), bw.Bits(3, 2), bw.Bits(0, 8), bw.SubImage(5, 6, 7, 8);
    if (fifth) bw.Bits(1, 1), bw.Bits(2, 2);
    bw.Bits(0, 1);
    bw.Bits(0, 2);
    bw.Singles(0, 0, 0, 0);
    EXPECT_EQ(DecodeVp8l(bw.bytes, &px), !fifth);
    // Palette 0x08060507, then predictor (+0xFF000000 at (0, 0)) and add-green.
    if (!fifth) {
      EXPECT_EQ(px, std::vector<uint32_t>{0x070B050C});
    }
  }
  // Colour cache bits 0 and 12 are refused; 11 works.
  for (int bits : {0, 12, 11}) {
    BitWriter bw;
    bw.Header(1, 1);
    bw.Bits(0, 1);
    bw.Bits(1, 1), bw.Bits(uint32_t(bits), 4);
    bw.Bits(0, 1);
    bw.Singles(1, 2, 3, 4);
    EXPECT_EQ(DecodeVp8l(bw.bytes), bits == 11) << bits;
  }
}

TEST(Vp8lDecoder, PaletteIndexOutOfRangeIsOpaqueBlack) {
  // Three colours pack four 2-bit indices a byte; index 3 has no colour.
  // Palette entries are deltas: (1,2,3,4) -> (1,2,3,4), (2,4,6,8), (3,6,9,12).
  BitWriter bw;
  bw.Header(5, 1);
  bw.Bits(1, 1), bw.Bits(3, 2), bw.Bits(2, 8), bw.SubImage(3, 2, 4, 1);
  bw.Bits(0, 1);
  bw.Bits(0, 2);
  bw.Singles(0xE4, 0, 0, 0);  // indices 0, 1, 2, 3 in one byte (2 packed columns)
  std::vector<uint32_t> px;
  ASSERT_TRUE(DecodeVp8l(bw.bytes, &px));
  EXPECT_EQ(px, (std::vector<uint32_t>{0x01020304, 0x02040608, 0x0306090C, 0xFF000000, 0x01020304}));
}

TEST(Vp8lDecoder, BackwardReferences) {
  // Green: {0: '0', 279: '1'} through a normal code; 279 is length prefix 23,
  // whose 10 extra bits of 1023 give 4,096. Distance symbol 1 -> code 2 -> 1.
  auto build = [](int width, bool refFirst) {
    BitWriter bw;
    bw.Header(width, 1);
    bw.Bits(0, 1);
    bw.Bits(0, 1), bw.Bits(0, 1);
    bw.Bits(0, 1);
    bw.Bits(0, 4);
    bw.Bits(0, 3), bw.Bits(1, 3), bw.Bits(2, 3), bw.Bits(2, 3);  // 17: -, 18: '0', 0: '10', 1: '11'
    bw.Bits(0, 1);
    bw.Code(3, 2);                                   // symbol 0: length 1
    bw.Code(0, 1), bw.Bits(127, 7);                  // 138 zeros
    bw.Code(0, 1), bw.Bits(127, 7);                  // 138 zeros
    bw.Code(2, 2), bw.Code(2, 2);                    // 2 zeros
    bw.Code(3, 2);                                   // symbol 279: length 1
    bw.Single(0x40), bw.Single(0x41), bw.Single(0x42);
    bw.Bits(1, 1), bw.Bits(0, 1), bw.Bits(0, 1), bw.Bits(1, 1);  // distance: single symbol 1
    if (!refFirst) bw.Code(0, 1);                    // a literal
    bw.Code(1, 1), bw.Bits(1023, 10);                // length 4096, distance 1
    return bw.bytes;
  };
  std::vector<uint32_t> px;
  ASSERT_TRUE(DecodeVp8l(build(100, false), &px));
  EXPECT_EQ(px, std::vector<uint32_t>(100, 0x42400041u));
  EXPECT_FALSE(DecodeVp8l(build(100, true))) << "distance before the first pixel";
}

TEST(Vp8lDecoder, EntropyImageGroups) {
  // An 8 x 8 image with prefix bits 2 has a 2 x 2 entropy image: group
  // index 3 is allowed (4 groups of single codes), 10 is not.
  for (int group : {3, 10}) {
    BitWriter bw;
    bw.Header(8, 8);
    bw.Bits(0, 1);
    bw.Bits(0, 1);
    bw.Bits(1, 1), bw.Bits(0, 3), bw.SubImage(group, 0, 0, 0);
    for (int g = 0; g <= 3; g++) bw.Singles(g, 1, 2, 3);
    std::vector<uint32_t> px;
    EXPECT_EQ(DecodeVp8l(bw.bytes, &px), group == 3) << group;
    if (group == 3) {
      EXPECT_EQ(px, std::vector<uint32_t>(64, 0x03010302u));
    }
  }
  // A 100-byte stream that names 65,536 groups is refused before their
  // tables (20 KiB each) are allocated.
  BitWriter bw;
  bw.Header(16384, 16384);
  bw.Bits(0, 1);
  bw.Bits(0, 1);
  bw.Bits(1, 1), bw.Bits(1, 3);  // prefix bits 3: a 2048 x 2048 entropy image
  bw.Bits(0, 1);
  bw.Single(0xFF), bw.Single(0xFF), bw.Single(0), bw.Single(0), bw.Single(0);  // group 65,535
  bw.bytes.resize(100, 0);
  AllocWatch watch;
  EXPECT_FALSE(DecodeVp8l(bw.bytes));
  EXPECT_LT(watch.largest(), uint64_t(64) << 20);
}

TEST(Vp8lDecoder, PredictorModes14And15PredictOpaqueBlack) {
  std::vector<uint32_t> results[3];
  const int modes[3] = {0, 14, 15};
  for (int k = 0; k < 3; k++) {
    BitWriter bw;
    bw.Header(2, 2);
    bw.Bits(1, 1), bw.Bits(0, 2), bw.Bits(0, 3), bw.SubImage(modes[k], 0, 0, 0);
    bw.Bits(0, 1);
    bw.Bits(0, 1), bw.Bits(0, 1);
    bw.Singles(0x10, 0x20, 0x30, 0x01);
    ASSERT_TRUE(DecodeVp8l(bw.bytes, &results[k]));
  }
  EXPECT_EQ(results[0], (std::vector<uint32_t>{0x00201030, 0x01402060, 0x01402060, 0x00201030}));
  EXPECT_EQ(results[1], results[0]);
  EXPECT_EQ(results[2], results[0]);
}

// ---- ALPH ----

namespace {

// A method-1 payload body (no header byte): a w x h image whose green is v.
std::vector<uint8_t> AlphaStream(int v) {
  BitWriter bw;
  bw.Bits(0, 1);
  bw.Bits(0, 1), bw.Bits(0, 1);
  bw.Singles(v, 0, 0, 0);
  return bw.bytes;
}

bool Alpha(const std::vector<uint8_t>& payload, int w, int h, std::vector<uint8_t>* alpha) {
  std::vector<uint8_t> rgba(size_t(w) * h * 4, 0x77);
  const std::vector<uint8_t> before = rgba;
  const bool ok = AlphDecode(payload.data(), payload.size(), w, h, rgba.data());
  if (!ok) {
    EXPECT_EQ(rgba, before) << "RGBA written on failure";
    return false;
  }
  alpha->clear();
  for (size_t i = 3; i < rgba.size(); i += 4) alpha->push_back(rgba[i]);
  return true;
}

}  // namespace

TEST(WebpAlpha, Payloads) {
  std::vector<uint8_t> a;
  const std::vector<uint8_t> raw = {0x00, 1, 2, 3, 4, 5, 6};
  EXPECT_FALSE(Alpha({0x00}, 2, 3, &a)) << "header alone";
  EXPECT_FALSE(Alpha({0x01}, 2, 3, &a)) << "header alone, lossless";
  EXPECT_FALSE(Alpha(std::vector<uint8_t>(raw.begin(), raw.end() - 1), 2, 3, &a)) << "short raw";
  ASSERT_TRUE(Alpha(raw, 2, 3, &a));
  EXPECT_EQ(a, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  std::vector<uint8_t> extra = raw;
  extra.push_back(99);
  ASSERT_TRUE(Alpha(extra, 2, 3, &a));
  EXPECT_EQ(a, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  for (uint8_t method : {2, 3}) {
    std::vector<uint8_t> p = raw;
    p[0] = method;
    EXPECT_FALSE(Alpha(p, 2, 3, &a)) << int(method);
  }
  // Header bits 4-7 change nothing.
  for (uint8_t high : {0x10, 0x30, 0xF0}) {
    std::vector<uint8_t> p = raw;
    p[0] = uint8_t(high | 0x04);
    std::vector<uint8_t> b;
    ASSERT_TRUE(Alpha(p, 2, 3, &b));
    p[0] = 0x04;
    ASSERT_TRUE(Alpha(p, 2, 3, &a));
    EXPECT_EQ(a, b);
  }
  // Lossless, plain and behind a full VP8L header of the right size only.
  std::vector<uint8_t> lossless = {0x01};
  const std::vector<uint8_t> stream = AlphaStream(0xC8);
  lossless.insert(lossless.end(), stream.begin(), stream.end());
  ASSERT_TRUE(Alpha(lossless, 3, 2, &a));
  EXPECT_EQ(a, std::vector<uint8_t>(6, 0xC8));
  for (int hw : {3, 4}) {
    std::vector<uint8_t> p = {0x01, 0x2F};
    wire::PutLe32(p, uint32_t(hw - 1) | uint32_t(2 - 1) << 14);
    p.insert(p.end(), stream.begin(), stream.end());
    EXPECT_EQ(Alpha(p, 3, 2, &a), hw == 3) << hw;
  }
}

TEST(WebpAlpha, Filters) {
  // 3 x 3 raw values 10..90 through each filter, undone by hand.
  const std::vector<uint8_t> v = {10, 20, 30, 40, 50, 60, 70, 80, 90};
  auto at = [&](const std::vector<uint8_t>& p, int x, int y) { return int(p[size_t(y) * 3 + x]); };
  std::vector<uint8_t> want[4];
  for (int f = 0; f < 4; f++) {
    std::vector<uint8_t> o(9);
    for (int y = 0; y < 3; y++)
      for (int x = 0; x < 3; x++) {
        int pred = 0;
        if (f != 0 && !(x == 0 && y == 0)) {
          if (y == 0) pred = at(o, x - 1, 0);
          else if (x == 0) pred = at(o, 0, y - 1);
          else if (f == 1) pred = at(o, x - 1, y);
          else if (f == 2) pred = at(o, x, y - 1);
          else {
            const int g = at(o, x - 1, y) + at(o, x, y - 1) - at(o, x - 1, y - 1);
            pred = g < 0 ? 0 : g > 255 ? 255 : g;
          }
        }
        o[size_t(y) * 3 + x] = uint8_t(at(v, x, y) + pred);
      }
    want[f] = o;
  }
  for (int f = 0; f < 4; f++) {
    std::vector<uint8_t> p = {uint8_t(f << 2)};
    p.insert(p.end(), v.begin(), v.end());
    std::vector<uint8_t> a;
    ASSERT_TRUE(Alpha(p, 3, 3, &a));
    EXPECT_EQ(a, want[f]) << "filter " << f;
  }
  // Gradient on a 1-pixel-wide column adds only the value above.
  std::vector<uint8_t> a;
  ASSERT_TRUE(Alpha({0x0C, 5, 6, 7}, 1, 3, &a));
  EXPECT_EQ(a, (std::vector<uint8_t>{5, 11, 18}));
}

// A lossless plane gives the same alpha as the same values stored raw,
// through every filter; its green channel is gathered inside the decoded
// ARGB block, so decoding allocates that block and no plane beside it.
TEST(WebpAlpha, LosslessPlaneWithoutASecondBuffer) {
  const int w = 256, h = 256;
  const uint64_t n = uint64_t(w) * h;
  const std::vector<uint8_t> stream = AlphaStream(0xC8);
  for (int f = 0; f < 4; f++) {
    SCOPED_TRACE(f);
    std::vector<uint8_t> raw(1 + n, 0xC8);
    raw[0] = uint8_t(f << 2);
    std::vector<uint8_t> want, a;
    ASSERT_TRUE(Alpha(raw, w, h, &want));
    std::vector<uint8_t> lossless = {uint8_t(f << 2 | 1)};
    lossless.insert(lossless.end(), stream.begin(), stream.end());
    std::vector<uint8_t> rgba(n * 4, 0);
    uint64_t total = 0;
    {
      AllocWatch watch;
      ASSERT_TRUE(AlphDecode(lossless.data(), lossless.size(), w, h, rgba.data()));
      total = watch.total();
    }
    for (uint64_t i = 0; i < n; i++) a.push_back(rgba[i * 4 + 3]);
    EXPECT_EQ(a, want);
    EXPECT_LE(total, n * 4 + n / 2);  // a plane beside the block would add n
  }
}

TEST(WebpAlpha, StillImagePath) {
  // The frame dispatcher decodes the "VP8 " payload opaque, but refuses a
  // frame that declares an empty "ALPH" chunk.
  WebpFrameInfo frame = {};
  frame.kind = 1;
  const std::vector<uint8_t> file = ReadAll(DataDir("webp") + "/lossy-alpha-q100-none-m0.webp");
  RiffChunk c;
  ASSERT_TRUE(RiffFindChunk(file.data(), file.size(), "VP8 ", &c));
  frame.dataOffset = c.dataOffset;
  frame.dataSize = int32_t(c.size);
  VBytes out;
  int w, h;
  ASSERT_TRUE(WebpDecodeFrame(file.data(), file.size(), frame, out, w, h));
  EXPECT_EQ(w, 29);
  EXPECT_EQ(h, 21);
  for (uint32_t i = 3; i < out.Size(); i += 4) ASSERT_EQ(out.Data()[i], 255);
  frame.hasAlpha = true;
  frame.alphaSize = 0;
  EXPECT_FALSE(WebpDecodeFrame(file.data(), file.size(), frame, out, w, h));
  frame.kind = 0;
  EXPECT_FALSE(WebpDecodeFrame(file.data(), file.size(), frame, out, w, h));
}
