// The PNG reader and writer against libpng, pngcheck, PIL and a python
// rendition of the filter choice (oracles only).
// velmo-test-libs: png z
#include <gtest/gtest.h>
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>
#include <random>
#include "DeflateTestUtil.h"
#include "PeakMemory.h"
#include "PngTestUtil.h"
#include "VDecodeImage.h"
#include "VPngFile.h"
#include "VZlib.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, size_t), void (*free_hook)(const volatile void*));
#define VELMO_HAVE_ALLOC_HOOKS 1
#endif

using namespace velmo;
using namespace png_test;
using deflate_test::ToVec;

namespace {

bool Shell(const std::string& cmd) {
  int r = system(cmd.c_str());
  return r != -1 && WIFEXITED(r) && WEXITSTATUS(r) == 0;
}

bool HaveTool(const char* name) { return Shell(std::string("command -v ") + name + " >/dev/null 2>&1"); }

std::string TempPath(const std::string& name) {
  const char* dir = getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/velmo_png_" + std::to_string(getpid()) + "_" + name;
}

void WriteFile(const std::string& path, const VBytes& b) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(b.Data(), 1, b.Size(), f);
  fclose(f);
}

struct Reader {
  const std::vector<uint8_t>* data;
  size_t pos;
};

void ReadCallback(png_structp p, png_bytep out, png_size_t n) {
  Reader* r = (Reader*)png_get_io_ptr(p);
  if (r->pos + n > r->data->size()) png_error(p, "short read");
  memcpy(out, r->data->data() + r->pos, n);
  r->pos += n;
}

// libpng to RGBA8: expand, strip_16, gray_to_rgb, tRNS_to_alpha, add_alpha.
bool LibpngRgba(const std::vector<uint8_t>& file, std::vector<uint8_t>& out, uint32_t& w, uint32_t& h) {
  png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(p);
  Reader r{&file, 0};
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(p))) {
    png_destroy_read_struct(&p, &info, nullptr);
    return false;
  }
  png_set_read_fn(p, &r, ReadCallback);
  png_read_info(p, info);
  w = png_get_image_width(p, info);
  h = png_get_image_height(p, info);
  png_set_expand(p);
  png_set_strip_16(p);
  png_set_gray_to_rgb(p);
  png_set_tRNS_to_alpha(p);
  png_set_add_alpha(p, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(p);
  png_read_update_info(p, info);
  out.assign((size_t)w * h * 4, 0);
  rows.resize(h);
  for (uint32_t y = 0; y < h; y++) rows[y] = out.data() + (size_t)y * w * 4;
  png_read_image(p, rows.data());  // the trailing chunks are not needed (IEND may be missing)
  png_destroy_read_struct(&p, &info, nullptr);
  return true;
}

// A desktop-like picture: panels, a gradient, glyph rows, noise.
std::vector<uint8_t> Picture(uint32_t w, uint32_t h, int channels, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> px((size_t)w * h * channels);
  for (uint32_t y = 0; y < h; y++)
    for (uint32_t x = 0; x < w; x++) {
      uint8_t* d = &px[((size_t)y * w + x) * channels];
      for (int c = 0; c < channels; c++) {
        uint8_t v;
        if (y < h / 5) v = (uint8_t)(40 + c);
        else if (x < w / 4) v = ((y % 10) < 6 && (x % 7) < 4) ? 20 : 240;
        else if (y < h / 2) v = (uint8_t)(x * 3 + y * c);
        else v = (uint8_t)rng();
        d[c] = v;
      }
      if (channels == 4) d[3] = (uint8_t)(y < h / 2 ? 255 : 128 + rng() % 128);
    }
  return px;
}

}  // namespace

