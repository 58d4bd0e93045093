// The RDP connection PDUs (byte layouts hand-derived from T.125/T.124 BER and
// PER and MS-RDPBCGR), the user/domain split, the Connect-Response walk, and
// Poll against a scripted server on a loopback socket: licensing, Demand
// Active, error info, the ultimatum, slow- and fast-path bitmap updates with
// fragment chains.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "RdpTestPeer.h"
#include "VRdpBitmap.h"
#include "VRdpClient.h"
#include "VRdpConnect.h"
#include "VRdpFraming.h"
#include "VRemoteFramebuffer.h"
#include "WireBytes.h"

using velmo::VBytes;
using velmo::VString;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes ToVec(const VBytes& b) { return Bytes(b.Data(), b.Data() + b.Size()); }

TEST(RdpConnectPdus, ConnectInitialLayout) {
  VBytes out;
  velmo::RdpBuildMcsConnectInitial(1366, 479, 32, 2, out);
  const Bytes b = ToVec(out);
  // TPKT 373 bytes; BER: 7F 65 82 01 69; selectors; the three domain
  // parameter sequences (26, 25 and 32 content bytes); userData of 259 bytes.
  const Bytes head = {
      0x03, 0x00, 0x01, 0x75, 0x02, 0xF0, 0x80, 0x7F, 0x65, 0x82, 0x01, 0x69, 0x04, 0x01, 0x01, 0x04, 0x01, 0x01,
      0x01, 0x01, 0xFF, 0x30, 0x1A, 0x02, 0x01, 0x22, 0x02, 0x01, 0x02, 0x02, 0x01, 0x00, 0x02, 0x01, 0x01, 0x02,
      0x01, 0x00, 0x02, 0x01, 0x01, 0x02, 0x03, 0x00, 0xFF, 0xFF, 0x02, 0x01, 0x02, 0x30, 0x19, 0x02, 0x01, 0x01,
      0x02, 0x01, 0x01, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x02, 0x01, 0x01, 0x02, 0x02, 0x04,
      0x20, 0x02, 0x01, 0x02, 0x30, 0x20, 0x02, 0x03, 0x00, 0xFF, 0xFF, 0x02, 0x03, 0x00, 0xFC, 0x17, 0x02, 0x03,
      0x00, 0xFF, 0xFF, 0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x02, 0x01, 0x01, 0x02, 0x03, 0x00, 0xFF, 0xFF, 0x02,
      0x01, 0x02, 0x04, 0x82, 0x01, 0x03,
      // GCC Conference Create Request
      0x00, 0x05, 0x00, 0x14, 0x7C, 0x00, 0x01, 0x80, 0xFA, 0x00, 0x08, 0x00, 0x10, 0x00, 0x01, 0xC0, 0x00, 'D',
      'u', 'c', 'a', 0x80, 0xEC};
  ASSERT_EQ(b.size(), 373u);
  ASSERT_EQ(Bytes(b.begin(), b.begin() + head.size()), head);
  const size_t core = head.size();
  EXPECT_EQ(wire::GetLe16(b, core), 0xC001);
  EXPECT_EQ(wire::GetLe16(b, core + 2), 216);
  EXPECT_EQ(wire::GetLe32(b, core + 4), 0x00080004u);
  EXPECT_EQ(wire::GetLe16(b, core + 8), 1364);  // rounded down to a multiple of 4
  EXPECT_EQ(wire::GetLe16(b, core + 10), 480);  // raised to the minimum
  EXPECT_EQ(wire::GetLe16(b, core + 24), 'T');  // clientName
  EXPECT_EQ(wire::GetLe16(b, core + 34), 'X');
  EXPECT_EQ(wire::GetLe16(b, core + 54), 0);
  EXPECT_EQ(wire::GetLe32(b, core + 56), 4u);   // keyboardType
  EXPECT_EQ(wire::GetLe16(b, core + 140), 24);  // highColorDepth for an unsupported depth
  EXPECT_EQ(wire::GetLe16(b, core + 142), 0x000F);
  EXPECT_EQ(wire::GetLe16(b, core + 144), 0x0001);
  EXPECT_EQ(wire::GetLe32(b, core + 212), 2u);  // serverSelectedProtocol
  const Bytes tail = {0x02, 0xC0, 0x0C, 0x00, 0x03, 0, 0, 0, 0, 0, 0, 0, 0x03, 0xC0, 0x08, 0x00, 0, 0, 0, 0};
  EXPECT_EQ(Bytes(b.end() - 20, b.end()), tail);
}

