#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>
#include "VBase64.h"
#include "VOsLayer.h"

using velmo::VBytes;

namespace {

std::string Enc(const std::string& in) {
  std::string out(velmo::Base64EncodedLength(in.size()), '?');
  velmo::Base64EncodeTo(in.data(), in.size(), out.data());
  return out;
}

bool Dec(const std::string& text, std::string* out) {
  VBytes b;
  if (!velmo::Base64DecodeBuffer(text.data(), text.size(), false, b)) return false;
  out->assign((const char*)b.Data(), b.Size());
  return true;
}

// Plain bit-by-bit encoder from RFC 4648 section 4, for comparison.
std::string RefEnc(const std::string& in) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t bits = in.size() * 8;
  for (size_t pos = 0; pos < bits; pos += 6) {
    int v = 0;
    for (int k = 0; k < 6; k++) {
      size_t b = pos + k;
      int bit = b < bits ? ((unsigned char)in[b / 8] >> (7 - b % 8)) & 1 : 0;
      v = v << 1 | bit;
    }
    out += a[v];
  }
  while (out.size() % 4) out += '=';
  return out;
}

}  // namespace

TEST(Base64, RfcVectors) {
  // RFC 4648 section 10.
  const char* cases[][2] = {{"f", "Zg=="},     {"fo", "Zm8="},         {"foo", "Zm9v"},
                            {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (auto& c : cases) {
    EXPECT_EQ(Enc(c[0]), c[1]);
    std::string d;
    ASSERT_TRUE(Dec(c[1], &d)) << c[1];
    EXPECT_EQ(d, c[0]);
  }
}

TEST(Base64, EncodeMatchesReferenceAcrossVectorBoundary) {
  std::mt19937 rng(5);
  for (size_t n = 0; n < 300; n++) {
    std::string s(n, '\0');
    for (auto& c : s) c = (char)rng();
    ASSERT_EQ(Enc(s), RefEnc(s)) << n;
    std::string d;
    if (n) {
      ASSERT_TRUE(Dec(Enc(s), &d));
      ASSERT_EQ(d, s);
    }
  }
  // Every 6-bit value in every lane position of the vector routine.
  std::string all;
  for (int i = 0; i < 3 * 256; i++) all += (char)(i * 37 + i / 256);
  EXPECT_EQ(Enc(all), RefEnc(all));
}

TEST(Base64, ScalarAndVectorPathsAgree) {
  std::mt19937 rng(6);
  for (size_t n : {16u, 17u, 27u, 28u, 100u, 1000u, 4099u}) {
    std::string s(n, '\0');
    for (auto& c : s) c = (char)rng();
    std::string vec = Enc(s);
    velmo::CpuTestForceScalar(true);
    std::string scalar = Enc(s);
    velmo::CpuTestForceScalar(false);
    EXPECT_EQ(scalar, vec) << n;
    EXPECT_EQ(scalar, RefEnc(s)) << n;
  }
}

TEST(Base64, DecodeAcceptsWhiteSpaceUrlSafeAndMissingPadding) {
  std::string d;
  ASSERT_TRUE(Dec("Zm9v\r\nYmFy", &d));
  EXPECT_EQ(d, "foobar");
  ASSERT_TRUE(Dec(" Z m 9 v\tY g = = ", &d));
  EXPECT_EQ(d, "foob");
  ASSERT_TRUE(Dec("Zm9vYg", &d));
  EXPECT_EQ(d, "foob");
  ASSERT_TRUE(Dec("Zm9vYmE", &d));
  EXPECT_EQ(d, "fooba");
  ASSERT_TRUE(Dec("-_-_", &d));
  EXPECT_EQ(d, "\xfb\xff\xbf");
  ASSERT_TRUE(Dec("+/-_", &d));  // mixed alphabets
  EXPECT_EQ(d, "\xfb\xff\xbf");
  ASSERT_TRUE(Dec("Zm9=\n", &d));
  EXPECT_EQ(d, "fo");
  ASSERT_TRUE(Dec("Zg=\n=", &d));  // white space between the two "="
  EXPECT_EQ(d, "f");
  ASSERT_TRUE(Dec("Zh==", &d));  // unused low bits are not checked
  EXPECT_EQ(d, "f");
}

TEST(Base64, DecodeRejects) {
  const char* bad[] = {
      "Z",          // one leftover character
      "Zm9vY",      // one leftover after a group
      "Zm=",        // one "=" after 2 characters
      "Zm9v=",      // "=" after a full group
      "Z===",       // three "="
      "Zg===",      // three "="
      "Zm9==",      // second "=" after 3 characters
      "Zg==Zg==",   // data after "="
      "Zg=a",       // data after "="
      "Zm9v!",      // any other byte
      "Zm9v\x80",   // high byte
      "Zm9\0v",     // NUL inside the counted text
      "=",          "==", "    ", "\r\n\t ",  // all white space
      "",
  };
  for (const char* b : bad) {
    std::string text = b;
    if (text == "Zm9") text = std::string("Zm9\0v", 5);
    VBytes out("keep", 4);
    EXPECT_FALSE(velmo::Base64DecodeBuffer(text.data(), text.size(), false, out)) << b;
    EXPECT_EQ(std::string((const char*)out.Data(), out.Size()), "keep") << b;
  }
  VBytes out;
  EXPECT_FALSE(velmo::Base64Decode((const char*)nullptr, out));
  EXPECT_FALSE(velmo::Base64Decode("  \n", out));
  EXPECT_FALSE(velmo::Base64DecodeBuffer(nullptr, 0, true, out));
}

TEST(Base64, AllowEmptyFlag) {
  VBytes out("old", 3);
  EXPECT_TRUE(velmo::Base64DecodeBuffer("", 0, true, out));
  EXPECT_TRUE(out.IsEmpty());
  out = VBytes("old", 3);
  EXPECT_TRUE(velmo::Base64DecodeBuffer(" \n", 2, true, out));
  EXPECT_TRUE(out.IsEmpty());
  EXPECT_FALSE(velmo::Base64DecodeBuffer(" \n=", 3, true, out));
}

TEST(Base64, DecodeReplacesSharedOutputOnly) {
  VBytes a("prior", 5);
  VBytes out(a);
  ASSERT_TRUE(velmo::Base64Decode("Zm9vYmFy", out));
  EXPECT_EQ(std::string((const char*)out.Data(), out.Size()), "foobar");
  EXPECT_EQ(std::string((const char*)a.Data(), a.Size()), "prior");
  EXPECT_EQ(a.Header()->refCount, 1);
}

TEST(Base64, EncodeToVString) {
  EXPECT_TRUE(velmo::Base64Encode(VBytes()).IsNull());
  EXPECT_STREQ(velmo::Base64Encode(VBytes("a", 1)).Data(), "YQ==");
  EXPECT_STREQ(velmo::Base64Encode(VBytes("ab", 2)).Data(), "YWI=");
  EXPECT_STREQ(velmo::Base64Encode(VBytes("abc", 3)).Data(), "YWJj");
  velmo::VString s = velmo::Base64Encode(VBytes("hello, world", 12));
  EXPECT_EQ(s.Length(), 16);
  VBytes back;
  ASSERT_TRUE(velmo::Base64Decode(s, back));
  EXPECT_EQ(std::string((const char*)back.Data(), back.Size()), "hello, world");
  EXPECT_FALSE(velmo::Base64Decode(velmo::VString(), back));
  EXPECT_FALSE(velmo::Base64Decode(velmo::VString(" \t"), back));
  EXPECT_EQ(std::string((const char*)back.Data(), back.Size()), "hello, world");
}
