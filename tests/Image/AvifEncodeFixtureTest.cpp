// The encoder makes the same bytes on every build: committed RGBA inputs
// (tools/testdata/av1/make_encoder_fixtures.py) encoded at qualities 100,
// 95, 85 and 50 hash to the SHA-256 the generator recorded from the native
// build after dav1d (through avifdec) had read each file back, exactly at
// quality 100. Needs no decoder program, so it runs in both builds: under
// wine the Windows build must write byte-identical files.
//
// With VELMO_AVIF_FIXTURE_OUT set to a folder, every encoding is also
// written there as <input>-q<quality>.avif (the generator's source).
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "TestPaths.h"
#include "AVIF/VAvifWriter.h"
#include "VHash.h"

namespace {

const std::string kDir = std::string(VELMO_SOURCE_DIR) + "/tests/Image/data/avif/encode/";
const int kQualities[] = {100, 95, 85, 50};

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string Sha256Hex(const uint8_t* data, uint32_t size) {
  uint8_t d[32];
  velmo::Sha256Digest(data, int(size), d);
  std::string hex;
  for (uint8_t b : d) {
    hex += "0123456789abcdef"[b >> 4];
    hex += "0123456789abcdef"[b & 15];
  }
  return hex;
}

struct Input {
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;
};

}  // namespace

TEST(AvifEncodeFixture, EncodingsMatchTheRecordedSha256) {
  std::ifstream inputs(kDir + "inputs.txt");
  ASSERT_TRUE(inputs.good()) << kDir << "inputs.txt";
  std::map<std::string, Input> images;
  std::string name;
  Input in;
  while (inputs >> name >> in.w >> in.h) {
    in.rgba = ReadFile(kDir + name + ".rgba");
    ASSERT_EQ(in.rgba.size(), size_t(in.w) * in.h * 4) << name;
    images[name] = in;
  }
  ASSERT_GE(images.size(), 4u);

  const char* outDir = getenv("VELMO_AVIF_FIXTURE_OUT");
  if (outDir && *outDir) {
    for (const auto& [imageName, image] : images)
      for (int q : kQualities) {
        velmo::VBytes file;
        ASSERT_TRUE(velmo::AvifEncode(image.rgba.data(), image.w, image.h, q, &file));
        const std::string path = std::string(outDir) + "/" + imageName + "-q" + std::to_string(q) + ".avif";
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr) << path;
        EXPECT_EQ(fwrite(file.Data(), 1, file.Size(), f), file.Size());
        fclose(f);
      }
  }

  std::ifstream list(kDir + "sha256.txt");
  ASSERT_TRUE(list.good()) << kDir << "sha256.txt";
  int quality = 0, rows = 0;
  std::string sha;
  while (list >> name >> quality >> sha) {
    SCOPED_TRACE(name + " q" + std::to_string(quality));
    rows++;
    const auto image = images.find(name);
    ASSERT_NE(image, images.end());
    velmo::VBytes file;
    ASSERT_TRUE(velmo::AvifEncode(image->second.rgba.data(), image->second.w, image->second.h, quality, &file));
    EXPECT_EQ(Sha256Hex(file.Data(), file.Size()), sha);
  }
  // Every input at every quality: a regenerated list cannot lose a row.
  EXPECT_EQ(rows, int(images.size() * (sizeof kQualities / sizeof kQualities[0])));
}