TEST(PngOracle, FixturesMatchLibpng) {
  auto fixtures = Fixtures();
  if (fixtures.empty()) GTEST_SKIP() << "no fixtures";
  int compared = 0;
  for (const Fixture& f : fixtures) {
    if (f.flags.find('v') == std::string::npos || f.flags.find('p') != std::string::npos) continue;
    std::vector<uint8_t> file = ReadAll(FixtureDir() + "/" + f.name + ".png");
    std::vector<uint8_t> ref;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(LibpngRgba(file, ref, w, h)) << f.name;
    VPngFile png;
    ASSERT_TRUE(png.LoadFromMemory(file.data(), file.size())) << f.name;
    ASSERT_EQ(ToVec(png.ToRgbaBytes()), ref) << f.name;
    // The script's own expectation agrees with libpng too.
    EXPECT_EQ(ReadAll(FixtureDir() + "/" + f.name + ".rgba"), ref) << f.name;
    compared++;
  }
  EXPECT_GT(compared, 150);
}

TEST(PngOracle, FixturesPassPngcheck) {
  if (!HaveTool("pngcheck")) GTEST_SKIP() << "pngcheck not installed";
  auto fixtures = Fixtures();
  if (fixtures.empty()) GTEST_SKIP() << "no fixtures";
  std::string list;
  for (const Fixture& f : fixtures)
    if (f.flags.find('c') != std::string::npos) list += " '" + FixtureDir() + "/" + f.name + ".png'";
  EXPECT_TRUE(Shell("pngcheck -q" + list + " >/dev/null"));
}

TEST(PngOracle, WrittenFilesReadEverywhere) {
  bool pngcheck = HaveTool("pngcheck");
  bool pil = Shell("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1");
  struct Shape {
    uint32_t w, h;
    int type;
  } shapes[] = {{1, 1, 6}, {3, 5, 2}, {17, 9, 6}, {200, 120, 6}, {131, 77, 2}, {640, 4, 6}};
  int i = 0;
  for (const Shape& s : shapes) {
    int ch = s.type == 6 ? 4 : 3;
    std::vector<uint8_t> px = Picture(s.w, s.h, ch, (uint32_t)(s.w * 31 + s.h));
    VPngFile png;
    ASSERT_TRUE(png.SetPixels(s.w, s.h, s.type, 8, VBytes(px.data(), (uint32_t)px.size())));
    VBytes file = png.SaveToBuffer();
    std::vector<uint8_t> bytes = ToVec(file);
    std::vector<uint8_t> ref;
    uint32_t w, h;
    ASSERT_TRUE(LibpngRgba(bytes, ref, w, h));
    ASSERT_EQ(ref, ToVec(png.ToRgbaBytes()));
    std::string path = TempPath("w" + std::to_string(i++) + ".png");
    WriteFile(path, file);
    if (pngcheck) {
      EXPECT_TRUE(Shell("pngcheck -v '" + path + "' >/dev/null")) << path;
    }
    if (pil) {
      std::string raw = path + ".rgba";
      std::vector<uint8_t> expect = ToVec(png.ToRgbaBytes());
      FILE* f = fopen(raw.c_str(), "wb");
      fwrite(expect.data(), 1, expect.size(), f);
      fclose(f);
      EXPECT_TRUE(Shell("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                        "im = Image.open(sys.argv[1]).convert('RGBA'); "
                        "sys.exit(0 if im.tobytes() == open(sys.argv[2], 'rb').read() else 1)\" '" +
                        path + "' '" + raw + "'"))
          << path;
      unlink(raw.c_str());
    }
    unlink(path.c_str());
  }
}

