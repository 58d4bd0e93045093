// velmo-bench-libs: crypto
// X25519, Ed25519, P-256 / P-384 ECDH and ECDSA and P-521 verification
// against OpenSSL in the same run. Run with OPENSSL_ia32cap=":~0x600DC230000"
// as for the other crypto benchmarks. The P-256 reference is OpenSSL's
// generic Montgomery code on a group built with EC_GROUP_new_curve_GFp from
// the curve parameters (the named P-256 group uses dedicated assembly; it is
// measured too, as OpenSslNamedP256*).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <cstring>
#include <vector>

#include "VCurve25519.h"
#include "VNistCurves.h"

using namespace velmo;

namespace {

uint8_t kSeedA[48], kSeedB[48], kMsg[64], kDigest[64];

void Init() {
  for (int i = 0; i < 48; i++) {
    kSeedA[i] = (uint8_t)(i * 7 + 1);
    kSeedB[i] = (uint8_t)(i * 13 + 5);
  }
  kSeedA[0] = 0x1f;
  kSeedB[0] = 0x2f;
  for (int i = 0; i < 64; i++) kMsg[i] = kDigest[i] = (uint8_t)(i * 3);
}

// ---------------------------------------------------------------- X25519

void OursX25519(benchmark::State& state) {
  Init();
  uint8_t pub[32], out[32];
  X25519PublicKey(kSeedB, pub);
  for (auto _ : state) {
    // Timed only: the unit tests check the result.
    (void)X25519SharedSecret(kSeedA, pub, out);
    benchmark::DoNotOptimize(out);
  }
}

EVP_PKEY* RawKey(int type, const uint8_t* priv) { return EVP_PKEY_new_raw_private_key(type, nullptr, priv, 32); }

void OpenSslX25519(benchmark::State& state) {
  Init();
  EVP_PKEY* a = RawKey(EVP_PKEY_X25519, kSeedA);
  EVP_PKEY* b = RawKey(EVP_PKEY_X25519, kSeedB);
  uint8_t out[32];
  for (auto _ : state) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(a, nullptr);
    EVP_PKEY_derive_init(ctx);
    EVP_PKEY_derive_set_peer(ctx, b);
    size_t len = 32;
    EVP_PKEY_derive(ctx, out, &len);
    EVP_PKEY_CTX_free(ctx);
    benchmark::DoNotOptimize(out);
  }
  EVP_PKEY_free(a);
  EVP_PKEY_free(b);
}

// ---------------------------------------------------------------- Ed25519

void OursEd25519Sign(benchmark::State& state) {
  Init();
  uint8_t key[64], sig[64];
  std::memcpy(key, kSeedA, 32);
  Ge25519 A;
  uint8_t h[64];
  Sha512DigestViaContext(kSeedA, 32, h);
  h[0] &= 248;
  h[31] = (uint8_t)((h[31] & 63) | 64);
  Ge25519ScalarMultBase(&A, h);
  Ge25519ToBytes(key + 32, &A);
  for (auto _ : state) {
    (void)Ed25519Sign(key, kMsg, 64, sig);
    benchmark::DoNotOptimize(sig);
  }
}

void OursEd25519Verify(benchmark::State& state) {
  Init();
  uint8_t key[64], sig[64];
  std::memcpy(key, kSeedA, 32);
  Ge25519 A;
  uint8_t h[64];
  Sha512DigestViaContext(kSeedA, 32, h);
  h[0] &= 248;
  h[31] = (uint8_t)((h[31] & 63) | 64);
  Ge25519ScalarMultBase(&A, h);
  Ge25519ToBytes(key + 32, &A);
  (void)Ed25519Sign(key, kMsg, 64, sig);
  for (auto _ : state) {
    bool ok = Ed25519Verify(key + 32, kMsg, 64, sig);
    if (!ok) state.SkipWithError("verify failed");
    benchmark::DoNotOptimize(ok);
  }
}

void OpenSslEd25519Sign(benchmark::State& state) {
  Init();
  EVP_PKEY* k = RawKey(EVP_PKEY_ED25519, kSeedA);
  uint8_t sig[64];
  for (auto _ : state) {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestSignInit(md, nullptr, nullptr, nullptr, k);
    size_t len = 64;
    EVP_DigestSign(md, sig, &len, kMsg, 64);
    EVP_MD_CTX_free(md);
    benchmark::DoNotOptimize(sig);
  }
  EVP_PKEY_free(k);
}

void OpenSslEd25519Verify(benchmark::State& state) {
  Init();
  EVP_PKEY* k = RawKey(EVP_PKEY_ED25519, kSeedA);
  uint8_t sig[64];
  size_t len = 64;
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestSignInit(md, nullptr, nullptr, nullptr, k);
  EVP_DigestSign(md, sig, &len, kMsg, 64);
  EVP_MD_CTX_free(md);
  for (auto _ : state) {
    EVP_MD_CTX* v = EVP_MD_CTX_new();
    EVP_DigestVerifyInit(v, nullptr, nullptr, nullptr, k);
    int ok = EVP_DigestVerify(v, sig, 64, kMsg, 64);
    EVP_MD_CTX_free(v);
    benchmark::DoNotOptimize(ok);
  }
  EVP_PKEY_free(k);
}

