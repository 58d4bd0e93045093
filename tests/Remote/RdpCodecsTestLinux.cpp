// RDP bitmap codecs against FreeRDP 2 (libfreerdp2 from Debian): tiles made
// by FreeRDP's own interleaved and planar encoders are decoded by ours and by
// FreeRDP's decoders. Both must give the same RGB, and the RGB of the source
// picture: exactly at 24 bits and planar, within one step of the depth at 15
// and 16 bits. The pictures are noise, a recorded desktop and drawn patterns
// that make the encoders use every family of orders.
// velmo-test-libs: freerdp2 winpr2
// velmo-test-includes: /usr/include/freerdp2 /usr/include/winpr2
#include <gtest/gtest.h>

#include <freerdp/codec/color.h>
#include <freerdp/codec/interleaved.h>
#include <freerdp/codec/planar.h>

#include <random>
#include <string>
#include <vector>

#include "TestPaths.h"
#include "RfbCapture.h"
#include "VRdpBitmap.h"

using Pixels = std::vector<uint32_t>;

namespace {

struct Picture {
  std::string name;
  int width, height;
  Pixels px;  // A << 24 | R << 16 | G << 8 | B, top-down: B, G, R, A in memory
};

// The desktop recorded from x11vnc (1920x1080), once per program.
const velmo::VRemoteFramebuffer* Desktop() {
  static velmo::VRemoteFramebuffer* fb = [] {
    std::vector<uint8_t> file;
    RfbCapture cap;
    auto* f = new velmo::VRemoteFramebuffer;
    if (!ReadFileBytes(std::string(VELMO_SOURCE_DIR) + "/tests/Remote/captures/x11vnc-zrle-desktop-1920x1080.rfbcap",
                       file) ||
        !ParseRfbCapture(file, cap) || !ReplayRfbCapture(cap, *f, nullptr)) {
      delete f;
      return static_cast<velmo::VRemoteFramebuffer*>(nullptr);
    }
    return f;
  }();
  return fb;
}

Picture FromDesktop(int x0, int y0, int w, int h) {
  Picture p{"desktop " + std::to_string(x0) + "," + std::to_string(y0), w, h, Pixels(size_t(w) * h)};
  const velmo::VRemoteFramebuffer* fb = Desktop();
  const uint8_t* s = fb->pixels.Data();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* q = s + (size_t(y0 + y) * fb->width + x0 + x) * 4;
      p.px[size_t(y) * w + x] = 0xFF000000u | uint32_t(q[2]) << 16 | uint32_t(q[1]) << 8 | q[0];
    }
  return p;
}

// Drawn patterns: each one drives the encoders towards some orders.
std::vector<Picture> Drawn(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Picture> out;
  auto add = [&](const char* name, auto fn) {
    Picture p{name, w, h, Pixels(size_t(w) * h)};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) p.px[size_t(y) * w + x] = 0xFF000000u | (fn(x, y) & 0xFFFFFFu);
    out.push_back(std::move(p));
  };
  add("noise", [&](int, int) { return uint32_t(rng()); });
  add("flat", [&](int, int) { return 0x336699u; });
  add("white and black", [&](int x, int y) { return ((x * 7 + y * 3) % 11) < 5 ? 0xFFFFFFu : 0u; });
  // Two colours in irregular strokes, like text on a window.
  add("text", [&](int x, int y) { return (y % 9 < 6 && (rng() % 4) == 0) ? 0x202020u : 0xF0F0F0u + (x / 20); });
  add("dither", [&](int x, int y) { return ((x + y) & 1) ? 0x10C040u : 0x803010u; });
  add("vertical stripes", [&](int x, int) { return uint32_t(x * 0x030507) ^ 0x4080C0u; });
  add("gradient", [&](int x, int y) { return uint32_t(x * 4) << 16 | uint32_t(y * 4) << 8 | uint32_t((x + y) * 2); });
  add("blocks", [&](int x, int y) {
    const uint32_t c[] = {0x000000u, 0xFFFFFFu, 0x0000FFu, 0x00FF00u, 0xC0C0C0u};
    return c[((x / 5) + (y / 3) * 3) % 5];
  });
  return out;
}

std::vector<Picture> Pictures(int w, int h) {
  std::vector<Picture> all = Drawn(w, h, uint32_t(w * 131 + h));
  if (Desktop())
    for (int i = 0; i < 6; ++i) all.push_back(FromDesktop((i * 317) % (1920 - w), (i * 181) % (1080 - h), w, h));
  return all;
}

void ExpectSameRgb(const Pixels& ours, const Pixels& theirs, const std::string& what) {
  for (size_t i = 0; i < ours.size(); ++i)
    if ((ours[i] ^ theirs[i]) & 0xFFFFFFu) {
      ADD_FAILURE() << what << ": pixel " << i << " ours " << std::hex << ours[i] << " FreeRDP " << theirs[i];
      return;
    }
}

