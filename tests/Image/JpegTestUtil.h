// Helpers for the JPEG tests: the fixture folder, PNM reading, segment
// building and comparison with djpeg's pixels.
#pragma once
#include <stdint.h>
#include <stdlib.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "TestPaths.h"

namespace jpeg_test {

inline std::string FixtureDir() { return std::string(VELMO_SOURCE_DIR) + "/tests/Image/data/jpeg"; }

inline std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

struct Fixture {
  std::string name;
  std::string flags;  // p progressive, g one component, k four components
};

inline std::vector<Fixture> Fixtures() {
  std::vector<Fixture> out;
  std::ifstream f(FixtureDir() + "/index.txt");
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream s(line);
    Fixture x;
    if (s >> x.name >> x.flags) out.push_back(x);
  }
  return out;
}

// A binary PGM or PPM (maxval 255) as RGBA8; empty on any other input.
struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

inline Image ReadPnm(const std::vector<uint8_t>& d) {
  Image img;
  if (d.size() < 2 || d[0] != 'P' || (d[1] != '5' && d[1] != '6')) return img;
  int channels = d[1] == '6' ? 3 : 1;
  size_t p = 2;
  int values[3];
  for (int i = 0; i < 3; ++i) {
    while (p < d.size() && (d[p] == ' ' || d[p] == '\n' || d[p] == '\r' || d[p] == '\t')) p++;
    int v = 0;
    while (p < d.size() && d[p] >= '0' && d[p] <= '9') v = v * 10 + (d[p++] - '0');
    values[i] = v;
  }
  p++;  // the one whitespace byte after maxval
  size_t n = (size_t)values[0] * values[1];
  if (values[2] != 255 || d.size() < p + n * channels) return img;
  img.width = values[0];
  img.height = values[1];
  img.rgba.resize(n * 4);
  for (size_t i = 0; i < n; ++i) {
    for (int c = 0; c < 3; ++c) img.rgba[4 * i + c] = d[p + i * channels + (channels == 3 ? c : 0)];
    img.rgba[4 * i + 3] = 255;
  }
  return img;
}

// Largest per-channel difference over the first `rows` rows (all when -1);
// 256 when the sizes differ.
inline int MaxDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width, int rows = -1) {
  if (a.size() != b.size()) return 256;
  size_t n = rows < 0 ? a.size() : std::min(a.size(), (size_t)rows * width * 4);
  int m = 0;
  for (size_t i = 0; i < n; ++i) m = std::max(m, abs((int)a[i] - (int)b[i]));
  return m;
}

inline std::vector<uint8_t> Segment(uint8_t marker, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> s = {0xFF, marker, (uint8_t)((body.size() + 2) >> 8), (uint8_t)(body.size() + 2)};
  s.insert(s.end(), body.begin(), body.end());
  return s;
}

// Offsets of the marker segments of a well-formed file (the 0xFF of each
// marker that carries a length), in file order; scans are skipped.
struct SegmentPos {
  uint8_t marker;
  size_t at;      // the 0xFF
  size_t length;  // the length field
};

inline std::vector<SegmentPos> Walk(const std::vector<uint8_t>& d) {
  std::vector<SegmentPos> out;
  size_t i = 2;
  while (i + 3 < d.size()) {
    if (d[i] != 0xFF) {
      i++;
      continue;
    }
    uint8_t m = d[i + 1];
    if (m == 0x00 || m == 0xFF || (m >= 0xD0 && m <= 0xD7)) {
      i++;
      continue;
    }
    if (m == 0xD9) break;
    size_t len = (size_t)d[i + 2] << 8 | d[i + 3];
    out.push_back({m, i, len});
    i += 2 + len;
  }
  return out;
}

// The nth segment with that marker; marker 0 when there is none.
inline SegmentPos Find(const std::vector<SegmentPos>& segs, uint8_t marker, int nth = 0) {
  for (const auto& s : segs)
    if (s.marker == marker && nth-- == 0) return s;
  return SegmentPos{0, 0, 0};
}

}  // namespace jpeg_test
