// Helpers of the event-loop, poller and scheduler tests: loopback UDP and
// TCP sockets from the socket layer, the VELMO_IO_BACKEND variable, and a
// polling wait for a condition.
#pragma once
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "VNet.h"
#include "VOsLayer.h"

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif
#ifdef Yield
#undef Yield
#endif

namespace asynctest {

using velmo::SOCKET;
using velmo::VNetAddress;

// A UDP socket bound to 127.0.0.1 on a free port; -1 on failure.
inline SOCKET OpenUdp(uint16_t* port) {
  SOCKET s = velmo::SocketCreate(false, 2);
  if (s == velmo::kInvalidSocket) return s;
  VNetAddress a = VNetAddress::Parse("127.0.0.1", 0), local;
  if (!velmo::SocketBind(s, &a) || !velmo::SocketGetLocalAddress(s, &local)) {
    velmo::SocketCloseHandle(s);
    return velmo::kInvalidSocket;
  }
  if (port) *port = local.port;
  return s;
}

// Sends one datagram to 127.0.0.1:port from sender (an OpenUdp socket).
inline bool SendUdp(SOCKET sender, uint16_t port, uint8_t byte = 0x5A) {
  sockaddr_in sa;
  VNetAddress to = VNetAddress::Parse("127.0.0.1", port);
  (void)to.ToSockaddr(&sa, nullptr);  // an IPv4 address: it fills sa
  return sendto((decltype(socket(0, 0, 0)))sender, (const char*)&byte, 1, 0, (const sockaddr*)&sa,
                (int)sizeof sa) == 1;
}

// A connected TCP pair over 127.0.0.1 (client non-blocking).
struct TcpPair {
  SOCKET client = velmo::kInvalidSocket;
  SOCKET server = velmo::kInvalidSocket;
  bool Open() {
    SOCKET l = velmo::SocketCreate(false, 1);
    VNetAddress a = VNetAddress::Parse("127.0.0.1", 0), local;
    bool ok = l != velmo::kInvalidSocket && velmo::SocketBind(l, &a) && velmo::SocketListen(l, 4) &&
              velmo::SocketGetLocalAddress(l, &local);
    if (ok) {
      client = velmo::SocketCreate(false, 1);
      ok = client != velmo::kInvalidSocket && velmo::SocketConnect(client, &local);
      if (ok) server = velmo::SocketAccept(l, nullptr);
      ok = ok && server != velmo::kInvalidSocket && velmo::SocketSetNonBlocking(client, true);
    }
    if (l != velmo::kInvalidSocket) velmo::SocketCloseHandle(l);
    return ok;
  }
  void Close() {
    if (client != velmo::kInvalidSocket) velmo::SocketCloseHandle(client);
    if (server != velmo::kInvalidSocket) velmo::SocketCloseHandle(server);
    client = server = velmo::kInvalidSocket;
  }
  ~TcpPair() { Close(); }
};

// The variable's value (empty when unset) and whether it is set.
inline bool GetEnv(const char* name, std::string* value) {
#ifdef _WIN32
  wchar_t wname[64];
  MultiByteToWideChar(CP_UTF8, 0, name, -1, wname, 64);
  wchar_t buf[256];
  DWORD n = GetEnvironmentVariableW(wname, buf, 256);
  if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
  char out[512];
  int m = WideCharToMultiByte(CP_UTF8, 0, buf, (int)n, out, sizeof out, nullptr, nullptr);
  value->assign(out, m > 0 ? (size_t)m : 0);
  return true;
#else
  const char* v = ::getenv(name);
  if (!v) return false;
  value->assign(v);
  return true;
#endif
}

// value null unsets.
inline void SetEnv(const char* name, const char* value) {
#ifdef _WIN32
  wchar_t wname[64], wvalue[256];
  MultiByteToWideChar(CP_UTF8, 0, name, -1, wname, 64);
  if (value) MultiByteToWideChar(CP_UTF8, 0, value, -1, wvalue, 256);
  SetEnvironmentVariableW(wname, value ? wvalue : nullptr);
#else
  if (value)
    ::setenv(name, value, 1);
  else
    ::unsetenv(name);
#endif
}

// Sets a variable for a scope and puts the old state back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    had_ = GetEnv(name, &old_);
    SetEnv(name, value);
  }
  ~ScopedEnv() { SetEnv(name_, had_ ? old_.c_str() : nullptr); }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

// True when VELMO_IO_BACKEND asks for list mode in this run.
inline bool ListModeRun() {
  std::string v;
  return GetEnv("VELMO_IO_BACKEND", &v) && v == "select";
}

// Polls cond every few milliseconds until it holds or ms have passed.
template <typename Cond>
bool WaitFor(Cond cond, uint32_t ms = 60000) {
  uint64_t end = velmo::OsMonotonicMs() + ms;
  while (!cond()) {
    if (velmo::OsMonotonicMs() > end) return false;
    velmo::OsSleep(2);
  }
  return true;
}

}  // namespace asynctest
