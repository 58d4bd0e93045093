#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <string>

#include "TestPaths.h"
#include "ChaChaTestUtil.h"
#include "VSha3.h"

using namespace chacha_test;
using namespace velmo;

namespace {

// The message of length n in the generated case file: xorshift32 seeded with
// 0x9E3779B9 ^ n (tools/testdata/sha3_cases.py).
Bytes MessageBytes(uint32_t n) {
  uint32_t state = 0x9E3779B9u ^ n;
  Bytes out(n);
  for (uint32_t i = 0; i < n; i++) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    out[i] = (uint8_t)state;
  }
  return out;
}

Bytes ContextDigest(int variant, const Bytes& msg, int outLen) {
  VSha3Context ctx;
  VSha3Context::Init(&ctx, variant);
  VSha3Context::Absorb(&ctx, msg.data(), (int32_t)msg.size());
  Bytes out(outLen, 0xEE);
  VSha3Context::Final(&ctx, out.data(), outLen);
  return out;
}

// FIPS 202 example digests (NIST's published examples).
TEST(Sha3, Fips202Examples) {
  uint8_t d32[32], d64[64];
  Sha3_256(nullptr, 0, d32);
  EXPECT_EQ(ToHex(d32, 32), "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a");
  Sha3_256("abc", 3, d32);
  EXPECT_EQ(ToHex(d32, 32), "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532");
  Sha3_512("", 0, d64);
  EXPECT_EQ(ToHex(d64, 64),
            "a69f73cca23a9ac5c8b567dc185a756e97c982164fe25859e0d1dcc1475c80a6"
            "15b2123af1f5f94c11e3e9402c3ac558f500199d95b6d3e301758586281dcd26");
  Sha3_512("abc", 3, d64);
  EXPECT_EQ(ToHex(d64, 64),
            "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e"
            "10e116e9192af3c91a7ec57647e3934057340b4cf408d5a56592f8274eec53f0");
  EXPECT_EQ(ToHex(ContextDigest(Sha3Variant_Sha3_224, FromText("abc"), 28)),
            "e642824c3f8cf24ad09234ee7d3c766fc9a3a5168d0c94ad73b46fdf");
  EXPECT_EQ(ToHex(ContextDigest(Sha3Variant_Sha3_384, FromText("abc"), 48)),
            "ec01498288516fc926459f58e2c6ad8df9b473cb0fc08c2596da7cf0e49be4b2"
            "98d88cea927ac7f539f1edf228376d25");
  // The 1600-bit message of bytes 0xA3.
  const Bytes a3(200, 0xA3);
  Sha3_256(a3.data(), 200, d32);
  EXPECT_EQ(ToHex(d32, 32), "79f38adec5c20307a98ef76e8324afbfd46cfd81b22e3973c65fa1bd9de31787");
  Shake256(nullptr, 0, d64, 64);
  EXPECT_EQ(ToHex(d64, 64),
            "46b9dd2b0ba88d13233b3feb743eeb243fcd52ea62b81b82b50c27646ed5762f"
            "d75dc4ddd8c0f200cb05019d67b592f6fc821c49479ab48640292eacb3b7c4be");
  EXPECT_EQ(ToHex(ContextDigest(Sha3Variant_Shake128, Bytes(), 32)),
            "7f9c2ba4e88f827d616045507605853ed73b8093f6efbc88eb1a6eacfa66ef26");
  // Shake256 gives a prefix of the same stream for any output length.
  Bytes longOut(1000);
  Shake256(nullptr, 0, longOut.data(), 1000);
  EXPECT_EQ(ToHex(longOut.data(), 64), ToHex(d64, 64));
}