TEST(RdpConnectPdus, ClientInfoWithAndWithoutPassword) {
  struct Row {
    const char* password;
    uint32_t flags;
    size_t size;
  } rows[] = {{"pw", 0x0008013B, 261}, {"", 0x00080133, 257}, {nullptr, 0x00080133, 257}};
  for (const Row& r : rows) {
    VBytes out;
    velmo::RdpBuildClientInfo(1007, "", "bob", r.password, out);
    const Bytes b = ToVec(out);
    ASSERT_EQ(b.size(), r.size) << r.flags;
    // Send Data Request from user 6 on channel 1003, two-byte length.
    EXPECT_EQ(b[7], 0x64);
    EXPECT_EQ(b[9], 6);
    EXPECT_EQ((b[10] << 8) | b[11], 1003);
    EXPECT_EQ(((b[13] & 0x7F) << 8) | b[14], int(b.size() - 15));
    const size_t p = 15;
    EXPECT_EQ(wire::GetLe16(b, p), 0x0040);
    EXPECT_EQ(wire::GetLe32(b, p + 8), r.flags);
    EXPECT_EQ(wire::GetLe16(b, p + 12), 0);  // cbDomain
    EXPECT_EQ(wire::GetLe16(b, p + 14), 6);  // cbUserName
    EXPECT_EQ(wire::GetLe32(b, b.size() - 4), 0x87u);
  }
}

TEST(RdpConnectPdus, LicenceReplyAndConfirmActive) {
  VBytes out;
  velmo::RdpBuildLicenseValidClient(1007, out);
  Bytes b = ToVec(out);
  const Bytes lic = {0x80, 0, 0, 0, 0xFF, 0x03, 16, 0, 7, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0};
  ASSERT_EQ(b.size(), 14 + lic.size());
  EXPECT_EQ(b[13], 20);
  EXPECT_EQ(Bytes(b.begin() + 14, b.end()), lic);

  velmo::RdpBuildConfirmActive(0x1234, 1007, 1920, 1080, 24, out);
  b = ToVec(out);
  ASSERT_EQ(b.size(), 15u + 330u);
  const size_t p = 15;
  EXPECT_EQ(wire::GetLe16(b, p), 330);
  EXPECT_EQ(wire::GetLe16(b, p + 2), 0x13);
  EXPECT_EQ(wire::GetLe32(b, p + 6), 0x1234u);
  EXPECT_EQ(wire::GetLe16(b, p + 14), 310);  // lengthCombinedCapabilities
  EXPECT_EQ(wire::GetLe16(b, p + 20), 9);
  // Walk the nine sets: types in order and lengths summing to 306.
  const uint16_t types[9] = {1, 2, 3, 4, 13, 8, 20, 9, 14};
  size_t at = p + 24;
  for (uint16_t t : types) {
    ASSERT_LT(at + 4, b.size());
    EXPECT_EQ(wire::GetLe16(b, at), t);
    if (t == 2) {
      EXPECT_EQ(wire::GetLe16(b, at + 4), 24);
      EXPECT_EQ(wire::GetLe16(b, at + 12), 1920);
      EXPECT_EQ(wire::GetLe16(b, at + 14), 1080);
    }
    at += wire::GetLe16(b, at + 2);
  }
  EXPECT_EQ(at, b.size());
}

TEST(RdpConnectPdus, DomainSplit) {
  struct Row {
    const char* user;
    const char* domain;
    const char* wantUser;
    const char* wantDomain;
  } rows[] = {
      {"CORP\\bob", "", "bob", "CORP"},   {"CORP\\bob", "OTHER", "bob", "CORP"},
      {".\\bob", "OTHER", "bob", ""},     {"\\bob", "KEEP", "bob", "KEEP"},
      {"bob", "D", "bob", "D"},           {"a\\b\\c", "", "b\\c", "a"},
      {nullptr, nullptr, "", ""},
  };
  for (const Row& r : rows) {
    VString user, domain;
    velmo::RdpSplitDomainUser(r.user, r.domain, user, domain);
    EXPECT_STREQ(user.Data(), r.wantUser) << (r.user ? r.user : "null");
    EXPECT_STREQ(domain.Data(), r.wantDomain) << (r.user ? r.user : "null");
  }
}

// A Connect-Response: BER head, then "McDn", a PER length and the blocks.
Bytes ConnectResponse(const Bytes& blocks, bool twoByteLength) {
  Bytes b = {0x03, 0x00, 0x00, 0x00, 0x02, 0xF0, 0x80, 0x7F, 0x66, 0x82, 0x00, 0x00, 0x0A, 0x01, 0x00,
             0x00, 0x05, 0x00, 0x14, 0x7C, 0x00, 0x01, 0x2A, 0x14, 0x76, 0x0A, 0x01, 0x01, 0x00, 0x01,
             0xC0, 0x00, 'M',  'c',  'D',  'n'};
  if (twoByteLength) {
    b.push_back(uint8_t(0x80 | (blocks.size() >> 8)));
    b.push_back(uint8_t(blocks.size()));
  } else {
    b.push_back(uint8_t(blocks.size()));
  }
  b.insert(b.end(), blocks.begin(), blocks.end());
  return b;
}

