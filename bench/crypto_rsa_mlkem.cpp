// velmo-bench-libs: crypto
// RSA signatures and ML-KEM-768 against OpenSSL in the same run.
// - PKCS#1 v1.5 SHA-256 verify (2048/3072/4096 bits) vs EVP_DigestVerify.
// - PKCS#1 v1.5 SHA-256 sign vs OpenSSL signing with a key built from n, e and
//   d only (EVP_PKEY_fromdata: exponentiation with d over the whole modulus,
//   as ours does), and with the CRT key for reference. PSS sign/verify too.
// - ML-KEM-768 key generation from seeds and decapsulation (OpenSSL 3.0 has no
//   ML-KEM; compare with pip cryptography's figures, timed separately).
// Run with OPENSSL_ia32cap=":~0x600DC230000" to keep OpenSSL off AVX-512
// (report the unmasked figures too).
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <map>
#include <vector>

#include "VBigNum.h"
#include "VMlKem.h"
#include "VRsa.h"

using namespace velmo;

namespace {

using Bytes = std::vector<uint8_t>;

struct Keys {
  EVP_PKEY* crt = nullptr;     // generated key with its CRT parameters
  EVP_PKEY* plain = nullptr;   // n, e, d only
  Bytes n, e, d;
};

Bytes BnBytes(const BIGNUM* bn) {
  Bytes b((size_t)BN_num_bytes(bn));
  BN_bn2bin(bn, b.data());
  return b;
}

Keys& KeyFor(int bits) {
  static std::map<int, Keys> cache;
  Keys& k = cache[bits];
  if (k.crt) return k;
  k.crt = EVP_RSA_gen((unsigned)bits);
  BIGNUM *n = nullptr, *e = nullptr, *d = nullptr;
  EVP_PKEY_get_bn_param(k.crt, OSSL_PKEY_PARAM_RSA_N, &n);
  EVP_PKEY_get_bn_param(k.crt, OSSL_PKEY_PARAM_RSA_E, &e);
  EVP_PKEY_get_bn_param(k.crt, OSSL_PKEY_PARAM_RSA_D, &d);
  k.n = BnBytes(n);
  k.e = BnBytes(e);
  k.d = BnBytes(d);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, d);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY_fromdata_init(ctx);
  EVP_PKEY_fromdata(ctx, &k.plain, EVP_PKEY_KEYPAIR, params);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_free(n);
  BN_free(e);
  BN_free(d);
  return k;
}

struct OurKey {
  VRsaKey key{};
  OurKey(const Bytes& n, const Bytes& x) {
    VBigNum::SetBytes(&key.modulus, n.data(), (uint32_t)n.size());
    VBigNum::SetBytes(&key.exponent, x.data(), (uint32_t)x.size());
  }
  ~OurKey() {
    VBigNum::Release(&key.modulus);
    VBigNum::Release(&key.exponent);
  }
};

const char kMessage[] = "The quick brown fox jumps over the lazy dog; a TLS handshake transcript stands in here.";

Bytes OpenSslSign(EVP_PKEY* pkey, bool pss) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  EVP_DigestSignInit(md, &pctx, EVP_sha256(), nullptr, pkey);
  if (pss) {
    EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
    EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST);
  }
  size_t len = 0;
  EVP_DigestSign(md, nullptr, &len, (const uint8_t*)kMessage, sizeof kMessage);
  Bytes sig(len);
  EVP_DigestSign(md, sig.data(), &len, (const uint8_t*)kMessage, sizeof kMessage);
  EVP_MD_CTX_free(md);
  return sig;
}

bool OpenSslVerify(EVP_PKEY* pkey, const Bytes& sig, bool pss) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  EVP_DigestVerifyInit(md, &pctx, EVP_sha256(), nullptr, pkey);
  if (pss) {
    EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
    EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST);
  }
  bool ok = EVP_DigestVerify(md, sig.data(), sig.size(), (const uint8_t*)kMessage, sizeof kMessage) == 1;
  EVP_MD_CTX_free(md);
  return ok;
}

