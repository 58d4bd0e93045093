// AES-GCM seal and open and both GHASH back-ends, on every feature mask.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "AesTestSupport.h"
#include "VAes.h"
#include "VAesGcm.h"
#include "VCryptoCore.h"

using namespace velmo;
using aestest::Hex;
using aestest::ToHex;

namespace {

class GcmMasked : public aestest::FeatureMaskTest {};
INSTANTIATE_TEST_SUITE_P(Masks, GcmMasked, testing::ValuesIn(aestest::FeatureMasks()), aestest::MaskName);

// Test cases 1 to 18 of the GCM specification (McGrew and Viega, "The
// Galois/Counter Mode of Operation", appendix B).
struct GcmVector {
  const char* key;
  const char* iv;
  const char* aad;
  const char* pt;
  const char* ct;
  const char* tag;
};

#define P64 \
  "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255"
#define P60 \
  "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39"
#define AAD20 "feedfacedeadbeeffeedfacedeadbeefabaddad2"
#define IV12 "cafebabefacedbaddecaf888"
#define IV8 "cafebabefacedbad"
#define IV60 \
  "9313225df88406e555909c5aff5269aa6a7a9538534f7da1e4c303d2a318a728c3c0c95156809539fcf0e2429a6b525416aedbf5a0de6a57a637b39b"
#define K128 "feffe9928665731c6d6a8f9467308308"
#define K192 "feffe9928665731c6d6a8f9467308308feffe9928665731c"
#define K256 "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308"

const GcmVector kGcmVectors[] = {
    {"00000000000000000000000000000000", "000000000000000000000000", "", "", "", "58e2fccefa7e3061367f1d57a4e7455a"},
    {"00000000000000000000000000000000", "000000000000000000000000", "", "00000000000000000000000000000000",
     "0388dace60b6a392f328c2b971b2fe78", "ab6e47d42cec13bdf53a67b21257bddf"},
    {K128, IV12, "", P64,
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985",
     "4d5c2af327cd64a62cf35abd2ba6fab4"},
    {K128, IV12, AAD20, P60,
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091",
     "5bc94fbc3221a5db94fae95ae7121a47"},
    {K128, IV8, AAD20, P60,
     "61353b4c2806934a777ff51fa22a4755699b2a714fcdc6f83766e5f97b6c742373806900e49f24b22b097544d4896b424989b5e1ebac0f07c23f4598",
     "3612d2e79e3b0785561be14aaca2fccb"},
    {K128, IV60, AAD20, P60,
     "8ce24998625615b603a033aca13fb894be9112a5c3a211a8ba262a3cca7e2ca701e4a9a4fba43c90ccdcb281d48c7c6fd62875d2aca417034c34aee5",
     "619cc5aefffe0bfa462af43c1699d050"},
    {"000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "", "",
     "cd33b28ac773f74ba00ed1f312572435"},
    {"000000000000000000000000000000000000000000000000", "000000000000000000000000", "",
     "00000000000000000000000000000000", "98e7247c07f0fe411c267e4384b0f600", "2ff58d80033927ab8ef4d4587514f0fb"},
    {K192, IV12, "", P64,
     "3980ca0b3c00e841eb06fac4872a2757859e1ceaa6efd984628593b40ca1e19c7d773d00c144c525ac619d18c84a3f4718e2448b2fe324d9ccda2710acade256",
     "9924a7c8587336bfb118024db8674a14"},
    {K192, IV12, AAD20, P60,
     "3980ca0b3c00e841eb06fac4872a2757859e1ceaa6efd984628593b40ca1e19c7d773d00c144c525ac619d18c84a3f4718e2448b2fe324d9ccda2710",
     "2519498e80f1478f37ba55bd6d27618c"},
    {K192, IV8, AAD20, P60,
     "0f10f599ae14a154ed24b36e25324db8c566632ef2bbb34f8347280fc4507057fddc29df9a471f75c66541d4d4dad1c9e93a19a58e8b473fa0f062f7",
     "65dcc57fcf623a24094fcca40d3533f8"},
    {K192, IV60, AAD20, P60,
     "d27e88681ce3243c4830165a8fdcf9ff1de9a1d8e6b447ef6ef7b79828666e4581e79012af34ddd9e2f037589b292db3e67c036745fa22e7e9b7373b",
     "dcf566ff291c25bbb8568fc3d376a6d9"},
    {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "", "",
     "530f8afbc74536b9a963b4f1c4cb738b"},
    {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "",
     "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {K256, IV12, "", P64,
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
    {K256, IV12, AAD20, P60,
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
    {K256, IV8, AAD20, P60,
     "c3762df1ca787d32ae47c13bf19844cbaf1ae14d0b976afac52ff7d79bba9de0feb582d33934a4f0954cc2363bc73f7862ac430e64abe499f47c9b1f",
     "3a337dbf46a792c45e454913fe2ea8f2"},
    {K256, IV60, AAD20, P60,
     "5a8def2f0c9e53f1f75d7853659e2a20eeb2b22aafde6419a058ab4f6f746bf40fc0c3b780f244452da3ebf1c5d82cdea2418997200ef82e44ae7e3f",
     "a44a8266ee1c8eb0c8b5d4cf5ae9f19a"},
};

const uint8_t* Ptr(const std::vector<uint8_t>& v) { return v.empty() ? nullptr : v.data(); }

TEST_P(GcmMasked, SpecificationTestCases) {
  int n = 0;
  for (const GcmVector& v : kGcmVectors) {
    SCOPED_TRACE(testing::Message() << "test case " << ++n);
    std::vector<uint8_t> key = Hex(v.key), iv = Hex(v.iv), aad = Hex(v.aad), pt = Hex(v.pt);
    const int kb = (int)key.size(), len = (int)pt.size();
    // Seals `in` into `sealed` and opens that into `opened`; the three may
    // be one buffer.
    auto sealThenOpen = [&](const std::vector<uint8_t>& in, std::vector<uint8_t>& sealed,
                            std::vector<uint8_t>& opened) {
      uint8_t tag[16];
      ASSERT_TRUE(AesGcmSeal(key.data(), kb, iv.data(), (int)iv.size(), Ptr(aad), (int)aad.size(), Ptr(in), len,
                             sealed.empty() ? nullptr : sealed.data(), tag));
      EXPECT_EQ(ToHex(sealed), v.ct);
      EXPECT_EQ(ToHex(tag, 16), v.tag);
      EXPECT_TRUE(AesGcmOpen(key.data(), kb, iv.data(), (int)iv.size(), Ptr(aad), (int)aad.size(), Ptr(sealed), len,
                             tag, opened.empty() ? nullptr : opened.data()));
      EXPECT_EQ(ToHex(opened), v.pt);
    };
    std::vector<uint8_t> ct(len), back(len);
    sealThenOpen(pt, ct, back);
    if (HasFatalFailure()) return;
    // In place both ways.
    std::vector<uint8_t> buf = pt;
    sealThenOpen(buf, buf, buf);
    if (HasFatalFailure()) return;
    // The fixed entry points for 12-byte IVs and 128/256-bit keys.
    if (iv.size() == 12 && (kb == 16 || kb == 32)) {
      std::vector<uint8_t> c2(len);
      uint8_t t3[16];
      auto seal = kb == 16 ? AesGcm128Seal : AesGcm256Seal;
      auto open = kb == 16 ? AesGcm128Open : AesGcm256Open;
      ASSERT_TRUE(seal(key.data(), iv.data(), Ptr(aad), (int)aad.size(), Ptr(pt), len, c2.empty() ? nullptr : c2.data(), t3));
      EXPECT_EQ(ToHex(c2), v.ct);
      EXPECT_EQ(ToHex(t3, 16), v.tag);
      std::vector<uint8_t> p2(len);
      EXPECT_TRUE(open(key.data(), iv.data(), Ptr(aad), (int)aad.size(), Ptr(c2), len, t3, p2.empty() ? nullptr : p2.data()));
      EXPECT_EQ(ToHex(p2), v.pt);
    }
  }
}

TEST_P(GcmMasked, EveryBitFlipFailsWithZeroedOutput) {
  const GcmVector& v = kGcmVectors[5];  // 60-byte IV, 20 bytes of AAD, 60-byte text
  std::vector<uint8_t> key = Hex(v.key), iv = Hex(v.iv), aad = Hex(v.aad), ct = Hex(v.ct), tag = Hex(v.tag);
  std::vector<uint8_t>* parts[] = {&ct, &aad, &iv, &tag};
  for (int which = 0; which < 4; which++) {
    std::vector<uint8_t>& part = *parts[which];
    for (size_t bit = 0; bit < part.size() * 8; bit++) {
      part[bit / 8] ^= (uint8_t)(1 << (bit % 8));
      std::vector<uint8_t> out(ct.size(), 0xAA);
      EXPECT_FALSE(AesGcmOpen(key.data(), 16, iv.data(), (int)iv.size(), aad.data(), (int)aad.size(), ct.data(),
                              (int)ct.size(), tag.data(), out.data()))
          << "part " << which << " bit " << bit;
      EXPECT_TRUE(CtIsZero(out.data(), (int)out.size()));
      if (which == 0 && bit % 7 == 0) {
        // In place: the ciphertext is cleared as well.
        std::vector<uint8_t> buf = ct;
        EXPECT_FALSE(AesGcmOpen(key.data(), 16, iv.data(), (int)iv.size(), aad.data(), (int)aad.size(), buf.data(),
                                (int)buf.size(), tag.data(), buf.data()));
        EXPECT_TRUE(CtIsZero(buf.data(), (int)buf.size()));
      }
      part[bit / 8] ^= (uint8_t)(1 << (bit % 8));
    }
  }
  std::vector<uint8_t> out(ct.size());
  EXPECT_TRUE(AesGcmOpen(key.data(), 16, iv.data(), (int)iv.size(), aad.data(), (int)aad.size(), ct.data(),
                         (int)ct.size(), tag.data(), out.data()));
  EXPECT_EQ(ToHex(out), P60);
}

TEST_P(GcmMasked, RoundTripsOfManyShapes) {
  aestest::Rng rng(1234 + GetParam());
  for (int t = 0; t < 120; t++) {
    const int kb = 16 + 8 * (int)rng.Below(3);
    const int ivLen = 1 + (int)rng.Below(70);
    const int aadLen = (int)rng.Below(100);
    const int len = (int)rng.Below(400);
    std::vector<uint8_t> key = rng.Bytes(kb), iv = rng.Bytes(ivLen), aad = rng.Bytes(aadLen), pt = rng.Bytes(len);
    std::vector<uint8_t> ct(len + 1), back(len + 1);
    uint8_t tag[16];
    ASSERT_TRUE(AesGcmSeal(key.data(), kb, iv.data(), ivLen, aad.data(), aadLen, pt.data(), len, ct.data(), tag));
    ASSERT_TRUE(AesGcmOpen(key.data(), kb, iv.data(), ivLen, aad.data(), aadLen, ct.data(), len, tag, back.data()));
    ASSERT_TRUE(std::equal(pt.begin(), pt.end(), back.begin()));
    // The software path computes the same bytes.
    CpuTestClearFeatures(aestest::kAesNiBit | aestest::kPclmulBit);
    std::vector<uint8_t> ct2(len + 1);
    uint8_t tag2[16];
    ASSERT_TRUE(AesGcmSeal(key.data(), kb, iv.data(), ivLen, aad.data(), aadLen, pt.data(), len, ct2.data(), tag2));
    CpuTestClearFeatures(GetParam());
    ASSERT_TRUE(std::equal(ct.begin(), ct.begin() + len, ct2.begin()));
    ASSERT_EQ(ToHex(tag, 16), ToHex(tag2, 16));
  }
}

TEST_P(GcmMasked, SealRefusals) {
  uint8_t key[32] = {1}, iv[12] = {2}, tag[16];
  std::vector<uint8_t> buf(64, 0x33);
  auto expectRefused = [&](bool result, const char* what) {
    EXPECT_FALSE(result) << what;
    EXPECT_TRUE(CtIsZero(tag, 16)) << what;
  };
  // Ciphertext overlapping the plaintext by one byte: no ciphertext, zero tag.
  memset(tag, 0xAA, 16);
  expectRefused(AesGcmSeal(key, 16, iv, 12, nullptr, 0, buf.data(), 32, buf.data() + 31, tag), "overlap by one");
  EXPECT_EQ(buf, std::vector<uint8_t>(64, 0x33));
  memset(tag, 0xAA, 16);
  expectRefused(AesGcmSeal(key, 16, iv, 12, nullptr, 0, buf.data() + 31, 32, buf.data(), tag), "overlap by one below");
  EXPECT_EQ(buf, std::vector<uint8_t>(64, 0x33));
  memset(tag, 0xAA, 16);
  expectRefused(AesGcmSeal(key, 20, iv, 12, nullptr, 0, buf.data(), 16, buf.data() + 32, tag), "20-byte key");
  EXPECT_EQ(buf, std::vector<uint8_t>(64, 0x33));
  struct Case {
    const char* what;
    const uint8_t* key;
    const uint8_t* iv;
    int ivLen;
    const uint8_t* aad;
    int aadLen;
    const uint8_t* pt;
    int ptLen;
    uint8_t* ct;
  } cases[] = {
      {"null key", nullptr, iv, 12, nullptr, 0, buf.data(), 16, buf.data() + 32},
      {"null iv", key, nullptr, 12, nullptr, 0, buf.data(), 16, buf.data() + 32},
      {"iv length 0", key, iv, 0, nullptr, 0, buf.data(), 16, buf.data() + 32},
      {"negative aad length", key, iv, 12, buf.data(), -1, buf.data(), 16, buf.data() + 32},
      {"negative text length", key, iv, 12, nullptr, 0, buf.data(), -16, buf.data() + 32},
      {"null aad", key, iv, 12, nullptr, 5, buf.data(), 16, buf.data() + 32},
      {"null plaintext", key, iv, 12, nullptr, 0, nullptr, 16, buf.data() + 32},
      {"null ciphertext", key, iv, 12, nullptr, 0, buf.data(), 16, nullptr},
      {"ciphertext over the aad", key, iv, 12, buf.data() + 40, 8, buf.data(), 16, buf.data() + 32},
      {"ciphertext over the key", buf.data() + 40, iv, 12, nullptr, 0, buf.data(), 16, buf.data() + 32},
      {"ciphertext over the iv", key, buf.data() + 44, 12, nullptr, 0, buf.data(), 16, buf.data() + 32},
  };
  for (const Case& c : cases) {
    memset(tag, 0xAA, 16);
    expectRefused(AesGcmSeal(c.key, 16, c.iv, c.ivLen, c.aad, c.aadLen, c.pt, c.ptLen, c.ct, tag), c.what);
    EXPECT_EQ(buf, std::vector<uint8_t>(64, 0x33)) << c.what;
  }
  // Ciphertext over the tag: the tag is zeroed, no ciphertext is written.
  EXPECT_FALSE(AesGcmSeal(key, 16, iv, 12, nullptr, 0, buf.data(), 16, buf.data() + 32, buf.data() + 40));
  std::vector<uint8_t> expect(64, 0x33);
  memset(expect.data() + 40, 0, 16);
  EXPECT_EQ(buf, expect);
  buf.assign(64, 0x33);
  // A null tag output writes nothing at all.
  EXPECT_FALSE(AesGcmSeal(key, 16, iv, 12, nullptr, 0, buf.data(), 16, buf.data() + 32, nullptr));
  EXPECT_EQ(buf, std::vector<uint8_t>(64, 0x33));
  // Empty text with null pointers is fine.
  EXPECT_TRUE(AesGcmSeal(key, 16, iv, 12, nullptr, 0, nullptr, 0, nullptr, tag));
}

TEST_P(GcmMasked, OpenRefusals) {
  uint8_t key[32] = {1}, iv[12] = {2}, tag[16];
  uint8_t aad[20] = {3}, pt[48] = {4}, ct[48];
  ASSERT_TRUE(AesGcmSeal(key, 16, iv, 12, aad, 20, pt, 48, ct, tag));
  std::vector<uint8_t> out(48, 0xAA);
  EXPECT_FALSE(AesGcmOpen(key, 20, iv, 12, aad, 20, ct, 48, tag, out.data())) << "20-byte key";
  EXPECT_TRUE(CtIsZero(out.data(), 48));
  struct Case {
    const char* what;
    const uint8_t* key;
    const uint8_t* iv;
    int ivLen;
    const uint8_t* aad;
    int aadLen;
    const uint8_t* ct;
    int ctLen;
    const uint8_t* tag;
  } cases[] = {
      {"null key", nullptr, iv, 12, aad, 20, ct, 48, tag},     {"null iv", key, nullptr, 12, aad, 20, ct, 48, tag},
      {"null tag", key, iv, 12, aad, 20, ct, 48, nullptr},     {"iv length 0", key, iv, 0, aad, 20, ct, 48, tag},
      {"negative iv length", key, iv, -12, aad, 20, ct, 48, tag}, {"negative aad", key, iv, 12, aad, -1, ct, 48, tag},
      {"null aad", key, iv, 12, nullptr, 20, ct, 48, tag},     {"null ciphertext", key, iv, 12, aad, 20, nullptr, 48, tag},
  };
  for (const Case& c : cases) {
    memset(out.data(), 0xAA, 48);
    EXPECT_FALSE(AesGcmOpen(c.key, 16, c.iv, c.ivLen, c.aad, c.aadLen, c.ct, c.ctLen, c.tag, out.data())) << c.what;
    EXPECT_TRUE(CtIsZero(out.data(), 48)) << c.what;
  }
  EXPECT_FALSE(AesGcmOpen(key, 16, iv, 12, aad, 20, ct, 48, tag, nullptr)) << "null output";
  // Output overlapping the ciphertext partly: refused, and left alone.
  std::vector<uint8_t> buf(64);
  memcpy(buf.data(), ct, 48);
  std::vector<uint8_t> copy = buf;
  EXPECT_FALSE(AesGcmOpen(key, 16, iv, 12, aad, 20, buf.data(), 48, tag, buf.data() + 1));
  EXPECT_EQ(buf, copy);
  // Output over the tag or the AAD: refused, output wiped.
  std::vector<uint8_t> big(64, 0xAA);
  memcpy(big.data() + 48, tag, 16);
  EXPECT_FALSE(AesGcmOpen(key, 16, iv, 12, aad, 20, ct, 48, big.data() + 48, big.data() + 8));
  // Open with ctLen 0 and a null output authenticates the AAD alone.
  uint8_t tag0[16];
  ASSERT_TRUE(AesGcmSeal(key, 32, iv, 12, aad, 20, nullptr, 0, nullptr, tag0));
  EXPECT_TRUE(AesGcmOpen(key, 32, iv, 12, aad, 20, nullptr, 0, tag0, nullptr));
  aad[19] ^= 1;
  EXPECT_FALSE(AesGcmOpen(key, 32, iv, 12, aad, 20, nullptr, 0, tag0, nullptr));
}

// ---- GHASH back-ends ---------------------------------------------------------

class GhashClmulTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!CpuHasPclmul()) GTEST_SKIP() << "processor without PCLMULQDQ";
  }
};

