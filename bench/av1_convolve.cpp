// The AV1 8-tap sub-sample convolution (Av1Convolve8) in its AVX2 form
// against its scalar form, the reference it must equal: no library exposes
// this kernel with our rounding and layout. Square blocks of w = 8 .. 128
// from a random 8-bit plane (and one 10-bit compound line), every call with
// the next of a fixed list of phase pairs and filters. Before timing, both
// forms must give the same output. Then alternating pairs (15 by default,
// --pairs N) of AVX2 and scalar runs (four passes over about 2^21 output
// samples each) over the same calls on one pinned core
// (--core N, default 2); the report is the median of t_scalar / t_avx2 with
// its min and max per width (above 1: AVX2 is faster). Goal: 4x, at least
// 2x from w 32. Run:
//   build/native/bench_av1_convolve --core 3
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <vector>

#include "AV1/VAv1InterPred.h"
#include "BenchSupport.h"

using namespace velmo;

namespace recon_tables {
#include "AV1/VAv1ReconTables.inc"
}

namespace {

constexpr int kPlane = 512;  // a 512 x 512 plane; blocks start at 8..(512 - 136)

struct Call {
  int x, y;
  const int16_t* fx;
  const int16_t* fy;
};

using ConvolveFn = void (*)(const uint16_t*, ptrdiff_t, int16_t*, int32_t, int32_t, const int16_t*, const int16_t*,
                            int32_t, int32_t, int32_t, bool, int32_t);

void RunAll(ConvolveFn fn, const std::vector<uint16_t>& plane, const std::vector<Call>& calls, int w, int h,
            bool compound, int bitDepth, int16_t* out) {
  const int round0 = bitDepth == 12 ? 5 : 3;
  const int round1 = compound ? 7 : (bitDepth == 12 ? 9 : 11);
  for (const Call& c : calls)
    fn(plane.data() + ptrdiff_t(c.y) * kPlane + c.x, kPlane, out, w, h, c.fx, c.fy, round0, round1, 0, compound,
       bitDepth);
}

}  // namespace

int main(int argc, char** argv) {
  int pairs = 15, core = 2;
  bool quick = false;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--pairs") && i + 1 < argc)
      pairs = std::max(1, atoi(argv[++i]));
    else if (!strcmp(argv[i], "--core") && i + 1 < argc)
      core = atoi(argv[++i]);
    else if (strstr(argv[i], "--benchmark_min_time") || strstr(argv[i], "--benchmark_dry_run"))
      quick = true;
  }
  if (!(Av1CpuFeatures() & Av1Cpu_AVX2)) {
    printf("the processor lacks AVX2: nothing to compare\n");
    return 0;
  }
  if (!quick) benchsupport::PinToCore(core);
  if (quick) pairs = 1;

  std::mt19937 rng(3);
  std::vector<uint16_t> plane8(size_t(kPlane) * kPlane), plane10(size_t(kPlane) * kPlane);
  for (size_t i = 0; i < plane8.size(); ++i) {
    plane8[i] = uint16_t(rng() & 255);
    plane10[i] = uint16_t(rng() & 1023);
  }
  std::vector<int16_t> a(128 * 128), b(128 * 128);

  struct Line {
    int w;
    bool compound;
    int bitDepth;
  };
  const Line lines[] = {{8, false, 8},  {16, false, 8}, {24, false, 8},  {32, false, 8},  {48, false, 8},
                        {64, false, 8}, {96, false, 8}, {128, false, 8}, {64, true, 10}};
  bool ok = true;
  for (const Line& line : lines) {
    const int w = line.w, h = w;
    const std::vector<uint16_t>& plane = line.bitDepth == 8 ? plane8 : plane10;
    // About 2^21 output samples per timed run, at least 16 calls.
    const int count = quick ? 4 : std::max(16, (1 << 21) / (w * h));
    std::vector<Call> calls(static_cast<size_t>(count));
    for (Call& c : calls) {
      c.x = 8 + int(rng() % (kPlane - 136 - 8));
      c.y = 8 + int(rng() % (kPlane - 136 - 8));
      c.fx = recon_tables::Subpel_Filters[rng() % 3][1 + rng() % 15];
      c.fy = recon_tables::Subpel_Filters[rng() % 3][1 + rng() % 15];
    }
    for (const Call& c : calls) {
      std::vector<Call> one(1, c);
      RunAll(&Av1Convolve8Avx2, plane, one, w, h, line.compound, line.bitDepth, a.data());
      RunAll(&Av1Convolve8Scalar, plane, one, w, h, line.compound, line.bitDepth, b.data());
      if (memcmp(a.data(), b.data(), sizeof(int16_t) * size_t(w) * h) != 0) {
        printf("w %d: the AVX2 and scalar outputs differ: not timed\n", w);
        ok = false;
        break;
      }
    }
    if (!ok) break;
    const benchsupport::PairTimes t = benchsupport::TimePairs(
        pairs, quick ? 1 : 4, [&] { RunAll(&Av1Convolve8Avx2, plane, calls, w, h, line.compound, line.bitDepth, a.data()); },
        [&] { RunAll(&Av1Convolve8Scalar, plane, calls, w, h, line.compound, line.bitDepth, b.data()); });
    const double samples = double(count) * w * h;
    printf("%3dx%-3d %2d-bit %-8s  avx2 %6.3f ns/sample  scalar %6.3f ns/sample  "
           "t_scalar/t_avx2 median %5.2f (min %5.2f, max %5.2f)\n",
           w, h, line.bitDepth, line.compound ? "compound" : "single", t.ours.median * 1e9 / samples,
           t.ref.median * 1e9 / samples, t.ratio.median, t.ratio.min, t.ratio.max);
  }
  return ok ? 0 : 1;
}
