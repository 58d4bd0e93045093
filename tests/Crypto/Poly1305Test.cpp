#include <gtest/gtest.h>
#include <string.h>

#include "ChaChaTestUtil.h"
#include "VCryptoCore.h"
#include "VPoly1305.h"

using namespace chacha_test;
using namespace velmo;

namespace {

const char* kIetfText =
    "Any submission to the IETF intended by the Contributor for publication as all or part of an "
    "IETF Internet-Draft or RFC and any statement made within the context of an IETF activity is "
    "considered an \"IETF Contribution\". Such statements include oral statements in IETF "
    "sessions, as well as written and electronic communications made at any time or place, which "
    "are addressed to";
const char* kJabberwocky =
    "'Twas brillig, and the slithy toves\nDid gyre and gimble in the wabe:\nAll mimsy were the "
    "borogoves,\nAnd the mome raths outgrabe.";

Bytes MacOneShot(const Bytes& key, const Bytes& msg) {
  Bytes tag(16, 0xEE);
  Poly1305Mac(key.data(), msg.data(), (int32_t)msg.size(), tag.data());
  return tag;
}

Bytes MacInPieces(const Bytes& key, const Bytes& msg, const std::vector<size_t>& pieces) {
  VPoly1305Context ctx;
  VPoly1305Context::Init(&ctx, key.data());
  size_t at = 0;
  for (size_t n : pieces) {
    VPoly1305Context::Update(&ctx, msg.data() + at, (int32_t)n);
    at += n;
  }
  Bytes tag(16, 0xEE);
  VPoly1305Context::Final(&ctx, tag.data());
  return tag;
}

class Poly1305Masked : public FeatureMaskTest {};
CHACHA_INSTANTIATE_MASKS(Poly1305Masked);

// RFC 8439, section 2.5.2 and appendix A.3.
TEST_P(Poly1305Masked, RfcVectors) {
  struct Case { Bytes key, msg; const char* tag; };
  Bytes key2(32, 0), key3(32, 0);
  const Bytes s2 = FromHex("36e5f6b5c5e06070f0efca96227a863e");
  std::copy(s2.begin(), s2.end(), key2.begin() + 16);
  std::copy(s2.begin(), s2.end(), key3.begin());
  const Bytes keyJab = FromHex("1c9240a5eb55d38af333888604f6b5f0473917c1402b80099dca5cbc207075c0");
  auto rs = [](const char* r, const char* s) { Bytes k = FromHex(r), sb = FromHex(s); k.insert(k.end(), sb.begin(), sb.end()); return k; };
  const char* zero16 = "00000000000000000000000000000000";
  const Case cases[] = {
      {FromHex("85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b"),
       FromText("Cryptographic Forum Research Group"), "a8061dc1305136c6c22b8baf0c0127a9"},
      {Bytes(32, 0), Bytes(64, 0), "00000000000000000000000000000000"},
      {key2, FromText(kIetfText), "36e5f6b5c5e06070f0efca96227a863e"},
      {key3, FromText(kIetfText), "f3477e7cd95417af89a6b8794c310cf0"},
      {keyJab, FromText(kJabberwocky), "4541669a7eaaee61e708dc7cbcc5eb62"},
      {rs("02000000000000000000000000000000", zero16), FromHex("ffffffffffffffffffffffffffffffff"),
       "03000000000000000000000000000000"},
      {rs("02000000000000000000000000000000", "ffffffffffffffffffffffffffffffff"),
       FromHex("02000000000000000000000000000000"), "03000000000000000000000000000000"},
      {rs("01000000000000000000000000000000", zero16),
       FromHex("ffffffffffffffffffffffffffffffff f0ffffffffffffffffffffffffffffff"
               "11000000000000000000000000000000"),
       "05000000000000000000000000000000"},
      {rs("01000000000000000000000000000000", zero16),
       FromHex("ffffffffffffffffffffffffffffffff fbfefefefefefefefefefefefefefefe"
               "01010101010101010101010101010101"),
       "00000000000000000000000000000000"},
      {rs("02000000000000000000000000000000", zero16), FromHex("fdffffffffffffffffffffffffffffff"),
       "faffffffffffffffffffffffffffffff"},
      {rs("01000000000000000400000000000000", zero16),
       FromHex("e33594d7505e43b90000000000000000 3394d7505e4379cd0100000000000000"
               "00000000000000000000000000000000 01000000000000000000000000000000"),
       "14000000000000005500000000000000"},
      {rs("01000000000000000400000000000000", zero16),
       FromHex("e33594d7505e43b90000000000000000 3394d7505e4379cd0100000000000000"
               "00000000000000000000000000000000"),
       "13000000000000000000000000000000"},
  };
  int index = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(ToHex(MacOneShot(c.key, c.msg)), c.tag) << "case " << index;
    // The same through the streaming context, byte by byte.
    EXPECT_EQ(ToHex(MacInPieces(c.key, c.msg, std::vector<size_t>(c.msg.size(), 1))), c.tag)
        << "case " << index;
    index++;
  }
}

