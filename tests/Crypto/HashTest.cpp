// Message digests: standard vectors (RFC 1320, RFC 1321, FIPS 180-4 examples),
// streaming at every split point, the odd state conventions, bad arguments,
// and the SHA-extension paths against the portable ones. Every test runs with
// the processor features as found and with the SHA extensions forced off.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "VCryptoBytes.h"
#include "VCryptoCore.h"
#include "HashTestUtil.h"
#include "VHash.h"

using namespace velmo;

namespace {

using hashtest::Hex;

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = (uint8_t)rng();
  return v;
}

// The 64-byte engine set up for SHA-1 and MD5, which share it with SHA-256.
void Md5EncodeLength(uint8_t* block, uint64_t bits) { StoreLE64(block + 56, bits); }

enum Algo { A_Md4, A_Md5, A_Sha1, A_Sha256, A_Sha384, A_Sha512 };

std::string OneShot(Algo a, const void* p, int n) {
  uint8_t out[64];
  uint64_t words[8];
  switch (a) {
    case A_Md4: Md4Digest(p, n, out); return Hex(out, 16);
    case A_Md5: Md5Digest(p, (uint64_t)n, out); return Hex(out, 16);
    case A_Sha1: Sha1Digest(p, n, out); return Hex(out, 20);
    case A_Sha256: Sha256Digest(p, n, out); return Hex(out, 32);
    case A_Sha384:
      Sha384Digest(p, n, words);
      for (int i = 0; i < 6; i++) StoreBE64(out + 8 * i, words[i]);
      return Hex(out, 48);
    case A_Sha512:
      Sha512Digest(p, n, words);
      for (int i = 0; i < 8; i++) StoreBE64(out + 8 * i, words[i]);
      return Hex(out, 64);
  }
  return "";
}

// Streams through the contexts in the given pieces (MD4 has no context).
std::string Streamed(Algo a, const uint8_t* p, const std::vector<size_t>& pieces) {
  if (a == A_Md4) {
    size_t total = 0;
    for (size_t k : pieces) total += k;
    return OneShot(a, p, (int)total);
  }
  if (a == A_Sha384 || a == A_Sha512) {
    VSha512Context c;
    if (a == A_Sha384)
      c.InitSha384();
    else
      c.InitSha512();
    for (size_t k : pieces) {
      c.Update(p, (int)k);
      p += k;
    }
    c.Final();
    uint8_t out[64];
    c.GetDigest(out, 64);
    return Hex(out, a == A_Sha384 ? 48 : 64);
  }
  VSha256Context c;
  VSha256Context::Init(&c);
  if (a == A_Sha1) {
    const uint8_t iv[20] = {0x67, 0x45, 0x23, 0x01, 0xef, 0xcd, 0xab, 0x89, 0x98, 0xba,
                            0xdc, 0xfe, 0x10, 0x32, 0x54, 0x76, 0xc3, 0xd2, 0xe1, 0xf0};
    std::memcpy(c.state, iv, 20);
    c.compress = Sha1CompressBlock;
  } else if (a == A_Md5) {
    const uint8_t iv[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                            0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
    std::memcpy(c.state, iv, 16);
    c.compress = Md5CompressBlock;
    c.encodeLength = Md5EncodeLength;
  }
  for (size_t k : pieces) {
    VSha256Context::Update(&c, p, (int)k);
    p += k;
  }
  VSha256Context::Final(&c);
  return Hex(c.state, a == A_Md5 ? 16 : a == A_Sha1 ? 20 : 32);
}

std::vector<size_t> Pieces(size_t total, size_t piece) {
  std::vector<size_t> v;
  while (total) {
    size_t k = std::min(total, piece);
    v.push_back(k);
    total -= k;
  }
  return v;
}

class HashPaths : public hashtest::ShaPaths {};

const Algo kAllAlgos[] = {A_Md4, A_Md5, A_Sha1, A_Sha256, A_Sha384, A_Sha512};

}  // namespace

