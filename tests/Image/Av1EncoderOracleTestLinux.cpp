// dav1d as the oracle for the AV1 still-image encoder: the OBUs of each
// encode, in an IVF file behind a temporal delimiter, are decoded with
// `dav1d --inloopfilters none --muxer yuv`, and the output must equal the
// encoder's own reconstruction (its codec state after the last block)
// sample for sample, over sizes, qualities, photo and screenshot content,
// colour and alpha. A mismatch names the block that made the first
// differing sample of each plane.
// velmo-test-timeout: 300
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <string>
#include <vector>
#include "AV1/VAv1Decoder.h"
#include "AV1/VAv1Encoder.h"
#include "Av1OracleUtil.h"
#include "ImageFixtureUtil.h"
#include "WireBytes.h"

using namespace velmo;
using av1_oracle::Shell;
using av1_oracle::TempDir;
using av1_oracle::WriteScratchFile;
using image_test::ReadAll;

namespace {

using Bytes = std::vector<uint8_t>;

// A photo-like picture (smooth gradients, texture, noise) or a
// screenshot-like one (flat panels, hard edges, glyph strokes); alpha is a
// ramp with a hole of full transparency.
Bytes Picture(int w, int h, bool screen) {
  Bytes px(size_t(w) * size_t(h) * 4);
  uint32_t seed = 99;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      uint8_t* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 4];
      if (screen) {
        const bool ink = (x % 7 == 1 || y % 11 == 4) && (x / 7 + y / 11) % 4 != 0;
        const bool bar = y < 12;
        p[0] = ink ? 10 : bar ? 30 : 250;
        p[1] = ink ? 10 : bar ? 120 : 250;
        p[2] = ink ? 40 : bar ? 220 : 245;
      } else {
        p[0] = uint8_t(96 + 80 * sin(x * 0.05 + y * 0.03) + (seed >> 28));
        p[1] = uint8_t(x + y * 2 + ((x * y) >> 6) % 24);
        p[2] = uint8_t(200 - y + (seed >> 29));
      }
      const int dx = x - w / 2, dy = y - h / 2;
      p[3] = dx * dx + dy * dy < 16 ? 0 : uint8_t((x * 3 + y * 5) & 255);
    }
  return px;
}

// One temporal unit in an IVF file: the 32-byte "DKIF" header, the 12-byte
// frame header, a temporal delimiter OBU, then the encoder's OBUs.
Bytes Ivf(const VBytes& obus, int w, int h) {
  Bytes out = {'D', 'K', 'I', 'F'};
  wire::PutLe(out, 0, 2);   // version
  wire::PutLe(out, 32, 2);  // header size
  out.insert(out.end(), {'A', 'V', '0', '1'});
  wire::PutLe(out, uint64_t(w), 2);
  wire::PutLe(out, uint64_t(h), 2);
  wire::PutLe(out, 30, 4);  // time base denominator
  wire::PutLe(out, 1, 4);   // numerator
  wire::PutLe(out, 1, 4);   // frames
  wire::PutLe(out, 0, 4);
  wire::PutLe(out, obus.Size() + 2, 4);
  wire::PutLe(out, 0, 8);  // timestamp
  out.push_back(0x12);
  out.push_back(0x00);
  out.insert(out.end(), obus.Data(), obus.Data() + obus.Size());
  return out;
}

}  // namespace

TEST(Av1EncoderOracle, Dav1dWithoutLoopFiltersEqualsTheReconstruction) {
  AV1_REQUIRE_TOOLS();
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  struct Case {
    int w, h;
    std::vector<int> qualities;
  };
  const std::vector<int> all = {1, 50, 85, 89, 90, 99, 100};
  const Case kCases[] = {{1, 1, all}, {7, 5, all}, {65, 65, all}, {4097, 64, {1, 89, 90, 100}}};
  int n = 0;
  for (const Case& c : kCases) {
    for (bool screen : {false, true}) {
      const Bytes px = Picture(c.w, c.h, screen);
      for (bool alpha : {false, true}) {
        for (int q : c.qualities) {
          const std::string label = std::to_string(c.w) + "x" + std::to_string(c.h) +
                                    (screen ? " screen" : " photo") + (alpha ? " alpha" : " colour") + " q" +
                                    std::to_string(q);
          SCOPED_TRACE(label);
          Av1Picture recon;
          Av1TestSetReconstructionSink(&recon);
          VBytes obus;
          const bool ok = alpha ? Av1EncodeAlpha(px.data() + 3, 4 * c.w, 4, c.w, c.h, q, &obus, nullptr)
                                : Av1EncodeRgba(px.data(), c.w, c.h, q, &obus, nullptr);
          Av1TestSetReconstructionSink(nullptr);
          ASSERT_TRUE(ok);
          const std::string ivf = WriteScratchFile(dir.path, "e" + std::to_string(n) + ".ivf", Ivf(obus, c.w, c.h));
          ASSERT_FALSE(ivf.empty());
          const std::string ref = dir.path + "/e" + std::to_string(n++) + ".yuv";
          const std::string dec = Shell("dav1d -q -i " + ivf + " -o " + ref +
                                        " --muxer yuv --inloopfilters none --filmgrain 0 --threads 1");
          ASSERT_NE(dec.find("exit=0"), std::string::npos) << dec;
          const Bytes stream(obus.Data(), obus.Data() + obus.Size());
          av1_oracle::ExpectPlanesEqual(recon, ReadAll(ref), "dav1d", &stream);
        }
      }
    }
  }
}
