// velmo-bench-libs: crypto
// Base64 against OpenSSL's EVP_EncodeBlock / EVP_DecodeBlock, the integer
// hash table against std::unordered_map and VByteWriter against std::vector.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>
#include "VArray.h"
#include "VBase64.h"
#include "VBytes.h"

namespace {

constexpr size_t kB64Size = 64u << 20;

const std::vector<uint8_t>& RandomBytes() {
  static std::vector<uint8_t> data = [] {
    std::vector<uint8_t> v(kB64Size);
    std::mt19937_64 rng(1);
    for (auto& x : v) x = (uint8_t)rng();
    return v;
  }();
  return data;
}

const std::string& EncodedText() {
  static std::string text = [] {
    const auto& d = RandomBytes();
    std::string s(velmo::Base64EncodedLength(d.size()), '\0');
    velmo::Base64EncodeTo(d.data(), d.size(), s.data());
    return s;
  }();
  return text;
}

void BM_Base64Encode_Velmo(benchmark::State& state) {
  const auto& d = RandomBytes();
  std::string out(velmo::Base64EncodedLength(d.size()), '\0');
  for (auto _ : state) {
    velmo::Base64EncodeTo(d.data(), d.size(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

void BM_Base64Encode_OpenSSL(benchmark::State& state) {
  const auto& d = RandomBytes();
  std::string out(velmo::Base64EncodedLength(d.size()) + 1, '\0');
  for (auto _ : state) {
    EVP_EncodeBlock((unsigned char*)out.data(), d.data(), (int)d.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

void BM_Base64Decode_Velmo(benchmark::State& state) {
  const auto& t = EncodedText();
  for (auto _ : state) {
    velmo::VBytes out;
    bool ok = velmo::Base64DecodeBuffer(t.data(), t.size(), false, out);
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kB64Size));
}

void BM_Base64Decode_OpenSSL(benchmark::State& state) {
  const auto& t = EncodedText();
  for (auto _ : state) {
    // Like ours, allocates its output for each call.
    std::unique_ptr<unsigned char[]> out(new unsigned char[t.size() / 4 * 3 + 3]);
    int n = EVP_DecodeBlock(out.get(), (const unsigned char*)t.data(), (int)t.size());
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kB64Size));
}

std::vector<uint32_t> Keys() {
  std::vector<uint32_t> k(1000000);
  std::mt19937 rng(5);
  for (auto& x : k) x = rng();
  return k;
}

void BM_HashInsertFind_Velmo(benchmark::State& state) {
  auto keys = Keys();
  for (auto _ : state) {
    velmo::VIntHashTable t;
    t.Init();
    t.Create(5);
    for (uint32_t k : keys) t.Insert(k, velmo::VVariant{velmo::Variant_U32, k});
    uint64_t sum = 0;
    for (uint32_t k : keys) sum += t.Find(k).payload;
    benchmark::DoNotOptimize(sum);
    t.Destroy();
  }
}

void BM_HashInsertFind_StdUnorderedMap(benchmark::State& state) {
  auto keys = Keys();
  for (auto _ : state) {
    std::unordered_map<uint32_t, velmo::VVariant> t;
    for (uint32_t k : keys) t.emplace(k, velmo::VVariant{velmo::Variant_U32, k});
    uint64_t sum = 0;
    for (uint32_t k : keys) {
      auto it = t.find(k);
      sum += it == t.end() ? 0 : it->second.payload;
    }
    benchmark::DoNotOptimize(sum);
  }
}

// 100 MB of mixed puts: bytes, 32-bit values and short and long runs.
constexpr size_t kWriterTotal = 100u << 20;
const uint8_t* Chunk() {
  static std::vector<uint8_t> c(4096, 0x5a);
  return c.data();
}

void BM_ByteWriter_Velmo(benchmark::State& state) {
  const uint8_t* chunk = Chunk();
  for (auto _ : state) {
    velmo::VByteWriter w;
    size_t n = 0;
    uint32_t i = 0;
    while (n < kWriterTotal) {
      w.PutByte((uint8_t)i);
      w.PutU32(i, true);
      uint32_t len = (i & 7) == 0 ? 4096 : 13 + (i & 63);
      w.Put(chunk, len);
      n += 5 + len;
      i++;
    }
    velmo::VBytes out = w.Take();
    benchmark::DoNotOptimize(out.Data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kWriterTotal));
}

void BM_ByteWriter_StdVector(benchmark::State& state) {
  const uint8_t* chunk = Chunk();
  for (auto _ : state) {
    std::vector<uint8_t> w;
    size_t n = 0;
    uint32_t i = 0;
    while (n < kWriterTotal) {
      w.push_back((uint8_t)i);
      uint32_t be = __builtin_bswap32(i);
      w.insert(w.end(), (const uint8_t*)&be, (const uint8_t*)&be + 4);
      uint32_t len = (i & 7) == 0 ? 4096 : 13 + (i & 63);
      w.insert(w.end(), chunk, chunk + len);
      n += 5 + len;
      i++;
    }
    benchmark::DoNotOptimize(w.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kWriterTotal));
}

}  // namespace

BENCHMARK(BM_Base64Encode_Velmo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64Encode_OpenSSL)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64Decode_Velmo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64Decode_OpenSSL)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashInsertFind_Velmo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashInsertFind_StdUnorderedMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ByteWriter_Velmo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ByteWriter_StdVector)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
