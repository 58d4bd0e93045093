// The committed content-coding fixtures (tests/Http/codings/, made by
// tools/testdata/gen_content_coding_fixtures.py from the reference tools):
// each stream with the SHA-256 and length of what it must decode to, or
// "must fail".
#pragma once
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "VBytes.h"
#include "VHash.h"

namespace codingfixtures {

struct Fixture {
  std::string name;
  bool mustFail = false;
  std::string sha256;  // lower-case hex
  size_t size = 0;
};

inline std::string Dir() { return std::string(VELMO_SOURCE_DIR) + "/tests/Http/codings/"; }

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  fclose(f);
  return out;
}

inline velmo::VBytes Load(const std::string& name) {
  std::vector<uint8_t> v = ReadFile(Dir() + name);
  return velmo::VBytes(v.data(), uint32_t(v.size()));
}

inline std::vector<Fixture> Manifest() {
  std::vector<Fixture> out;
  std::vector<uint8_t> text = ReadFile(Dir() + "MANIFEST.txt");
  std::string all(text.begin(), text.end());
  size_t pos = 0;
  while (pos < all.size()) {
    size_t end = all.find('\n', pos);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty()) continue;
    Fixture f;
    char name[256], hash[80];
    unsigned long long size = 0;
    if (sscanf(line.c_str(), "%255s %79s %llu", name, hash, &size) < 2) continue;
    f.name = name;
    f.mustFail = std::string(hash) == "FAIL";
    if (!f.mustFail) {
      f.sha256 = hash;
      f.size = size_t(size);
    }
    out.push_back(f);
  }
  return out;
}

inline bool EndsWith(const std::string& s, const char* suffix) {
  std::string t(suffix);
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

inline std::string Sha256Hex(const velmo::VBytes& b) {
  uint8_t d[32];
  velmo::Sha256Digest(b.Data(), int(b.Size()), d);
  static const char* kHex = "0123456789abcdef";
  std::string s;
  for (uint8_t x : d) {
    s += kHex[x >> 4];
    s += kHex[x & 15];
  }
  return s;
}

}  // namespace codingfixtures
