// The socket layer and VSocket over loopback only (127.0.0.0/8 and ::1,
// ports from binding port 0): connects that succeed, are refused, stall,
// time out and are cancelled; whole-buffer reads and writes; the readiness
// wait, the port probe, the resolver on "localhost" and literals, and the
// LAN tables.
// velmo-test-labels: tsan
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "StalledListener.h"
#include "TestThread.h"
#include "VNet.h"
#include "VOsLayer.h"
#include "VSocket.h"
#include "VVariantMap.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

using namespace velmo;
using testsupport::TestThread;

namespace {

using nettest::Listener;
using nettest::StalledListener;

bool Ipv6LoopbackUsable() {
  Listener l;
  return l.Open("::1");
}

uint64_t Now() { return OsMonotonicMs(); }

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed;
  for (size_t i = 0; i < n; i++) {
    x = x * 1664525u + 1013904223u;
    v[i] = (uint8_t)(x >> 24);
  }
  return v;
}

int GetIntOption(SOCKET s, int level, int name) {
  int v = 0;  // Winsock writes a one-byte BOOL for some options
#ifdef _WIN32
  int len = sizeof(v);
  getsockopt((::SOCKET)s, level, name, (char*)&v, &len);
#else
  socklen_t len = sizeof(v);
  getsockopt((int)s, level, name, &v, &len);
#endif
  return v;
}

}  // namespace

TEST(Socket, ClosedSocketFailsWithoutSystemCall) {
  VSocket s;
  EXPECT_FALSE(s.IsOpen());
  EXPECT_EQ(s.GetHandle(), kInvalidSocket);
  uint8_t b[4] = {};
  EXPECT_FALSE(s.ReadExact(b, 4));
  EXPECT_EQ(s.ReadSome(b, 4), -1);
  EXPECT_FALSE(s.WriteAll(b, 4));
  EXPECT_FALSE(s.WriteBytes(VBytes(b, 4)));
  EXPECT_FALSE(s.SetNoDelay(true));
  EXPECT_FALSE(s.SetTimeout(10));
  EXPECT_FALSE(s.SetDeadPeerTimeout(30000));
  EXPECT_FALSE(s.SetRecvBufferSize(4096));
  EXPECT_FALSE(s.SetReuseAddress(true));
  EXPECT_FALSE(s.ShutdownBoth());
  EXPECT_FALSE(s.Listen(1));
  EXPECT_EQ(s.Accept(nullptr), kInvalidSocket);
  EXPECT_EQ(s.GetLocalAddressMap(), nullptr);
  EXPECT_FALSE(s.Bind("localhost", 0));  // not a numeric address
  EXPECT_FALSE(s.IsOpen());
}

TEST(Socket, CreateKeepsOrReplacesFamily) {
  VTcpSocket t;
  ASSERT_TRUE(t.IsOpen());
  EXPECT_FALSE(t.IsIpv6());
  SOCKET h = t.GetHandle();
  EXPECT_TRUE(t.Create(false));
  EXPECT_EQ(t.GetHandle(), h);
  if (Ipv6LoopbackUsable()) {
    EXPECT_TRUE(t.Create(true));
    EXPECT_TRUE(t.IsIpv6());
  }
  t.Close();
  EXPECT_FALSE(t.IsOpen());
  EXPECT_FALSE(t.IsIpv6());
}

