// SSH key-exchange pieces: mpint coding, key derivation and the exchange
// hash against python3's own computation (tools/testdata/ssh_cases.py),
// KEXINIT building and parsing, negotiation and identification lines.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "SshCaseFile.h"
#include "VSshKex.h"

using namespace velmo;

namespace {

typedef std::vector<uint8_t> Bytes;
using sshcases::FromHex;

std::vector<std::vector<std::string>> ReadCases(const char* kind) {
  sshcases::Rows out;
  if (!sshcases::Read(kind, &out) && getenv("CI")) ADD_FAILURE() << "missing " << sshcases::Path();
  return out;
}

Bytes B(const VBytes& v) { return Bytes(v.Data(), v.Data() + v.Size()); }
VBytes V(const Bytes& b) { return VBytes(b.data(), (uint32_t)b.size()); }

}  // namespace

// Non-negative rows are encoded and read back; negative ones are refused by
// the reader.
TEST(SshKex, MpintAgainstTwosComplementRows) {
  auto cases = ReadCases("mpint");
  if (cases.empty()) GTEST_SKIP() << "no ssh_cases.txt";
  for (const auto& f : cases) {
    SCOPED_TRACE(f[1]);
    Bytes enc = FromHex(f[2]);
    VByteReader r(enc.data(), enc.size());
    VBytes mag;
    if (f[1][0] == '-') {
      EXPECT_FALSE(SshReadMpint(r, &mag));
      EXPECT_EQ(r.Offset(), 0u);
      continue;
    }
    ASSERT_TRUE(SshReadMpint(r, &mag));
    EXPECT_TRUE(r.Finished());
    // Encoding the magnitude (with extra leading zeros) gives the row back.
    Bytes padded(3, 0);
    padded.insert(padded.end(), mag.Data(), mag.Data() + mag.Size());
    EXPECT_EQ(B(SshEncodeMpint(padded.data(), (int)padded.size())), enc);
    uint8_t fixed[32];
    VByteReader r2(enc.data(), enc.size());
    EXPECT_EQ(SshReadMpintFixed(r2, fixed, 32), mag.Size() <= 32);
    VByteReader r3(enc.data(), enc.size());
    EXPECT_EQ(SshReadMpintFixed(r3, fixed, 8), mag.Size() <= 8);
  }
  // Truncated input leaves the reader where it was.
  const uint8_t shortRow[] = {0, 0, 0, 3, 1, 2};
  VByteReader r(shortRow, sizeof shortRow);
  EXPECT_FALSE(SshReadMpint(r, nullptr));
  EXPECT_EQ(r.Offset(), 0u);
}

TEST(SshKex, KdfAgainstPython) {
  auto cases = ReadCases("kdf");
  if (cases.empty()) GTEST_SKIP() << "no ssh_cases.txt";
  for (const auto& f : cases) {
    Bytes k = FromHex(f[1]), h = FromHex(f[2]), sid = FromHex(f[4]), want = FromHex(f[6]);
    const int len = atoi(f[5].c_str());
    Bytes out(256, 0xEE);
    ASSERT_TRUE(SshKdf(k.data(), h.data(), (uint8_t)atoi(f[3].c_str()), sid.data(), out.data(), len));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + len), want) << f[3] << " " << len;
  }
  uint8_t z[32] = {0}, out[300];
  EXPECT_FALSE(SshKdf(z, z, 'A', z, out, 257));
  SshDerivedKeys keys;
  EXPECT_FALSE(SshDeriveKeys(z, z, z, 65, 32, 32, &keys));
  // The six slots use letters A..F in order.
  ASSERT_TRUE(SshDeriveKeys(z, z, z, 12, 32, 0, &keys));
  for (int i = 0; i < 6; ++i) {
    uint8_t one[64] = {0};
    const int len = i < 2 ? 12 : i < 4 ? 32 : 0;
    ASSERT_TRUE(SshKdf(z, z, uint8_t('A' + i), z, one, len)) << i;
    EXPECT_EQ(memcmp(one, keys.slot[i], 64), 0) << i;
  }
  keys.Wipe();
}

TEST(SshKex, ExchangeHashAgainstPython) {
  auto cases = ReadCases("hash");
  if (cases.empty()) GTEST_SKIP() << "no ssh_cases.txt";
  for (const auto& f : cases) {
    Bytes vc = FromHex(f[1]), vs = FromHex(f[2]), qc = FromHex(f[6]), qs = FromHex(f[7]), k = FromHex(f[8]);
    uint8_t h[32];
    SshExchangeHash(VString((const char*)vc.data(), (int)vc.size()), VString((const char*)vs.data(), (int)vs.size()),
                    V(FromHex(f[3])), V(FromHex(f[4])), V(FromHex(f[5])), qc.data(), qs.data(), k.data(), h);
    EXPECT_EQ(Bytes(h, h + 32), FromHex(f[9]));
  }
}

