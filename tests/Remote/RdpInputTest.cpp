// RDP input against a scripted server on a loopback socket: the scan code
// table (the US keyboard's set-1 codes), keyboard, Unicode and pointer
// Input Event PDUs as MS-RDPBCGR 2.2.8.1.1.3 lays them out, the Refresh Rect
// PDU, refusal before activation, and Abort waking a connect blocked in
// its read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RdpTestPeer.h"
#include "VOsLayer.h"
#include "VRdpClient.h"
#include "VRdpInput.h"
#include "VSocket.h"
#include "VThread.h"
#include "VVariantMap.h"
#include "WireBytes.h"

using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint32_t kShareId = 0x0001EA03;

struct Peer : rdptest::Loopback {
  bool Start() {
    if (!Open()) return false;
    client.connected = true;
    client.shareId = kShareId;
    server.SetTimeout(5000);
    return true;
  }
  // One TPKT the client sent, or empty.
  Bytes ReadTpkt() {
    uint8_t head[4];
    if (!server.ReadExact(head, 4)) return {};
    const int len = (head[2] << 8) | head[3];
    Bytes b(head, head + 4);
    if (len < 4) return {};
    b.resize(size_t(len));
    if (!server.ReadExact(b.data() + 4, uint32_t(len - 4))) return {};
    return b;
  }
  // True when the client sent nothing within a short wait.
  bool Quiet() {
    server.SetTimeout(200);
    uint8_t byte;
    const int got = server.ReadSome(&byte, 1);
    server.SetTimeout(5000);
    return got <= 0;
  }
};

// One event as the server reads it: messageType, flags, the two fields.
struct Event {
  uint16_t type, flags, a, b;
  bool operator==(const Event& o) const { return type == o.type && flags == o.flags && a == o.a && b == o.b; }
};
std::ostream& operator<<(std::ostream& os, const Event& e) {
  char text[64];
  snprintf(text, sizeof text, "{%#x %#06x %#06x %#x}", e.type, e.flags, e.a, e.b);
  return os << text;
}

// The event of one Input PDU: TPKT 4, X.224 3, MCS Send Data Request 7
// (length < 128), Share Control + Share Data headers 18, then the data.
bool ParseInputPdu(const Bytes& pdu, Event* e) {
  if (pdu.size() != 48 || pdu[14 + 14] != 28) return false;
  if (wire::GetLe16(pdu, 32) != 1) return false;  // numEvents
  *e = {wire::GetLe16(pdu, 40), wire::GetLe16(pdu, 42), wire::GetLe16(pdu, 44), wire::GetLe16(pdu, 46)};
  return true;
}

std::vector<Event> ReadEvents(Peer& p, size_t n) {
  std::vector<Event> out;
  for (size_t i = 0; i < n; ++i) {
    Event e{};
    if (!ParseInputPdu(p.ReadTpkt(), &e)) break;
    out.push_back(e);
  }
  return out;
}

