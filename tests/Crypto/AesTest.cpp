// AES block cipher, key contexts and counter mode on every feature mask.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "AesTestSupport.h"
#include "VAes.h"
#include "VCryptoCore.h"

using namespace velmo;
using aestest::Hex;
using aestest::ToHex;

namespace {

// ---- Reference S-box from the FIPS 197 5.1.1 definition --------------------

uint8_t GfMul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; i++) {
    if (b & 1) r ^= a;
    uint8_t hi = a & 0x80;
    a <<= 1;
    if (hi) a ^= 0x1B;
    b >>= 1;
  }
  return r;
}

uint8_t RefSbox(uint8_t x) {
  uint8_t inv = 0;
  if (x) {
    for (int c = 1; c < 256; c++)
      if (GfMul(x, (uint8_t)c) == 1) inv = (uint8_t)c;
  }
  uint8_t s = 0;
  for (int i = 0; i < 8; i++) {
    int bit = ((inv >> i) ^ (inv >> ((i + 4) & 7)) ^ (inv >> ((i + 5) & 7)) ^ (inv >> ((i + 6) & 7)) ^
               (inv >> ((i + 7) & 7)) ^ (0x63 >> i)) & 1;
    s |= (uint8_t)(bit << i);
  }
  return s;
}

// Runs a slice circuit over all 256 byte values, 32 at a time (one per bit
// position of the slices).
std::vector<uint8_t> RunCircuit(void (*circuit)(uint32_t*)) {
  std::vector<uint8_t> out(256);
  for (int base = 0; base < 256; base += 32) {
    uint32_t s[8] = {0};
    for (int k = 0; k < 32; k++)
      for (int j = 0; j < 8; j++) s[j] |= (uint32_t)(((base + k) >> j) & 1) << k;
    circuit(s);
    for (int k = 0; k < 32; k++) {
      uint8_t v = 0;
      for (int j = 0; j < 8; j++) v |= (uint8_t)(((s[j] >> k) & 1) << j);
      out[base + k] = v;
    }
  }
  return out;
}

TEST(AesSbox, CircuitEqualsTableForAllInputs) {
  std::vector<uint8_t> fwd = RunCircuit(AesBitslicedSubBytes);
  std::vector<uint8_t> inv = RunCircuit(AesBitslicedInvSubBytes);
  // Spot values printed in FIPS 197 Figure 7 and 14.
  EXPECT_EQ(fwd[0x00], 0x63);
  EXPECT_EQ(fwd[0x53], 0xED);
  EXPECT_EQ(fwd[0xFF], 0x16);
  EXPECT_EQ(inv[0x00], 0x52);
  EXPECT_EQ(inv[0xED], 0x53);
  for (int x = 0; x < 256; x++) {
    const uint8_t s = RefSbox((uint8_t)x);
    EXPECT_EQ(fwd[x], s) << "S(" << x << ")";
    EXPECT_EQ(inv[s], x) << "InvS(" << (int)s << ")";
  }
}

TEST(AesSbox, PackUnpackRoundTrip) {
  aestest::Rng rng(7);
  for (int t = 0; t < 50; t++) {
    uint8_t a[16], b[16], a2[16], b2[16];
    rng.Fill(a, 16);
    rng.Fill(b, 16);
    uint32_t s[8];
    AesBitslicePack(a, b, s);
    // Bit j of byte i of a at bit i of slice j; of b at bit i + 16.
    for (int i = 0; i < 16; i++)
      for (int j = 0; j < 8; j++) {
        ASSERT_EQ((s[j] >> i) & 1, (uint32_t)((a[i] >> j) & 1));
        ASSERT_EQ((s[j] >> (i + 16)) & 1, (uint32_t)((b[i] >> j) & 1));
      }
    AesBitsliceUnpack(s, a2, b2);
    EXPECT_EQ(0, memcmp(a, a2, 16));
    EXPECT_EQ(0, memcmp(b, b2, 16));
  }
}

