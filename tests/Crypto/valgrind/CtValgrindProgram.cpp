// Constant-time check under valgrind memcheck: secrets are marked undefined,
// so any branch or memory address that depends on them is reported as a use
// of an uninitialised value. Results are marked defined before they are
// checked. Built without sanitizers by CtValgrindTestLinux and run with
// `valgrind --error-exitcode=1`; prints "CT-OK" at the end.

#include "CtProgramSupport.h"
#include "VCryptoCore.h"
#include "VHash.h"
#include "VHmac.h"

using namespace velmo;

template <class T>
static T Secret(T v) {
  SECRET(&v, sizeof v);
  return v;
}
template <class T>
static T Public(T v) {
  PUBLIC(&v, sizeof v);
  return v;
}

static void Helpers() {
  uint8_t a[100], b[100], out[100];
  for (int i = 0; i < 100; i++) a[i] = b[i] = (uint8_t)(i * 3);
  b[77] ^= 4;
  SECRET(a, sizeof a);
  SECRET(b, sizeof b);
  CHECK(!Public(CtMemEqual(a, b, 100)));
  CHECK(Public(CtMemEqual(a, b, 77)));
  CHECK(Public(CtMemEqualCore(a, a, 100)));
  CHECK(!Public(CtIsZero(a, 100)));
  CHECK(!Public(CtIsZeroCore(b + 1, 50)));
  CHECK(!Public(CtLessBE(a, b, 78)));
  CHECK(Public(CtLessBE(b, a, 100)));
  CtSelectBytes(Secret(true), a, b, out, 100);
  PUBLIC(out, 100);
  CHECK(out[77] == (uint8_t)(77 * 3));
  CtSelectBytes(Secret(false), a, b, out, 100);
  PUBLIC(out, 100);
  CHECK(out[77] == (uint8_t)((77 * 3) ^ 4));
  CHECK(Public(CtBarrier(Secret((uint64_t)42))) == 42);
  CHECK(Public(CtBarrierU32(Secret(7u))) == 7);
  CHECK(Public(CtBarrierU64(Secret((uint64_t)9))) == 9);

  uint32_t wa[20], wb[20], wo[20];
  for (int i = 0; i < 20; i++) wa[i] = 100 + i, wb[i] = 200 + i;
  SECRET(wa, sizeof wa);
  SECRET(wb, sizeof wb);
  CtSelectU32(Secret(0x101u), wo, wa, wb, 20);
  PUBLIC(wo, sizeof wo);
  CHECK(wo[19] == 119);
  CtSelectU32(Secret(0x100u), wo, wa, wb, 20);
  PUBLIC(wo, sizeof wo);
  CHECK(wo[0] == 200);
  CHECK(Public(CtEqU32(Secret(5u), Secret(5u))) == 1);
  CHECK(Public(CtEqU32(Secret(0x80000000u), Secret(0u))) == 0);

  uint64_t x[5] = {1, 2, 3, 4, 5}, y[5] = {6, 7, 8, 9, 10};
  SECRET(x, sizeof x);
  SECRET(y, sizeof y);
  CtSwapU64(Secret(1u), x, y, 5);
  CtSwapU64(Secret(0u), x, y, 5);
  PUBLIC(x, sizeof x);
  PUBLIC(y, sizeof y);
  CHECK(x[0] == 6 && y[4] == 5);

  uint32_t t32[16 * 24], o32[24];
  uint64_t t64[16 * 20], o64[20];
  for (int i = 0; i < 16 * 24; i++) t32[i] = (uint32_t)i * 2654435761u;
  for (int i = 0; i < 16 * 20; i++) t64[i] = (uint64_t)i * 0x9E3779B97F4A7C15ull;
  SECRET(t32, sizeof t32);
  SECRET(t64, sizeof t64);
  for (uint32_t index = 0; index < 18; index++) {
    CtLookup16U32(t32, 24, Secret(index), o32);
    CtLookup16U64(t64, 20, Secret(index), o64);
    PUBLIC(o32, sizeof o32);
    PUBLIC(o64, sizeof o64);
    CHECK(o32[3] == (uint32_t)((index & 15) * 24 + 3) * 2654435761u);
    CHECK(o64[19] == (uint64_t)((index & 15) * 20 + 19) * 0x9E3779B97F4A7C15ull);
  }
  SecureZero(a, sizeof a);
  PUBLIC(a, sizeof a);
  CHECK(a[50] == 0);
}

