// The RDP session runner against a scripted RDP server on 127.0.0.1 that
// speaks standard RDP security without encryption (selected protocol 0):
// the connection sequence as MS-RDPBCGR 1.3.1.1 orders it, the session's
// status, the framebuffer copy, the input PDUs the UI's senders produce
// (Caps Lock through the canvas included), a Demand Active that resizes,
// the remote close, the refusals of legacy security, the legacy retry after
// failure code 2, and Disconnect while the server stalls.
// velmo-test-labels: tsan
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>
#include <stdlib.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "VNCCanvas.h"
#include "VNCSession.h"
#include "RdpScriptServer.h"
#include "VNCSessionTestServer.h"
#include "VOsLayer.h"
#include "VThread.h"
#include "VUIEvent.h"
#include "WireBytes.h"

using namespace tavrix;
using namespace sessiontest;
using namespace rdpscript;

namespace {

std::string Str(const VString& s) { return std::string(s.Data(), size_t(s.Length())); }

// A slow-path bitmap update: one uncompressed 24-bit 2 x 2 rectangle at
// (x, y); rows bottom-up: blue, green; then red, white.
std::string BitmapUpdate(uint32_t shareId, uint32_t x, uint32_t y) {
  std::string data = wire::StrLe16(1) + wire::StrLe16(1) + wire::StrLe16(x) + wire::StrLe16(y) + wire::StrLe16(x + 1) +
                     wire::StrLe16(y + 1) + wire::StrLe16(2) + wire::StrLe16(2) + wire::StrLe16(24) + wire::StrLe16(0) +
                     wire::StrLe16(12) + std::string("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF\xFF\xFF\xFF", 12);
  std::string share = wire::StrLe16(uint32_t(18 + data.size())) + wire::StrLe16(0x17) + wire::StrLe16(1002) +
                      wire::StrLe32(shareId) + '\0' + '\x01' + wire::StrLe16(uint32_t(data.size() + 4)) + '\x02' +
                      '\0' + wire::StrLe16(0) + data;
  return Indication(share);
}

// A slow-path bitmap update of count compressed 24-bit rectangles at (0, 0),
// each declaring 8192 x 8192 pixels with a 1-byte body.
std::string HostileUpdate(uint32_t shareId, int count) {
  std::string data = wire::StrLe16(1) + wire::StrLe16(uint32_t(count));
  for (int i = 0; i < count; ++i)
    data += wire::StrLe16(0) + wire::StrLe16(0) + wire::StrLe16(8191) + wire::StrLe16(8191) + wire::StrLe16(8192) +
            wire::StrLe16(8192) + wire::StrLe16(24) + wire::StrLe16(0x0401) + wire::StrLe16(1) + std::string(1, '\0');
  std::string share = wire::StrLe16(uint32_t(18 + data.size())) + wire::StrLe16(0x17) + wire::StrLe16(1002) +
                      wire::StrLe32(shareId) + '\0' + '\x01' + wire::StrLe16(uint32_t(data.size() + 4)) + '\x02' +
                      '\0' + wire::StrLe16(0) + data;
  return Indication(share);
}

// The largest resident set the process has had, in KiB (VmHWM); -1 where
// the system does not tell.
long PeakResidentKb() {
  FILE* f = fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  while (fgets(line, sizeof line, f))
    if (strncmp(line, "VmHWM:", 6) == 0) kb = atol(line + 6);
  fclose(f);
  return kb;
}

// One Input Event PDU as {messageType, flags, field, field}.
struct Input {
  uint32_t type, flags, a, b;
  bool operator==(const Input& o) const { return type == o.type && flags == o.flags && a == o.a && b == o.b; }
};
std::ostream& operator<<(std::ostream& os, const Input& e) {
  return os << "{" << std::hex << e.type << " " << e.flags << " " << e.a << " " << e.b << std::dec << "}";
}

TEST(VNCSessionRdp, StandardSecuritySession) {
  constexpr uint32_t kShare = 0x0001EA03;
  constexpr int kInputPdus = 14;
  std::vector<std::string> finalisation, inputs;
  bool scripted = false;
  uint8_t closeNow = 0;
  ScriptServer server;
  ASSERT_TRUE(server.Start([&](Conn& c) {
    if (!ServeUntilClientInfo(c) || !c.Send(DemandActive(kShare, 64, 48))) return;
    // Confirm Active, Synchronize, two Controls, Font List, then the Refresh
    // Rect the client sends once active.
    for (int i = 0; i < 6; ++i) finalisation.push_back(ReadTpkt(c));
    if (!c.Send(BitmapUpdate(kShare, 10, 20))) return;
    for (int i = 0; i < kInputPdus; ++i) inputs.push_back(ReadTpkt(c));
    // A new desktop size with no bitmap behind it; its confirmation.
    if (!c.Send(DemandActive(kShare, 1920, 1080))) return;
    for (int i = 0; i < 5; ++i) finalisation.push_back(ReadTpkt(c));
    scripted = true;
    while (!__atomic_load_n(&closeNow, __ATOMIC_ACQUIRE)) velmo::VThread::Sleep(5);
  }));
  VNCSession s;
  VNCConnectRequest r = RdpRequest(server.port, true);
  r.colorDepth = 32;
  ASSERT_TRUE(s.Connect(r));
  ASSERT_TRUE(WaitSettled(s));
  VNCSessionStatus st;
  s.GetStatus(st);
  ASSERT_EQ(st.state, Session_Connected) << Str(st.statusText);
  EXPECT_TRUE(st.isRdp);
  EXPECT_EQ(Str(st.protocolText), "RDP (Standard)");
  EXPECT_EQ(st.securityType, 0);
  EXPECT_EQ(Str(st.desktopName), "127.0.0.1");
  EXPECT_EQ(Str(st.statusText), "已连接 · 127.0.0.1 (Windows RDP)");

  // The bitmap reaches the session's framebuffer.
  ASSERT_TRUE(WaitFor(s, [](const VNCSessionStatus& x) { return x.frameCount >= 2; }));
  VBytes pixels;
  int32_t w = 0, h = 0;
  ASSERT_TRUE(s.CopyFramebufferIfChanged(pixels, w, h, nullptr));
  ASSERT_EQ(w, 64);
  ASSERT_EQ(h, 48);
  auto bgr = [&](int x, int y) {
    const uint8_t* p = pixels.Data() + (size_t(y) * 64 + x) * 4;
    return std::vector<int>{p[0], p[1], p[2]};
  };
  EXPECT_EQ(bgr(10, 20), (std::vector<int>{0, 0, 255}));    // red, top left
  EXPECT_EQ(bgr(11, 20), (std::vector<int>{255, 255, 255}));
  EXPECT_EQ(bgr(10, 21), (std::vector<int>{255, 0, 0}));    // blue, bottom left

  // Input through the session's senders and the canvas.
  EXPECT_TRUE(s.SendKey(true, 'Q'));
  EXPECT_TRUE(s.SendKey(false, 'Q'));
  EXPECT_TRUE(s.SendPointer(1, 5, 6));
  EXPECT_TRUE(s.SendPointer(0, -3, 500));  // clamped to the 64 x 48 screen
  EXPECT_TRUE(s.SendWheel(5, 6, 1, 0, 0));
  EXPECT_TRUE(s.RequestFullUpdate());
  EXPECT_TRUE(s.SendClipboard(VString("not over RDP")));
  EXPECT_TRUE(s.TypeText(VString("A")));
  VNCCanvas canvas;
  canvas.session = &s;
  velmo::VUIEvent key;
  key.type = velmo::Event_KeyDown;
  key.button = 65;
  key.modifiers = velmo::Mod_CapsLock;
  EXPECT_TRUE(canvas.HandleEvent(key));
  key.type = velmo::Event_KeyUp;
  EXPECT_TRUE(canvas.HandleEvent(key));

  // The second Demand Active resizes the session's framebuffer although no
  // bitmap came with it.
  ASSERT_TRUE(WaitFor(s, [](const VNCSessionStatus& x) { return x.framebufferWidth == 1920; }));
  s.GetStatus(st);
  EXPECT_EQ(st.framebufferHeight, 1080);
  ASSERT_TRUE(s.CopyFramebufferIfChanged(pixels, w, h, nullptr));
  EXPECT_EQ(w, 1920);
  EXPECT_EQ(h, 1080);

  // The server closes: the session ends idle with its own sentence.
  __atomic_store_n(&closeNow, uint8_t(1), __ATOMIC_RELEASE);
  ASSERT_TRUE(WaitEnded(s));
  s.GetStatus(st);
  EXPECT_EQ(st.state, Session_Idle);
  EXPECT_EQ(Str(st.statusText), "远端 Windows 主机已断开连接");
  s.Disconnect();
  server.Stop();
  ASSERT_TRUE(scripted);

  const int wantTypes[11] = {0, 31, 20, 20, 39, 33, 0, 31, 20, 20, 39};
  ASSERT_EQ(finalisation.size(), 11u);
  for (int i = 0; i < 11; ++i) {
    if (wantTypes[i] == 0) {
      EXPECT_EQ(wire::GetLe16(finalisation[size_t(i)], 15 + 2), 0x13) << i;  // Confirm Active
      EXPECT_EQ(wire::GetLe32(finalisation[size_t(i)], 15 + 6), kShare) << i;
    } else {
      EXPECT_EQ(PduType2(finalisation[size_t(i)]), wantTypes[i]) << i;
    }
  }
  // The refresh asked for the 64 x 48 screen.
  EXPECT_EQ(finalisation[5].substr(finalisation[5].size() - 8),
            wire::StrLe16(0) + wire::StrLe16(0) + wire::StrLe16(63) + wire::StrLe16(47));

  std::vector<Input> got;
  for (const std::string& pdu : inputs) {
    if (PduType2(pdu) == 33) {
      got.push_back({33, 0, wire::GetLe16(pdu, pdu.size() - 4), wire::GetLe16(pdu, pdu.size() - 2)});
    } else if (PduType2(pdu) == 28 && pdu.size() == 48) {
      got.push_back({wire::GetLe16(pdu, 40), wire::GetLe16(pdu, 42), wire::GetLe16(pdu, 44), wire::GetLe16(pdu, 46)});
    } else {
      got.push_back({0, 0, 0, uint32_t(pdu.size())});
    }
  }
  const std::vector<Input> want = {
      {4, 0x0000, 0x10, 0}, {4, 0x8000, 0x10, 0},                 // Q: the q key, no Shift
      {0x8001, 0x9000, 5, 6}, {0x8001, 0x1000, 0, 47},            // left press, release (clamped)
      {0x8001, 0x0278, 5, 6},                                     // one notch up, no release
      {33, 0, 63, 47},                                            // Refresh Rect
      {4, 0x0000, 0x2A, 0}, {4, 0x0000, 0x1E, 0}, {4, 0x8000, 0x1E, 0}, {4, 0x8000, 0x2A, 0},  // typed "A"
      // Caps Lock on, A pressed and released: Shift around the a key.
      {4, 0x0000, 0x2A, 0}, {4, 0x0000, 0x1E, 0}, {4, 0x8000, 0x2A, 0}, {4, 0x8000, 0x1E, 0},
  };
  ASSERT_EQ(got.size(), size_t(kInputPdus));
  EXPECT_EQ(std::vector<Input>(got.begin(), got.begin() + long(want.size())), want);
}

// A server that streams updates of 200 rectangles each declaring 8192 x
// 8192 at 24 bpp with a 1-byte body (about 4 KB an update): nothing is
// drawn, memory stays near the desktop's size, the UI's senders are not
// held up, and Disconnect ends the session at once.
TEST(VNCSessionRdp, HostileRectanglesCostNoMoreThanTheirBytes) {
  constexpr uint32_t kShare = 0x0001EA03;
  uint8_t stop = 0;
  int sent = 0;
  ScriptServer server;
  ASSERT_TRUE(server.Start([&](Conn& c) {
    if (!ServeUntilClientInfo(c) || !c.Send(DemandActive(kShare, 64, 48))) return;
    for (int i = 0; i < 6; ++i) ReadTpkt(c);
    if (!c.Send(BitmapUpdate(kShare, 10, 20))) return;
    const std::string hostile = HostileUpdate(kShare, 200);
    while (!__atomic_load_n(&stop, __ATOMIC_ACQUIRE) && c.Send(hostile)) __atomic_fetch_add(&sent, 1, __ATOMIC_RELEASE);
  }));
  const long peakBefore = PeakResidentKb();
  VNCSession s;
  ASSERT_TRUE(s.Connect(RdpRequest(server.port, true)));
  ASSERT_TRUE(WaitSettled(s));
  ASSERT_EQ(s.GetState(), Session_Connected);
  ASSERT_TRUE(WaitFor(s, [](const VNCSessionStatus& x) { return x.frameCount >= 2; }));
  VBytes before, after;
  int32_t w = 0, h = 0;
  ASSERT_TRUE(s.CopyFramebufferIfChanged(before, w, h, nullptr));
  // Fifty updates (10000 rectangles) read and refused.
  const uint64_t end = velmo::OsMonotonicMs() + 120000;
  while (__atomic_load_n(&sent, __ATOMIC_ACQUIRE) < 50 && velmo::OsMonotonicMs() < end) velmo::VThread::Sleep(5);
  ASSERT_GE(__atomic_load_n(&sent, __ATOMIC_ACQUIRE), 50);
  EXPECT_TRUE(s.SendPointer(0, 5, 6));
  // The traffic figures count the RDP socket's bytes.
  EXPECT_TRUE(WaitFor(s, [](const VNCSessionStatus& x) { return x.bytesReceived >= 20 * 3800; }));
  VNCSessionStatus st;
  s.GetStatus(st);
  EXPECT_GT(st.bytesSent, 0);
  ASSERT_TRUE(s.CopyFramebufferIfChanged(after, w, h, nullptr));
  EXPECT_EQ(before.Compare(after), 0);
  const long peakAfter = PeakResidentKb();
  if (peakBefore >= 0) {
    // One 8192 x 8192 rectangle decoded would take 256 MiB at least.
    EXPECT_LT(peakAfter - peakBefore, 64 * 1024) << peakBefore << " KiB before";
  }

  const uint64_t stopAt = velmo::OsMonotonicMs();
  uint32_t stopper = 0;
  ASSERT_TRUE(velmo::VThread::Start(
      [](void* session) -> int64_t {
        static_cast<VNCSession*>(session)->Disconnect();
        return 0;
      },
      &s, &stopper));
  EXPECT_TRUE(WaitFor(s, [](const VNCSessionStatus& x) { return x.state == Session_Idle; }));
  const uint64_t tookMs = velmo::OsMonotonicMs() - stopAt;
  EXPECT_TRUE(velmo::VThread::Join(stopper, velmo::kWaitInfinite));
  printf("Stop to disconnected: %llu ms after %d hostile updates\n", (unsigned long long)tookMs,
         __atomic_load_n(&sent, __ATOMIC_ACQUIRE));
  RecordProperty("stop_to_disconnected_ms", int(tookMs));
  __atomic_store_n(&stop, uint8_t(1), __ATOMIC_RELEASE);
  server.Stop();
}

// What a server does wrong is named: failure code 5 although NLA was
// offered, a protocol selected that was not requested, a desktop larger
// than the client accepts, fast-path lengths shorter than their header.
TEST(VNCSessionRdp, RefusalsNameTheirReason) {
  constexpr uint32_t kShare = 0x0001EA03;
  enum Script { CodeFive, SelectsHybridEx, HugeDesktop, FastPath };
  struct Row {
    const char* name;
    Script script;
    std::string bytes;  // FastPath: sent once active
    const char* text;
  } rows[] = {
      {"failure code 5 with credentials", CodeFive, "",
       "RDP server requires Network Level Authentication (failure code 5) although it was offered"},
      {"HYBRID_EX selected, SSL and HYBRID requested", SelectsHybridEx, "",
       "X.224 negotiation failed: the RDP server selected a security protocol that was not requested"},
      {"65535 x 65535 desktop", HugeDesktop, "", "RDP server announced a desktop larger than 8192 x 8192 pixels"},
      {"fast-path length 0", FastPath, std::string("\x00\x00", 2),
       "RDP server sent a fast-path PDU whose length is shorter than its header"},
      {"fast-path length 1", FastPath, std::string("\x00\x01", 2),
       "RDP server sent a fast-path PDU whose length is shorter than its header"},
      {"two-byte fast-path length 2", FastPath, std::string("\x00\x80\x02", 3),
       "RDP server sent a fast-path PDU whose length is shorter than its header"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    uint32_t requested = 99;
    ScriptServer server;
    ASSERT_TRUE(server.Start([&](Conn& c) {
      if (r.script == CodeFive || r.script == SelectsHybridEx) {
        std::string cr = ReadTpkt(c);
        if (cr.size() < 19) return;
        requested = wire::GetLe32(cr, cr.size() - 4);
        c.Send(r.script == CodeFive ? ConnectionConfirm(true, 5) : ConnectionConfirm(false, 8));
        c.Drain();
        return;
      }
      if (!ServeUntilClientInfo(c, 0, &requested)) return;
      if (r.script == HugeDesktop) {
        c.Send(DemandActive(kShare, 65535, 65535));
      } else {
        if (!c.Send(DemandActive(kShare, 64, 48))) return;
        for (int i = 0; i < 6; ++i) ReadTpkt(c);
        c.Send(r.bytes);
      }
      c.Drain();
    }));
    const bool nla = r.script == CodeFive || r.script == SelectsHybridEx;
    VNCSession s;
    ASSERT_TRUE(s.Connect(nla ? RdpRequest(server.port, false, "alice", "pw") : RdpRequest(server.port, true)));
    ASSERT_TRUE(WaitEnded(s));
    VNCSessionStatus st;
    s.GetStatus(st);
    EXPECT_EQ(st.state, Session_Failed);
    EXPECT_EQ(Str(st.statusText), r.text);
    s.Disconnect();
    server.Stop();
    EXPECT_EQ(requested, nla ? 3u : 1u);
  }
}

// Legacy security is refused unless the host's allowance is set and there is
// no password; a server that wants RC4 encryption is refused always.
TEST(VNCSessionRdp, LegacySecurityRefusals) {
  struct Row {
    const char* name;
    bool allow;
    const char* user;
    const char* password;
    uint32_t method;  // SC_SECURITY encryptionMethod
    uint32_t requested;
    const char* text;
  } rows[] = {
      {"a password with the allowance", true, "admin", "secret", 0, 3,
       "RDP server selected legacy unencrypted RDP security; refusing downgrade"},
      {"no allowance", false, "", "", 0, 1, "RDP server selected legacy unencrypted RDP security; refusing downgrade"},
      {"encryption asked for (crypt_level=low)", true, "", "", 1, 1,
       "RDP server requires Standard RDP Security encryption, which this client does not support"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    uint32_t requested = 99;
    ScriptServer server;
    ASSERT_TRUE(server.Start([&](Conn& c) { ServeUntilClientInfo(c, r.method, &requested); }));
    VNCSession s;
    ASSERT_TRUE(s.Connect(RdpRequest(server.port, r.allow, r.user, r.password)));
    ASSERT_TRUE(WaitEnded(s));
    VNCSessionStatus st;
    s.GetStatus(st);
    EXPECT_EQ(st.state, Session_Failed);
    EXPECT_EQ(Str(st.statusText), r.text);
    EXPECT_FALSE(st.isRdp);
    s.Disconnect();
    server.Stop();
    EXPECT_EQ(requested, r.requested);
  }
}

// A server that refuses TLS with failure code 2: with the allowance and no
// password the client tries again on a new connection asking for standard
// security, and the session comes up as "RDP (Standard)".
TEST(VNCSessionRdp, FailureCode2RetriesWithLegacySecurity) {
  for (bool allow : {true, false}) {
    SCOPED_TRACE(allow ? "allowed" : "not allowed");
    std::vector<uint32_t> requested;
    uint8_t closeNow = 0;
    ScriptServer server;
    server.connections = allow ? 2 : 1;
    ASSERT_TRUE(server.Start([&](Conn& c) {
      if (requested.empty()) {
        std::string cr = ReadTpkt(c);
        if (cr.size() < 19) return;
        requested.push_back(wire::GetLe32(cr, cr.size() - 4));
        c.Send(ConnectionConfirm(true, 2));
        return;
      }
      uint32_t second = 99;
      const bool ok = ServeUntilClientInfo(c, 0, &second);
      requested.push_back(second);
      if (!ok || !c.Send(DemandActive(0x10001, 800, 600))) return;
      while (!__atomic_load_n(&closeNow, __ATOMIC_ACQUIRE)) velmo::VThread::Sleep(5);
    }));
    VNCSession s;
    ASSERT_TRUE(s.Connect(RdpRequest(server.port, allow, "user")));
    ASSERT_TRUE(WaitSettled(s));
    VNCSessionStatus st;
    s.GetStatus(st);
    if (allow) {
      EXPECT_EQ(st.state, Session_Connected) << Str(st.statusText);
      EXPECT_EQ(Str(st.protocolText), "RDP (Standard)");
      EXPECT_EQ(st.framebufferWidth, 800);
    } else {
      EXPECT_EQ(st.state, Session_Failed);
      EXPECT_EQ(Str(st.statusText), "RDP server rejected TLS/NLA; legacy unencrypted RDP security is disabled");
    }
    __atomic_store_n(&closeNow, uint8_t(1), __ATOMIC_RELEASE);
    s.Disconnect();
    server.Stop();
    EXPECT_EQ(requested, allow ? (std::vector<uint32_t>{1, 0}) : (std::vector<uint32_t>{1}));
  }
}

// The server stops answering after Client Info, while the client waits for
// the Demand Active: Disconnect shuts the RDP socket down and returns at
// once instead of waiting out the pending 4 s read.
TEST(VNCSessionRdp, DisconnectDuringAStalledActivation) {
  uint8_t clientInfo = 0, release = 0;
  std::string rest;
  ScriptServer server;
  ASSERT_TRUE(server.Start([&](Conn& c) {
    if (!ServeUntilClientInfo(c)) return;
    __atomic_store_n(&clientInfo, uint8_t(1), __ATOMIC_RELEASE);
    rest = c.Drain();  // returns when the client closes
    __atomic_store_n(&release, uint8_t(1), __ATOMIC_RELEASE);
  }));
  VNCSession s;
  ASSERT_TRUE(s.Connect(RdpRequest(server.port, true)));
  const uint64_t end = velmo::OsMonotonicMs() + 60000;
  while (!__atomic_load_n(&clientInfo, __ATOMIC_ACQUIRE) && velmo::OsMonotonicMs() < end) velmo::VThread::Sleep(2);
  ASSERT_TRUE(__atomic_load_n(&clientInfo, __ATOMIC_ACQUIRE));
  EXPECT_EQ(s.GetState(), Session_Connecting);
  // Time for the worker to pass its cancel check and block in the read for
  // the Demand Active. Should it not get there, Disconnect is only faster.
  velmo::VThread::Sleep(500);
  const uint64_t before = velmo::OsMonotonicMs();
  s.Disconnect();
  const uint64_t took = velmo::OsMonotonicMs() - before;
  // The abort itself takes milliseconds; the bound stays well below the
  // 4000 ms read the worker would otherwise sit in.
  EXPECT_LT(took, 3000u);
  VNCSessionStatus st;
  s.GetStatus(st);
  EXPECT_EQ(st.state, Session_Idle);
  EXPECT_EQ(Str(st.statusText), "已断开连接");
  server.Stop();
  EXPECT_TRUE(__atomic_load_n(&release, __ATOMIC_ACQUIRE));
}

}  // namespace
