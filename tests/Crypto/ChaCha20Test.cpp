#include <gtest/gtest.h>
#include <string.h>

#include "ChaChaTestUtil.h"
#include "VChaCha20.h"
#include "VCryptoCore.h"
#include "VOsLayer.h"

using namespace chacha_test;
using namespace velmo;

namespace {

const char* kSunscreen =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
    "sunscreen would be it.";
const char* kIetfText =
    "Any submission to the IETF intended by the Contributor for publication as all or part of an "
    "IETF Internet-Draft or RFC and any statement made within the context of an IETF activity is "
    "considered an \"IETF Contribution\". Such statements include oral statements in IETF "
    "sessions, as well as written and electronic communications made at any time or place, which "
    "are addressed to";
const char* kJabberwocky =
    "'Twas brillig, and the slithy toves\nDid gyre and gimble in the wabe:\nAll mimsy were the "
    "borogoves,\nAnd the mome raths outgrabe.";

Bytes Key0to31() {
  Bytes k(32);
  for (int i = 0; i < 32; i++) k[i] = (uint8_t)i;
  return k;
}

// Keystream of blocks counter, counter + 1, ... from the single-block function.
Bytes KeystreamFromBlocks(const Bytes& key, const Bytes& nonce, uint32_t counter, size_t len) {
  Bytes ks;
  uint8_t block[64];
  for (uint32_t c = counter; ks.size() < len; c++) {
    ChaCha20Block(key.data(), nonce.data(), c, block);
    ks.insert(ks.end(), block, block + 64);
  }
  ks.resize(len);
  return ks;
}

Bytes XorBytes(const Bytes& a, const Bytes& b) {
  Bytes r(a.size());
  for (size_t i = 0; i < a.size(); i++) r[i] = a[i] ^ b[i];
  return r;
}

class ChaCha20Masked : public FeatureMaskTest {};
CHACHA_INSTANTIATE_MASKS(ChaCha20Masked);

// RFC 8439, section 2.3.2.
TEST_P(ChaCha20Masked, BlockFunctionVector) {
  const Bytes key = Key0to31();
  const Bytes nonce = FromHex("000000090000004a00000000");
  uint8_t out[64];
  ChaCha20Block(key.data(), nonce.data(), 1, out);
  EXPECT_EQ(ToHex(out, 64),
            "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
            "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e");
}

// RFC 8439, appendix A.1: block functions, also as the keystream of a 64-byte XOR.
TEST_P(ChaCha20Masked, AppendixA1Blocks) {
  struct Case { const char* key; const char* nonce; uint32_t counter; const char* stream; };
  const Case cases[] = {
      {"00", "00", 0,
       "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7"
       "da41597c5157488d7724e03fb8d84a376a43b8f41518a11cc387b669b2ee6586"},
      {"00", "00", 1,
       "9f07e7be5551387a98ba977c732d080dcb0f29a048e3656912c6533e32ee7aed"
       "29b721769ce64e43d57133b074d839d531ed1f28510afb45ace10a1f4b794d6f"},
      {"01", "00", 1,
       "3aeb5224ecf849929b9d828db1ced4dd832025e8018b8160b82284f3c949aa5a"
       "8eca00bbb4a73bdad192b5c42f73f2fd4e273644c8b36125a64addeb006c13a0"},
      {"ff", "00", 2,
       "72d54dfbf12ec44b362692df94137f328fea8da73990265ec1bbbea1ae9af0ca"
       "13b25aa26cb4a648cb9b9d1be65b2c0924a66c54d545ec1b7374f4872e99f096"},
      {"00", "02", 0,
       "c2c64d378cd536374ae204b9ef933fcd1a8b2288b3dfa49672ab765b54ee27c7"
       "8a970e0e955c14f3a88e741b97c286f75f8fc299e8148362fa198a39531bed6d"},
  };
  for (const Case& c : cases) {
    Bytes key(32, 0), nonce(12, 0);
    // Vector 3 sets the last key byte, vector 4 the second; vector 5 the last nonce byte.
    if (std::string(c.key) == "01") key[31] = 1;
    if (std::string(c.key) == "ff") key[1] = 0xff;
    if (std::string(c.nonce) == "02") nonce[11] = 2;
    uint8_t block[64];
    ChaCha20Block(key.data(), nonce.data(), c.counter, block);
    EXPECT_EQ(ToHex(block, 64), c.stream) << "counter " << c.counter;
    Bytes zeros(64, 0), out(64, 0xAA);
    EXPECT_TRUE(ChaCha20XorCore(key.data(), nonce.data(), c.counter, zeros.data(), 64, out.data()));
    EXPECT_EQ(ToHex(out), c.stream);
  }
}

// RFC 8439, section 2.4.2 and appendix A.2.
TEST_P(ChaCha20Masked, EncryptionVectors) {
  struct Case { Bytes key, nonce; uint32_t counter; Bytes plain; const char* cipher; };
  Bytes keyA2_2(32, 0);
  keyA2_2[31] = 1;
  const Case cases[] = {
      {Key0to31(), FromHex("000000000000004a00000000"), 1, FromText(kSunscreen),
       "6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0b"
       "f91b65c5524733ab8f593dabcd62b3571639d624e65152ab8f530c359f0861d8"
       "07ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806818ce91ab7793736"
       "5af90bbf74a35be6b40b8eedf2785e42874d"},
      {Bytes(32, 0), Bytes(12, 0), 0, Bytes(64, 0),
       "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7"
       "da41597c5157488d7724e03fb8d84a376a43b8f41518a11cc387b669b2ee6586"},
      {keyA2_2, FromHex("000000000000000000000002"), 1, FromText(kIetfText),
       "a3fbf07df3fa2fde4f376ca23e82737041605d9f4f4f57bd8cff2c1d4b7955ec"
       "2a97948bd3722915c8f3d337f7d370050e9e96d647b7c39f56e031ca5eb6250d"
       "4042e02785ececfa4b4bb5e8ead0440e20b6e8db09d881a7c6132f420e527950"
       "42bdfa7773d8a9051447b3291ce1411c680465552aa6c405b7764d5e87bea85a"
       "d00f8449ed8f72d0d662ab052691ca66424bc86d2df80ea41f43abf937d3259d"
       "c4b2d0dfb48a6c9139ddd7f76966e928e635553ba76c5c879d7b35d49eb2e62b"
       "0871cdac638939e25e8a1e0ef9d5280fa8ca328b351c3c765989cbcf3daa8b6c"
       "cc3aaf9f3979c92b3720fc88dc95ed84a1be059c6499b9fda236e7e818b04b0b"
       "c39c1e876b193bfe5569753f88128cc08aaa9b63d1a16f80ef2554d7189c411f"
       "5869ca52c5b83fa36ff216b9c1d30062bebcfd2dc5bce0911934fda79a86f6e6"
       "98ced759c3ff9b6477338f3da4f9cd8514ea9982ccafb341b2384dd902f3d1ab"
       "7ac61dd29c6f21ba5b862f3730e37cfdc4fd806c22f221"},
      {FromHex("1c9240a5eb55d38af333888604f6b5f0473917c1402b80099dca5cbc207075c0"),
       FromHex("000000000000000000000002"), 42, FromText(kJabberwocky),
       "62e6347f95ed87a45ffae7426f27a1df5fb69110044c0d73118effa95b01e5cf"
       "166d3df2d721caf9b21e5fb14c616871fd84c54f9d65b283196c7fe4f60553eb"
       "f39c6402c42234e32a356b3e764312a61a5532055716ead6962568f87d3f3f77"
       "04c6a8d1bcd1bf4d50d6154b6da731b187b58dfd728afa36757a797ac188d1"},
  };
  for (const Case& c : cases) {
    const int len = (int)c.plain.size();
    Bytes out(len, 0);
    ChaCha20Xor(c.key.data(), c.nonce.data(), c.counter, c.plain.data(), len, out.data());
    EXPECT_EQ(ToHex(out), c.cipher);
    // Decryption in place restores the text.
    ASSERT_TRUE(ChaCha20XorCore(c.key.data(), c.nonce.data(), c.counter, out.data(), len, out.data()));
    EXPECT_EQ(out, c.plain);
  }
}

// Lengths across every path boundary against the keystream of the block function.
TEST_P(ChaCha20Masked, MatchesBlockKeystreamAtAllSizes) {
  std::mt19937_64 rng(7);
  const Bytes key = RandomBytes(rng, 32), nonce = RandomBytes(rng, 12);
  const int lengths[] = {1, 4, 63, 64, 65, 127, 128, 255, 256, 257, 300, 319, 320, 511, 512,
                         513, 767, 768, 1000, 1023, 1024, 1025, 1535, 1536, 4096, 5000};
  for (int len : lengths) {
    const uint32_t counter = (uint32_t)rng();
    const Bytes plain = RandomBytes(rng, len);
    Bytes out(len);
    ASSERT_TRUE(ChaCha20XorCore(key.data(), nonce.data(), counter % 0x80000000u, plain.data(), len,
                                out.data()));
    EXPECT_EQ(out, XorBytes(plain, KeystreamFromBlocks(key, nonce, counter % 0x80000000u, len)))
        << "len " << len;
  }
}

// 300 bytes use blocks counter .. counter + 4; 1000 bytes use 16 blocks. The
// largest start counter that fits passes, one more fails with a wiped output.
TEST_P(ChaCha20Masked, BlockAccountingAndRangeLimit) {
  std::mt19937_64 rng(11);
  const Bytes key = RandomBytes(rng, 32), nonce = RandomBytes(rng, 12);
  struct Case { int len; uint32_t blocks; };
  const Case cases[] = {{300, 5}, {1000, 16}, {64, 1}, {65, 2}, {512, 8}, {2100, 33}};
  for (const Case& c : cases) {
    const Bytes plain = RandomBytes(rng, c.len);
    const uint32_t last = (uint32_t)(0x100000000ull - c.blocks);
    Bytes out(c.len, 0x55);
    EXPECT_TRUE(ChaCha20XorCore(key.data(), nonce.data(), last, plain.data(), c.len, out.data()));
    EXPECT_EQ(out, XorBytes(plain, KeystreamFromBlocks(key, nonce, last, c.len))) << c.len;
    if (c.blocks == 1) continue;   // a single block fits every counter
    Bytes over(c.len, 0x55);
    EXPECT_FALSE(ChaCha20XorCore(key.data(), nonce.data(), last + 1, plain.data(), c.len, over.data()));
    EXPECT_EQ(over, Bytes(c.len, 0)) << "output must be wiped, len " << c.len;
    Bytes viaXor(c.len, 0x55);
    ChaCha20Xor(key.data(), nonce.data(), last + 1, plain.data(), c.len, viaXor.data());
    EXPECT_EQ(viaXor, Bytes(c.len, 0));
  }
  // Counter 2^32 - 1: one block works, 65 bytes fail.
  Bytes in(65, 0x01), out(65, 0x77);
  EXPECT_TRUE(ChaCha20XorCore(key.data(), nonce.data(), 0xffffffffu, in.data(), 64, out.data()));
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 64),
            XorBytes(Bytes(64, 0x01), KeystreamFromBlocks(key, nonce, 0xffffffffu, 64)));
  EXPECT_FALSE(ChaCha20XorCore(key.data(), nonce.data(), 0xffffffffu, in.data(), 65, out.data()));
  EXPECT_EQ(out, Bytes(65, 0));
}

