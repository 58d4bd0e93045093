// SSH binary packets: unprotected framing, and the four protected layouts
// against packets sealed independently by python3-cryptography
// (tools/testdata/ssh_cases.py), in both directions, with the state left
// untouched by every refused packet.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "VChaCha20.h"
#include "VCryptoCore.h"
#include "SshCaseFile.h"
#include "VPoly1305.h"
#include "VSshPacket.h"

using namespace velmo;

namespace {

typedef std::vector<uint8_t> Bytes;
using sshcases::FromHex;

std::vector<std::vector<std::string>> ReadCases(const char* kind) {
  sshcases::Rows out;
  sshcases::Read(kind, &out);
  return out;
}

bool RequireCases(const std::vector<std::vector<std::string>>& cases) {
  if (!cases.empty()) return true;
  if (getenv("CI")) {
    ADD_FAILURE() << "testdata/ssh_cases.txt missing (python3-cryptography)";
    return false;
  }
  return false;
}

uint32_t ModeCipher(const std::string& m) { return m == "chacha" ? 1 : m == "gcm" ? 2 : 3; }
uint32_t ModeMac(const std::string& m) { return m == "ctr-eam" ? 1 : m == "ctr-etm" ? 2 : 0; }

void InstallCase(VSshPacketCipher& c, const std::vector<std::string>& f) {
  Bytes key = FromHex(f[2]), iv = FromHex(f[3]), mac = FromHex(f[4]);
  ASSERT_TRUE(c.Install(ModeCipher(f[1]), key.data(), (int)key.size(), iv.empty() ? nullptr : iv.data(),
                        (int)iv.size(), (uint32_t)strtoul(f[5].c_str(), nullptr, 10), ModeMac(f[1]),
                        mac.empty() ? nullptr : mac.data(), (int)mac.size()));
}

struct ForcePortable {
  explicit ForcePortable(bool on) { CpuTestClearFeatures(on ? (1u << 6) | (1u << 4) : 0); }
  ~ForcePortable() { CpuTestClearFeatures(0); }
};

}  // namespace

TEST(SshPacket, PlainFramingSizes) {
  struct Case {
    int payload;
    int block;
    int total;     // bytes on the wire, 0 = refused
    int padding;
  } cases[] = {
      {0, 8, 16, 11}, {3, 8, 16, 8}, {4, 8, 16, 7}, {1, 0, 16, 10}, {11, 16, 32, 16},
      {262144, 8, 262160, 11}, {262145, 8, 0, 0}, {5, 65, 0, 0}, {5, 64, 64, 54},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    Bytes payload((size_t)c.payload, 0xAB);
    VBytes p = SshFramePlainPacket(payload.data(), c.payload, c.block, 0x33);
    ASSERT_EQ((int)p.Size(), c.total);
    if (!c.total) continue;
    EXPECT_EQ(p.Data()[4], c.padding);
    EXPECT_EQ((uint32_t)((p.Data()[0] << 24) | (p.Data()[1] << 16) | (p.Data()[2] << 8) | p.Data()[3]),
              (uint32_t)(c.total - 4));
    EXPECT_EQ(p.Data()[p.Size() - 1], 0x33);
  }
  EXPECT_EQ(SshFramePlainPacket(nullptr, 1, 8, 0).Size(), 0u);
  EXPECT_EQ(SshFramePlainPacket(nullptr, 0, 8, 0).Size(), 16u);
}