TEST(RdpInput, ScancodeTable) {
  struct Row {
    uint32_t keysym;
    int scancode;  // -1: unmapped
    bool extended;
  } rows[] = {
      {'Q', 0x10, false}, {'q', 0x10, false}, {'A', 0x1E, false}, {'z', 0x2C, false}, {'m', 0x32, false},
      {' ', 0x39, false}, {'1', 0x02, false}, {'!', 0x02, false}, {'2', 0x03, false}, {'@', 0x03, false},
      {'6', 0x07, false}, {'^', 0x07, false}, {'9', 0x0A, false}, {'(', 0x0A, false}, {'0', 0x0B, false},
      {')', 0x0B, false}, {'-', 0x0C, false}, {'_', 0x0C, false}, {'=', 0x0D, false}, {'+', 0x0D, false},
      {'[', 0x1A, false}, {'{', 0x1A, false}, {']', 0x1B, false}, {'}', 0x1B, false}, {';', 0x27, false},
      {':', 0x27, false}, {'\'', 0x28, false}, {'"', 0x28, false}, {'`', 0x29, false}, {'~', 0x29, false},
      {'\\', 0x2B, false}, {'|', 0x2B, false}, {',', 0x33, false}, {'<', 0x33, false}, {'.', 0x34, false},
      {'>', 0x34, false}, {'/', 0x35, false}, {'?', 0x35, false},
      {0xFF08, 0x0E, false}, {0xFF09, 0x0F, false}, {0xFF0D, 0x1C, false}, {0xFF1B, 0x01, false},
      {0xFF50, 0x47, true}, {0xFF51, 0x4B, true}, {0xFF52, 0x48, true}, {0xFF53, 0x4D, true},
      {0xFF54, 0x50, true}, {0xFF55, 0x49, true}, {0xFF56, 0x51, true}, {0xFF57, 0x4F, true},
      {0xFF63, 0x52, true}, {0xFFBE, 0x3B, false}, {0xFFC7, 0x44, false}, {0xFFC8, 0x57, false},
      {0xFFC9, 0x58, false}, {0xFFE1, 0x2A, false}, {0xFFE2, 0x36, false}, {0xFFE3, 0x1D, false},
      {0xFFE4, 0x1D, true}, {0xFFE5, 0x3A, false}, {0xFFE7, 0x5B, true}, {0xFFEB, 0x5B, true},
      {0xFFE8, 0x5C, true}, {0xFFEC, 0x5C, true}, {0xFFE9, 0x38, false}, {0xFFEA, 0x38, true},
      {0xFFFF, 0x53, true},
      // The keypad operators and Enter, Print Screen and the Application key.
      {0xFF8D, 0x1C, true}, {0xFFAF, 0x35, true}, {0xFFAA, 0x37, false}, {0xFFAD, 0x4A, false},
      {0xFFAB, 0x4E, false}, {0xFFAE, 0x53, false}, {0xFF61, 0x37, true}, {0xFF67, 0x5D, true},
      // Unmapped: controls, DEL, Latin-1, Pause (a sequence of its own), F13,
      // Num Lock, keypad digits (the viewer sends digits), Unicode keysyms.
      {0x1F, -1, false}, {0x7F, -1, false}, {0xE9, -1, false}, {0x20AC, -1, false}, {0xFF13, -1, false},
      {0xFFCA, -1, false}, {0xFF7F, -1, false}, {0xFFB7, -1, false}, {0x01000041, -1, false}, {0, -1, false},
  };
  for (const Row& r : rows) {
    uint16_t code = 0xEEEE;
    bool ext = !r.extended;
    const bool mapped = velmo::RdpKeysymToScancode(r.keysym, &code, &ext);
    EXPECT_EQ(mapped, r.scancode >= 0) << std::hex << r.keysym;
    if (!mapped || r.scancode < 0) continue;
    EXPECT_EQ(code, r.scancode) << std::hex << r.keysym;
    EXPECT_EQ(ext, r.extended) << std::hex << r.keysym;
  }
}

TEST(RdpInput, PointerPduBytes) {
  // Hand-assembled from MS-RDPBCGR: TPKT, X.224 Data, MCS Send Data Request
  // (initiator 1007 - 1001, channel 1003, priority high, length 34), Share
  // Control (totalLength 34, PDUTYPE_DATAPDU, source 1007), Share Data
  // (share id, STREAM_LOW, uncompressedLength 20, pduType2 28), then one
  // TS_POINTER_EVENT with PTRFLAGS_DOWN | PTRFLAGS_BUTTON1 at (258, 772).
  const Bytes want = {0x03, 0x00, 0x00, 0x30, 0x02, 0xF0, 0x80, 0x64, 0x00, 0x06, 0x03, 0xEB, 0x70, 0x22,
                      0x22, 0x00, 0x17, 0x00, 0xEF, 0x03, 0x03, 0xEA, 0x01, 0x00, 0x00, 0x01, 0x14, 0x00,
                      0x1C, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x80,
                      0x00, 0x90, 0x02, 0x01, 0x04, 0x03};
  velmo::VBytes out;
  velmo::RdpBuildPointerEvent(kShareId, 1007, 0x9000, 258, 772, out);
  EXPECT_EQ(Bytes(out.Data(), out.Data() + out.Size()), want);
}

