// RFB rectangle decoding against the bare copy or inflate of the same bytes,
// in one run: Raw of a 1920x1080 native 32-bit rectangle against memcpy, and
// ZRLE of a 1920x1080 frame recorded from x11vnc (the first rectangle of its
// stream, tests/Remote/captures) against zlib's inflate of the compressed
// bytes alone. The framebuffer is Reset each round outside the timing: the
// idle-colour fill is not decoding. Both report MB/s of framebuffer pixels.
// A second ZRLE frame is the viewer benchmark's moving picture (bands
// changing every 2 pixels, a grid, fine detail), tiled here the way a server
// picks the smallest of the RFC 6143 7.7.6 subencodings and compressed by
// zlib: mostly plain RLE tiles of short runs, the full-screen case of
// bench/viewer. Arg 0 is the recorded frame, 1 the moving picture.
// With VELMO_ZRLE_CAPTURE naming a recording of bench/viewer/zrlerec.py (the
// viewer benchmark's full or small case as x11vnc sends it), the Replay
// benchmarks run all of its rectangles in order on one framebuffer and one
// stream per round and report the time per rectangle: the whole decode, our
// inflate alone, zlib's inflate of the same stream, and the tile decoding of
// the inflated bytes alone.
// velmo-bench-libs: z
#include <benchmark/benchmark.h>
#include <zlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <algorithm>
#include <stdint.h>
#include <random>
#include <string>
#include <vector>
#include "../tests/support/RfbCapture.h"
#include "VRemoteFramebuffer.h"
#include "VRfbEncodings.h"
#include "VZlib.h"

using namespace velmo;

namespace {

constexpr int kW = 1920, kH = 1080;

// Windows, text-like strokes and a gradient wallpaper.
const std::vector<uint8_t>& Desktop() {
  static std::vector<uint8_t> img = [] {
    std::vector<uint8_t> p(size_t(kW) * kH * 4);
    std::mt19937 rng(5);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        uint8_t* d = &p[(size_t(y) * kW + x) * 4];
        bool window = x > 200 && x < 1400 && y > 100 && y < 900;
        uint8_t v = window ? 240 : uint8_t(40 + y / 9);
        if (window && (y / 14) % 2 == 0 && (rng() % 5) == 0) v = 20;  // text
        d[0] = v;
        d[1] = uint8_t(window ? v : v + 20);
        d[2] = uint8_t(window ? v : 90);
        d[3] = 255;
      }
    return p;
  }();
  return img;
}

void BM_RfbDecodeRaw(benchmark::State& state) {
  const auto& img = Desktop();
  VRemoteFramebuffer fb;
  fb.Reset(kW, kH);
  VRfbPixelFormat f;
  for (auto _ : state) {
    bool ok = RfbDecodeRaw(fb, 0, 0, kW, kH, f, img.data(), int(img.size()));
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(img.size()));
}

void BM_Memcpy(benchmark::State& state) {
  const auto& img = Desktop();
  std::vector<uint8_t> dst(img.size());
  for (auto _ : state) {
    memcpy(dst.data(), img.data(), img.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(img.size()));
}

// The recorded frame's ZRLE payload (without its length field).
const std::vector<uint8_t>& ZrleFrame() {
  static std::vector<uint8_t> frame = [] {
    std::string here = __FILE__;
    std::string path = here.substr(0, here.rfind('/')) +
                       "/../tests/Remote/captures/x11vnc-zrle-desktop-1920x1080.rfbcap";
    std::vector<uint8_t> file;
    RfbCapture cap;
    if (!ReadFileBytes(path, file) || !ParseRfbCapture(file, cap)) return std::vector<uint8_t>();
    for (const auto& r : cap.rects)
      if (r.encoding == 16 && r.w == kW && r.h == kH) return r.payload;
    return std::vector<uint8_t>();
  }();
  return frame;
}

// The picture bench/viewer/pump.c paints as frame n (without its barcode).
std::vector<uint32_t> PumpPicture(unsigned n) {
  std::vector<uint32_t> px(size_t(kW) * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      unsigned r = unsigned(x / 2 + n * 9) & 255;
      unsigned g = unsigned(y / 2 + n * 5) & 255;
      unsigned b = (unsigned((x / 8) ^ (y / 8)) * 37 + n * 3) & 255;
      if (((x + n) % 64) < 2 || ((y + n) % 48) < 2) r = g = b = 32;
      px[size_t(y) * kW + x] = r << 16 | g << 8 | b;
    }
  return px;
}

void PutCPixel(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v >> 16));
}