TEST(Socket, EchoBothWaysAndLocalAddressMap) {
  Listener l;
  ASSERT_TRUE(l.Open("127.0.0.1"));
  struct Ctx {
    SOCKET listen;
    std::vector<uint8_t> got;
    bool ok = false;
    VNetAddress peer;
  } ctx;
  ctx.listen = l.s;
  ctx.got.resize(8u << 20);
  TestThread server;
  ASSERT_TRUE(server.Start(
      [](void* p) {
        Ctx* c = static_cast<Ctx*>(p);
        VSocket conn(SocketAccept(c->listen, &c->peer));
        if (!conn.IsOpen()) return;
        // Odd read sizes, then the same bytes back in other odd sizes.
        size_t off = 0, step = 1;
        while (off < c->got.size()) {
          size_t n = std::min(c->got.size() - off, step);
          if (!conn.ReadExact(c->got.data() + off, (uint32_t)n)) return;
          off += n;
          step = step * 3 % 99991 + 7;
        }
        off = 0;
        step = 5;
        while (off < c->got.size()) {
          size_t n = std::min(c->got.size() - off, step);
          if (!conn.WriteAll(c->got.data() + off, (int)n)) return;
          off += n;
          step = step * 7 % 131071 + 1;
        }
        c->ok = true;
      },
      &ctx));
  VTcpSocket s;
  ASSERT_TRUE(s.Connect(VString("127.0.0.1"), l.port, 5000, nullptr));
  EXPECT_FALSE(s.IsIpv6());
  std::vector<uint8_t> data = Pattern(8u << 20, 17);
  size_t off = 0, step = 13;
  while (off < data.size()) {
    size_t n = std::min(data.size() - off, step);
    ASSERT_TRUE(s.WriteAll(data.data() + off, (int)n));
    off += n;
    step = step * 5 % 65521 + 3;
  }
  std::vector<uint8_t> back(data.size());
  off = 0;
  step = 977;
  while (off < back.size()) {
    size_t n = std::min(back.size() - off, step);
    ASSERT_TRUE(s.ReadExact(back.data() + off, (uint32_t)n));
    off += n;
    step = step * 11 % 77777 + 1;
  }
  server.Join();
  EXPECT_TRUE(ctx.ok);
  EXPECT_TRUE(ctx.got == data);
  EXPECT_TRUE(back == data);
  EXPECT_EQ(ctx.peer.family, 4);
  EXPECT_EQ(ctx.peer.ToIpv4Uint(), 0x7f000001u);

  VVariantMap* m = s.GetLocalAddressMap();
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->GetString(0).Data(), "127.0.0.1");
  EXPECT_NE(m->GetU16(1), 0);
  m->Release();
  EXPECT_FALSE(s.ReadExact(back.data(), 0));
  EXPECT_FALSE(s.WriteAll(back.data(), 0));
  EXPECT_FALSE(s.WriteBytes(VBytes()));
  EXPECT_TRUE(s.ShutdownBoth());
}

TEST(Socket, BoundListenerReportsItsAddress) {
  VSocket srv;
  ASSERT_TRUE(srv.SetReuseAddress(true) == false);  // closed yet
  bool bound = srv.Bind("127.0.0.1", 5900);
  if (!bound) {
    srv.Close();
    ASSERT_TRUE(srv.Bind("127.0.0.1", 0));
  }
  ASSERT_TRUE(srv.Listen(4));
  VVariantMap* m = srv.GetLocalAddressMap();
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->GetString(0).Data(), "127.0.0.1");
  if (bound) {
    EXPECT_EQ(m->GetU16(1), 5900);
  }
  m->Release();
}

TEST(Socket, RefusedPortFailsAtOnce) {
  uint16_t port;
  {
    Listener l;
    ASSERT_TRUE(l.Open("127.0.0.1"));
    port = l.port;
  }
  VTcpSocket s;
  uint64_t t0 = Now();
  EXPECT_FALSE(s.Connect(VString("127.0.0.1"), port, 8000, nullptr));
  EXPECT_LT(Now() - t0, 4000u);
  EXPECT_FALSE(s.IsOpen());
  EXPECT_EQ(LastNetError(), NetError_Refused);

  SOCKET raw = SocketCreate(false, 1);
  ASSERT_NE(raw, kInvalidSocket);
  VNetAddress a = VNetAddress::Parse("127.0.0.1", port);
  EXPECT_FALSE(SocketConnect(raw, &a));
  EXPECT_EQ(SocketErrorToNetError(SocketLastError()), -4);
  EXPECT_EQ(LastNetError(), -4);
  SocketCloseHandle(raw);
}

TEST(Socket, StalledConnectTimesOut) {
  StalledListener st;
  if (!st.Open()) GTEST_SKIP() << "this system answers every connect to a full accept queue";
  VTcpSocket s;
  uint64_t t0 = Now();
  EXPECT_FALSE(s.Connect(VString("127.0.0.1"), st.Port(), 600, nullptr));
  uint64_t took = Now() - t0;
  EXPECT_GE(took, 590u);
  EXPECT_LT(took, 5000u);
  EXPECT_EQ(LastNetError(), NetError_TimedOut);
  EXPECT_FALSE(s.IsOpen());

  // The plain layer call leaves the socket open and blocking.
  SOCKET raw = SocketCreate(false, 1);
  VNetAddress a = VNetAddress::Parse("127.0.0.1", st.Port());
  uint8_t flag = 0;
  t0 = Now();
  EXPECT_FALSE(SocketConnectTimeout(raw, &a, 300, &flag));
  EXPECT_GE(Now() - t0, 290u);
  EXPECT_EQ(LastNetError(), NetError_TimedOut);
  SocketCloseHandle(raw);
}