void OursVerify(benchmark::State& state) {
  Keys& k = KeyFor((int)state.range(0));
  const bool pss = state.range(1) != 0;
  Bytes sig = OpenSslSign(k.crt, pss);
  OurKey key(k.n, k.e);
  for (auto _ : state) {
    bool ok = pss ? RsaPssSha256Verify(&key.key, kMessage, sizeof kMessage, sig.data(), (int)sig.size(), 32)
                  : RsaPkcs1Sha256Verify(&key.key, kMessage, sizeof kMessage, sig.data(), (int)sig.size());
    if (!ok) state.SkipWithError("verify failed");
    benchmark::DoNotOptimize(ok);
  }
}

void OpenSslVerifyBench(benchmark::State& state) {
  Keys& k = KeyFor((int)state.range(0));
  const bool pss = state.range(1) != 0;
  Bytes sig = OpenSslSign(k.crt, pss);
  for (auto _ : state) {
    bool ok = OpenSslVerify(k.crt, sig, pss);
    if (!ok) state.SkipWithError("verify failed");
    benchmark::DoNotOptimize(ok);
  }
}

void OursSign(benchmark::State& state) {
  Keys& k = KeyFor((int)state.range(0));
  const bool pss = state.range(1) != 0;
  OurKey key(k.n, k.d);
  Bytes sig(k.n.size());
  for (auto _ : state) {
    bool ok = pss ? RsaPssSha256Sign(&key.key, kMessage, sizeof kMessage, sig.data(), -1)
                  : RsaPkcs1Sha256Sign(&key.key, kMessage, sizeof kMessage, sig.data());
    if (!ok) state.SkipWithError("sign failed");
    benchmark::DoNotOptimize(sig.data());
  }
  if (!OpenSslVerify(k.crt, sig, pss)) state.SkipWithError("OpenSSL rejects our signature");
}

void OpenSslSignPlain(benchmark::State& state) {
  Keys& k = KeyFor((int)state.range(0));
  const bool pss = state.range(1) != 0;
  for (auto _ : state) benchmark::DoNotOptimize(OpenSslSign(k.plain, pss));
}

void OpenSslSignCrt(benchmark::State& state) {
  Keys& k = KeyFor((int)state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(OpenSslSign(k.crt, false));
}

void MlKemKeyGen(benchmark::State& state) {
  uint8_t d[32], z[32];
  static uint8_t ek[kMlKem768EkBytes], dk[kMlKem768DkBytes];
  for (int i = 0; i < 32; i++) d[i] = (uint8_t)i, z[i] = (uint8_t)(i + 32);
  for (auto _ : state) {
    d[0]++;
    // Timed only: the unit tests check the result.
    (void)MlKem768GenerateKeyPair(d, z, ek, dk);
    benchmark::DoNotOptimize(dk);
  }
}

void MlKemDecaps(benchmark::State& state) {
  uint8_t d[32], z[32], k[32];
  static uint8_t ek[kMlKem768EkBytes], dk[kMlKem768DkBytes], c[kMlKem768CtBytes];
  for (int i = 0; i < 32; i++) d[i] = (uint8_t)i, z[i] = (uint8_t)(i + 32);
  (void)MlKem768GenerateKeyPair(d, z, ek, dk);
  for (int i = 0; i < kMlKem768CtBytes; i++) c[i] = (uint8_t)(i * 7);  // rejected: same work as a valid one
  for (auto _ : state) {
    (void)MlKem768Decapsulate(dk, c, k);
    benchmark::DoNotOptimize(k);
  }
}

}  // namespace

BENCHMARK(OursVerify)->ArgsProduct({{2048, 3072, 4096}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenSslVerifyBench)->ArgsProduct({{2048, 3072, 4096}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(OursSign)->ArgsProduct({{2048, 3072, 4096}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenSslSignPlain)->ArgsProduct({{2048, 3072, 4096}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenSslSignCrt)->ArgsProduct({{2048, 3072, 4096}, {0}})->Unit(benchmark::kMicrosecond);
BENCHMARK(MlKemKeyGen)->Unit(benchmark::kMicrosecond);
BENCHMARK(MlKemDecaps)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