void PutRunLength(std::vector<uint8_t>& out, int run) {
  for (run -= 1; run >= 255; run -= 255) out.push_back(255);
  out.push_back(uint8_t(run));
}

// One 64x64 (or edge) tile in the smallest subencoding, 3-byte CPIXELs.
void EncodeTile(const uint32_t* px, int tw, int th, std::vector<uint8_t>& out) {
  std::vector<uint32_t> t;
  for (int r = 0; r < th; ++r) t.insert(t.end(), px + size_t(r) * kW, px + size_t(r) * kW + tw);
  std::vector<uint32_t> palette;
  std::vector<std::pair<uint32_t, int>> runs;
  for (uint32_t v : t) {
    if (palette.size() <= 127 && std::find(palette.begin(), palette.end(), v) == palette.end()) palette.push_back(v);
    if (!runs.empty() && runs.back().first == v) ++runs.back().second;
    else runs.push_back({v, 1});
  }
  auto index = [&](uint32_t v) { return int(std::find(palette.begin(), palette.end(), v) - palette.begin()); };
  size_t p = palette.size();
  if (p == 1) {
    out.push_back(1);
    PutCPixel(out, palette[0]);
    return;
  }
  size_t raw = t.size() * 3, plain = 0, palRle = SIZE_MAX, packed = SIZE_MAX;
  for (auto& r : runs) {
    plain += 3 + size_t((r.second - 1) / 255 + 1);
    if (p <= 127) palRle = (palRle == SIZE_MAX ? 3 * p : palRle) + (r.second == 1 ? 1 : 1 + size_t((r.second - 1) / 255 + 1));
  }
  int bits = p <= 2 ? 1 : p <= 4 ? 2 : 4;
  if (p <= 16) packed = 3 * p + size_t((tw * bits + 7) / 8) * th;
  size_t best = std::min({raw, plain, palRle, packed});
  if (best == raw) {
    out.push_back(0);
    for (uint32_t v : t) PutCPixel(out, v);
  } else if (best == packed) {
    out.push_back(uint8_t(p));
    for (uint32_t v : palette) PutCPixel(out, v);
    for (int r = 0; r < th; ++r) {
      int acc = 0, used = 0;
      for (int c = 0; c < tw; ++c) {
        acc = acc << bits | index(t[size_t(r) * tw + c]);
        used += bits;
        if (used == 8) out.push_back(uint8_t(acc)), acc = 0, used = 0;
      }
      if (used) out.push_back(uint8_t(acc << (8 - used)));
    }
  } else if (best == palRle) {
    out.push_back(uint8_t(128 + p));
    for (uint32_t v : palette) PutCPixel(out, v);
    for (auto& r : runs) {
      out.push_back(uint8_t(index(r.first) | (r.second > 1 ? 128 : 0)));
      if (r.second > 1) PutRunLength(out, r.second);
    }
  } else {
    out.push_back(128);
    for (auto& r : runs) {
      PutCPixel(out, r.first);
      PutRunLength(out, r.second);
    }
  }
}

