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
#include <vector>
#include "BenchSupport.h"
#include "VJpegFile.h"

using namespace velmo;

namespace {

constexpr int kW = benchsupport::kPictureW, kH = benchsupport::kPictureH;

std::vector<uint8_t> PhotoLike() { return benchsupport::PhotoLikeRgba(); }
std::vector<uint8_t> Desktop() { return benchsupport::MockDesktopRgba(300, 200, "TAVRIX"); }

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

// A short run (--benchmark_min_time, as CI's smoke pass gives) times one
// pair of single decodes: it only shows the benchmark still works.
bool gQuick = false;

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
  benchsupport::PairTimes t = benchsupport::TimePairs(
      gQuick ? 1 : 9, gQuick ? 1 : 5,
      [&] {
        VBytes out;
        Ours(file, out);
      },
      [&] { Reference(h, file, ref); });
  printf("%-22s ours %7.2f ms  turbojpeg %7.2f ms  t_ref/t_ours median %.2f (min %.2f, max %.2f), max diff %d\n",
         name, t.ours.median * 1e3, t.ref.median * 1e3, t.ratio.median, t.ratio.min, t.ratio.max, worst);
  tjDestroy(h);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (strstr(argv[i], "--benchmark_min_time") || strstr(argv[i], "--benchmark_dry_run")) gQuick = true;
  std::vector<uint8_t> photo = PhotoLike(), desktop = Desktop();
  Measure("photo baseline", Compress(photo, false));
  Measure("photo progressive", Compress(photo, true));
  Measure("desktop baseline", Compress(desktop, false));
  Measure("desktop progressive", Compress(desktop, true));
  return 0;
}
