// A scripted RFB server for session tests: it listens on 127.0.0.1 (a port
// from binding port 0), accepts one connection on a thread of its own and
// runs a script against it. Scripts speak the server side of RFC 6143 byte
// by byte, so the session is checked against the protocol text rather than
// against the framework's own message builders.
#pragma once
#include <stdint.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "TestThread.h"
#include "VNCSession.h"
#include "VNet.h"
#include "VOsLayer.h"
#include "VSocket.h"
#include "VThread.h"
#include "WireBytes.h"

namespace sessiontest {

using velmo::SOCKET;
using velmo::VNetAddress;

// The 16-byte PIXEL_FORMAT of 32-bit little-endian true colour, depth 24,
// red at bit 16 (what the session asks for by default).
inline std::string PixelFormat32(int bpp = 32) {
  std::string f;
  f += char(bpp);
  f += char(24);
  f += char(0);  // little-endian
  f += char(1);  // true colour
  f += wire::StrBe16(255) + wire::StrBe16(255) + wire::StrBe16(255);
  f += char(16);
  f += char(8);
  f += char(0);
  f += std::string(3, '\0');
  return f;
}

inline std::string ServerInit(uint32_t w, uint32_t h, const std::string& name, int bpp = 32) {
  return wire::StrBe16(w) + wire::StrBe16(h) + PixelFormat32(bpp) + wire::StrBe32(uint32_t(name.size())) + name;
}

// One accepted connection.
struct Conn {
  SOCKET s = velmo::kInvalidSocket;
  // How long Recv and Drain wait for the next bytes before giving up.
  int silenceMs = 10000;
  bool Send(const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
      int n = velmo::SocketSend(s, bytes.data() + off, uint32_t(bytes.size() - off));
      if (n <= 0) return false;
      off += size_t(n);
    }
    return true;
  }
  // Exactly n bytes, or what arrived before the peer closed or silenceMs passed.
  std::string Recv(size_t n) {
    std::string out;
    while (out.size() < n) {
      uint8_t ready = 0;
      if (velmo::SocketsWaitReadable(&s, 1, &ready, silenceMs) <= 0) break;
      char buf[65536];
      size_t want = n - out.size() < sizeof(buf) ? n - out.size() : sizeof(buf);
      int got = velmo::SocketRecv(s, buf, uint32_t(want));
      if (got <= 0) break;
      out.append(buf, size_t(got));
    }
    return out;
  }
  // Reads until the peer closes (or silenceMs of silence); returns what came.
  std::string Drain() {
    std::string out;
    for (;;) {
      uint8_t ready = 0;
      if (velmo::SocketsWaitReadable(&s, 1, &ready, silenceMs) <= 0) break;
      char buf[65536];
      int got = velmo::SocketRecv(s, buf, sizeof(buf));
      if (got <= 0) break;
      out.append(buf, size_t(got));
    }
    return out;
  }
  void Close() {
    if (s != velmo::kInvalidSocket) velmo::SocketCloseHandle(s);
    s = velmo::kInvalidSocket;
  }
};

class ScriptServer {
 public:
  using Script = std::function<void(Conn&)>;

  ~ScriptServer() { Stop(); }

  bool Start(Script script) {
    script_ = std::move(script);
    VNetAddress a = VNetAddress::Parse("127.0.0.1", 0);
    listener_ = velmo::SocketCreate(false, 1);
    if (listener_ == velmo::kInvalidSocket) return false;
    VNetAddress local;
    if (!velmo::SocketBind(listener_, &a) || !velmo::SocketListen(listener_, 4) ||
        !velmo::SocketGetLocalAddress(listener_, &local))
      return false;
    port = local.port;
    return thread_.Start(&ScriptServer::Run, this);
  }
  void Stop() {
    thread_.Join();
    if (listener_ != velmo::kInvalidSocket) velmo::SocketCloseHandle(listener_);
    listener_ = velmo::kInvalidSocket;
  }

  uint16_t port = 0;
  bool accepted = false;
  // Connections served one after the other, each by the script (set before
  // Start); the script can tell them apart by counting its calls.
  int connections = 1;

 private:
  static void Run(void* self) {
    auto* me = static_cast<ScriptServer*>(self);
    for (int i = 0; i < me->connections; ++i) {
      uint8_t ready = 0;
      if (velmo::SocketsWaitReadable(&me->listener_, 1, &ready, 15000) <= 0) return;
      Conn c;
      c.s = velmo::SocketAccept(me->listener_, nullptr);
      if (c.s == velmo::kInvalidSocket) return;
      me->accepted = true;
      me->script_(c);
      c.Close();
    }
  }

  SOCKET listener_ = velmo::kInvalidSocket;
  Script script_;
  testsupport::TestThread thread_;
};

// Polls the session until pred holds or 20 s pass.
inline bool WaitFor(tavrix::VNCSession& s, const std::function<bool(const tavrix::VNCSessionStatus&)>& pred) {
  // Generous: an 8192x4096 framebuffer under ASan on a loaded machine took
  // past 20 s to come up.
  uint64_t end = velmo::OsMonotonicMs() + 60000;
  tavrix::VNCSessionStatus st;
  for (;;) {
    s.GetStatus(st);
    if (pred(st)) return true;
    if (velmo::OsMonotonicMs() > end) return false;
    velmo::VThread::Sleep(2);
  }
}

inline bool WaitSettled(tavrix::VNCSession& s) {
  return WaitFor(s, [](const tavrix::VNCSessionStatus& st) {
    return st.state == tavrix::Session_Failed || st.state == tavrix::Session_Idle ||
           st.state == tavrix::Session_Connected;
  });
}

inline bool WaitEnded(tavrix::VNCSession& s) {
  return WaitFor(s, [](const tavrix::VNCSessionStatus& st) {
    return st.state == tavrix::Session_Failed || st.state == tavrix::Session_Idle;
  });
}

}  // namespace sessiontest
