// Shared by the AV1 tests that use aomenc and dav1d as oracles: the tool
// check, a shell runner, a scratch folder and the Y4M pictures the streams
// are made from.
#pragma once
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <string>
#include <vector>
#include "AVIF/VAv1Decoder.h"
#include "ShellCapture.h"

namespace av1_oracle {

inline bool HaveTools() {
  for (const char* t : {"/usr/bin/aomenc", "/usr/bin/dav1d"})
    if (access(t, X_OK) != 0) return false;
  return true;
}

// Skips (fails under CI) a test when the oracle programs are missing.
#define AV1_REQUIRE_TOOLS()                                                    \
  do {                                                                         \
    if (!av1_oracle::HaveTools()) {                                            \
      if (getenv("CI")) FAIL() << "aomenc/dav1d missing (aom-tools, dav1d)";   \
      GTEST_SKIP() << "aomenc/dav1d missing (aom-tools, dav1d)";               \
    }                                                                          \
  } while (0)

// Runs a command through the shell: its output with stderr, then
// "\nexit=" and the status.
inline std::string Shell(const std::string& cmd) {
  int status = 0;
  std::string out = testsupport::ShellCapture(cmd + " 2>&1", &status);
  if (status == -1 && out.empty()) return out;  // no shell
  return out + "\nexit=" + std::to_string(status);
}

// A fresh folder under /tmp, removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/av1-oracle-XXXXXX";
    path = mkdtemp(tmpl) ? tmpl : "";
  }
  ~TempDir() {
    if (!path.empty()) Shell("rm -rf '" + path + "'");
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path;
};

// An 8-bit Y4M file of `frames` pictures in chroma format cs ("420", "422"
// or "444"), any size. "Natural" pictures are smooth gradients with texture
// and noise, shifted a little each frame; "text" pictures are dark glyph
// strokes on a light page with a handful of grey levels. Returns the path,
// empty when the file cannot be written.
inline std::string WriteY4m(const std::string& dir, const std::string& name, int w, int h, const char* cs, int frames,
                            bool text = false) {
  const std::string c(cs);
  const int sx = c == "444" ? 0 : 1, sy = c == "420" ? 1 : 0;
  const int cw = (w + sx) >> sx, ch = (h + sy) >> sy;
  std::string head = "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " F30:1 Ip A1:1 C" + c + "\n";
  std::vector<uint8_t> out(head.begin(), head.end());
  uint32_t seed = 12345;
  for (int f = 0; f < frames; ++f) {
    const char* tag = "FRAME\n";
    out.insert(out.end(), tag, tag + 6);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        seed = seed * 1664525u + 1013904223u;
        if (text) {
          // 8x12 character cells; each glyph is a few strokes picked by the cell.
          const int cx = x / 8, cy = y / 12, gx = x % 8, gy = y % 12;
          const uint32_t g = (uint32_t(cx) * 2654435761u) ^ (uint32_t(cy) * 40503u);
          bool ink = false;
          if (gy >= 2 && gy < 10 && gx >= 1 && gx < 6)
            ink = ((g & 1) && gx == 1) || ((g & 2) && gx == 5) || ((g & 4) && gy == 2) || ((g & 8) && gy == 6) ||
                  ((g & 16) && gy == 9) || ((g & 32) && gx == 3);
          if (cy % 6 == 5) ink = false;  // a blank line
          out.push_back(ink ? (cx % 7 == 0 ? 40 : 16) : 235);
        } else {
          out.push_back(uint8_t(x * 3 / 4 + y / 2 + ((x * y) >> 6) % 32 + (seed >> 28) + f * 4));
        }
      }
    for (int plane = 0; plane < 2; ++plane)
      for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x)
          out.push_back(text ? uint8_t(128 + ((x / 16 + y / 16) % 3 == 0 ? 20 * (plane ? 1 : -1) : 0))
                             : uint8_t(96 + plane * 40 + (x + y) / 4));
  }
  const std::string path = dir + "/" + name;
  FILE* fp = fopen(path.c_str(), "wb");
  if (!fp) return "";
  fwrite(out.data(), 1, out.size(), fp);
  fclose(fp);
  return path;
}

// The YUV4MPEG2 stream header of 8-bit w x h pictures in chroma format cs
// ("420", "422" or "444"), 30 frames a second, progressive, square pixels.
inline std::string Y4mStreamHeader(int w, int h, const std::string& cs) {
  return "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " F30:1 Ip A1:1 C" + cs + "\n";
}

// Writes bytes to dir/name. Returns the path, empty when the file cannot be
// written in full.
inline std::string WriteScratchFile(const std::string& dir, const std::string& name,
                                    const std::vector<uint8_t>& bytes) {
  const std::string path = dir + "/" + name;
  FILE* fp = fopen(path.c_str(), "wb");
  if (!fp) return "";
  const bool written = fwrite(bytes.data(), 1, bytes.size(), fp) == bytes.size();
  return fclose(fp) == 0 && written ? path : "";
}

// Expects pic to equal a reference decoder's raw output `want` sample for
// sample: the planes in order (only the first for monochrome), 8-bit samples
// as one byte, deeper ones as 16-bit little-endian. Reports each plane's
// first mismatch; `oracle` names the reference decoder in the reports.
inline void ExpectPlanesEqual(const velmo::Av1Picture& pic, const std::vector<uint8_t>& want,
                              const char* oracle = "reference") {
  const int bytes = pic.bitDepth > 8 ? 2 : 1;
  size_t off = 0;
  const int planes = pic.monochrome ? 1 : 3;
  for (int p = 0; p < planes; ++p) {
    const int w = pic.planeWidth[p], h = pic.planeHeight[p];
    const uint16_t* got = reinterpret_cast<const uint16_t*>(pic.planes[p].Data());
    int bad = 0, firstX = -1, firstY = -1, gotV = 0, wantV = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const size_t at = off + (size_t(y) * size_t(w) + size_t(x)) * size_t(bytes);
        ASSERT_LT(at + size_t(bytes) - 1, want.size()) << oracle << " output too short";
        const int v = bytes == 1 ? want[at] : want[at] | want[at + 1] << 8;
        const int g = got[size_t(y) * size_t(pic.planeStride[p]) + size_t(x)];
        if (v != g && bad++ == 0) {
          firstX = x;
          firstY = y;
          gotV = g;
          wantV = v;
        }
      }
    EXPECT_EQ(bad, 0) << oracle << " plane " << p << ": first mismatch at x " << firstX << " y " << firstY << ": "
                      << gotV << " instead of " << wantV;
    off += size_t(w) * size_t(h) * size_t(bytes);
  }
  EXPECT_EQ(off, want.size()) << oracle;
}

}  // namespace av1_oracle