TEST(RdpInput, KeyEvents) {
  Peer p;
  ASSERT_TRUE(p.Start());
  struct Row {
    const char* name;
    uint32_t keysym;
    bool down;
    std::vector<Event> want;
  } rows[] = {
      {"Q pressed: the q key, no Shift", 'Q', true, {{4, 0x0000, 0x10, 0}}},
      {"Q released", 'Q', false, {{4, 0x8000, 0x10, 0}}},
      {"Control right pressed", 0xFFE4, true, {{4, 0x0100, 0x1D, 0}}},
      {"Control right released", 0xFFE4, false, {{4, 0x8100, 0x1D, 0}}},
      {"Delete is extended", 0xFFFF, true, {{4, 0x0100, 0x53, 0}}},
      {"euro sign as Unicode", 0x20AC, true, {{5, 0x0000, 0x20AC, 0}}},
      {"e acute released", 0xE9, false, {{5, 0x8000, 0xE9, 0}}},
      {"Unicode keysym for A is U+0041", 0x01000041, true, {{5, 0x0000, 0x41, 0}}},
      {"CJK Unicode keysym", 0x01004E2D, false, {{5, 0x8000, 0x4E2D, 0}}},
      {"above the BMP: a surrogate pair", 0x0101F600, true, {{5, 0, 0xD83D, 0}, {5, 0, 0xDE00, 0}}},
      {"surrogate pair released", 0x0101F600, false, {{5, 0x8000, 0xD83D, 0}, {5, 0x8000, 0xDE00, 0}}},
      {"last code point", 0x0110FFFF, true, {{5, 0, 0xDBFF, 0}, {5, 0, 0xDFFF, 0}}},
      // Nothing to send, and still true.
      {"a lone surrogate", 0x0100D800, true, {}},
      {"past U+10FFFF", 0x01110000, true, {}},
      {"a Unicode control", 0x01000009, true, {}},
      {"Pause: Ctrl with KBDFLAGS_EXTENDED1, Num Lock, then both releases, each its own PDU",
       0xFF13,
       true,
       {{4, 0x0200, 0x1D, 0}, {4, 0x0000, 0x45, 0}, {4, 0x8200, 0x1D, 0}, {4, 0x8000, 0x45, 0}}},
      {"Pause released: nothing more", 0xFF13, false, {}},
      {"keypad Enter is extended", 0xFF8D, true, {{4, 0x0100, 0x1C, 0}}},
      {"keypad Enter released", 0xFF8D, false, {{4, 0x8100, 0x1C, 0}}},
      {"Num Lock names no character", 0xFF7F, true, {}},
      {"a control keysym", 0x1F, true, {}},
  };
  for (const Row& r : rows) {
    EXPECT_TRUE(p.client.SendKeysym(r.keysym, r.down)) << r.name;
    EXPECT_EQ(ReadEvents(p, r.want.size()), r.want) << r.name;
  }
  EXPECT_TRUE(p.Quiet());
}

TEST(RdpInput, PointerEvents) {
  Peer p;
  ASSERT_TRUE(p.Start());
  struct Row {
    int buttons, previous;
    std::vector<uint16_t> flags;
  } rows[] = {
      {1, 0, {0x9000}},                  // left pressed
      {0, 1, {0x1000}},                  // left released
      {1, 1, {0x0800}},                  // held: a move
      {0, 0, {0x0800}},
      {9, 0, {0x0278, 0x9000}},          // wheel up with the press, no move
      {16, 0, {0x0388}},                 // wheel down alone
      {24, 0, {0x0278, 0x0388}},         // both notches, up first
      {4, 0, {0xA000}},                  // right
      {2, 0, {0xC000}},                  // middle
      {7, 0, {0x9000, 0xA000, 0xC000}},  // left, right, middle in that order
      {0, 7, {0x1000, 0x2000, 0x4000}},
      {5, 3, {0xA000, 0x4000}},          // right pressed, middle released
      {64, 0, {0x0800}},                 // horizontal wheel bits are not RDP buttons
  };
  for (const Row& r : rows) {
    EXPECT_TRUE(p.client.SendPointer(300, 200, r.buttons, r.previous)) << r.buttons << "/" << r.previous;
    std::vector<Event> want;
    for (uint16_t f : r.flags) want.push_back({0x8001, f, 300, 200});
    EXPECT_EQ(ReadEvents(p, want.size()), want) << r.buttons << "/" << r.previous;
  }
  EXPECT_TRUE(p.Quiet());
}