// ---- FIPS 197 appendix C -------------------------------------------------

struct BlockVector {
  const char* key;
  const char* pt;
  const char* ct;
};

const BlockVector kFips197[] = {
    {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
     "8ea2b7ca516745bfeafc49904b496089"},
    // FIPS 197 appendix B.
    {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
};

class AesMasked : public aestest::FeatureMaskTest {};
INSTANTIATE_TEST_SUITE_P(Masks, AesMasked, testing::ValuesIn(aestest::FeatureMasks()), aestest::MaskName);

TEST_P(AesMasked, Fips197ThroughEveryEntry) {
  for (const BlockVector& v : kFips197) {
    SCOPED_TRACE(v.key);
    std::vector<uint8_t> key = Hex(v.key), pt = Hex(v.pt), ct = Hex(v.ct);
    const int kb = (int)key.size();
    uint8_t out[16], back[16];

    AesEncryptBlock(pt.data(), out, key.data(), kb);
    EXPECT_EQ(ToHex(out, 16), v.ct);
    AesDecryptBlock(ct.data(), back, key.data(), kb);
    EXPECT_EQ(ToHex(back, 16), v.pt);
    AesEncryptBlockSoft(pt.data(), out, key.data(), kb);
    EXPECT_EQ(ToHex(out, 16), v.ct);
    AesDecryptBlockSoft(ct.data(), back, key.data(), kb);
    EXPECT_EQ(ToHex(back, 16), v.pt);

    VAesContext hw, sw;
    hw.Init();
    sw.Init();
    ASSERT_TRUE(hw.SetKey(key.data(), kb));
    ASSERT_TRUE(sw.SetKeySoft(key.data(), kb));
    EXPECT_EQ(hw.rounds, kb / 4 + 6);
    EXPECT_EQ(hw.keyBytes, kb);
    EXPECT_EQ(hw.impl, CpuHasAesNi() ? AesImpl_AesNi : AesImpl_Soft);
    EXPECT_EQ(sw.impl, AesImpl_Soft);
    hw.EncryptBlock(pt.data(), out);
    EXPECT_EQ(ToHex(out, 16), v.ct);
    sw.EncryptBlock(pt.data(), out);
    EXPECT_EQ(ToHex(out, 16), v.ct);
    // Both context kinds decrypt (the hardware one through its own
    // equivalent-inverse schedule).
    EXPECT_EQ(hw.decryptReady, 1);
    hw.DecryptBlock(ct.data(), back);
    EXPECT_EQ(ToHex(back, 16), v.pt);
    sw.DecryptBlock(ct.data(), back);
    EXPECT_EQ(ToHex(back, 16), v.pt);
    // In place.
    memcpy(out, pt.data(), 16);
    hw.EncryptBlock(out, out);
    EXPECT_EQ(ToHex(out, 16), v.ct);
    sw.DecryptBlock(out, out);
    EXPECT_EQ(ToHex(out, 16), v.pt);
    hw.Wipe();
    sw.Clear();
  }
}

TEST_P(AesMasked, HardwareAndSoftwareContextsDecryptAlike) {
  aestest::Rng rng(11 + GetParam());
  for (int kb : {16, 24, 32}) {
    for (int t = 0; t < 20; t++) {
      std::vector<uint8_t> key = rng.Bytes(kb), block = rng.Bytes(16);
      VAesContext hw, sw;
      hw.Init();
      sw.Init();
      ASSERT_TRUE(hw.SetKey(key.data(), kb));
      ASSERT_TRUE(sw.SetKeySoft(key.data(), kb));
      uint8_t a[16], b[16], c[16];
      hw.DecryptBlock(block.data(), a);
      sw.DecryptBlock(block.data(), b);
      AesDecryptBlock(block.data(), c, key.data(), kb);
      EXPECT_EQ(ToHex(a, 16), ToHex(b, 16));
      EXPECT_EQ(ToHex(a, 16), ToHex(c, 16));
      hw.EncryptBlock(a, c);
      EXPECT_EQ(ToHex(c, 16), ToHex(block));
    }
  }
}

TEST_P(AesMasked, BadKeysAndNullArguments) {
  uint8_t key[40] = {1, 2, 3};
  uint8_t in[16] = {9}, out[16];
  for (int kb : {0, -16, 15, 17, 20, 40}) {
    SCOPED_TRACE(kb);
    VAesContext ctx;
    ctx.Init();
    EXPECT_FALSE(ctx.SetKey(key, kb));
    EXPECT_EQ(ctx.impl, AesImpl_None);
    EXPECT_EQ(ctx.rounds, 0);
    memset(out, 0xAA, 16);
    ctx.EncryptBlock(in, out);
    EXPECT_TRUE(CtIsZero(out, 16));
    memset(out, 0xAA, 16);
    ctx.DecryptBlock(in, out);
    EXPECT_TRUE(CtIsZero(out, 16));
    EXPECT_FALSE(ctx.SetKeySoft(key, kb));
    memset(out, 0xAA, 16);
    AesEncryptBlock(in, out, key, kb);
    EXPECT_TRUE(CtIsZero(out, 16));
    memset(out, 0xAA, 16);
    AesDecryptBlock(in, out, key, kb);
    EXPECT_TRUE(CtIsZero(out, 16));
    memset(out, 0xAA, 16);
    AesEncryptBlockSoft(in, out, key, kb);
    EXPECT_TRUE(CtIsZero(out, 16));
    memset(out, 0xAA, 16);
    AesDecryptBlockSoft(in, out, key, kb);
    EXPECT_TRUE(CtIsZero(out, 16));
  }
  VAesContext ctx;
  ctx.Init();
  EXPECT_FALSE(ctx.SetKey(nullptr, 16));
  ASSERT_TRUE(ctx.SetKey(key, 16));
  memset(out, 0xAA, 16);
  ctx.EncryptBlock(nullptr, out);
  EXPECT_TRUE(CtIsZero(out, 16));
  memset(out, 0xAA, 16);
  ctx.DecryptBlock(nullptr, out);
  EXPECT_TRUE(CtIsZero(out, 16));
  ctx.EncryptBlock(in, nullptr);  // nothing, no crash
  AesEncryptBlock(in, nullptr, key, 16);
  memset(out, 0xAA, 16);
  AesEncryptBlock(nullptr, out, key, 16);
  EXPECT_TRUE(CtIsZero(out, 16));
  memset(out, 0xAA, 16);
  AesEncryptBlock(in, out, nullptr, 16);
  EXPECT_TRUE(CtIsZero(out, 16));
  // A failed re-key leaves the context cleared.
  EXPECT_FALSE(ctx.SetKey(key, 20));
  EXPECT_EQ(ctx.impl, AesImpl_None);
  EXPECT_TRUE(CtIsZero(ctx.encKeys, sizeof ctx.encKeys));
  EXPECT_TRUE(CtIsZero(ctx.bitslicedKeys, sizeof ctx.bitslicedKeys));
}

TEST_P(AesMasked, ClearWipesEverything) {
  uint8_t key[32] = {5, 6, 7};
  for (int soft = 0; soft < 2; soft++) {
    VAesContext ctx;
    ctx.Init();
    ASSERT_TRUE(soft ? ctx.SetKeySoft(key, 32) : ctx.SetKey(key, 32));
    ctx.Clear();
    EXPECT_TRUE(CtIsZero(&ctx, sizeof ctx));
  }
}

// ---- Counter mode ----------------------------------------------------------

// SP 800-38A F.5.1, F.5.3, F.5.5 (CTR-AES128/192/256.Encrypt).
struct CtrVector {
  const char* key;
  const char* ct;
};
const char* kCtrCounter = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";
const char* kCtrPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52ef"
    "f69f2445df4f9b17ad2b417be66c3710";
const CtrVector kCtrVectors[] = {
    {"2b7e151628aed2a6abf7158809cf4f3c",
     "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff5ae4df3edbd5d35e5b4f09020db03eab"
     "1e031dda2fbe03d1792170a0f3009cee"},
    {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     "1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e941e36b26bd1ebc670d1bd1d665620abf7"
     "4f78a7f6d29809585a97daec58c6b050"},
    {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c52b0930daa23de94ce87017ba2d84988d"
     "dfc9c58db67aada613c2dd08457941a6"},
};

TEST_P(AesMasked, Sp80038aCtrVectors) {
  for (const CtrVector& v : kCtrVectors) {
    SCOPED_TRACE(v.key);
    std::vector<uint8_t> key = Hex(v.key), pt = Hex(kCtrPlain);
    for (int soft = 0; soft < 2; soft++) {
      VAesContext ctx;
      ctx.Init();
      ASSERT_TRUE(soft ? ctx.SetKeySoft(key.data(), (int)key.size()) : ctx.SetKey(key.data(), (int)key.size()));
      std::vector<uint8_t> ctr = Hex(kCtrCounter), out(pt.size());
      ctx.CtrXor128(ctr.data(), pt.data(), (int)pt.size(), out.data());
      EXPECT_EQ(ToHex(out), v.ct);
      EXPECT_EQ(ToHex(ctr), "f0f1f2f3f4f5f6f7f8f9fafbfcfdff03");
      // Decryption is the same operation (F.5.2, F.5.4, F.5.6), here in place.
      ctr = Hex(kCtrCounter);
      ctx.CtrXor128(ctr.data(), out.data(), (int)out.size(), out.data());
      EXPECT_EQ(ToHex(out), kCtrPlain);
      // Block by block continues the chain.
      ctr = Hex(kCtrCounter);
      for (size_t off = 0; off < pt.size(); off += 16)
        ctx.CtrXor128(ctr.data(), pt.data() + off, 16, out.data() + off);
      EXPECT_EQ(ToHex(out), v.ct);
    }
  }
}

// Keystream by encrypting successive counter blocks with the block function.
std::vector<uint8_t> ReferenceCtr(const VAesContext& ctx, uint8_t* counter, const std::vector<uint8_t>& in, int mode) {
  std::vector<uint8_t> out(in.size());
  for (size_t off = 0; off < in.size(); off += 16) {
    uint8_t ks[16];
    ctx.EncryptBlock(counter, ks);
    for (size_t i = 0; i < 16 && off + i < in.size(); i++) out[off + i] = in[off + i] ^ ks[i];
    AesCtrIncrement(mode, counter);
  }
  return out;
}

TEST_P(AesMasked, CtrLengthsAndCounterAdvance) {
  aestest::Rng rng(3 + GetParam());
  for (int kb : {16, 24, 32}) {
    std::vector<uint8_t> key = rng.Bytes(kb);
    VAesContext ctx, ref;
    ctx.Init();
    ref.Init();
    ASSERT_TRUE(ctx.SetKey(key.data(), kb));
    ASSERT_TRUE(ref.SetKeySoft(key.data(), kb));
    for (int len : {1, 15, 16, 17, 31, 32, 33, 48, 63, 64, 65, 100, 127, 128, 129, 200, 255, 256, 1000}) {
      for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(testing::Message() << "kb " << kb << " len " << len << " mode " << mode);
        std::vector<uint8_t> in = rng.Bytes(len), out(len), ctr = rng.Bytes(16), ctr2 = ctr;
        std::vector<uint8_t> expect = ReferenceCtr(ref, ctr2.data(), in, mode);
        if (mode == 0) ctx.CtrXor32(ctr.data(), in.data(), len, out.data());
        else if (mode == 1) ctx.CtrXor128(ctr.data(), in.data(), len, out.data());
        else if (ctx.impl == AesImpl_AesNi) AesNiCtrBlocks(ctx.encKeys, ctx.rounds, ctr.data(), in.data(), len, out.data(), 2);
        else AesCtrXorSoft(ctx.bitslicedKeys, ctx.rounds, ctr.data(), in.data(), len, out.data(), 2);
        EXPECT_EQ(ToHex(out), ToHex(expect));
        EXPECT_EQ(ToHex(ctr), ToHex(ctr2));  // advanced by ceil(len / 16)
      }
    }
  }
}