TEST(Socket, CancelFlagFromAnotherThreadEndsTheWait) {
  StalledListener st;
  if (!st.Open()) GTEST_SKIP() << "this system answers every connect to a full accept queue";
  struct Ctx {
    uint8_t flag = 0;
    uint64_t setAt = 0;
  } ctx;
  TestThread canceller;
  VTcpSocket s;
  ASSERT_TRUE(canceller.Start(
      [](void* p) {
        Ctx* c = static_cast<Ctx*>(p);
        OsSleep(100);
        __atomic_store_n(&c->setAt, OsMonotonicMs(), __ATOMIC_RELEASE);
        __atomic_store_n(&c->flag, (uint8_t)1, __ATOMIC_RELEASE);
      },
      &ctx));
  uint64_t t0 = Now();
  // No time-out but a flag: bounded by 15000 ms, ended by the flag.
  EXPECT_FALSE(s.Connect(VString("127.0.0.1"), st.Port(), 0, &ctx.flag));
  uint64_t end = Now();
  canceller.Join();
  uint64_t setAt = __atomic_load_n(&ctx.setAt, __ATOMIC_ACQUIRE);
  EXPECT_GE(end, setAt);
  // The flag is polled every 20 ms; the bounds only tell "ended by the flag"
  // from "ended by the 15 s bound", with room for a loaded machine.
  EXPECT_LT(end - setAt, 7000u);
  EXPECT_LT(end - t0, 10000u);
  EXPECT_FALSE(s.IsOpen());
  EXPECT_EQ(LastNetError(), NetError_Cancelled);

  // A flag that is already set fails at once without touching the socket.
  VTcpSocket s2;
  EXPECT_FALSE(s2.Connect(VString("127.0.0.1"), st.Port(), 0, &ctx.flag));
  SOCKET raw = SocketCreate(false, 1);
  VNetAddress a = VNetAddress::Parse("127.0.0.1", st.Port());
  EXPECT_FALSE(SocketConnectTimeout(raw, &a, 1000, &ctx.flag));
  EXPECT_FALSE(SocketConnectTimeout(kInvalidSocket, &a, 1000, nullptr));
  SocketCloseHandle(raw);
}

