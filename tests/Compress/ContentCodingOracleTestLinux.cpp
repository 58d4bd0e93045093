// The Brotli and Zstandard decoders against Debian's tools and libraries:
// random inputs through the brotli and zstd CLIs over a sampled grid of
// levels and windows, XXH64 against xxhsum -H1, and single-bit flips of
// reference streams decoded by libbrotli and libzstd beside ours.
// velmo-test-libs: brotlidec zstd
// velmo-test-timeout: 600
#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "CodingFixtures.h"
#include "VBrotli.h"
#include "VZstd.h"

extern "C" {
// From zstd.h (libzstd-dev), declared here so the test needs only the library.
size_t ZSTD_decompress(void* dst, size_t dstCapacity, const void* src, size_t compressedSize);
unsigned ZSTD_isError(size_t code);
}

using namespace velmo;

namespace {

bool InCi() {
  const char* v = getenv("CI");
  return v && std::string(v) == "true";
}

bool Have(const char* path) { return access(path, X_OK) == 0; }

#define REQUIRE_TOOL(path)                                                         \
  do {                                                                             \
    if (!Have(path)) {                                                             \
      if (InCi()) FAIL() << path << " is missing";                                 \
      GTEST_SKIP() << path << " is missing (tools/deps.sh installs it)";           \
    }                                                                              \
  } while (0)

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/velmo-codings-XXXXXX";
    if (mkdtemp(tmpl)) path = tmpl;
  }
  ~TempDir() {
    if (!path.empty()) {
      std::string cmd = "rm -rf '" + path + "'";
      if (system(cmd.c_str())) {
      }
    }
  }
};

bool WriteAll(const std::string& path, const std::vector<uint8_t>& data) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = data.empty() || fwrite(data.data(), 1, data.size(), f) == data.size();
  return fclose(f) == 0 && ok;
}

// Deterministic xorshift generator.
struct Rng {
  uint64_t s;
  uint32_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return uint32_t(s >> 11);
  }
};

// Text-like, binary and repetitive material, mixed.
std::vector<uint8_t> RandomInput(Rng& r, size_t size) {
  static const char* kWords[] = {"the ", "remote ", "desktop ", "viewer ", "frame ", "pixel ", "window ",
                                 "connection ", "\n", ", ", "TAVRIX ", "0x7f ", "<div>", "</div>"};
  std::vector<uint8_t> v;
  while (v.size() < size) {
    uint32_t kind = r.Next() % 4;
    uint32_t n = 1 + r.Next() % 300;
    for (uint32_t k = 0; k < n && v.size() < size; ++k) {
      if (kind == 0) {
        const char* w = kWords[r.Next() % (sizeof kWords / sizeof *kWords)];
        for (; *w && v.size() < size; ++w) v.push_back(uint8_t(*w));
      } else if (kind == 1) {
        v.push_back(uint8_t(r.Next()));
      } else if (kind == 2) {
        v.push_back(uint8_t('A' + kind));
      } else if (!v.empty()) {
        v.push_back(v[r.Next() % v.size()]);
      }
    }
  }
  return v;
}

}  // namespace

TEST(ContentCodingOracle, RandomInputsThroughTheClis) {
  REQUIRE_TOOL("/usr/bin/brotli");
  REQUIRE_TOOL("/usr/bin/zstd");
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  Rng rng{0x9E3779B97F4A7C15ull};
  const char* zstdLevels[] = {"-1", "-3", "-9", "-19", "--fast=3", "--long=24 -5", "--ultra -22", "-3 --no-check"};
  const int windows[] = {10, 12, 16, 18, 22, 24};
  for (int i = 0; i < 24; ++i) {
    size_t size = i == 0 ? 0 : (i < 3 ? 1 : rng.Next() % 65537);
    std::vector<uint8_t> input = RandomInput(rng, size);
    std::string in = dir.path + "/in" + std::to_string(i);
    ASSERT_TRUE(WriteAll(in, input));
    VBytes want(input.data(), uint32_t(input.size()));
    int quality = int(rng.Next() % 12);
    int window = windows[rng.Next() % 6];
    std::string br = in + ".br";
    std::string cmd = "brotli -f -q " + std::to_string(quality) + " -w " + std::to_string(window) + " -o '" + br +
                      "' '" + in + "'";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    bool ok = false;
    std::vector<uint8_t> stream = codingfixtures::ReadFile(br);
    VBytes out = BrotliDecompress(VBytes(stream.data(), uint32_t(stream.size())), 0, &ok);
    EXPECT_TRUE(ok) << cmd;
    EXPECT_TRUE(out == want) << cmd;

    const char* level = zstdLevels[rng.Next() % (sizeof zstdLevels / sizeof *zstdLevels)];
    std::string zst = in + ".zst";
    cmd = std::string("zstd -q -f ") + level + " -o '" + zst + "' '" + in + "'";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    stream = codingfixtures::ReadFile(zst);
    out = ZstdDecompress(VBytes(stream.data(), uint32_t(stream.size())), 0, &ok);
    EXPECT_TRUE(ok) << cmd;
    EXPECT_TRUE(out == want) << cmd;
  }
}

