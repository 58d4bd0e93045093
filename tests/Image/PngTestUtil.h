// Helpers for the PNG tests: the fixture folder and chunk building.
#pragma once
#include <stdint.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "TestPaths.h"
#include "Crypto/VChecksum.h"
#include "WireBytes.h"

namespace png_test {

inline std::string FixtureDir() { return std::string(VELMO_SOURCE_DIR) + "/tests/Image/data/png"; }

inline std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

struct Fixture {
  std::string name;
  uint32_t width, height;
  std::string flags;  // v valid, p out-of-palette pixels, c passes pngcheck
};

inline std::vector<Fixture> Fixtures() {
  std::vector<Fixture> out;
  std::ifstream f(FixtureDir() + "/index.txt");
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream s(line);
    Fixture x;
    if (s >> x.name >> x.width >> x.height >> x.flags) out.push_back(x);
  }
  return out;
}

inline std::vector<uint8_t> Chunk(const char* type, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> c;
  wire::PutBe32(c, (uint32_t)data.size());
  c.insert(c.end(), type, type + 4);
  c.insert(c.end(), data.begin(), data.end());
  uint32_t crc = velmo::Crc32Update(c.data() + 4, (int)data.size() + 4, 0);
  wire::PutBe32(c, crc);
  return c;
}

inline std::vector<uint8_t> Ihdr(uint32_t w, uint32_t h, uint8_t depth, uint8_t type, uint8_t interlace = 0) {
  std::vector<uint8_t> d;
  wire::PutBe32(d, w);
  wire::PutBe32(d, h);
  d.push_back(depth);
  d.push_back(type);
  d.push_back(0);
  d.push_back(0);
  d.push_back(interlace);
  return Chunk("IHDR", d);
}

inline std::vector<uint8_t> Signature() { return {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a}; }

inline std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace png_test