TEST(PngOracle, FilterChoiceMatchesPython) {
  if (!Shell("/usr/bin/python3 -c 'import zlib' >/dev/null 2>&1")) GTEST_SKIP() << "python3 missing";
  std::vector<std::string> paths;
  struct Shape {
    uint32_t w, h;
    int type;
  } shapes[] = {{50, 40, 6}, {33, 21, 2}, {1, 9, 6}, {257, 3, 2}};
  int i = 0;
  for (const Shape& s : shapes) {
    int ch = s.type == 6 ? 4 : 3;
    std::vector<uint8_t> px = Picture(s.w, s.h, ch, (uint32_t)(s.h * 7 + s.w));
    VPngFile png;
    ASSERT_TRUE(png.SetPixels(s.w, s.h, s.type, 8, VBytes(px.data(), (uint32_t)px.size())));
    std::string path = TempPath("f" + std::to_string(i++) + ".png");
    WriteFile(path, png.SaveToBuffer());
    paths.push_back(path);
  }
  // python: inflate the IDAT, unfilter, re-choose every row's filter by the
  // minimum sum of absolute signed bytes (ties to the lower type) and compare.
  std::string script = TempPath("check.py");
  FILE* f = fopen(script.c_str(), "w");
  fputs(
      "import sys, struct, zlib\n"
      "def paeth(a, b, c):\n"
      "    p = a + b - c; pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)\n"
      "    return a if pa <= pb and pa <= pc else (b if pb <= pc else c)\n"
      "for path in sys.argv[1:]:\n"
      "    d = open(path, 'rb').read(); pos = 8; idat = b''\n"
      "    while pos < len(d):\n"
      "        n, t = struct.unpack('>I4s', d[pos:pos+8])\n"
      "        if t == b'IHDR': w, h, depth, ct = struct.unpack('>IIBB', d[pos+8:pos+18])\n"
      "        if t == b'IDAT': idat += d[pos+8:pos+8+n]\n"
      "        pos += 12 + n\n"
      "    bpp = 4 if ct == 6 else 3; rb = w * bpp; raw = zlib.decompress(idat)\n"
      "    prior = bytes(rb)\n"
      "    for y in range(h):\n"
      "        ft = raw[y*(rb+1)]; f = raw[y*(rb+1)+1:(y+1)*(rb+1)]; cur = bytearray(rb)\n"
      "        for i in range(rb):\n"
      "            a = cur[i-bpp] if i >= bpp else 0; b = prior[i]; c = prior[i-bpp] if i >= bpp else 0\n"
      "            cur[i] = (f[i] + (0, a, b, (a+b)//2, paeth(a, b, c))[ft]) & 255\n"
      "        best, bs = 0, None\n"
      "        for t in range(5):\n"
      "            s = 0\n"
      "            for i in range(rb):\n"
      "                a = cur[i-bpp] if i >= bpp else 0; b = prior[i]; c = prior[i-bpp] if i >= bpp else 0\n"
      "                v = (cur[i] - (0, a, b, (a+b)//2, paeth(a, b, c))[t]) & 255\n"
      "                s += v if v < 128 else 256 - v\n"
      "            if bs is None or s < bs: best, bs = t, s\n"
      "        if best != ft: print(path, y, ft, best); sys.exit(1)\n"
      "        prior = bytes(cur)\n",
      f);
  fclose(f);
  std::string cmd = "/usr/bin/python3 '" + script + "'";
  for (const auto& p : paths) cmd += " '" + p + "'";
  EXPECT_TRUE(Shell(cmd));
  for (const auto& p : paths) unlink(p.c_str());
  unlink(script.c_str());
}

#ifdef VELMO_HAVE_ALLOC_HOOKS
namespace {
size_t g_largest = 0;
bool g_tracking = false;
void OnMalloc(const volatile void*, size_t size) {
  if (g_tracking && size > g_largest) g_largest = size;
}
void OnFree(const volatile void*) {}
}  // namespace
#endif

TEST(PngOracle, InterlacedBombAllocatesBelowTheCap) {
#ifndef VELMO_HAVE_ALLOC_HOOKS
  GTEST_SKIP() << "allocation hooks need the AddressSanitizer build";
#else
  std::vector<uint8_t> zeros(100u << 20, 0);
  VBytes z = ZlibCompressLevel(zeros.data(), (int)zeros.size(), 1);
  zeros = std::vector<uint8_t>();
  std::vector<uint8_t> file = Join({Signature(), Ihdr(64, 64, 8, 6, 1), Chunk("IDAT", ToVec(z)), Chunk("IEND", {})});
  std::vector<uint8_t> huge = Join({Signature(), Ihdr(30000, 30000, 8, 6, 1), Chunk("IDAT", {0x78, 0x9c, 3, 0, 0, 0, 0, 1}),
                                    Chunk("IEND", {})});
  __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
  for (const auto* f : {&file, &huge}) {
    VPngFile png;
    ASSERT_TRUE(png.LoadFromMemory(f->data(), f->size()));
    g_largest = 0;
    g_tracking = true;
    EXPECT_FALSE(png.DecodePixels());
    g_tracking = false;
    EXPECT_EQ(png.ErrorCode(), 6);
    // 64 * 64 * 4 plus the filter bytes of the seven passes: 16,640 bytes.
    EXPECT_LE(g_largest, (size_t)(f == &file ? 16640 + 64 : 4096)) << png.ErrorText().Data();
  }
#endif
}

