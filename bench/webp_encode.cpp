// WebP encoding against libwebp in one run. Inputs are the 1920x1080 mock
// desktop and a photo-like picture (gradients and noise). WebpEncodeLossless
// runs against libwebp's lossless encoder at WebPConfigLosslessPreset level 1
// (cwebp -z 1); WebpEncodeLossy at quality 75 against libwebp at quality 75,
// method 0 (cwebp -m 0 -q 75). Every file is decoded by libwebp first: the
// lossless ones must give back the input exactly. Then 7 alternating pairs of
// 3 encodes each; the report is the median of t_ref / t_ours with its min
// and max, the file sizes, and for lossy the PSNR of each file against the
// source (no goal: the encoders' algorithms are fixed). Run pinned:
//   taskset -c 3 build/native/bench_webp_encode [desktop|photo] [lossless|lossy]
// velmo-bench-libs: webp
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <algorithm>
#include <vector>
#include "BenchSupport.h"
#include "WebP/VWebpEncode.h"

using namespace velmo;

namespace {

// A flag (the test run's --benchmark_min_time) asks for one quick pass over
// every input, so the smoke run still decodes and checks them all.
bool gQuick = false;

constexpr int kW = benchsupport::kPictureW, kH = benchsupport::kPictureH;

std::vector<uint8_t> PhotoLike() { return benchsupport::PhotoLikeRgba(); }
std::vector<uint8_t> Desktop() { return benchsupport::MockDesktopRgba(700, 400, "screenshot"); }

int Writer(const uint8_t* data, size_t size, const WebPPicture* pic) {
  auto* out = static_cast<std::vector<uint8_t>*>(pic->custom_ptr);
  out->insert(out->end(), data, data + size);
  return 1;
}

bool Reference(const std::vector<uint8_t>& rgba, bool lossless, std::vector<uint8_t>& file) {
  WebPConfig config;
  if (!WebPConfigInit(&config)) return false;
  if (lossless) {
    if (!WebPConfigLosslessPreset(&config, 1)) return false;
  } else {
    config.quality = 75;
    config.method = 0;
  }
  WebPPicture pic;
  if (!WebPPictureInit(&pic)) return false;
  pic.use_argb = lossless ? 1 : 0;
  pic.width = kW;
  pic.height = kH;
  if (!WebPPictureImportRGBA(&pic, rgba.data(), kW * 4)) return false;
  file.clear();
  pic.writer = Writer;
  pic.custom_ptr = &file;
  const bool ok = WebPEncode(&config, &pic) != 0;
  WebPPictureFree(&pic);
  return ok;
}

bool Ours(const std::vector<uint8_t>& rgba, bool lossless, VBytes& file) {
  return lossless ? WebpEncodeLossless(rgba.data(), kW, kH, file) : WebpEncodeLossy(rgba.data(), kW, kH, 75, file);
}

// libwebp's decode of a file; PSNR over R, G, B against the source.
bool Decode(const uint8_t* file, size_t size, std::vector<uint8_t>& rgba) {
  rgba.assign(size_t(kW) * kH * 4, 0);
  return WebPDecodeRGBAInto(file, size, rgba.data(), rgba.size(), kW * 4) != nullptr;
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if ((i & 3) == 3) continue;
    const double d = double(a[i]) - double(b[i]);
    se += d * d;
  }
  const double n = double(a.size()) * 3 / 4;
  return se == 0 ? 99.0 : 10 * log10(255.0 * 255.0 * n / se);
}

void Measure(const char* name, const std::vector<uint8_t>& rgba, bool lossless) {
  VBytes ours;
  std::vector<uint8_t> ref, a, b;
  if (!Ours(rgba, lossless, ours) || !Reference(rgba, lossless, ref) || !Decode(ours.Data(), ours.Size(), a) ||
      !Decode(ref.data(), ref.size(), b)) {
    printf("%-8s %-8s encode or decode failed\n", name, lossless ? "lossless" : "lossy");
    exit(1);
  }
  if (lossless && (a != rgba || b != rgba)) {
    printf("%-8s lossless file does not decode to the input: not timed\n", name);
    exit(1);
  }
  benchsupport::PairTimes t = benchsupport::TimePairs(
      gQuick ? 1 : 7, gQuick ? 1 : 3,
      [&] {
        VBytes out;
        Ours(rgba, lossless, out);
      },
      [&] { Reference(rgba, lossless, ref); });
  printf("%-8s %-8s ours %8u bytes %7.2f ms  libwebp %8zu bytes %7.2f ms  t_ref/t_ours median %.2f (min %.2f, max %.2f)",
         name, lossless ? "lossless" : "lossy", ours.Size(), t.ours.median * 1e3, ref.size(), t.ref.median * 1e3,
         t.ratio.median, t.ratio.min, t.ratio.max);
  if (!lossless) printf("  PSNR ours %.2f dB, libwebp %.2f dB", Psnr(rgba, a), Psnr(rgba, b));
  printf("\n");
}

}  // namespace

// Arguments name the one input ("desktop" or "photo") and the one encoder
// ("lossless" or "lossy") to run.
int main(int argc, char** argv) {
  const char* only = argc > 1 ? argv[1] : nullptr;
  if (only && only[0] == '-') {
    gQuick = true;
    only = nullptr;
  }
  const char* kind = argc > 2 && !gQuick ? argv[2] : nullptr;
  const bool runLossless = !kind || !strcmp(kind, "lossless"), runLossy = !kind || !strcmp(kind, "lossy");
  if (!only || !strcmp(only, "desktop")) {
    const std::vector<uint8_t> d = Desktop();
    if (runLossless) Measure("desktop", d, true);
    if (runLossy) Measure("desktop", d, false);
  }
  if (!only || !strcmp(only, "photo")) {
    const std::vector<uint8_t> p = PhotoLike();
    if (runLossless) Measure("photo", p, true);
    if (runLossy) Measure("photo", p, false);
  }
  return 0;
}