static void Hmac() {
  uint8_t keyShort[20], keyLong[200], msg[300], tag[64], tag2[64];
  for (int i = 0; i < 200; i++) keyLong[i] = (uint8_t)(i * 7 + 1);
  for (int i = 0; i < 20; i++) keyShort[i] = (uint8_t)(i + 9);
  for (int i = 0; i < 300; i++) msg[i] = (uint8_t)(i ^ 0x5A);
  SECRET(keyShort, sizeof keyShort);
  SECRET(keyLong, sizeof keyLong);
  SECRET(msg, sizeof msg);
  const HmacAlg algs[] = {HmacAlg_Md5, HmacAlg_Sha1, HmacAlg_Sha256, HmacAlg_Sha224,
                          HmacAlg_Sha384, HmacAlg_Sha512, HmacAlg_Sha512_224, HmacAlg_Sha512_256};
  const int tags[] = {16, 20, 32, 28, 48, 64, 28, 32};
  for (int i = 0; i < 8; i++) {
    HmacAlg alg = algs[i];
    for (int k = 0; k < 2; k++) {
      const uint8_t* key = k ? keyLong : keyShort;
      int keyLen = k ? 200 : 20;
      if (alg >= HmacAlg_Sha384 && alg <= HmacAlg_Sha512_256) {
        VHmac512Key hk;
        CHECK(VHmac512Key::Init(&hk, alg, key, keyLen));
        VHmac512Context c;
        CHECK(VHmac512Context::InitFromKey(&c, &hk));
        VHmac512Context::Update(&c, msg, 300);
        VHmac512Context::Final(&c, alg, tag, tags[i]);
        VHmac512Context::Init(&c, alg, key, keyLen);
        VHmac512Context::Update(&c, msg, 100);
        VHmac512Context::Update(&c, msg + 100, 200);
        VHmac512Context::Final(&c, alg, tag2, tags[i]);
        PUBLIC(tag, 64);
        PUBLIC(tag2, 64);
        CHECK(::memcmp(tag, tag2, (size_t)tags[i]) == 0);
        VHmac512Key::MacShort(&hk, msg, 111, tag);
        VHmac512Key::Wipe(&hk);
      } else {
        VHmacKey hk;
        CHECK(VHmacKey::Init(&hk, alg, key, keyLen));
        VHmacContext c;
        CHECK(VHmacContext::InitFromKey(&c, &hk));
        VHmacContext::Update(&c, msg, 300);
        VHmacContext::Final(&c, alg, tag, tags[i]);
        VHmacContext::Init(&c, alg, key, keyLen);
        VHmacContext::Update(&c, msg, 1);
        VHmacContext::Update(&c, msg + 1, 299);
        VHmacContext::Final(&c, alg, tag2, tags[i]);
        PUBLIC(tag, 64);
        PUBLIC(tag2, 64);
        CHECK(::memcmp(tag, tag2, (size_t)tags[i]) == 0);
        VHmacKey::MacShort(&hk, msg, 55, tag);
        VHmacKey::Wipe(&hk);
      }
    }
  }
  HmacSha256(keyLong, 200, msg, 300, tag);
  HmacSha1(keyShort, 20, msg, 64, tag);
  HmacMd5(keyShort, 20, msg, 65, tag);
  HmacSha384(keyLong, 129, msg, 128, tag);
  // Digests of secret data.
  uint8_t d[32];
  Sha256Digest(msg, 300, d);
  Sha1Digest(msg, 300, d);
  Md5Digest(msg, 300, d);
  Md4Digest(msg, 300, d);
  uint64_t w[8];
  Sha512Digest(msg, 300, w);
  PUBLIC(d, sizeof d);
  PUBLIC(w, sizeof w);
}

int main(int argc, char** argv) {
  Helpers();
  Hmac();
  if (failures) {
    printf("CT-FAIL %d\n", failures);
    return 2;
  }
  printf("CT-OK\n");
  return 0;
}
