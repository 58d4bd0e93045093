// Pictures the AVIF encoder tests feed the writer: a photo-like RGBA image
// (gradients, texture and noise), a screenshot-like one (flat panels, a
// title bar, one-pixel rules and glyph strokes in a handful of colours), and
// the alpha planes of the matrix (a gradient, or one pixel at 254). Also a
// PSNR over the colour channels.
#pragma once
#include <math.h>
#include <stdint.h>
#include <algorithm>
#include <string>
#include <vector>

namespace avif_enc_test {

enum Kind { Photo, Screen };
enum AlphaKind { Opaque, Gradient, OnePixel254 };

inline std::vector<uint8_t> Picture(int w, int h, Kind kind, AlphaKind alpha) {
  std::vector<uint8_t> px(size_t(w) * h * 4);
  uint32_t seed = 2024u + uint32_t(w) * 31u + uint32_t(h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint8_t* p = &px[(size_t(y) * w + x) * 4];
      seed = seed * 1664525u + 1013904223u;
      const int n = int(seed >> 28) - 8;
      if (kind == Photo) {
        const int t = int(24 * sin(x * 0.21) * cos(y * 0.17));
        p[0] = uint8_t(std::min(255, std::max(0, 40 + x * 160 / (w + 1) + t + n)));
        p[1] = uint8_t(std::min(255, std::max(0, 70 + y * 150 / (h + 1) - t / 2 + n)));
        p[2] = uint8_t(std::min(255, std::max(0, 200 - (x + y) * 120 / (w + h) + n / 2)));
      } else {
        // A light window with a blue title bar, a red button, grey rules and
        // dark text strokes in 8 x 12 cells.
        uint8_t r = 236, g = 238, b = 242;
        if (y < 10) r = 38, g = 92, b = 168;
        else if (y % 24 == 23) r = g = b = 180;
        else if (x >= w / 2 && x < w / 2 + 12 && y >= 14 && y < 22) r = 210, g = 40, b = 32;
        else {
          const int cx = x / 8, cy = y / 12, gx = x % 8, gy = y % 12;
          const uint32_t k = uint32_t(cx) * 2654435761u ^ uint32_t(cy) * 40503u;
          const bool ink = gy >= 2 && gy < 10 && gx >= 1 && gx < 6 &&
                           (((k & 1) && gx == 1) || ((k & 2) && gx == 5) || ((k & 4) && gy == 2) ||
                            ((k & 8) && gy == 6) || ((k & 16) && gy == 9));
          if (ink) r = 20, g = 24, b = cx % 5 == 0 ? 140 : 32;
        }
        p[0] = r, p[1] = g, p[2] = b;
      }
      p[3] = alpha == Gradient ? uint8_t(255 * (x + y + 1) / (w + h)) : 255;
    }
  if (alpha == OnePixel254) px[(size_t(h / 2) * w + w / 2) * 4 + 3] = 254;
  return px;
}

// PSNR of channel c of b against a (w x h RGBA each) over colour channels
// (channel -1) or over alpha (channel 3); 99 when equal.
inline double Psnr(const uint8_t* a, const uint8_t* b, size_t pixels, int channel = -1) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = 0; i < pixels; i++)
    for (int k = 0; k < 4; k++) {
      if (channel < 0 ? k == 3 : k != channel) continue;
      const double d = double(a[4 * i + k]) - double(b[4 * i + k]);
      sum += d * d;
      n++;
    }
  if (sum == 0 || n == 0) return 99;
  return 10 * log10(255.0 * 255.0 * double(n) / sum);
}

}  // namespace avif_enc_test
