// RFB handshake and client message layouts (RFC 6143 sections 7.1-7.5).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "VRfbMessages.h"

using namespace velmo;

namespace {

std::vector<uint8_t> V(const VBytes& b) { return std::vector<uint8_t>(b.Data(), b.Data() + b.Size()); }

const uint8_t* U(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

TEST(RfbMessages, VersionLine) {
  int ma = -1, mi = -1;
  bool apple = true;
  ASSERT_TRUE(RfbParseVersion(U("RFB 003.008\n"), 12, &ma, &mi, &apple));
  EXPECT_EQ(ma, 3);
  EXPECT_EQ(mi, 8);
  EXPECT_FALSE(apple);
  ASSERT_TRUE(RfbParseVersion(U("RFB 003.889\nxyz"), 15, &ma, &mi, &apple));
  EXPECT_TRUE(apple);
  EXPECT_TRUE(RfbParseVersion(U("RFB 003.889\n"), 12, nullptr, nullptr, nullptr));
  const char* bad[] = {"RFB 03.008\nX", "RFB 003.008\r", "RFB 003,008\n", "RFX 003.008\n",
                       "RFB 0a3.008\n", "RFB 003.00 \n", "RFB-003.008\n"};
  for (const char* b : bad) EXPECT_FALSE(RfbParseVersion(U(b), 12, &ma, &mi, &apple)) << b;
  for (int n = 0; n < 12; ++n) EXPECT_FALSE(RfbParseVersion(U("RFB 003.008\n"), n, &ma, &mi, &apple));
  EXPECT_FALSE(RfbParseVersion(nullptr, 12, &ma, &mi, &apple));

  EXPECT_EQ(V(RfbBuildVersion(3, 8)), V(VBytes("RFB 003.008\n", 12)));
  EXPECT_EQ(V(RfbBuildVersion(999, 0)), V(VBytes("RFB 999.000\n", 12)));
  EXPECT_EQ(RfbBuildVersion(1000, 8).Size(), 0u);
  EXPECT_EQ(RfbBuildVersion(3, -1).Size(), 0u);
  EXPECT_EQ(RfbBuildVersion(-1, 3).Size(), 0u);

  const int rows[][3] = {{3, 889, 8}, {3, 7, 7}, {3, 5, 3}, {4, 0, 8}, {2, 9, 3}, {3, 8, 8}, {3, 3, 3}};
  for (auto& r : rows) EXPECT_EQ(RfbChooseMinorVersion(r[0], r[1]), r[2]) << r[0] << "." << r[1];
}

TEST(RfbMessages, SecurityTypes) {
  EXPECT_STREQ(RfbSecurityTypeName(1), "None (1)");
  EXPECT_STREQ(RfbSecurityTypeName(2), "VNC Auth DES (2)");
  EXPECT_STREQ(RfbSecurityTypeName(30), "Apple Remote Desktop DH-AES (30)");
  EXPECT_STREQ(RfbSecurityTypeName(35), "Apple UltraVNC (35)");
  EXPECT_STREQ(RfbSecurityTypeName(36), "Apple SRP (36)");
  EXPECT_STREQ(RfbSecurityTypeName(256 + 30), "Apple Remote Desktop DH-AES (30)");
  EXPECT_STREQ(RfbSecurityTypeName(16), "Unknown");

  const uint8_t all[] = {1, 2, 30};
  EXPECT_EQ(RfbChooseSecurityType(all, 3, true, true), 30);
  EXPECT_EQ(RfbChooseSecurityType(all, 3, true, false), 30);
  EXPECT_EQ(RfbChooseSecurityType(all, 3, false, true), 2);
  EXPECT_EQ(RfbChooseSecurityType(all, 3, false, false), 1);
  const uint8_t two[] = {2};
  EXPECT_EQ(RfbChooseSecurityType(two, 1, true, false), 2);
  const uint8_t ard_none[] = {1, 30};
  EXPECT_EQ(RfbChooseSecurityType(ard_none, 2, false, true), 30);
  const uint8_t none[] = {1};
  EXPECT_EQ(RfbChooseSecurityType(none, 1, true, true), 1);
  const uint8_t other[] = {16, 18};
  EXPECT_EQ(RfbChooseSecurityType(other, 2, false, false), 0);
  EXPECT_EQ(RfbChooseSecurityType(nullptr, 3, false, false), 0);
  EXPECT_EQ(RfbChooseSecurityType(all, 0, false, false), 0);
}

std::vector<uint8_t> ServerInitBytes(uint32_t nameLen, uint8_t bpp = 32, uint8_t shift = 16) {
  std::vector<uint8_t> m = {0x04, 0x00, 0x03, 0x00, bpp, 24, 0, 1, 0, 255, 0, 255, 0, 255, shift, 8, 0, 0, 0, 0};
  m.push_back(uint8_t(nameLen >> 24));
  m.push_back(uint8_t(nameLen >> 16));
  m.push_back(uint8_t(nameLen >> 8));
  m.push_back(uint8_t(nameLen));
  for (uint32_t i = 0; i < nameLen; ++i) m.push_back(uint8_t('a' + i % 26));
  return m;
}

TEST(RfbMessages, ServerInit) {
  VRfbServerInit si;
  int used = -1;
  auto m = ServerInitBytes(0);
  ASSERT_TRUE(RfbParseServerInit(m.data(), int(m.size()), &si, &used));
  EXPECT_EQ(si.framebufferWidth, 1024);
  EXPECT_EQ(si.framebufferHeight, 768);
  EXPECT_TRUE(si.format.IsNative32());
  EXPECT_EQ(si.desktopName.Length(), 0);
  EXPECT_EQ(used, 24);

  m = ServerInitBytes(5);
  m.push_back(0xEE);  // the next message's byte is not consumed
  ASSERT_TRUE(RfbParseServerInit(m.data(), int(m.size()), &si, &used));
  EXPECT_EQ(used, 29);
  EXPECT_EQ(std::string(si.desktopName.Data(), si.desktopName.Length()), "abcde");
  VBytes back = RfbBuildServerInit(si);
  EXPECT_EQ(V(back), std::vector<uint8_t>(m.begin(), m.begin() + 29));

  m = ServerInitBytes(65536);
  EXPECT_TRUE(RfbParseServerInit(m.data(), int(m.size()), &si, &used));
  EXPECT_EQ(used, 24 + 65536);
  // Every strict prefix is refused.
  m = ServerInitBytes(7);
  for (size_t n = 0; n < m.size(); ++n) EXPECT_FALSE(RfbParseServerInit(m.data(), int(n), &si, &used)) << n;
  m = ServerInitBytes(65537);
  EXPECT_FALSE(RfbParseServerInit(m.data(), int(m.size()), &si, &used));
  m = ServerInitBytes(0, 24);
  EXPECT_FALSE(RfbParseServerInit(m.data(), int(m.size()), &si, &used));
  m = ServerInitBytes(0, 32, 32);
  EXPECT_FALSE(RfbParseServerInit(m.data(), int(m.size()), &si, &used));
  m = ServerInitBytes(0);
  EXPECT_FALSE(RfbParseServerInit(m.data(), int(m.size()), nullptr, &used));
  // A hostile name length near 2^32 does not wrap the length check.
  m = ServerInitBytes(0);
  m[20] = m[21] = m[22] = m[23] = 0xff;
  EXPECT_FALSE(RfbParseServerInit(m.data(), int(m.size()), &si, &used));
}

TEST(RfbMessages, ClientMessages) {
  EXPECT_EQ(V(RfbBuildClientInit(true)), std::vector<uint8_t>{1});
  EXPECT_EQ(V(RfbBuildClientInit(false)), std::vector<uint8_t>{0});

  VRfbPixelFormat f;
  f.SetRgb565();
  f.bigEndian = true;
  EXPECT_EQ(V(RfbBuildSetPixelFormat(f)),
            (std::vector<uint8_t>{0, 0, 0, 0, 16, 16, 1, 1, 0, 31, 0, 63, 0, 31, 11, 5, 0, 0, 0, 0}));

  const int32_t enc[] = {16, 0, -239};
  EXPECT_EQ(V(RfbBuildSetEncodings(enc, 3)),
            (std::vector<uint8_t>{2, 0, 0, 3, 0, 0, 0, 16, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0x11}));
  EXPECT_EQ(V(RfbBuildSetEncodings(nullptr, 0)), (std::vector<uint8_t>{2, 0, 0, 0}));
  EXPECT_EQ(RfbBuildSetEncodings(nullptr, 1).Size(), 0u);
  std::vector<int32_t> many(257, 6);
  EXPECT_EQ(RfbBuildSetEncodings(many.data(), 256).Size(), 1028u);
  EXPECT_EQ(RfbBuildSetEncodings(many.data(), 257).Size(), 0u);

  EXPECT_EQ(V(RfbBuildFramebufferUpdateRequest(true, 1, 0x203, 1920, 0x10438)),
            (std::vector<uint8_t>{3, 1, 0, 1, 2, 3, 7, 0x80, 0x04, 0x38}));
  EXPECT_EQ(V(RfbBuildKeyEvent(true, 0xff0d)), (std::vector<uint8_t>{4, 1, 0, 0, 0, 0, 0xff, 0x0d}));
  EXPECT_EQ(V(RfbBuildKeyEvent(false, 0x61)), (std::vector<uint8_t>{4, 0, 0, 0, 0, 0, 0, 0x61}));
  EXPECT_EQ(V(RfbBuildPointerEvent(0x105, 640, 65537)), (std::vector<uint8_t>{5, 5, 2, 0x80, 0, 1}));
  EXPECT_EQ(V(RfbBuildClientCutText(VString("hi"))), (std::vector<uint8_t>{6, 0, 0, 0, 0, 0, 0, 2, 'h', 'i'}));
  EXPECT_EQ(V(RfbBuildClientCutText(VString())), (std::vector<uint8_t>{6, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(RfbMessages, RectHeaderAndNames) {
  const uint8_t h[12] = {0, 1, 0xff, 0xff, 0x07, 0x80, 0, 0, 0xff, 0xff, 0xff, 0x11};
  VRfbRectHeader r;
  ASSERT_TRUE(RfbParseRectHeader(h, 12, &r));
  EXPECT_EQ(r.x, 1);
  EXPECT_EQ(r.y, 65535);
  EXPECT_EQ(r.width, 1920);
  EXPECT_EQ(r.height, 0);
  EXPECT_EQ(r.encoding, -239);
  EXPECT_FALSE(RfbParseRectHeader(nullptr, 12, &r));
  // Fewer than 12 bytes: refused, the header left as it was.
  EXPECT_FALSE(RfbParseRectHeader(h, 11, &r));
  EXPECT_FALSE(RfbParseRectHeader(h, 0, &r));
  EXPECT_FALSE(RfbParseRectHeader(h, -1, &r));
  EXPECT_EQ(r.encoding, -239);
  uint8_t out[12];
  RfbWriteRectHeader(out, 1, 65535, 1920, 0, -239);
  EXPECT_EQ(0, memcmp(out, h, 12));

  const std::pair<int32_t, const char*> names[] = {
      {0, "Raw"}, {1, "CopyRect"}, {2, "RRE"}, {5, "Hextile"}, {6, "Zlib"}, {7, "Tight"},
      {16, "ZRLE"}, {-239, "RichCursor"}, {-223, "DesktopSize"}, {-224, "Other"}, {3, "Other"}};
  for (auto& n : names) EXPECT_STREQ(RfbEncodingName(n.first), n.second);
}

TEST(RfbMessages, BytesFixedWidth) {
  const uint8_t n[3] = {1, 2, 3};
  VBytes num(n, 3);
  EXPECT_EQ(V(BytesFixedWidth(num, 5)), (std::vector<uint8_t>{0, 0, 1, 2, 3}));
  EXPECT_EQ(V(BytesFixedWidth(num, 2)), (std::vector<uint8_t>{2, 3}));
  EXPECT_EQ(V(BytesFixedWidth(num, 3)), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(V(BytesFixedWidth(VBytes(), 2)), (std::vector<uint8_t>{0, 0}));
  EXPECT_EQ(BytesFixedWidth(num, 0).Size(), 0u);
  EXPECT_EQ(BytesFixedWidth(num, 65536).Size(), 0u);  // taken as 16 bits
  EXPECT_EQ(BytesFixedWidth(num, 65537).Size(), 1u);
}

TEST(RfbMessages, RandomBytesNeverCrash) {
  srand(7);
  std::vector<uint8_t> buf(200);
  for (int i = 0; i < 20000; ++i) {
    int n = rand() % 200;
    for (int k = 0; k < n; ++k) buf[k] = uint8_t(rand());
    if (n > 24 && (i & 1)) {
      buf[20] = buf[21] = 0;
      buf[4] = 32;
    }
    std::vector<uint8_t> exact(buf.begin(), buf.begin() + n);  // ASan sees reads past n
    VRfbServerInit si;
    int used = 0;
    if (RfbParseServerInit(exact.data(), n, &si, &used)) {
      EXPECT_LE(used, n);
    }
    int a, b;
    bool c;
    (void)RfbParseVersion(exact.data(), n, &a, &b, &c);  // only that it stays in bounds
  }
}

}  // namespace