TEST(Sha3, Keccak256OfEmptyMessage) {
  EXPECT_EQ(ToHex(ContextDigest(Sha3Variant_Keccak256, Bytes(), 32)),
            "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
}

// The case file made at build time by the host's python3: every function on
// inputs of 0..1000 bytes, SHAKE output squeezed in random pieces.
TEST(Sha3, GeneratedCases) {
  const std::string path = std::string(VELMO_BINARY_DIR) + "/testdata/sha3_cases.txt";
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) GTEST_SKIP() << "no case file " << path << " (python3 missing at build time)";
  const std::map<std::string, int> variants = {
      {"sha3_224", Sha3Variant_Sha3_224}, {"sha3_256", Sha3Variant_Sha3_256},
      {"sha3_384", Sha3Variant_Sha3_384}, {"sha3_512", Sha3Variant_Sha3_512},
      {"shake_128", Sha3Variant_Shake128}, {"shake_256", Sha3Variant_Shake256},
      {"keccak_256", Sha3Variant_Keccak256}, {"keccak_512", Sha3Variant_Keccak512}};
  std::mt19937_64 rng(3);
  std::map<std::string, int> counts;
  static char line[8192];
  bool keccakMissing = false;
  while (fgets(line, sizeof(line), f)) {
    if (line[0] == '#') {
      keccakMissing = true;
      continue;
    }
    char name[32], hex[4096];
    unsigned n = 0, outLen = 0;
    if (sscanf(line, "%31s %u %u %4095s", name, &n, &outLen, hex) != 4) continue;
    auto it = variants.find(name);
    ASSERT_NE(it, variants.end()) << name;
    const Bytes msg = MessageBytes(n);
    const std::string expect = hex;
    // One absorb, or the message in two pieces at a random point; output in
    // random pieces (SHAKE) or through Final.
    VSha3Context ctx;
    VSha3Context::Init(&ctx, it->second);
    const size_t cut = n ? rng() % (n + 1) : 0;
    VSha3Context::Absorb(&ctx, msg.data(), (int32_t)cut);
    VSha3Context::Absorb(&ctx, msg.data() + cut, (int32_t)(n - cut));
    Bytes out(outLen);
    if (ctx.outputBytes == 0) {
      size_t at = 0;
      while (at < outLen) {
        size_t piece = 1 + rng() % 200;
        if (piece > outLen - at) piece = outLen - at;
        VSha3Context::Squeeze(&ctx, out.data() + at, (int32_t)piece);
        at += piece;
      }
      VSha3Context::Wipe(&ctx);
    } else {
      VSha3Context::Final(&ctx, out.data(), (int32_t)outLen);
    }
    ASSERT_EQ(ToHex(out), expect) << name << " n=" << n;
    // The one-shots and the sponge agree.
    if (it->second == Sha3Variant_Sha3_256) {
      uint8_t d[32];
      Sha3_256(msg.data(), (int32_t)n, d);
      ASSERT_EQ(ToHex(d, 32), expect);
    } else if (it->second == Sha3Variant_Sha3_512) {
      uint8_t d[64];
      Sha3_512(msg.data(), (int32_t)n, d);
      ASSERT_EQ(ToHex(d, 64), expect);
    } else if (it->second == Sha3Variant_Shake256) {
      Bytes d(outLen);
      Shake256(msg.data(), (int32_t)n, d.data(), (int32_t)outLen);
      ASSERT_EQ(ToHex(d), expect);
    } else if (it->second == Sha3Variant_Shake128) {
      Bytes d(outLen);
      KeccakSponge(168, 0x1F, msg.data(), n, d.data(), outLen);
      ASSERT_EQ(ToHex(d), expect);
    }
    counts[name]++;
  }
  fclose(f);
  for (const char* name : {"sha3_224", "sha3_256", "sha3_384", "sha3_512", "shake_128", "shake_256"}) {
    EXPECT_EQ(counts[name], 1001) << name;
  }
  if (keccakMissing) {
    GTEST_SKIP() << "Keccak-256/512 cases absent (python3-pycryptodome not installed at build time)";
  }
  EXPECT_EQ(counts["keccak_256"], 1001);
  EXPECT_EQ(counts["keccak_512"], 1001);
}

// Output continues across Squeeze calls: 1 + 167 + 170 bytes equal 338 at once.
TEST(Sha3, SqueezeContinues) {
  const Bytes msg = MessageBytes(34);
  VSha3Context a, b;
  VSha3Context::Init(&a, Sha3Variant_Shake128);
  VSha3Context::Init(&b, Sha3Variant_Shake128);
  VSha3Context::Absorb(&a, msg.data(), 34);
  VSha3Context::Absorb(&b, msg.data(), 34);
  Bytes whole(338), pieces(338);
  VSha3Context::Squeeze(&a, whole.data(), 338);
  VSha3Context::Squeeze(&b, pieces.data(), 1);
  VSha3Context::Squeeze(&b, pieces.data() + 1, 167);
  VSha3Context::Squeeze(&b, pieces.data() + 168, 170);
  EXPECT_EQ(whole, pieces);
  // 3 then 5 bytes equal 8 at once, also across a block border.
  Bytes more(8), more2(8);
  VSha3Context::Squeeze(&a, more.data(), 8);
  VSha3Context::Squeeze(&b, more2.data(), 3);
  VSha3Context::Squeeze(&b, more2.data() + 3, 5);
  EXPECT_EQ(more, more2);
}

