// WebP decoding against libwebp in one run: VWebpFile::DecodePixels (the
// file loaded once) against libwebp's RGBA decoding. Inputs are the 1920x1080
// mock desktop and a photo-like picture (gradients and noise), encoded during
// setup by libwebp: losslessly (WebPEncodeLosslessRGBA), and lossy at quality
// 75 (WebPEncodeRGBA). Lossless outputs must be identical before any timing
// counts. Lossy files are decoded by libwebp with no_fancy_upsampling (point
// upsampling, as ours); before timing, our Y, U, V planes must equal
// WebPDecodeYUV's and the RGBA must be within 1 per channel (the conversion's
// two arithmetic forms round differently). Then 9 alternating pairs of 5
// decodes each; the report is the median of t_ref / t_ours with its min and
// max. Run pinned:
//   taskset -c 3 build/native/bench_webp_decode [desktop|photo|desktop-lossy|photo-lossy]
// velmo-bench-libs: webp
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <algorithm>
#include <vector>
#include "BenchSupport.h"
#include "WebP/VVp8Internal.h"
#include "WebP/VWebpFile.h"

using namespace velmo;

namespace {

// A flag (the test run's --benchmark_min_time) asks for one quick pass over
// every input, so the smoke run still decodes and checks them all.
bool gQuick = false;

constexpr int kW = benchsupport::kPictureW, kH = benchsupport::kPictureH;

std::vector<uint8_t> PhotoLike() { return benchsupport::PhotoLikeRgba(); }
std::vector<uint8_t> Desktop() { return benchsupport::MockDesktopRgba(700, 400, "screenshot"); }

std::vector<uint8_t> Encode(const std::vector<uint8_t>& rgba) {
  uint8_t* out = nullptr;
  const size_t size = WebPEncodeLosslessRGBA(rgba.data(), kW, kH, kW * 4, &out);
  if (size == 0) {
    fprintf(stderr, "WebPEncodeLosslessRGBA failed\n");
    exit(1);
  }
  std::vector<uint8_t> file(out, out + size);
  WebPFree(out);
  return file;
}

std::vector<uint8_t> EncodeLossy(const std::vector<uint8_t>& rgba) {
  uint8_t* out = nullptr;
  const size_t size = WebPEncodeRGBA(rgba.data(), kW, kH, kW * 4, 75, &out);
  if (size == 0) {
    fprintf(stderr, "WebPEncodeRGBA failed\n");
    exit(1);
  }
  std::vector<uint8_t> file(out, out + size);
  WebPFree(out);
  return file;
}

bool gLossy = false;

bool Reference(const std::vector<uint8_t>& file, std::vector<uint8_t>& out) {
  if (!gLossy) return WebPDecodeRGBAInto(file.data(), file.size(), out.data(), out.size(), kW * 4) != nullptr;
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return false;
  config.options.no_fancy_upsampling = 1;
  config.output.colorspace = MODE_RGBA;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = out.data();
  config.output.u.RGBA.stride = kW * 4;
  config.output.u.RGBA.size = out.size();
  return WebPDecode(file.data(), file.size(), &config) == VP8_STATUS_OK;
}

// Our filtered planes against libwebp's, for a simple-layout lossy file.
bool SamePlanes(const std::vector<uint8_t>& file) {
  if (file.size() < 20 || memcmp(&file[12], "VP8 ", 4) != 0) return false;
  Vp8Planes ours;
  if (!Vp8DecodePlanes(&file[20], int(file.size() - 20), true, ours)) return false;
  int w = 0, h = 0, stride = 0, uvStride = 0;
  uint8_t *u = nullptr, *v = nullptr;
  uint8_t* y = WebPDecodeYUV(file.data(), file.size(), &w, &h, &u, &v, &stride, &uvStride);
  if (!y) return false;
  bool same = w == kW && h == kH;
  const int cw = (kW + 1) / 2, ch = (kH + 1) / 2;
  for (int r = 0; same && r < kH; ++r) same = memcmp(ours.y.Data() + size_t(r) * kW, y + size_t(r) * stride, kW) == 0;
  for (int r = 0; same && r < ch; ++r)
    same = memcmp(ours.u.Data() + size_t(r) * cw, u + size_t(r) * uvStride, cw) == 0 &&
           memcmp(ours.v.Data() + size_t(r) * cw, v + size_t(r) * uvStride, cw) == 0;
  WebPFree(y);
  return same;
}

bool WithinOne(const uint8_t* a, const uint8_t* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (abs(int(a[i]) - int(b[i])) > 1) return false;
  return true;
}

void Measure(const char* name, const std::vector<uint8_t>& file) {
  VWebpFile webp;
  std::vector<uint8_t> ref(size_t(kW) * kH * 4);
  VBytes ours;
  int w = 0, h = 0;
  if (!webp.LoadFromMemory(file.data(), file.size()) || !webp.DecodePixels(ours, w, h) || !Reference(file, ref) ||
      ours.Size() != ref.size() || w != kW || h != kH) {
    printf("%-13s decode failed\n", name);
    exit(1);
  }
  if (gLossy && !SamePlanes(file)) {
    printf("%-13s planes differ from libwebp's: not timed\n", name);
    exit(1);
  }
  if (gLossy ? !WithinOne(ours.Data(), ref.data(), ref.size()) : memcmp(ours.Data(), ref.data(), ref.size()) != 0) {
    printf("%-13s outputs differ: not timed\n", name);
    exit(1);
  }
  benchsupport::PairTimes t = benchsupport::TimePairs(
      gQuick ? 1 : 9, gQuick ? 1 : 5,
      [&] {
        VBytes out;
        (void)webp.DecodePixels(out, w, h);  // the same decode was checked above
      },
      [&] { Reference(file, ref); });
  printf("%-13s %8zu bytes  ours %7.2f ms  libwebp %7.2f ms  t_ref/t_ours median %.2f (min %.2f, max %.2f)\n", name,
         file.size(), t.ours.median * 1e3, t.ref.median * 1e3, t.ratio.median, t.ratio.min, t.ratio.max);
}

}  // namespace

// An argument names the one input to run ("desktop", "photo", "desktop-lossy"
// or "photo-lossy").
int main(int argc, char** argv) {
  const char* only = argc > 1 ? argv[1] : nullptr;
  if (only && only[0] == '-') {
    gQuick = true;
    only = nullptr;
  }
  if (!only || !strcmp(only, "desktop")) Measure("desktop", Encode(Desktop()));
  if (!only || !strcmp(only, "photo")) Measure("photo", Encode(PhotoLike()));
  gLossy = true;
  if (!only || !strcmp(only, "desktop-lossy")) Measure("desktop-lossy", EncodeLossy(Desktop()));
  if (!only || !strcmp(only, "photo-lossy")) Measure("photo-lossy", EncodeLossy(PhotoLike()));
  return 0;
}