TEST(RdpInput, RefreshRectAndActivation) {
  Peer p;
  ASSERT_TRUE(p.Start());
  EXPECT_FALSE(p.client.SendRefreshRect(0, 800));
  ASSERT_TRUE(p.client.SendRefreshRect(1280, 800));
  const Bytes pdu = p.ReadTpkt();
  ASSERT_EQ(pdu.size(), 14u + 18u + 12u);
  EXPECT_EQ(pdu[28], 33);  // pduType2 Refresh Rect
  const Bytes area(pdu.begin() + 32, pdu.end());
  EXPECT_EQ(area, (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x04, 0x1F, 0x03}));

  // Before the Demand Active (no share id) and before Client Info nothing
  // is sent.
  for (int step = 0; step < 2; ++step) {
    if (step == 0) p.client.shareId = 0;
    else {
      p.client.shareId = kShareId;
      p.client.connected = false;
    }
    EXPECT_FALSE(p.client.SendKeysym('a', true)) << step;
    EXPECT_FALSE(p.client.SendKeysym(0x01000041, true)) << step;
    EXPECT_FALSE(p.client.SendPointer(1, 1, 1, 0)) << step;
    EXPECT_FALSE(p.client.SendRefreshRect(64, 48)) << step;
  }
  EXPECT_TRUE(p.Quiet());
}

// A connect stalled on a server that accepts and never answers: Abort from
// another thread ends it long before its 120 s read time-out. The read
// waits in short slices and sees the abort at the next one, so this holds
// on Windows too, where a shutdown from another thread does not always wake
// a blocked recv.
struct StalledConnect {
  velmo::VRdpClient client;
  uint16_t port = 0;
  uint8_t cancel = 0;
  bool done = false;
  bool result = true;
  velmo::VString error;
  static int64_t Run(void* self) {
    auto* s = static_cast<StalledConnect*>(self);
    s->result = s->client.Connect("127.0.0.1", s->port, "", "", "", 1280, 800, 16, nullptr, &s->error, 120000,
                                  &s->cancel);
    __atomic_store_n(&s->done, true, __ATOMIC_RELEASE);
    return 0;
  }
};

TEST(RdpInput, AbortWakesAStalledConnect) {
  velmo::VSocket listener, server;
  ASSERT_TRUE(listener.Bind("127.0.0.1", 0) && listener.Listen(1));
  velmo::VVariantMap* map = listener.GetLocalAddressMap();
  ASSERT_NE(map, nullptr);
  StalledConnect c;
  c.port = map->GetU16(1);
  map->Release();
  uint32_t id = 0;
  ASSERT_TRUE(velmo::VThread::Start(&StalledConnect::Run, &c, &id));
  velmo::SOCKET h = listener.Accept(nullptr);
  ASSERT_NE(h, velmo::kInvalidSocket);
  server.Attach(h);
  server.SetTimeout(30000);
  // The X.224 Connection Request arrives; the server then says nothing.
  uint8_t head[4];
  ASSERT_TRUE(server.ReadExact(head, 4));
  __atomic_store_n(&c.cancel, uint8_t(1), __ATOMIC_SEQ_CST);
  c.client.Abort();
  const uint64_t deadline = velmo::VTime::TickMs() + 60000;
  while (!__atomic_load_n(&c.done, __ATOMIC_ACQUIRE) && velmo::VTime::TickMs() < deadline) velmo::VThread::Sleep(10);
  const bool finished = __atomic_load_n(&c.done, __ATOMIC_ACQUIRE);
  EXPECT_TRUE(finished) << "Connect still blocked 60 s after Abort";
  if (!finished) server.Close();  // lets the read fail so the thread can end
  EXPECT_TRUE(velmo::VThread::Join(id, velmo::kWaitInfinite));
  EXPECT_FALSE(c.result);
  EXPECT_FALSE(c.client.socket.IsOpen());
  c.client.Abort();  // after Close: nothing to shut down
}

}  // namespace