// A peer that reads nothing: the cancellable write of 64 MiB fills the
// socket's buffers and then waits; a flag set from another thread once it
// waits ends it, and so does a stall limit. The wait for room reports a
// writable socket at once and a full one as a time-out.
TEST(Socket, CancellableWriteEndsWhenTheLinkStops) {
  Listener l;
  ASSERT_TRUE(l.Open("127.0.0.1"));
  VTcpSocket s;
  ASSERT_TRUE(s.Connect(VString("127.0.0.1"), l.port, 2000, nullptr));
  VSocket peer(SocketAccept(l.s, nullptr));
  ASSERT_TRUE(peer.IsOpen());
  EXPECT_EQ(SocketWaitWritable(s.GetHandle(), 1000), 1);
  EXPECT_EQ(SocketWaitWritable(kInvalidSocket, 10), -1);
  const std::vector<uint8_t> big(64u << 20, 0x5a);
  // The canceller sets the flag once the socket has had no room for 200 ms
  // (the write can only be waiting then), however slowly the write got
  // there. The write looks at the flag every 100 ms; one that goes on for a
  // minute after it is ended by shutting the socket, so that the test fails
  // instead of hanging.
  struct Ctx {
    SOCKET handle = kInvalidSocket;
    uint8_t flag = 0;
    uint8_t ended = 0;
    bool filled = false;
    bool hung = false;
  } ctx;
  ctx.handle = s.GetHandle();
  TestThread canceller;
  ASSERT_TRUE(canceller.Start(
      [](void* p) {
        Ctx* c = static_cast<Ctx*>(p);
        const uint64_t fillBy = OsMonotonicMs() + 60000;
        while (!c->filled && !__atomic_load_n(&c->ended, __ATOMIC_ACQUIRE) && OsMonotonicMs() < fillBy)
          c->filled = SocketWaitWritable(c->handle, 200) == 0;
        __atomic_store_n(&c->flag, (uint8_t)1, __ATOMIC_RELEASE);
        const uint64_t endBy = OsMonotonicMs() + 60000;
        while (!__atomic_load_n(&c->ended, __ATOMIC_ACQUIRE) && OsMonotonicMs() < endBy) OsSleep(10);
        if (!__atomic_load_n(&c->ended, __ATOMIC_ACQUIRE)) {
          c->hung = true;
          SocketShutdownBoth(c->handle);
        }
      },
      &ctx));
  EXPECT_FALSE(s.WriteAll(big.data(), int(big.size()), &ctx.flag, 0));
  // Ended by the flag: it was set when the write returned.
  EXPECT_EQ(__atomic_load_n(&ctx.flag, __ATOMIC_ACQUIRE), 1);
  __atomic_store_n(&ctx.ended, (uint8_t)1, __ATOMIC_RELEASE);
  canceller.Join();
  ASSERT_TRUE(ctx.filled) << "the socket's buffers never filled";
  ASSERT_FALSE(ctx.hung) << "the write went on for a minute after the flag was set";
  EXPECT_TRUE(s.IsOpen());
  // A stall limit ends a write that makes no progress.
  uint8_t clear = 0;
  EXPECT_FALSE(s.WriteAll(big.data(), int(big.size()), &clear, 300));
  // The buffers are full now: no room within 50 ms. The receiving side may
  // still open its window by a piece a moment after it first closed (Linux
  // does, about 200 ms later): room that appears is filled again before the
  // next wait.
  int room = 1;
  for (int i = 0; i < 10 && room == 1; i++) {
    room = SocketWaitWritable(s.GetHandle(), 50);
    if (room == 1) {
      EXPECT_FALSE(s.WriteAll(big.data(), int(big.size()), &clear, 300));
    }
  }
  EXPECT_EQ(room, 0);
  // Without a flag it is the plain write.
  VTcpSocket t;
  ASSERT_TRUE(t.Connect(VString("127.0.0.1"), l.port, 2000, nullptr));
  VSocket tp(SocketAccept(l.s, nullptr));
  EXPECT_TRUE(t.WriteAll("abcd", 4, nullptr, 0));
  uint8_t b[4];
  EXPECT_TRUE(tp.ReadExact(b, 4));
  EXPECT_EQ(memcmp(b, "abcd", 4), 0);
  EXPECT_TRUE(t.WriteAll("efgh", 4, &clear, 1000));
  EXPECT_TRUE(tp.ReadExact(b, 4));
  EXPECT_EQ(memcmp(b, "efgh", 4), 0);
}

TEST(Socket, SuccessLeavesBlockingSocketWithKernelTimeouts) {
  Listener l;
  ASSERT_TRUE(l.Open("127.0.0.1"));
  VTcpSocket s;
  uint8_t flag = 0;
  ASSERT_TRUE(s.Connect(VString("127.0.0.1"), l.port, 300, &flag));
  VSocket peer(SocketAccept(l.s, nullptr));
  ASSERT_TRUE(peer.IsOpen());
  // Blocking: an idle read waits for the kernel time-out instead of failing
  // at once with "would block".
  uint8_t b[8];
  uint64_t t0 = Now();
  EXPECT_FALSE(s.ReadExact(b, sizeof(b)));
  uint64_t took = Now() - t0;
  EXPECT_GE(took, 250u);
  EXPECT_LT(took, 5000u);
  EXPECT_EQ(LastNetError(), NetError_TimedOut);
  EXPECT_TRUE(s.IsOpen());
  // Still usable.
  ASSERT_TRUE(peer.WriteAll("abcdefgh", 8));
  EXPECT_TRUE(s.ReadExact(b, 8));
  EXPECT_EQ(memcmp(b, "abcdefgh", 8), 0);
}