TEST_P(HashPaths, RfcSuitesMd4Md5) {
  struct V {
    const char* msg;
    const char* md4;
    const char* md5;
  } vectors[] = {
      {"", "31d6cfe0d16ae931b73c59d7e0c089c0", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "bde52cb31de33e46245e05fbdbd6fb24", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "a448017aaf21d8525fc10ae87aa6729d", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "d9130a8164549fe818874806e1c7014b", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "043f8582f241db351ce627e153e7f0e4",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "e33b4ddc9c38f2199c3e7b164fcc0536", "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const V& v : vectors) {
    int n = (int)std::strlen(v.msg);
    EXPECT_EQ(OneShot(A_Md4, v.msg, n), v.md4) << v.msg;
    EXPECT_EQ(OneShot(A_Md5, v.msg, n), v.md5) << v.msg;
    for (size_t piece : {1, 63, 64, 65}) EXPECT_EQ(Streamed(A_Md5, (const uint8_t*)v.msg, Pieces(n, piece)), v.md5);
  }
}

TEST_P(HashPaths, Fips180Examples) {
  struct V {
    std::string msg;
    const char* sha1;
    const char* sha256;
    const char* sha384;
    const char* sha512;
  } vectors[] = {
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e"
       "2a9ac94fa54ca49f"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
       "3391fdddfc8dc7393707a65b1b4709397cf8b1d162af05abfe8f450de5f36bc6b0455a8520bc4e6f5fe95b1fe3c8452b",
       "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea57789ca031ad85c7a71dd703"
       "54ec631238ca3445"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrs"
       "tu",
       "a49b2446a02c645bf419f995b67091253a04a259", "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1",
       "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039",
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd2654"
       "5e96e55b874be909"},
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81"
       "a538327af927da3e"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
       "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985",
       "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e"
       "4eadb217ad8cc09b"},
  };
  for (const V& v : vectors) {
    const uint8_t* p = (const uint8_t*)v.msg.data();
    int n = (int)v.msg.size();
    EXPECT_EQ(OneShot(A_Sha1, p, n), v.sha1);
    EXPECT_EQ(OneShot(A_Sha256, p, n), v.sha256);
    EXPECT_EQ(OneShot(A_Sha384, p, n), v.sha384);
    EXPECT_EQ(OneShot(A_Sha512, p, n), v.sha512);
    std::vector<size_t> sizes = {63, 64, 65, 1000};
    if (n < 2000) sizes.push_back(1);
    for (size_t piece : sizes) {
      auto pieces = Pieces(n, piece);
      EXPECT_EQ(Streamed(A_Sha1, p, pieces), v.sha1) << piece;
      EXPECT_EQ(Streamed(A_Sha256, p, pieces), v.sha256) << piece;
      EXPECT_EQ(Streamed(A_Sha384, p, pieces), v.sha384) << piece;
      EXPECT_EQ(Streamed(A_Sha512, p, pieces), v.sha512) << piece;
    }
  }
}

TEST_P(HashPaths, EveryTwoPieceSplitUpTo300Bytes) {
  auto d = RandomBytes(301, 7);
  for (Algo a : kAllAlgos) {
    if (a == A_Md4) continue;
    for (size_t n = 0; n <= 300; n++) {
      std::string want = OneShot(a, d.data(), (int)n);
      for (size_t cut = 0; cut <= n; cut++) ASSERT_EQ(Streamed(a, d.data(), {cut, n - cut}), want) << a << " " << n << " " << cut;
    }
  }
}

TEST_P(HashPaths, PaddingBordersBytewise) {
  auto d = RandomBytes(300, 8);
  for (Algo a : kAllAlgos)
    for (size_t n : {55, 56, 63, 64, 111, 112, 119, 127, 128, 129, 239, 240, 256}) {
      std::string want = OneShot(a, d.data(), (int)n);
      ASSERT_EQ(Streamed(a, d.data(), Pieces(n, 1)), want) << a << " " << n;
      // The same bytes at an odd address.
      std::vector<uint8_t> shifted(n + 1);
      std::memcpy(shifted.data() + 1, d.data(), n);
      ASSERT_EQ(OneShot(a, shifted.data() + 1, (int)n), want);
    }
}