// ---------------------------------------------------------------- NIST curves, ours

template <int W>
struct NistOps;
template <>
struct NistOps<32> {
  static bool Pub(const uint8_t* d, uint8_t* p) { return P256PublicKey(d, p); }
  static bool Ecdh(const uint8_t* d, const uint8_t* p, uint8_t* o) { return P256Ecdh(d, p, o); }
  static bool Sign(const uint8_t* d, const uint8_t* e, uint8_t* s) { return P256Sign(d, e, s); }
  static bool Verify(const uint8_t* p, const uint8_t* e, const uint8_t* s) { return P256Verify(p, e, s); }
};
template <>
struct NistOps<48> {
  static bool Pub(const uint8_t* d, uint8_t* p) { return P384PublicKey(d, p); }
  static bool Ecdh(const uint8_t* d, const uint8_t* p, uint8_t* o) { return P384Ecdh(d, p, o); }
  static bool Sign(const uint8_t* d, const uint8_t* e, uint8_t* s) { return P384Sign(d, e, s); }
  static bool Verify(const uint8_t* p, const uint8_t* e, const uint8_t* s) { return P384Verify(p, e, s); }
};

template <int W>
void OursEcdh(benchmark::State& state) {
  Init();
  uint8_t pub[2 * W], out[W];
  NistOps<W>::Pub(kSeedB, pub);
  for (auto _ : state) {
    NistOps<W>::Ecdh(kSeedA, pub, out);
    benchmark::DoNotOptimize(out);
  }
}

template <int W>
void OursSign(benchmark::State& state) {
  Init();
  uint8_t sig[2 * W];
  for (auto _ : state) {
    NistOps<W>::Sign(kSeedA, kDigest, sig);
    benchmark::DoNotOptimize(sig);
  }
}

template <int W>
void OursVerify(benchmark::State& state) {
  Init();
  uint8_t pub[2 * W], sig[2 * W];
  NistOps<W>::Pub(kSeedA, pub);
  NistOps<W>::Sign(kSeedA, kDigest, sig);
  for (auto _ : state) {
    bool ok = NistOps<W>::Verify(pub, kDigest, sig);
    if (!ok) state.SkipWithError("verify failed");
    benchmark::DoNotOptimize(ok);
  }
}

// ---------------------------------------------------------------- OpenSSL EC_KEY paths

EC_GROUP* GenericP256() {
  EC_GROUP* named = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  BIGNUM *p = BN_new(), *a = BN_new(), *b = BN_new();
  EC_GROUP_get_curve(named, p, a, b, nullptr);
  EC_GROUP* g = EC_GROUP_new_curve_GFp(p, a, b, nullptr);
  EC_POINT* gen = EC_POINT_new(g);
  BIGNUM *x = BN_new(), *y = BN_new();
  EC_POINT_get_affine_coordinates(named, EC_GROUP_get0_generator(named), x, y, nullptr);
  EC_POINT_set_affine_coordinates(g, gen, x, y, nullptr);
  EC_GROUP_set_generator(g, gen, EC_GROUP_get0_order(named), EC_GROUP_get0_cofactor(named));
  EC_POINT_free(gen);
  BN_free(p);
  BN_free(a);
  BN_free(b);
  BN_free(x);
  BN_free(y);
  EC_GROUP_free(named);
  return g;
}

EC_GROUP* MakeGroup(int kind) {
  if (kind == 0) return GenericP256();
  return EC_GROUP_new_by_curve_name(kind == 1 ? NID_X9_62_prime256v1 : NID_secp384r1);
}

EC_KEY* MakeKey(EC_GROUP* g, const uint8_t* seed, int w) {
  EC_KEY* k = EC_KEY_new();
  EC_KEY_set_group(k, g);
  BIGNUM* d = BN_bin2bn(seed, w, nullptr);
  EC_KEY_set_private_key(k, d);
  EC_POINT* pub = EC_POINT_new(g);
  EC_POINT_mul(g, pub, d, nullptr, nullptr, nullptr);
  EC_KEY_set_public_key(k, pub);
  EC_POINT_free(pub);
  BN_free(d);
  return k;
}

// kind 0: generic P-256, 1: named P-256, 2: named P-384.
void OpenSslEcdh(benchmark::State& state, int kind) {
  Init();
  int w = kind == 2 ? 48 : 32;
  EC_GROUP* g = MakeGroup(kind);
  EC_KEY* b = MakeKey(g, kSeedB, w);
  BIGNUM* d = BN_bin2bn(kSeedA, w, nullptr);
  EC_POINT* r = EC_POINT_new(g);
  BN_CTX* bn = BN_CTX_new();
  for (auto _ : state) {
    EC_POINT_mul(g, r, nullptr, EC_KEY_get0_public_key(b), d, bn);
    benchmark::DoNotOptimize(r);
  }
  BN_CTX_free(bn);
  EC_POINT_free(r);
  BN_free(d);
  EC_KEY_free(b);
  EC_GROUP_free(g);
}

