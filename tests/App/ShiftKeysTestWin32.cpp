// Both Shift keys held and let go, as Windows reports it to the window: no
// WM_KEYUP for the first Shift released while the other is held, one for
// the second. The key messages go to a real window of the window layer,
// whose ring events drive two canvases, one on a scripted RFB server and one
// on a scripted RDP server; at the end neither remote may hold a Shift the
// keyboard let go, and a Shift the keyboard still holds stays down. The
// keyboard's state of each side is the test's (the window's key-state
// query is replaced), since messages sent to a window do not change it.
#include <gtest/gtest.h>
#include <windows.h>

#include <stdint.h>

#include <set>
#include <string>
#include <vector>

#include "RdpScriptServer.h"
#include "VNCCanvas.h"
#include "VNCSession.h"
#include "VNCSessionTestServer.h"
#include "VUIEvent.h"
#include "VUIWindow.h"
#include "WireBytes.h"

using namespace tavrix;
using namespace sessiontest;

namespace {

// What the keyboard holds: left and right Shift.
bool g_held[2] = {false, false};
bool FakeKeyHeld(int vk) {
  if (vk == VK_LSHIFT) return g_held[0];
  if (vk == VK_RSHIFT) return g_held[1];
  return false;
}

constexpr uint32_t kScanLeft = 0x2A, kScanRight = 0x36;  // set 1, neither extended
constexpr uint32_t kShiftL = 0xFFE1, kShiftR = 0xFFE2;

// lParam of WM_KEYDOWN / WM_KEYUP: repeat count 1, the scan code; a release
// has the previous-state and transition bits.
LPARAM KeyData(uint32_t scan, bool up) {
  return LPARAM(1u | (scan << 16) | (up ? (1u << 30) | (1u << 31) : 0u));
}

// RFB 3.8 without security, then everything the client sends until it
// closes: the Shift keysyms held at the end, from the KeyEvents (RFC 6143
// section 7.5.4) in the order they came.
struct RfbRemote {
  ScriptServer server;
  VNCSession session;
  std::string fromClient;
  bool handshakeOk = false;

  bool Start() {
    if (!server.Start([this](Conn& c) {
          handshakeOk = c.Send("RFB 003.008\n") && c.Recv(12) == "RFB 003.008\n" &&
                        c.Send(std::string("\x01\x01", 2)) && c.Recv(1) == "\x01" && c.Send(wire::StrBe32(0)) &&
                        c.Recv(1).size() == 1 && c.Send(ServerInit(64, 48, "shift"));
          if (handshakeOk) fromClient = c.Drain();
        }))
      return false;
    VNCConnectRequest r;
    r.host = "127.0.0.1";
    r.port = server.port;
    r.authMode = AuthMode_None;
    return session.Connect(r) && WaitSettled(session) && session.GetState() == Session_Connected;
  }
  // Ends the session; the Shift keysyms the server was left holding, or
  // "unparsed" when the stream did not parse.
  std::set<uint32_t> Finish() {
    session.Disconnect();
    server.Stop();
    EXPECT_TRUE(handshakeOk);
    std::set<uint32_t> held;
    size_t i = 0;
    const std::string& s = fromClient;
    while (i < s.size()) {
      const uint8_t type = uint8_t(s[i]);
      size_t need = type == 0 ? 20 : type == 2 ? 4 : type == 3 ? 10 : type == 4 ? 8 : type == 5 ? 6 : type == 6 ? 8 : 0;
      if (need == 0 || s.size() - i < need) break;
      if (type == 2) need += 4 * size_t(wire::GetBe16(s, i + 2));
      if (type == 6) need += wire::GetBe32(s, i + 4);
      if (s.size() - i < need) break;
      if (type == 4) {
        const uint32_t keysym = wire::GetBe32(s, i + 4);
        if (s[i + 1] != 0)
          held.insert(keysym);
        else
          held.erase(keysym);
      }
      i += need;
    }
    EXPECT_EQ(i, s.size()) << "the client's messages do not parse";
    return held;
  }
};

// An RDP server through activation, then every PDU the client sends until it
// closes: the Shift scan codes held at the end, from the slow-path keyboard
// events (MS-RDPBCGR 2.2.8.1.1.3.1.1.1).
struct RdpRemote {
  ScriptServer server;
  VNCSession session;
  std::vector<std::string> pdus;
  bool activated = false;