namespace {

void WriteCallback(png_structp p, png_bytep data, png_size_t n) {
  auto* out = (std::vector<uint8_t>*)png_get_io_ptr(p);
  out->insert(out->end(), data, data + n);
}
void FlushCallback(png_structp) {}

// A file written by libpng from raw rows (samples packed as in the file),
// with every filter allowed and IDAT chunks of at most idatSize bytes.
std::vector<uint8_t> LibpngWrite(uint32_t w, uint32_t h, int depth, int colour, int interlace,
                                 const std::vector<uint8_t>& raw, size_t rowBytes, size_t idatSize) {
  std::vector<uint8_t> out;
  png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(p);
  if (setjmp(png_jmpbuf(p))) {
    png_destroy_write_struct(&p, &info);
    return {};
  }
  png_set_write_fn(p, &out, WriteCallback, FlushCallback);
  png_set_compression_buffer_size(p, idatSize);
  png_set_filter(p, 0, PNG_ALL_FILTERS);
  png_set_IHDR(p, info, w, h, depth, colour, interlace, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color palette[256];
  png_byte alpha[256];
  for (int i = 0; i < 256; i++) {
    palette[i] = png_color{(png_byte)i, (png_byte)(255 - i), (png_byte)(i * 7)};
    alpha[i] = (png_byte)(i * 3);
  }
  if (colour == PNG_COLOR_TYPE_PALETTE) {
    png_set_PLTE(p, info, palette, 1 << depth);
    png_set_tRNS(p, info, alpha, (1 << depth) / 2, nullptr);
  }
  if (colour == PNG_COLOR_TYPE_RGB && depth == 8) {
    png_color_16 key{0, 40, 41, 42, 0};  // the colour of the top panel
    png_set_tRNS(p, info, nullptr, 0, &key);
  }
  png_write_info(p, info);
  std::vector<png_bytep> rows(h);
  for (uint32_t y = 0; y < h; y++) rows[y] = const_cast<png_bytep>(raw.data() + (size_t)y * rowBytes);
  png_write_image(p, rows.data());
  png_write_end(p, info);
  png_destroy_write_struct(&p, &info);
  return out;
}

}  // namespace

// Pictures larger than the decoder's window, in small IDAT chunks and with
// rows wider than the window's usual span: the streamed rows, the raw
// scanlines and the RGBA conversion against libpng for every colour type.
TEST(PngOracle, LargeFilesInSmallChunksMatchLibpng) {
  struct Case {
    uint32_t w, h;
    int depth, colour, interlace;
    size_t idat;
  } cases[] = {
      {600, 400, 8, 6, 0, 8192},  {600, 400, 8, 6, 1, 1000},  {601, 333, 8, 2, 0, 4096},
      {601, 333, 8, 2, 1, 8192},  {517, 421, 8, 0, 1, 999},   {640, 480, 8, 4, 0, 8192},
      {640, 480, 8, 3, 1, 8192},  {333, 250, 16, 6, 1, 8192}, {401, 300, 16, 2, 0, 65536},
      {999, 700, 1, 0, 1, 8192},  {777, 500, 4, 3, 0, 2048},  {500, 500, 16, 0, 0, 8192},
      {70001, 3, 8, 6, 0, 8192},  {70001, 9, 8, 6, 1, 8192},  {45000, 7, 16, 4, 0, 100000},
  };
  for (const Case& c : cases) {
    const int channels = c.colour == 6 ? 4 : c.colour == 2 ? 3 : c.colour == 4 ? 2 : 1;
    const size_t rowBytes = ((size_t)c.w * c.depth * channels + 7) / 8;
    std::vector<uint8_t> raw = Picture((uint32_t)rowBytes, c.h, 1, c.w + c.h);
    // The bits past the last sample of a row are zero (an interlaced
    // image's scanlines are rebuilt from the passes' samples alone).
    const int used = (int)(((uint64_t)c.w * c.depth * channels) % 8);
    if (used)
      for (uint32_t y = 0; y < c.h; y++) raw[(y + 1) * rowBytes - 1] &= (uint8_t)(0xff00 >> used);
    std::vector<uint8_t> file = LibpngWrite(c.w, c.h, c.depth, c.colour, c.interlace, raw, rowBytes, c.idat);
    std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " depth " + std::to_string(c.depth) +
                       " colour " + std::to_string(c.colour) + " interlace " + std::to_string(c.interlace);
    ASSERT_FALSE(file.empty()) << what;
    std::vector<uint8_t> ref;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(LibpngRgba(file, ref, w, h)) << what;
    VPngFile inPlace;
    ASSERT_TRUE(inPlace.LoadFromMemoryInPlace(file.data(), file.size())) << what;
    VBytes rgba;
    ASSERT_TRUE(inPlace.ToRgba(rgba)) << what << ": " << inPlace.ErrorText().Data();
    EXPECT_TRUE(ToVec(rgba) == ref) << what;
    EXPECT_EQ(inPlace.SaveToBuffer().Size(), file.size()) << what;
    EXPECT_TRUE(ToVec(inPlace.SaveToBuffer()) == file) << what;
    VPngFile copied;
    ASSERT_TRUE(copied.LoadFromMemory(file.data(), file.size())) << what;
    ASSERT_TRUE(copied.DecodePixels()) << what << ": " << copied.ErrorText().Data();
    EXPECT_TRUE(ToVec(copied.Decoded()) == raw) << what;
    EXPECT_TRUE(ToVec(copied.ToRgbaBytes()) == ref) << what;
  }
}

namespace {

// A PNG of w x h pixels of one 8-bit colour (RGB for colour type 2, RGBA
// for 6), deflated by zlib as it is made, row by row: the first row
// Sub-filtered (the colour, then zero differences), every other row
// Up-filtered zeros, so that the file is about 1/1000 of its picture.
std::vector<uint8_t> OneColourPng(uint32_t w, uint32_t h, int colour, const uint8_t* pixel) {
  const size_t channels = colour == 6 ? 4 : 3;
  const size_t rowBytes = size_t(w) * channels;
  std::vector<uint8_t> first(rowBytes + 1, 0), other(rowBytes + 1, 0), idat;
  first[0] = 1;
  memcpy(first.data() + 1, pixel, channels);
  other[0] = 2;
  z_stream z{};
  if (deflateInit(&z, 9) != Z_OK) return {};
  std::vector<uint8_t> buffer(1 << 16);
  int status = Z_OK;
  for (uint32_t y = 0; y < h && status != Z_STREAM_ERROR; y++) {
    std::vector<uint8_t>& row = y == 0 ? first : other;
    z.next_in = row.data();
    z.avail_in = uInt(row.size());
    // zlib's loop: call again while it fills the whole output buffer.
    do {
      z.next_out = buffer.data();
      z.avail_out = uInt(buffer.size());
      status = deflate(&z, y + 1 == h ? Z_FINISH : Z_NO_FLUSH);
      idat.insert(idat.end(), buffer.data(), buffer.data() + (buffer.size() - z.avail_out));
    } while (z.avail_out == 0 && status != Z_STREAM_ERROR);
  }
  deflateEnd(&z);
  if (status != Z_STREAM_END) return {};
  return Join({Signature(), Ihdr(w, h, 8, uint8_t(colour)), Chunk("IDAT", idat), Chunk("IEND", {})});
}

// Whether libpng reads the file whole (chunk CRCs, the zlib stream and its
// Adler-32, every row's filter) and every pixel is the colour.
bool LibpngReadsOneColour(const std::vector<uint8_t>& file, const uint8_t* pixel) {
  png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(p);
  png_infop end = png_create_info_struct(p);
  Reader r{&file, 0};
  std::vector<uint8_t> row;
  if (setjmp(png_jmpbuf(p))) {
    png_destroy_read_struct(&p, &info, &end);
    return false;
  }
  png_set_read_fn(p, &r, ReadCallback);
  png_set_user_limits(p, 0x7fffffff, 0x7fffffff);
  png_read_info(p, info);
  const uint32_t w = png_get_image_width(p, info), h = png_get_image_height(p, info);
  const size_t channels = png_get_channels(p, info);
  row.resize(png_get_rowbytes(p, info));
  bool same = row.size() == size_t(w) * channels;
  for (uint32_t y = 0; y < h; y++) {
    png_read_row(p, row.data(), nullptr);
    for (uint32_t x = 0; x < w && same; x++) same = memcmp(row.data() + size_t(x) * channels, pixel, channels) == 0;
  }
  png_read_end(p, end);
  png_destroy_read_struct(&p, &info, &end);
  return same;
}

}  // namespace

// The RGBA conversion takes at most 2^26 pixels. A larger picture is
// refused from its header, before anything is inflated or allocated: the
// decoding entry and VPngFile::ToRgba answer false (no error text) while
// the process's peak resident size grows by less than 64 MiB, where
// inflating the picture alone would take 256 MiB or more. 8192 x 8192 is
// exactly the cap and decodes.
TEST(PngOracle, PicturesOverTheCapAreRefusedBeforeInflating) {
  if (!peakmemory::ResetPeak() || peakmemory::StatusKiB("VmHWM") < 0)
    GTEST_SKIP() << "the system does not report a resettable peak resident size";
  const uint8_t pixel[4] = {0x33, 0x66, 0xcc, 0xff};
  const struct Case {
    uint32_t w, h;
    int colour;
    bool fits;
  } cases[] = {{10000, 10000, 2, false}, {8193, 8192, 6, false}, {8192, 8192, 6, true}};
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h);
    std::vector<uint8_t> file = OneColourPng(c.w, c.h, c.colour, pixel);
    ASSERT_FALSE(file.empty()) << what;
    ASSERT_LT(file.size(), size_t(1) << 20) << what;
    ASSERT_TRUE(LibpngReadsOneColour(file, pixel)) << what;
    int width = 0, height = 0;
    VBytes rgba;
    if (c.fits) {
      ASSERT_TRUE(DecodeImage(file.data(), file.size(), VString(), &width, &height, &rgba)) << what;
      ASSERT_EQ(width, int(c.w));
      ASSERT_EQ(height, int(c.h));
      ASSERT_EQ(rgba.Size(), uint64_t(c.w) * c.h * 4);
      size_t wrong = 0;
      for (size_t i = 0; i < rgba.Size(); i += 4) wrong += memcmp(rgba.Data() + i, pixel, 4) != 0;
      EXPECT_EQ(wrong, 0u) << what;
      continue;
    }
    ASSERT_TRUE(peakmemory::ResetPeak());
    const int64_t before = peakmemory::StatusKiB("VmRSS");
    EXPECT_FALSE(DecodeImage(file.data(), file.size(), VString(), &width, &height, &rgba)) << what;
    VPngFile png;
    ASSERT_TRUE(png.LoadFromMemory(file.data(), file.size())) << what;
    EXPECT_FALSE(png.ToRgba(rgba)) << what;
    EXPECT_EQ(png.ErrorCode(), 0) << what << ": " << png.ErrorText().Data();
    EXPECT_TRUE(png.Decoded().IsEmpty()) << what;
    const int64_t growthKiB = peakmemory::StatusKiB("VmHWM") - before;
    EXPECT_LT(growthKiB, 64 * 1024) << what;
  }
}
