// AV1 range encoder and forward transforms: symbol sequences over adapting
// CDFs of 2 to 16 symbols (with literal bits between them) read back by the
// decoder's symbol reader with equal symbols and equal final CDFs; a carry
// that runs through 0xFF bytes; the one-byte empty tile; a failed buffer
// growth. The forward transforms against the standard's worked values, the
// decoder's lossless inverse, and a double-precision orthonormal DCT.
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <memory>
#include <random>
#include <vector>
#include "AV1/VAv1Block.h"
#include "AV1/VAv1Coeffs.h"
#include "AV1/VAv1RangeEncoder.h"
#include "AV1/VAv1State.h"
#include "AV1/VAv1Symbol.h"
#include "AV1/VAv1Transform.h"
#include "VBytes.h"
#include "VOsLayer.h"

namespace spec_tables {
#include "AV1/VAv1Tables.inc"
}  // namespace spec_tables

using namespace velmo;

namespace {

constexpr double kPi = 3.14159265358979323846;

// A range encoder released at the end of the test.
struct Encoder {
  Av1RangeEncoder e;
  Encoder() { Av1RangeEncoderInit(&e); }
  ~Encoder() { Av1RangeEncoderFree(&e); }
  Av1RangeEncoder* operator->() { return &e; }
  Av1RangeEncoder* get() { return &e; }
};

// One coded element: a symbol of CDF `cdf`, or (cdf < 0) a literal of
// `bits` bits.
struct Op {
  int cdf;
  int n;
  uint32_t value;
};

struct Cdf {
  int n;
  std::vector<uint16_t> v;  // n values and the counter
};

// CDFs of every size 2..16 with random increasing values from 1 to 32767
// (steps of 0 are allowed: EC_MIN_PROB keeps every symbol codable). A value
// of 0 gives symbol 0 no probability at all; no AV1 CDF holds one, and
// adaptation never makes one.
std::vector<Cdf> RandomCdfs(std::mt19937& rng) {
  std::vector<Cdf> cdfs;
  for (int n = 2; n <= 16; ++n) {
    Cdf c;
    c.n = n;
    std::vector<uint16_t> cuts;
    for (int i = 0; i < n - 1; ++i) cuts.push_back(uint16_t(1 + rng() % 32767));
    std::sort(cuts.begin(), cuts.end());
    c.v = cuts;
    c.v.push_back(32768);
    c.v.push_back(0);
    cdfs.push_back(c);
  }
  return cdfs;
}

// A symbol drawn mostly from a favourite few, so adaptation moves the CDFs.
std::vector<Op> RandomOps(std::mt19937& rng, const std::vector<Cdf>& cdfs, int count, int literalPercent) {
  std::vector<Op> ops;
  for (int i = 0; i < count; ++i) {
    if (int(rng() % 100) < literalPercent) {
      const int bits = 1 + int(rng() % 16);
      ops.push_back({-1, bits, uint32_t(rng()) & ((1u << bits) - 1)});
      continue;
    }
    const int k = int(rng() % cdfs.size());
    const int n = cdfs[size_t(k)].n;
    const uint32_t s = rng() % 4 ? uint32_t(k % n) : uint32_t(rng() % uint32_t(n));
    ops.push_back({k, n, s});
  }
  return ops;
}

std::vector<uint8_t> Encode(const std::vector<Op>& ops, std::vector<Cdf>& cdfs, bool noAdapt, Encoder& enc) {
  enc->noAdapt = noAdapt;
  for (const Op& op : ops) {
    if (op.cdf < 0)
      Av1EncodeLiteral(enc.get(), op.value, op.n);
    else
      Av1EncodeSymbol(enc.get(), int32_t(op.value), cdfs[size_t(op.cdf)].v.data(), op.n, true);
  }
  VBytes out;
  EXPECT_TRUE(Av1RangeEncoderFinish(enc.get(), &out));
  return std::vector<uint8_t>(out.Data(), out.Data() + out.Size());
}

// Reads ops back with the decoder; true when every element and the final
// CDFs agree.
void ExpectDecodes(const std::vector<uint8_t>& data, const std::vector<Op>& ops, std::vector<Cdf> cdfs,
                   const std::vector<Cdf>& encoderCdfs, bool noAdapt) {
  ASSERT_FALSE(data.empty());
  Av1SymbolDecoder d;
  Av1InitSymbolDecoder(&d, data.data(), int64_t(data.size()), noAdapt ? 1 : 0);
  for (size_t i = 0; i < ops.size(); ++i) {
    const Op& op = ops[i];
    const uint32_t got = op.cdf < 0 ? Av1ReadLiteral(&d, op.n)
                                    : uint32_t(Av1ReadSymbol(&d, cdfs[size_t(op.cdf)].v.data(), op.n));
    ASSERT_EQ(op.value, got) << "element " << i << " of " << ops.size();
  }
  EXPECT_TRUE(Av1SymbolEndOk(&d));
  for (size_t k = 0; k < cdfs.size(); ++k) EXPECT_EQ(encoderCdfs[k].v, cdfs[k].v) << "CDF of " << cdfs[k].n;
}

TEST(Av1RangeEncoderTest, RandomSequencesDecodeWithEqualCdfs) {
  struct Case {
    uint32_t seed;
    int count;
    int literalPercent;
    bool noAdapt;
  };
  const Case cases[] = {
      {1, 3000, 0, false},  {2, 3000, 10, false}, {3, 5000, 30, false},
      {4, 200, 50, false},  {5, 2000, 10, true},  {6, 1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    std::mt19937 rng(c.seed);
    const std::vector<Cdf> initial = RandomCdfs(rng);
    const std::vector<Op> ops = RandomOps(rng, initial, c.count, c.literalPercent);
    std::vector<Cdf> cdfs = initial;
    Encoder enc;
    const std::vector<uint8_t> data = Encode(ops, cdfs, c.noAdapt, enc);
    // A pre-carry entry is one byte plus at most a carry bit.
    for (int i = 0; i < enc->precarryCount; ++i) ASSERT_LT(enc->precarry[i], 512) << "entry " << i;
    if (c.noAdapt) {
      for (size_t k = 0; k < cdfs.size(); ++k) EXPECT_EQ(initial[k].v, cdfs[k].v);
    }
    ExpectDecodes(data, ops, initial, cdfs, c.noAdapt);
  }
}

// Bits that are 1 three times in four push runs of 0xFF bytes; a carry out
// of a later addition must run back through all of them when the tile is
// finished. The seeds are searched until the pre-carry entries show one.
TEST(Av1RangeEncoderTest, CarryThroughSeveralFfBytes) {
  bool found = false;
  for (uint32_t seed = 1; seed < 2000 && !found; ++seed) {
    std::mt19937 rng(seed);
    std::vector<Op> ops;
    for (int i = 0; i < 4000; ++i) ops.push_back({-1, 1, rng() % 4 ? 1u : 0u});
    std::vector<Cdf> none;
    Encoder enc;
    const std::vector<uint8_t> data = Encode(ops, none, false, enc);
    // Entries before carries: an entry above 255 right after two or more
    // entries of 255.
    int carryAt = -1;
    for (int i = 2; i < enc->precarryCount && carryAt < 0; ++i)
      if (enc->precarry[i] > 255 && enc->precarry[i - 1] == 255 && enc->precarry[i - 2] == 255) carryAt = i;
    if (carryAt < 0) continue;
    found = true;
    SCOPED_TRACE(seed);
    ASSERT_EQ(size_t(enc->precarryCount), data.size());
    // The carry turned the 0xFF run into zeros and bumped the byte before it.
    int run = 0;
    while (carryAt - 1 - run >= 0 && enc->precarry[carryAt - 1 - run] == 255) ++run;
    ASSERT_GE(run, 2);
    for (int k = 1; k <= run; ++k) EXPECT_EQ(0, data[size_t(carryAt - k)]);
    const int before = carryAt - 1 - run;
    if (before >= 0) {
      EXPECT_EQ(uint8_t(enc->precarry[before] + 1), data[size_t(before)]);
    }
    ExpectDecodes(data, ops, none, none, false);
  }
  EXPECT_TRUE(found) << "no seed gave a carry through 0xFF bytes";
}

TEST(Av1RangeEncoderTest, EmptyTileIsOneByte) {
  Encoder enc;
  VBytes out;
  ASSERT_TRUE(Av1RangeEncoderFinish(enc.get(), &out));
  ASSERT_EQ(1u, out.Size());
  // The decoder starts on it and reads a bool without running past the end.
  Av1SymbolDecoder d;
  Av1InitSymbolDecoder(&d, out.Data(), 1, 0);
  EXPECT_TRUE(Av1SymbolEndOk(&d));
}

#ifdef VELMO_TEST_HOOKS
TEST(Av1RangeEncoderTest, FailedGrowthFailsTheTileAndLeavesOutAlone) {
  struct Case {
    int failAt;     // growth attempt that fails
    int bits;       // literal bits coded
    int keptCount;  // entries held when the tile is finished
  };
  // The first growth makes 4096 entries; 40000 bits need the second.
  const Case cases[] = {{1, 100, 0}, {2, 40000, 4096}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failAt);
    Encoder enc;
    Av1TestFailPrecarryGrowth(c.failAt);
    for (int i = 0; i < c.bits; ++i) Av1EncodeBool(enc.get(), i % 3 == 0);
    const uint8_t before[3] = {7, 8, 9};
    VBytes out(before, 3);
    EXPECT_FALSE(Av1RangeEncoderFinish(enc.get(), &out));
    Av1TestFailPrecarryGrowth(0);
    EXPECT_EQ(1, enc->error);
    EXPECT_EQ(c.keptCount, enc->precarryCount);
    ASSERT_EQ(3u, out.Size());
    EXPECT_EQ(0, memcmp(out.Data(), before, 3));
  }
}
#endif

// ---- forward transforms ----

// A residual block with rows 8 apart.
struct Residual {
  int32_t v[64] = {};
  void Fill(int n, int32_t value) {
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) v[8 * j + i] = value;
  }
};