TEST(SshKex, KexInitRoundTripAndPrefixes) {
  VSshKexInitLists lists;
  lists.SetDefaults();
  lists.kex.Append(",kex-strict-c-v00@openssh.com");
  uint8_t cookie[16];
  for (int i = 0; i < 16; ++i) cookie[i] = (uint8_t)(0xA0 + i);
  VBytes msg = SshBuildKexInit(cookie, lists);
  ASSERT_GT(msg.Size(), 17u);
  EXPECT_EQ(msg.Data()[0], 20);
  // The last five bytes: firstKexPacketFollows 0 and the reserved u32.
  EXPECT_EQ(memcmp(msg.Data() + msg.Size() - 5, "\0\0\0\0\0", 5), 0);
  VSshKexInitLists parsed;
  uint8_t back[16];
  ASSERT_TRUE(SshParseKexInit(msg.Data(), (int)msg.Size(), &parsed, back));
  EXPECT_EQ(memcmp(back, cookie, 16), 0);
  for (int i = 0; i < 10; ++i) EXPECT_STREQ(parsed.List(i)->Data(), lists.List(i)->Data()) << i;
  EXPECT_TRUE(SshNameListContains(parsed.kex, "kex-strict-c-v00@openssh.com"));
  // Every prefix that cuts a list is refused; the trailing bytes are optional.
  const int listsEnd = (int)msg.Size() - 5;
  for (int n = 0; n < listsEnd; ++n) EXPECT_FALSE(SshParseKexInit(msg.Data(), n, &parsed, nullptr)) << n;
  EXPECT_TRUE(SshParseKexInit(msg.Data(), listsEnd, &parsed, nullptr));
  Bytes wrong = B(msg);
  wrong[0] = 21;
  EXPECT_FALSE(SshParseKexInit(wrong.data(), (int)wrong.size(), &parsed, nullptr));
}

TEST(SshKex, NegotiationFollowsTheClientOrder) {
  struct Case {
    const char* client;
    const char* server;
    const char* want;
  } cases[] = {
      {"a,b,c", "c,b", "b"},
      {"aes256-ctr", "aes128-ctr,aes192-ctr", ""},
      {"x", "", ""},
      {"curve25519-sha256", "curve25519-sha256@libssh.org", ""},
      {"hmac-sha2-256", "hmac-sha2-256-etm@openssh.com,hmac-sha2-256", "hmac-sha2-256"},
      {"A", "a", ""},
      {",,b", "b", "b"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(SshNegotiateAlgorithm(VString(c.client), VString(c.server)).Data(), c.want) << c.client;
  EXPECT_FALSE(SshNameListContains(VString("kex-strict-s-v00@openssh.com2"), "kex-strict-s-v00@openssh.com"));
  EXPECT_FALSE(SshNameListContains(VString("a,b"), ""));
}

TEST(SshKex, IdentificationLines) {
  struct Case {
    const char* line;
    const char* want;
  } cases[] = {
      {"SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u10", "SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u10"},
      {"SSH-1.99-Old\r\n", "SSH-1.99-Old"},
      {"SSH-1.5-Older", ""},
      {"ssh-2.0-lower", ""},
      {"Welcome banner", ""},
      {"SSH-2.0-", "SSH-2.0-"},
  };
  for (const Case& c : cases) EXPECT_STREQ(SshParseIdentLine(VString(c.line)).Data(), c.want) << c.line;
  EXPECT_STREQ(SshClientIdent(), "SSH-2.0-Velmo_1.0");
}

TEST(SshKex, EcdhMessages) {
  uint8_t q[32];
  for (int i = 0; i < 32; ++i) q[i] = (uint8_t)i;
  VBytes init = SshBuildKexEcdhInit(q);
  ASSERT_EQ(init.Size(), 37u);
  EXPECT_EQ(init.Data()[0], 30);
  EXPECT_EQ(init.Data()[4], 32);
  // Reply: K_S "key", Q_S of 32 bytes, signature "sig".
  Bytes reply = {31, 0, 0, 0, 3, 'k', 'e', 'y', 0, 0, 0, 32};
  reply.insert(reply.end(), q, q + 32);
  Bytes tail = {0, 0, 0, 3, 's', 'i', 'g'};
  reply.insert(reply.end(), tail.begin(), tail.end());
  VBytes ks, sig;
  uint8_t qs[32];
  ASSERT_TRUE(SshParseKexEcdhReply(reply.data(), (int)reply.size(), &ks, qs, &sig));
  EXPECT_EQ(memcmp(qs, q, 32), 0);
  EXPECT_EQ(ks.Size(), 3u);
  for (size_t n = 0; n < reply.size(); ++n)
    EXPECT_FALSE(SshParseKexEcdhReply(reply.data(), (int)n, &ks, qs, &sig)) << n;
  // Q_S of 31 bytes is refused.
  Bytes shortQ = {31, 0, 0, 0, 3, 'k', 'e', 'y', 0, 0, 0, 31};
  shortQ.insert(shortQ.end(), q, q + 31);
  shortQ.insert(shortQ.end(), tail.begin(), tail.end());
  EXPECT_FALSE(SshParseKexEcdhReply(shortQ.data(), (int)shortQ.size(), &ks, qs, &sig));
}
