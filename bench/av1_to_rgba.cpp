// The 8-bit full-range 4:2:0 conversion of a decoded AV1 picture against
// libyuv in one run: Av1ToRgba (no pool; the 4:2:0 fast form) against
// libyuv's I420ToARGBMatrixFilter with the BT.601 full-range ("JPEG")
// constants and bilinear chroma upsampling, U and V swapped with the
// mirrored constants so that it writes R, G, B, A bytes as we do. Input: a
// 1920x1080 photo-like picture (gradients and noise) converted to BT.601
// full-range YCbCr here; our planes hold the same samples as 16-bit words
// (the decoder's sample format), libyuv's as bytes. Before timing, every
// channel must be within 2 of libyuv's (its coefficients have 6 fractional
// bits, ours 14). Then 15 alternating pairs of 10 conversions each; the
// report is the median of t_ref / t_ours with its min and max (above 1:
// ours is faster). Run pinned:
//   taskset -c 3 build/native/bench_av1_to_rgba
// velmo-bench-libs: yuv
#include <libyuv/convert_argb.h>
#include <libyuv/scale.h>
#include <stdio.h>
#include <stdlib.h>
#include <algorithm>
#include <vector>
#include "AV1/VAv1Decoder.h"
#include "AV1/VAv1ToRgba.h"
#include "BenchSupport.h"

using namespace velmo;

namespace {

constexpr int kW = benchsupport::kPictureW, kH = benchsupport::kPictureH;
constexpr int kCw = kW / 2, kCh = kH / 2;

struct Planes {
  std::vector<uint8_t> y, u, v;
};

// BT.601 full-range YCbCr of the photo-like picture, chroma averaged over
// each 2x2 block.
Planes MakePlanes() {
  const std::vector<uint8_t> rgba = benchsupport::PhotoLikeRgba();
  Planes p;
  p.y.resize(size_t(kW) * kH);
  p.u.resize(size_t(kCw) * kCh);
  p.v.resize(size_t(kCw) * kCh);
  std::vector<double> cb(size_t(kW) * kH), cr(size_t(kW) * kH);
  for (size_t i = 0; i < size_t(kW) * kH; ++i) {
    const double r = rgba[i * 4], g = rgba[i * 4 + 1], b = rgba[i * 4 + 2];
    const double y = 0.299 * r + 0.587 * g + 0.114 * b;
    p.y[i] = uint8_t(std::clamp(int(y + 0.5), 0, 255));
    cb[i] = 128 + (b - y) / 1.772;
    cr[i] = 128 + (r - y) / 1.402;
  }
  for (int y = 0; y < kCh; ++y)
    for (int x = 0; x < kCw; ++x) {
      const size_t a = size_t(2 * y) * kW + 2 * x, b = a + kW;
      p.u[size_t(y) * kCw + x] = uint8_t(std::clamp(int((cb[a] + cb[a + 1] + cb[b] + cb[b + 1]) / 4 + 0.5), 0, 255));
      p.v[size_t(y) * kCw + x] = uint8_t(std::clamp(int((cr[a] + cr[a + 1] + cr[b] + cr[b + 1]) / 4 + 0.5), 0, 255));
    }
  return p;
}

VBytes Words(const std::vector<uint8_t>& bytes) {
  std::vector<uint16_t> w(bytes.begin(), bytes.end());
  return VBytes(w.data(), uint32_t(w.size() * 2));
}

void Reference(const Planes& p, std::vector<uint8_t>& out) {
  // R, G, B, A byte order: V in U's place with the mirrored constants.
  libyuv::I420ToARGBMatrixFilter(p.y.data(), kW, p.v.data(), kCw, p.u.data(), kCw, out.data(), kW * 4,
                                 &libyuv::kYvuJPEGConstants, kW, kH, libyuv::kFilterBilinear);
}

}  // namespace

int main() {
  const Planes planes = MakePlanes();
  Av1Picture pic;
  pic.width = kW;
  pic.height = kH;
  pic.bitDepth = 8;
  pic.subsamplingX = pic.subsamplingY = 1;
  pic.chromaSamplePosition = 0;
  pic.matrixCoefficients = 6;
  pic.fullRange = 1;
  const std::vector<uint8_t>* src[3] = {&planes.y, &planes.u, &planes.v};
  for (int i = 0; i < 3; ++i) {
    pic.planeWidth[i] = i ? kCw : kW;
    pic.planeHeight[i] = i ? kCh : kH;
    pic.planeStride[i] = pic.planeWidth[i];
    pic.planes[i] = Words(*src[i]);
  }

  VBytes ours;
  std::vector<uint8_t> ref(size_t(kW) * kH * 4);
  if (!Av1ToRgba(pic, ours, -1, -1) || ours.Size() != ref.size()) {
    printf("Av1ToRgba failed\n");
    return 1;
  }
  Reference(planes, ref);
  int worst = 0;
  for (size_t i = 0; i < ref.size(); ++i) worst = std::max(worst, abs(int(ours.Data()[i]) - int(ref[i])));
  if (worst > 2) {
    printf("outputs differ by up to %d: not timed\n", worst);
    return 1;
  }

  benchsupport::PairTimes t = benchsupport::TimePairs(
      15, 10, [&] { (void)Av1ToRgba(pic, ours, -1, -1); }, [&] { Reference(planes, ref); });
  printf("1080p 4:2:0 8-bit full range (max difference %d)  ours %6.2f ms  libyuv %6.2f ms  "
         "t_ref/t_ours median %.2f (min %.2f, max %.2f)\n",
         worst, t.ours.median * 1e3, t.ref.median * 1e3, t.ratio.median, t.ratio.min, t.ratio.max);
  return 0;
}
