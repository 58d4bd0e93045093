// The viewer's main window built in-process for the command and sync tests:
// global objects, the UI text table, private configuration and data
// folders, a UI root and the whole widget tree (no system window), and the
// test clock. Each test starts from an idle session, no saved hosts, no
// LAN results and an empty form.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>
#include <string>

#include "VEdit.h"
#include "VFile.h"
#include "VGlobals.h"
#include "VLanguage.h"
#include "VListControls.h"
#include "VNCAppCommandsInternal.h"
#include "VNCAppState.h"
#include "VNCAppWidgets.h"
#include "VNCBookmarks.h"
#include "VNCCanvas.h"
#include "VNCEndpoints.h"
#include "VNCLanScanner.h"
#include "VNCSession.h"
#include "VNCUiTexts.h"
#include "VNet.h"
#include "VOsLayer.h"
#include "VSocket.h"
#include "TestThread.h"
#include "VTheme.h"
#include "VThread.h"
#include "VUIRoot.h"
#include "WireBytes.h"

namespace apptest {

namespace fs = std::filesystem;
using namespace tavrix;

inline std::string Str(const VString& s) { return std::string(s.Data(), size_t(s.Length())); }

inline std::string ReadText(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline fs::path MakeTempDir(const char* tag) {
  fs::path base = fs::temp_directory_path();
  for (int i = 0; i < 1000; ++i) {
    fs::path p = base / (std::string("tavrix-") + tag + "-" + std::to_string(velmo::OsMonotonicNs() % 1000000007) +
                         "-" + std::to_string(i));
    std::error_code ec;
    if (fs::create_directory(p, ec)) return p;
  }
  return base;
}

struct World {
  fs::path configDir;
  fs::path dataDir;
};
inline World& TheWorld() {
  static World world;
  return world;
}

class AppEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    velmo::RunCInitializers();
    velmo::RunStaticInitializers();
    velmo::SetTranslationTable(kUiTexts, kUiTextCount);
    velmo::SetLanguage(velmo::Language_Chinese);
    World& w = TheWorld();
    w.configDir = MakeTempDir("config");
    w.dataDir = MakeTempDir("data");
    (void)velmo::SetDataDirOverride(w.dataDir.string().c_str());  // a short test folder
    gBookmarks->SetPath(VString(w.configDir.string().c_str()));
    ReloadAppEndpoints(VString(w.configDir.string().c_str()));
    uiScale = 1.0f;
    isDark = true;
    sidebarVisible = true;
    autoReconnect = true;
    velmo::VTheme::SetCurrent(DarkTheme());
    uiRoot = new velmo::VUIRoot();
    BuildWidgetTree(1320, 820);
  }
  void TearDown() override {
    velmo::OsTestSetMonotonicMs(0);
    gSession->Disconnect();
    if (gLanScanner.IsConstructed()) gLanScanner->Stop();
    DestroyWidgetTree();
    delete uiRoot;
    uiRoot = nullptr;
    (void)velmo::SetDataDirOverride(nullptr);  // clearing it cannot fail
    std::error_code ec;
    fs::remove_all(TheWorld().configDir, ec);
    fs::remove_all(TheWorld().dataDir, ec);
  }
};

// Real-time wait for a condition of the worker threads (the test clock only
// drives the UI's own timing).
inline bool WaitReal(const std::function<bool()>& pred, int ms = 60000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    velmo::VThread::Sleep(2);
  }
  return true;
}

inline bool WaitState(SessionState state) {
  return WaitReal([&] { return gSession->GetState() == state; });
}

class AppTest : public ::testing::Test {
 public:
  static constexpr uint64_t kT0 = 50000000;
  uint64_t now = kT0;

  void SetUp() override {
    ASSERT_NE(rootWidget, nullptr);
    SetClock(kT0);
    gSession->Disconnect();
    gSession->SetViewOnly(false);
    gSession->SetState(Session_Idle, VString());
    gLanScanner->Stop();
    {
      velmo::VMutexLocker lock(&gLanScanner->lock);
      for (LanHostEntry& e : gLanScanner->results) e = LanHostEntry();
      gLanScanner->count = 0;
      gLanScanner->statusText.Clear();
      gLanScanner->generation++;
    }
    while (gBookmarks->Count() > 0) gBookmarks->Remove(0);
    (void)gBookmarks->Save();  // the test checks the file
    ResetSyncState();
    currentBookmarkId->Clear();
    RefreshSidebarList();
    NewBookmarkForm();
    autoReconnect = true;
    keyMapMode = 0;
    lastSidebarClick = SidebarClick{-1, 0};
    velmo::SetLanguage(velmo::Language_Chinese);
    RelabelWidgets();
    CloseControlMenu();
    if (remoteCanvas) {
      remoteCanvas->fitToWindow = true;
      remoteCanvas->monitorCrop = MonitorCrop_All;
    }
    Sync();
  }
  void TearDown() override {
    gSession->Disconnect();
    velmo::OsTestSetMonotonicMs(0);
  }

