// HMAC: RFC 2202 and RFC 4231 vectors through the one-shots, the streaming
// contexts (pieces of 1, 63, 64 and 65 bytes), precomputed keys and MacShort;
// the misuse rules; every test also with the SHA extensions forced off.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "VCryptoCore.h"
#include "HashTestUtil.h"
#include "VHash.h"
#include "VHmac.h"

using namespace velmo;

namespace {

using hashtest::Hex;

typedef std::vector<uint8_t> Bytes;
Bytes B(const char* s) { return Bytes(s, s + std::strlen(s)); }

// The seven inputs shared by RFC 2202 (small keys of 16 or 20 bytes, big keys
// of 80) and RFC 4231 (20 and 131).
void RfcCase(int index, int smallKey, int bigKey, Bytes* key, Bytes* msg) {
  switch (index) {
    case 0: *key = Bytes(smallKey, 0x0b); *msg = B("Hi There"); break;
    case 1: *key = B("Jefe"); *msg = B("what do ya want for nothing?"); break;
    case 2: *key = Bytes(smallKey, 0xaa); *msg = Bytes(50, 0xdd); break;
    case 3:
      key->clear();
      for (int i = 1; i <= 25; i++) key->push_back((uint8_t)i);
      *msg = Bytes(50, 0xcd);
      break;
    case 4: *key = Bytes(smallKey, 0x0c); *msg = B("Test With Truncation"); break;
    case 5: *key = Bytes(bigKey, 0xaa); *msg = B("Test Using Larger Than Block-Size Key - Hash Key First"); break;
    case 6:
      *key = Bytes(bigKey, 0xaa);
      *msg = bigKey == 80 ? B("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data")
                          : B("This is a test using a larger than block-size key and a larger than block-size data. "
                              "The key needs to be hashed before being used by the HMAC algorithm.");
      break;
  }
}

struct RfcVector {
  HmacAlg alg;
  int smallKey, bigKey, index;
  const char* tag;
};

const RfcVector kRfcVectors[] = {
    {HmacAlg_Md5, 16, 80, 0, "9294727a3638bb1c13f48ef8158bfc9d"},
    {HmacAlg_Md5, 16, 80, 1, "750c783e6ab0b503eaa86e310a5db738"},
    {HmacAlg_Md5, 16, 80, 2, "56be34521d144c88dbb8c733f0e8b3f6"},
    {HmacAlg_Md5, 16, 80, 3, "697eaf0aca3a3aea3a75164746ffaa79"},
    {HmacAlg_Md5, 16, 80, 4, "56461ef2342edc00f9bab995690efd4c"},
    {HmacAlg_Md5, 16, 80, 5, "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
    {HmacAlg_Md5, 16, 80, 6, "6f630fad67cda0ee1fb1f562db3aa53e"},
    {HmacAlg_Sha1, 20, 80, 0, "b617318655057264e28bc0b6fb378c8ef146be00"},
    {HmacAlg_Sha1, 20, 80, 1, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
    {HmacAlg_Sha1, 20, 80, 2, "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
    {HmacAlg_Sha1, 20, 80, 3, "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
    {HmacAlg_Sha1, 20, 80, 4, "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
    {HmacAlg_Sha1, 20, 80, 5, "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    {HmacAlg_Sha1, 20, 80, 6, "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    {HmacAlg_Sha224, 20, 131, 0, "896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22"},
    {HmacAlg_Sha224, 20, 131, 1, "a30e01098bc6dbbf45690f3a7e9e6d0f8bbea2a39e6148008fd05e44"},
    {HmacAlg_Sha224, 20, 131, 2, "7fb3cb3588c6c1f6ffa9694d7d6ad2649365b0c1f65d69d1ec8333ea"},
    {HmacAlg_Sha224, 20, 131, 3, "6c11506874013cac6a2abc1bb382627cec6a90d86efc012de7afec5a"},
    {HmacAlg_Sha224, 20, 131, 4, "0e2aea68a90c8d37c988bcdb9fca6fa8099cd857c7ec4a1815cac54c"},
    {HmacAlg_Sha224, 20, 131, 5, "95e9a0db962095adaebe9b2d6f0dbce2d499f112f2d2b7273fa6870e"},
    {HmacAlg_Sha224, 20, 131, 6, "3a854166ac5d9f023f54d517d0b39dbd946770db9c2b95c9f6f565d1"},
    {HmacAlg_Sha256, 20, 131, 0, "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
    {HmacAlg_Sha256, 20, 131, 1, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    {HmacAlg_Sha256, 20, 131, 2, "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
    {HmacAlg_Sha256, 20, 131, 3, "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
    {HmacAlg_Sha256, 20, 131, 4, "a3b6167473100ee06e0c796c2955552bfa6f7c0a6a8aef8b93f860aab0cd20c5"},
    {HmacAlg_Sha256, 20, 131, 5, "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    {HmacAlg_Sha256, 20, 131, 6, "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    {HmacAlg_Sha384, 20, 131, 0, "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6"},
    {HmacAlg_Sha384, 20, 131, 1, "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649"},
    {HmacAlg_Sha384, 20, 131, 2, "88062608d3e6ad8a0aa2ace014c8a86f0aa635d947ac9febe83ef4e55966144b2a5ab39dc13814b94e3ab6e101a34f27"},
    {HmacAlg_Sha384, 20, 131, 3, "3e8a69b7783c25851933ab6290af6ca77a9981480850009cc5577c6e1f573b4e6801dd23c4a7d679ccf8a386c674cffb"},
    {HmacAlg_Sha384, 20, 131, 4, "3abf34c3503b2a23a46efc619baef897f4c8e42c934ce55ccbae9740fcbc1af4ca62269e2a37cd88ba926341efe4aeea"},
    {HmacAlg_Sha384, 20, 131, 5, "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163f44952"},
    {HmacAlg_Sha384, 20, 131, 6, "6617178e941f020d351e2f254e8fd32c602420feb0b8fb9adccebb82461e99c5a678cc31e799176d3860e6110c46523e"},
    {HmacAlg_Sha512, 20, 131, 0, "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
    {HmacAlg_Sha512, 20, 131, 1, "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
    {HmacAlg_Sha512, 20, 131, 2, "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807b946a337bee8942674278859e13292fb"},
    {HmacAlg_Sha512, 20, 131, 3, "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2de2adebeb10a298dd"},
    {HmacAlg_Sha512, 20, 131, 4, "415fad6271580a531d4179bc891d87a650188707922a4fbb36663a1eb16da008711c5b50ddd0fc235084eb9d3364a1454fb2ef67cd1d29fe6773068ea266e96b"},
    {HmacAlg_Sha512, 20, 131, 5, "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
    {HmacAlg_Sha512, 20, 131, 6, "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15134676fb6de0446065c97440fa8c6a58"},
    {HmacAlg_Sha512_224, 20, 131, 0, "b244ba01307c0e7a8ccaad13b1067a4cf6b961fe0c6a20bda3d92039"},
    {HmacAlg_Sha512_224, 20, 131, 1, "4a530b31a79ebcce36916546317c45f247d83241dfb818fd37254bde"},
    {HmacAlg_Sha512_224, 20, 131, 2, "db34ea525c2c216ee5a6ccb6608bea870bbef12fd9b96a5109e2b6fc"},
    {HmacAlg_Sha512_224, 20, 131, 3, "c2391863cda465c6828af06ac5d4b72d0b792109952da530e11a0d26"},
    {HmacAlg_Sha512_224, 20, 131, 4, "1df8eae8baeedd4eddfb555ec0ba768f4b5ba29e9e3d55f08303120f"},
    {HmacAlg_Sha512_224, 20, 131, 5, "29bef8ce88b54d4226c3c7718ea9e32ace2429026f089e38cea9aeda"},
    {HmacAlg_Sha512_224, 20, 131, 6, "82a9619b47af0cea73a8b9741355ce902d807ad87ee9078522a246e1"},
    {HmacAlg_Sha512_256, 20, 131, 0, "9f9126c3d9c3c330d760425ca8a217e31feae31bfe70196ff81642b868402eab"},
    {HmacAlg_Sha512_256, 20, 131, 1, "6df7b24630d5ccb2ee335407081a87188c221489768fa2020513b2d593359456"},
    {HmacAlg_Sha512_256, 20, 131, 2, "229006391d66c8ecddf43ba5cf8f83530ef221a4e9401840d1bead5137c8a2ea"},
    {HmacAlg_Sha512_256, 20, 131, 3, "36d60c8aa1d0be856e10804cf836e821e8733cbafeae87630589fd0b9b0a2f4c"},
    {HmacAlg_Sha512_256, 20, 131, 4, "337f526924766971bf72b82ad19c2c825301791e3ae2d8bb4ec03817dd821f46"},
    {HmacAlg_Sha512_256, 20, 131, 5, "87123c45f7c537a404f8f47cdbedda1fc9bec60eeb971982ce7ef10e774e6539"},
    {HmacAlg_Sha512_256, 20, 131, 6, "6ea83f8e7315072c0bdaa33b93a26fc1659974637a9db8a887d06c05a7f35a66"},
};

int TagLen(HmacAlg a) {
  switch (a) {
    case HmacAlg_Md5: return 16;
    case HmacAlg_Sha1: return 20;
    case HmacAlg_Sha224: case HmacAlg_Sha512_224: return 28;
    case HmacAlg_Sha256: case HmacAlg_Sha512_256: return 32;
    case HmacAlg_Sha384: return 48;
    default: return 64;
  }
}
bool Wide(HmacAlg a) { return a >= HmacAlg_Sha384 && a <= HmacAlg_Sha512_256; }

// The streaming result with the message fed in pieces of the given size.
std::string Streamed(HmacAlg a, const Bytes& key, const Bytes& msg, size_t piece) {
  uint8_t out[64];
  int tag = TagLen(a);
  if (Wide(a)) {
    VHmac512Context c;
    EXPECT_TRUE(c.Init(a, key.data(), (int)key.size()));
    for (size_t i = 0; i < msg.size(); i += piece) c.Update(msg.data() + i, (int)std::min(piece, msg.size() - i));
    c.Final(a, out, tag);
  } else {
    VHmacContext c;
    EXPECT_TRUE(c.Init(a, key.data(), (int)key.size()));
    for (size_t i = 0; i < msg.size(); i += piece) c.Update(msg.data() + i, (int)std::min(piece, msg.size() - i));
    c.Final(a, out, tag);
  }
  return Hex(out, tag);
}

// Through a precomputed key: InitFromKey and, for short messages, MacShort.
std::string ViaKey(HmacAlg a, const Bytes& key, const Bytes& msg, std::string* shortTag) {
  uint8_t out[64], out2[128];
  int tag = TagLen(a);
  shortTag->clear();
  if (Wide(a)) {
    VHmac512Key k;
    EXPECT_TRUE(k.Init(a, key.data(), (int)key.size()));
    EXPECT_EQ(k.tagBytes, tag);
    VHmac512Context c;
    EXPECT_TRUE(c.InitFromKey(&k));
    c.Update(msg.data(), (int)msg.size());
    c.Final(a, out, tag);
    if (msg.size() <= 111) {
      std::memcpy(out2, msg.data(), msg.size());
      k.MacShort(out2, (int)msg.size(), out2);  // in place
      *shortTag = Hex(out2, tag);
    }
    k.Wipe();
  } else {
    VHmacKey k;
    EXPECT_TRUE(k.Init(a, key.data(), (int)key.size()));
    EXPECT_EQ(k.tagBytes, tag);
    VHmacContext c;
    EXPECT_TRUE(c.InitFromKey(&k));
    c.Update(msg.data(), (int)msg.size());
    c.Final(a, out, tag);
    if (msg.size() <= 55) {
      std::memcpy(out2, msg.data(), msg.size());
      k.MacShort(out2, (int)msg.size(), out2);
      *shortTag = Hex(out2, tag);
    }
    k.Wipe();
  }
  return Hex(out, tag);
}

std::string OneShot(HmacAlg a, const Bytes& key, const Bytes& msg) {
  uint8_t out[64];
  const uint8_t* k = key.data();
  int kl = (int)key.size(), ml = (int)msg.size();
  switch (a) {
    case HmacAlg_Md5: HmacMd5(k, kl, msg.data(), ml, out); return Hex(out, 16);
    case HmacAlg_Sha1: HmacSha1(k, kl, msg.data(), ml, out); return Hex(out, 20);
    case HmacAlg_Sha256: HmacSha256(k, kl, msg.data(), ml, out); return Hex(out, 32);
    case HmacAlg_Sha384: HmacSha384(k, kl, msg.data(), ml, out); return Hex(out, 48);
    default: return "";
  }
}

class HmacPaths : public hashtest::ShaPaths {};

const HmacAlg kAll[] = {HmacAlg_Md5,    HmacAlg_Sha1,   HmacAlg_Sha224,     HmacAlg_Sha256,
                        HmacAlg_Sha384, HmacAlg_Sha512, HmacAlg_Sha512_224, HmacAlg_Sha512_256};

}  // namespace

TEST_P(HmacPaths, RfcVectorsEveryPath) {
  for (const RfcVector& v : kRfcVectors) {
    Bytes key, msg;
    RfcCase(v.index, v.smallKey, v.bigKey, &key, &msg);
    SCOPED_TRACE(testing::Message() << "alg " << (int)v.alg << " case " << v.index + 1);
    std::string one = OneShot(v.alg, key, msg);
    if (!one.empty()) {
      EXPECT_EQ(one, v.tag);
    }
    for (size_t piece : {1, 63, 64, 65, 1000}) EXPECT_EQ(Streamed(v.alg, key, msg, piece), v.tag) << piece;
    std::string shortTag;
    EXPECT_EQ(ViaKey(v.alg, key, msg, &shortTag), v.tag);
    if (!shortTag.empty()) {
      EXPECT_EQ(shortTag, v.tag);
    }
  }
}

TEST_P(HmacPaths, EmptyMessageAndKeyLengthsAroundTheBlock) {
  // A key of exactly one block is used as it is; one byte more is hashed. The
  // oracle is the definition: HMAC = H((K0^opad) || H((K0^ipad) || m)).
  std::mt19937 rng(3);
  for (int keyLen : {0, 1, 63, 64, 65, 127, 128, 129, 200}) {
    Bytes key;
    for (int i = 0; i < keyLen; i++) key.push_back((uint8_t)rng());
    Bytes msg(77);
    for (auto& b : msg) b = (uint8_t)rng();
    // SHA-256 by definition (block 64) and SHA-512 by definition (block 128).
    for (int wide = 0; wide < 2; wide++) {
      size_t block = wide ? 128 : 64;
      Bytes k0(block, 0);
      if (key.size() > block) {
        if (wide)
          Sha512DigestBytes(key.data(), (int)key.size(), k0.data());
        else
          Sha256Digest(key.data(), (int)key.size(), k0.data());
      } else {
        std::copy(key.begin(), key.end(), k0.begin());
      }
      for (size_t mlen : {(size_t)0, msg.size()}) {
        Bytes inner(block);
        for (size_t i = 0; i < block; i++) inner[i] = k0[i] ^ 0x36;
        inner.insert(inner.end(), msg.begin(), msg.begin() + mlen);
        uint8_t ih[64], tag[64];
        if (wide)
          Sha512DigestBytes(inner.data(), (int)inner.size(), ih);
        else
          Sha256Digest(inner.data(), (int)inner.size(), ih);
        Bytes outer(block);
        for (size_t i = 0; i < block; i++) outer[i] = k0[i] ^ 0x5C;
        outer.insert(outer.end(), ih, ih + (wide ? 64 : 32));
        if (wide)
          Sha512DigestBytes(outer.data(), (int)outer.size(), tag);
        else
          Sha256Digest(outer.data(), (int)outer.size(), tag);
        Bytes m = mlen ? msg : Bytes();
        HmacAlg a = wide ? HmacAlg_Sha512 : HmacAlg_Sha256;
        EXPECT_EQ(Streamed(a, key, m, 7), Hex(tag, wide ? 64 : 32)) << keyLen << " " << mlen;
      }
    }
  }
}

TEST_P(HmacPaths, MacShortAtItsLimit) {
  Bytes key = B("key"), msg(112, 0x5a);
  for (HmacAlg a : kAll) {
    int limit = Wide(a) ? 111 : 55, tag = TagLen(a);
    Bytes m(msg.begin(), msg.begin() + limit);
    std::string shortTag;
    std::string full = ViaKey(a, key, m, &shortTag);
    EXPECT_EQ(shortTag, full) << (int)a;
    EXPECT_EQ(Streamed(a, key, m, 13), full);
    uint8_t out[65];
    std::memset(out, 0xAA, sizeof out);
    // Refusals zero the tag and leave the byte after it alone.
    auto refusals = [&](auto& k) {
      EXPECT_TRUE(k.Init(a, key.data(), 3)) << (int)a;
      k.MacShort(msg.data(), limit + 1, out);
      EXPECT_EQ(Hex(out, tag + 1), std::string(2 * tag, '0') + "aa");
      std::memset(out, 0xAA, sizeof out);
      k.MacShort(msg.data(), -1, out);
      EXPECT_EQ(Hex(out, tag + 1), std::string(2 * tag, '0') + "aa");
      std::memset(out, 0xAA, sizeof out);
      k.MacShort(nullptr, 1, out);
      EXPECT_EQ(Hex(out, 1), "00");
    };
    if (Wide(a)) {
      VHmac512Key k;
      refusals(k);
    } else {
      VHmacKey k;
      refusals(k);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Features, HmacPaths, ::testing::Values(false, true), hashtest::ShaPathName);

TEST(HmacMisuse, KeySetupRefusals) {
  VHmacKey k;
  EXPECT_FALSE(VHmacKey::Init(nullptr, HmacAlg_Sha256, "k", 1));
  for (int alg : {3, 4, 5, 6, 8, 200, 255}) {
    std::memset(&k, 0x77, sizeof k);
    EXPECT_FALSE(k.Init((HmacAlg)alg, "k", 1)) << alg;
    EXPECT_EQ(k.alg, HmacAlg_Invalid);
    EXPECT_EQ(k.innerState[5], 0);
  }
  EXPECT_FALSE(k.Init(HmacAlg_Sha256, "k", -1));
  EXPECT_FALSE(k.Init(HmacAlg_Sha256, nullptr, 5));
  EXPECT_TRUE(k.Init(HmacAlg_Sha256, nullptr, 0));
  VHmac512Key k5;
  for (int alg : {0, 1, 2, 7, 8, 255}) {
    EXPECT_FALSE(k5.Init((HmacAlg)alg, "k", 1)) << alg;
    EXPECT_EQ(k5.alg, HmacAlg_Invalid);
  }
  EXPECT_TRUE(k5.Init(HmacAlg_Sha512_224, "k", 1));
  EXPECT_EQ(k5.tagBytes, 28);
  k5.Wipe();
  EXPECT_EQ(k5.alg, HmacAlg_Invalid);
  EXPECT_EQ(k5.tagBytes, 0);
  uint8_t out[4] = {1, 2, 3, 4};
  k5.MacShort("a", 1, out);  // a wiped key writes nothing
  EXPECT_EQ(out[0], 1);
  VHmacContext c;
  EXPECT_FALSE(c.InitFromKey(nullptr));
  EXPECT_EQ(c.alg, HmacAlg_Invalid);
  EXPECT_FALSE(VHmacContext::InitFromKey(nullptr, &k));
  k.Wipe();
  EXPECT_FALSE(c.InitFromKey(&k));
  EXPECT_FALSE(c.Init((HmacAlg)3, "k", 1));
  EXPECT_EQ(c.alg, HmacAlg_Invalid);
}

TEST(HmacMisuse, FinalRefusalsAndPoisoning) {
  uint8_t out[80];
  VHmacContext c;
  // Wrong alg: zeros, context invalid.
  ASSERT_TRUE(c.Init(HmacAlg_Sha256, "key", 3));
  c.Update("msg", 3);
  std::memset(out, 0xAA, sizeof out);
  c.Final(HmacAlg_Sha1, out, 20);
  EXPECT_EQ(Hex(out, 21), std::string(40, '0') + "aa");
  EXPECT_EQ(c.alg, HmacAlg_Invalid);
  std::memset(out, 0xAA, sizeof out);
  c.FinalSha256(out);
  EXPECT_EQ(Hex(out, 32), std::string(64, '0'));
  // An outLen other than the tag length is refused the same way.
  for (int len : {16, 31, 33, 64}) {
    ASSERT_TRUE(c.Init(HmacAlg_Sha256, "key", 3));
    std::memset(out, 0xAA, sizeof out);
    c.Final(HmacAlg_Sha256, out, len);
    EXPECT_EQ(Hex(out, len + 1), std::string(2 * len, '0') + "aa") << len;
    EXPECT_EQ(c.alg, HmacAlg_Invalid);
  }
  // Update with len -1 or null data poisons.
  for (int variant = 0; variant < 2; variant++) {
    ASSERT_TRUE(c.Init(HmacAlg_Sha1, "key", 3));
    if (variant == 0)
      c.Update("abc", -1);
    else
      c.Update(nullptr, 2);
    c.Update("abc", 3);
    std::memset(out, 0xAA, sizeof out);
    c.FinalSha1(out);
    EXPECT_EQ(Hex(out, 20), std::string(40, '0'));
  }
  // After Final the context is wiped and refuses another Final.
  ASSERT_TRUE(c.Init(HmacAlg_Md5, "key", 3));
  c.Final(HmacAlg_Md5, out, 16);
  std::memset(out, 0xAA, sizeof out);
  c.Final(HmacAlg_Md5, out, 16);
  EXPECT_EQ(Hex(out, 16), std::string(32, '0'));
  // Null out and len <= 0 do nothing; a null context zeroes out.
  ASSERT_TRUE(c.Init(HmacAlg_Sha256, "key", 3));
  c.Final(HmacAlg_Sha256, nullptr, 32);
  c.Final(HmacAlg_Sha256, out, 0);
  EXPECT_EQ(c.alg, HmacAlg_Sha256);
  std::memset(out, 0xAA, sizeof out);
  VHmacContext::Final(nullptr, HmacAlg_Sha256, out, 32);
  EXPECT_EQ(Hex(out, 32), std::string(64, '0'));
  VHmacContext::Update(nullptr, "a", 1);
  VHmacContext::Wipe(nullptr);
  c.Wipe();
  EXPECT_EQ(c.alg, HmacAlg_Invalid);

  VHmac512Context w;
  ASSERT_TRUE(w.Init(HmacAlg_Sha512, "key", 3));
  std::memset(out, 0xAA, sizeof out);
  w.Final(HmacAlg_Sha384, out, 48);
  EXPECT_EQ(Hex(out, 49), std::string(96, '0') + "aa");
  ASSERT_TRUE(w.Init(HmacAlg_Sha512_224, "key", 3));
  std::memset(out, 0xAA, sizeof out);
  w.Final(HmacAlg_Sha512_224, out, 32);
  EXPECT_EQ(Hex(out, 33), std::string(64, '0') + "aa");
  ASSERT_TRUE(w.Init(HmacAlg_Sha384, "key", 3));
  w.Update("x", -5);
  std::memset(out, 0xAA, sizeof out);
  w.FinalSha384(out);
  EXPECT_EQ(Hex(out, 48), std::string(96, '0'));
}

TEST(HmacMisuse, OneShotArguments) {
  uint8_t out[48], want[32];
  // A null key of length 0 is the empty key.
  HmacSha256(nullptr, 0, "abc", 3, out);
  HmacSha256("", 0, "abc", 3, want);
  EXPECT_EQ(Hex(out, 32), Hex(want, 32));
  std::memset(out, 0xAA, sizeof out);
  HmacSha256(nullptr, 5, "abc", 3, out);
  EXPECT_EQ(Hex(out, 33), std::string(64, '0') + "aa");
  std::memset(out, 0xAA, sizeof out);
  HmacSha1("k", 1, nullptr, 3, out);
  EXPECT_EQ(Hex(out, 21), std::string(40, '0') + "aa");
  std::memset(out, 0xAA, sizeof out);
  HmacMd5("k", -1, "m", 1, out);
  EXPECT_EQ(Hex(out, 17), std::string(32, '0') + "aa");
  std::memset(out, 0xAA, sizeof out);
  HmacSha384("k", 1, "m", -1, out);
  EXPECT_EQ(Hex(out, 48), std::string(96, '0'));
  HmacSha256("k", 1, "m", 1, nullptr);
  HmacSha384("k", 1, "m", 1, nullptr);
  // The empty message with a null pointer.
  HmacSha256("k", 1, nullptr, 0, out);
  HmacSha256("k", 1, "", 0, want);
  EXPECT_EQ(Hex(out, 32), Hex(want, 32));
}
