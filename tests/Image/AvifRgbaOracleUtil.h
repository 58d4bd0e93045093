// Shared by the tests that hold our RGBA output against libavif's: the tool
// check, the 8-bit PNGs avifenc encodes, avifdec's reference PNGs read back
// as RGBA8, and the comparison with the conversion's tolerances.
//
// The usual reference is avifdec's 16-bit PNG rounded to 8 bits: libavif's
// own conversion in floating point. Its 8-bit PNG goes through libyuv's 8-bit
// kernels, which are off by up to 16 levels for BT.2020 limited range (a
// saturated coefficient) and 20 for limited-range monochrome. At an odd
// width libavif's own upsampler blends the last luma column 3:1 from the
// last two chroma columns, where we (and libyuv) take the last chroma
// column: odd-width subsampled pictures are checked against the 8-bit PNG,
// the other subsampled ones have even widths.
#pragma once
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>
#include <algorithm>
#include <string>
#include <vector>
#include "Av1OracleUtil.h"
#include "ImageFixtureUtil.h"
#include "VDecodeImage.h"
#include "VPngFile.h"

namespace avif_rgba_oracle {

inline bool HaveAvifTools() {
  for (const char* t : {"/usr/bin/avifenc", "/usr/bin/avifdec"})
    if (access(t, X_OK) != 0) return false;
  return true;
}

// Skips (fails under CI) a test when avifenc/avifdec are missing.
#define AVIF_REQUIRE_TOOLS()                                                       \
  do {                                                                             \
    if (!avif_rgba_oracle::HaveAvifTools()) {                                      \
      if (getenv("CI")) FAIL() << "avifenc/avifdec missing (libavif-bin)";         \
      GTEST_SKIP() << "avifenc/avifdec missing (libavif-bin)";                     \
    }                                                                              \
  } while (0)

// An 8-bit PNG written by our PNG writer: smooth ramps, hard edges, saturated
// corners and noise, so that chroma subsampling, clipping and every channel
// are exercised. With alpha, the left half is opaque and the right half runs
// through every level from 1 up, with a transparent row.
inline std::string WritePng(const std::string& dir, const std::string& name, uint32_t w, uint32_t h, bool alpha) {
  std::vector<uint8_t> px;
  uint32_t seed = w * 131 + h;
  for (uint32_t y = 0; y < h; y++)
    for (uint32_t x = 0; x < w; x++) {
      seed = seed * 1664525u + 1013904223u;
      uint8_t r = uint8_t(x * 255 / (w - 1)), g = uint8_t(y * 255 / (h - 1)), b = uint8_t(((x ^ y) * 9) + (seed >> 28));
      if ((x / 4 + y / 4) % 5 == 0) r = 255, g = 0, b = 0;
      if ((x / 3 + y / 5) % 7 == 1) r = 0, g = 0, b = 255;
      if (x < 3 && y < 3) r = g = b = 0;
      if (x + 3 >= w && y + 3 >= h) r = g = b = 255;
      px.push_back(r);
      px.push_back(g);
      px.push_back(b);
      if (alpha) px.push_back(x < w / 2 ? 255 : y == 1 ? 0 : uint8_t(1 + (x * 37 + y * 11) % 254));
    }
  velmo::VPngFile png;
  if (!png.SetPixels(w, h, alpha ? 6 : 2, 8, velmo::VBytes(px.data(), uint32_t(px.size())))) return "";
  const velmo::VBytes file = png.SaveToBuffer();
  return av1_oracle::WriteScratchFile(dir, name, std::vector<uint8_t>(file.Data(), file.Data() + file.Size()));
}

// avifdec's 16-bit PNG reduced to 8 bits with rounding, as RGBA8 (alpha 255
// for RGB files). Empty on any failure.
inline std::vector<uint8_t> Read16BitPng(const std::string& path, uint32_t w, uint32_t h) {
  const std::vector<uint8_t> file = image_test::ReadAll(path);
  velmo::VPngFile png;
  if (!png.LoadFromMemory(file.data(), file.size()) || !png.DecodePixels() || png.BitDepth() != 16 ||
      png.Width() != w || png.Height() != h)
    return {};
  const int channels = png.ColourType() == 6 ? 4 : png.ColourType() == 2 ? 3 : 0;
  const velmo::VBytes& raw = png.Decoded();
  if (!channels || raw.Size() != size_t(w) * h * channels * 2) return {};
  std::vector<uint8_t> out;
  for (uint32_t i = 0; i < w * h; i++) {
    for (int k = 0; k < channels; k++) {
      const uint8_t* p = raw.Data() + (size_t(i) * channels + k) * 2;
      out.push_back(uint8_t((uint32_t(p[0] << 8 | p[1]) * 255 + 32767) / 65535));
    }
    if (channels == 3) out.push_back(255);
  }
  return out;
}

// avifdec's 8-bit PNG as RGBA8 through our PNG decoder. Empty on any failure
// or another size.
inline std::vector<uint8_t> Read8BitPng(const std::string& path, uint32_t w, uint32_t h) {
  const std::vector<uint8_t> file = image_test::ReadAll(path);
  int rw = 0, rh = 0;
  velmo::VBytes decoded;
  if (!velmo::DecodeImage(file.data(), file.size(), velmo::VString("ref.png"), &rw, &rh, &decoded) ||
      uint32_t(rw) != w || uint32_t(rh) != h)
    return {};
  return std::vector<uint8_t>(decoded.Data(), decoded.Data() + decoded.Size());
}

// Exact: identity matrix and monochrome; Full8: 8-bit full range, within 1;
// Other: within 3 per channel with a mean error below 1.
enum Tolerance { Exact, Full8, Other };

// Expects RGBA8 `ours` within the tolerance of `theirs` (w x h pixels);
// alpha exactly. With prem (the file's colour was premultiplied), the colour
// is compared where alpha is not 0. Returns "max, mean" for the test record.
inline std::string ExpectRgbaWithin(const uint8_t* ours, const std::vector<uint8_t>& theirs, uint32_t w, uint32_t h,
                                    Tolerance tol, bool prem) {
  EXPECT_EQ(theirs.size(), size_t(w) * h * 4);
  if (theirs.size() != size_t(w) * h * 4) return "";
  const int limit = tol == Exact ? 0 : tol == Full8 ? 1 : 3;
  int worst = 0, worstAlpha = 0;
  double sum = 0;
  uint32_t counted = 0, over = 0;
  std::string first;
  for (uint32_t i = 0; i < w * h; i++) {
    const uint8_t* a = ours + 4 * i;
    const uint8_t* b = theirs.data() + 4 * i;
    worstAlpha = std::max(worstAlpha, abs(int(a[3]) - int(b[3])));
    int bound = limit;
    if (prem) {
      // At A 0 the colour is undefined (libavif writes 0, we keep the
      // premultiplied value). Un-premultiplying multiplies the error of
      // the premultiplied colour (up to 1 level and the rounding) by
      // 255 / A: within 1 from A 128 up, and 1 + 2 x 255 / A below.
      if (a[3] == 0) continue;
      bound = a[3] >= 128 || tol == Exact ? 1 : 1 + 2 * 255 / a[3];
    }
    for (int k = 0; k < 3; k++) {
      const int e = abs(int(a[k]) - int(b[k]));
      if (e > bound && !over++)
        first = "pixel " + std::to_string(i % w) + "," + std::to_string(i / w) + " channel " + std::to_string(k) +
                ": ours " + std::to_string(a[k]) + ", avifdec " + std::to_string(b[k]) + ", alpha " +
                std::to_string(a[3]);
      worst = std::max(worst, e);
      sum += e;
      counted++;
    }
  }
  EXPECT_EQ(over, 0u) << "beyond " << limit << ", first: " << first;
  EXPECT_EQ(worstAlpha, 0);
  const double mean = counted ? sum / counted : 0;
  if (tol == Other) {
    EXPECT_LT(mean, 1.0);
  }
  return std::to_string(worst) + " max, " + std::to_string(mean) + " mean";
}

}  // namespace avif_rgba_oracle