  void SetClock(uint64_t t) {
    now = t;
    velmo::OsTestSetMonotonicMs(t);
  }
  void Advance(uint64_t ms) { SetClock(now + ms); }
  void Sync() { SyncUiWithWorkers(); }

  void FillForm(const char* host, int port, const char* password = "") {
    hostEdit->SetText(VString(host));
    portEdit->SetText(VString(std::to_string(port).c_str()));
    passwordEdit->SetText(VString(password));
  }
  std::string StatusLine() {
    VNCSessionStatus st;
    gSession->GetStatus(st);
    return Str(st.statusLine);
  }
  std::string Label(velmo::Label* l) { return l ? Str(l->text) : std::string(); }
  std::string ButtonText(IconButton* b) { return b ? Str(b->text) : std::string(); }
  fs::path ConfigDir() { return TheWorld().configDir; }
};

// Accepts TCP connections on 127.0.0.1 on a thread of its own, counting
// them. Closing: each is closed at once, a host that refuses the session
// right after the connect. Silent: each is kept open without a byte until
// the listener goes, a peer that never answers.
class CountingListener {
 public:
  enum Mode { Closing, Silent };
  explicit CountingListener(Mode mode) : mode_(mode) {
    velmo::VNetAddress a = velmo::VNetAddress::Parse("127.0.0.1", 0);
    listener_ = velmo::SocketCreate(false, 1);
    velmo::VNetAddress local;
    if (listener_ != velmo::kInvalidSocket && velmo::SocketBind(listener_, &a) &&
        velmo::SocketListen(listener_, 16) && velmo::SocketGetLocalAddress(listener_, &local))
      port = local.port;
    thread_.Start([](void* self) { static_cast<CountingListener*>(self)->Run(); }, this);
  }
  ~CountingListener() {
    stop_ = true;
    thread_.Join();
    for (velmo::SOCKET s : accepted_) velmo::SocketCloseHandle(s);
    if (listener_ != velmo::kInvalidSocket) velmo::SocketCloseHandle(listener_);
  }
  int Count() const { return count_.load(); }

  uint16_t port = 0;

 private:
  void Run() {
    while (!stop_) {
      uint8_t ready = 0;
      if (listener_ == velmo::kInvalidSocket) return;
      if (velmo::SocketsWaitReadable(&listener_, 1, &ready, 20) <= 0) continue;
      velmo::SOCKET s = velmo::SocketAccept(listener_, nullptr);
      if (s == velmo::kInvalidSocket) continue;
      if (mode_ == Silent) accepted_.push_back(s);
      count_++;
      if (mode_ == Closing) velmo::SocketCloseHandle(s);
    }
  }
  const Mode mode_;
  velmo::SOCKET listener_ = velmo::kInvalidSocket;
  std::atomic<bool> stop_{false};
  std::atomic<int> count_{0};
  std::vector<velmo::SOCKET> accepted_;  // held open by a silent listener
  testsupport::TestThread thread_;
};

class ClosingListener : public CountingListener {
 public:
  ClosingListener() : CountingListener(Closing) {}
};

class SilentListener : public CountingListener {
 public:
  SilentListener() : CountingListener(Silent) {}
};

// A minimal RFB 3.8 server (RFC 6143), written from the protocol text: no
// security, an 8 x 8 desktop named "peer", the first update request answered
// with one Raw rectangle of frameColour (B, G, R, 0 on the wire), client cut
// texts recorded, server cut texts sent on request.
class RfbPeer {
 public:
  uint32_t frameColour = 0x00336699;  // red 0x33, green 0x66, blue 0x99

  RfbPeer() {
    velmo::VNetAddress a = velmo::VNetAddress::Parse("127.0.0.1", 0);
    listener_ = velmo::SocketCreate(false, 1);
    velmo::VNetAddress local;
    if (listener_ != velmo::kInvalidSocket && velmo::SocketBind(listener_, &a) && velmo::SocketListen(listener_, 4) &&
        velmo::SocketGetLocalAddress(listener_, &local))
      port = local.port;
    thread_.Start([](void* self) { static_cast<RfbPeer*>(self)->Run(); }, this);
  }
  ~RfbPeer() {
    stop_ = true;
    thread_.Join();
    if (conn_ != velmo::kInvalidSocket) velmo::SocketCloseHandle(conn_);
    if (listener_ != velmo::kInvalidSocket) velmo::SocketCloseHandle(listener_);
  }
  // ServerCutText (type 3, three padding bytes, length, Latin-1 text).
  bool SendCutText(const std::string& text) {
    std::string m = std::string{char(3), 0, 0, 0} + wire::StrBe32(uint32_t(text.size())) + text;
    velmo::VMutexLocker g(&sendLock_);
    return Send(m);
  }
  std::vector<std::string> CutTexts() {
    velmo::VMutexLocker g(&lock_);
    return cutTexts_;
  }
  bool Ready() const { return ready_.load(); }

