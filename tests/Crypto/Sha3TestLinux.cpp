// OpenSSL differential test of SHA-3 and SHAKE: random messages absorbed in
// random pieces, SHAKE output squeezed in random pieces.
// velmo-test-libs: ssl crypto
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "ChaChaTestUtil.h"
#include "VSha3.h"

using namespace chacha_test;
using namespace velmo;

namespace {

Bytes OpenSslDigest(const EVP_MD* md, const Bytes& msg, size_t outLen, bool xof) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  Bytes out(outLen);
  unsigned int n = 0;
  EXPECT_EQ(EVP_DigestInit_ex(ctx, md, nullptr), 1);
  EXPECT_EQ(EVP_DigestUpdate(ctx, msg.data(), msg.size()), 1);
  if (xof) {
    EXPECT_EQ(EVP_DigestFinalXOF(ctx, out.data(), outLen), 1);
  } else {
    EXPECT_EQ(EVP_DigestFinal_ex(ctx, out.data(), &n), 1);
    EXPECT_EQ(n, outLen);
  }
  EVP_MD_CTX_free(ctx);
  return out;
}

TEST(Sha3OpenSsl, AllVariants) {
  struct Variant { int id; const EVP_MD* md; size_t outLen; bool xof; };
  const Variant variants[] = {
      {Sha3Variant_Sha3_224, EVP_sha3_224(), 28, false}, {Sha3Variant_Sha3_256, EVP_sha3_256(), 32, false},
      {Sha3Variant_Sha3_384, EVP_sha3_384(), 48, false}, {Sha3Variant_Sha3_512, EVP_sha3_512(), 64, false},
      {Sha3Variant_Shake128, EVP_shake128(), 0, true},   {Sha3Variant_Shake256, EVP_shake256(), 0, true},
  };
  std::mt19937_64 rng(606);
  for (const Variant& v : variants) {
    for (int round = 0; round < 150; round++) {
      const Bytes msg = RandomBytes(rng, rng() % 5000);
      const size_t outLen = v.xof ? 1 + rng() % 2000 : v.outLen;
      VSha3Context ctx;
      VSha3Context::Init(&ctx, v.id);
      size_t at = 0;
      while (at < msg.size()) {
        size_t piece = rng() % 400;
        if (piece > msg.size() - at) piece = msg.size() - at;
        VSha3Context::Absorb(&ctx, msg.data() + at, (int32_t)piece);
        at += piece;
      }
      Bytes out(outLen);
      at = 0;
      while (at < outLen) {
        size_t piece = 1 + rng() % 300;
        if (piece > outLen - at) piece = outLen - at;
        VSha3Context::Squeeze(&ctx, out.data() + at, (int32_t)piece);
        at += piece;
      }
      ASSERT_EQ(out, OpenSslDigest(v.md, msg, outLen, v.xof)) << "variant " << v.id << " len " << msg.size();
    }
  }
}

}  // namespace