// The moving picture's frame 1 as one ZRLE rectangle: tiles deflated by zlib
// at level 6 and flushed, as a ZRLE server's stream sends a rectangle.
const std::vector<uint8_t>& PumpFrame() {
  static std::vector<uint8_t> frame = [] {
    std::vector<uint32_t> px = PumpPicture(1);
    std::vector<uint8_t> tiles;
    for (int ty = 0; ty < kH; ty += 64)
      for (int tx = 0; tx < kW; tx += 64)
        EncodeTile(&px[size_t(ty) * kW + tx], std::min(64, kW - tx), std::min(64, kH - ty), tiles);
    z_stream s = {};
    deflateInit(&s, 6);
    std::vector<uint8_t> out(deflateBound(&s, uLong(tiles.size())) + 64);
    s.next_in = tiles.data();
    s.avail_in = uInt(tiles.size());
    s.next_out = out.data();
    s.avail_out = uInt(out.size());
    deflate(&s, Z_SYNC_FLUSH);
    out.resize(out.size() - s.avail_out);
    deflateEnd(&s);
    return out;
  }();
  return frame;
}

const std::vector<uint8_t>& ZrleCase(int which) { return which == 0 ? ZrleFrame() : PumpFrame(); }

void BM_RfbDecodeZrle(benchmark::State& state) {
  const auto& z = ZrleCase(int(state.range(0)));
  if (z.empty()) {
    state.SkipWithError("the recorded frame is missing");
    return;
  }
  VRemoteFramebuffer fb;
  VRfbPixelFormat f;
  for (auto _ : state) {
    state.PauseTiming();
    fb.Reset(kW, kH);
    state.ResumeTiming();
    bool ok = RfbDecodeZrle(fb, 0, 0, kW, kH, f, z.data(), int(z.size()));
    if (!ok) state.SkipWithError("decode failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}

void BM_ZlibInflateZrle(benchmark::State& state) {
  const auto& z = ZrleCase(int(state.range(0)));
  std::vector<uint8_t> out(size_t(kW) * kH * 6 + 65536);
  for (auto _ : state) {
    z_stream s = {};
    inflateInit(&s);
    s.next_in = const_cast<uint8_t*>(z.data());
    s.avail_in = uInt(z.size());
    s.next_out = out.data();
    s.avail_out = uInt(out.size());
    int rc = inflate(&s, Z_SYNC_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) state.SkipWithError("inflate failed");
    inflateEnd(&s);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}

// The recording named by VELMO_ZRLE_CAPTURE and its tiles as inflated (by
// zlib); empty when unset or unreadable.
struct Replay {
  RfbCapture cap;
  std::vector<std::vector<uint8_t>> tiles;
  size_t compressed = 0, inflated = 0;
};

const Replay& Recorded() {
  static Replay r = [] {
    Replay r;
    const char* path = getenv("VELMO_ZRLE_CAPTURE");
    std::vector<uint8_t> file;
    if (!path || !ReadFileBytes(path, file) || !ParseRfbCapture(file, r.cap)) return Replay();
    z_stream s = {};
    inflateInit(&s);
    std::vector<uint8_t> out(size_t(r.cap.width) * r.cap.height * 6 + 65536);
    for (const auto& rect : r.cap.rects) {
      s.next_in = const_cast<uint8_t*>(rect.payload.data());
      s.avail_in = uInt(rect.payload.size());
      s.next_out = out.data();
      s.avail_out = uInt(out.size());
      int rc = inflate(&s, Z_SYNC_FLUSH);
      if ((rc != Z_OK && rc != Z_STREAM_END) || s.avail_in) return Replay();
      r.tiles.emplace_back(out.data(), out.data() + (out.size() - s.avail_out));
      r.compressed += rect.payload.size();
      r.inflated += r.tiles.back().size();
    }
    inflateEnd(&s);
    return r;
  }();
  return r;
}

bool ReplayMissing(benchmark::State& state, const Replay& r) {
  if (!r.cap.rects.empty()) return false;
  state.SkipWithError("VELMO_ZRLE_CAPTURE names no readable recording");
  return true;
}

void ReplayCounters(benchmark::State& state, const Replay& r) {
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(r.cap.rects.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(r.inflated));
  state.counters["compressedMB"] = double(r.compressed) / 1e6;
}

void BM_ReplayZrle(benchmark::State& state) {
  const Replay& r = Recorded();
  if (ReplayMissing(state, r)) return;
  VRemoteFramebuffer fb;
  VRfbPixelFormat f;
  for (auto _ : state) {
    state.PauseTiming();
    fb.Reset(r.cap.width, r.cap.height);
    state.ResumeTiming();
    for (const auto& rect : r.cap.rects)
      if (!RfbDecodeZrle(fb, rect.x, rect.y, rect.w, rect.h, f, rect.payload.data(), int(rect.payload.size())))
        state.SkipWithError("decode failed");
  }
  ReplayCounters(state, r);
  // The picture's fingerprint, to compare builds: FNV-1a of the pixels.
  uint32_t h = 2166136261u;
  for (uint32_t i = 0; i < fb.pixels.Size(); ++i) h = (h ^ fb.pixels.Data()[i]) * 16777619u;
  fprintf(stderr, "picture %08x\n", h);
}

void BM_ReplayInflate(benchmark::State& state) {
  const Replay& r = Recorded();
  if (ReplayMissing(state, r)) return;
  for (auto _ : state) {
    VZlibStream z;
    for (size_t i = 0; i < r.cap.rects.size(); ++i) {
      const auto& p = r.cap.rects[i].payload;
      const uint8_t* out = nullptr;
      int n = 0;
      if (!z.InflateView(p.data(), int(p.size()), int64_t(r.tiles[i].size()) + 65536, &out, &n) ||
          size_t(n) != r.tiles[i].size())
        state.SkipWithError("inflate failed");
    }
  }
  ReplayCounters(state, r);
}

void BM_ReplayZlibInflate(benchmark::State& state) {
  const Replay& r = Recorded();
  if (ReplayMissing(state, r)) return;
  std::vector<uint8_t> out(size_t(r.cap.width) * r.cap.height * 6 + 65536);
  for (auto _ : state) {
    z_stream s = {};
    inflateInit(&s);
    for (const auto& rect : r.cap.rects) {
      s.next_in = const_cast<uint8_t*>(rect.payload.data());
      s.avail_in = uInt(rect.payload.size());
      s.next_out = out.data();
      s.avail_out = uInt(out.size());
      int rc = inflate(&s, Z_SYNC_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END) state.SkipWithError("inflate failed");
    }
    inflateEnd(&s);
  }
  ReplayCounters(state, r);
}

void BM_ReplayTiles(benchmark::State& state) {
  const Replay& r = Recorded();
  if (ReplayMissing(state, r)) return;
  VRemoteFramebuffer fb;
  VRfbPixelFormat f;
  fb.Reset(r.cap.width, r.cap.height);
  for (auto _ : state) {
    for (size_t i = 0; i < r.cap.rects.size(); ++i) {
      const auto& rect = r.cap.rects[i];
      const auto& t = r.tiles[i];
      if (t.empty()) continue;
      if (!RfbValidateZrleTiles(rect.w, rect.h, t.data(), int(t.size()), 3) ||
          !RfbDecodeZrleTiles(fb, rect.x, rect.y, rect.w, rect.h, f, t.data(), int(t.size()), 3))
        state.SkipWithError("tiles failed");
    }
  }
  ReplayCounters(state, r);
}

BENCHMARK(BM_ReplayZrle);
BENCHMARK(BM_ReplayInflate);
BENCHMARK(BM_ReplayZlibInflate);
BENCHMARK(BM_ReplayTiles);
BENCHMARK(BM_RfbDecodeRaw);
BENCHMARK(BM_Memcpy);
BENCHMARK(BM_RfbDecodeZrle)->Arg(0)->Arg(1);
BENCHMARK(BM_ZlibInflateZrle)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
