// velmo-bench-libs: crypto
// AES-GCM seal and AES-256-CTR against OpenSSL EVP in the same run.
// Ours goes through the public calls, which key per call (GCM) or use a keyed
// context (CTR); OpenSSL is keyed once and given a new IV per message, as
// `openssl speed` does.
// Run with OPENSSL_ia32cap=":~0x600DC230000" to keep OpenSSL off AVX-512/VAES.
// VELMO_BENCH_AES_OFF=1 clears AES-NI and PCLMULQDQ for our code (the
// bitsliced AES and portable GHASH); compare with
// OPENSSL_ia32cap="~0x200000000000000" (OpenSSL without AES-NI).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "VAes.h"
#include "VAesGcm.h"
#include "VCryptoCore.h"

using namespace velmo;

namespace {

const std::vector<uint8_t>& Data() {
  static std::vector<uint8_t> d = [] {
    std::mt19937 rng(1);
    std::vector<uint8_t> v(16 * 1024 + 64);
    for (auto& b : v) b = (uint8_t)rng();
    return v;
  }();
  return d;
}

void ApplyFeatureOverride() {
#ifdef VELMO_TEST_HOOKS
  const char* e = std::getenv("VELMO_BENCH_AES_OFF");
  CpuTestClearFeatures(e && *e == '1' ? ((1u << 6) | (1u << 4)) : 0);
#endif
}

const uint8_t kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const uint8_t kAad[13] = {0x17, 3, 3, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 1};

void Gcm128Seal_Ours(benchmark::State& state) {
  ApplyFeatureOverride();
  const int n = (int)state.range(0);
  const auto& d = Data();
  std::vector<uint8_t> out(n);
  uint8_t iv[12] = {0}, tag[16];
  uint64_t seq = 0;
  for (auto _ : state) {
    iv[11] = (uint8_t)++seq;
    // Timed only: the unit tests check the result.
    (void)AesGcm128Seal(kKey, iv, kAad, sizeof kAad, d.data(), n, out.data(), tag);
    benchmark::DoNotOptimize(tag);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * n);
}

void Gcm128Seal_OpenSSL(benchmark::State& state) {
  const int n = (int)state.range(0);
  const auto& d = Data();
  std::vector<uint8_t> out(n + 16);
  uint8_t iv[12] = {0}, tag[16];
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(c, EVP_aes_128_gcm(), nullptr, kKey, iv);
  uint64_t seq = 0;
  for (auto _ : state) {
    iv[11] = (uint8_t)++seq;
    int len = 0, f = 0;
    EVP_EncryptInit_ex(c, nullptr, nullptr, nullptr, iv);
    EVP_EncryptUpdate(c, nullptr, &len, kAad, sizeof kAad);
    EVP_EncryptUpdate(c, out.data(), &len, d.data(), n);
    EVP_EncryptFinal_ex(c, out.data() + len, &f);
    EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, 16, tag);
    benchmark::DoNotOptimize(tag);
  }
  EVP_CIPHER_CTX_free(c);
  state.SetBytesProcessed((int64_t)state.iterations() * n);
}

void Ctr256_Ours(benchmark::State& state) {
  ApplyFeatureOverride();
  const int n = (int)state.range(0);
  const auto& d = Data();
  std::vector<uint8_t> out(n);
  VAesContext ctx;
  ctx.Init();
  (void)ctx.SetKey(kKey, 32);
  uint8_t ctr[16] = {0};
  uint64_t seq = 0;
  for (auto _ : state) {
    ctr[7] = (uint8_t)++seq;
    ctr[15] = 0;
    ctx.CtrXor128(ctr, d.data(), n, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  ctx.Wipe();
  state.SetBytesProcessed((int64_t)state.iterations() * n);
}

void Ctr256_OpenSSL(benchmark::State& state) {
  const int n = (int)state.range(0);
  const auto& d = Data();
  std::vector<uint8_t> out(n + 16);
  uint8_t iv[16] = {0};
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(c, EVP_aes_256_ctr(), nullptr, kKey, iv);
  uint64_t seq = 0;
  for (auto _ : state) {
    iv[7] = (uint8_t)++seq;
    int len = 0;
    EVP_EncryptInit_ex(c, nullptr, nullptr, nullptr, iv);
    EVP_EncryptUpdate(c, out.data(), &len, d.data(), n);
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(c);
  state.SetBytesProcessed((int64_t)state.iterations() * n);
}

}  // namespace

BENCHMARK(Gcm128Seal_Ours)->Arg(16384)->Arg(1024);
BENCHMARK(Gcm128Seal_OpenSSL)->Arg(16384)->Arg(1024);
BENCHMARK(Ctr256_Ours)->Arg(16384);
BENCHMARK(Ctr256_OpenSSL)->Arg(16384);
BENCHMARK_MAIN();