TEST(Av1RangeEncoderTest, ForwardTransformWorkedValues) {
  // Flat blocks have only a DC term: 8 times the orthonormal DCT of the
  // block for the DCT (q 1 leaves the coefficient itself), n * n times the
  // value for the Walsh-Hadamard transform.
  struct Case {
    int32_t txSz;
    bool lossless;
    int32_t value, dcQ, acQ;
    int32_t dc;
  };
  const Case cases[] = {
      {TX_4X4, false, 1, 1, 1, 31},     {TX_4X4, false, 1, 4, 4, 8},   {TX_8X8, false, 10, 1, 1, 639},
      {TX_4X4, true, 255, 0, 0, 1020},  {TX_4X4, true, 1, 0, 0, 4},    {TX_8X8, false, -10, 1, 1, -639},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "tx " << c.txSz << " value " << c.value << " dcQ " << c.dcQ);
    const int n = c.txSz == TX_8X8 ? 8 : 4;
    Residual r;
    r.Fill(n, c.value);
    int32_t out[64];
    for (int32_t& x : out) x = 12345;
    EXPECT_EQ(1, Av1FwdTxQuant(r.v, c.txSz, c.lossless, c.dcQ, c.acQ, out));
    EXPECT_EQ(c.dc, out[0]);
    for (int k = 1; k < n * n; ++k) EXPECT_EQ(0, out[k]) << k;
  }
}

