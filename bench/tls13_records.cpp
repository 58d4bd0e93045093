// velmo-bench-libs: crypto
// TLS 1.3 records: Tls13SealRecord and Tls13OpenRecord for the three suites
// at 16 KiB, 1 KiB and 64 bytes of content, against an OpenSSL EVP AEAD loop
// doing the same record work in the same run: the header written as
// additional data, the IV XOR the sequence number as nonce, the content and
// its type byte sealed into the record, the tag appended (and, to open, the
// tag checked, the type byte found). OpenSSL is keyed once per suite, as a
// TLS connection keys it once per traffic secret; ours keys per record
// through the stateless calls.
// Run with OPENSSL_ia32cap=":~0x600DC230000" to keep OpenSSL off AVX-512/VAES.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <vector>

#include "VTls13.h"

using namespace velmo;

namespace {

const uint8_t kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const uint8_t kIv[12] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB};

const std::vector<uint8_t>& Data() {
  static std::vector<uint8_t> d = [] {
    std::mt19937 rng(1);
    std::vector<uint8_t> v(16384);
    for (auto& b : v) b = (uint8_t)rng();
    return v;
  }();
  return d;
}

uint16_t SuiteOf(int index) { return index == 0 ? 0x1301 : index == 1 ? 0x1302 : 0x1303; }

const EVP_CIPHER* CipherOf(uint16_t suite) {
  return suite == 0x1301 ? EVP_aes_128_gcm() : suite == 0x1302 ? EVP_aes_256_gcm() : EVP_chacha20_poly1305();
}

// One record sealed by OpenSSL the way Tls13SealRecord seals it.
struct EvpRecord {
  EVP_CIPHER_CTX* enc = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* dec = EVP_CIPHER_CTX_new();
  std::vector<uint8_t> inner;
  explicit EvpRecord(uint16_t suite) : inner(16384 + 1) {
    EVP_EncryptInit_ex(enc, CipherOf(suite), nullptr, kKey, nullptr);
    EVP_DecryptInit_ex(dec, CipherOf(suite), nullptr, kKey, nullptr);
  }
  ~EvpRecord() {
    EVP_CIPHER_CTX_free(enc);
    EVP_CIPHER_CTX_free(dec);
  }
  static void Nonce(uint64_t seq, uint8_t nonce[12]) {
    memcpy(nonce, kIv, 12);
    for (int i = 0; i < 8; i++) nonce[4 + i] ^= uint8_t(seq >> (56 - 8 * i));
  }
  int Seal(uint64_t seq, const uint8_t* data, int len, uint8_t* out) {
    uint8_t nonce[12];
    Nonce(seq, nonce);
    int inner = len + 1;
    out[0] = 23;
    out[1] = 3;
    out[2] = 3;
    out[3] = uint8_t((inner + 16) >> 8);
    out[4] = uint8_t(inner + 16);
    memcpy(this->inner.data(), data, size_t(len));
    this->inner[len] = 23;
    int n = 0, m = 0;
    EVP_EncryptInit_ex(enc, nullptr, nullptr, nullptr, nonce);
    EVP_EncryptUpdate(enc, nullptr, &n, out, 5);
    EVP_EncryptUpdate(enc, out + 5, &n, this->inner.data(), inner);
    EVP_EncryptFinal_ex(enc, out + 5 + n, &m);
    EVP_CIPHER_CTX_ctrl(enc, EVP_CTRL_AEAD_GET_TAG, 16, out + 5 + inner);
    return inner + 21;
  }
  int Open(uint64_t seq, uint8_t* record, int recordLen, uint8_t* out, uint8_t* type) {
    uint8_t nonce[12];
    Nonce(seq, nonce);
    int ct = recordLen - 21, n = 0, m = 0;
    EVP_DecryptInit_ex(dec, nullptr, nullptr, nullptr, nonce);
    EVP_DecryptUpdate(dec, nullptr, &n, record, 5);
    EVP_DecryptUpdate(dec, out, &n, record + 5, ct);
    EVP_CIPHER_CTX_ctrl(dec, EVP_CTRL_AEAD_SET_TAG, 16, record + 5 + ct);
    if (EVP_DecryptFinal_ex(dec, out + n, &m) <= 0) return -1;
    int end = ct;
    while (end > 0 && out[end - 1] == 0) end--;
    *type = out[end - 1];
    return end - 1;
  }
};

void Seal_Ours(benchmark::State& state) {
  uint16_t suite = SuiteOf(int(state.range(0)));
  int n = int(state.range(1));
  std::vector<uint8_t> out(n + 22);
  uint64_t seq = 0;
  int len = 0;
  for (auto _ : state) {
    if (!Tls13SealRecord(suite, kKey, kIv, seq++, 23, Data().data(), n, out.data(), int(out.size()), &len))
      state.SkipWithError("seal failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

void Seal_OpenSSL(benchmark::State& state) {
  uint16_t suite = SuiteOf(int(state.range(0)));
  int n = int(state.range(1));
  EvpRecord evp(suite);
  std::vector<uint8_t> out(n + 22);
  uint64_t seq = 0;
  for (auto _ : state) {
    evp.Seal(seq++, Data().data(), n, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

void Open_Ours(benchmark::State& state) {
  uint16_t suite = SuiteOf(int(state.range(0)));
  int n = int(state.range(1));
  std::vector<uint8_t> record(n + 22), out(n + 1);
  int len = 0, got = 0;
  uint8_t type = 0;
  if (!Tls13SealRecord(suite, kKey, kIv, 5, 23, Data().data(), n, record.data(), int(record.size()), &len)) {
    state.SkipWithError("seal failed");
    return;
  }
  for (auto _ : state) {
    if (!Tls13OpenRecord(suite, kKey, kIv, 5, record.data(), len, out.data(), int(out.size()), &got, &type))
      state.SkipWithError("open failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

void Open_OpenSSL(benchmark::State& state) {
  uint16_t suite = SuiteOf(int(state.range(0)));
  int n = int(state.range(1));
  EvpRecord evp(suite);
  std::vector<uint8_t> record(n + 22), out(n + 1);
  int len = evp.Seal(5, Data().data(), n, record.data());
  uint8_t type = 0;
  for (auto _ : state) {
    if (evp.Open(5, record.data(), len, out.data(), &type) != n) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int suite = 0; suite < 3; suite++)
    for (int n : {16384, 1024, 64}) b->Args({suite, n});
  b->ArgNames({"suite", "bytes"});
}

}  // namespace

BENCHMARK(Seal_Ours)->Apply(Sizes);
BENCHMARK(Seal_OpenSSL)->Apply(Sizes);
BENCHMARK(Open_Ours)->Apply(Sizes);
BENCHMARK(Open_OpenSSL)->Apply(Sizes);
BENCHMARK_MAIN();
