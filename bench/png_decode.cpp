// PNG decoding of real files through the product's entry (DecodeImage,
// which allocates its output per call) against libpng's simplified API
// (png_image_begin_read_from_memory + png_image_finish_read to RGBA into a
// fresh buffer per call), in one run. Files: the PNG wallpapers of
// mate-backgrounds (tools/deps.sh installs them; missing ones are skipped
// outside CI) and the mock server's 1920x1080 desktop saved by our own
// encoder, as the viewer saves screenshots.
//
// Before any timing counts, the pixels must be exact: our decoder without
// the colour step against libpng's low-level reader expanding every format
// to 8-bit RGBA with no colour handling, and DecodeImage against the
// simplified API for files without colour chunks (with iCCP, cHRM or gAMA
// the two sides convert colours differently, so those are not compared).
// Peak memory: the growth of the resident set (VmHWM after clear_refs) of a
// forked child that decodes the file once, for each side, beside the
// output's size. Then 7 alternating pairs of decodes per file; the report
// is the median of t_ref / t_ours (above 1: ours is faster) with its min
// and max. Run pinned:
//   taskset -c 3 build/native/bench_png_decode [--pairs N]
// velmo-bench-libs: png
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>
#include "BenchSupport.h"
#include "VDecodeImage.h"
#include "VPngFile.h"

using namespace velmo;

namespace {

const char* const kWallpapers[] = {
    "abstract/Gulp.png",
    "abstract/Flow.png",
    "abstract/Arc-Colors-Transparent-Wallpaper.png",
    "abstract/Silk.png",
    "abstract/Spring.png",
    "abstract/Waves.png",
    "desktop/Float-into-MATE.png",
    "desktop/MATE-Stripes-Dark.png",
    "desktop/MATE-Stripes-Light.png",
    "desktop/Stripes.png",
    "desktop/Ubuntu-Mate-Cold-no-logo.png",
    "desktop/Ubuntu-Mate-Dark-no-logo.png",
    "desktop/Ubuntu-Mate-Radioactive-no-logo.png",
    "desktop/Ubuntu-Mate-Warm-no-logo.png",
};
const char kWallpaperDir[] = "/usr/share/backgrounds/mate/";

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

bool Simplified(const std::vector<uint8_t>& file, std::vector<uint8_t>& out, int* w, int* h) {
  png_image image;
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return false;
  image.format = PNG_FORMAT_RGBA;
  out = std::vector<uint8_t>(PNG_IMAGE_SIZE(image));
  *w = int(image.width);
  *h = int(image.height);
  return png_image_finish_read(&image, nullptr, out.data(), 0, nullptr) != 0;
}

struct MemoryReader {
  const uint8_t* p;
  size_t left;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (n > r->left) png_error(png, "read past the end");
  memcpy(out, r->p, n);
  r->p += n;
  r->left -= n;
}

// libpng's low-level reader: every format to 8-bit RGBA (16-bit samples to
// their high byte, tRNS to alpha), no gamma or colour handling.
bool LowLevel(const std::vector<uint8_t>& file, std::vector<uint8_t>& out) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  MemoryReader reader{file.data(), file.size()};
  png_set_read_fn(png, &reader, ReadFromMemory);
  png_read_info(png, info);
  png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_filler(png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  out.assign(size_t(w) * h * 4, 0);
  rows.resize(h);
  for (png_uint_32 y = 0; y < h; y++) rows[y] = out.data() + size_t(y) * w * 4;
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

bool HasColourChunks(const std::vector<uint8_t>& file) {
  VPngFile png;
  return png.LoadFromMemory(file.data(), file.size()) &&
         (png.FindChunk("iCCP") || png.FindChunk("cHRM") || png.FindChunk("gAMA") || png.FindChunk("cICP"));
}

long StatusKb(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.compare(0, strlen(key), key) == 0) return atol(line.c_str() + strlen(key));
  return -1;
}

// The growth of the resident set while a forked child runs work once, in
// bytes; -1 when it cannot be measured.
long long PeakGrowth(const std::function<void()>& work) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    long long growth = -1;
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.close();
    long before = StatusKb("VmRSS:");
    work();
    long peak = StatusKb("VmHWM:");
    if (before >= 0 && peak >= 0) growth = (long long)(peak - before) * 1024;
    ssize_t n = write(fds[1], &growth, sizeof growth);
    (void)n;
    _exit(0);
  }
  close(fds[1]);
  long long growth = -1;
  if (pid < 0 || read(fds[0], &growth, sizeof growth) != (ssize_t)sizeof growth) growth = -1;
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return growth;
}

bool gQuick = false;
int gPairs = 7;
std::vector<double> gRatios;

