// RDP framing and the raw byte channel: appenders (wipe on growth, seen
// through the allocator's free hook), UTF-16LE texts, the X.224 Connection
// Request and Confirm, MCS Send Data, the Share Data PDU (the Client
// Synchronize PDU of MS-RDPBCGR 4.1.13 byte for byte), ReadPdu and PeekByte
// over a loopback connection, and the certificate time text (times from
// Python's datetime).
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "FreedBytesWatch.h"
#include "RdpTestPeer.h"
#include "VAllocator.h"
#include "VRdpClient.h"
#include "VRdpFraming.h"
#include "VSocket.h"

using velmo::VBytes;

using testsupport::FreedBytesWatch;

namespace {

std::vector<uint8_t> Vec(const VBytes& b) { return std::vector<uint8_t>(b.Data(), b.Data() + b.Size()); }

TEST(RdpFraming, AppendersWipeEveryOldBuffer) {
  VBytes b;
  FreedBytesWatch::Reset();
  velmo::AllocatorTestSetFreeHook(&FreedBytesWatch::Hook);
  velmo::RdpPutU8(b, 0xAA);
  velmo::RdpPutU16Le(b, 0x1234);
  velmo::RdpPutU16Be(b, 0x1234);
  velmo::RdpPutU32Le(b, 0xDEADBEEF);
  velmo::SecureAppendBytes(b, "secret", 6);
  velmo::AllocatorTestSetFreeHook(nullptr);
  EXPECT_EQ(FreedBytesWatch::freed, 4);  // the four earlier buffers
  EXPECT_EQ(FreedBytesWatch::dirty, 0);
  EXPECT_EQ(Vec(b), (std::vector<uint8_t>{0xAA, 0x34, 0x12, 0x12, 0x34, 0xEF, 0xBE, 0xAD, 0xDE, 's', 'e', 'c', 'r',
                                          'e', 't'}));
  // Nothing for a negative length, a zero length or a null source.
  velmo::SecureAppendBytes(b, "x", -1);
  velmo::SecureAppendBytes(b, "x", 0);
  velmo::SecureAppendBytes(b, nullptr, 4);
  EXPECT_EQ(b.Size(), 15u);
}

TEST(RdpFraming, Utf16LeTexts) {
  struct Case {
    const char* text;
    bool upper;
    std::vector<uint8_t> want;
  } cases[] = {
      {"Ab", true, {0x41, 0x00, 0x42, 0x00}},
      {"\xC3\xA9", true, {0xE9, 0x00}},               // é is not changed
      {"alice", true, {'A', 0, 'L', 0, 'I', 0, 'C', 0, 'E', 0}},
      {"alice", false, {'a', 0, 'l', 0, 'i', 0, 'c', 0, 'e', 0}},
      {"\xF0\x9F\x98\x80", false, {0x3D, 0xD8, 0x00, 0xDE}},  // U+1F600: a surrogate pair
      {"", true, {}},
      {nullptr, false, {}},
  };
  for (const Case& c : cases) {
    VBytes out(4);  // replaced, not appended to
    velmo::Utf8ToUtf16LeBytes(c.text, out, c.upper);
    EXPECT_EQ(Vec(out), c.want) << (c.text ? c.text : "(null)");
  }
}

// --- X.224 ------------------------------------------------------------------------------

TEST(RdpFraming, ConnectionRequest) {
  VBytes out;
  velmo::RdpBuildX224ConnectionRequest(3, "", out);
  EXPECT_EQ(Vec(out), (std::vector<uint8_t>{0x03, 0x00, 0x00, 0x13, 0x0E, 0xE0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
                                            0x00, 0x08, 0x00, 0x03, 0x00, 0x00, 0x00}));
  // The cookie takes the first 16 bytes of the name (bytes, not characters).
  struct Case {
    const char* user;
    std::string cookie;
  } cases[] = {
      {"abcdefghijklmnopqrst", "abcdefghijklmnop"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
      {"bob", "bob"},
  };
  for (const Case& c : cases) {
    velmo::RdpBuildX224ConnectionRequest(1, c.user, out);
    const std::string line = "Cookie: mstshash=" + c.cookie + "\r\n";
    const size_t n = line.size();
    ASSERT_EQ(out.Size(), 19 + n) << c.user;
    EXPECT_EQ(out.Data()[3], uint8_t(19 + n));
    EXPECT_EQ(out.Data()[4], uint8_t(14 + n));  // LI
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.Data()) + 11, n), line);
    EXPECT_EQ(out.Data()[11 + n], 0x01);
    EXPECT_EQ(out.Data()[15 + n], 0x01);  // requestedProtocols
  }
}

