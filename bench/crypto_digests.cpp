// velmo-bench-libs: crypto z
// Digests, HMAC and checksums against OpenSSL EVP and zlib on 16 KiB inputs
// (HMAC: 64-byte messages with the key processed per message).
// Run with OPENSSL_ia32cap=":~0x600DC230000" to keep OpenSSL off AVX-512/VAES.
// VELMO_BENCH_SHA_OFF=1 forces the portable SHA-1/SHA-256 code (compare with
// OPENSSL_ia32cap=":~0x20000000").
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <zlib.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "VChecksum.h"
#include "VCryptoCore.h"
#include "VHash.h"
#include "VHmac.h"

using namespace velmo;

namespace {

constexpr size_t kSize = 16 * 1024;

const std::vector<uint8_t>& Data() {
  static std::vector<uint8_t> d = [] {
    std::mt19937 rng(1);
    std::vector<uint8_t> v(kSize);
    for (auto& b : v) b = (uint8_t)rng();
    return v;
  }();
  return d;
}

void ApplyFeatureOverride() {
#ifdef VELMO_TEST_HOOKS
  const char* e = std::getenv("VELMO_BENCH_SHA_OFF");
  CpuTestClearFeatures(e && *e == '1' ? (1u << 7) : 0);
#endif
}

template <void (*Fn)(const uint8_t*, size_t, uint8_t*)>
void Ours(benchmark::State& state) {
  ApplyFeatureOverride();
  const auto& d = Data();
  uint8_t out[64];
  for (auto _ : state) {
    Fn(d.data(), d.size(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)d.size());
}

void OursSha256(const uint8_t* p, size_t n, uint8_t* out) { Sha256Digest(p, (int)n, out); }
void OursSha1(const uint8_t* p, size_t n, uint8_t* out) { Sha1Digest(p, (int)n, out); }
void OursMd5(const uint8_t* p, size_t n, uint8_t* out) { Md5Digest(p, n, out); }
void OursSha512(const uint8_t* p, size_t n, uint8_t* out) { Sha512Digest(p, (int)n, out); }

void Evp(benchmark::State& state, const char* name) {
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  const auto& d = Data();
  uint8_t out[64];
  unsigned int len;
  for (auto _ : state) {
    EVP_Digest(d.data(), d.size(), out, &len, md, nullptr);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)d.size());
  EVP_MD_free(md);
}

void Sha256_Ours(benchmark::State& s) { Ours<OursSha256>(s); }
void Sha256_OpenSSL(benchmark::State& s) { Evp(s, "SHA256"); }
void Sha1_Ours(benchmark::State& s) { Ours<OursSha1>(s); }
void Sha1_OpenSSL(benchmark::State& s) { Evp(s, "SHA1"); }
void Md5_Ours(benchmark::State& s) { Ours<OursMd5>(s); }
void Md5_OpenSSL(benchmark::State& s) { Evp(s, "MD5"); }
void Sha512_Ours(benchmark::State& s) { Ours<OursSha512>(s); }
void Sha512_OpenSSL(benchmark::State& s) { Evp(s, "SHA512"); }

void HmacSha256_64B_Ours(benchmark::State& state) {
  ApplyFeatureOverride();
  const auto& d = Data();
  uint8_t out[32];
  for (auto _ : state) {
    HmacSha256(d.data() + 100, 32, d.data(), 64, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed((int64_t)state.iterations());
}

void HmacSha256_64B_OpenSSL(benchmark::State& state) {
  const auto& d = Data();
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  OSSL_PARAM params[2] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, (char*)"SHA256", 0),
                          OSSL_PARAM_construct_end()};
  EVP_MAC_CTX_set_params(ctx, params);
  uint8_t out[32];
  size_t len;
  for (auto _ : state) {
    EVP_MAC_init(ctx, d.data() + 100, 32, nullptr);
    EVP_MAC_update(ctx, d.data(), 64);
    EVP_MAC_final(ctx, out, &len, sizeof out);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed((int64_t)state.iterations());
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
}

void Adler32_Ours(benchmark::State& state) {
  const auto& d = Data();
  for (auto _ : state) benchmark::DoNotOptimize(Adler32Update(d.data(), (int)d.size(), 1));
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)d.size());
}
void Adler32_Zlib(benchmark::State& state) {
  const auto& d = Data();
  for (auto _ : state) benchmark::DoNotOptimize(adler32(1, d.data(), (uInt)d.size()));
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)d.size());
}
void Crc32_Ours(benchmark::State& state) {
  const auto& d = Data();
  for (auto _ : state) benchmark::DoNotOptimize(Crc32Update(d.data(), (int)d.size(), 0));
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)d.size());
}
void Crc32_Zlib(benchmark::State& state) {
  const auto& d = Data();
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0, d.data(), (uInt)d.size()));
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)d.size());
}

}  // namespace

BENCHMARK(Sha256_Ours);
BENCHMARK(Sha256_OpenSSL);
BENCHMARK(Sha1_Ours);
BENCHMARK(Sha1_OpenSSL);
BENCHMARK(Md5_Ours);
BENCHMARK(Md5_OpenSSL);
BENCHMARK(Sha512_Ours);
BENCHMARK(Sha512_OpenSSL);
BENCHMARK(HmacSha256_64B_Ours);
BENCHMARK(HmacSha256_64B_OpenSSL);
BENCHMARK(Adler32_Ours);
BENCHMARK(Adler32_Zlib);
BENCHMARK(Crc32_Ours);
BENCHMARK(Crc32_Zlib);
BENCHMARK_MAIN();