TEST_P(ChaCha20Masked, ArgumentRules) {
  const Bytes key(32, 3), nonce(12, 4);
  Bytes in(100, 9), out(100, 0xEE);
  // Length 0: true, nothing written, even with null buffers.
  EXPECT_TRUE(ChaCha20XorCore(key.data(), nonce.data(), 0, in.data(), 0, out.data()));
  EXPECT_TRUE(ChaCha20XorCore(key.data(), nonce.data(), 0, nullptr, 0, nullptr));
  ChaCha20Xor(key.data(), nonce.data(), 0, in.data(), 0, out.data());
  EXPECT_EQ(out, Bytes(100, 0xEE));
  // Refusals write nothing.
  EXPECT_FALSE(ChaCha20XorCore(nullptr, nonce.data(), 0, in.data(), 10, out.data()));
  EXPECT_FALSE(ChaCha20XorCore(key.data(), nullptr, 0, in.data(), 10, out.data()));
  EXPECT_FALSE(ChaCha20XorCore(key.data(), nonce.data(), 0, in.data(), -1, out.data()));
  EXPECT_FALSE(ChaCha20XorCore(key.data(), nonce.data(), 0, nullptr, 10, out.data()));
  EXPECT_FALSE(ChaCha20XorCore(key.data(), nonce.data(), 0, in.data(), 10, nullptr));
  ChaCha20Xor(nullptr, nonce.data(), 0, in.data(), 10, out.data());
  ChaCha20Xor(key.data(), nonce.data(), 0, in.data(), -5, out.data());
  EXPECT_EQ(out, Bytes(100, 0xEE));
  // Output shifted by one byte against the input: refused, nothing written.
  Bytes buf(700, 0x42);
  const Bytes before = buf;
  for (int len : {10, 300, 600}) {
    EXPECT_FALSE(ChaCha20XorCore(key.data(), nonce.data(), 0, buf.data(), len, buf.data() + 1));
    ChaCha20Xor(key.data(), nonce.data(), 0, buf.data() + 1, len, buf.data());
    EXPECT_EQ(buf, before) << len;
  }
  // Exactly in place works.
  Bytes inPlace(600, 0x42), expect(600);
  ChaCha20Xor(key.data(), nonce.data(), 5, inPlace.data(), 600, expect.data());
  ChaCha20Xor(key.data(), nonce.data(), 5, inPlace.data(), 600, inPlace.data());
  EXPECT_EQ(inPlace, expect);
}

