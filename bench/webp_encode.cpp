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
#include <chrono>
#include <random>
#include <vector>
#include "MockMacServer.h"
#include "WebP/VWebpEncode.h"

using namespace velmo;

namespace {

constexpr int kW = 1920, kH = 1080;

std::vector<uint8_t> PhotoLike() {
  std::vector<uint8_t> p(size_t(kW) * kH * 4);
  std::mt19937 rng(7);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      uint8_t* d = &p[(size_t(y) * kW + x) * 4];
      int n = int(rng() % 25) - 12;
      d[0] = uint8_t(std::clamp(x * 255 / kW + n, 0, 255));
      d[1] = uint8_t(std::clamp(y * 255 / kH + n, 0, 255));
      d[2] = uint8_t(std::clamp(128 + (x - y) / 16 + n, 0, 255));
      d[3] = 255;
    }
  return p;
}

std::vector<uint8_t> Desktop() {
  std::vector<uint8_t> bgra(size_t(kW) * kH * 4);
  tavrix::MockMacServer::RenderDesktop(bgra.data(), kW, kH, 700, 400, "screenshot", 0, 0);
  std::vector<uint8_t> rgba(bgra.size());
  for (size_t i = 0; i < bgra.size(); i += 4) {
    rgba[i] = bgra[i + 2];
    rgba[i + 1] = bgra[i + 1];
    rgba[i + 2] = bgra[i];
    rgba[i + 3] = 255;
  }
  return rgba;
}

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

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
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
  constexpr int kPairs = 7, kReps = 3;
  std::vector<double> ratios, tOurs, tRef;
  for (int pair = 0; pair < kPairs; ++pair) {
    auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < kReps; ++r) {
      VBytes out;
      Ours(rgba, lossless, out);
    }
    auto t1 = std::chrono::steady_clock::now();
    for (int r = 0; r < kReps; ++r) Reference(rgba, lossless, ref);
    auto t2 = std::chrono::steady_clock::now();
    tOurs.push_back(Seconds(t0, t1) / kReps);
    tRef.push_back(Seconds(t1, t2) / kReps);
    ratios.push_back(tRef.back() / tOurs.back());
  }
  std::sort(ratios.begin(), ratios.end());
  std::sort(tOurs.begin(), tOurs.end());
  std::sort(tRef.begin(), tRef.end());
  printf("%-8s %-8s ours %8u bytes %7.2f ms  libwebp %8zu bytes %7.2f ms  t_ref/t_ours median %.2f (min %.2f, max %.2f)",
         name, lossless ? "lossless" : "lossy", ours.Size(), tOurs[kPairs / 2] * 1e3, ref.size(),
         tRef[kPairs / 2] * 1e3, ratios[kPairs / 2], ratios.front(), ratios.back());
  if (!lossless) printf("  PSNR ours %.2f dB, libwebp %.2f dB", Psnr(rgba, a), Psnr(rgba, b));
  printf("\n");
}

}  // namespace

// Arguments name the one input ("desktop" or "photo") and the one encoder
// ("lossless" or "lossy") to run.
int main(int argc, char** argv) {
  const char* only = argc > 1 ? argv[1] : nullptr;
  const char* kind = argc > 2 ? argv[2] : nullptr;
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