// The quantiser rounds up from 5/8 of a step: (|x| + (3q >> 3)) / q.
TEST(Av1RangeEncoderTest, QuantiserRounding) {
  struct Case {
    int32_t sample;  // the only non-zero residual sample, at (0, 0)
    int32_t coefficient, level;
  };
  // A single 4x4 sample s: the DC coefficient is R(2896 R(2896 * 4s)).
  const Case cases[] = {{1, 2, 0}, {-1, -2, 0}, {2, 4, 1}, {3, 6, 1}, {5, 10, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    Residual r;
    r.v[0] = c.sample;
    int32_t raw[64], q4[64];
    Av1FwdTxQuant(r.v, TX_4X4, false, 1, 1, raw);
    Av1FwdTxQuant(r.v, TX_4X4, false, 4, 4, q4);
    EXPECT_EQ(c.coefficient, raw[0]);
    EXPECT_EQ(c.level, q4[0]);
  }
  // Every coefficient of random blocks: a DC of 3 at q 4 is level 1, 2 is 0.
  std::mt19937 rng(7);
  bool sawTwo = false, sawThree = false;
  for (int iter = 0; iter < 400; ++iter) {
    const int32_t txSz = iter & 1 ? TX_8X8 : TX_4X4;
    Residual r;
    for (int32_t& x : r.v) x = int32_t(rng() % 7) - 3;
    int32_t raw[64], lv[64];
    Av1FwdTxQuant(r.v, txSz, false, 1, 1, raw);
    const int32_t dcQ = 4, acQ = 4 + int32_t(rng() % 9);
    Av1FwdTxQuant(r.v, txSz, false, dcQ, acQ, lv);
    const int n = txSz == TX_8X8 ? 8 : 4;
    for (int k = 0; k < n * n; ++k) {
      const int32_t q = k == 0 ? dcQ : acQ;
      const int32_t mag = (abs(raw[k]) + ((3 * q) >> 3)) / q;
      ASSERT_EQ(raw[k] < 0 ? -mag : mag, lv[k]) << "coefficient " << raw[k] << " q " << q;
    }
    sawTwo |= raw[0] == 2 && lv[0] == 0;
    sawThree |= raw[0] == 3 && lv[0] == 1;
  }
  EXPECT_TRUE(sawTwo);
  EXPECT_TRUE(sawThree);
}

// The lossy DCT against a double-precision orthonormal 2D DCT-II times 8.
TEST(Av1RangeEncoderTest, DctMatchesOrthonormalDctTimesEight) {
  std::mt19937 rng(11);
  for (int32_t txSz : {TX_4X4, TX_8X8}) {
    const int n = txSz == TX_8X8 ? 8 : 4;
    double worst = 0, total = 0;
    int count = 0;
    for (int iter = 0; iter < 300; ++iter) {
      Residual r;
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) r.v[8 * j + i] = int32_t(rng() % 511) - 255;
      if (iter == 0) r.Fill(n, 255);
      if (iter == 1) r.Fill(n, -255);
      int32_t out[64];
      Av1FwdTxQuant(r.v, txSz, false, 1, 1, out);
      for (int u = 0; u < n; ++u)
        for (int v = 0; v < n; ++v) {
          double sum = 0;
          for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
              sum += r.v[8 * y + x] * cos((2 * y + 1) * u * kPi / (2 * n)) * cos((2 * x + 1) * v * kPi / (2 * n));
          const double cu = u ? sqrt(2.0 / n) : sqrt(1.0 / n), cv = v ? sqrt(2.0 / n) : sqrt(1.0 / n);
          const double want = 8 * cu * cv * sum;
          worst = std::max(worst, fabs(want - out[u * n + v]));
          total += fabs(want - out[u * n + v]);
          ++count;
        }
    }
    // Integer rounding in two passes of 12-bit cosines: a few units at
    // most, and no bias (a wrong constant or order is off by hundreds).
    EXPECT_LT(worst, n == 4 ? 3.0 : 6.0) << "tx " << txSz;
    EXPECT_LT(total / count, 1.0) << "tx " << txSz;
  }
}

