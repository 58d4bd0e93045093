#include <gtest/gtest.h>
// velmo-test-libs: icuuc
#include <stdio.h>
#include <stdlib.h>
#include <unicode/ustring.h>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>
#include "VUnicode.h"

using namespace velmo;

static std::u16string WStr(const VWString& s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s.Data()), size_t(s.Length()));
}

// Random UTF-8-like input: valid characters, their broken pieces, stray
// continuation bytes, overlongs, surrogates and bytes above F4 (no zero byte,
// which ends our conversion).
static std::string RandomBrokenUtf8(std::mt19937& rng) {
  static const char* pieces[] = {"\xE2\x82", "\xF0\x9F\x98", "\xF0\x9F", "\xC0\x80", "\xED\xA0\x80",
                                 "\xF4\x90\x80\x80", "\x80", "\xBF", "\xFF", "\xFE", "\xF8\x88\x80\x80\x80",
                                 "\xE0\x80\xAF", "\xC2", "\xF4\x8F\xBF\xBF", "\xEF\xBF\xBD", "\xED\x9F\xBF"};
  std::string s;
  int n = int(rng() % 40);
  for (int i = 0; i < n; i++) {
    switch (rng() % 4) {
      case 0: s += char(1 + rng() % 0x7F); break;
      case 1: s += pieces[rng() % (sizeof(pieces) / sizeof(pieces[0]))]; break;
      case 2: s += char(0x80 + rng() % 0x80); break;
      default: {
        uint32_t cp = 0x80 + rng() % 0x10FF80;
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xE9;
        char b[4];
        int k = Utf8Encode(cp, b);
        s.append(b, size_t(k));
      }
    }
  }
  return s;
}

// python3's bytes.decode('utf-8', 'replace') substitutes U+FFFD per maximal
// subpart, the same rule: one process decodes every input of a batch.
TEST(Utf8ToUtf16Oracle, MatchesPythonReplaceDecoding) {
  std::mt19937 rng(2024);
  const int kCount = 100000;
  std::vector<std::string> inputs;
  inputs.reserve(kCount);
  for (int i = 0; i < kCount; i++) inputs.push_back(RandomBrokenUtf8(rng));
  char inPath[] = "/tmp/velmo_utf8_in_XXXXXX";
  int fd = mkstemp(inPath);
  ASSERT_GE(fd, 0);
  close(fd);
  std::string outPath = std::string(inPath) + ".out";
  {
    std::ofstream f(inPath, std::ios::binary);
    for (auto& s : inputs) {
      uint32_t n = uint32_t(s.size());
      f.write(reinterpret_cast<const char*>(&n), 4);
      f.write(s.data(), std::streamsize(n));
    }
  }
  std::string cmd = "python3 -c \"import sys,struct\n"
                    "d=open(sys.argv[1],'rb').read();o=open(sys.argv[2],'wb');i=0\n"
                    "while i<len(d):\n"
                    " n=struct.unpack('<I',d[i:i+4])[0];t=d[i+4:i+4+n].decode('utf-8','replace').encode('utf-16-le')\n"
                    " o.write(struct.pack('<I',len(t)));o.write(t);i+=4+n\n\" " +
                    std::string(inPath) + " " + outPath;
  ASSERT_EQ(system(cmd.c_str()), 0);
  std::ifstream r(outPath, std::ios::binary);
  std::stringstream ss;
  ss << r.rdbuf();
  std::string out = ss.str();
  size_t pos = 0;
  for (int i = 0; i < kCount; i++) {
    ASSERT_LE(pos + 4, out.size());
    uint32_t n;
    memcpy(&n, out.data() + pos, 4);
    std::u16string expect(n / 2, u'\0');
    memcpy(expect.data(), out.data() + pos + 4, n);
    pos += 4 + n;
    VWString w = Utf8ToUtf16(inputs[size_t(i)].data(), int64_t(inputs[size_t(i)].size()));
    ASSERT_EQ(WStr(w), expect) << "input " << i;
    // The single-character decoder agrees with the converter.
    std::u16string viaDecoder;
    bool wellFormed = true;
    const std::string& in = inputs[size_t(i)];
    for (size_t k = 0; k < in.size();) {
      uint32_t cp;
      if (!Utf8SequenceLength(in.data() + k, int(in.size() - k))) wellFormed = false;
      int used = Utf8DecodeReplacing(in.data() + k, int(in.size() - k), &cp);
      ASSERT_GT(used, 0);
      k += size_t(used);
      if (cp < 0x10000) {
        viaDecoder += char16_t(cp);
      } else {
        viaDecoder += char16_t(0xD800 + ((cp - 0x10000) >> 10));
        viaDecoder += char16_t(0xDC00 + (cp & 0x3FF));
      }
    }
    ASSERT_EQ(viaDecoder, expect);
    ASSERT_EQ(Utf8Validate(in.data(), int64_t(in.size())), wellFormed);
  }
  remove(inPath);
  remove(outPath.c_str());
}

// ICU for valid text in both directions and for UTF-16 with lone surrogates.
TEST(UnicodeIcuOracle, ConvertersMatchIcu) {
  std::mt19937 rng(99);
  for (int round = 0; round < 20000; round++) {
    std::u16string units;
    int n = 1 + int(rng() % 50);
    for (int i = 0; i < n; i++) {
      switch (rng() % 5) {
        case 0: units += char16_t(1 + rng() % 0x7F); break;
        case 1: units += char16_t(0x80 + rng() % 0x780); break;
        case 2: units += char16_t(0x800 + rng() % 0xF7FF); break;  // may be a lone surrogate
        case 3: {
          uint32_t cp = 0x10000 + rng() % 0x100000;
          units += char16_t(0xD800 + ((cp - 0x10000) >> 10));
          units += char16_t(0xDC00 + (cp & 0x3FF));
          break;
        }
        default: units += char16_t('a' + rng() % 26);
      }
    }
    // UTF-16 to UTF-8, lone surrogates replaced by U+FFFD.
    std::string icu8(size_t(n) * 4 + 4, '\0');
    int32_t len8 = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strToUTF8WithSub(icu8.data(), int32_t(icu8.size()), &len8, units.data(), int32_t(units.size()), 0xFFFD,
                       nullptr, &err);
    ASSERT_TRUE(U_SUCCESS(err));
    icu8.resize(size_t(len8));
    VString ours = Utf16ToUtf8(reinterpret_cast<const VWChar*>(units.data()), int64_t(units.size()) * 2);
    ASSERT_EQ(std::string(ours.Data(), size_t(ours.Length())), icu8);
    // And back: ICU's UTF-8 to UTF-16 on that (valid) text.
    std::u16string icu16(icu8.size() + 1, u'\0');
    int32_t len16 = 0;
    err = U_ZERO_ERROR;
    u_strFromUTF8(icu16.data(), int32_t(icu16.size()), &len16, icu8.data(), int32_t(icu8.size()), &err);
    ASSERT_TRUE(U_SUCCESS(err));
    icu16.resize(size_t(len16));
    ASSERT_EQ(WStr(Utf8ToUtf16(icu8.data(), int64_t(icu8.size()))), icu16);
    ASSERT_TRUE(Utf8Validate(icu8.data(), int64_t(icu8.size())));
  }
}