TEST(RdpConnectPdus, ConnectResponseWalk) {
  Bytes net;  // SC_NET: io 1003, three channels
  wire::PutLe16(net, 0x0C03);
  wire::PutLe16(net, 16);
  wire::PutLe16(net, 1003);
  wire::PutLe16(net, 3);
  wire::PutLe16(net, 1004);
  wire::PutLe16(net, 1005);
  wire::PutLe16(net, 1006);
  wire::PutLe16(net, 0);  // pad
  Bytes sec;      // SC_SECURITY: method 2, level 3
  wire::PutLe16(sec, 0x0C02);
  wire::PutLe16(sec, 12);
  wire::PutLe32(sec, 2);
  wire::PutLe32(sec, 3);
  Bytes both = sec;
  both.insert(both.end(), net.begin(), net.end());
  both[12 + 4] = 0xEC;  // io channel 1004 (0x03EC)

  velmo::VRdpConnectResponse r;
  Bytes pdu = ConnectResponse(both, true);
  ASSERT_TRUE(velmo::RdpParseMcsConnectResponse(pdu.data(), int(pdu.size()), &r));
  EXPECT_EQ(r.ioChannelId, 1004);
  EXPECT_EQ(r.channelCount, 3);
  EXPECT_EQ(r.channels[2], 1006);
  EXPECT_TRUE(r.haveSecurity);
  EXPECT_EQ(r.encryptionMethod, 2u);
  EXPECT_EQ(r.encryptionLevel, 3u);

  // Hostile: a count past the block, a block length past the PDU, a block
  // length below 4, no network data, nothing recognisable.
  Bytes overCount = net;
  overCount[6] = 200;
  pdu = ConnectResponse(overCount, false);
  ASSERT_TRUE(velmo::RdpParseMcsConnectResponse(pdu.data(), int(pdu.size()), &r));
  EXPECT_EQ(r.channelCount, 4);  // only the ids inside the block (the pad reads as one)
  Bytes longBlock = net;
  longBlock[2] = 200;
  pdu = ConnectResponse(longBlock, false);
  ASSERT_TRUE(velmo::RdpParseMcsConnectResponse(pdu.data(), int(pdu.size()), &r));
  EXPECT_EQ(r.channelCount, 0);
  EXPECT_EQ(r.ioChannelId, 1003);
  Bytes tiny = {0x03, 0x0C, 0x02, 0x00};
  pdu = ConnectResponse(tiny, false);
  ASSERT_TRUE(velmo::RdpParseMcsConnectResponse(pdu.data(), int(pdu.size()), &r));
  EXPECT_EQ(r.ioChannelId, 1003);
  Bytes noMcdn(20, 0);
  EXPECT_FALSE(velmo::RdpParseMcsConnectResponse(noMcdn.data(), int(noMcdn.size()), &r));
  noMcdn[10] = 0x7F;
  noMcdn[11] = 0x66;
  EXPECT_TRUE(velmo::RdpParseMcsConnectResponse(noMcdn.data(), int(noMcdn.size()), &r));
  EXPECT_FALSE(velmo::RdpParseMcsConnectResponse(noMcdn.data(), 15, &r));
}

// "McDn" counts only where its PER length can follow (two bytes after the
// key); a key at the very end falls back to the Connect-Response tag search.
TEST(RdpConnectPdus, ConnectResponseKeyAtEnd) {
  struct Case {
    int tail;            // bytes after "McDn"
    bool connectTag;     // 7F 66 earlier in the PDU
    bool want;
  } cases[] = {{0, false, false}, {1, false, false}, {1, true, true}, {2, false, true}};
  for (const Case& c : cases) {
    Bytes pdu(16, 0);
    if (c.connectTag) {
      pdu[7] = 0x7F;
      pdu[8] = 0x66;
    }
    pdu.insert(pdu.end(), {'M', 'c', 'D', 'n'});
    pdu.insert(pdu.end(), size_t(c.tail), uint8_t(0x04));
    velmo::VRdpConnectResponse r;
    EXPECT_EQ(velmo::RdpParseMcsConnectResponse(pdu.data(), int(pdu.size()), &r), c.want) << c.tail;
    EXPECT_EQ(r.ioChannelId, 1003) << c.tail;
    EXPECT_EQ(r.channelCount, 0) << c.tail;
  }
}

// --- Poll against a scripted server ---------------------------------------