TEST_P(AesMasked, CtrCounterSteps) {
  uint8_t key[16] = {0};
  VAesContext ctx;
  ctx.Init();
  ASSERT_TRUE(ctx.SetKey(key, 16));
  uint8_t in[48] = {0}, out[48];
  // After 33 bytes the counter has advanced by 3.
  std::vector<uint8_t> ctr = Hex("000000000000000000000000000000fe");
  ctx.CtrXor128(ctr.data(), in, 33, out);
  EXPECT_EQ(ToHex(ctr), "00000000000000000000000000000101");
  // Mode 0 wraps the last four bytes without touching byte 11.
  ctr = Hex("0102030405060708090a0b0cfffffffe");
  ctx.CtrXor32(ctr.data(), in, 48, out);
  EXPECT_EQ(ToHex(ctr), "0102030405060708090a0b0c00000001");
  // Mode 1 carries through the whole block and wraps to zero after all ones.
  ctr = Hex("00ffffffffffffffffffffffffffffff");
  ctx.CtrXor128(ctr.data(), in, 16, out);
  EXPECT_EQ(ToHex(ctr), "01000000000000000000000000000000");
  ctr = Hex("fffffffffffffffffffffffffffffffe");
  ctx.CtrXor128(ctr.data(), in, 48, out);
  EXPECT_EQ(ToHex(ctr), "00000000000000000000000000000001");
  ctr = Hex("0000000000000000ffffffffffffffff");
  AesCtrIncrement(1, ctr.data());
  EXPECT_EQ(ToHex(ctr), "00000000000000010000000000000000");
  // Any other mode: the first four bytes, little-endian.
  ctr = Hex("ffffffff0000000000000000000000aa");
  AesCtrIncrement(7, ctr.data());
  EXPECT_EQ(ToHex(ctr), "000000000000000000000000000000aa");
  ctr = Hex("feffffff000000000000000000000000");
  AesCtrIncrement(-1, ctr.data());
  EXPECT_EQ(ToHex(ctr), "ffffffff000000000000000000000000");
}

