// velmo-bench-libs: crypto
// Big-number work against OpenSSL BN in the same run: the constant-time
// exponentiation with full-length random exponents (2048 and 3072 bits) vs
// BN_mod_exp_mont_consttime, the public one with e = 65537 (2048 and 4096
// bits) vs BN_mod_exp_mont, and VBigNum::Mul / VBigNum::DivMod on 512-byte
// operands vs BN_mul / BN_div. Both sides build a fresh Montgomery context
// per call. Run with OPENSSL_ia32cap=":~0x600DC230000" to keep OpenSSL off
// AVX-512 (report the unmasked figures too).
#include <benchmark/benchmark.h>
#include <openssl/bn.h>

#include <random>
#include <vector>

#include "VBigNum.h"
#include "VModExp.h"

using namespace velmo;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Random(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = (uint8_t)rng();
  return b;
}

struct Operands {
  Bytes base, exp, mod;
};

Operands Make(size_t bytes, bool e65537) {
  Operands o;
  o.mod = Random(bytes, bytes);
  o.mod[0] |= 0x80;
  o.mod[bytes - 1] |= 1;
  o.base = Random(bytes, bytes + 1);
  o.base[0] &= 0x7f;
  o.exp = e65537 ? Bytes{1, 0, 1} : Random(bytes, bytes + 2);
  if (!e65537) o.exp[0] |= 0x80;
  return o;
}

BIGNUM* Bn(const Bytes& b) { return BN_bin2bn(b.data(), (int)b.size(), nullptr); }

void OursSecret(benchmark::State& state) {
  Operands o = Make((size_t)state.range(0) / 8, false);
  Bytes out(o.mod.size());
  for (auto _ : state) {
    // Timed only: the unit tests check the result.
    (void)MontModExpSecret(o.base.data(), (uint32_t)o.base.size(), o.exp.data(), (uint32_t)o.exp.size(), o.mod.data(),
                     (uint32_t)o.mod.size(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
}

void OpenSslConstTime(benchmark::State& state) {
  Operands o = Make((size_t)state.range(0) / 8, false);
  BIGNUM *a = Bn(o.base), *e = Bn(o.exp), *m = Bn(o.mod), *r = BN_new();
  BN_set_flags(e, BN_FLG_CONSTTIME);
  BN_CTX* ctx = BN_CTX_new();
  for (auto _ : state) {
    BN_mod_exp_mont_consttime(r, a, e, m, ctx, nullptr);
    benchmark::DoNotOptimize(r);
  }
  BN_free(a), BN_free(e), BN_free(m), BN_free(r), BN_CTX_free(ctx);
}

void OursPublic65537(benchmark::State& state) {
  Operands o = Make((size_t)state.range(0) / 8, true);
  Bytes out(o.mod.size());
  for (auto _ : state) {
    (void)MontModExpPublic(o.base.data(), (uint32_t)o.base.size(), o.exp.data(), (uint32_t)o.exp.size(), o.mod.data(),
                     (uint32_t)o.mod.size(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
}

void OpenSslPublic65537(benchmark::State& state) {
  Operands o = Make((size_t)state.range(0) / 8, true);
  BIGNUM *a = Bn(o.base), *e = Bn(o.exp), *m = Bn(o.mod), *r = BN_new();
  BN_CTX* ctx = BN_CTX_new();
  for (auto _ : state) {
    BN_mod_exp_mont(r, a, e, m, ctx, nullptr);
    benchmark::DoNotOptimize(r);
  }
  BN_free(a), BN_free(e), BN_free(m), BN_free(r), BN_CTX_free(ctx);
}

void OursMul512(benchmark::State& state) {
  Bytes x = Random(512, 1), y = Random(512, 2);
  VBigNum a, b;
  VBigNum::SetBytes(&b, y.data(), 512);
  for (auto _ : state) {
    VBigNum::SetBytes(&a, x.data(), 512);
    VBigNum::Mul(&a, &b);
    benchmark::DoNotOptimize(a.digits);
  }
  VBigNum::Release(&a);
  VBigNum::Release(&b);
}

void OpenSslMul512(benchmark::State& state) {
  BIGNUM *a = Bn(Random(512, 1)), *b = Bn(Random(512, 2)), *r = BN_new();
  BN_CTX* ctx = BN_CTX_new();
  for (auto _ : state) {
    BN_mul(r, a, b, ctx);
    benchmark::DoNotOptimize(r);
  }
  BN_free(a), BN_free(b), BN_free(r), BN_CTX_free(ctx);
}

// 1024-byte dividend by a 512-byte divisor.
void OursDivMod512(benchmark::State& state) {
  Bytes x = Random(1024, 3), y = Random(512, 4);
  y[0] |= 0x80;
  VBigNum a, b, q;
  VBigNum::SetBytes(&b, y.data(), 512);
  for (auto _ : state) {
    VBigNum::SetBytes(&a, x.data(), 1024);
    VBigNum::DivMod(&a, &b, &q);
    benchmark::DoNotOptimize(a.digits);
  }
  VBigNum::Release(&a);
  VBigNum::Release(&b);
  VBigNum::Release(&q);
}

void OpenSslDiv512(benchmark::State& state) {
  Bytes y = Random(512, 4);
  y[0] |= 0x80;
  BIGNUM *a = Bn(Random(1024, 3)), *b = Bn(y), *q = BN_new(), *r = BN_new();
  BN_CTX* ctx = BN_CTX_new();
  for (auto _ : state) {
    BN_div(q, r, a, b, ctx);
    benchmark::DoNotOptimize(r);
  }
  BN_free(a), BN_free(b), BN_free(q), BN_free(r), BN_CTX_free(ctx);
}

}  // namespace

BENCHMARK(OursSecret)->Arg(2048)->Arg(3072)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenSslConstTime)->Arg(2048)->Arg(3072)->Unit(benchmark::kMillisecond);
BENCHMARK(OursPublic65537)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenSslPublic65537)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(OursMul512)->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenSslMul512)->Unit(benchmark::kMicrosecond);
BENCHMARK(OursDivMod512)->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenSslDiv512)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
