// DEFLATE, zlib streams and PNG encoding against zlib and libpng, in one run.
// Corpus: the Markdown documents of the shared folder, a generated 1920x1080 desktop-like RGBA
// image and its PNG-filtered scanlines. Each pair reports MB/s of
// uncompressed data; the deflate pairs also report the compressed size.
// velmo-bench-libs: z png
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <png.h>
#include <zlib.h>
#include <string.h>
#include <fstream>
#include <random>
#include <string>
#include <vector>
#include "VInflate.h"
#include "VPngFile.h"
#include "VZlib.h"

using namespace velmo;

namespace {

std::string SourceDir() {
  std::string f = __FILE__;
  return f.substr(0, f.rfind('/')) + "/..";
}

const std::vector<uint8_t>& TextCorpus() {
  static std::vector<uint8_t> text = [] {
    std::vector<uint8_t> all;
    // The shared folder sits beside the checkout (or beside its worktree folder).
    for (const char* up : {"/../shared", "/../../shared"}) {
      std::error_code ec;
      std::filesystem::path dir = SourceDir() + up;
      std::vector<std::filesystem::path> docs;
      for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
           !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file() && it->path().extension() == ".md") docs.push_back(it->path());
      }
      std::sort(docs.begin(), docs.end());
      for (const auto& doc : docs) {
        std::ifstream f(doc, std::ios::binary);
        all.insert(all.end(), std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
      }
      if (!all.empty()) break;
    }
    if (all.empty()) {  // no shared folder: a synthetic text of the same kind
      std::mt19937 rng(1);
      static const char* words[] = {"the ", "remote ", "desktop ", "server ", "decoder ", "`VBytes` ",
                                    "returns ", "false ", "when ", "\n- ", "bytes ", "of "};
      while (all.size() < 2000000) {
        const char* w = words[rng() % 12];
        all.insert(all.end(), w, w + strlen(w));
      }
    }
    return all;
  }();
  return text;
}

constexpr int kW = 1920, kH = 1080;

// Flat panels, gradients, small text-like glyph rows and a noisy photo region.
const std::vector<uint8_t>& DesktopImage() {
  static std::vector<uint8_t> img = [] {
    std::vector<uint8_t> p((size_t)kW * kH * 4);
    std::mt19937 rng(7);
    for (int y = 0; y < kH; y++)
      for (int x = 0; x < kW; x++) {
        uint8_t* d = &p[((size_t)y * kW + x) * 4];
        uint8_t r, g, b;
        if (y < 40) {  // title bar
          r = 32; g = 34; b = 40;
        } else if (x < 300) {  // side panel with text rows
          bool glyph = (y % 20) < 12 && (x % 9) < 6 && ((x * 7 + y * 13) % 11) < 5;
          r = g = b = glyph ? 30 : 245;
        } else if (y < 500) {  // gradient
          r = (uint8_t)(x * 255 / kW);
          g = (uint8_t)(y * 255 / 500);
          b = 160;
        } else if (x > 1200 && y > 600) {  // photo
          int base = (x / 3 + y / 2) % 200;
          r = (uint8_t)(base + rng() % 40);
          g = (uint8_t)(base / 2 + rng() % 40);
          b = (uint8_t)(100 + rng() % 60);
        } else {  // window content: flat with borders
          bool border = (x % 400) < 2 || (y % 300) < 2;
          r = border ? 180 : 250;
          g = border ? 180 : 250;
          b = border ? 190 : 252;
        }
        d[0] = r; d[1] = g; d[2] = b; d[3] = 255;
      }
    return p;
  }();
  return img;
}

const std::vector<uint8_t>& FilteredImage() {
  static std::vector<uint8_t> f = [] {
    const auto& img = DesktopImage();
    VBytes px(img.data(), (uint32_t)img.size());
    VBytes out = PngFilterImage(px, kW * 4, kH, 4);
    return std::vector<uint8_t>(out.Data(), out.Data() + out.Size());
  }();
  return f;
}

const std::vector<uint8_t>& Corpus(int which) { return which == 0 ? TextCorpus() : FilteredImage(); }