TEST(ChaCha20, BlockArgumentRules) {
  const Bytes key(32, 1), nonce(12, 2);
  uint8_t out[64];
  memset(out, 0xCC, 64);
  ChaCha20Block(key.data(), nullptr, 0, out);
  EXPECT_EQ(Bytes(out, out + 64), Bytes(64, 0));
  memset(out, 0xCC, 64);
  ChaCha20Block(nullptr, nonce.data(), 0, out);
  EXPECT_EQ(Bytes(out, out + 64), Bytes(64, 0));
  ChaCha20Block(key.data(), nonce.data(), 0, nullptr);   // nothing happens
}

// The three paths called directly give the same bytes for every length
// 0..2100, also with the largest counter each length allows; one block more
// wipes the output on every path.
TEST(ChaCha20, PathsAgree) {
  const bool ssse3 = CpuHasSsse3(), avx2 = CpuHasAvx2();
  if (!ssse3) GTEST_SKIP() << "processor without SSSE3: only the portable path exists";
  std::mt19937_64 rng(2024);
  const Bytes key = RandomBytes(rng, 32), nonce = RandomBytes(rng, 12);
  const Bytes plain = RandomBytes(rng, 2100);
  Bytes a(2100), b(2100), c(2100);
  for (int len = 0; len <= 2100; len++) {
    const uint32_t blocks = (uint32_t)((len + 63) / 64);
    const uint32_t counters[] = {(uint32_t)rng() % 1000000u, (uint32_t)(0x100000000ull - blocks),
                                 (uint32_t)(0x100000000ull - blocks - 3)};
    for (uint32_t counter : counters) {
      std::fill(a.begin(), a.end(), 0);
      std::fill(b.begin(), b.end(), 0);
      std::fill(c.begin(), c.end(), 0);
      ChaCha20XorScalar(key.data(), nonce.data(), counter, plain.data(), len, a.data());
      ChaCha20XorSsse3(key.data(), nonce.data(), counter, plain.data(), len, b.data());
      ASSERT_EQ(a, b) << "SSSE3 differs at len " << len << " counter " << counter;
      if (avx2) {
        ChaCha20XorAvx2(key.data(), nonce.data(), counter, plain.data(), len, c.data());
        ASSERT_EQ(a, c) << "AVX2 differs at len " << len << " counter " << counter;
      }
      if (avx2 && CpuHasAvx512Vl()) {
        // The same entry without the AVX-512VL kernel.
        std::fill(c.begin(), c.end(), 0);
        CpuTestClearFeatures(1u << CpuFeature_AVX512VL);
        ChaCha20XorAvx2(key.data(), nonce.data(), counter, plain.data(), len, c.data());
        CpuTestClearFeatures(0);
        ASSERT_EQ(a, c) << "AVX2 without AVX-512VL differs at len " << len << " counter " << counter;
      }
    }
    if (blocks >= 2) {   // a single block fits every counter
      const uint32_t over = (uint32_t)(0x100000000ull - blocks + 1);
      std::fill(a.begin(), a.end(), 0x5A);
      std::fill(b.begin(), b.end(), 0x5A);
      std::fill(c.begin(), c.end(), 0x5A);
      ChaCha20XorScalar(key.data(), nonce.data(), over, plain.data(), len, a.data());
      ChaCha20XorSsse3(key.data(), nonce.data(), over, plain.data(), len, b.data());
      if (avx2) ChaCha20XorAvx2(key.data(), nonce.data(), over, plain.data(), len, c.data());
      for (int i = 0; i < len; i++) {
        ASSERT_EQ(a[i], 0) << len;
        ASSERT_EQ(b[i], 0) << len;
        if (avx2) {
          ASSERT_EQ(c[i], 0) << len;
        }
      }
      if (len < 2100) {
        ASSERT_EQ(a[len], 0x5A) << "bytes past len untouched";
      }
    }
  }
}