TEST_P(AesMasked, CtrRefusals) {
  aestest::Rng rng(5);
  std::vector<uint8_t> key = rng.Bytes(32);
  for (int soft = 0; soft < 2; soft++) {
    VAesContext ctx;
    ctx.Init();
    ASSERT_TRUE(soft ? ctx.SetKeySoft(key.data(), 32) : ctx.SetKey(key.data(), 32));
    std::vector<uint8_t> buf = rng.Bytes(64), copy = buf, ctr = rng.Bytes(16), ctr0 = ctr;
    // out = in + 1 writes nothing and leaves the counter as it was.
    ctx.CtrXor128(ctr.data(), buf.data(), 32, buf.data() + 1);
    EXPECT_EQ(buf, copy);
    EXPECT_EQ(ctr, ctr0);
    ctx.CtrXor32(ctr.data(), buf.data() + 1, 32, buf.data());
    EXPECT_EQ(buf, copy);
    EXPECT_EQ(ctr, ctr0);
    uint8_t out[16] = {0x55};
    ctx.CtrXor128(ctr.data(), buf.data(), 0, out);
    ctx.CtrXor128(ctr.data(), buf.data(), -5, out);
    ctx.CtrXor128(nullptr, buf.data(), 16, out);
    ctx.CtrXor128(ctr.data(), nullptr, 16, out);
    ctx.CtrXor128(ctr.data(), buf.data(), 16, nullptr);
    EXPECT_EQ(out[0], 0x55);
    EXPECT_EQ(ctr, ctr0);
    // Output right after the input (no overlap) is fine.
    ctx.CtrXor128(ctr.data(), buf.data(), 32, buf.data() + 32);
    EXPECT_NE(ctr, ctr0);
  }
  VAesContext unkeyed;
  unkeyed.Init();
  std::vector<uint8_t> buf(32, 7), ctr(16, 1);
  unkeyed.CtrXor128(ctr.data(), buf.data(), 32, buf.data());
  EXPECT_EQ(buf, std::vector<uint8_t>(32, 7));
  EXPECT_EQ(ctr, std::vector<uint8_t>(16, 1));
}

