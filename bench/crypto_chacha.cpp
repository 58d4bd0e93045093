// velmo-bench-libs: crypto
// ChaCha20-Poly1305, ChaCha20, Poly1305, SHA3-256 and SHAKE128 against OpenSSL
// EVP in the same run. Run with OPENSSL_ia32cap=":~0x600DC230000" to keep
// OpenSSL off AVX-512 (these paths use AVX2 at most); VELMO_BENCH_NO_AVX2=1
// clears AVX2 for our side.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "VChaCha20.h"
#include "VChaCha20Poly1305.h"
#include "VCryptoCore.h"
#include "VPoly1305.h"
#include "VSha3.h"

using namespace velmo;

namespace {

std::vector<uint8_t> RandomData(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = (uint8_t)rng();
  return v;
}

void ApplyFeatureOverride() {
#ifdef VELMO_TEST_HOOKS
  const char* e = std::getenv("VELMO_BENCH_NO_AVX2");
  CpuTestClearFeatures(e && *e == '1' ? (1u << 3) : 0);
#endif
}

const uint8_t kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const uint8_t kNonce[12] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
const uint8_t kHeader[5] = {0x17, 0x03, 0x03, 0x40, 0x11};

void OursSeal(benchmark::State& state) {
  ApplyFeatureOverride();
  const size_t n = (size_t)state.range(0);
  const auto in = RandomData(n, 1);
  std::vector<uint8_t> out(n);
  uint8_t tag[16];
  for (auto _ : state) {
    ChaCha20Poly1305Seal(kKey, kNonce, kHeader, 5, in.data(), (int32_t)n, out.data(), tag);
    benchmark::DoNotOptimize(tag);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n);
}

void OpenSslSeal(benchmark::State& state) {
  const size_t n = (size_t)state.range(0);
  const auto in = RandomData(n, 1);
  std::vector<uint8_t> out(n + 16);
  uint8_t tag[16];
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, nullptr, nullptr);
  for (auto _ : state) {
    int len = 0, fin = 0;
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, kKey, kNonce);
    EVP_EncryptUpdate(ctx, nullptr, &len, kHeader, 5);
    EVP_EncryptUpdate(ctx, out.data(), &len, in.data(), (int)n);
    EVP_EncryptFinal_ex(ctx, out.data() + len, &fin);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag);
    benchmark::DoNotOptimize(tag);
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n);
}

void OursChaCha20(benchmark::State& state) {
  ApplyFeatureOverride();
  const size_t n = (size_t)state.range(0);
  const auto in = RandomData(n, 2);
  std::vector<uint8_t> out(n);
  for (auto _ : state) {
    ChaCha20Xor(kKey, kNonce, 1, in.data(), (int32_t)n, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n);
}

void OpenSslChaCha20(benchmark::State& state) {
  const size_t n = (size_t)state.range(0);
  const auto in = RandomData(n, 2);
  std::vector<uint8_t> out(n + 16);
  uint8_t iv[16] = {1, 0, 0, 0};
  for (int i = 0; i < 12; i++) iv[4 + i] = kNonce[i];
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_chacha20(), nullptr, nullptr, nullptr);
  for (auto _ : state) {
    int len = 0;
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, kKey, iv);
    EVP_EncryptUpdate(ctx, out.data(), &len, in.data(), (int)n);
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n);
}

void OursPoly1305(benchmark::State& state) {
  ApplyFeatureOverride();
  const size_t n = (size_t)state.range(0);
  const auto in = RandomData(n, 3);
  uint8_t tag[16];
  for (auto _ : state) {
    Poly1305Mac(kKey, in.data(), (int32_t)n, tag);
    benchmark::DoNotOptimize(tag);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n);
}

void OpenSslPoly1305(benchmark::State& state) {
  const size_t n = (size_t)state.range(0);
  const auto in = RandomData(n, 3);
  uint8_t tag[16];
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  for (auto _ : state) {
    size_t outLen = 0;
    EVP_MAC_init(ctx, kKey, 32, nullptr);
    EVP_MAC_update(ctx, in.data(), n);
    EVP_MAC_final(ctx, tag, &outLen, 16);
    benchmark::DoNotOptimize(tag);
  }
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n);
}

void OursSha3_256(benchmark::State& state) {
  const size_t n = (size_t)state.range(0);
  const auto in = RandomData(n, 4);
  uint8_t out[32];
  for (auto _ : state) {
    Sha3_256(in.data(), (int32_t)n, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n);
}

void OpenSslSha3_256(benchmark::State& state) {
  const size_t n = (size_t)state.range(0);
  const auto in = RandomData(n, 4);
  uint8_t out[32];
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const EVP_MD* md = EVP_sha3_256();
  for (auto _ : state) {
    unsigned int len = 0;
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, in.data(), n);
    EVP_DigestFinal_ex(ctx, out, &len);
    benchmark::DoNotOptimize(out);
  }
  EVP_MD_CTX_free(ctx);
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n);
}

// SHAKE128 with range(0) bytes in and range(1) bytes out; throughput counts
// the larger side.
void OursShake128(benchmark::State& state) {
  const size_t inLen = (size_t)state.range(0), outLen = (size_t)state.range(1);
  const auto in = RandomData(inLen, 5);
  std::vector<uint8_t> out(outLen);
  for (auto _ : state) {
    VSha3Context ctx;
    VSha3Context::Init(&ctx, Sha3Variant_Shake128);
    VSha3Context::Absorb(&ctx, in.data(), (int32_t)inLen);
    VSha3Context::Squeeze(&ctx, out.data(), (int32_t)outLen);
    VSha3Context::Wipe(&ctx);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)(inLen > outLen ? inLen : outLen));
}

void OpenSslShake128(benchmark::State& state) {
  const size_t inLen = (size_t)state.range(0), outLen = (size_t)state.range(1);
  const auto in = RandomData(inLen, 5);
  std::vector<uint8_t> out(outLen);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const EVP_MD* md = EVP_shake128();
  for (auto _ : state) {
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, in.data(), inLen);
    EVP_DigestFinalXOF(ctx, out.data(), outLen);
    benchmark::DoNotOptimize(out.data());
  }
  EVP_MD_CTX_free(ctx);
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)(inLen > outLen ? inLen : outLen));
}

}  // namespace

BENCHMARK(OursSeal)->Arg(16384)->Arg(1024);
BENCHMARK(OpenSslSeal)->Arg(16384)->Arg(1024);
BENCHMARK(OursChaCha20)->Arg(16384);
BENCHMARK(OpenSslChaCha20)->Arg(16384);
BENCHMARK(OursPoly1305)->Arg(16384);
BENCHMARK(OpenSslPoly1305)->Arg(16384);
BENCHMARK(OursSha3_256)->Arg(16384);
BENCHMARK(OpenSslSha3_256)->Arg(16384);
BENCHMARK(OursShake128)->Args({16384, 32})->Args({34, 16384});
BENCHMARK(OpenSslShake128)->Args({16384, 32})->Args({34, 16384});

BENCHMARK_MAIN();