// The one-dimensional kernels: the rotation step as the 8-point DCT's step 2
// uses it (b6 = R(2896 (a5 + a6)) into 6, b5 = R(2896 (a6 - a5)) into 5) and
// plain rotations; the DCT against a double-precision DCT-II, whose scale is
// sqrt(n / 2) times the orthonormal one.
TEST(Av1RangeEncoderTest, OneDimensionalKernels) {
  struct Case {
    int32_t i, j, angle;
    bool flip;
    int32_t in0, in1;  // values[i], values[j] before
    int32_t out0, out1;
  };
  const Case cases[] = {
      {6, 5, 32, true, 37, 100, 97, -45},     // a6 = 37, a5 = 100
      {2, 3, 48, false, 10, 20, 22, -2},      // R(1567 * 10 + 3784 * 20), R(1567 * 20 - 3784 * 10)
      {4, 7, 56, false, -300, 50, -9, 304},   // R(799 * -300 + 4017 * 50), R(799 * 50 + 4017 * 300)
  };
  for (const Case& c : cases) {
    int32_t v[8] = {};
    v[c.i] = c.in0;
    v[c.j] = c.in1;
    Av1Butterfly(v, c.i, c.j, c.angle, c.flip);
    EXPECT_EQ(c.out0, v[c.i]) << c.angle;
    EXPECT_EQ(c.out1, v[c.j]) << c.angle;
  }
  std::mt19937 rng(9);
  for (int log2n : {2, 3}) {
    const int n = 1 << log2n;
    for (int iter = 0; iter < 100; ++iter) {
      int32_t v[8], in[8];
      for (int k = 0; k < n; ++k) in[k] = v[k] = int32_t(rng() % 2041) - 1020;
      Av1FwdDct1d(v, log2n);
      for (int u = 0; u < n; ++u) {
        double sum = 0;
        for (int k = 0; k < n; ++k) sum += in[k] * cos((2 * k + 1) * u * kPi / (2 * n));
        const double want = sqrt(n / 2.0) * (u ? sqrt(2.0 / n) : sqrt(1.0 / n)) * sum;
        EXPECT_NEAR(want, v[u], 1.5) << "n " << n << " u " << u;
      }
    }
  }
}