TEST_P(AesMasked, HardwareAndSoftwareCtrAgreeInPlace) {
  aestest::Rng rng(99 + GetParam());
  for (int t = 0; t < 60; t++) {
    const int kb = 16 + 8 * (int)rng.Below(3);
    const int len = 1 + (int)rng.Below(700);
    std::vector<uint8_t> key = rng.Bytes(kb), data = rng.Bytes(len), ctr = rng.Bytes(16);
    // Counters close to the wrap of each step rule.
    for (int i = 12; i < 16; i++)
      if (rng.Below(2)) ctr[i] = 0xFF;
    VAesContext a, b;
    a.Init();
    b.Init();
    ASSERT_TRUE(a.SetKey(key.data(), kb));
    ASSERT_TRUE(b.SetKeySoft(key.data(), kb));
    std::vector<uint8_t> x = data, y = data, c1 = ctr, c2 = ctr;
    const bool mode32 = rng.Below(2);
    if (mode32) {
      a.CtrXor32(c1.data(), x.data(), len, x.data());
      b.CtrXor32(c2.data(), y.data(), len, y.data());
    } else {
      a.CtrXor128(c1.data(), x.data(), len, x.data());
      b.CtrXor128(c2.data(), y.data(), len, y.data());
    }
    ASSERT_EQ(x, y);
    ASSERT_EQ(c1, c2);
  }
}

