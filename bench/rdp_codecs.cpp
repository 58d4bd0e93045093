// RDP bitmap decoding against FreeRDP 2 (libfreerdp2) in one run: a
// 1920x1080 desktop (the x11vnc recording in tests/Remote/captures) cut into
// 510 tiles of at most 64x64, as servers send it, encoded by FreeRDP's own
// encoders as planar (RLE, no alpha) and as interleaved RLE at 16 and 24
// bits. One frame is all 510 tiles decoded into a 1920x1080 32-bit frame:
// ours (RdpDecodePlanarBitmap / RdpDecodeInterleavedRle) against
// planar_decompress / interleaved_decompress to BGRX32. Both frames must
// agree first (exactly for planar and 24 bits; at 16 bits within the
// widening of 5- and 6-bit channels, which FreeRDP does its own way). Then 9
// alternating pairs of 5 frames each; the report is the median of
// t_ref / t_ours with its min and max. Run pinned:
//   taskset -c 3 build/native/bench_rdp_codecs
// velmo-bench-libs: freerdp2 winpr2
// velmo-bench-includes: /usr/include/freerdp2 /usr/include/winpr2
#include <freerdp/codec/color.h>
#include <freerdp/codec/interleaved.h>
#include <freerdp/codec/planar.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "TestPaths.h"
#include "../tests/support/RfbCapture.h"
#include "VRdpBitmap.h"

using namespace velmo;