TEST_F(GhashClmulTest, EqualsSoftwareForCountsAndSplits) {
  aestest::Rng rng(77);
  for (int trial = 0; trial < 20; trial++) {
    uint8_t H[16], table[64];
    rng.Fill(H, 16);
    GhashInitClmul(H, table);
    std::vector<uint8_t> blocks = rng.Bytes(16 * 9);
    uint8_t X0[16];
    rng.Fill(X0, 16);
    for (int count = 1; count <= 9; count++) {
      uint8_t soft[16], hw[16];
      memcpy(soft, X0, 16);
      memcpy(hw, X0, 16);
      GhashBlocks(soft, H, nullptr, GhashImpl_Soft, blocks.data(), count);
      GhashBlocksClmul(hw, table, blocks.data(), count);
      ASSERT_EQ(ToHex(soft, 16), ToHex(hw, 16)) << count;
      // Any split at a block boundary gives the same X.
      for (int split = 1; split < count; split++) {
        uint8_t x[16];
        memcpy(x, X0, 16);
        GhashBlocksClmul(x, table, blocks.data(), split);
        GhashBlocksClmul(x, table, blocks.data() + 16 * split, count - split);
        ASSERT_EQ(ToHex(x, 16), ToHex(soft, 16)) << count << "/" << split;
      }
    }
  }
}

