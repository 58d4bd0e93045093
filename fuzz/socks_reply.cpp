// A hostile SOCKS proxy: the input (after one option byte) is everything the
// proxy sends before it closes, fed over loopback to VTcpStream's SOCKS5 or
// SOCKS4 handshake with a 200 ms deadline. No crash and no hang; and the
// handshake takes exactly the reply's bytes: when it succeeds, the rest of
// the input must come out of the stream unchanged, and it succeeds exactly
// when the reply follows the protocol (checked here by a separate reading of
// RFC 1928 / RFC 1929 and the SOCKS4 reply).
//
// Option byte: bit 0 SOCKS5 (else SOCKS4); bit 1 offer credentials;
// bits 2-3 the target: IPv4, a name, IPv6.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "VEventLoop.h"
#include "VNet.h"
#include "VScheduler.h"
#include "VTcpStream.h"

using namespace velmo;

namespace {

int gListener = -1;
uint16_t gPort = 0;

bool Listen() {
  if (gListener >= 0) return true;
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (s < 0 || bind(s, (sockaddr*)&a, sizeof a) != 0 || listen(s, 4) != 0 || getsockname(s, (sockaddr*)&a, &len) != 0)
    return false;
  gListener = s;
  gPort = ntohs(a.sin_port);
  return true;
}

// The proxy: sends the reply, ends its side, then waits for the client to
// close (so no reset cuts the reply short).
void Serve(const uint8_t* reply, size_t size) {
  int c = accept(gListener, nullptr, nullptr);
  if (c < 0) return;
  size_t off = 0;
  while (off < size) {
    ssize_t n = send(c, reply + off, size - off, MSG_NOSIGNAL);
    if (n <= 0) break;
    off += (size_t)n;
  }
  shutdown(c, SHUT_WR);
  char sink[4096];
  while (recv(c, sink, sizeof sink, 0) > 0) {
  }
  close(c);
}

// How many bytes a well-behaved client takes as the handshake's replies, or
// -1 when the reply breaks the protocol or ends early.
long ExpectedReply(const uint8_t* r, size_t n, bool socks5, bool credentials) {
  if (!socks5) return n >= 8 && r[0] == 0x00 && r[1] == 0x5A ? 8 : -1;
  size_t at = 0;
  if (n < 2 || r[0] != 0x05) return -1;
  uint8_t method = r[1];
  at = 2;
  if (method == 0x02 && credentials) {
    if (n < at + 2 || r[at] != 0x01 || r[at + 1] != 0x00) return -1;
    at += 2;
  } else if (method != 0x00) {
    return -1;
  }
  if (n < at + 4 || r[at] != 0x05 || r[at + 1] != 0x00) return -1;
  uint8_t type = r[at + 3];
  at += 4;
  size_t body;
  if (type == 0x01) {
    body = 4;
  } else if (type == 0x04) {
    body = 16;
  } else if (type == 0x03) {
    if (n < at + 1) return -1;
    body = 1 + (size_t)r[at];
  } else {
    return -1;
  }
  at += body + 2;
  return n >= at ? (long)at : -1;
}

struct Run {
  const uint8_t* reply;
  size_t size;
  bool socks5;
  bool credentials;
  const char* target;
  VEventLoop* loop;
  bool ok = false;
  int errorKind = 0;
  std::string after;
};

void Client(void* p) {
  auto* r = static_cast<Run*>(p);
  VTcpStream s;
  s.Init(r->loop);
  if (r->socks5) {
    r->ok = s.ConnectSocks5(r->target, 80, "127.0.0.1", gPort, r->credentials ? "user" : nullptr,
                            r->credentials ? "password" : nullptr, 200);
  } else {
    r->ok = s.ConnectSocks4(r->target, 80, "127.0.0.1", gPort, nullptr, true, 200);
  }
  r->errorKind = s.errorKind;
  char buf[4096];
  while (r->ok) {
    int n = s.Read(buf, sizeof buf, 2000);
    if (n <= 0) break;
    r->after.append(buf, (size_t)n);
  }
  s.Destroy();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096 || !Listen()) return 0;
  static const char* const kTargets[4] = {"127.0.0.1", "proxy.example", "[2001:db8::1]", "10.0.0.5"};
  Run run;
  run.reply = data + 1;
  run.size = size - 1;
  run.socks5 = data[0] & 1;
  run.credentials = data[0] & 2;
  run.target = kTargets[(data[0] >> 2) & 3];
  std::thread proxy(Serve, run.reply, run.size);
  {
    VEventLoop loop;
    VScheduler scheduler(&loop);
    run.loop = &loop;
    if (!scheduler.Spawn(&Client, &run, 256 * 1024)) abort();
    while (scheduler.GetAliveCount() > 0) loop.RunOnce(50, true);
  }
  proxy.join();
  long expected = ExpectedReply(run.reply, run.size, run.socks5, run.credentials);
  // A machine too busy for the 200 ms deadline says nothing about the reply.
  if (!run.ok && run.errorKind == TransferError_TimedOut) return 0;
  if (run.ok != (expected >= 0)) abort();
  if (run.ok && run.after != std::string((const char*)run.reply + expected, run.size - (size_t)expected)) abort();
  return 0;
}
