// The decoding entry on the 136x128 emoji PNG of the font tests (made by
// tools/testdata/font_fixtures.py) against libpng's simplified API
// (png_image_begin_read_from_memory + png_image_finish_read to RGBA) on the
// same bytes. The outputs must be identical before any timing counts. Then
// 9 alternating pairs of 200 decodes each; the report is the median of
// t_ref / t_ours with its min and max. Run pinned:
//   taskset -c 3 build/native/bench_decode_image
// velmo-bench-libs: png
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "TestPaths.h"
#include "VDecodeImage.h"

using namespace velmo;

namespace {

std::vector<uint8_t> EmojiPng() {
  const std::string out = "/tmp/velmo_bench_font_fixtures.txt";
  const std::string cmd = std::string("/usr/bin/python3 ") + VELMO_SOURCE_DIR + "/tools/testdata/font_fixtures.py " + out;
  if (system(cmd.c_str()) != 0) {
    fprintf(stderr, "font_fixtures.py failed\n");
    exit(1);
  }
  std::ifstream f(out);
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream s(line);
    std::string kind, name, hex;
    if (!(s >> kind >> name >> hex) || kind != "png" || name != "png160") continue;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
  }
  fprintf(stderr, "no png160 in %s\n", out.c_str());
  exit(1);
}

bool Reference(const std::vector<uint8_t>& file, std::vector<uint8_t>& out, int* w, int* h) {
  png_image image;
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return false;
  image.format = PNG_FORMAT_RGBA;
  out.resize(PNG_IMAGE_SIZE(image));
  *w = int(image.width);
  *h = int(image.height);
  return png_image_finish_read(&image, nullptr, out.data(), 0, nullptr) != 0;
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

}  // namespace

int main() {
  const std::vector<uint8_t> file = EmojiPng();
  std::vector<uint8_t> ref;
  int rw = 0, rh = 0, w = 0, h = 0;
  VBytes ours;
  if (!Reference(file, ref, &rw, &rh) || !DecodeImage(file.data(), file.size(), VString("png"), &w, &h, &ours) ||
      w != rw || h != rh || ours.Size() != ref.size()) {
    printf("decode failed\n");
    return 1;
  }
  if (memcmp(ours.Data(), ref.data(), ref.size()) != 0) {
    printf("outputs differ: not timed\n");
    return 1;
  }
  constexpr int kPairs = 9, kReps = 200;
  std::vector<double> ratios, tOurs, tRef;
  for (int pair = 0; pair < kPairs; ++pair) {
    auto a = std::chrono::steady_clock::now();
    for (int r = 0; r < kReps; ++r) {
      VBytes out;
      // Timed only: the unit tests check the result.
      (void)DecodeImage(file.data(), file.size(), VString("png"), &w, &h, &out);
    }
    auto b = std::chrono::steady_clock::now();
    for (int r = 0; r < kReps; ++r) Reference(file, ref, &rw, &rh);
    auto c = std::chrono::steady_clock::now();
    tOurs.push_back(Seconds(a, b) / kReps);
    tRef.push_back(Seconds(b, c) / kReps);
    ratios.push_back(tRef.back() / tOurs.back());
  }
  std::sort(ratios.begin(), ratios.end());
  std::sort(tOurs.begin(), tOurs.end());
  std::sort(tRef.begin(), tRef.end());
  printf("emoji %dx%d %zu bytes  ours %7.1f us  libpng %7.1f us  t_ref/t_ours median %.2f (min %.2f, max %.2f)\n", w, h,
         file.size(), tOurs[kPairs / 2] * 1e6, tRef[kPairs / 2] * 1e6, ratios[kPairs / 2], ratios.front(), ratios.back());
  return 0;
}