TEST_F(GhashClmulTest, TableReflectionAndEdges) {
  uint8_t one[16] = {0x80}, r[16], back[16];
  GhashReflectBytes(one, r);
  EXPECT_EQ(ToHex(r, 16), "01000000000000000000000000000000");
  aestest::Rng rng(5);
  uint8_t v[16];
  rng.Fill(v, 16);
  GhashReflectBytes(v, r);
  GhashReflectBytes(r, back);
  EXPECT_EQ(ToHex(back, 16), ToHex(v, 16));
  // Table: H^4, H^3, H^2, H reflected; H^2 equals the software square.
  uint8_t H[16], table[64], sq[16], refl[16];
  rng.Fill(H, 16);
  GhashInitClmul(H, table);
  GhashReflectBytes(H, refl);
  EXPECT_EQ(ToHex(table + 48, 16), ToHex(refl, 16));
  GhashMulSoft(H, H, sq);
  GhashReflectBytes(sq, refl);
  EXPECT_EQ(ToHex(table + 32, 16), ToHex(refl, 16));
  uint8_t prod[16];
  GhashMulClmul(table + 48, table + 48, prod);
  EXPECT_EQ(ToHex(prod, 16), ToHex(table + 32, 16));
  // Count 0 leaves X unchanged; a zero H makes X zero.
  uint8_t X[16];
  rng.Fill(X, 16);
  memcpy(back, X, 16);
  GhashBlocksClmul(X, table, H, 0);
  GhashBlocksClmul(X, table, nullptr, 1);
  GhashBlocksClmul(X, nullptr, H, 1);
  EXPECT_EQ(ToHex(X, 16), ToHex(back, 16));
  uint8_t zeroH[16] = {0}, zt[64];
  GhashInitClmul(zeroH, zt);
  GhashBlocksClmul(X, zt, H, 1);
  EXPECT_TRUE(CtIsZero(X, 16));
  memset(zt, 0xAA, 64);
  GhashInitClmul(nullptr, zt);
  EXPECT_TRUE(CtIsZero(zt, 64));
  memset(zt, 0xAA, 64);
  GhashWipeClmul(H, zt);
  EXPECT_TRUE(CtIsZero(zt, 64));
}