TEST(ChaCha20, MultiBlockKernelsMatchBlocks) {
  std::mt19937_64 rng(99);
  const Bytes key = RandomBytes(rng, 32), nonce = RandomBytes(rng, 12);
  uint32_t state[16];
  for (uint32_t counter : {0u, 1u, 12345u, 0xfffffff0u}) {
    ChaCha20InitState(state, key.data(), nonce.data(), counter);
    const Bytes plain = RandomBytes(rng, 512);
    if (CpuHasSsse3()) {
      Bytes out(256);
      ChaCha20Blocks4Sse(state, counter, plain.data(), out.data());
      EXPECT_EQ(out, XorBytes(Bytes(plain.begin(), plain.begin() + 256),
                              KeystreamFromBlocks(key, nonce, counter, 256)));
    }
    if (CpuHasAvx2()) {
      Bytes out(512);
      ChaCha20Blocks8Avx2(state, counter, plain.data(), out.data());
      EXPECT_EQ(out, XorBytes(plain, KeystreamFromBlocks(key, nonce, counter, 512)));
    }
    if (CpuHasAvx512Vl()) {
      Bytes out(512);
      ChaCha20Blocks8Avx512Vl(state, counter, plain.data(), out.data());
      EXPECT_EQ(out, XorBytes(plain, KeystreamFromBlocks(key, nonce, counter, 512)));
    }
  }
}