void OpenSslSign(benchmark::State& state, int kind) {
  Init();
  int w = kind == 2 ? 48 : 32;
  EC_GROUP* g = MakeGroup(kind);
  EC_KEY* k = MakeKey(g, kSeedA, w);
  for (auto _ : state) {
    ECDSA_SIG* s = ECDSA_do_sign(kDigest, w, k);
    ECDSA_SIG_free(s);
  }
  EC_KEY_free(k);
  EC_GROUP_free(g);
}

void OpenSslVerify(benchmark::State& state, int kind) {
  Init();
  int w = kind == 2 ? 48 : 32;
  EC_GROUP* g = MakeGroup(kind);
  EC_KEY* k = MakeKey(g, kSeedA, w);
  ECDSA_SIG* s = ECDSA_do_sign(kDigest, w, k);
  for (auto _ : state) {
    int ok = ECDSA_do_verify(kDigest, w, s, k);
    if (ok != 1) state.SkipWithError("verify failed");
  }
  ECDSA_SIG_free(s);
  EC_KEY_free(k);
  EC_GROUP_free(g);
}

// P-521 verification (reported only).
void OursP521Verify(benchmark::State& state) {
  Init();
  EC_GROUP* g = EC_GROUP_new_by_curve_name(NID_secp521r1);
  uint8_t seed[66] = {0};
  std::memcpy(seed + 18, kSeedA, 48);
  EC_KEY* k = MakeKey(g, seed, 66);
  uint8_t e[66] = {0};
  std::memcpy(e + 2, kDigest, 64);
  ECDSA_SIG* s = ECDSA_do_sign(kDigest, 64, k);
  uint8_t pub[133], sig[132];
  EC_POINT_point2oct(g, EC_KEY_get0_public_key(k), POINT_CONVERSION_UNCOMPRESSED, pub, sizeof pub, nullptr);
  BN_bn2binpad(ECDSA_SIG_get0_r(s), sig, 66);
  BN_bn2binpad(ECDSA_SIG_get0_s(s), sig + 66, 66);
  for (auto _ : state) {
    bool ok = P521Verify(pub + 1, e, sig);
    if (!ok) state.SkipWithError("verify failed");
    benchmark::DoNotOptimize(ok);
  }
  ECDSA_SIG_free(s);
  EC_KEY_free(k);
  EC_GROUP_free(g);
}

void OpenSslP521Verify(benchmark::State& state) {
  Init();
  EC_GROUP* g = EC_GROUP_new_by_curve_name(NID_secp521r1);
  uint8_t seed[66] = {0};
  std::memcpy(seed + 18, kSeedA, 48);
  EC_KEY* k = MakeKey(g, seed, 66);
  ECDSA_SIG* s = ECDSA_do_sign(kDigest, 64, k);
  for (auto _ : state) {
    int ok = ECDSA_do_verify(kDigest, 64, s, k);
    if (ok != 1) state.SkipWithError("verify failed");
  }
  ECDSA_SIG_free(s);
  EC_KEY_free(k);
  EC_GROUP_free(g);
}

}  // namespace

BENCHMARK(OursX25519);
BENCHMARK(OpenSslX25519);
BENCHMARK(OursEd25519Sign);
BENCHMARK(OpenSslEd25519Sign);
BENCHMARK(OursEd25519Verify);
BENCHMARK(OpenSslEd25519Verify);
BENCHMARK(OursEcdh<32>)->Name("OursP256Ecdh");
BENCHMARK_CAPTURE(OpenSslEcdh, GenericP256, 0);
BENCHMARK_CAPTURE(OpenSslEcdh, NamedP256, 1);
BENCHMARK(OursSign<32>)->Name("OursP256Sign");
BENCHMARK_CAPTURE(OpenSslSign, GenericP256, 0);
BENCHMARK_CAPTURE(OpenSslSign, NamedP256, 1);
BENCHMARK(OursVerify<32>)->Name("OursP256Verify");
BENCHMARK_CAPTURE(OpenSslVerify, GenericP256, 0);
BENCHMARK_CAPTURE(OpenSslVerify, NamedP256, 1);
BENCHMARK(OursEcdh<48>)->Name("OursP384Ecdh");
BENCHMARK_CAPTURE(OpenSslEcdh, P384, 2);
BENCHMARK(OursSign<48>)->Name("OursP384Sign");
BENCHMARK_CAPTURE(OpenSslSign, P384, 2);
BENCHMARK(OursVerify<48>)->Name("OursP384Verify");
BENCHMARK_CAPTURE(OpenSslVerify, P384, 2);
BENCHMARK(OursP521Verify);
BENCHMARK(OpenSslP521Verify);
BENCHMARK_MAIN();