void Measure(const std::string& name, const std::vector<uint8_t>& file) {
  int w = 0, h = 0, rw = 0, rh = 0;
  VBytes ours;
  std::vector<uint8_t> ref, raw;
  if (!DecodeImage(file.data(), file.size(), VString("png"), &w, &h, &ours) || !Simplified(file, ref, &rw, &rh) ||
      w != rw || h != rh || ours.Size() != ref.size()) {
    printf("%-40s decode failed\n", name.c_str());
    exit(1);
  }
  // Exact pixels: the decoder itself against libpng's plain expansion.
  VPngFile png;
  VBytes plain;
  if (!png.LoadFromMemoryInPlace(file.data(), file.size()) || !png.ToRgba(plain) || !LowLevel(file, raw) ||
      plain.Size() != raw.size() || memcmp(plain.Data(), raw.data(), raw.size()) != 0) {
    printf("%-40s pixels differ from libpng: not timed\n", name.c_str());
    exit(1);
  }
  const bool colour = HasColourChunks(file);
  if (!colour && memcmp(ours.Data(), ref.data(), ref.size()) != 0) {
    printf("%-40s DecodeImage differs from libpng's simplified API: not timed\n", name.c_str());
    exit(1);
  }
  const double outMb = double(ours.Size()) / (1 << 20);
  long long memOurs = PeakGrowth([&] {
    VBytes out;
    int x, y;
    // Timed only: the unit tests check the result.
    (void)DecodeImage(file.data(), file.size(), VString("png"), &x, &y, &out);
  });
  long long memRef = PeakGrowth([&] {
    std::vector<uint8_t> out;
    int x, y;
    Simplified(file, out, &x, &y);
  });
  benchsupport::PairTimes t = benchsupport::TimePairs(
      gQuick ? 1 : gPairs, gQuick ? 1 : 3,
      [&] {
        VBytes out;
        int x, y;
        (void)DecodeImage(file.data(), file.size(), VString("png"), &x, &y, &out);
      },
      [&] {
        std::vector<uint8_t> out;
        int x, y;
        Simplified(file, out, &x, &y);
      });
  gRatios.push_back(t.ratio.median);
  printf("%-40s %4dx%-4d %s ours %7.2f ms  libpng %7.2f ms  t_ref/t_ours %.2f (min %.2f, max %.2f)  "
         "peak ours %.2fx libpng %.2fx of %.1f MB%s\n",
         name.c_str(), w, h, png.InterlaceMethod() ? "i" : " ", t.ours.median * 1e3, t.ref.median * 1e3,
         t.ratio.median, t.ratio.min, t.ratio.max, memOurs / (outMb * (1 << 20)), memRef / (outMb * (1 << 20)), outMb,
         colour ? "  (colour chunks)" : "");
  fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // --profile FILE N: N decodes of FILE through DecodeImage alone, for perf.
  if (argc == 4 && !strcmp(argv[1], "--profile")) {
    std::vector<uint8_t> file = ReadFile(argv[2]);
    for (int i = atoi(argv[3]); i > 0; --i) {
      VBytes out;
      int x, y;
      if (!DecodeImage(file.data(), file.size(), VString("png"), &x, &y, &out)) return 1;
    }
    return 0;
  }
  // --verify FILE...: each file through DecodeImage's PNG decoder against
  // libpng's plain expansion, no timing; the files that differ are listed.
  if (argc >= 2 && !strcmp(argv[1], "--verify")) {
    int same = 0, differ = 0, refused = 0;
    for (int i = 2; i < argc; i++) {
      std::vector<uint8_t> file = ReadFile(argv[i]), raw;
      VPngFile png;
      VBytes plain;
      const bool ref = LowLevel(file, raw);
      const bool ours = png.LoadFromMemoryInPlace(file.data(), file.size()) && png.ToRgba(plain);
      if (!ref && !ours) {
        refused++;
      } else if (ref && ours && plain.Size() == raw.size() && memcmp(plain.Data(), raw.data(), raw.size()) == 0) {
        same++;
      } else {
        differ++;
        printf("differs (ours %s, libpng %s): %s\n", ours ? "ok" : "failed", ref ? "ok" : "failed", argv[i]);
      }
    }
    printf("%d identical, %d refused by both, %d different\n", same, refused, differ);
    return differ ? 1 : 0;
  }
  benchsupport::PairOptions options = benchsupport::ParsePairOptions(argc, argv);
  gQuick = options.quick;
  gPairs = options.pairs;
  const bool ci = getenv("CI") && strcmp(getenv("CI"), "true") == 0;
  int missing = 0;
  for (const char* name : kWallpapers) {
    std::vector<uint8_t> file = ReadFile(std::string(kWallpaperDir) + name);
    if (file.empty()) {
      missing++;
      continue;
    }
    Measure(name, file);
    if (gQuick) break;  // one real file shows the benchmark still works
  }
  if (missing) {
    printf("%d wallpapers missing from %s (mate-backgrounds, tools/deps.sh)\n", missing, kWallpaperDir);
    if (ci) return 1;
  }
  // The mock server's desktop as the viewer saves it.
  std::vector<uint8_t> desktop = benchsupport::MockDesktopRgba(300, 200, "TAVRIX");
  VPngFile writer;
  if (!writer.SetPixels(benchsupport::kPictureW, benchsupport::kPictureH, 6, 8,
                        VBytes(desktop.data(), uint32_t(desktop.size())))) {
    printf("desktop: encoding failed\n");
    return 1;
  }
  VBytes saved = writer.SaveToBuffer();
  Measure("mock desktop (our encoder)", std::vector<uint8_t>(saved.Data(), saved.Data() + saved.Size()));
  if (!gRatios.empty())
    printf("lowest median t_ref/t_ours over %zu files: %.2f\n", gRatios.size(),
           *std::min_element(gRatios.begin(), gRatios.end()));
  return 0;
}