TEST(GhashSoft, MultiplicationProperties) {
  aestest::Rng rng(9);
  uint8_t one[16] = {0x80}, a[16], b[16], c[16], ab[16], ba[16], t[16];
  for (int i = 0; i < 200; i++) {
    rng.Fill(a, 16);
    rng.Fill(b, 16);
    rng.Fill(c, 16);
    GhashMulSoft(a, one, t);
    ASSERT_EQ(ToHex(t, 16), ToHex(a, 16));
    GhashMulSoft(a, b, ab);
    GhashMulSoft(b, a, ba);
    ASSERT_EQ(ToHex(ab, 16), ToHex(ba, 16));
    // Distributive over XOR.
    uint8_t bc[16], abc[16], ac[16];
    for (int k = 0; k < 16; k++) bc[k] = b[k] ^ c[k];
    GhashMulSoft(a, bc, abc);
    GhashMulSoft(a, c, ac);
    for (int k = 0; k < 16; k++) ab[k] ^= ac[k];
    ASSERT_EQ(ToHex(abc, 16), ToHex(ab, 16));
  }
  // In place.
  rng.Fill(a, 16);
  rng.Fill(b, 16);
  GhashMulSoft(a, b, t);
  GhashMulSoft(a, b, a);
  EXPECT_EQ(ToHex(a, 16), ToHex(t, 16));
}

TEST(GhashSoft, Clmul32AgainstShiftAndAdd) {
  aestest::Rng rng(10);
  for (int i = 0; i < 2000; i++) {
    uint32_t a = (uint32_t)rng.Next(), b = (uint32_t)rng.Next();
    if (i == 0) a = b = 0xFFFFFFFFu;  // densest case: every group product at its fullest
    uint64_t ref = 0;
    for (int k = 0; k < 32; k++)
      if ((b >> k) & 1) ref ^= (uint64_t)a << k;
    ASSERT_EQ(Clmul32Soft(a, b), ref) << a << " " << b;
  }
}

}  // namespace
