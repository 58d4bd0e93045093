// HPACK against python3-hpack's decoder: the header lists of
// HpackVectors.inc, encoded by our encoder in one sequence, decode to the
// same fields there (the never-indexed flag is not compared: our encoder
// sends sensitive fields without indexing, not as never-indexed).
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "VHpack.h"
#include "ShellCapture.h"

using namespace velmo;

namespace {

#include "HpackVectors.inc"

bool InCi() { return getenv("CI") && std::string(getenv("CI")) == "true"; }

std::string Hex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

TEST(HpackPythonTest, Python3HpackDecodesOurBlocks) {
  if (system("/usr/bin/python3 -c 'import hpack' 2>/dev/null") != 0) {
    if (InCi()) FAIL() << "python3-hpack missing";
    GTEST_SKIP() << "python3-hpack missing";
  }
  char path[] = "/tmp/velmo-hpack-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  FILE* f = fdopen(fd, "w");
  ASSERT_TRUE(f);
  VHpackTable enc;
  HpackEncoderPeerTableSize(enc, 512);  // evictions along the way
  std::string expect;
  for (const HpackRandomBlock& b : kHpackRandomBlocks) {
    std::vector<uint8_t> buf(65536);
    size_t pos = 0;
    ASSERT_TRUE(HpackEncodeSizeUpdate(enc, buf.data(), buf.size(), pos));
    for (int i = 0; i < b.fieldCount; ++i) {
      const HpackVecField& h = b.fields[i];
      bool indexable = !HpackIsSensitiveName(h.name, int(strlen(h.name))) && !h.neverIndexed;
      ASSERT_TRUE(HpackEncodeHeader(enc, h.name, h.value, indexable, buf.data(), buf.size(), pos));
      expect += Hex(reinterpret_cast<const uint8_t*>(h.name), strlen(h.name)) + ":" +
                Hex(reinterpret_cast<const uint8_t*>(h.value), strlen(h.value)) + "\n";
    }
    expect += "--\n";
    fprintf(f, "%s\n", Hex(buf.data(), pos).c_str());
  }
  fclose(f);
  std::string script =
      "import sys, hpack\n"
      "d = hpack.Decoder()\n"
      "d.header_table_size = 512\n"
      "for line in open(sys.argv[1]):\n"
      "    for n, v in d.decode(bytes.fromhex(line.strip()), raw=True):\n"
      "        print(n.hex() + ':' + v.hex())\n"
      "    print('--')\n";
  std::string got = testsupport::ShellCapture("/usr/bin/python3 -c \"" + script + "\" " + path + " 2>&1");
  unlink(path);
  EXPECT_EQ(got, expect);
}

}  // namespace