TEST(RdpFraming, ConnectionConfirm) {
  struct Case {
    const char* name;
    std::vector<uint8_t> pdu;
    bool valid;
    bool failed;
    uint32_t selected;
    uint32_t code;
  } cases[] = {
      {"RDP_NEG_RSP TLS",
       {0x03, 0x00, 0x00, 0x13, 0x0E, 0xD0, 0x00, 0x00, 0x12, 0x34, 0x00, 0x02, 0x1F, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00},
       true, false, 1, 0},
      {"RDP_NEG_RSP CredSSP",
       {0x03, 0x00, 0x00, 0x13, 0x0E, 0xD0, 0x00, 0x00, 0x12, 0x34, 0x00, 0x02, 0x03, 0x08, 0x00, 0x02, 0x00, 0x00, 0x00},
       true, false, 2, 0},
      {"RDP_NEG_FAILURE 2",
       {0x03, 0x00, 0x00, 0x13, 0x0E, 0xD0, 0x00, 0x00, 0x12, 0x34, 0x00, 0x03, 0x00, 0x08, 0x00, 0x02, 0x00, 0x00, 0x00},
       true, true, 0, 2},
      {"RDP_NEG_FAILURE 5",
       {0x03, 0x00, 0x00, 0x13, 0x0E, 0xD0, 0x00, 0x00, 0x12, 0x34, 0x00, 0x03, 0x00, 0x08, 0x00, 0x05, 0x00, 0x00, 0x00},
       true, true, 0, 5},
      {"no negotiation data", {0x03, 0x00, 0x00, 0x0B, 0x06, 0xD0, 0x00, 0x00, 0x12, 0x34, 0x00}, true, false, 0, 0},
      {"negotiation length not 8",
       {0x03, 0x00, 0x00, 0x13, 0x0E, 0xD0, 0x00, 0x00, 0x12, 0x34, 0x00, 0x02, 0x00, 0x09, 0x00, 0x01, 0x00, 0x00, 0x00},
       true, false, 0, 0},
      {"unknown negotiation type",
       {0x03, 0x00, 0x00, 0x13, 0x0E, 0xD0, 0x00, 0x00, 0x12, 0x34, 0x00, 0x07, 0x00, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00},
       true, false, 0, 0},
      {"TPDU without TPKT",
       {0x0E, 0xD0, 0x00, 0x00, 0x12, 0x34, 0x00, 0x02, 0x00, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00}, true, false, 1, 0},
      {"LI 5", {0x03, 0x00, 0x00, 0x0B, 0x05, 0xD0, 0x00, 0x00, 0x12, 0x34, 0x00}, false, true, 0, 0},
      {"LI beyond the PDU", {0x03, 0x00, 0x00, 0x0B, 0x0E, 0xD0, 0x00, 0x00, 0x12, 0x34, 0x00}, false, true, 0, 0},
      {"TPKT length beyond the data",
       {0x03, 0x00, 0x00, 0x20, 0x0E, 0xD0, 0x00, 0x00, 0x12, 0x34, 0x00, 0x02, 0x00, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00},
       false, true, 0, 0},
      {"TPKT length 10", {0x03, 0x00, 0x00, 0x0A, 0x06, 0xD0, 0x00, 0x00, 0x12, 0x34, 0x00}, false, true, 0, 0},
      {"Connection Request type",
       {0x03, 0x00, 0x00, 0x13, 0x0E, 0xE0, 0x00, 0x00, 0x12, 0x34, 0x00, 0x02, 0x00, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00},
       false, true, 0, 0},
      {"10 bytes", {0x03, 0x00, 0x00, 0x0A, 0x05, 0xD0, 0x00, 0x00, 0x12, 0x34}, false, true, 0, 0},
  };
  for (const Case& c : cases) {
    velmo::VRdpConnectionConfirm cc;
    EXPECT_EQ(velmo::RdpParseConnectionConfirm(c.pdu.data(), int(c.pdu.size()), &cc), c.valid) << c.name;
    EXPECT_EQ(cc.valid, c.valid) << c.name;
    EXPECT_EQ(cc.negotiationFailed, c.failed) << c.name;
    EXPECT_EQ(cc.selectedProtocol, c.selected) << c.name;
    EXPECT_EQ(cc.failureCode, c.code) << c.name;
  }
}

