// The committed content-coding fixtures (tests/Compress/codings/, made by
// tools/testdata/gen_content_coding_fixtures.py from the reference tools):
// each stream with the SHA-256 and length of what it must decode to, or
// "must fail".
#pragma once
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "TestPaths.h"
#include "VBytes.h"
#include "VHash.h"

namespace codingfixtures {

struct Fixture {
  std::string name;
  bool mustFail = false;
  std::string sha256;  // lower-case hex
  size_t size = 0;
};

inline std::string Dir() { return std::string(VELMO_SOURCE_DIR) + "/tests/Compress/codings/"; }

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

// The fixture's entry in the manifest, or null.
inline const Fixture* Find(const std::vector<Fixture>& manifest, const std::string& name) {
  for (const Fixture& f : manifest)
    if (f.name == name) return &f;
  return nullptr;
}

// The decoded size the manifest names for a fixture; -1 when it has none.
inline int64_t FixtureSize(const std::string& name) {
  std::vector<Fixture> manifest = Manifest();
  const Fixture* f = Find(manifest, name);
  return f ? int64_t(f->size) : -1;
}

// Decodes every fixture whose name ends in suffix with decode(in, &ok) and
// checks the result against the manifest: the size and SHA-256 of what the
// reference tool compressed, or, for a "must fail" stream, a failure with
// nothing out. Returns how many fixtures it decoded.
template <typename Decode>
int CheckManifestFixtures(const char* suffix, Decode decode) {
  int seen = 0;
  for (const Fixture& f : Manifest()) {
    if (!EndsWith(f.name, suffix)) continue;
    ++seen;
    velmo::VBytes in = Load(f.name);
    EXPECT_GT(in.Size(), 0u) << f.name;
    if (in.Size() == 0) continue;
    bool ok = true;
    velmo::VBytes out = decode(in, &ok);
    if (f.mustFail) {
      EXPECT_FALSE(ok) << f.name;
      EXPECT_EQ(out.Size(), 0u) << f.name;
      continue;
    }
    EXPECT_TRUE(ok) << f.name;
    EXPECT_EQ(out.Size(), f.size) << f.name;
    EXPECT_EQ(Sha256Hex(out), f.sha256) << f.name;
  }
  return seen;
}

// Every strict prefix of in (every step-th one) fails with nothing out.
template <typename Decode>
void ExpectStrictPrefixesFail(const velmo::VBytes& in, uint32_t step, const std::string& name, Decode decode) {
  for (uint32_t n = 0; n < in.Size(); n += step) {
    bool ok = true;
    velmo::VBytes out = decode(velmo::VBytes(in.Data(), n), &ok);
    ASSERT_FALSE(ok) << name << " prefix " << n;
    ASSERT_EQ(out.Size(), 0u) << name << " prefix " << n;
  }
}

}  // namespace codingfixtures