TEST(SshPacket, PlainUnframingChecks) {
  auto make = [](uint32_t packetLength, uint8_t padding, size_t total) {
    Bytes b(total, 0);
    b[0] = packetLength >> 24, b[1] = packetLength >> 16, b[2] = packetLength >> 8, b[3] = packetLength;
    if (total > 4) b[4] = padding;
    return b;
  };
  uint8_t out[64];
  struct Case {
    uint32_t length;
    uint8_t padding;
    size_t total;
    int capacity;
    int expect;
  } cases[] = {
      {12, 11, 16, 64, 0},      // empty payload is a success
      {12, 4, 16, 64, 7},       // 7 payload bytes
      {12, 4, 16, 6, -1},       // does not fit the capacity
      {12, 3, 16, 64, -1},      // padding below 4
      {12, 12, 16, 64, -1},     // padding past the packet
      {12, 4, 15, 64, -1},      // truncated
      {0, 4, 16, 64, -1},       // length 0
      {35001, 4, 35005, 64, -1},
      {12, 4, 4, 64, -1},       // only the length
  };
  for (const Case& c : cases) {
    Bytes b = make(c.length, c.padding, c.total);
    EXPECT_EQ(SshUnframePlainPacketInto(b.data(), (int)b.size(), out, c.capacity), c.expect) << c.length;
  }
  // 35000 is the largest accepted length.
  Bytes big = make(35000, 4, 35004 + 3);
  std::vector<uint8_t> sink(35000);
  EXPECT_EQ(SshUnframePlainPacketInto(big.data(), (int)big.size(), sink.data(), 35000), 35000 - 5);
  bool ok = false;
  VBytes round = SshUnframePlainPacket(SshFramePlainPacket(VBytes("hello", 5), 8, 0), &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(std::string((const char*)round.Data(), round.Size()), "hello");
}

TEST(SshPacket, LookupTables) {
  EXPECT_EQ(SshCipherId("chacha20-poly1305@openssh.com"), 1u);
  EXPECT_EQ(SshCipherId("aes256-gcm@openssh.com"), 2u);
  EXPECT_EQ(SshCipherId("aes256-ctr"), 3u);
  EXPECT_EQ(SshCipherId("AES256-CTR"), 0u);
  EXPECT_EQ(SshCipherId("aes128-ctr"), 0u);
  EXPECT_EQ(SshMacId("hmac-sha2-256"), 1u);
  EXPECT_EQ(SshMacId("hmac-sha2-256-etm@openssh.com"), 2u);
  EXPECT_EQ(SshMacId("hmac-sha1"), 0u);
  EXPECT_EQ(SshCipherKeySize(1), 64);
  EXPECT_EQ(SshCipherIvSize(2), 12);
  EXPECT_EQ(SshCipherIvSize(3), 16);
  EXPECT_TRUE(SshCipherNeedsMac(3));
  EXPECT_FALSE(SshCipherNeedsMac(2));
}

// Seal gives the oracle's bytes and Open gives back the payload, three packets
// in a row per case (sequence numbers, nonces and counters carry over), on
// the hardware and the portable paths.
TEST(SshPacket, SealAndOpenMatchIndependentImplementation) {
  auto cases = ReadCases("packet");
  if (!RequireCases(cases)) GTEST_SKIP() << "no ssh_cases.txt";
  for (bool portable : {false, true}) {
    ForcePortable force(portable);
    VSshPacketCipher sealer, opener;
    std::string current;
    for (const auto& f : cases) {
      SCOPED_TRACE(f[1] + " seq " + f[5] + " #" + f[7] + (portable ? " portable" : ""));
      if (f[7] == "0") {
        InstallCase(sealer, f);
        InstallCase(opener, f);
      }
      Bytes payload = FromHex(f[8]), wire = FromHex(f[9]);
      VBytes sealed = sealer.Seal(payload.data(), (int)payload.size(), (uint8_t)atoi(f[6].c_str()));
      ASSERT_EQ(Bytes(sealed.Data(), sealed.Data() + sealed.Size()), wire);
      ASSERT_EQ(opener.DecryptLength(wire.data(), opener.LengthBlockSize()), (int)wire.size() - 4 - opener.TagSize());
      Bytes out(payload.size() + 1);
      ASSERT_EQ(opener.Open(wire.data(), (int)wire.size(), out.data(), (int)out.size()), (int)payload.size());
      EXPECT_EQ(Bytes(out.begin(), out.begin() + (long)payload.size()), payload);
      EXPECT_EQ(opener.GetSequence(), sealer.GetSequence());
    }
  }
}

// Every byte of a packet flipped in turn, or one dropped, is refused and
// leaves sequence number, nonce and counter as they were; the untouched
// packet still opens afterwards.
TEST(SshPacket, TamperedPacketsLeaveStateUnchanged) {
  auto cases = ReadCases("packet");
  if (!RequireCases(cases)) GTEST_SKIP() << "no ssh_cases.txt";
  for (const auto& f : cases) {
    if (f[7] != "0" || f[5] != "7") continue;
    SCOPED_TRACE(f[1]);
    VSshPacketCipher c;
    InstallCase(c, f);
    Bytes payload = FromHex(f[8]), wire = FromHex(f[9]);
    uint8_t nonce[12], ctr[16];
    memcpy(nonce, c.gcmNonce, 12);
    memcpy(ctr, c.ctrBlock, 16);
    Bytes out(64);
    for (size_t i = 0; i < wire.size(); ++i) {
      Bytes bad = wire;
      bad[i] ^= 0x01;
      ASSERT_EQ(c.Open(bad.data(), (int)bad.size(), out.data(), (int)out.size()), -1) << i;
    }
    EXPECT_EQ(c.Open(wire.data(), (int)wire.size() - 1, out.data(), (int)out.size()), -1);
    EXPECT_EQ(c.GetSequence(), 7u);
    EXPECT_EQ(memcmp(nonce, c.gcmNonce, 12), 0);
    EXPECT_EQ(memcmp(ctr, c.ctrBlock, 16), 0);
    EXPECT_EQ(c.Open(wire.data(), (int)wire.size(), out.data(), (int)out.size()), (int)payload.size());
    EXPECT_EQ(c.GetSequence(), 8u);
  }
}

// Length and padding rules, made with our own sealer on crafted bodies: the
// payload goes through Seal with a padding byte, then fields are patched
// and the packet resealed by hand is not possible for AEADs, so these rows
// use aes256-ctr with ETM, whose MAC the test recomputes through a second
// cipher state.
TEST(SshPacket, LengthLimitsPerMode) {
  uint8_t key[64], iv[16], mac[32];
  for (int i = 0; i < 64; ++i) key[i] = (uint8_t)i;
  for (int i = 0; i < 16; ++i) iv[i] = (uint8_t)(0xF0 + i);
  for (int i = 0; i < 32; ++i) mac[i] = (uint8_t)(0x40 + i);
  for (uint32_t mode : {1u, 2u, 31u, 32u}) {
    SCOPED_TRACE(mode);
    const uint32_t cipher = mode > 3 ? 3 : mode;
    const uint32_t macId = mode == 31 ? 1 : mode == 32 ? 2 : 0;
    VSshPacketCipher c;
    ASSERT_TRUE(c.Install(cipher, key, SshCipherKeySize(cipher), iv, SshCipherIvSize(cipher), 0, macId, mac,
                          macId ? 32 : 0));
    // The largest payload is sealed; one more byte is refused.
    std::vector<uint8_t> big(262145, 7);
    EXPECT_GT(c.Seal(big.data(), 262144, 0).Size(), 262144u);
    EXPECT_EQ(c.Seal(big.data(), 262145, 0).Size(), 0u);
    EXPECT_EQ(c.GetSequence(), 1u);
    // A payload that gives packet_length 35000 is accepted, 35001 refused by
    // the length learner (only the length field matters there).
    VSshPacketCipher sealer, opener;
    ASSERT_TRUE(sealer.Install(cipher, key, SshCipherKeySize(cipher), iv, SshCipherIvSize(cipher), 0, macId, mac,
                               macId ? 32 : 0));
    ASSERT_TRUE(opener.Install(cipher, key, SshCipherKeySize(cipher), iv, SshCipherIvSize(cipher), 0, macId, mac,
                               macId ? 32 : 0));
    // Only chacha20-poly1305 (8-byte blocks) can carry packet_length 35000
    // itself; the others learn it from the plain length field.
    std::vector<uint8_t> out(35000);
    if (cipher == 1) {
      const int chosen = 34992;  // 1 + 34992 + 7 bytes of padding = 35000
      VBytes p = sealer.Seal(big.data(), chosen, 0);
      ASSERT_EQ((int)p.Size(), 35004 + 16);
      EXPECT_EQ(opener.DecryptLength(p.Data(), opener.LengthBlockSize()), 35000);
      EXPECT_EQ(opener.Open(p.Data(), (int)p.Size(), out.data(), (int)out.size()), chosen);
    }
    if (cipher == 2 || macId == 2) {
      uint8_t head[4] = {0, 0, 0x88, 0xB8};  // 35000
      EXPECT_EQ(opener.DecryptLength(head, 4), 35000);
    }
    // A plain-length mode with 35001 in the length field.
    if (cipher == 2 || macId == 2) {
      uint8_t head[4] = {0, 0, 0x88, 0xB9};  // 35001
      EXPECT_EQ(opener.DecryptLength(head, 4), -1);
      std::vector<uint8_t> fake(35001 + 4 + opener.TagSize(), 0);
      memcpy(fake.data(), head, 4);
      EXPECT_EQ(opener.Open(fake.data(), (int)fake.size(), out.data(), (int)out.size()), -1);
    }
  }
}

// ETM: a length that is not a multiple of 16 is refused before any MAC is
// computed (the same MAC key would verify it otherwise).
TEST(SshPacket, EtmLengthMustFillBlocks) {
  uint8_t key[32] = {1}, iv[16] = {2}, mac[32] = {3};
  VSshPacketCipher c;
  ASSERT_TRUE(c.Install(3, key, 32, iv, 16, 0, 2, mac, 32));
  std::vector<uint8_t> pkt(4 + 20 + 32, 0);
  pkt[3] = 20;
  uint8_t out[64];
  EXPECT_EQ(c.Open(pkt.data(), (int)pkt.size(), out, sizeof out), -1);
}

// chacha20-poly1305 packets built here from the primitives (a valid tag
// over a body the sealer would never make): padding_length 3 is refused,
// 4 accepted, and an empty payload opens to 0 bytes.
TEST(SshPacket, PaddingRulesAfterTheTag) {
  uint8_t key[64];
  for (int i = 0; i < 64; ++i) key[i] = (uint8_t)(i * 3);
  auto build = [&](uint32_t seq, uint8_t padding, int payloadLength) {
    const int plen = 12;
    std::vector<uint8_t> pkt(4 + plen + 16, 0);
    pkt[3] = plen;
    pkt[4] = padding;
    for (int i = 0; i < payloadLength; ++i) pkt[5 + i] = (uint8_t)(0x61 + i);
    uint8_t nonce[12] = {0};
    nonce[8] = seq >> 24, nonce[9] = seq >> 16, nonce[10] = seq >> 8, nonce[11] = seq;
    ChaCha20Xor(key + 32, nonce, 0, pkt.data(), 4, pkt.data());
    ChaCha20Xor(key, nonce, 1, pkt.data() + 4, plen, pkt.data() + 4);
    uint8_t polyKey[64] = {0};
    ChaCha20Block(key, nonce, 0, polyKey);
    Poly1305Mac(polyKey, pkt.data(), 4 + plen, pkt.data() + 4 + plen);
    return pkt;
  };
  VSshPacketCipher c;
  ASSERT_TRUE(c.Install(1, key, 64, nullptr, 0, 5, 0, nullptr, 0));
  uint8_t out[64];
  auto bad = build(5, 3, 8);
  EXPECT_EQ(c.Open(bad.data(), (int)bad.size(), out, sizeof out), -1);
  EXPECT_EQ(c.GetSequence(), 5u);
  auto good = build(5, 4, 7);
  EXPECT_EQ(c.Open(good.data(), (int)good.size(), out, sizeof out), 7);
  EXPECT_EQ(memcmp(out, "abcdefg", 7), 0);
  auto empty = build(6, 11, 0);
  EXPECT_EQ(c.Open(empty.data(), (int)empty.size(), out, sizeof out), 0);
  EXPECT_EQ(c.GetSequence(), 7u);
  // A payload larger than the capacity is refused.
  auto seven = build(7, 4, 7);
  EXPECT_EQ(c.Open(seven.data(), (int)seven.size(), out, 6), -1);
}

TEST(SshPacket, GcmNonceCarry) {
  VSshPacketCipher c;
  uint8_t key[32] = {0};
  uint8_t iv[12] = {1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0xFF};
  ASSERT_TRUE(c.Install(2, key, 32, iv, 12, 0, 0, nullptr, 0));
  c.NextGcmNonce();
  const uint8_t want1[12] = {1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 1, 0};
  EXPECT_EQ(memcmp(c.gcmNonce, want1, 12), 0);
  memset(c.gcmNonce + 4, 0xFF, 8);
  c.NextGcmNonce();
  const uint8_t want2[12] = {1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(memcmp(c.gcmNonce, want2, 12), 0);
}

TEST(SshPacket, InstallArguments) {
  uint8_t key[64] = {0}, iv[16] = {0}, mac[32] = {0};
  VSshPacketCipher c;
  EXPECT_FALSE(c.Install(0, key, 32, iv, 16, 0, 1, mac, 32));
  EXPECT_FALSE(c.Install(4, key, 32, iv, 16, 0, 1, mac, 32));
  EXPECT_FALSE(c.Install(1, key, 32, nullptr, 0, 0, 0, nullptr, 0));
  EXPECT_FALSE(c.Install(2, key, 32, iv, 16, 0, 0, nullptr, 0));
  EXPECT_FALSE(c.Install(3, key, 32, iv, 16, 0, 0, mac, 32));
  EXPECT_FALSE(c.Install(3, key, 32, iv, 16, 0, 1, mac, 16));
  EXPECT_FALSE(c.Install(3, nullptr, 32, iv, 16, 0, 1, mac, 32));
  EXPECT_FALSE(c.Installed());
  EXPECT_TRUE(c.Install(3, key, 32, iv, 16, 9, 2, mac, 32));
  EXPECT_EQ(c.GetSequence(), 9u);
  EXPECT_EQ(c.TagSize(), 32);
  EXPECT_EQ(c.LengthBlockSize(), 4);
  c.Wipe();
  EXPECT_FALSE(c.Installed());
  EXPECT_EQ(c.GetSequence(), 0u);
  EXPECT_EQ(c.Seal(key, 4, 0).Size(), 0u);
}

// The AES-NI and the portable CTR paths give the same bytes and counters,
// also across a counter wrap, and in place.
TEST(SshPacket, AesCtrPathsAgree) {
  uint8_t key[32];
  for (int i = 0; i < 32; ++i) key[i] = (uint8_t)(i * 11 + 1);
  std::vector<uint8_t> in(4099);
  for (size_t i = 0; i < in.size(); ++i) in[i] = (uint8_t)(i * 31);
  for (int len : {1, 16, 17, 128, 4099}) {
    uint8_t c1[16], c2[16];
    memset(c1, 0xFF, 16);
    c1[0] = 0x12;
    memcpy(c2, c1, 16);
    std::vector<uint8_t> o1(in.size()), o2(in.begin(), in.end());
    SshAesCtrCrypt(key, c1, in.data(), len, o1.data());
    {
      ForcePortable force(true);
      SshAesCtrCrypt(key, c2, o2.data(), len, o2.data());
    }
    EXPECT_EQ(memcmp(o1.data(), o2.data(), (size_t)len), 0) << len;
    EXPECT_EQ(memcmp(c1, c2, 16), 0) << len;
  }
  // Partial overlap does nothing.
  uint8_t c[16] = {0};
  std::vector<uint8_t> buf(64, 1);
  SshAesCtrCrypt(key, c, buf.data(), 32, buf.data() + 1);
  EXPECT_EQ(buf[1], 1);
  EXPECT_EQ(c[15], 0);
}