TEST(Socket, SetTimeoutBoundsAnIdleRead) {
  Listener l;
  ASSERT_TRUE(l.Open("127.0.0.1"));
  VTcpSocket s;
  ASSERT_TRUE(s.Connect(VString("127.0.0.1"), l.port, 0, nullptr));
  VSocket peer(SocketAccept(l.s, nullptr));
  ASSERT_TRUE(s.SetTimeout(200));
  uint8_t b[4];
  uint64_t t0 = Now();
  EXPECT_FALSE(s.ReadExact(b, 4));
  uint64_t took = Now() - t0;
  EXPECT_GE(took, 150u);
  EXPECT_LT(took, 5000u);
  EXPECT_EQ(LastNetError(), -2);
}

TEST(Socket, PeerClosingMidReadFails) {
  Listener l;
  ASSERT_TRUE(l.Open("127.0.0.1"));
  VTcpSocket s;
  ASSERT_TRUE(s.Connect(VString("127.0.0.1"), l.port, 2000, nullptr));
  {
    VSocket peer(SocketAccept(l.s, nullptr));
    ASSERT_TRUE(peer.WriteAll("0123456789", 10));
  }
  uint8_t b[100];
  EXPECT_FALSE(s.ReadExact(b, 100));
  EXPECT_EQ(memcmp(b, "0123456789", 10), 0);
  EXPECT_EQ(s.ReadSome(b, 100), 0);  // end of stream
  // Writing to the closed peer ends in an error (never a signal).
  bool failed = false;
  for (int i = 0; i < 50 && !failed; i++) failed = !s.WriteAll(b, 100);
  EXPECT_TRUE(failed);
  EXPECT_TRUE(s.IsOpen());
}

TEST(Socket, OptionsTakeEffect) {
  VTcpSocket s;
  ASSERT_TRUE(s.IsOpen());
  EXPECT_TRUE(s.SetNoDelay(true));
  EXPECT_NE(GetIntOption(s.GetHandle(), IPPROTO_TCP, TCP_NODELAY), 0);
  EXPECT_TRUE(s.SetNoDelay(false));
  EXPECT_EQ(GetIntOption(s.GetHandle(), IPPROTO_TCP, TCP_NODELAY), 0);
  EXPECT_TRUE(s.SetReuseAddress(true));
  EXPECT_NE(GetIntOption(s.GetHandle(), SOL_SOCKET, SO_REUSEADDR), 0);
  ASSERT_TRUE(s.SetRecvBufferSize(2 << 20));
  int want = 2 << 20;
#ifndef _WIN32
  FILE* f = fopen("/proc/sys/net/core/rmem_max", "r");
  if (f) {
    int max = 0;
    if (fscanf(f, "%d", &max) == 1 && max < want) want = max;
    fclose(f);
  }
#endif
  EXPECT_GE(GetIntOption(s.GetHandle(), SOL_SOCKET, SO_RCVBUF), want);
  EXPECT_FALSE(SocketShutdown(s.GetHandle(), 3));
  EXPECT_FALSE(SocketShutdown(s.GetHandle(), -1));
  // A peer that stops answering: keep-alive on, and the system gives up on
  // unacknowledged data after 30 s (Linux counts milliseconds, Windows
  // seconds: TCP_MAXRT is option 5 of IPPROTO_TCP).
  const bool allTaken = s.SetDeadPeerTimeout(30000);
  EXPECT_NE(GetIntOption(s.GetHandle(), SOL_SOCKET, SO_KEEPALIVE), 0);
#ifdef _WIN32
  // Windows takes TCP_MAXRT; wine refuses it (WSAENOPROTOOPT) and takes
  // the keep-alive values only.
  DWORD maxRt = 0;
  int len = sizeof(maxRt);
  if (getsockopt((::SOCKET)s.GetHandle(), IPPROTO_TCP, 5, (char*)&maxRt, &len) == 0) {
    EXPECT_TRUE(allTaken);
    EXPECT_EQ(maxRt, 30u);
  } else {
    EXPECT_EQ(WSAGetLastError(), WSAENOPROTOOPT);
    EXPECT_FALSE(allTaken);
  }
#else
  EXPECT_TRUE(allTaken);
  EXPECT_EQ(GetIntOption(s.GetHandle(), IPPROTO_TCP, TCP_USER_TIMEOUT), 30000);
  EXPECT_EQ(GetIntOption(s.GetHandle(), IPPROTO_TCP, TCP_KEEPIDLE), 15);
  EXPECT_EQ(GetIntOption(s.GetHandle(), IPPROTO_TCP, TCP_KEEPINTVL), 3);
#endif
}

