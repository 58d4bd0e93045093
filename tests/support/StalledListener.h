// Loopback listeners for connect tests: a plain one, and one whose accept
// queue is full so that the next connect gets no answer at all (the SYN is
// dropped), which is how a silent host looks to a client. Works on 127.0.0.1
// and on ::1.
#pragma once
#include <stdint.h>

#include <vector>

#include "VNet.h"

namespace nettest {

using velmo::kInvalidSocket;
using velmo::SOCKET;
using velmo::VNetAddress;

// A listening socket on a loopback address; port 0 picks a free port.
struct Listener {
  SOCKET s = kInvalidSocket;
  uint16_t port = 0;
  bool Open(const char* host, uint16_t wantPort = 0, int backlog = 16) {
    VNetAddress a = VNetAddress::Parse(host, wantPort);
    if (a.family == 0) return false;
    s = velmo::SocketCreate(a.family == 6, 1);
    if (s == kInvalidSocket) return false;
    VNetAddress local;
    if (!velmo::SocketBind(s, &a) || !velmo::SocketListen(s, backlog) || !velmo::SocketGetLocalAddress(s, &local)) {
      Close();
      return false;
    }
    port = local.port;
    return true;
  }
  void Close() {
    if (s != kInvalidSocket) velmo::SocketCloseHandle(s);
    s = kInvalidSocket;
  }
  ~Listener() { Close(); }
};

// A listener whose accept queue is full: connections are queued and never
// accepted until the next connect times out. Open fails when the system
// answers every connect (then the stall cannot be shown).
struct StalledListener {
  Listener l;
  std::vector<SOCKET> held;
  bool Open(const char* host = "127.0.0.1", uint16_t wantPort = 0) {
    if (!l.Open(host, wantPort, 0)) return false;
    VNetAddress a = VNetAddress::Parse(host, l.port);
    for (int i = 0; i < 8; i++) {
      SOCKET s = velmo::SocketCreate(a.family == 6, 1);
      if (s == kInvalidSocket) return false;
      if (!velmo::SocketConnectTimeout(s, &a, 300, nullptr)) {
        velmo::SocketCloseHandle(s);
        return velmo::LastNetError() == velmo::NetError_TimedOut;
      }
      held.push_back(s);
    }
    return false;
  }
  uint16_t Port() const { return l.port; }
  ~StalledListener() {
    for (SOCKET s : held) velmo::SocketCloseHandle(s);
  }
};

}  // namespace nettest