  bool Start() {
    if (!server.Start([this](Conn& c) {
          if (!rdpscript::ServeUntilClientInfo(c) || !c.Send(rdpscript::DemandActive(0x0001EA03, 64, 48))) return;
          // Confirm Active, Synchronize, two Controls and the Font List.
          for (int i = 0; i < 5; ++i)
            if (rdpscript::ReadTpkt(c).empty()) return;
          activated = true;
          for (std::string pdu; !(pdu = rdpscript::ReadTpkt(c)).empty();) pdus.push_back(pdu);
        }))
      return false;
    return session.Connect(rdpscript::RdpRequest(server.port, true)) && WaitSettled(session) &&
           session.GetState() == Session_Connected;
  }
  std::set<uint32_t> Finish() {
    session.Disconnect();
    server.Stop();
    EXPECT_TRUE(activated);
    std::set<uint32_t> held;
    for (const std::string& pdu : pdus) {
      if (rdpscript::PduType2(pdu) != 28 || pdu.size() != 48) continue;
      if (wire::GetLe16(pdu, 40) != 4) continue;  // INPUT_EVENT_SCANCODE
      const uint32_t flags = wire::GetLe16(pdu, 42), code = wire::GetLe16(pdu, 44);
      if (flags & 0x8000)  // KBDFLAGS_RELEASE
        held.erase(code);
      else
        held.insert(code);
    }
    return held;
  }
};

// One step of a sequence: a side goes down or up on the keyboard, with or
// without the key message Windows posts for it.
struct Step {
  int side;  // 0 left, 1 right
  bool down;
  bool message;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  bool leftHeld, rightHeld;  // at the end, on the remote
};

class ShiftKeys : public ::testing::Test {
 protected:
  void SetUp() override { velmo::SetKeyHeldQueryForTest(FakeKeyHeld); }
  void TearDown() override {
    velmo::SetKeyHeldQueryForTest(nullptr);
    g_held[0] = g_held[1] = false;
  }
};

// Sends the messages of the steps to the window and hands every key event
// of its ring to both canvases.
void Play(velmo::VUIWindow& window, const std::vector<Step>& steps, VNCCanvas& rfb, VNCCanvas& rdp) {
  const HWND hwnd = static_cast<HWND>(window.GetHwnd());
  for (const Step& s : steps) {
    g_held[s.side] = s.down;
    if (s.message)
      SendMessageW(hwnd, s.down ? WM_KEYDOWN : WM_KEYUP, VK_SHIFT, KeyData(s.side ? kScanRight : kScanLeft, !s.down));
    velmo::VUIEvent e;
    while (window.PollEvent(&e)) {
      if (e.type != velmo::Event_KeyDown && e.type != velmo::Event_KeyUp) continue;
      EXPECT_TRUE(rfb.HandleEvent(e));
      EXPECT_TRUE(rdp.HandleEvent(e));
    }
  }
}

TEST_F(ShiftKeys, BothReleasedLeaveNoShiftHeldOverRfbAndRdp) {
  const Case cases[] = {
      {"left, right; left let go first",
       {{0, true, true}, {1, true, true}, {0, false, false}, {1, false, true}}, false, false},
      {"left, right; right let go first",
       {{0, true, true}, {1, true, true}, {1, false, false}, {0, false, true}}, false, false},
      {"right, left; left let go first",
       {{1, true, true}, {0, true, true}, {0, false, false}, {1, false, true}}, false, false},
      {"right, left; right let go first",
       {{1, true, true}, {0, true, true}, {1, false, false}, {0, false, true}}, false, false},
      // Held and repeating: the repeats are key-downs of the side held.
      {"left repeating while right comes and goes, both let go",
       {{0, true, true}, {0, true, true}, {1, true, true}, {1, true, true}, {1, false, false}, {0, false, true}},
       false, false},
      // One Shift alone, as before.
      {"left alone", {{0, true, true}, {0, false, true}}, false, false},
      {"right alone", {{1, true, true}, {1, false, true}}, false, false},
      // A key-up of one side while the keyboard still holds the other: the
      // other stays down.
      {"left's key-up while right is held", {{0, true, true}, {1, true, true}, {0, false, true}}, false, true},
      {"right's key-up while left is held", {{1, true, true}, {0, true, true}, {1, false, true}}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_held[0] = g_held[1] = false;
    velmo::VUIWindow window;
    if (!window.Create(velmo::VString("shift keys"), 320, 200, velmo::WindowFlag_Resizable))
      GTEST_SKIP() << "no window: " << window.GetLastError().Data();
    window.Show();
    RfbRemote rfbRemote;
    RdpRemote rdpRemote;
    ASSERT_TRUE(rfbRemote.Start());
    ASSERT_TRUE(rdpRemote.Start());
    VNCCanvas rfb, rdp;
    rfb.session = &rfbRemote.session;
    rdp.session = &rdpRemote.session;
    Play(window, c.steps, rfb, rdp);
    std::set<uint32_t> wantRfb, wantRdp;
    if (c.leftHeld) wantRfb.insert(kShiftL), wantRdp.insert(kScanLeft);
    if (c.rightHeld) wantRfb.insert(kShiftR), wantRdp.insert(kScanRight);
    EXPECT_EQ(rfbRemote.Finish(), wantRfb);
    EXPECT_EQ(rdpRemote.Finish(), wantRdp);
    rfb.session = rdp.session = nullptr;
  }
}

}  // namespace