namespace {

constexpr int kW = 1920, kH = 1080, kTile = 64;

struct Tile {
  int x, y, w, h;
  std::vector<uint8_t> stream;
};

// The recorded desktop as B, G, R, A rows.
std::vector<uint8_t> Desktop() {
  std::vector<uint8_t> file;
  RfbCapture cap;
  VRemoteFramebuffer fb;
  const std::string path =
      std::string(VELMO_SOURCE_DIR) + "/tests/Remote/captures/x11vnc-zrle-desktop-1920x1080.rfbcap";
  if (!ReadFileBytes(path, file) || !ParseRfbCapture(file, cap) || !ReplayRfbCapture(cap, fb, nullptr) ||
      fb.width != kW || fb.height != kH) {
    fprintf(stderr, "cannot replay %s\n", path.c_str());
    exit(1);
  }
  std::vector<uint8_t> px(fb.pixels.Data(), fb.pixels.Data() + size_t(kW) * kH * 4);
  for (size_t i = 3; i < px.size(); i += 4) px[i] = 255;
  return px;
}

// bpp 32: planar; 16 or 24: interleaved.
std::vector<Tile> Encode(const std::vector<uint8_t>& desktop, int bpp) {
  std::vector<Tile> tiles;
  BITMAP_PLANAR_CONTEXT* planar =
      freerdp_bitmap_planar_context_new(PLANAR_FORMAT_HEADER_RLE | PLANAR_FORMAT_HEADER_NA, kTile, kTile);
  BITMAP_INTERLEAVED_CONTEXT* interleaved = bitmap_interleaved_context_new(TRUE);
  for (int y = 0; y < kH; y += kTile)
    for (int x = 0; x < kW; x += kTile) {
      Tile t{x, y, std::min(kTile, kW - x), std::min(kTile, kH - y), {}};
      const BYTE* src = desktop.data() + (size_t(y) * kW + x) * 4;
      if (bpp == 32) {
        UINT32 n = 0;
        BYTE* s = freerdp_bitmap_compress_planar(planar, src, PIXEL_FORMAT_BGRA32, t.w, t.h, kW * 4, nullptr, &n);
        if (!s) {
          fprintf(stderr, "planar encoding of tile %d,%d failed\n", x, y);
          exit(1);
        }
        t.stream.assign(s, s + n);
        free(s);
      } else {
        t.stream.resize(size_t(t.w) * t.h * 4 + 1024);
        UINT32 n = UINT32(t.stream.size());
        if (!interleaved_compress(interleaved, t.stream.data(), &n, t.w, t.h, src, PIXEL_FORMAT_BGRX32, kW * 4, 0, 0,
                                  nullptr, bpp)) {
          fprintf(stderr, "interleaved encoding of tile %d,%d failed\n", x, y);
          exit(1);
        }
        t.stream.resize(n);
      }
      tiles.push_back(std::move(t));
    }
  freerdp_bitmap_planar_context_free(planar);
  bitmap_interleaved_context_free(interleaved);
  return tiles;
}

bool Ours(const std::vector<Tile>& tiles, int bpp, uint32_t* frame) {
  bool ok = true;
  for (const Tile& t : tiles) {
    uint32_t* dst = frame + size_t(t.y) * kW + t.x;
    const int n = int(t.stream.size());
    ok &= bpp == 32 ? RdpDecodePlanarBitmap(t.stream.data(), n, t.w, t.h, dst, kW)
                    : RdpDecodeInterleavedRle(t.stream.data(), n, t.w, t.h, bpp, dst, kW);
  }
  return ok;
}

struct Reference {
  BITMAP_PLANAR_CONTEXT* planar = freerdp_bitmap_planar_context_new(0, kTile, kTile);
  BITMAP_INTERLEAVED_CONTEXT* interleaved = bitmap_interleaved_context_new(FALSE);
  ~Reference() {
    freerdp_bitmap_planar_context_free(planar);
    bitmap_interleaved_context_free(interleaved);
  }
  bool Decode(const std::vector<Tile>& tiles, int bpp, uint32_t* frame) {
    bool ok = true;
    BYTE* base = reinterpret_cast<BYTE*>(frame);
    for (const Tile& t : tiles) {
      const UINT32 n = UINT32(t.stream.size());
      ok &= bpp == 32 ? planar_decompress(planar, t.stream.data(), n, t.w, t.h, base, PIXEL_FORMAT_BGRX32, kW * 4,
                                          t.x, t.y, t.w, t.h, TRUE)
                      : interleaved_decompress(interleaved, t.stream.data(), n, t.w, t.h, bpp, base,
                                               PIXEL_FORMAT_BGRX32, kW * 4, t.x, t.y, t.w, t.h, nullptr);
    }
    return ok;
  }
};

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// A short run (--benchmark_min_time, as CI's smoke pass gives) times one
// pair of single decodes: it only shows the benchmark still works.
bool gQuick = false;

void Measure(const char* name, const std::vector<uint8_t>& desktop, int bpp) {
  const std::vector<Tile> tiles = Encode(desktop, bpp);
  size_t bytes = 0;
  for (const Tile& t : tiles) bytes += t.stream.size();
  Reference ref;
  std::vector<uint32_t> ours(size_t(kW) * kH), theirs(size_t(kW) * kH);
  if (!Ours(tiles, bpp, ours.data()) || !ref.Decode(tiles, bpp, theirs.data())) {
    printf("%-16s decode failed\n", name);
    exit(1);
  }
  int worst = 0;
  for (size_t i = 0; i < ours.size(); ++i)
    for (int shift : {0, 8, 16})
      worst = std::max(worst, abs(int(ours[i] >> shift & 0xFF) - int(theirs[i] >> shift & 0xFF)));
  if (worst > (bpp == 16 ? 7 : 0)) {
    printf("%-16s outputs differ by %d: not timed\n", name, worst);
    exit(1);
  }
  const int kPairs = gQuick ? 1 : 9, kReps = gQuick ? 1 : 5;
  std::vector<double> ratios, tOurs, tRef;
  for (int pair = 0; pair < kPairs; ++pair) {
    auto a = std::chrono::steady_clock::now();
    for (int r = 0; r < kReps; ++r) Ours(tiles, bpp, ours.data());
    auto b = std::chrono::steady_clock::now();
    for (int r = 0; r < kReps; ++r) ref.Decode(tiles, bpp, theirs.data());
    auto c = std::chrono::steady_clock::now();
    tOurs.push_back(Seconds(a, b) / kReps);
    tRef.push_back(Seconds(b, c) / kReps);
    ratios.push_back(tRef.back() / tOurs.back());
  }
  std::sort(ratios.begin(), ratios.end());
  std::sort(tOurs.begin(), tOurs.end());
  std::sort(tRef.begin(), tRef.end());
  printf("%-16s %zu tiles, %zu bytes: ours %6.2f ms  FreeRDP %6.2f ms per frame  t_ref/t_ours median %.2f "
         "(min %.2f, max %.2f), max diff %d\n",
         name, tiles.size(), bytes, tOurs[kPairs / 2] * 1e3, tRef[kPairs / 2] * 1e3, ratios[kPairs / 2],
         ratios.front(), ratios.back(), worst);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (strstr(argv[i], "--benchmark_min_time") || strstr(argv[i], "--benchmark_dry_run")) gQuick = true;
  const std::vector<uint8_t> desktop = Desktop();
  Measure("planar RLE", desktop, 32);
  Measure("interleaved 16", desktop, 16);
  Measure("interleaved 24", desktop, 24);
  return 0;
}