TEST(ChaCha20, StateLayoutAndRounds) {
  // RFC 8439, section 2.3.2: the state after setup and after the block function.
  const Bytes key = Key0to31();
  const Bytes nonce = FromHex("000000090000004a00000000");
  uint32_t state[16], out[16];
  ChaCha20InitState(state, key.data(), nonce.data(), 1);
  const uint32_t setup[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574,
                              0x03020100, 0x07060504, 0x0b0a0908, 0x0f0e0d0c,
                              0x13121110, 0x17161514, 0x1b1a1918, 0x1f1e1d1c,
                              0x00000001, 0x09000000, 0x4a000000, 0x00000000};
  for (int i = 0; i < 16; i++) EXPECT_EQ(state[i], setup[i]) << i;
  ChaCha20Rounds(state, out);
  const uint32_t expect[16] = {0xe4e7f110, 0x15593bd1, 0x1fdd0f50, 0xc47120a3,
                               0xc7f4d1c7, 0x0368c033, 0x9aaa2204, 0x4e6cd4c3,
                               0x466482d2, 0x09aa9f07, 0x05d7c214, 0xa2028bd9,
                               0xd19c12b5, 0xb94e16de, 0xe883d0cb, 0x4e3c50a2};
  for (int i = 0; i < 16; i++) EXPECT_EQ(out[i], expect[i]) << i;
}

TEST(ChaCha20, AltBackEndIsNeverChosen) {
  EXPECT_FALSE(CpuHasAltChaCha20());
  Bytes out(40, 0xAB);
  AltChaCha20Xor(nullptr, nullptr, 0, nullptr, 40, out.data());
  EXPECT_EQ(out, Bytes(40, 0));
  AltChaCha20Xor(nullptr, nullptr, 0, nullptr, 40, nullptr);
}

}  // namespace
