// Helpers shared by the image reader tests: the committed fixture folders
// (written by tools/testdata/images/make_fixtures.py), byte builders, a
// watch over the allocator's requests, load results and strict prefixes.
#pragma once
#include <gtest/gtest.h>
#include <stdint.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "TestPaths.h"
#include "VAllocator.h"
#include "VBytes.h"

namespace image_test {

inline std::string DataDir(const char* format) {
  return std::string(VELMO_SOURCE_DIR) + "/tests/Image/data/" + format;
}

inline std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// One line of a folder's index.txt: name width height expectation [text].
struct Fixture {
  std::string name;
  uint32_t width = 0, height = 0;
  std::string expect;  // rgba, empty, indices, nodecode, error
  int code = 0;        // for error
  std::string text;    // for error
  std::string Path(const char* format) const { return DataDir(format) + "/" + name; }
  std::string Sibling(const char* format, const char* ext) const {
    return DataDir(format) + "/" + name.substr(0, name.rfind('.')) + ext;
  }
};

// The fixtures of a folder; a missing folder fails the test (the files are
// committed, so it means a broken checkout).
inline std::vector<Fixture> Fixtures(const char* format) {
  std::vector<Fixture> out;
  std::ifstream f(DataDir(format) + "/index.txt");
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream s(line);
    Fixture x;
    if (!(s >> x.name >> x.width >> x.height >> x.expect)) continue;
    if (x.expect == "error") {
      s >> x.code;
      std::getline(s, x.text);
      if (!x.text.empty() && x.text[0] == ' ') x.text.erase(0, 1);
    }
    out.push_back(x);
  }
  EXPECT_FALSE(out.empty()) << "no fixtures in " << DataDir(format);
  return out;
}

inline std::vector<uint8_t> ToVec(const velmo::VBytes& b) {
  return std::vector<uint8_t>(b.Data(), b.Data() + b.Size());
}
inline velmo::VBytes ToBytes(const std::vector<uint8_t>& v) {
  return velmo::VBytes(v.data(), uint32_t(v.size()));
}

// Records the largest request the heap and pool allocators see while it
// lives, and the sum of all requests: hostile headers must be refused before
// anything near the size they announce is asked for, and a decoder that
// streams must not ask for whole-image intermediates.
class AllocWatch {
 public:
  AllocWatch() {
    Largest() = 0;
    Total() = 0;
    velmo::AllocatorTestSetAllocHook(&Hook);
  }
  ~AllocWatch() { velmo::AllocatorTestSetAllocHook(nullptr); }
  uint64_t largest() const { return Largest(); }
  uint64_t total() const { return Total(); }

 private:
  static uint64_t& Largest() {
    static uint64_t value = 0;
    return value;
  }
  static uint64_t& Total() {
    static uint64_t value = 0;
    return value;
  }
  static void Hook(uint64_t size) {
    if (size > Largest()) Largest() = size;
    Total() += size;
  }
};

// What a reader's LoadFromMemory said: success, and its error code and text.
struct LoadResult {
  bool ok;
  int code;
  std::string text;
};

template <typename Reader>
LoadResult LoadFrom(Reader& reader, const std::vector<uint8_t>& f) {
  bool ok = reader.LoadFromMemory(f.data(), f.size());
  return {ok, reader.ErrorCode(), reader.ErrorText().Data()};
}

// A fixture the manifest marks "error": the load failed with the code and
// text the manifest names.
inline void ExpectFixtureError(const LoadResult& r, const Fixture& x) {
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.code, x.code);
  EXPECT_EQ(r.text, x.text);
}

// Calls check(prefix, n) for every strict prefix of file, each in a buffer
// of its own exact size, so that the sanitizers see a read past its end.
template <typename Check>
void ForEachStrictPrefix(const std::vector<uint8_t>& file, Check check) {
  for (size_t n = 0; n < file.size(); n++) {
    std::vector<uint8_t> prefix(file.begin(), file.begin() + n);
    check(prefix, n);
  }
}

// Calls check(fixture, prefix, n) for every strict prefix of every fixture
// of the format.
template <typename Check>
void ForEachFixturePrefix(const char* format, Check check) {
  for (const Fixture& x : Fixtures(format)) {
    SCOPED_TRACE(x.name);
    std::vector<uint8_t> file = ReadAll(x.Path(format));
    ForEachStrictPrefix(file, [&](const std::vector<uint8_t>& prefix, size_t n) { check(x, prefix, n); });
  }
}

}  // namespace image_test