  uint16_t port = 0;

 private:
  bool Send(const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
      int n = velmo::SocketSend(conn_, bytes.data() + off, uint32_t(bytes.size() - off));
      if (n <= 0) return false;
      off += size_t(n);
    }
    return true;
  }
  bool Recv(std::string& out, size_t n) {
    out.clear();
    while (out.size() < n) {
      if (stop_) return false;
      uint8_t ready = 0;
      int w = velmo::SocketsWaitReadable(&conn_, 1, &ready, 20);
      if (w < 0) return false;
      if (w == 0) continue;
      char buf[4096];
      size_t want = std::min(sizeof buf, n - out.size());
      int got = velmo::SocketRecv(conn_, buf, uint32_t(want));
      if (got <= 0) return false;
      out.append(buf, size_t(got));
    }
    return true;
  }
  void Run() {
    while (!stop_) {
      uint8_t ready = 0;
      if (velmo::SocketsWaitReadable(&listener_, 1, &ready, 20) > 0) break;
    }
    if (stop_) return;
    conn_ = velmo::SocketAccept(listener_, nullptr);
    if (conn_ == velmo::kInvalidSocket) return;
    std::string in;
    {
      velmo::VMutexLocker g(&sendLock_);
      if (!Send("RFB 003.008\n")) return;
    }
    if (!Recv(in, 12)) return;
    {
      velmo::VMutexLocker g(&sendLock_);
      if (!Send(std::string{1, 1})) return;  // one security type: None
    }
    if (!Recv(in, 1) || in[0] != 1) return;
    std::string pixelFormat{32, 24, 0, 1, 0, char(255), 0, char(255), 0, char(255), 16, 8, 0, 0, 0, 0};
    {
      velmo::VMutexLocker g(&sendLock_);
      // SecurityResult OK, then (after ClientInit) ServerInit 8 x 8 "peer".
      if (!Send(wire::StrBe32(0))) return;
    }
    if (!Recv(in, 1)) return;
    {
      velmo::VMutexLocker g(&sendLock_);
      if (!Send(std::string{0, 8, 0, 8} + pixelFormat + wire::StrBe32(4) + "peer")) return;
    }
    ready_ = true;
    for (;;) {
      if (!Recv(in, 1)) return;
      int type = uint8_t(in[0]);
      std::string body;
      if (type == 0) {
        if (!Recv(body, 19)) return;
      } else if (type == 2) {
        if (!Recv(body, 3)) return;
        size_t n = size_t(uint8_t(body[1])) << 8 | uint8_t(body[2]);
        if (!Recv(body, 4 * n)) return;
      } else if (type == 3) {
        if (!Recv(body, 9)) return;
        if (!sentFrame_) {
          sentFrame_ = true;
          std::string update{0, 0, 0, 1};
          update += std::string{0, 0, 0, 0, 0, 8, 0, 8} + wire::StrBe32(0);
          for (int i = 0; i < 64; ++i)
            update += std::string{char(frameColour & 0xff), char(frameColour >> 8 & 0xff),
                                  char(frameColour >> 16 & 0xff), 0};
          velmo::VMutexLocker g(&sendLock_);
          if (!Send(update)) return;
        }
      } else if (type == 4) {
        if (!Recv(body, 7)) return;
      } else if (type == 5) {
        if (!Recv(body, 5)) return;
      } else if (type == 6) {
        if (!Recv(body, 7)) return;
        uint32_t n = wire::GetBe32(body, 3);
        if (n > (1u << 20) || !Recv(body, n)) return;
        velmo::VMutexLocker g(&lock_);
        cutTexts_.push_back(body);
      } else {
        return;
      }
    }
  }

  velmo::SOCKET listener_ = velmo::kInvalidSocket;
  velmo::SOCKET conn_ = velmo::kInvalidSocket;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ready_{false};
  bool sentFrame_ = false;
  velmo::VMutex lock_;
  velmo::VMutex sendLock_;
  std::vector<std::string> cutTexts_;
  testsupport::TestThread thread_;
};

}  // namespace apptest