TEST_P(AesMasked, ContextKeepsItsImplementation) {
  uint8_t key[16] = {1};
  std::vector<uint8_t> pt = Hex("00112233445566778899aabbccddeeff");
  CpuTestClearFeatures(0);
  VAesContext ctx;
  ctx.Init();
  ASSERT_TRUE(ctx.SetKey(key, 16));
  const uint8_t bound = ctx.impl;
  uint8_t a[16], b[16];
  ctx.EncryptBlock(pt.data(), a);
  CpuTestClearFeatures(GetParam());
  EXPECT_EQ(ctx.impl, bound);
  ctx.EncryptBlock(pt.data(), b);
  EXPECT_EQ(ToHex(a, 16), ToHex(b, 16));
  AesEncryptBlockSoft(pt.data(), b, key, 16);
  EXPECT_EQ(ToHex(a, 16), ToHex(b, 16));
}

// ---- AES-NI back-end -------------------------------------------------------

class AesNiTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!CpuHasAesNi()) GTEST_SKIP() << "processor without AES-NI";
  }
};

TEST_F(AesNiTest, SchedulesAndOneShots) {
  for (const BlockVector& v : kFips197) {
    SCOPED_TRACE(v.key);
    std::vector<uint8_t> key = Hex(v.key), pt = Hex(v.pt);
    const int kb = (int)key.size(), nr = kb / 4 + 6;
    uint8_t sched[240], dsched[240], out[16], back[16];
    memset(sched, 0xCC, sizeof sched);
    AesNiSetKey(key.data(), kb, sched);
    EXPECT_EQ(0, memcmp(sched, key.data(), kb)) << "round key 0 (and 1) are the key";
    EXPECT_TRUE(CtIsZero(sched + 16 * (nr + 1), 240 - 16 * (nr + 1)));
    AesNiEncryptBlockSched(sched, nr, pt.data(), out);
    EXPECT_EQ(ToHex(out, 16), v.ct);
    AesNiInverseKeySchedule(sched, nr, dsched);
    EXPECT_EQ(0, memcmp(dsched, sched + 16 * nr, 16));
    EXPECT_EQ(0, memcmp(dsched + 16 * nr, sched, 16));
    AesNiDecryptBlockSched(dsched, nr, out, back);
    EXPECT_EQ(ToHex(back, 16), v.pt);
    typedef void (*OneShot)(const uint8_t*, uint8_t*, const uint8_t*);
    OneShot enc = kb == 16 ? AesNi128EncryptBlock : kb == 24 ? AesNi192EncryptBlock : AesNi256EncryptBlock;
    OneShot dec = kb == 16 ? AesNi128DecryptBlock : kb == 24 ? AesNi192DecryptBlock : AesNi256DecryptBlock;
    enc(pt.data(), out, key.data());
    EXPECT_EQ(ToHex(out, 16), v.ct);
    dec(out, back, key.data());
    EXPECT_EQ(ToHex(back, 16), v.pt);
    memset(out, 0xAA, 16);
    enc(nullptr, out, key.data());
    EXPECT_TRUE(CtIsZero(out, 16));
    memset(out, 0xAA, 16);
    dec(pt.data(), out, nullptr);
    EXPECT_TRUE(CtIsZero(out, 16));
    enc(pt.data(), nullptr, key.data());
  }
  // The FIPS 197 A.1-A.3 expansions end in these last round keys.
  struct LastKey {
    const char* key;
    const char* last;
  } last[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c", "d014f9a8c9ee2589e13f0cc8b6630ca6"},
      {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", "e98ba06f448c773c8ecc720401002202"},
      {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", "fe4890d1e6188d0b046df344706c631e"},
  };
  for (const LastKey& l : last) {
    std::vector<uint8_t> key = Hex(l.key);
    uint8_t sched[240];
    AesNiSetKey(key.data(), (int)key.size(), sched);
    const int nr = (int)key.size() / 4 + 6;
    EXPECT_EQ(ToHex(sched + 16 * nr, 16), l.last);
  }
}

TEST_F(AesNiTest, Refusals) {
  uint8_t key[32] = {1}, sched[240], out[16], in[16] = {2};
  memset(sched, 0xCC, sizeof sched);
  AesNiSetKey(key, 20, sched);
  EXPECT_TRUE(CtIsZero(sched, 240));
  memset(sched, 0xCC, sizeof sched);
  AesNiSetKey(nullptr, 16, sched);
  EXPECT_TRUE(CtIsZero(sched, 240));
  AesNiSetKey(key, 16, nullptr);
  AesNiSetKey(key, 16, sched);
  for (int rounds : {0, 9, 11, 13, 15}) {
    memset(out, 0xAA, 16);
    AesNiEncryptBlockSched(sched, rounds, in, out);
    EXPECT_TRUE(CtIsZero(out, 16));
    memset(out, 0xAA, 16);
    AesNiDecryptBlockSched(sched, rounds, in, out);
    EXPECT_TRUE(CtIsZero(out, 16));
    uint8_t d[240];
    memset(d, 0xCC, sizeof d);
    AesNiInverseKeySchedule(sched, rounds, d);
    EXPECT_TRUE(CtIsZero(d, 240));
    uint8_t buf[32] = {3}, ctr[16] = {4};
    AesNiCtrBlocks(sched, rounds, ctr, buf, 32, buf, 1);
    EXPECT_EQ(buf[0], 3);
    EXPECT_EQ(ctr[0], 4);
  }
  memset(out, 0xAA, 16);
  AesNiEncryptBlockSched(nullptr, 10, in, out);
  EXPECT_TRUE(CtIsZero(out, 16));
  memset(out, 0xAA, 16);
  AesNiEncryptBlockSched(sched, 10, nullptr, out);
  EXPECT_TRUE(CtIsZero(out, 16));
  AesNiEncryptBlockSched(sched, 10, in, nullptr);
}

TEST_F(AesNiTest, CtrOf200BytesAndSsh256) {
  aestest::Rng rng(21);
  std::vector<uint8_t> key = rng.Bytes(32);
  VAesContext ctx;
  ctx.Init();
  ASSERT_TRUE(ctx.SetKey(key.data(), 32));
  ASSERT_EQ(ctx.impl, AesImpl_AesNi);
  for (int len : {1, 8, 16, 64, 127, 128, 200, 1000, 4099}) {
    SCOPED_TRACE(len);
    std::vector<uint8_t> in = rng.Bytes(len), a(len), b(len), ctr = rng.Bytes(16), c1 = ctr, c2 = ctr, c3 = ctr;
    ctx.CtrXor128(c1.data(), in.data(), len, a.data());
    AesNi256CtrXor(key.data(), c2.data(), in.data(), len, b.data());
    EXPECT_EQ(a, b);
    EXPECT_EQ(c1, c2);
    for (int i = 0; i < (len + 15) / 16; i++) AesCtrIncrement(1, c3.data());
    EXPECT_EQ(c1, c3);
    // In place.
    std::vector<uint8_t> x = in;
    AesNi256CtrXor(key.data(), ctr.data(), x.data(), len, x.data());
    EXPECT_EQ(x, a);
  }
  std::vector<uint8_t> buf = rng.Bytes(40), copy = buf, ctr = rng.Bytes(16), ctr0 = ctr;
  AesNi256CtrXor(key.data(), ctr.data(), buf.data(), 32, buf.data() + 1);
  AesNi256CtrXor(key.data(), ctr.data(), buf.data(), 0, buf.data());
  AesNi256CtrXor(nullptr, ctr.data(), buf.data(), 16, buf.data());
  EXPECT_EQ(buf, copy);
  EXPECT_EQ(ctr, ctr0);
}

TEST(AesAlt, StubsOnlyZero) {
  EXPECT_FALSE(CpuHasAltAes());
  uint8_t key[32] = {1}, out[64], ctr[16] = {9};
  VAesContext ctx;
  ctx.Init();
  memset(ctx.encKeys, 0xCC, sizeof ctx.encKeys);
  AltAesSetKey(key, 32, &ctx);
  EXPECT_TRUE(CtIsZero(ctx.encKeys, sizeof ctx.encKeys));
  AltAesSetKey(key, 32, nullptr);
  memset(out, 0xAA, sizeof out);
  AltAesBlock(key, out);
  EXPECT_TRUE(CtIsZero(out, 16));
  EXPECT_EQ(out[16], 0xAA);
  AltAesBlock(key, nullptr);
  memset(out, 0xAA, sizeof out);
  AltAesBlockSched(&ctx, 14, key, out);
  EXPECT_TRUE(CtIsZero(out, 16));
  AltAesBlockSched(&ctx, 14, key, nullptr);
  memset(out, 0xAA, sizeof out);
  AltAesCtrXor(&ctx, 14, ctr, key, 33, out);
  EXPECT_TRUE(CtIsZero(out, 33));
  EXPECT_EQ(out[33], 0xAA);
  AltAesCtrXor(&ctx, 14, ctr, key, -1, out);
  AltAesCtrXor(&ctx, 14, ctr, key, 10, nullptr);
  memset(out, 0xAA, sizeof out);
  AltAes256CtrXor(key, ctr, key, 20, out);
  EXPECT_TRUE(CtIsZero(out, 20));
  EXPECT_EQ(out[20], 0xAA);
  EXPECT_EQ(ctr[0], 9);
}

}  // namespace