std::vector<uint8_t> ZlibCompressRef(const std::vector<uint8_t>& in, int level) {
  uLongf len = compressBound(in.size());
  std::vector<uint8_t> out(len);
  compress2(out.data(), &len, in.data(), in.size(), level);
  out.resize(len);
  return out;
}

void Inflate_Ours(benchmark::State& st) {
  const auto& in = Corpus((int)st.range(0));
  auto z = ZlibCompressRef(in, 6);
  for (auto _ : st) {
    VBytes out = ZlibDecompress(z.data(), (int)z.size(), 0);
    benchmark::DoNotOptimize(out.Data());
    if (out.Size() != in.size()) st.SkipWithError("size");
  }
  st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)in.size());
}

void Inflate_Zlib(benchmark::State& st) {
  const auto& in = Corpus((int)st.range(0));
  auto z = ZlibCompressRef(in, 6);
  std::vector<uint8_t> out(in.size());
  for (auto _ : st) {
    uLongf len = out.size();
    uncompress(out.data(), &len, z.data(), z.size());
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)in.size());
}

// Segments of 4 to 64 KiB flushed with Z_SYNC_FLUSH, as an RFB server sends them.
struct Segments {
  std::vector<std::vector<uint8_t>> z;
  std::vector<size_t> plain;
  size_t total = 0;
};

const Segments& StreamSegments(int which) {
  static Segments cache[2];
  Segments& s = cache[which];
  if (!s.z.empty()) return s;
  const auto& in = Corpus(which);
  z_stream zs{};
  deflateInit(&zs, 6);
  std::mt19937 rng(3);
  std::vector<uint8_t> buf(200 * 1024);
  for (size_t pos = 0; pos < in.size();) {
    size_t n = std::min(in.size() - pos, (size_t)(4096 + rng() % (60 * 1024)));
    zs.next_in = const_cast<Bytef*>(in.data() + pos);
    zs.avail_in = (uInt)n;
    zs.next_out = buf.data();
    zs.avail_out = (uInt)buf.size();
    deflate(&zs, Z_SYNC_FLUSH);
    s.z.emplace_back(buf.data(), zs.next_out);
    s.plain.push_back(n);
    pos += n;
  }
  deflateEnd(&zs);
  s.total = in.size();
  return s;
}

void InflateStream_Ours(benchmark::State& st) {
  const Segments& s = StreamSegments((int)st.range(0));
  for (auto _ : st) {
    VZlibStream rx;
    for (size_t i = 0; i < s.z.size(); i++) {
      VBytes out;
      if (!rx.Inflate(s.z[i].data(), (int)s.z[i].size(), out, s.plain[i] + 64)) st.SkipWithError("inflate");
      benchmark::DoNotOptimize(out.Data());
    }
  }
  st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)s.total);
}

void InflateStream_Zlib(benchmark::State& st) {
  const Segments& s = StreamSegments((int)st.range(0));
  std::vector<uint8_t> out(70 * 1024);
  for (auto _ : st) {
    z_stream zs{};
    inflateInit(&zs);
    for (size_t i = 0; i < s.z.size(); i++) {
      zs.next_in = const_cast<Bytef*>(s.z[i].data());
      zs.avail_in = (uInt)s.z[i].size();
      zs.next_out = out.data();
      zs.avail_out = (uInt)out.size();
      inflate(&zs, Z_SYNC_FLUSH);
      benchmark::DoNotOptimize(out.data());
    }
    inflateEnd(&zs);
  }
  st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)s.total);
}

void Deflate_Ours(benchmark::State& st) {
  const auto& in = Corpus((int)st.range(0));
  int level = (int)st.range(1);
  size_t size = 0;
  for (auto _ : st) {
    VBytes z = ZlibCompressLevel(in.data(), (int)in.size(), level);
    size = z.Size();
    benchmark::DoNotOptimize(z.Data());
  }
  st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)in.size());
  st.counters["out_bytes"] = (double)size;
}

void Deflate_Zlib(benchmark::State& st) {
  const auto& in = Corpus((int)st.range(0));
  int level = (int)st.range(1);
  size_t size = 0;
  for (auto _ : st) {
    auto z = ZlibCompressRef(in, level);
    size = z.size();
    benchmark::DoNotOptimize(z.data());
  }
  st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)in.size());
  st.counters["out_bytes"] = (double)size;
}