#ifdef VELMO_TEST_HOOKS
// The 32-bit lanes (residuals of -1024..1023), in their baseline and their
// AVX2 build (where the processor has it), against the one-at-a-time 64-bit
// transform with exact division, on the lanes' extremes, blocks with one
// value just past them, and random blocks, at small and the largest
// quantisers.
TEST(Av1RangeEncoderTest, LanesMatchScalarTransform) {
  std::mt19937 rng(13);
  for (bool baseline : {false, true})
    for (int32_t txSz : {TX_4X4, TX_8X8}) {
      const int n = txSz == TX_8X8 ? 8 : 4;
      for (int iter = 0; iter < 400; ++iter) {
        Residual r;
        const int32_t span = iter % 4 == 0 ? 2048 : iter % 4 == 1 ? 511 : 9;
        for (int j = 0; j < n; ++j)
          for (int i = 0; i < n; ++i) r.v[8 * j + i] = int32_t(rng() % uint32_t(span)) - span / 2;
        if (iter == 0) r.Fill(n, 1023);
        if (iter == 1) r.Fill(n, -1024);
        if (iter == 2)
          for (int k = 0; k < 64; ++k) r.v[k] = (k ^ (k >> 3)) & 1 ? 1023 : -1024;
        if (iter == 3) r.v[8 * (n - 1) + 1] = 1024;  // one value past the lanes: the 64-bit path
        if (iter == 7) r.v[8] = -1025;
        const int32_t qs[] = {1, 4, 8, 40, 1336, 1828, 21387, 29247};
        const int32_t dcQ = qs[rng() % 8], acQ = qs[rng() % 8];
        int32_t lanes[64], scalar[64];
        CpuTestForceScalar(baseline);
        const int32_t eobLanes = Av1FwdTxQuant(r.v, txSz, false, dcQ, acQ, lanes);
        CpuTestForceScalar(false);
        Av1TestForceScalarFwdTx(true);
        const int32_t eobScalar = Av1FwdTxQuant(r.v, txSz, false, dcQ, acQ, scalar);
        Av1TestForceScalarFwdTx(false);
        ASSERT_EQ(eobScalar, eobLanes) << "tx " << txSz << " iteration " << iter << " baseline " << baseline;
        for (int k = 0; k < n * n; ++k)
          ASSERT_EQ(scalar[k], lanes[k]) << "tx " << txSz << " iteration " << iter << " baseline " << baseline;
      }
    }
}
#endif

// Random residuals of the full 9-bit range come back exactly through the
// decoder's lossless reconstruction: dequantised with 4 and inverse
// Walsh-Hadamard transformed.
TEST(Av1RangeEncoderTest, LosslessRoundTripThroughInverseWht) {
  std::unique_ptr<Av1CodecState, void (*)(void*)> s(static_cast<Av1CodecState*>(calloc(1, sizeof(Av1CodecState))),
                                                    free);
  s->seq.BitDepth = 8;
  s->block.Lossless = 1;
  s->PlaneTxType = DCT_DCT;
  std::mt19937 rng(5);
  for (int iter = 0; iter < 500; ++iter) {
    Residual r;
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i) r.v[8 * j + i] = int32_t(rng() % 511) - 255;
    if (iter == 0) r.Fill(4, 255);
    if (iter == 1) r.Fill(4, -255);
    int32_t levels[16];
    const int32_t eob = Av1FwdTxQuant(r.v, TX_4X4, true, 0, 0, levels);
    // The eob is the last non-zero level in the 4x4 default scan.
    int32_t last = 0;
    for (int c = 0; c < 16; ++c)
      if (levels[spec_tables::Default_Scan_4x4[c]]) last = c + 1;
    ASSERT_EQ(last, eob);
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i) s->Dequant[j][i] = levels[4 * j + i] * 4;
    Av1InverseTransform2D(s.get(), TX_4X4);
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i) ASSERT_EQ(r.v[8 * j + i], s->Residual[j][i]) << "iteration " << iter;
  }
}

}  // namespace
