// FindBytes against glibc's memmem on binary texts.
#include <gtest/gtest.h>
#include <string.h>
#include <random>
#include <string>
#include "VString.h"

TEST(StringSearchOracle, FindBytesMatchesMemmem) {
  std::mt19937 rng(9);
  for (int round = 0; round < 2000; round++) {
    int alphabet = 1 + int(rng() % 3);
    std::string text(size_t(rng() % 3000), '\0');
    for (char& c : text) c = char(rng() % alphabet);
    std::string pattern(size_t(1 + rng() % 40), '\0');
    for (char& c : pattern) c = char(rng() % alphabet);
    if (rng() % 2 && text.size() > pattern.size())
      text.replace(rng() % (text.size() - pattern.size()), pattern.size(), pattern);
    const void* hit = memmem(text.data(), text.size(), pattern.data(), pattern.size());
    int expected = hit ? int(static_cast<const char*>(hit) - text.data()) : -1;
    ASSERT_EQ(velmo::FindBytes(text.data(), int(text.size()), pattern.data(), int(pattern.size())), expected);
  }
}
