// VNC Authentication responses and the Apple Remote Desktop (type 30)
// client response against the matching server-side decryption.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "VDes.h"
#include "VDiffieHellman.h"
#include "VRfbAuth.h"
#include "VRfbMessages.h"

using namespace velmo;

namespace {

std::vector<uint8_t> Hex(const char* h) {
  std::vector<uint8_t> out;
  for (size_t i = 0; h[i] && h[i + 1]; i += 2) out.push_back(uint8_t(std::stoi(std::string(h + i, 2), nullptr, 16)));
  return out;
}

// 512-bit and 128-bit primes made with `openssl prime -generate`.
const char* kP64 =
    "F84A6F13C7FF8ABC6A6719A2687114268ABCF3B4923A8ADF8C26E9289ED024C3"
    "769DD0335EF906684F25CCA08B6AC37ABEC6903A6D060259C93F19F935BA4411";
const char* kP16 = "E76C734DE79B0899B5D3E5B5DE077F6F";

const uint8_t kChallenge[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

TEST(RfbAuth, VncResponseUsesReversedKeyBits) {
  uint8_t r[16], ref[16];
  ASSERT_TRUE(RfbVncAuthResponse(kChallenge, VString("a"), r));
  const uint8_t key[8] = {0x86, 0, 0, 0, 0, 0, 0, 0};  // "a" 0x61 bit-reversed
  DesBlock(kChallenge, ref, key, 0);
  DesBlock(kChallenge + 8, ref + 8, key, 0);
  EXPECT_EQ(0, memcmp(r, ref, 16));

  uint8_t r8[16], r12[16];
  ASSERT_TRUE(RfbVncAuthResponse(kChallenge, VString("abcdefgh"), r8));
  ASSERT_TRUE(RfbVncAuthResponse(kChallenge, VString("abcdefghXYZW"), r12));
  EXPECT_EQ(0, memcmp(r8, r12, 16));
  uint8_t e[16], z[16];
  const uint8_t zero[8] = {};
  ASSERT_TRUE(RfbVncAuthResponse(kChallenge, VString(), e));
  DesBlock(kChallenge, z, zero, 0);
  DesBlock(kChallenge + 8, z + 8, zero, 0);
  EXPECT_EQ(0, memcmp(e, z, 16));
  EXPECT_FALSE(RfbVncAuthResponse(nullptr, VString("a"), r));
  EXPECT_FALSE(RfbVncAuthResponse(kChallenge, VString("a"), nullptr));
}

struct Server {
  std::vector<uint8_t> p, y, Y;
};

Server MakeServer(const char* primeHex, uint16_t g, uint8_t seed) {
  Server s;
  s.p = Hex(primeHex);
  s.y.assign(s.p.size() < 32 ? s.p.size() - 1 : 32, 0);
  for (size_t i = 0; i < s.y.size(); ++i) s.y[i] = uint8_t(seed * 31 + i * 7 + 1);
  s.y[0] |= 0x40;
  uint8_t gb[2] = {uint8_t(g >> 8), uint8_t(g)};
  VBytes Y = DhPublicValue(VBytes(s.p.data(), uint32_t(s.p.size())), VBytes(gb, 2),
                           VBytes(s.y.data(), uint32_t(s.y.size())));
  VBytes Yf = BytesFixedWidth(Y, int(s.p.size()));
  s.Y.assign(Yf.Data(), Yf.Data() + Yf.Size());
  return s;
}

TEST(RfbAuth, ArdRoundTrip) {
  struct Row {
    const char* prime;
    uint16_t g;
    const char* user;
    const char* pass;
  } rows[] = {
      {kP64, 2, "alice", "s3cret"},
      {kP64, 5, "", ""},
      {kP16, 2, "bob", "pw"},
  };
  for (auto& r : rows) {
    for (uint8_t seed = 0; seed < 4; ++seed) {
      Server s = MakeServer(r.prime, r.g, seed);
      int L = int(s.p.size());
      ASSERT_EQ(s.Y.size(), size_t(L));
      uint8_t enc[128];
      VBytes A;
      ASSERT_TRUE(RfbArdClientResponse(r.g, s.p.data(), L, s.Y.data(), VString(r.user), VString(r.pass), enc, A));
      ASSERT_EQ(A.Size(), uint32_t(L));
      VString u, pw;
      ASSERT_TRUE(RfbArdServerDecrypt(s.p.data(), L, s.y.data(), int(s.y.size()), enc, A.Data(), u, pw));
      EXPECT_EQ(std::string(u.Data(), u.Length()), r.user);
      EXPECT_EQ(std::string(pw.Data(), pw.Length()), r.pass);
    }
  }
}

TEST(RfbAuth, ArdCutsLongCredentials) {
  Server s = MakeServer(kP64, 2, 9);
  std::string user(70, 'u'), pass(80, 'p');
  uint8_t enc[128];
  VBytes A;
  ASSERT_TRUE(RfbArdClientResponse(2, s.p.data(), 64, s.Y.data(), VString(user.c_str()), VString(pass.c_str()), enc, A));
  VString u, pw;
  ASSERT_TRUE(RfbArdServerDecrypt(s.p.data(), 64, s.y.data(), int(s.y.size()), enc, A.Data(), u, pw));
  EXPECT_EQ(std::string(u.Data(), u.Length()), user.substr(0, 63));
  EXPECT_EQ(std::string(pw.Data(), pw.Length()), pass.substr(0, 63));
}

TEST(RfbAuth, ArdRefusals) {
  Server s = MakeServer(kP64, 2, 1);
  uint8_t enc[128];
  VBytes A(3);
  std::vector<uint8_t> big(1100, 0x7f);
  EXPECT_FALSE(RfbArdClientResponse(2, big.data(), 15, big.data(), VString("u"), VString("p"), enc, A));
  EXPECT_EQ(A.Size(), 0u);  // emptied first
  EXPECT_FALSE(RfbArdClientResponse(2, big.data(), 1025, big.data(), VString("u"), VString("p"), enc, A));
  EXPECT_FALSE(RfbArdClientResponse(0, s.p.data(), 64, s.Y.data(), VString("u"), VString("p"), enc, A));
  EXPECT_FALSE(RfbArdClientResponse(1, s.p.data(), 64, s.Y.data(), VString("u"), VString("p"), enc, A));
  EXPECT_FALSE(RfbArdClientResponse(2, nullptr, 64, s.Y.data(), VString("u"), VString("p"), enc, A));
  EXPECT_FALSE(RfbArdClientResponse(2, s.p.data(), 64, nullptr, VString("u"), VString("p"), enc, A));
  EXPECT_FALSE(RfbArdClientResponse(2, s.p.data(), 64, s.Y.data(), VString("u"), VString("p"), nullptr, A));
  // Degenerate server keys: 0, 1, p - 1, p and above.
  std::vector<std::vector<uint8_t>> keys(5, std::vector<uint8_t>(64, 0));
  keys[1][63] = 1;
  keys[2] = s.p;
  keys[2][63] -= 1;
  keys[3] = s.p;
  keys[4].assign(64, 0xff);
  for (auto& k : keys) {
    EXPECT_FALSE(RfbArdClientResponse(2, s.p.data(), 64, k.data(), VString("u"), VString("p"), enc, A));
    EXPECT_EQ(A.Size(), 0u);
  }
  VString u, pw;
  EXPECT_FALSE(RfbArdServerDecrypt(s.p.data(), 64, s.y.data(), 0, enc, s.Y.data(), u, pw));
  EXPECT_FALSE(RfbArdServerDecrypt(s.p.data(), 15, s.y.data(), 4, enc, s.Y.data(), u, pw));
  EXPECT_FALSE(RfbArdServerDecrypt(nullptr, 64, s.y.data(), 4, enc, s.Y.data(), u, pw));
  EXPECT_FALSE(RfbArdServerDecrypt(s.p.data(), 64, s.y.data(), 4, enc, keys[0].data(), u, pw));
}

}  // namespace