// A slow-path Send Data Indication carrying payload (two-byte length
// determinant when longDeterminant).
Bytes Indication(const Bytes& payload, bool longDeterminant) {
  Bytes mcs = {0x68, 0x00, 0x06, 0x03, 0xEB, 0x70};
  if (longDeterminant || payload.size() >= 128) {
    mcs.push_back(uint8_t(0x80 | (payload.size() >> 8)));
    mcs.push_back(uint8_t(payload.size()));
  } else {
    mcs.push_back(uint8_t(payload.size()));
  }
  mcs.insert(mcs.end(), payload.begin(), payload.end());
  Bytes b = {0x03, 0x00, 0, 0, 0x02, 0xF0, 0x80};
  b.insert(b.end(), mcs.begin(), mcs.end());
  b[2] = uint8_t(b.size() >> 8);
  b[3] = uint8_t(b.size());
  return b;
}

// A share data PDU of the given pduType2.
Bytes ShareData(uint8_t pduType2, const Bytes& data) {
  Bytes b;
  wire::PutLe16(b, uint16_t(18 + data.size()));
  wire::PutLe16(b, 0x17);
  wire::PutLe16(b, 1002);
  wire::PutLe32(b, 0x10001);
  b.push_back(0);
  b.push_back(1);
  wire::PutLe16(b, uint16_t(data.size() + 4));
  b.push_back(pduType2);
  b.push_back(0);
  wire::PutLe16(b, 0);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// TS_UPDATE_BITMAP_DATA with one uncompressed 24-bit 2x2 rectangle at
// (x, y); bottom-up rows: bottom row blue, green; top row red, white.
Bytes BitmapUpdate(uint16_t x, uint16_t y) {
  Bytes b;
  wire::PutLe16(b, 1);  // UPDATETYPE_BITMAP
  wire::PutLe16(b, 1);
  wire::PutLe16(b, x);
  wire::PutLe16(b, y);
  wire::PutLe16(b, uint16_t(x + 1));
  wire::PutLe16(b, uint16_t(y + 1));
  wire::PutLe16(b, 2);
  wire::PutLe16(b, 2);
  wire::PutLe16(b, 24);
  wire::PutLe16(b, 0);
  wire::PutLe16(b, 12);
  const Bytes px = {0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};  // B,G,R little-endian values
  b.insert(b.end(), px.begin(), px.end());
  return b;
}

// The B, G, R bytes at (x, y).
Bytes Pixel(const velmo::VRemoteFramebuffer& fb, int x, int y) {
  const uint8_t* p = fb.pixels.Data() + (size_t(y) * fb.width + x) * 4;
  return Bytes(p, p + 3);
}

struct Scripted : rdptest::Loopback {
  velmo::VRemoteFramebuffer fb;
  bool Start() {
    if (!Open() || !fb.Reset(64, 48)) return false;
    client.connected = true;
    server.SetTimeout(5000);
    return true;
  }
  // One TPKT the client sent.
  Bytes ReadTpkt() {
    uint8_t head[4];
    if (!server.ReadExact(head, 4)) return {};
    const int len = (head[2] << 8) | head[3];
    Bytes b(head, head + 4);
    b.resize(size_t(len));
    if (len < 4 || !server.ReadExact(b.data() + 4, uint32_t(len - 4))) return {};
    return b;
  }
};

TEST(RdpPoll, LicensingThenDemandActive) {
  Scripted s;
  ASSERT_TRUE(s.Start());
  // A licence request (message type 1): wMsgSize = payload length - 4.
  Bytes lic = {0x80, 0x00, 0x00, 0x00, 0x01, 0x03, 0, 0};
  for (int i = 0; i < 12; ++i) lic.push_back(uint8_t(i));
  lic[6] = uint8_t(lic.size() - 4);
  ASSERT_TRUE(s.Send(Indication(lic, false)));
  EXPECT_EQ(s.client.Poll(&s.fb, 5000), velmo::RdpPoll_Handled);
  Bytes reply = s.ReadTpkt();
  ASSERT_EQ(reply.size(), 34u);
  EXPECT_EQ(reply[18], 0xFF);  // error alert
  EXPECT_EQ(wire::GetLe32(reply, 22), 7u);

  // The server's own error alert gets no reply; a Demand Active with a
  // bitmap set of 1920 x 1080 at 32 bpp resizes and is confirmed.
  Bytes alert = {0x80, 0x00, 0x00, 0x00, 0xFF, 0x03, 16, 0, 7, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0};
  Bytes da;
  wire::PutLe16(da, 0);
  wire::PutLe16(da, 0x11);
  wire::PutLe16(da, 1002);
  wire::PutLe32(da, 0x0001EA03);
  wire::PutLe16(da, 4);  // lengthSourceDescriptor
  wire::PutLe16(da, 0);  // lengthCombinedCapabilities (not used)
  da.insert(da.end(), {'R', 'D', 'P', 0});
  wire::PutLe16(da, 2);  // numberCapabilities
  wire::PutLe16(da, 0);
  wire::PutLe16(da, 3);  // an order set first
  wire::PutLe16(da, 8);
  wire::PutLe32(da, 0);
  wire::PutLe16(da, 2);  // bitmap set
  wire::PutLe16(da, 28);
  wire::PutLe16(da, 32);
  wire::PutLe16(da, 1);
  wire::PutLe16(da, 1);
  wire::PutLe16(da, 1);
  wire::PutLe16(da, 1920);
  wire::PutLe16(da, 1080);
  for (int i = 0; i < 12; ++i) da.push_back(0);
  wire::PutLe32(da, 0);  // sessionId
  da[0] = uint8_t(da.size());
  da[1] = uint8_t(da.size() >> 8);
  Bytes both = Indication(alert, false);
  Bytes second = Indication(da, false);
  both.insert(both.end(), second.begin(), second.end());
  ASSERT_TRUE(s.Send(both));
  EXPECT_EQ(s.client.Poll(&s.fb, 5000), velmo::RdpPoll_Handled);
  EXPECT_EQ(s.client.shareId, 0u);
  EXPECT_EQ(s.client.Poll(&s.fb, 5000), velmo::RdpPoll_Handled);
  EXPECT_EQ(s.client.shareId, 0x0001EA03u);
  EXPECT_EQ(s.fb.width, 1920);
  EXPECT_EQ(s.fb.height, 1080);
  Bytes confirm = s.ReadTpkt();  // the first thing after the licence reply
  ASSERT_EQ(confirm.size(), 345u);
  EXPECT_EQ(wire::GetLe16(confirm, 15 + 2), 0x13);
  // Bitmap set: the client's own depth (16 by default), the server's size.
  EXPECT_EQ(wire::GetLe16(confirm, 15 + 24 + 24 + 4), 16);
  EXPECT_EQ(wire::GetLe16(confirm, 15 + 24 + 24 + 12), 1920);
  // Synchronize, two controls, font list.
  const uint8_t want[4] = {31, 20, 20, 39};
  for (uint8_t t : want) {
    Bytes pdu = s.ReadTpkt();
    ASSERT_GT(pdu.size(), 14u + 14u);
    EXPECT_EQ(pdu[14 + 14], t);
  }
}

// A Demand Active announcing a desktop past 8192 on a side or 32 Mi pixels
// ends the session before anything is allocated or answered.
TEST(RdpPoll, DemandActiveSizeLimits) {
  struct Row {
    uint16_t width, height;
    bool accepted;
  } rows[] = {{8193, 16, false}, {16, 8193, false}, {6000, 6000, false}, {8192, 16, true}, {16, 8192, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height));
    Scripted s;
    ASSERT_TRUE(s.Start());
    Bytes da;
    wire::PutLe16(da, 0);
    wire::PutLe16(da, 0x11);
    wire::PutLe16(da, 1002);
    wire::PutLe32(da, 0x0001EA03);
    wire::PutLe16(da, 4);
    wire::PutLe16(da, 0);
    da.insert(da.end(), {'R', 'D', 'P', 0});
    wire::PutLe16(da, 1);
    wire::PutLe16(da, 0);
    wire::PutLe16(da, 2);  // bitmap set
    wire::PutLe16(da, 28);
    wire::PutLe16(da, 24);
    wire::PutLe16(da, 1);
    wire::PutLe16(da, 1);
    wire::PutLe16(da, 1);
    wire::PutLe16(da, row.width);
    wire::PutLe16(da, row.height);
    for (int i = 0; i < 12; ++i) da.push_back(0);
    wire::PutLe32(da, 0);
    da[0] = uint8_t(da.size());
    da[1] = uint8_t(da.size() >> 8);
    ASSERT_TRUE(s.Send(Indication(da, false)));
    EXPECT_EQ(s.client.Poll(&s.fb, 5000), row.accepted ? velmo::RdpPoll_Handled : velmo::RdpPoll_Error);
    EXPECT_EQ(s.client.shareId, row.accepted ? 0x0001EA03u : 0u);
    EXPECT_EQ(s.fb.width, row.accepted ? row.width : 64);
    EXPECT_EQ(s.fb.height, row.accepted ? row.height : 48);
    if (row.accepted) {
      EXPECT_EQ(s.ReadTpkt().size(), 345u);  // Confirm Active
    }
  }
}