TEST_P(Poly1305Masked, EmptyMessageGivesS) {
  std::mt19937_64 rng(5);
  const Bytes key = RandomBytes(rng, 32);
  EXPECT_EQ(MacOneShot(key, Bytes()), Bytes(key.begin() + 16, key.end()));
  Bytes tag(16);
  Poly1305Mac(key.data(), nullptr, 0, tag.data());
  EXPECT_EQ(tag, Bytes(key.begin() + 16, key.end()));
}

// Updates of 1 + 15 + 200 bytes equal one of 216; random splits of random
// messages equal one update.
TEST_P(Poly1305Masked, SplitsEqualOneUpdate) {
  std::mt19937_64 rng(17);
  const Bytes key = RandomBytes(rng, 32), msg216 = RandomBytes(rng, 216);
  EXPECT_EQ(MacInPieces(key, msg216, {1, 15, 200}), MacInPieces(key, msg216, {216}));
  EXPECT_EQ(MacInPieces(key, msg216, {216}), MacOneShot(key, msg216));
  for (int round = 0; round < 150; round++) {
    const size_t len = rng() % 3000;
    const Bytes k = RandomBytes(rng, 32), msg = RandomBytes(rng, len);
    std::vector<size_t> pieces;
    size_t left = len;
    while (left > 0) {
      size_t n = (rng() % 4 == 0) ? rng() % 600 : rng() % 40;
      if (n > left) n = left;
      pieces.push_back(n);
      left -= n;
    }
    ASSERT_EQ(MacInPieces(k, msg, pieces), MacOneShot(k, msg)) << "len " << len;
  }
  // Every split point of one message into two updates.
  const Bytes msg = RandomBytes(rng, 300);
  const Bytes whole = MacOneShot(key, msg);
  for (size_t cut = 0; cut <= msg.size(); cut++) {
    ASSERT_EQ(MacInPieces(key, msg, {cut, msg.size() - cut}), whole) << "cut " << cut;
  }
}

