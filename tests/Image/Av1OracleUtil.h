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
#include "AV1/VAv1Decoder.h"
#include "AV1/VAv1TileGroup.h"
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

// The block that made sample (x, y) of plane p when stream is decoded again
// (with the same stage switch): position, size, modes, the transform
// block's size and type, under the AV1 standard's names.
inline std::string DescribeBlockAt(const std::vector<uint8_t>& stream, int plane, int x, int y) {
  static const char* const kBlockSizes[22] = {
      "BLOCK_4X4",   "BLOCK_4X8",   "BLOCK_8X4",    "BLOCK_8X8",    "BLOCK_8X16",  "BLOCK_16X8",
      "BLOCK_16X16", "BLOCK_16X32", "BLOCK_32X16",  "BLOCK_32X32",  "BLOCK_32X64", "BLOCK_64X32",
      "BLOCK_64X64", "BLOCK_64X128", "BLOCK_128X64", "BLOCK_128X128", "BLOCK_4X16", "BLOCK_16X4",
      "BLOCK_8X32",  "BLOCK_32X8",  "BLOCK_16X64",  "BLOCK_64X16"};
  static const char* const kTxSizes[19] = {"TX_4X4",   "TX_8X8",   "TX_16X16", "TX_32X32", "TX_64X64",
                                           "TX_4X8",   "TX_8X4",   "TX_8X16",  "TX_16X8",  "TX_16X32",
                                           "TX_32X16", "TX_32X64", "TX_64X32", "TX_4X16",  "TX_16X4",
                                           "TX_8X32",  "TX_32X8",  "TX_16X64", "TX_64X16"};
  static const char* const kTxTypes[16] = {
      "DCT_DCT",       "ADST_DCT",     "DCT_ADST",          "ADST_ADST",     "FLIPADST_DCT", "DCT_FLIPADST",
      "FLIPADST_FLIPADST", "ADST_FLIPADST", "FLIPADST_ADST", "IDTX",          "V_DCT",        "H_DCT",
      "V_ADST",        "H_ADST",       "V_FLIPADST",        "H_FLIPADST"};
  static const char* const kModes[14] = {"DC_PRED",      "V_PRED",        "H_PRED",        "D45_PRED",  "D135_PRED",
                                         "D113_PRED",    "D157_PRED",     "D203_PRED",     "D67_PRED",  "SMOOTH_PRED",
                                         "SMOOTH_V_PRED", "SMOOTH_H_PRED", "PAETH_PRED", "UV_CFL_PRED"};
  auto name = [](const char* const* names, int count, int v) {
    return v >= 0 && v < count ? std::string(names[v]) : std::to_string(v);
  };
  velmo::Av1TestParseLog* log = static_cast<velmo::Av1TestParseLog*>(calloc(1, sizeof(velmo::Av1TestParseLog)));
  if (!log) return "(no memory to describe the block)";
  log->probe.active = 1;
  log->probe.plane = plane;
  log->probe.x = x;
  log->probe.y = y;
  velmo::Av1TestSetParseLog(log);
  velmo::Av1Picture again;
  // The first decode gave the verdict; this one only fills the log.
  (void)velmo::Av1Decode(stream.data(), int32_t(stream.size()), again, nullptr, 0);
  velmo::Av1TestSetParseLog(nullptr);
  const velmo::Av1TestBlockProbe p = log->probe;
  free(log);
  if (!p.found) return "no transform block covers it";
  std::string out = "block MiRow " + std::to_string(p.MiRow) + " MiCol " + std::to_string(p.MiCol) + " " +
                    name(kBlockSizes, 22, p.MiSize) + ", YMode " + name(kModes, 13, p.YMode) + " (angle delta " +
                    std::to_string(p.AngleDeltaY) + "), UVMode " + name(kModes, 14, p.UVMode) + " (angle delta " +
                    std::to_string(p.AngleDeltaUV) + ", CfL alpha " + std::to_string(p.CflAlphaU) + "/" +
                    std::to_string(p.CflAlphaV) + "), " + name(kTxSizes, 19, p.TxSize) + " " +
                    (p.TxType < 0 ? std::string("no coefficients") : name(kTxTypes, 16, p.TxType));
  out += "; palette " + std::to_string(p.PaletteSize) + ", filter intra " + std::to_string(p.use_filter_intra) +
         ", intrabc " + std::to_string(p.use_intrabc) + ", skip " + std::to_string(p.skip) + ", lossless " +
         std::to_string(p.Lossless) + ", segment " + std::to_string(p.segment_id);
  if (p.found > 1) out += " (" + std::to_string(p.found) + " transform blocks wrote the sample; the last shown)";
  return out;
}

// Expects pic to equal a reference decoder's raw output `want` sample for
// sample: the planes in order (only the first for monochrome), 8-bit samples
// as one byte, deeper ones as 16-bit little-endian. Reports each plane's
// first mismatch; `oracle` names the reference decoder in the reports. Given
// the stream pic was decoded from, a report also names the block covering
// the sample (DescribeBlockAt).
inline void ExpectPlanesEqual(const velmo::Av1Picture& pic, const std::vector<uint8_t>& want,
                              const char* oracle = "reference", const std::vector<uint8_t>* stream = nullptr) {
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
                      << gotV << " instead of " << wantV
                      << (bad && stream ? "\n  " + DescribeBlockAt(*stream, p, firstX, firstY) : std::string());
    off += size_t(w) * size_t(h) * size_t(bytes);
  }
  EXPECT_EQ(off, want.size()) << oracle;
}

}  // namespace av1_oracle