// A capability set of the given type whose length field says length (the
// body is length - 4 bytes, or none when length is below 4).
Bytes CapabilitySet(uint16_t type, uint16_t length, const Bytes& body) {
  Bytes b;
  wire::PutLe16(b, type);
  wire::PutLe16(b, length);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

Bytes BitmapSet(uint16_t depth, uint16_t width, uint16_t height) {
  Bytes body;
  wire::PutLe16(body, depth);
  wire::PutLe16(body, 1);
  wire::PutLe16(body, 1);
  wire::PutLe16(body, 1);
  wire::PutLe16(body, width);
  wire::PutLe16(body, height);
  body.resize(24, 0);
  return CapabilitySet(2, 28, body);
}

// The capability walk of a Demand Active: the announced count bounds the
// walk, a set shorter than its header or running past the PDU ends it, and
// whatever the walk did not reach leaves the client's own size and depth in
// the Confirm Active. Every variant still activates with the share id.
TEST(RdpPoll, DemandActiveCapabilityWalk) {
  const Bytes order = CapabilitySet(3, 8, Bytes(4, 0));
  const Bytes bitmap = BitmapSet(24, 1920, 1080);
  struct Row {
    const char* name;
    uint16_t count;
    std::vector<Bytes> sets;
    uint16_t wantWidth, wantHeight, wantDepth;
  } rows[] = {
      {"no bitmap set", 1, {order}, 1280, 800, 16},
      {"numberCapabilities 0", 0, {bitmap}, 1280, 800, 16},
      {"numberCapabilities 65535", 65535, {order, bitmap}, 1920, 1080, 24},
      {"lengthCapability 0 ends the walk", 2, {CapabilitySet(3, 0, Bytes(4, 0)), bitmap}, 1280, 800, 16},
      {"lengthCapability 3 ends the walk", 2, {CapabilitySet(3, 3, Bytes(4, 0)), bitmap}, 1280, 800, 16},
      {"sets before a broken one count", 2, {bitmap, CapabilitySet(3, 0, {})}, 1920, 1080, 24},
      {"a set past the PDU ends the walk", 1, {CapabilitySet(2, 60, BitmapSet(24, 1920, 1080))}, 1280, 800, 16},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Scripted s;
    ASSERT_TRUE(s.Start());
    Bytes da;
    wire::PutLe16(da, 0);
    wire::PutLe16(da, 0x11);
    wire::PutLe16(da, 1002);
    wire::PutLe32(da, 0x0001EA03);
    wire::PutLe16(da, 4);  // lengthSourceDescriptor
    wire::PutLe16(da, 0);
    da.insert(da.end(), {'R', 'D', 'P', 0});
    wire::PutLe16(da, row.count);
    wire::PutLe16(da, 0);
    for (const Bytes& set : row.sets) da.insert(da.end(), set.begin(), set.end());
    wire::PutLe32(da, 0);  // sessionId
    da[0] = uint8_t(da.size());
    da[1] = uint8_t(da.size() >> 8);
    ASSERT_TRUE(s.Send(Indication(da, false)));
    EXPECT_EQ(s.client.Poll(&s.fb, 5000), velmo::RdpPoll_Handled);
    EXPECT_EQ(s.client.shareId, 0x0001EA03u);
    const bool resized = row.wantWidth != 1280;
    EXPECT_EQ(s.fb.width, resized ? row.wantWidth : 64);
    EXPECT_EQ(s.fb.height, resized ? row.wantHeight : 48);
    const Bytes confirm = s.ReadTpkt();
    ASSERT_EQ(confirm.size(), 345u);
    const size_t bitmapSet = 15 + 24 + 24;  // after the general set
    EXPECT_EQ(wire::GetLe16(confirm, bitmapSet), 2);
    EXPECT_EQ(wire::GetLe16(confirm, bitmapSet + 4), row.wantDepth);
    EXPECT_EQ(wire::GetLe16(confirm, bitmapSet + 12), row.wantWidth);
    EXPECT_EQ(wire::GetLe16(confirm, bitmapSet + 14), row.wantHeight);
  }
}

TEST(RdpPoll, UpdatesErrorsAndUltimatum) {
  Scripted s;
  ASSERT_TRUE(s.Start());
  s.client.shareId = 0x10001;
  // Slow-path bitmap update behind a two-byte length determinant, drawn at
  // the right edge so one column is clipped.
  ASSERT_TRUE(s.Send(Indication(ShareData(2, BitmapUpdate(63, 10)), true)));
  EXPECT_EQ(s.client.Poll(&s.fb, 5000), velmo::RdpPoll_FramebufferChanged);
  EXPECT_EQ(Pixel(s.fb, 63, 10), (Bytes{0, 0, 0xFF}));   // top row: red
  EXPECT_EQ(Pixel(s.fb, 63, 11), (Bytes{0xFF, 0, 0}));   // bottom row: blue
  // Set Error Info 0 is ignored, anything else ends the session.
  Bytes zero(4, 0), one = {1, 0, 0, 0};
  ASSERT_TRUE(s.Send(Indication(ShareData(47, zero), false)));
  EXPECT_EQ(s.client.Poll(&s.fb, 5000), velmo::RdpPoll_Handled);
  ASSERT_TRUE(s.Send(Indication(ShareData(47, one), false)));
  EXPECT_EQ(s.client.Poll(&s.fb, 5000), velmo::RdpPoll_Error);
  // Disconnect Provider Ultimatum.
  ASSERT_TRUE(s.Send({0x03, 0x00, 0x00, 0x09, 0x02, 0xF0, 0x80, 0x21, 0x80}));
  EXPECT_EQ(s.client.Poll(&s.fb, 5000), velmo::RdpPoll_Error);
  EXPECT_EQ(s.client.Poll(&s.fb, 50), velmo::RdpPoll_Idle);
}

// A fast-path PDU of updates (header byte, size, data each).
Bytes FastPath(const std::vector<std::pair<uint8_t, Bytes>>& updates) {
  Bytes body;
  for (const auto& u : updates) {
    body.push_back(u.first);
    wire::PutLe16(body, uint16_t(u.second.size()));
    body.insert(body.end(), u.second.begin(), u.second.end());
  }
  Bytes b = {0x00, 0, 0};
  const size_t total = body.size() + 3;
  b[1] = uint8_t(0x80 | (total >> 8));
  b[2] = uint8_t(total);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

TEST(RdpPoll, FastPathFragmentChains) {
  Scripted s;
  ASSERT_TRUE(s.Start());
  s.client.shareId = 0x10001;
  const Bytes upd = BitmapUpdate(5, 5);
  const Bytes a(upd.begin(), upd.begin() + 7), b(upd.begin() + 7, upd.begin() + 19), c(upd.begin() + 19, upd.end());
  const uint8_t kSingle = 0x01, kLast = 0x11, kFirst = 0x21, kNext = 0x31;
  struct Row {
    const char* name;
    std::vector<std::vector<std::pair<uint8_t, Bytes>>> pdus;
    int lastResult;
  } rows[] = {
      {"single", {{{kSingle, upd}}}, 2},
      {"odd cuts over three PDUs", {{{kFirst, a}}, {{kNext, b}}, {{kLast, c}}}, 2},
      {"in one PDU", {{{kFirst, a}, {kNext, b}, {kLast, c}}}, 2},
      {"no FIRST", {{{kNext, b}}, {{kLast, c}}}, 1},
      {"two FIRSTs restart", {{{kFirst, b}}, {{kFirst, a}, {kNext, b}, {kLast, c}}}, 2},
      {"LAST alone", {{{kLast, upd}}}, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    s.fb.Reset(64, 48);
    int result = -5;
    for (const auto& p : r.pdus) {
      ASSERT_TRUE(s.Send(FastPath(p)));
      result = s.client.Poll(&s.fb, 5000);
    }
    EXPECT_EQ(result, r.lastResult);
    EXPECT_EQ(Pixel(s.fb, 5, 5) == (Bytes{0, 0, 0xFF}), r.lastResult == 2);
  }
  // Overflow: a chain past 16 MiB is dropped.
  s.fb.Reset(64, 48);
  Bytes big(30000, 0);
  ASSERT_TRUE(s.Send(FastPath({{kFirst, a}})));
  EXPECT_EQ(s.client.Poll(&s.fb, 5000), 1);
  for (int i = 0; i < 16 * 1024 * 1024 / 30000 + 1; ++i) {
    ASSERT_TRUE(s.Send(FastPath({{kNext, big}})));
    ASSERT_EQ(s.client.Poll(&s.fb, 5000), 1);
  }
  EXPECT_FALSE(s.client.fragmentOpen);
  ASSERT_TRUE(s.Send(FastPath({{kLast, c}})));
  EXPECT_EQ(s.client.Poll(&s.fb, 5000), 1);
}

TEST(RdpBitmapUpdate, ClippingAndHostileRectangles) {
  velmo::VRemoteFramebuffer fb;
  ASSERT_TRUE(fb.Reset(64, 48));
  int drawn = -1;
  // destRight below destLeft: the bitmap's own width; a width of 8193 is
  // skipped while the next rectangle still draws; a bitmap length past the
  // data stops the walk.
  Bytes upd = BitmapUpdate(0, 0);
  upd[8] = 0;  // destRight 0 < destLeft? make left 1, right 0
  upd[4] = 1;
  EXPECT_TRUE(velmo::RdpDecodeBitmapUpdate(upd.data(), int(upd.size()), &fb, &drawn));
  EXPECT_EQ(drawn, 1);
  EXPECT_EQ(Pixel(fb, 2, 0), (Bytes{0xFF, 0xFF, 0xFF}));
  Bytes two;
  wire::PutLe16(two, 1);
  wire::PutLe16(two, 2);
  Bytes wide = BitmapUpdate(0, 0);
  wide[12] = 0x01;  // width 8193
  wide[13] = 0x20;
  two.insert(two.end(), wide.begin() + 4, wide.end());
  Bytes ok = BitmapUpdate(30, 30);
  two.insert(two.end(), ok.begin() + 4, ok.end());
  EXPECT_TRUE(velmo::RdpDecodeBitmapUpdate(two.data(), int(two.size()), &fb, &drawn));
  EXPECT_EQ(drawn, 1);
  Bytes cut = BitmapUpdate(0, 0);
  cut.resize(cut.size() - 1);
  EXPECT_FALSE(velmo::RdpDecodeBitmapUpdate(cut.data(), int(cut.size()), &fb, &drawn));
  EXPECT_EQ(drawn, 0);
  Bytes none = {0, 0};  // numberRectangles 0
  EXPECT_TRUE(velmo::RdpDecodeBitmapUpdate(none.data(), int(none.size()), &fb, &drawn));
  EXPECT_EQ(drawn, 0);
}

// One TS_BITMAP_DATA rectangle with its header fields and body.
Bytes Rect(uint16_t left, uint16_t top, uint16_t w, uint16_t h, uint16_t bpp, uint16_t flags, const Bytes& body) {
  Bytes b;
  for (uint16_t v : {left, top, uint16_t(left + w - 1), uint16_t(top + h - 1), w, h, bpp, flags,
                     uint16_t(body.size())})
    wire::PutLe16(b, v);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// Rectangles refused before any buffer is made leave the framebuffer as it
// was: one that starts outside the desktop, one whose data cannot cover its
// pixels (raw, or compressed past what any order expands to), and those
// past the update's budget of twice the desktop's pixels.
TEST(RdpBitmapUpdate, RefusedBeforeTheyCost) {
  const Bytes white2x2(12, 0xFF);
  // A compressed 24 bpp rectangle whose one order is a mega-mega
  // background run of its whole area: 3 bytes.
  auto bgRun = [](uint32_t n) { return Bytes{0xF0, uint8_t(n), uint8_t(n >> 8)}; };
  struct Row {
    const char* name;
    std::vector<Bytes> rects;
    int drawn;
  } rows[] = {
      {"inside", {Rect(1, 1, 2, 2, 24, 0, white2x2)}, 1},
      {"starts right of the desktop", {Rect(64, 0, 2, 2, 24, 0, white2x2)}, 0},
      {"starts below the desktop", {Rect(0, 48, 2, 2, 24, 0, white2x2)}, 0},
      {"raw data one byte short", {Rect(1, 1, 2, 2, 24, 0, Bytes(11, 0xFF))}, 0},
      {"8192 x 8192 with a 1-byte body", {Rect(0, 0, 8192, 8192, 24, 0x0401, {0x00})}, 0},
      {"compressed, as large as its bytes allow", {Rect(0, 0, 64, 48, 24, 0x0401, bgRun(3072))}, 1},
      {"two desktops' worth",
       {Rect(0, 0, 64, 48, 24, 0x0401, bgRun(3072)), Rect(0, 0, 64, 48, 24, 0x0401, bgRun(3072))},
       2},
      {"a third is over the budget",
       {Rect(0, 0, 64, 48, 24, 0x0401, bgRun(3072)), Rect(0, 0, 64, 48, 24, 0x0401, bgRun(3072)),
        Rect(1, 1, 2, 2, 24, 0, white2x2)},
       2},
      {"one rectangle of more than twice the desktop", {Rect(0, 0, 128, 49, 24, 0x0401, bgRun(6272))}, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    velmo::VRemoteFramebuffer fb;
    ASSERT_TRUE(fb.Reset(64, 48));
    memset(fb.MutablePixels(), 0x55, fb.pixels.Size());
    Bytes upd;
    wire::PutLe16(upd, 1);
    wire::PutLe16(upd, uint16_t(r.rects.size()));
    for (const Bytes& rect : r.rects) upd.insert(upd.end(), rect.begin(), rect.end());
    int drawn = -1;
    EXPECT_EQ(velmo::RdpDecodeBitmapUpdate(upd.data(), int(upd.size()), &fb, &drawn), r.drawn > 0);
    EXPECT_EQ(drawn, r.drawn);
    if (r.drawn == 0) {
      EXPECT_EQ(Pixel(fb, 1, 1), (Bytes{0x55, 0x55, 0x55}));
      EXPECT_EQ(Pixel(fb, 63, 47), (Bytes{0x55, 0x55, 0x55}));
    }
  }
}

}  // namespace