TEST(Socket, Ipv6LiteralReopensAsIpv6) {
  if (!Ipv6LoopbackUsable()) GTEST_SKIP() << "no IPv6 loopback here";
  Listener l;
  ASSERT_TRUE(l.Open("::1"));
  VTcpSocket s;
  ASSERT_TRUE(s.IsOpen());
  EXPECT_FALSE(s.IsIpv6());
  ASSERT_TRUE(s.Connect(VString("[::1]"), l.port, 2000, nullptr));
  EXPECT_TRUE(s.IsIpv6());
  VNetAddress peer;
  peer.Clear();
  VSocket accepted(SocketAccept(l.s, &peer));
  ASSERT_TRUE(accepted.IsOpen());
  EXPECT_EQ(peer.family, 6);
  EXPECT_FALSE(accepted.IsIpv6());  // adopted without a look-up
  SOCKET h = accepted.GetHandle();
  accepted.Attach(h);
  EXPECT_TRUE(accepted.IsIpv6());
  EXPECT_EQ(accepted.GetHandle(), h);
  VVariantMap* m = s.GetLocalAddressMap();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(std::string(m->GetString(0).Data()).rfind("[::1]:", 0), 0u);
  m->Release();
}

TEST(Socket, ConnectThroughLocalhostName) {
  Listener l;
  ASSERT_TRUE(l.Open("127.0.0.1"));
  VNetAddressNode* list = ResolveHostList("localhost", 1234, 4);
  ASSERT_NE(list, nullptr);
  for (VNetAddressNode* n = list; n; n = n->next) {
    EXPECT_EQ(n->family, 4);
    EXPECT_EQ(n->port, 1234);
    EXPECT_EQ(n->address[0], 127);
  }
  delete list;
  VNetAddressNode* lit = ResolveHost("127.0.0.1", 5);
  ASSERT_NE(lit, nullptr);
  EXPECT_EQ(lit->ToIpv4Uint(), 0x7f000001u);
  EXPECT_EQ(lit->next, nullptr);
  delete lit;
  EXPECT_EQ(ResolveHostList(nullptr, 1, 0), nullptr);
  // An IPv4 literal asked for as IPv6 gives nothing usable.
  VNetAddressNode* none = ResolveHostList("127.0.0.1", 1, 6);
  if (none) {
    for (VNetAddressNode* n = none; n; n = n->next) EXPECT_EQ(n->family, 6);
    delete none;
  }

  VSocket s;
  // localhost may also resolve to ::1, where nothing listens: the next
  // address is tried.
  ASSERT_TRUE(s.Connect(VString("localhost"), l.port, 2000, nullptr));
  EXPECT_FALSE(s.IsIpv6());
}

TEST(Socket, ReverseLookupOfLoopback) {
  char buf[256];
  EXPECT_FALSE(ReverseLookup(nullptr, buf, 0, 0));
  buf[0] = 'x';
  VNetAddress none;
  none.Clear();
  EXPECT_FALSE(ReverseLookup(&none, buf, sizeof(buf), 0));
  EXPECT_EQ(buf[0], 0);
  // 127.0.0.1 is in the hosts file here: the answer never needs a query
  // that leaves the machine.
  VNetAddress a = VNetAddress::Parse("127.0.0.1", 0);
  ASSERT_TRUE(ReverseLookup(&a, buf, sizeof(buf), 0));
  EXPECT_GT(strlen(buf), 0u);
  char small[4];
  ASSERT_TRUE(ReverseLookup(&a, small, sizeof(small), 0));
  EXPECT_EQ(strlen(small), 3u);
  EXPECT_EQ(strncmp(small, buf, 3), 0);
}

