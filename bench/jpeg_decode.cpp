// JPEG decoding against libjpeg-turbo in one run: VJpegFile::LoadFromMemory
// + DecodePixels against tjDecompress2 to TJPF_RGBA with TJFLAG_FASTUPSAMPLE
// (replicating upsampling, as ours; its default DCT is the accurate integer
// one). Inputs are 1920x1080 pictures compressed by tjCompress2 at quality
// 90, 4:2:0, baseline and progressive: a photo-like picture (gradients and
// noise) and the mock server's desktop. Outputs must agree within +-3 before
// any timing counts. Then 9 alternating pairs of 5 decodes each; the report
// is the median of t_ref / t_ours with its min and max. Run pinned:
//   taskset -c 3 build/native/bench_jpeg_decode
// velmo-bench-libs: turbojpeg
#include <stdio.h>
#include <stdlib.h>
#include <turbojpeg.h>
#include <algorithm>
#include <chrono>
#include <random>
#include <vector>
#include "MockMacServer.h"
#include "VJpegFile.h"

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
  tavrix::MockMacServer::RenderDesktop(bgra.data(), kW, kH, 300, 200, "TAVRIX", 0, 0);
  std::vector<uint8_t> rgba(bgra.size());
  for (size_t i = 0; i < bgra.size(); i += 4) {
    rgba[i] = bgra[i + 2];
    rgba[i + 1] = bgra[i + 1];
    rgba[i + 2] = bgra[i];
    rgba[i + 3] = 255;
  }
  return rgba;
}

std::vector<uint8_t> Compress(const std::vector<uint8_t>& rgba, bool progressive) {
  tjhandle h = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  int flags = TJFLAG_ACCURATEDCT | (progressive ? TJFLAG_PROGRESSIVE : 0);
  if (tjCompress2(h, rgba.data(), kW, 0, kH, TJPF_RGBA, &out, &size, TJSAMP_420, 90, flags) != 0) {
    fprintf(stderr, "tjCompress2: %s\n", tjGetErrorStr2(h));
    exit(1);
  }
  std::vector<uint8_t> file(out, out + size);
  tjFree(out);
  tjDestroy(h);
  return file;
}

bool Ours(const std::vector<uint8_t>& file, VBytes& out) {
  VJpegFile jpg;
  return jpg.LoadFromMemory(file.data(), file.size()) && jpg.DecodePixels(out);
}

bool Reference(tjhandle h, const std::vector<uint8_t>& file, std::vector<uint8_t>& out) {
  return tjDecompress2(h, file.data(), file.size(), out.data(), kW, 0, kH, TJPF_RGBA, TJFLAG_FASTUPSAMPLE) == 0;
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

void Measure(const char* name, const std::vector<uint8_t>& file) {
  tjhandle h = tjInitDecompress();
  std::vector<uint8_t> ref(size_t(kW) * kH * 4);
  VBytes ours;
  if (!Ours(file, ours) || !Reference(h, file, ref) || ours.Size() != ref.size()) {
    printf("%-22s decode failed\n", name);
    exit(1);
  }
  int worst = 0;
  for (size_t i = 0; i < ref.size(); ++i) worst = std::max(worst, abs(int(ours.Data()[i]) - int(ref[i])));
  if (worst > 3) {
    printf("%-22s outputs differ by %d: not timed\n", name, worst);
    exit(1);
  }
  constexpr int kPairs = 9, kReps = 5;
  std::vector<double> ratios, tOurs, tRef;
  for (int pair = 0; pair < kPairs; ++pair) {
    auto a = std::chrono::steady_clock::now();
    for (int r = 0; r < kReps; ++r) {
      VBytes out;
      Ours(file, out);
    }
    auto b = std::chrono::steady_clock::now();
    for (int r = 0; r < kReps; ++r) Reference(h, file, ref);
    auto c = std::chrono::steady_clock::now();
    tOurs.push_back(Seconds(a, b) / kReps);
    tRef.push_back(Seconds(b, c) / kReps);
    ratios.push_back(tRef.back() / tOurs.back());
  }
  std::sort(ratios.begin(), ratios.end());
  std::sort(tOurs.begin(), tOurs.end());
  std::sort(tRef.begin(), tRef.end());
  printf("%-22s ours %7.2f ms  turbojpeg %7.2f ms  t_ref/t_ours median %.2f (min %.2f, max %.2f), max diff %d\n",
         name, tOurs[kPairs / 2] * 1e3, tRef[kPairs / 2] * 1e3, ratios[kPairs / 2], ratios.front(), ratios.back(),
         worst);
  tjDestroy(h);
}

}  // namespace

int main() {
  std::vector<uint8_t> photo = PhotoLike(), desktop = Desktop();
  Measure("photo baseline", Compress(photo, false));
  Measure("photo progressive", Compress(photo, true));
  Measure("desktop baseline", Compress(desktop, false));
  Measure("desktop progressive", Compress(desktop, true));
  return 0;
}
