#include <gtest/gtest.h>
#include <fstream>
#include <map>
#include <stdio.h>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include "VUnicode.h"

using namespace velmo;

namespace {

// "XXXX[..YYYY] ; value # comment"
bool ParseLine(const std::string& line, uint32_t* first, uint32_t* last, std::string* value) {
  unsigned a, b;
  int n = 0;
  if (sscanf(line.c_str(), "%x..%x%n", &a, &b, &n) == 2 && n > 0) {
  } else if (sscanf(line.c_str(), "%x%n", &a, &n) == 1 && n > 0) {
    b = a;
  } else {
    return false;
  }
  size_t semi = line.find(';', size_t(n));
  if (semi == std::string::npos) return false;
  size_t start = line.find_first_not_of(" \t", semi + 1);
  if (start == std::string::npos) return false;
  size_t end = line.find_first_of(" \t#", start);
  *first = a;
  *last = b;
  *value = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
  return true;
}

}  // namespace

// Every non-zero pair of the system's UCD (Debian's unicode-data, 15.0) is
// in our 16.0 table with the same class.
TEST(CombiningClassUcd, ContainsEveryPairOfTheSystemUcd) {
  std::ifstream f("/usr/share/unicode/extracted/DerivedCombiningClass.txt");
  if (!f) GTEST_SKIP() << "unicode-data not installed";
  std::string line;
  int pairs = 0;
  while (std::getline(f, line)) {
    uint32_t first, last;
    std::string value;
    if (!ParseLine(line, &first, &last, &value)) continue;
    int cls = std::stoi(value);
    if (cls == 0) continue;
    for (uint32_t cp = first; cp <= last; cp++, pairs++) ASSERT_EQ(UnicodeCombiningClass(cp), cls) << std::hex << cp;
  }
  EXPECT_GE(pairs, 922);
}

std::map<uint32_t, std::string> LoadProperty(const char* path, const std::string& only = "") {
  std::map<uint32_t, std::string> out;
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) {
    uint32_t first, last;
    std::string value;
    if (!ParseLine(line, &first, &last, &value)) continue;
    if (!only.empty() && value != only) continue;
    for (uint32_t cp = first; cp <= last; cp++) out[cp] = value;
  }
  return out;
}

namespace {

const char* ClassName(GraphemeBreak c) {
  static const char* names[] = {"Other", "CR", "LF", "Control", "Extend", "ZWJ", "Regional_Indicator",
                                "Prepend", "SpacingMark", "L", "V", "T", "LV", "LVT"};
  return names[c];
}

}  // namespace

// The UCD's test file, on the lines whose code points our class lists cover
// (same class and same pictographic flag as the UCD gives).
TEST(GraphemeBreakUcd, MatchesTestFileOnCoveredLines) {
  const char* testPath = "/usr/share/unicode/auxiliary/GraphemeBreakTest.txt";
  std::ifstream f(testPath);
  if (!f) GTEST_SKIP() << "unicode-data not installed";
  auto classes = LoadProperty("/usr/share/unicode/auxiliary/GraphemeBreakProperty.txt");
  auto pict = LoadProperty("/usr/share/unicode/emoji/emoji-data.txt", "Extended_Pictographic");
  std::string line;
  int used = 0, skipped = 0;
  while (std::getline(f, line)) {
    size_t hash = line.find('#');
    std::string body = line.substr(0, hash);
    if (body.find_first_of("0123456789ABCDEF") == std::string::npos) continue;
    std::istringstream in(body);
    std::string tok;
    std::vector<uint32_t> cps;
    std::vector<bool> breakBefore;  // before each code point, and at the end
    bool pendingBreak = false;
    while (in >> tok) {
      if (tok == "\xC3\xB7") {
        pendingBreak = true;
      } else if (tok == "\xC3\x97") {
        pendingBreak = false;
      } else {
        cps.push_back(uint32_t(std::stoul(tok, nullptr, 16)));
        breakBefore.push_back(pendingBreak);
      }
    }
    bool covered = true;
    for (uint32_t cp : cps) {
      auto it = classes.find(cp);
      std::string ucd = it == classes.end() ? "Other" : it->second;
      if (ucd != ClassName(GraphemeBreakProperty(cp)) || (pict.count(cp) == 1) != IsExtendedPictographic(cp))
        covered = false;
    }
    if (!covered) {
      skipped++;
      continue;
    }
    used++;
    std::string text;
    std::vector<int> expect;
    for (size_t i = 0; i < cps.size(); i++) {
      if (i > 0 && breakBefore[i]) expect.push_back(int(text.size()));
      char b[4];
      text.append(b, size_t(Utf8Encode(cps[i], b)));
    }
    expect.push_back(int(text.size()));
    std::vector<int> got;
    int len = int(text.size());
    for (int pos = 0; pos < len;) {
      pos = Utf8NextGraphemeBoundary(text.data(), pos, len);
      got.push_back(pos);
    }
    EXPECT_EQ(got, expect) << line;
    // Prev from each boundary gives the one before it.
    for (size_t i = 0; i < expect.size(); i++)
      EXPECT_EQ(Utf8PrevGraphemeBoundary(text.data(), expect[i], len), i ? expect[i - 1] : 0) << line;
  }
  EXPECT_GT(used, 300);
  RecordProperty("covered", used);
  RecordProperty("skipped", skipped);
}