// --- MCS and Share Data ---------------------------------------------------------------------

TEST(RdpFraming, McsSendDataLengths) {
  struct Case {
    uint16_t user;
    int len;
    std::vector<uint8_t> head;  // everything before the data
  } cases[] = {
      {1007, 127, {0x03, 0x00, 0x00, 0x8D, 0x02, 0xF0, 0x80, 0x64, 0x00, 0x06, 0x03, 0xEB, 0x70, 0x7F}},
      {1007, 128, {0x03, 0x00, 0x00, 0x8F, 0x02, 0xF0, 0x80, 0x64, 0x00, 0x06, 0x03, 0xEB, 0x70, 0x80, 0x80}},
      {1000, 0, {0x03, 0x00, 0x00, 0x0E, 0x02, 0xF0, 0x80, 0x64, 0x00, 0x00, 0x03, 0xEB, 0x70, 0x00}},
      {1002, 300, {0x03, 0x00, 0x01, 0x3B, 0x02, 0xF0, 0x80, 0x64, 0x00, 0x01, 0x03, 0xEB, 0x70, 0x81, 0x2C}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> data(size_t(c.len), 0x5A);
    VBytes out;
    velmo::RdpBuildMcsSendData(c.user, 1003, data.data(), c.len, out);
    std::vector<uint8_t> want = c.head;
    want.insert(want.end(), data.begin(), data.end());
    EXPECT_EQ(Vec(out), want) << c.len;
  }
}

TEST(RdpFraming, ShareDataPduIsTheClientSynchronizePdu) {
  const uint8_t sync[4] = {0x01, 0x00, 0xEA, 0x03};  // SYNCMSGTYPE_SYNC, target user 1002
  VBytes out;
  velmo::RdpBuildShareDataPdu(0x000103EA, 1007, 31, sync, 4, out);
  EXPECT_EQ(Vec(out), (std::vector<uint8_t>{0x03, 0x00, 0x00, 0x24, 0x02, 0xF0, 0x80, 0x64, 0x00, 0x06, 0x03, 0xEB,
                                            0x70, 0x16, 0x16, 0x00, 0x17, 0x00, 0xEF, 0x03, 0xEA, 0x03, 0x01, 0x00,
                                            0x00, 0x01, 0x08, 0x00, 0x1F, 0x00, 0x00, 0x00, 0x01, 0x00, 0xEA, 0x03}));
}

// --- channel over loopback ----------------------------------------------------------------------

using rdptest::Loopback;

TEST(RdpChannel, ReadPduFraming) {
  std::vector<uint8_t> fast256 = {0x00, 0x81, 0x00};
  fast256.resize(256, 0x11);
  std::vector<uint8_t> fast5 = {0x44, 0x05, 1, 2, 3};
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool ok;
    bool fastPath;
    size_t size;
  } cases[] = {
      {"TPKT header only", {0x03, 0x00, 0x00, 0x04}, true, false, 4},
      {"TPKT with payload", {0x03, 0xFF, 0x00, 0x07, 9, 8, 7}, true, false, 7},  // second byte not checked
      {"TPKT length 3", {0x03, 0x00, 0x00, 0x03}, false, false, 0},
      {"fast-path, two length bytes", fast256, true, true, 256},
      {"fast-path, one length byte", fast5, true, true, 5},
      {"fast-path length 1", {0x00, 0x01}, false, true, 0},
      {"fast-path length 2 of 3-byte header", {0x00, 0x80, 0x02}, false, true, 0},
  };
  for (const Case& c : cases) {
    Loopback lb;
    ASSERT_TRUE(lb.Open());
    ASSERT_TRUE(lb.Send(c.bytes));
    lb.server.ShutdownBoth();
    VBytes pdu;
    bool fast = false;
    EXPECT_EQ(lb.client.ReadPdu(pdu, &fast, 5000), c.ok) << c.name;
    EXPECT_EQ(fast, c.fastPath) << c.name;
    if (c.ok) {
      EXPECT_EQ(Vec(pdu), c.bytes) << c.name;
    }
  }
}