TEST_P(Poly1305Masked, MisuseGivesZeroTag) {
  const Bytes key(32, 7), msg(50, 1);
  Bytes tag(16, 0xEE);
  VPoly1305Context ctx;
  VPoly1305Context::Init(&ctx, key.data());
  VPoly1305Context::Update(&ctx, msg.data(), 10);
  VPoly1305Context::Update(&ctx, msg.data(), -1);
  EXPECT_NE(ctx.flags & VPoly1305Context::kFlagError, 0);
  VPoly1305Context::Update(&ctx, msg.data(), 10);   // ignored after the error
  VPoly1305Context::Final(&ctx, tag.data());
  EXPECT_EQ(tag, Bytes(16, 0));

  tag.assign(16, 0xEE);
  VPoly1305Context::Init(&ctx, nullptr);
  EXPECT_NE(ctx.flags & VPoly1305Context::kFlagError, 0);
  VPoly1305Context::Update(&ctx, msg.data(), 16);
  VPoly1305Context::Final(&ctx, tag.data());
  EXPECT_EQ(tag, Bytes(16, 0));

  tag.assign(16, 0xEE);
  VPoly1305Context::Init(&ctx, key.data());
  VPoly1305Context::Update(&ctx, nullptr, 5);
  VPoly1305Context::Final(&ctx, tag.data());
  EXPECT_EQ(tag, Bytes(16, 0));

  // Length 0 changes nothing.
  VPoly1305Context::Init(&ctx, key.data());
  VPoly1305Context::Update(&ctx, nullptr, 0);
  VPoly1305Context::Update(&ctx, msg.data(), 50);
  VPoly1305Context::Final(&ctx, tag.data());
  EXPECT_EQ(tag, MacOneShot(key, msg));

  // One-shot with bad arguments.
  for (int variant = 0; variant < 3; variant++) {
    tag.assign(16, 0xEE);
    if (variant == 0) Poly1305Mac(nullptr, msg.data(), 50, tag.data());
    if (variant == 1) Poly1305Mac(key.data(), msg.data(), -1, tag.data());
    if (variant == 2) Poly1305Mac(key.data(), nullptr, 3, tag.data());
    EXPECT_EQ(tag, Bytes(16, 0)) << variant;
  }
  Poly1305Mac(key.data(), msg.data(), 50, nullptr);   // nothing happens
}

TEST(Poly1305, FinalWithNullTagWipesContext) {
  const Bytes key(32, 9);
  VPoly1305Context ctx;
  VPoly1305Context::Init(&ctx, key.data());
  VPoly1305Context::Update(&ctx, key.data(), 20);
  VPoly1305Context::Final(&ctx, nullptr);
  const Bytes raw((uint8_t*)&ctx, (uint8_t*)&ctx + sizeof(ctx));
  EXPECT_EQ(raw, Bytes(sizeof(ctx), 0));
  // Final with a tag also leaves the context zeroed.
  Bytes tag(16);
  VPoly1305Context::Init(&ctx, key.data());
  VPoly1305Context::Update(&ctx, key.data(), 20);
  VPoly1305Context::Final(&ctx, tag.data());
  EXPECT_EQ(Bytes((uint8_t*)&ctx, (uint8_t*)&ctx + sizeof(ctx)), Bytes(sizeof(ctx), 0));
  Bytes nullCtxTag(16, 0xEE);
  VPoly1305Context::Final(nullptr, nullCtxTag.data());
  EXPECT_EQ(nullCtxTag, Bytes(16, 0));
  VPoly1305Context::Wipe(nullptr);
}

// 100 bytes stay on the portable code; 200 bytes send 192 to the AVX2 kernel
// (three groups) and keep 8 in the buffer.
TEST(Poly1305, Avx2Routing) {
  const Bytes key(32, 0x21), msg(200, 0x33);
  VPoly1305Context ctx;
  VPoly1305Context::Init(&ctx, key.data());
  VPoly1305Context::Update(&ctx, msg.data(), 200);
  EXPECT_EQ(ctx.used, 8);
  VPoly1305Context::Wipe(&ctx);
  uint32_t h[5] = {};
  VPoly1305Context::Init(&ctx, key.data());
  EXPECT_EQ(Poly1305BlocksAvx2(h, &ctx, msg.data(), 200), CpuHasAvx2() ? 192u : 0u);
  EXPECT_EQ(Poly1305BlocksAvx2(h, &ctx, msg.data(), 63), 0u);
  EXPECT_EQ(Poly1305BlocksAvx2(nullptr, &ctx, msg.data(), 200), 0u);
  EXPECT_EQ(Poly1305Blocks4Avx2(h, &ctx, msg.data(), 0), 0u);
  EXPECT_EQ(Poly1305Blocks4Avx2(h, nullptr, msg.data(), 1), 0u);
  CpuTestClearFeatures(kAvx2Bit);
  EXPECT_EQ(Poly1305BlocksAvx2(h, &ctx, msg.data(), 200), 0u);
  CpuTestClearFeatures(0);
}