TEST(Socket, WaitReadableOverManySockets) {
  Listener l;
  ASSERT_TRUE(l.Open("127.0.0.1", 0, 64));
  const int kPairs = 35;
  std::vector<VSocket*> clients, servers;
  for (int i = 0; i < kPairs; i++) {
    VTcpSocket* c = new VTcpSocket;
    ASSERT_TRUE(c->Connect(VString("127.0.0.1"), l.port, 2000, nullptr));
    clients.push_back(c);
    VSocket* s = new VSocket(SocketAccept(l.s, nullptr));
    ASSERT_TRUE(s->IsOpen());
    servers.push_back(s);
  }
  std::vector<SOCKET> handles;
  for (VSocket* s : servers) handles.push_back(s->GetHandle());
  for (VSocket* c : clients) handles.push_back(c->GetHandle());
  handles.push_back(servers[3]->GetHandle());  // a repeated handle
  ASSERT_EQ(handles.size(), 71u);
  std::vector<uint8_t> ready(handles.size(), 7);

  EXPECT_EQ(SocketsWaitReadable(handles.data(), (int)handles.size(), ready.data(), 30), 0);
  for (uint8_t r : ready) EXPECT_EQ(r, 0);

  for (int i : {1, 3, 30, 34}) ASSERT_TRUE(clients[i]->WriteAll("z", 1));
  // Wait until all four have arrived.
  int n = 0;
  const uint64_t end = Now() + 60000;
  while (n != 5 && Now() < end) n = SocketsWaitReadable(handles.data(), (int)handles.size(), ready.data(), 100);
  EXPECT_EQ(n, 5);
  for (size_t i = 0; i < handles.size(); i++) {
    bool want = i == 1 || i == 3 || i == 30 || i == 34 || i == 70;
    EXPECT_EQ(ready[i], want ? 1 : 0) << i;
  }
  // A small set takes the stack path.
  SOCKET two[2] = {servers[0]->GetHandle(), servers[1]->GetHandle()};
  uint8_t r2[2];
  EXPECT_EQ(SocketsWaitReadable(two, 2, r2, 0xffffffffu), 1);
  EXPECT_EQ(r2[0], 0);
  EXPECT_EQ(r2[1], 1);

  SOCKET bad[2] = {servers[0]->GetHandle(), kInvalidSocket};
  EXPECT_EQ(SocketsWaitReadable(bad, 2, r2, 10), -1);
  EXPECT_EQ(SocketsWaitReadable(two, 0, r2, 10), -1);
  EXPECT_EQ(SocketsWaitReadable(nullptr, 2, r2, 10), -1);
  EXPECT_EQ(SocketsWaitReadable(two, 2, nullptr, 10), -1);
  for (VSocket* s : clients) delete s;
  for (VSocket* s : servers) delete s;
}

TEST(Socket, ProbeTcpPortsInTwoBatches) {
  // Three listeners on one port at 127.0.0.5, .17 and .33; 33 addresses.
  Listener a, b, c;
  uint16_t port = 0;
  for (int attempt = 0; attempt < 20 && !port; attempt++) {
    a.Close();
    b.Close();
    c.Close();
    if (!a.Open("127.0.0.5")) continue;
    if (b.Open("127.0.0.17", a.port) && c.Open("127.0.0.33", a.port)) port = a.port;
  }
  if (!port) GTEST_SKIP() << "no loopback address other than 127.0.0.1 can be bound here";
  std::vector<VNetAddress> addrs(33);
  for (int i = 0; i < 33; i++) addrs[i].SetIpv4(0x7f000001u + (uint32_t)i, port);
  std::vector<uint8_t> res(33, 9);
  uint64_t t0 = Now();
  EXPECT_EQ(ProbeTcpPorts(addrs.data(), 33, res.data(), 400, nullptr), 3);
  EXPECT_LT(Now() - t0, 800u + 3000u);
  for (int i = 0; i < 33; i++) EXPECT_EQ(res[i], (i == 4 || i == 16 || i == 32) ? 1 : 0) << i;

  uint8_t flag = 1;
  std::fill(res.begin(), res.end(), 9);
  EXPECT_EQ(ProbeTcpPorts(addrs.data(), 33, res.data(), 400, &flag), 0);
  for (uint8_t r : res) EXPECT_EQ(r, 0);

  // Other families stay 0.
  VNetAddress odd[2];
  odd[0].Clear();
  odd[1].SetIpv4(0x7f000005u, port);
  uint8_t r2[2] = {9, 9};
  EXPECT_EQ(ProbeTcpPorts(odd, 2, r2, 0, nullptr), 1);
  EXPECT_EQ(r2[0], 0);
  EXPECT_EQ(r2[1], 1);
}