TEST(RdpChannel, PeekAndReadBeforeTls) {
  Loopback lb;
  ASSERT_TRUE(lb.Open());
  uint8_t b = 0;
  EXPECT_EQ(lb.client.PeekByte(&b, 50), 0);  // nothing yet: a time-out is not an error
  ASSERT_TRUE(lb.Send({0x42, 0x43, 0x44}));
  EXPECT_EQ(lb.client.PeekByte(&b, 5000), 1);
  EXPECT_EQ(b, 0x42);
  EXPECT_EQ(lb.client.PeekByte(&b, 5000), 1);  // not consumed
  uint8_t got[3] = {};
  ASSERT_TRUE(lb.client.ReadExact(got, 3, 5000));
  EXPECT_EQ(got[2], 0x44);
  ASSERT_TRUE(lb.client.Write("hello", 5, 5000));
  EXPECT_TRUE(lb.client.Write("", 0, 5000));
  char echo[5] = {};
  ASSERT_TRUE(lb.server.ReadExact(echo, 5));
  EXPECT_EQ(std::string(echo, 5), "hello");
  lb.server.Close();
  EXPECT_EQ(lb.client.PeekByte(&b, 5000), -1);
  // A PDU cut short by the close.
  Loopback cut;
  ASSERT_TRUE(cut.Open());
  ASSERT_TRUE(cut.Send({0x03, 0x00, 0x00, 0x10, 1, 2}));
  cut.server.Close();
  VBytes pdu;
  EXPECT_FALSE(cut.client.ReadPdu(pdu, nullptr, 5000));
}

// --- certificate time -------------------------------------------------------------------------

TEST(RdpChannel, CertificateTimeText) {
  struct Case {
    uint64_t fileTime;
    const char* text;
  } cases[] = {
      {134117966450000000ull, "20260102030405"},
      {125963423990000000ull, "20000229235959"},
      {116444736000000000ull, "19700101000000"},
      {116444735990000000ull, "19700101000000"},  // before 1970 counts as 1970
      {0, "19700101000000"},
      {2650467743990000000ull, "99991231235959"},
  };
  for (const Case& c : cases) {
    char out[15] = {};
    velmo::RdpCertTimeFromFileTime(c.fileTime, out);
    EXPECT_EQ(std::string(out, 14), c.text);
  }
  char now[15] = {};
  velmo::RdpUtcNowCertTime(now);
  EXPECT_GE(std::string(now, 14), "20260101000000");
}

}  // namespace