// The four-block kernel equals four portable block steps, from any
// accumulator, so the two paths may alternate within a message.
TEST(Poly1305, KernelMatchesPortableBlocks) {
  if (!CpuHasAvx2()) GTEST_SKIP() << "processor without AVX2";
  std::mt19937_64 rng(31);
  for (int round = 0; round < 200; round++) {
    Bytes key = RandomBytes(rng, 32);
    if (round % 10 == 0) std::fill(key.begin(), key.begin() + 16, 0xff);   // largest r
    const size_t groups = 1 + rng() % 6;
    Bytes data = RandomBytes(rng, 64 * groups);
    if (round % 7 == 0) std::fill(data.begin(), data.end(), 0xff);
    VPoly1305Context a, b;
    VPoly1305Context::Init(&a, key.data());
    // Start from a non-zero accumulator.
    const Bytes lead = RandomBytes(rng, 48);
    VPoly1305Context::Blocks(&a, lead.data(), 48, 1);
    b = a;
    VPoly1305Context::Blocks(&a, data.data(), data.size(), 1);
    ASSERT_EQ(Poly1305Blocks4Avx2(b.h, &b, data.data(), groups), 64 * groups);
    Bytes ta(16), tb(16);
    VPoly1305Context::Final(&a, ta.data());
    VPoly1305Context::Final(&b, tb.data());
    ASSERT_EQ(ta, tb) << "round " << round;
  }
}

TEST(Poly1305, SetupMultipliesModP) {
  // r * 1 = r, and (2^130 - 6) * 2 = 2^131 - 12 = 2^130 - 7 (mod p).
  const uint32_t one[5] = {1, 0, 0, 0, 0};
  const uint32_t r[5] = {0x3ffffff, 0x3ffff03, 0x3ffc0ff, 0x3f03fff, 0x00fffff};
  uint32_t out[5];
  Poly1305Avx2Setup(out, r, one);
  for (int i = 0; i < 5; i++) EXPECT_EQ(out[i], r[i]);
  const uint32_t pMinus1[5] = {0x3fffffa, 0x3ffffff, 0x3ffffff, 0x3ffffff, 0x3ffffff};
  const uint32_t two[5] = {2, 0, 0, 0, 0};
  Poly1305Avx2Setup(out, pMinus1, two);
  // Fully carried value must equal p - 2 = 2^130 - 7.
  uint64_t v[5];
  for (int i = 0; i < 5; i++) v[i] = out[i];
  for (int i = 0; i < 4; i++) { v[i + 1] += v[i] >> 26; v[i] &= 0x3ffffff; }
  v[0] += (v[4] >> 26) * 5; v[4] &= 0x3ffffff;
  EXPECT_EQ(v[0], 0x3fffff9u);
  EXPECT_EQ(v[1], 0x3ffffffu);
  EXPECT_EQ(v[4], 0x3ffffffu);
}

TEST(Poly1305, TagEqual) {
  const Bytes a = FromHex("a8061dc1305136c6c22b8baf0c0127a9");
  Bytes b = a;
  EXPECT_TRUE(Poly1305TagEqual(a.data(), b.data(), 16));
  b[15] ^= 0x01;
  EXPECT_FALSE(Poly1305TagEqual(a.data(), b.data(), 16));
  EXPECT_FALSE(Poly1305TagEqual(a.data(), a.data(), 0));
  EXPECT_FALSE(Poly1305TagEqual(nullptr, a.data(), 16));
  EXPECT_FALSE(Poly1305TagEqual(a.data(), nullptr, 16));
  EXPECT_FALSE(Poly1305TagEqual(a.data(), a.data(), -1));
}

}  // namespace
