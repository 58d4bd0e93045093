// Helpers of the WebP tests: the committed fixtures with dwebp's hashes, a
// VP8L bit writer for crafted streams and RIFF builders.
#pragma once
#include <stdint.h>
#include <string>
#include <vector>
#include "ImageFixtureUtil.h"
#include "VHash.h"
#include "WireBytes.h"

namespace webp_test {

// One line of tests/Image/data/webp/index.txt (tools/gen-webp-fixtures.py).
struct WebpFixture {
  std::string name, kind, rgbaSha, alphaSha;
  int width = 0, height = 0;
  std::string Path() const { return image_test::DataDir("webp") + "/" + name + ".webp"; }
};

inline std::vector<WebpFixture> WebpFixtures() {
  std::vector<WebpFixture> out;
  std::ifstream f(image_test::DataDir("webp") + "/index.txt");
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream s(line);
    WebpFixture x;
    if (s >> x.name >> x.width >> x.height >> x.kind >> x.rgbaSha >> x.alphaSha) out.push_back(x);
  }
  return out;
}

inline std::string Sha256Hex(const uint8_t* p, size_t n) {
  uint8_t d[32];
  velmo::Sha256Digest(p, int(n), d);
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (uint8_t b : d) {
    s += hex[b >> 4];
    s += hex[b & 15];
  }
  return s;
}

// VP8L bits, least significant first; codes go out first bit first.
struct BitWriter {
  std::vector<uint8_t> bytes;
  int used = 0;  // bits used in the last byte
  void Bits(uint32_t v, int n) {
    for (int i = 0; i < n; i++) {
      if (used == 0) bytes.push_back(0);
      bytes.back() |= uint8_t(((v >> i) & 1) << used);
      used = (used + 1) & 7;
    }
  }
  void Code(uint32_t code, int len) {
    for (int b = len - 1; b >= 0; b--) Bits((code >> b) & 1, 1);
  }
  // A simple prefix code of one symbol (below 256).
  void Single(int symbol) {
    Bits(1, 1);
    Bits(0, 1);
    Bits(1, 1);
    Bits(uint32_t(symbol), 8);
  }
  // Green, red, blue, alpha and distance codes, each a single symbol.
  void Singles(int g, int r, int b, int a, int dist = 0) {
    Single(g);
    Single(r);
    Single(b);
    Single(a);
    Single(dist);
  }
  // The 5-byte "VP8L" header.
  void Header(int w, int h, int version = 0) {
    Bits(0x2F, 8);
    Bits(uint32_t(w - 1), 14);
    Bits(uint32_t(h - 1), 14);
    Bits(0, 1);
    Bits(uint32_t(version), 3);
  }
  // A sub-image (transform data, palette, entropy image) whose pixels are
  // all g/r/b/a: no cache, single-symbol codes, no pixel bits.
  void SubImage(int g, int r, int b, int a) {
    Bits(0, 1);
    Singles(g, r, b, a);
  }
};

inline std::vector<uint8_t> Chunk(const char* type, const std::vector<uint8_t>& payload, bool pad = true) {
  std::vector<uint8_t> c(type, type + 4);
  wire::PutLe32(c, uint32_t(payload.size()));
  c.insert(c.end(), payload.begin(), payload.end());
  if (pad && (payload.size() & 1)) c.push_back(0);
  return c;
}

// "RIFF", size, "WEBP", then the chunks.
inline std::vector<uint8_t> Riff(const std::vector<std::vector<uint8_t>>& chunks, const char* magic = "RIFF") {
  std::vector<uint8_t> body;
  for (const auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
  std::vector<uint8_t> f(magic, magic + 4);
  wire::PutLe32(f, uint32_t(body.size() + 4));
  f.insert(f.end(), {'W', 'E', 'B', 'P'});
  f.insert(f.end(), body.begin(), body.end());
  return f;
}

inline std::vector<uint8_t> Vp8x(uint8_t flags, int canvasW, int canvasH) {
  std::vector<uint8_t> p = {flags, 0, 0, 0};
  wire::PutLe24(p, uint32_t(canvasW - 1));
  wire::PutLe24(p, uint32_t(canvasH - 1));
  return Chunk("VP8X", p);
}

// A 1 x 1 lossless image of one ARGB colour.
inline std::vector<uint8_t> Vp8lPixel(int w, int h, uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
  BitWriter bw;
  bw.Header(w, h);
  bw.Bits(0, 1);  // no transform
  bw.Bits(0, 1);  // no cache
  bw.Bits(0, 1);  // no meta codes
  bw.Singles(g, r, b, a);
  return bw.bytes;
}

}  // namespace webp_test