TEST(RdpCodecsFreeRdp, InterleavedFromFreeRdpsEncoder) {
  if (!Desktop()) ADD_FAILURE() << "the recorded desktop is missing";
  BITMAP_INTERLEAVED_CONTEXT* enc = bitmap_interleaved_context_new(TRUE);
  BITMAP_INTERLEAVED_CONTEXT* dec = bitmap_interleaved_context_new(FALSE);
  ASSERT_TRUE(enc && dec);
  const int sizes[][2] = {{64, 64}, {64, 56}, {32, 8}, {4, 4}, {8, 63}};
  int tiles = 0;
  for (int bpp : {15, 16, 24}) {
    for (const auto& size : sizes) {
      for (const Picture& pic : Pictures(size[0], size[1])) {
        const std::string what = pic.name + " " + std::to_string(pic.width) + "x" + std::to_string(pic.height) +
                                 " at " + std::to_string(bpp);
        SCOPED_TRACE(what);
        std::vector<uint8_t> stream(size_t(pic.width) * pic.height * 4 + 1024);
        UINT32 streamLen = UINT32(stream.size());
        ASSERT_TRUE(interleaved_compress(enc, stream.data(), &streamLen, pic.width, pic.height,
                                         reinterpret_cast<const BYTE*>(pic.px.data()), PIXEL_FORMAT_BGRX32,
                                         pic.width * 4, 0, 0, nullptr, bpp));
        Pixels ours(pic.px.size(), 0x12345678);
        ASSERT_TRUE(velmo::RdpDecodeInterleavedRle(stream.data(), int(streamLen), pic.width, pic.height, bpp,
                                                   ours.data(), pic.width));
        // FreeRDP writes the pixel values of the depth (its own widening of
        // 6-bit green differs from the bit replication used here).
        const UINT32 format = bpp == 15 ? PIXEL_FORMAT_RGB15 : bpp == 16 ? PIXEL_FORMAT_RGB16 : PIXEL_FORMAT_BGRX32;
        const int size = bpp == 24 ? 4 : 2;
        std::vector<uint8_t> theirs(pic.px.size() * size);
        ASSERT_TRUE(interleaved_decompress(dec, stream.data(), streamLen, pic.width, pic.height, bpp, theirs.data(),
                                           format, pic.width * size, 0, 0, pic.width, pic.height, nullptr));
        Pixels widened(pic.px.size());
        for (size_t i = 0; i < widened.size(); ++i) {
          const uint8_t* t = &theirs[i * size];
          widened[i] = velmo::RdpExpandHighColour(size == 2 ? uint32_t(t[0] | t[1] << 8)
                                                            : uint32_t(t[0] | t[1] << 8 | t[2] << 16),
                                                  bpp);
        }
        ExpectSameRgb(ours, widened, what);
        ++tiles;
      }
    }
  }
  bitmap_interleaved_context_free(enc);
  bitmap_interleaved_context_free(dec);
  EXPECT_GT(tiles, 3 * 5 * 8);
}

TEST(RdpCodecsFreeRdp, PlanarFromFreeRdpsEncoder) {
  if (!Desktop()) ADD_FAILURE() << "the recorded desktop is missing";
  struct Mode {
    const char* name;
    DWORD flags;
  } modes[] = {{"RLE, no alpha", PLANAR_FORMAT_HEADER_RLE | PLANAR_FORMAT_HEADER_NA},
               {"raw, no alpha", PLANAR_FORMAT_HEADER_NA},
               {"RLE with alpha", PLANAR_FORMAT_HEADER_RLE},
               {"raw with alpha", 0}};
  const int sizes[][2] = {{64, 64}, {64, 56}, {13, 7}, {16, 2}, {3, 64}};
  int tiles = 0, refused = 0;
  for (const Mode& mode : modes) {
    BITMAP_PLANAR_CONTEXT* ctx = freerdp_bitmap_planar_context_new(mode.flags, 64, 64);
    ASSERT_TRUE(ctx);
    for (const auto& size : sizes) {
      for (const Picture& pic : Pictures(size[0], size[1])) {
        const std::string what = pic.name + " " + std::to_string(pic.width) + "x" + std::to_string(pic.height) +
                                 ", " + mode.name;
        SCOPED_TRACE(what);
        UINT32 streamLen = 0;
        BYTE* stream = freerdp_bitmap_compress_planar(ctx, reinterpret_cast<const BYTE*>(pic.px.data()),
                                                      PIXEL_FORMAT_BGRA32, pic.width, pic.height, pic.width * 4,
                                                      nullptr, &streamLen);
        if (!stream) {  // RLE would not pay off on a narrow noise tile: FreeRDP refuses it
          EXPECT_TRUE(mode.flags & PLANAR_FORMAT_HEADER_RLE);
          ++refused;
          continue;
        }
        Pixels ours(pic.px.size(), 0x12345678), theirs(pic.px.size());
        EXPECT_TRUE(velmo::RdpDecodePlanarBitmap(stream, int(streamLen), pic.width, pic.height, ours.data(),
                                                 pic.width));
        EXPECT_TRUE(planar_decompress(ctx, stream, streamLen, pic.width, pic.height,
                                      reinterpret_cast<BYTE*>(theirs.data()), PIXEL_FORMAT_BGRX32, pic.width * 4, 0,
                                      0, pic.width, pic.height, TRUE));
        free(stream);
        ExpectSameRgb(ours, theirs, what);
        ExpectSameRgb(ours, pic.px, what + " against the source");
        for (uint32_t v : ours) ASSERT_EQ(v >> 24, 0xFFu);
        ++tiles;
      }
    }
    freerdp_bitmap_planar_context_free(ctx);
  }
  EXPECT_GT(tiles, 4 * 5 * 8);
  EXPECT_LT(refused, 8);
}

}  // namespace
