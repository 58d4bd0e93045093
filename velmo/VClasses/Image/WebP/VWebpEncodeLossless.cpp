// Lossless WebP files (RFC 9649) and "ALPH" payloads from RGBA8 pixels.
#include "VByteReader.h"
#include "VRuntime.h"
#include "VVp8lDecoder.h"
#include "VVp8lWriter.h"
#include "VWebpEncode.h"

namespace velmo {

namespace {

constexpr int kMaxSide = 16384;
constexpr int64_t kMaxPixels = int64_t(1) << 28;
constexpr uint32_t kMul = 0x1E35A7BDu;
// The predictor modes tried per block, in order of preference on equal cost.
constexpr int kTriedModes[6] = {0, 1, 2, 7, 11, 12};

// Channel-wise a - b modulo 256 on packed ARGB.
inline uint32_t SubPixels(uint32_t a, uint32_t b) {
  const uint32_t ag = ((a | 0x00FF00FFu) - (b & 0xFF00FF00u)) & 0xFF00FF00u;
  const uint32_t rb = ((a | 0xFF00FF00u) - (b & 0x00FF00FFu)) & 0x00FF00FFu;
  return ag | rb;
}

// Distance of a residual byte from 0 around the circle.
inline int Cost(uint32_t v) {
  v &= 0xFF;
  return v <= 128 ? int(v) : int(256 - v);
}

bool ValidSize(const uint8_t* rgba, int width, int height) {
  return rgba && width >= 1 && height >= 1 && width <= kMaxSide && height <= kMaxSide &&
         int64_t(width) * height <= kMaxPixels;
}

// Predictor mode per 8 x 8 block: the cheapest of the tried modes by the
// summed distance of the residuals from zero, green already subtracted from
// red and blue as the subtract-green transform will do.
void ChooseModes(const uint32_t* argb, int width, int height, uint32_t* modes, int blocksW, int blocksH) {
  for (int by = 0; by < blocksH; by++) {
    for (int bx = 0; bx < blocksW; bx++) {
      const int x0 = bx * 8 > 1 ? bx * 8 : 1, y0 = by * 8 > 1 ? by * 8 : 1;
      const int x1 = bx * 8 + 8 < width ? bx * 8 + 8 : width;
      const int y1 = by * 8 + 8 < height ? by * 8 + 8 : height;
      int bestMode = 0;
      int64_t bestCost = -1;
      for (int mode : kTriedModes) {
        int64_t cost = 0;
        for (int y = y0; y < y1; y++) {
          const uint32_t* row = argb + int64_t(y) * width;
          const uint32_t* up = row - width;
          for (int x = x0; x < x1; x++) {
            // In the last column the pixel after the top one is the first
            // pixel of this row, as the decoder sees it.
            const uint32_t r = SubPixels(row[x], Vp8lPredict(mode, row[x - 1], up[x], up[x - 1], up[x + 1]));
            const uint32_t g = (r >> 8) & 0xFF;
            cost += Cost(g) + Cost((r & 0xFF) - g) + Cost(((r >> 16) & 0xFF) - g) + Cost(r >> 24);
          }
        }
        if (bestCost < 0 || cost < bestCost) {
          bestCost = cost;
          bestMode = mode;
        }
      }
      modes[by * blocksW + bx] = 0xFF000000u | (uint32_t(bestMode) << 8);
    }
  }
}

}  // namespace

bool WebpEncodeLossless(const uint8_t* rgba, int width, int height, VBytes& result) {
  return Vp8lEncodeImage(rgba, width, height, result);
}

bool Vp8lEncodeImage(const uint8_t* rgba, int width, int height, VBytes& result) {
  if (!ValidSize(rgba, width, height)) return false;
  const int64_t n = int64_t(width) * height;
  uint32_t* argb = static_cast<uint32_t*>(velmo::malloc(size_t(n) * 4));
  uint32_t* residual = static_cast<uint32_t*>(velmo::malloc(size_t(n) * 4));
  uint32_t* modes = nullptr;
  Vp8lBitWriter w;
  bool ok = argb && residual;
  if (ok) {
    // Pack, and count pixels that repeat a neighbour or a recent colour:
    // many repeats favour plain LZ77 over prediction.
    uint32_t recent[64] = {};
    int64_t repeats = 0;
    bool hasAlpha = false;
    for (int64_t i = 0; i < n; i++) {
      const uint8_t* s = rgba + 4 * i;
      const uint32_t p = uint32_t(s[3]) << 24 | uint32_t(s[0]) << 16 | uint32_t(s[1]) << 8 | s[2];
      argb[i] = p;
      if (s[3] != 255) hasAlpha = true;
      const uint32_t slot = (p * kMul) >> 26;
      if ((i > 0 && argb[i - 1] == p) || (i >= width && argb[i - width] == p) || recent[slot] == p) repeats++;
      recent[slot] = p;
    }
    ok = Vp8lInitBitWriter(&w, n <= 4096 ? 1024 : 8192);
    if (ok) {
      Vp8lPutBits(&w, 0x2F, 8);
      Vp8lPutBits(&w, uint32_t(width - 1), 14);
      Vp8lPutBits(&w, uint32_t(height - 1), 14);
      Vp8lPutBits(&w, hasAlpha ? 1 : 0, 1);
      Vp8lPutBits(&w, 0, 3);
      const bool predict = n >= 32 && width >= 4 && height >= 4 && repeats * 100 < n * 65;
      if (predict) {
        const int blocksW = (width + 7) >> 3, blocksH = (height + 7) >> 3;
        modes = static_cast<uint32_t*>(velmo::malloc(size_t(blocksW) * size_t(blocksH) * 4));
        ok = modes != nullptr;
        if (ok) {
          ChooseModes(argb, width, height, modes, blocksW, blocksH);
          Vp8lPutBits(&w, 1, 1);
          Vp8lPutBits(&w, 0, 2);
          Vp8lPutBits(&w, 1, 3);
          ok = Vp8lWriteImageData(&w, modes, blocksW, blocksH, false);
        }
        if (ok) {
          for (int y = 0; y < height; y++) {
            const uint32_t* row = argb + int64_t(y) * width;
            const uint32_t* up = row - width;
            uint32_t* out = residual + int64_t(y) * width;
            const uint32_t* blockModes = modes + (y >> 3) * blocksW;
            for (int x = 0; x < width; x++) {
              uint32_t pred;
              if (y == 0) pred = x == 0 ? 0xFF000000u : row[x - 1];
              else if (x == 0) pred = up[0];
              else pred = Vp8lPredict(int((blockModes[x >> 3] >> 8) & 0xFF), row[x - 1], up[x], up[x - 1], up[x + 1]);
              out[x] = SubPixels(row[x], pred);
            }
          }
        }
      } else {
        velmo::memcpy(residual, argb, size_t(n) * 4);
      }
      if (ok) {
        for (int64_t i = 0; i < n; i++) {
          const uint32_t p = residual[i];
          const uint32_t g = (p >> 8) & 0xFF;
          const uint32_t r = ((p >> 16) - g) & 0xFF, b = (p - g) & 0xFF;
          residual[i] = (p & 0xFF00FF00u) | r << 16 | b;
        }
        Vp8lPutBits(&w, 1, 1);
        Vp8lPutBits(&w, 2, 2);
        Vp8lPutBits(&w, 0, 1);
        ok = Vp8lWriteImageData(&w, residual, width, height, true);
      }
      if (ok) {
        Vp8lFlushBits(&w);
        ok = w.ok;
      }
    }
  }
  velmo::free(argb);
  velmo::free(residual);
  velmo::free(modes);
  if (!ok) return false;
  const uint64_t payload = w.count;
  const uint64_t total = 20 + payload + (payload & 1);
  if (total > kVp8lMaxWriterBytes) return false;
  VBytes file(uint32_t(total), false);
  if (file.Size() != total) {
    result.Clear();
    return false;
  }
  uint8_t* f = file.Data();
  velmo::memcpy(f, "RIFF", 4);
  StoreU32Le(f + 4, uint32_t(total - 8));
  velmo::memcpy(f + 8, "WEBPVP8L", 8);
  StoreU32Le(f + 16, uint32_t(payload));
  velmo::memcpy(f + 20, w.buffer.Data(), size_t(payload));
  if (payload & 1) f[20 + payload] = 0;
  result = static_cast<VBytes&&>(file);
  return true;
}

bool AlphEncode(const uint8_t* rgba, int width, int height, VBytes& result) {
  if (!ValidSize(rgba, width, height)) return false;
  const int64_t n = int64_t(width) * height;
  VBytes plane(uint32_t(n * 4));
  if (plane.Size() != uint64_t(n) * 4) return false;
  uint32_t* g = reinterpret_cast<uint32_t*>(plane.Data());
  // Gradient filter (RFC 9649, alpha filtering method 3) over the original
  // alpha values; the residual travels in the green channel.
  for (int y = 0; y < height; y++) {
    const uint8_t* row = rgba + int64_t(y) * width * 4;
    const uint8_t* up = row - int64_t(width) * 4;
    uint32_t* out = g + int64_t(y) * width;
    for (int x = 0; x < width; x++) {
      int pred;
      if (y == 0) pred = x == 0 ? 0 : row[4 * (x - 1) + 3];
      else if (x == 0) pred = up[3];
      else {
        pred = int(up[4 * x + 3]) + int(row[4 * (x - 1) + 3]) - int(up[4 * (x - 1) + 3]);
        pred = pred < 0 ? 0 : (pred > 255 ? 255 : pred);
      }
      out[x] = 0xFF000000u | (uint32_t((row[4 * x + 3] - pred) & 0xFF) << 8);
    }
  }
  Vp8lBitWriter w;
  if (!Vp8lInitBitWriter(&w, n <= 4096 ? 512 : 4096)) return false;
  Vp8lPutByte(&w, 0x0D);
  Vp8lPutBits(&w, 0, 1);
  if (!Vp8lWriteImageData(&w, g, width, height, true)) return false;
  Vp8lFlushBits(&w);
  if (!w.ok) return false;
  VBytes out(w.buffer.Data(), w.count);
  if (out.Size() != w.count) {
    result.Clear();
    return false;
  }
  result = static_cast<VBytes&&>(out);
  return true;
}

}  // namespace velmo