TEST(ContentCodingOracle, Xxh64AgainstXxhsum) {
  REQUIRE_TOOL("/usr/bin/xxhsum");
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  Rng rng{12345};
  for (size_t size : {0, 1, 3, 4, 7, 8, 15, 31, 32, 33, 63, 64, 100, 1000, 65537}) {
    std::vector<uint8_t> data(size);
    for (uint8_t& b : data) b = uint8_t(rng.Next());
    std::string path = dir.path + "/x" + std::to_string(size);
    ASSERT_TRUE(WriteAll(path, data));
    std::string cmd = "xxhsum -H1 '" + path + "'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[256] = {0};
    ASSERT_NE(fgets(line, sizeof line, p), nullptr);
    pclose(p);
    unsigned long long want = strtoull(line, nullptr, 16);
    EXPECT_EQ(Xxh64(data.data(), data.size(), 0), uint64_t(want)) << size;
  }
}

TEST(ContentCodingOracle, FlippedStreamsAgainstTheLibraries) {
  // Where both decoders take a damaged stream they must agree byte for
  // byte; a stream only one of them takes is one of the documented
  // differences (fill bits, MLEN nibbles, window and block bounds), counted.
  int agree = 0, oursOnly = 0, libOnly = 0;
  for (const char* name : {"text-q1.br", "text-q9.br", "binary-mode-font.br", "text-w10.br"}) {
    VBytes in = codingfixtures::Load(name);
    ASSERT_GT(in.Size(), 0u) << name;
    std::vector<uint8_t> lib(1 << 20);
    const uint32_t step = in.Size() * 8 / 500 + 1;
    for (uint32_t bit = 0; bit < in.Size() * 8; bit += step) {
      VBytes f(in.Data(), in.Size());
      f.Data()[bit / 8] ^= uint8_t(1 << (bit % 8));
      bool ok = false;
      VBytes ours = BrotliDecompress(f, 1 << 20, &ok);
      size_t libSize = lib.size();
      bool libOk = BrotliDecoderDecompress(f.Size(), f.Data(), &libSize, lib.data()) == BROTLI_DECODER_RESULT_SUCCESS;
      if (ok && libOk) {
        ASSERT_EQ(ours.Size(), libSize) << name << " bit " << bit;
        ASSERT_EQ(memcmp(ours.Data(), lib.data(), libSize), 0) << name << " bit " << bit;
        ++agree;
      } else if (ok != libOk) {
        ++(ok ? oursOnly : libOnly);
        if (getenv("VELMO_SHOW_ONE_SIDED")) printf("%s bit %u: %s\n", name, bit, ok ? "ours" : "library");
      }
    }
  }
  for (const char* name : {"text-1.zst", "binary-19.zst", "text-no-check.zst", "errata-tiny-fse-table.zst"}) {
    VBytes in = codingfixtures::Load(name);
    ASSERT_GT(in.Size(), 0u) << name;
    std::vector<uint8_t> lib(1 << 20);
    const uint32_t step = in.Size() * 8 / 500 + 1;
    for (uint32_t bit = 0; bit < in.Size() * 8; bit += step) {
      VBytes f(in.Data(), in.Size());
      f.Data()[bit / 8] ^= uint8_t(1 << (bit % 8));
      bool ok = false;
      VBytes ours = ZstdDecompress(f, 1 << 20, &ok);
      size_t r = ZSTD_decompress(lib.data(), lib.size(), f.Data(), f.Size());
      bool libOk = !ZSTD_isError(r);
      if (ok && libOk) {
        ASSERT_EQ(ours.Size(), r) << name << " bit " << bit;
        ASSERT_EQ(memcmp(ours.Data(), lib.data(), r), 0) << name << " bit " << bit;
        ++agree;
      } else if (ok != libOk) {
        ++(ok ? oursOnly : libOnly);
        if (getenv("VELMO_SHOW_ONE_SIDED")) printf("%s bit %u: %s\n", name, bit, ok ? "ours" : "library");
      }
    }
  }
  printf("flipped streams: %d decoded alike by both, %d by ours only, %d by the library only\n", agree, oursOnly,
         libOnly);
  EXPECT_GT(agree, 0);
}
