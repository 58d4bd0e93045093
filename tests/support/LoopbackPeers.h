// Shared pieces of the tests that talk to helper programs on 127.0.0.1
// (both builds; under wine the programs are Linux programs started through
// UnixHost.h): the CI switch, paths of this checkout as Linux programs see
// them, a coroutine runner, JSON strings for scripted peers, loopback ports,
// and a helper program that announces its port(s) in a file.
#pragma once
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "TestPaths.h"
#include "AsyncTestSupport.h"
#include "StalledListener.h"
#include "UnixHost.h"
#include "VEventLoop.h"
#include "VNet.h"
#include "VOsLayer.h"
#include "VScheduler.h"

#ifdef Yield
#undef Yield
#endif

namespace peertest {

// CI=true turns a missing peer program or folder into a failure.
inline bool InCi() {
  std::string v;
  return asynctest::GetEnv("CI", &v) && v == "true";
}

// A path of this process as Linux programs see it (the Windows build names
// the Linux root "Z:").
inline std::string LinuxPath(std::string p) {
  if (p.rfind("Z:", 0) == 0) p = p.substr(2);
  return p;
}

// A file of this checkout, by its path relative to the source root, for a
// Linux program.
inline std::string SourcePath(const std::string& rel) { return LinuxPath(VELMO_SOURCE_DIR) + "/" + rel; }

// Runs body in a coroutine on a fresh loop until it finishes; fails when it
// is still running after limitMs.
inline void RunCoroutine(const std::function<void(velmo::VEventLoop*)>& body, int limitMs = 120000,
                         uint32_t stackBytes = 256 * 1024) {
  velmo::VEventLoop loop;
  velmo::VScheduler s(&loop);
  struct Ctx {
    velmo::VEventLoop* loop;
    const std::function<void(velmo::VEventLoop*)>* body;
  } ctx{&loop, &body};
  ASSERT_TRUE(s.Spawn([](void* p) {
    auto* c = static_cast<Ctx*>(p);
    (*c->body)(c->loop);
  }, &ctx, stackBytes));
  uint64_t end = velmo::OsMonotonicMs() + uint64_t(limitMs);
  while (s.GetAliveCount() > 0 && velmo::OsMonotonicMs() < end) loop.RunOnce(20, true);
  ASSERT_EQ(s.GetAliveCount(), 0);
}

// A JSON string holding s: quotes and backslashes escaped, every byte
// outside printable ASCII as \u00XX (the scripted peers read the string as
// Latin-1 to get the bytes back).
inline std::string JsonText(const std::string& s) {
  std::string o = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      o += '\\';
      o += char(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char b[8];
      snprintf(b, sizeof b, "\\u%04x", c);
      o += b;
    } else {
      o += char(c);
    }
  }
  return o + "\"";
}

// Steps of one connection of a scripted HTTP peer (tests/Http/peers/
// rawhttp.py reads a JSON list of connections, each a list of steps):
// read the request head, send bytes, sleep some seconds.
inline std::string Send(const std::string& s) { return "[\"send\", " + JsonText(s) + "]"; }
inline std::string Sleep(double seconds) { return "[\"sleep\", " + std::to_string(seconds) + "]"; }
constexpr const char* kHead = "[\"head\"]";
inline std::string Conn(const std::vector<std::string>& steps) {
  std::string o = "[";
  for (size_t i = 0; i < steps.size(); ++i) o += (i ? ", " : "") + steps[i];
  return o + "]";
}

// A TCP port on 127.0.0.1 that was free a moment ago.
inline uint16_t FreePort() {
  nettest::Listener l;
  return l.Open("127.0.0.1") ? l.port : 0;
}

// Waits (up to timeoutMs) until something accepts connections on
// 127.0.0.1:port.
inline bool WaitListening(uint16_t port, int timeoutMs = 20000) {
  return unixhost::WaitUntil([&] {
    velmo::SOCKET s = velmo::SocketCreate(false, 1);
    velmo::VNetAddress a = velmo::VNetAddress::Parse("127.0.0.1", port);
    bool ok = velmo::SocketConnectTimeout(s, &a, 200, nullptr);
    velmo::SocketCloseHandle(s);
    return ok;
  }, timeoutMs);
}

// Waits up to timeoutMs until the file holds `marker` followed by a port
// number and the end of that line (a program's output that names where it
// listens); returns the port, or 0.
inline uint16_t WaitPortLine(const std::string& file, const std::string& marker = "", int timeoutMs = 30000) {
  uint16_t port = 0;
  unixhost::WaitUntil([&] {
    std::string text = unixhost::ReadFile(file);
    size_t at = text.find(marker);
    if (at == std::string::npos || text.find('\n', at) == std::string::npos) return false;
    port = uint16_t(atoi(text.c_str() + at + marker.size()));
    return port != 0;
  }, timeoutMs);
  return port;
}

// A helper program with a folder of its own under /tmp. It binds its
// listeners on 127.0.0.1 and writes their ports, separated by commas, into
// <dir>/port, aside and renamed into place; its records (record.N) are
// written the same way. The program is stopped and the folder removed when
// the object goes.
struct PortFilePeer {
  unixhost::Child child;
  std::string dir;
  uint16_t port = 0;             // the first listener's
  std::vector<uint16_t> ports;   // every listener's, in the file's order

  PortFilePeer() = default;
  PortFilePeer(const PortFilePeer&) = delete;
  PortFilePeer& operator=(const PortFilePeer&) = delete;
  ~PortFilePeer() {
    child.Stop();
    if (!dir.empty()) unixhost::RemoveTree(dir);
  }

  // Makes the folder; the program's arguments may then name files in it.
  bool MakeDir(const char* prefix) {
    dir = unixhost::TempDir(prefix);
    return !dir.empty();
  }

  // Starts argv (standard output into outFile when not empty) and waits up
  // to 30 s for the port file; true when it names `listeners` ports.
  bool Launch(const std::vector<std::string>& argv, size_t listeners = 1, const std::string& outFile = "") {
    if (!child.Start(argv, "", "", outFile)) return false;
    if (!unixhost::WaitUntil([&] { return unixhost::FileExists(dir + "/port"); }, 30000)) return false;
    std::string text = unixhost::ReadFile(dir + "/port");
    ports.clear();
    for (size_t i = 0; i < text.size();) {
      ports.push_back(uint16_t(atoi(text.c_str() + i)));
      size_t comma = text.find(',', i);
      i = comma == std::string::npos ? text.size() : comma + 1;
    }
    port = ports.empty() ? 0 : ports[0];
    return port != 0 && ports.size() == listeners;
  }

  std::string File(const std::string& name) const { return unixhost::ReadFile(dir + "/" + name); }
  std::string Record(size_t index) const { return File("record." + std::to_string(index)); }
  bool HasRecord(size_t index) const { return unixhost::FileExists(dir + "/record." + std::to_string(index)); }
};

}  // namespace peertest