void PngEncode_Ours(benchmark::State& st) {
  const auto& img = DesktopImage();
  VBytes px(img.data(), (uint32_t)img.size());
  size_t size = 0;
  for (auto _ : st) {
    VPngFile png;
    // Timed only: the unit tests check the result.
    (void)png.SetPixels(kW, kH, 6, 8, px);
    VBytes file = png.SaveToBuffer();
    size = file.Size();
    benchmark::DoNotOptimize(file.Data());
  }
  st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)img.size());
  st.counters["out_bytes"] = (double)size;
}

void PngWrite(png_structp p, png_bytep data, png_size_t n) {
  auto* out = (std::vector<uint8_t>*)png_get_io_ptr(p);
  out->insert(out->end(), data, data + n);
}
void PngFlush(png_structp) {}

void PngEncode_Libpng(benchmark::State& st) {
  const auto& img = DesktopImage();
  size_t size = 0;
  std::vector<png_bytep> rows(kH);
  for (int y = 0; y < kH; y++) rows[y] = const_cast<png_bytep>(img.data() + (size_t)y * kW * 4);
  for (auto _ : st) {
    std::vector<uint8_t> out;
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    png_set_write_fn(p, &out, PngWrite, PngFlush);
    png_set_IHDR(p, info, kW, kH, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(p, info);
    png_write_image(p, rows.data());
    png_write_end(p, info);
    png_destroy_write_struct(&p, &info);
    size = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)img.size());
  st.counters["out_bytes"] = (double)size;
}

const std::vector<uint8_t>& EncodedDesktop() {
  static std::vector<uint8_t> file = [] {
    const auto& img = DesktopImage();
    VPngFile png;
    (void)png.SetPixels(kW, kH, 6, 8, VBytes(img.data(), (uint32_t)img.size()));
    VBytes b = png.SaveToBuffer();
    return std::vector<uint8_t>(b.Data(), b.Data() + b.Size());
  }();
  return file;
}

void PngDecode_Ours(benchmark::State& st) {
  const auto& file = EncodedDesktop();
  for (auto _ : st) {
    VPngFile png;
    (void)png.LoadFromMemory(file.data(), file.size());
    VBytes rgba = png.ToRgbaBytes();
    if (rgba.Size() != (uint32_t)kW * kH * 4) st.SkipWithError("decode");
    benchmark::DoNotOptimize(rgba.Data());
  }
  st.SetBytesProcessed((int64_t)st.iterations() * kW * kH * 4);
}

struct MemReader {
  const std::vector<uint8_t>* data;
  size_t pos;
};
void PngRead(png_structp p, png_bytep out, png_size_t n) {
  auto* r = (MemReader*)png_get_io_ptr(p);
  memcpy(out, r->data->data() + r->pos, n);
  r->pos += n;
}

void PngDecode_Libpng(benchmark::State& st) {
  const auto& file = EncodedDesktop();
  std::vector<uint8_t> out((size_t)kW * kH * 4);
  std::vector<png_bytep> rows(kH);
  for (int y = 0; y < kH; y++) rows[y] = out.data() + (size_t)y * kW * 4;
  for (auto _ : st) {
    MemReader r{&file, 0};
    png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    png_set_read_fn(p, &r, PngRead);
    png_read_info(p, info);
    png_read_update_info(p, info);
    png_read_image(p, rows.data());
    png_destroy_read_struct(&p, &info, nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed((int64_t)st.iterations() * kW * kH * 4);
}

}  // namespace

// range(0): 0 text, 1 filtered image scanlines.
BENCHMARK(Inflate_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Inflate_Zlib)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(InflateStream_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(InflateStream_Zlib)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Deflate_Ours)->ArgsProduct({{0, 1}, {1, 6, 9}})->Unit(benchmark::kMillisecond);
BENCHMARK(Deflate_Zlib)->ArgsProduct({{0, 1}, {1, 6, 9}})->Unit(benchmark::kMillisecond);
BENCHMARK(PngEncode_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(PngEncode_Libpng)->Unit(benchmark::kMillisecond);
BENCHMARK(PngDecode_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(PngDecode_Libpng)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