// Absorbing exactly one block pads a whole extra block (0x06 at position 0,
// 0x80 at position 135); one free byte takes 0x86 (SHA-3) or 0x9F (SHAKE).
TEST(Sha3, PaddingPlacement) {
  struct Case { int variant; int len; int firstPos; uint8_t first; };
  const Case cases[] = {
      {Sha3Variant_Sha3_256, 136, 0, 0x06},
      {Sha3Variant_Sha3_256, 135, 135, 0x86},
      {Sha3Variant_Shake256, 135, 135, 0x9F},
      {Sha3Variant_Shake128, 167, 167, 0x9F},
      {Sha3Variant_Keccak256, 135, 135, 0x81},
      {Sha3Variant_Sha3_512, 71, 71, 0x86},
  };
  for (const Case& c : cases) {
    const Bytes msg = MessageBytes(c.len);
    VSha3Context ctx;
    VSha3Context::Init(&ctx, c.variant);
    VSha3Context::Absorb(&ctx, msg.data(), c.len);
    // Expected: the padded last block XORed into the state by hand.
    uint64_t state[25];
    memcpy(state, ctx.state, sizeof(state));
    uint8_t block[168] = {};
    memcpy(block, ctx.block, ctx.used);
    EXPECT_EQ(ctx.used, c.len % ctx.rateBytes);
    if (c.firstPos == ctx.rateBytes - 1) {
      block[c.firstPos] = c.first;
    } else {
      block[c.firstPos] ^= c.first;
      block[ctx.rateBytes - 1] ^= 0x80;
    }
    for (int i = 0; i < ctx.rateBytes / 8; i++) {
      uint64_t w;
      memcpy(&w, block + 8 * i, 8);
      state[i] ^= w;
    }
    KeccakF1600State(state);
    Bytes expect((uint8_t*)state, (uint8_t*)state + 32);
    Bytes out(32);
    VSha3Context::Squeeze(&ctx, out.data(), 32);
    EXPECT_EQ(out, expect) << "variant " << c.variant << " len " << c.len;
  }
}

TEST(Sha3, FinalRules) {
  const Bytes msg = FromText("abc");
  // n = 40 on SHA3-256: 32 digest bytes and 8 zeros.
  VSha3Context ctx;
  VSha3Context::Init(&ctx, Sha3Variant_Sha3_256);
  VSha3Context::Absorb(&ctx, msg.data(), 3);
  Bytes out(40, 0xEE);
  VSha3Context::Final(&ctx, out.data(), 40);
  EXPECT_EQ(ToHex(out.data(), 32), "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532");
  EXPECT_EQ(Bytes(out.begin() + 32, out.end()), Bytes(8, 0));
  EXPECT_EQ(ctx.phase, VSha3Context::Phase_Finished);
  // Squeeze and Final after Final give zeros; Absorb is ignored.
  Bytes again(16, 0xEE);
  VSha3Context::Squeeze(&ctx, again.data(), 16);
  EXPECT_EQ(again, Bytes(16, 0));
  again.assign(16, 0xEE);
  VSha3Context::Final(&ctx, again.data(), 16);
  EXPECT_EQ(again, Bytes(16, 0));
  // Final on SHAKE continues the output begun by Squeeze.
  VSha3Context shake;
  VSha3Context::Init(&shake, Sha3Variant_Shake256);
  Bytes first(10), rest(54), whole(64);
  VSha3Context::Squeeze(&shake, first.data(), 10);
  VSha3Context::Final(&shake, rest.data(), 54);
  Shake256(nullptr, 0, whole.data(), 64);
  first.insert(first.end(), rest.begin(), rest.end());
  EXPECT_EQ(first, whole);
  // Final shorter than the digest gives its prefix.
  Bytes shortOut(5);
  VSha3Context::Init(&ctx, Sha3Variant_Sha3_256);
  VSha3Context::Absorb(&ctx, msg.data(), 3);
  VSha3Context::Final(&ctx, shortOut.data(), 5);
  EXPECT_EQ(ToHex(shortOut), "3a985da74f");
  VSha3Context::Final(&ctx, nullptr, 5);
  VSha3Context::Final(nullptr, shortOut.data(), 5);
  EXPECT_EQ(shortOut, Bytes(5, 0));
}

TEST(Sha3, AbsorbAfterSqueezeChangesNothing) {
  VSha3Context a, b;
  VSha3Context::Init(&a, Sha3Variant_Shake128);
  VSha3Context::Init(&b, Sha3Variant_Shake128);
  Bytes x(20), y(20);
  VSha3Context::Squeeze(&a, x.data(), 20);
  VSha3Context::Squeeze(&b, y.data(), 20);
  VSha3Context::Absorb(&b, "more", 4);
  VSha3Context::Squeeze(&a, x.data(), 20);
  VSha3Context::Squeeze(&b, y.data(), 20);
  EXPECT_EQ(x, y);
}