TEST_P(HashPaths, RandomManyPieceSplitsOf100KB) {
  auto d = RandomBytes(100000, 9);
  std::mt19937 rng(10);
  for (Algo a : kAllAlgos) {
    if (a == A_Md4) continue;
    std::string want = OneShot(a, d.data(), (int)d.size());
    for (int iter = 0; iter < 4; iter++) {
      std::vector<size_t> pieces;
      size_t left = d.size();
      while (left) {
        size_t k = std::min(left, (size_t)(rng() % (iter % 2 ? 300 : 5000)));
        pieces.push_back(k);
        left -= k;
      }
      ASSERT_EQ(Streamed(a, d.data(), pieces), want) << a;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Features, HashPaths, ::testing::Values(false, true), hashtest::ShaPathName);

TEST(HashArgs, EmptyMessageAndBadArguments) {
  uint8_t out[64];
  uint8_t empty256[32];
  Sha256Digest(nullptr, 0, empty256);
  EXPECT_EQ(Hex(empty256, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  Sha256Digest("xyz", 0, out);
  EXPECT_EQ(Hex(out, 32), Hex(empty256, 32));
  struct Case {
    const void* data;
    int len;
  } bad[] = {{"abc", -1}, {nullptr, 1}, {"abc", -100}};
  for (const Case& c : bad) {
    std::memset(out, 0xAA, sizeof out);
    Md4Digest(c.data, c.len, out);
    EXPECT_EQ(Hex(out, 17), std::string(32, '0') + "aa");
    std::memset(out, 0xAA, sizeof out);
    Sha1Digest(c.data, c.len, out);
    EXPECT_EQ(Hex(out, 21), std::string(40, '0') + "aa");
    std::memset(out, 0xAA, sizeof out);
    Sha256Digest(c.data, c.len, out);
    EXPECT_EQ(Hex(out, 33), std::string(64, '0') + "aa");
    std::memset(out, 0xAA, sizeof out);
    Sha256DigestWiped(c.data, c.len, out);
    EXPECT_EQ(Hex(out, 33), std::string(64, '0') + "aa");
    uint64_t w[9];
    std::memset(w, 0xAA, sizeof w);
    Sha384Digest(c.data, c.len, w);
    EXPECT_EQ(Hex(w, 49), std::string(96, '0') + "aa");
    std::memset(w, 0xAA, sizeof w);
    Sha512Digest(c.data, c.len, w);
    EXPECT_EQ(Hex(w, 64), std::string(128, '0'));
    std::memset(out, 0xAA, sizeof out);
    Sha384DigestBytes(c.data, c.len, out);
    EXPECT_EQ(Hex(out, 49), std::string(96, '0') + "aa");
    Sha512DigestBytes(c.data, c.len, out);
    EXPECT_EQ(Hex(out, 64), std::string(128, '0'));
  }
  std::memset(out, 0xAA, sizeof out);
  Md5Digest(nullptr, 1, out);
  EXPECT_EQ(Hex(out, 17), std::string(32, '0') + "aa");
  // Null outputs: nothing written, no crash.
  Md4Digest("a", 1, nullptr);
  Md5Digest("a", 1, nullptr);
  Sha1Digest("a", 1, nullptr);
  Sha256Digest("a", -1, nullptr);
  Sha384Digest("a", 1, nullptr);
  Sha512Digest("a", 1, nullptr);
  Sha384DigestBytes("a", 1, nullptr);
  Sha512DigestBytes("a", 1, nullptr);
  Sha256DigestWiped("a", 1, nullptr);
}

TEST(HashArgs, Sha512RawWordsAreHostOrder) {
  uint64_t w[8];
  Sha512Digest("abc", 3, w);
  EXPECT_EQ(w[0], 0xddaf35a193617abaull);
  uint8_t raw[64], std[64];
  std::memcpy(raw, w, 64);
  Sha512DigestBytes("abc", 3, std);
  for (int i = 0; i < 8; i++)
    for (int j = 0; j < 8; j++) ASSERT_EQ(raw[8 * i + j], std[8 * i + 7 - j]);
  EXPECT_EQ(Hex(std, 64),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce8"
            "0e2a9ac94fa54ca49f");
  uint8_t b384[48];
  Sha384DigestBytes("abc", 3, b384);
  EXPECT_EQ(Hex(b384, 48),
            "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7");
  uint8_t wiped[32];
  Sha256DigestWiped("abc", 3, wiped);
  EXPECT_EQ(Hex(wiped, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(HashContexts, FinishedAndWipedContexts) {
  VSha256Context c;
  c.Init();
  c.Update("abc", 3);
  c.Final();
  uint8_t state[32];
  std::memcpy(state, c.state, 32);
  c.Update("more", 4);
  c.Final();
  EXPECT_EQ(0, std::memcmp(state, c.state, 32));
  EXPECT_EQ(Hex(state, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  c.Wipe();
  const uint8_t* raw = (const uint8_t*)&c;
  for (size_t i = 0; i < sizeof c; i++) {
    if (raw + i != &c.finished) { ASSERT_EQ(raw[i], 0) << i; }
  }
  EXPECT_EQ(c.finished, 1);
  c.Update("abc", 3);  // ignored
  EXPECT_EQ(c.totalBytes, 0u);
  // Ignored arguments.
  c.Init();
  c.Update("abc", -1);
  c.Update(nullptr, 3);
  VSha256Context::UpdateCore(&c, "abc", 0);
  VSha256Context::Init(nullptr);
  VSha256Context::Update(nullptr, "a", 1);
  VSha256Context::Final(nullptr);
  VSha256Context::Wipe(nullptr);
  EXPECT_EQ(c.totalBytes, 0u);
  c.Final();
  EXPECT_EQ(Hex(c.state, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // digestWords above 8 is lowered by Final.
  c.Init();
  c.digestWords = 12;
  c.Final();
  EXPECT_EQ(c.digestWords, 8);

  VSha512Context s;
  s.InitSha512();
  s.Update("abc", 3);
  s.Final();
  uint64_t words[8];
  std::memcpy(words, s.state, 64);
  s.Update("x", 1);
  s.Final();
  EXPECT_EQ(0, std::memcmp(words, s.state, 64));
  s.Wipe();
  raw = (const uint8_t*)&s;
  for (size_t i = 0; i < sizeof s; i++) {
    if (raw + i != &s.finished) { ASSERT_EQ(raw[i], 0) << i; }
  }
  EXPECT_EQ(s.finished, 1);
}

TEST(HashContexts, Sha512GetDigestLengths) {
  VSha512Context s;
  s.InitSha384();
  s.Update("abc", 3);
  s.Final();
  uint8_t out[100];
  std::memset(out, 0xAA, sizeof out);
  s.GetDigest(out, 100);
  EXPECT_EQ(Hex(out, 48),
            "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7");
  for (int i = 48; i < 100; i++) ASSERT_EQ(out[i], 0);
  std::memset(out, 0xAA, sizeof out);
  s.GetDigest(out, 20);
  EXPECT_EQ(Hex(out, 21), "cb00753f45a35e8bb5a03d699ac65007272c32abaa");
  std::memset(out, 0xAA, sizeof out);
  VSha512Context::GetDigest(nullptr, out, 10);
  EXPECT_EQ(Hex(out, 11), std::string(20, '0') + "aa");
  VSha512Context::GetDigest(&s, nullptr, 10);
  VSha512Context::GetDigest(&s, out, 0);
  // Before Final it gives the chaining value: the initial words of SHA-512.
  s.InitSha512();
  s.GetDigest(out, 8);
  EXPECT_EQ(Hex(out, 8), "6a09e667f3bcc908");
}

TEST(HashBlocks, NullAndZeroCountLeaveStateAlone) {
  uint8_t state[32], before[32], block[64] = {1};
  for (int i = 0; i < 32; i++) state[i] = before[i] = (uint8_t)i;
  using Fn = void (*)(const void*, uint64_t, void*);
  Fn fns[] = {Sha1Blocks, Sha256Blocks, Sha1BlocksSoft, Sha256BlocksSoft, Md5Blocks, Md4Blocks};
  for (Fn f : fns) {
    f(block, 0, state);
    f(nullptr, 1, state);
    f(block, 1, nullptr);
    EXPECT_EQ(0, std::memcmp(state, before, 32));
  }
  if (CpuHasShaNi()) {
    Sha1BlocksShaNi(block, 0, state);
    Sha1BlocksShaNi(nullptr, 2, state);
    Sha256BlocksShaNi(block, 0, state);
    Sha256BlocksShaNi(block, 1, nullptr);
    EXPECT_EQ(0, std::memcmp(state, before, 32));
  }
  uint64_t w[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  Sha512Blocks(block, 0, w);
  Sha512Blocks(nullptr, 1, w);
  EXPECT_EQ(w[7], 8u);
  Sha256CompressBlock(nullptr, state);
  Sha1CompressBlock(block, nullptr);
  Md5CompressBlock(nullptr, state);
  EXPECT_EQ(0, std::memcmp(state, before, 32));
}

TEST(HashBlocks, ShaExtensionsEqualPortableRoutines) {
  if (!CpuHasShaNi()) GTEST_SKIP() << "this processor has no SHA extensions";
  auto d = RandomBytes(64 * 40 + 1, 11);
  std::mt19937 rng(12);
  for (int iter = 0; iter < 200; iter++) {
    uint64_t count = rng() % 40;
    const uint8_t* p = d.data() + (iter & 1);  // odd addresses too
    uint8_t s1[20], s2[20], t1[32], t2[32];
    for (int i = 0; i < 20; i++) s1[i] = s2[i] = (uint8_t)rng();
    for (int i = 0; i < 32; i++) t1[i] = t2[i] = (uint8_t)rng();
    Sha1BlocksShaNi(p, count, s1);
    Sha1BlocksSoft(p, count, s2);
    ASSERT_EQ(Hex(s1, 20), Hex(s2, 20)) << count;
    Sha256BlocksShaNi(p, count, t1);
    Sha256BlocksSoft(p, count, t2);
    ASSERT_EQ(Hex(t1, 32), Hex(t2, 32)) << count;
  }
}

TEST(HashContexts, CustomCallbackRunsOncePerBlock) {
  static int calls;
  calls = 0;
  struct Counter {
    static void Compress(const void* block, void* state) {
      calls++;
      Sha256CompressBlock(block, state);
    }
  };
  VSha256Context c;
  c.Init();
  c.compress = Counter::Compress;
  std::vector<uint8_t> d(64 * 5 + 3, 0x61);
  c.Update(d.data(), (int)d.size());
  c.Final();
  EXPECT_EQ(calls, 6);
  uint8_t want[32];
  Sha256Digest(d.data(), (int)d.size(), want);
  EXPECT_EQ(Hex(c.state, 32), Hex(want, 32));
  // A null length callback writes no length field: the result differs.
  c.Init();
  c.encodeLength = nullptr;
  c.Update(d.data(), 3);
  c.Final();
  uint8_t abc[32];
  Sha256Digest(d.data(), 3, abc);
  EXPECT_NE(Hex(c.state, 32), Hex(abc, 32));
}

TEST(HashBytes, DigestsOfArrays) {
  VBytes abc("abc", 3);
  VBytes md5 = Md5DigestBytes(abc);
  ASSERT_EQ(md5.Size(), 16u);
  EXPECT_EQ(Hex(md5.Data(), 16), "900150983cd24fb0d6963f7d28e17f72");
  VBytes sha = Sha256DigestBytes(abc);
  ASSERT_EQ(sha.Size(), 32u);
  EXPECT_EQ(Hex(sha.Data(), 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  VBytes empty;
  EXPECT_EQ(Hex(Md5DigestBytes(empty).Data(), 16), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Hex(Sha256DigestBytes(empty).Data(), 32),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}