TEST(Socket, LocalSocketPathRules) {
  SOCKET s = SocketOpen(1 /* AF_UNIX */, 1 /* SOCK_STREAM */, 0);
  VNetAddress p;
  p.Clear();
  p.family = 1;
  memset(p.path, 'a', 108);  // no room for the NUL: refused before any call
  EXPECT_FALSE(SocketBind(s == kInvalidSocket ? 0 : s, &p));
  EXPECT_EQ(LastNetError(), NetError_InvalidArgument);
  p.path[0] = '@';
  p.path[5] = 0;
  EXPECT_FALSE(SocketBind(s == kInvalidSocket ? 0 : s, &p));
  EXPECT_EQ(LastNetError(), NetError_InvalidArgument);
  p.path[0] = 0;
  EXPECT_FALSE(SocketConnect(s == kInvalidSocket ? 0 : s, &p));
  EXPECT_EQ(LastNetError(), NetError_InvalidArgument);
  VNetAddress none;
  none.Clear();
  EXPECT_FALSE(SocketBind(s == kInvalidSocket ? 0 : s, &none));
#ifndef _WIN32
  ASSERT_NE(s, kInvalidSocket);
  // 107 characters reach the system.
  std::string path = "/tmp/vsock-" + std::to_string(getpid()) + "-";
  path.append(107 - path.size(), 'p');
  ASSERT_EQ(path.size(), 107u);
  unlink(path.c_str());
  memcpy(p.path, path.c_str(), 108);
  EXPECT_TRUE(SocketBind(s, &p));
  unlink(path.c_str());
#endif
  if (s != kInvalidSocket) SocketCloseHandle(s);
}

TEST(Socket, Ipv6RouteProbeThroughLoopback) {
  VNetAddress target = VNetAddress::Parse("::1", 53);
  SetIpv6RouteProbeTargetForTest(&target);
  bool route = HasIpv6Route();
  SetIpv6RouteProbeTargetForTest(nullptr);
  EXPECT_EQ(route, Ipv6LoopbackUsable());
}

TEST(Socket, LanTables) {
  VLocalIpv4Address addrs[64];
  EXPECT_EQ(GetLocalIpv4Addresses(nullptr, 4), 0);
  EXPECT_EQ(GetLocalIpv4Addresses(addrs, 0), 0);
  int n = GetLocalIpv4Addresses(addrs, 64);
  ASSERT_GT(n, 0);
  bool loop = false;
  for (int i = 0; i < n; i++) {
    if (addrs[i].address == 0x0100007fu) {
      loop = true;
      EXPECT_EQ(addrs[i].mask, 0x000000ffu);
      EXPECT_TRUE(addrs[i].isLoopback);
    } else {
      EXPECT_EQ(addrs[i].isLoopback, (addrs[i].address & 0xff) == 127);
    }
    if (i > 0) {
      EXPECT_LE(NetToHost32(addrs[i - 1].address), NetToHost32(addrs[i].address));
    }
  }
  EXPECT_TRUE(loop);
  EXPECT_EQ(GetLocalIpv4Addresses(addrs, 1), 1);

  VArpEntry arp[256];
  EXPECT_EQ(GetArpTable(nullptr, 4), 0);
  EXPECT_EQ(GetArpTable(arp, 0), 0);
  memset(arp, 0x5a, sizeof(arp));
  int m = GetArpTable(arp, 256);
  EXPECT_GE(m, 0);
  for (int i = 0; i < m; i++) {
    EXPECT_EQ(arp[i].flag, 0);
    EXPECT_GE(arp[i].type, 1u);
    EXPECT_LE(arp[i].type, 4u);
    if (i > 0) {
#ifdef _WIN32
      // The system's sorted table: by interface, then address.
      if (arp[i - 1].interfaceIndex == arp[i].interfaceIndex) {
        EXPECT_LE(NetToHost32(arp[i - 1].ipv4), NetToHost32(arp[i].ipv4));
      } else {
        EXPECT_LT(arp[i - 1].interfaceIndex, arp[i].interfaceIndex);
      }
#else
      EXPECT_LE(NetToHost32(arp[i - 1].ipv4), NetToHost32(arp[i].ipv4));
#endif
    }
  }
}