TEST(Sha3, InvalidContextsAndArguments) {
  VSha3Context ctx;
  for (int variant : {-1, 8, 100}) {
    VSha3Context::Init(&ctx, variant);
    EXPECT_EQ(ctx.phase, VSha3Context::Phase_Unusable);
    EXPECT_EQ(ctx.rateBytes, 0);
    VSha3Context::Absorb(&ctx, "abc", 3);
    Bytes out(12, 0xEE);
    VSha3Context::Squeeze(&ctx, out.data(), 12);
    EXPECT_EQ(out, Bytes(12, 0));
    out.assign(12, 0xEE);
    VSha3Context::Final(&ctx, out.data(), 12);
    EXPECT_EQ(out, Bytes(12, 0));
  }
  VSha3Context::Init(nullptr, 1);
  Bytes out(12, 0xEE);
  VSha3Context::Squeeze(nullptr, out.data(), 12);
  EXPECT_EQ(out, Bytes(12, 0));
  // A corrupted rate makes the context invalid.
  VSha3Context::Init(&ctx, Sha3Variant_Sha3_256);
  ctx.rateBytes = 137;
  out.assign(12, 0xEE);
  VSha3Context::Squeeze(&ctx, out.data(), 12);
  EXPECT_EQ(out, Bytes(12, 0));
  // Wipe zeroes everything but the finished mark.
  VSha3Context::Init(&ctx, Sha3Variant_Sha3_512);
  VSha3Context::Absorb(&ctx, "abcdef", 6);
  VSha3Context::Wipe(&ctx);
  EXPECT_EQ(ctx.phase, VSha3Context::Phase_Finished);
  ctx.phase = 0;
  EXPECT_EQ(Bytes((uint8_t*)&ctx, (uint8_t*)&ctx + sizeof(ctx)), Bytes(sizeof(ctx), 0));
  // One-shots.
  uint8_t d[64];
  memset(d, 0xEE, 64);
  Sha3_256(nullptr, 5, d);
  EXPECT_EQ(Bytes(d, d + 32), Bytes(32, 0));
  memset(d, 0xEE, 64);
  Sha3_512("abc", -1, d);
  EXPECT_EQ(Bytes(d, d + 64), Bytes(64, 0));
  memset(d, 0xEE, 64);
  Shake256(nullptr, 1, d, 20);
  EXPECT_EQ(Bytes(d, d + 20), Bytes(20, 0));
  EXPECT_EQ(d[20], 0xEE);
  Shake256("abc", 3, d, 0);
  Sha3_256("abc", 3, nullptr);
  // The sponge: invalid rate or empty output does nothing; null data wipes.
  memset(d, 0xEE, 64);
  KeccakSponge(137, 0x06, "abc", 3, d, 32);
  KeccakSponge(0, 0x06, "abc", 3, d, 32);
  KeccakSponge(176, 0x06, "abc", 3, d, 32);
  KeccakSponge(136, 0x06, "abc", 3, d, 0);
  EXPECT_EQ(Bytes(d, d + 64), Bytes(64, 0xEE));
  KeccakSponge(136, 0x06, nullptr, 3, d, 32);
  EXPECT_EQ(Bytes(d, d + 32), Bytes(32, 0));
}

// Every length 0..300 split anywhere into two absorbs equals the one-shot.
TEST(Sha3, StreamingAtEverySplit) {
  for (uint32_t n = 0; n <= 300; n++) {
    const Bytes msg = MessageBytes(n);
    uint8_t whole[32];
    Sha3_256(msg.data(), (int32_t)n, whole);
    for (uint32_t cut = 0; cut <= n; cut++) {
      VSha3Context ctx;
      VSha3Context::Init(&ctx, Sha3Variant_Sha3_256);
      VSha3Context::Absorb(&ctx, msg.data(), (int32_t)cut);
      VSha3Context::Absorb(&ctx, msg.data() + cut, (int32_t)(n - cut));
      uint8_t d[32];
      VSha3Context::Final(&ctx, d, 32);
      ASSERT_EQ(memcmp(d, whole, 32), 0) << "n=" << n << " cut=" << cut;
    }
  }
}

TEST(Sha3, ContextLayout) {
  EXPECT_EQ(sizeof(VSha3Context), 384u);
  EXPECT_EQ(offsetof(VSha3Context, rateBytes), 200u);
  EXPECT_EQ(offsetof(VSha3Context, used), 204u);
  EXPECT_EQ(offsetof(VSha3Context, block), 208u);
  EXPECT_EQ(offsetof(VSha3Context, padByte), 376u);
  EXPECT_EQ(offsetof(VSha3Context, phase), 377u);
  EXPECT_EQ(offsetof(VSha3Context, outputBytes), 380u);
}

}  // namespace
