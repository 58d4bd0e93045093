// The coroutine TCP stream against in-test loopback peers: the staggered
// race (a refused IPv6 address, a silent one, both silent, a time-out and a
// success due in one pass), family rules, the local interface, buffered and
// direct reads, end of stream, read time-outs, a write that waits for a slow
// reader, Destroy inside onData, and cancellation from another thread.
// Names come from a resolver hook; only 127.0.0.1 and ::1 are used.
// velmo-test-labels: tsan
// velmo-test-env: VELMO_IO_BACKEND=select
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <new>
#include <string>
#include <vector>

#include "LoopbackPeers.h"
#include "StalledListener.h"
#include "TestThread.h"
#include "VEventLoop.h"
#include "VNet.h"
#include "VOsLayer.h"
#include "VResolver.h"
#include "VScheduler.h"
#include "VTcpStream.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif
#ifdef Yield
#undef Yield
#endif

using namespace velmo;
using nettest::Listener;
using nettest::StalledListener;
using testsupport::TestThread;

namespace {

int gLookups = 0;

VNetAddressNode* Node(const char* text, VNetAddressNode* next) {
  auto* n = new VNetAddressNode();
  static_cast<VNetAddress&>(*n) = VNetAddress::Parse(text, 0);
  n->next = next;
  return n;
}

VNetAddressNode* Lookup(const char* host) {
  __atomic_add_fetch(&gLookups, 1, __ATOMIC_ACQ_REL);
  std::string h = host;
  if (h == "dual.test") return Node("::1", Node("127.0.0.1", nullptr));
  if (h == "v4.test" || h == std::string(255, 'a')) return Node("127.0.0.1", nullptr);
  return nullptr;
}

class TcpStream : public ::testing::Test {
 protected:
  void SetUp() override {
    ResolverTestSetLookupHook(&Lookup);
    VNetAddress v6 = VNetAddress::Parse("::1", 53);
    SetIpv6RouteProbeTargetForTest(&v6);
  }
  void TearDown() override {
    ResolverTestSetLookupHook(nullptr);
    SetIpv6RouteProbeTargetForTest(nullptr);
    SetThreadAddressFamily(0);
    OsTestSetMonotonicMs(0);
  }
};

// Runs body in a coroutine on a fresh loop until it finishes.
void RunCoroutine(const std::function<void(VEventLoop*)>& body) { peertest::RunCoroutine(body, 30000); }

// The accepted end of the stream's connection (blocking).
SOCKET AcceptOne(const Listener& l, uint32_t ms = 60000) {
  uint8_t ready = 0;
  if (SocketsWaitReadable(&l.s, 1, &ready, ms) != 1) return kInvalidSocket;
  return SocketAccept(l.s, nullptr);
}

bool SendAll(SOCKET s, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    int r = SocketSend(s, data.data() + off, (uint32_t)(data.size() - off));
    if (r <= 0) return false;
    off += (size_t)r;
  }
  return true;
}

// Waits (suspending) until the stream has buffered n bytes.
bool WaitBuffered(VTcpStream* s, int n) {
  const uint64_t end = OsMonotonicMs() + 60000;
  while (s->recvFill - s->recvPos < n && OsMonotonicMs() < end) (void)CoroutineSleep(5);
  return s->recvFill - s->recvPos >= n;
}

// A second listener on the same port as the first, on the other loopback
// address (retried on a few ports when that port is taken).
template <typename First, typename Second>
bool OpenPair(First& first, const char* firstHost, Second& second, const char* secondHost) {
  for (int attempt = 0; attempt < 8; attempt++) {
    if (!first.Open(firstHost)) return false;
    uint16_t port = first.l.port;
    if (second.Open(secondHost, port)) return true;
    first.~First();
    new (&first) First();
  }
  return false;
}

struct StalledOrPlain {
  StalledListener st;
  Listener& l = st.l;
  bool Open(const char* host, uint16_t port = 0) { return st.Open(host, port); }
};

TEST_F(TcpStream, RefusedIpv6StartsIpv4AtOnce) {
  Listener v4;
  ASSERT_TRUE(v4.Open("127.0.0.1"));
  // A bound, non-listening socket on [::1]:port refuses connects.
  Listener v6hold;
  SOCKET hold = SocketCreate(true, 1);
  VNetAddress b = VNetAddress::Parse("::1", v4.port);
  if (hold == kInvalidSocket || !SocketBind(hold, &b)) GTEST_SKIP() << "no IPv6 loopback";
  v6hold.s = hold;
  ASSERT_TRUE(HasIpv6Route());
  bool ok = false;
  int watches = -1;
  const uint32_t firesBefore = TcpRaceStaggerFiresForTest();
  RunCoroutine([&](VEventLoop* loop) {
    VTcpStream s;
    s.Init(loop);
    ok = s.Connect("dual.test", v4.port, 5000);
    watches = loop->WatchCount();
    s.Destroy();
  });
  EXPECT_TRUE(ok);
  // The refusal started IPv4 at once, not the 250 ms stagger timer (counted
  // rather than timed, so a loaded machine cannot blur the two).
  EXPECT_EQ(TcpRaceStaggerFiresForTest() - firesBefore, 0u);
  EXPECT_EQ(watches, 1);
  SOCKET peer = AcceptOne(v4);
  EXPECT_NE(peer, kInvalidSocket);
  if (peer != kInvalidSocket) SocketCloseHandle(peer);
}

TEST_F(TcpStream, SilentIpv6GivesWayToIpv4AfterTheStagger) {
  StalledOrPlain v6;
  Listener v4;
  if (!OpenPair(v6, "::1", v4, "127.0.0.1")) GTEST_SKIP() << "no stalled ::1 listener on this system";
  bool ok = false;
  uint64_t took = 0;
  int watches = -1;
  const uint32_t firesBefore = TcpRaceStaggerFiresForTest();
  RunCoroutine([&](VEventLoop* loop) {
    VTcpStream s;
    s.Init(loop);
    uint64_t t0 = OsMonotonicMs();
    ok = s.Connect("dual.test", v4.port, 5000);
    took = OsMonotonicMs() - t0;
    watches = loop->WatchCount();  // the silent attempt is closed: only the stream
    s.Destroy();
  });
  EXPECT_TRUE(ok);
  EXPECT_GE(took, 240u);
  // One stagger timer started IPv4 (a count: a loaded machine only delays it).
  EXPECT_EQ(TcpRaceStaggerFiresForTest() - firesBefore, 1u);
  EXPECT_EQ(watches, 1);
}

TEST_F(TcpStream, BothSilentTimesOut) {
  StalledOrPlain v6, v4;
  if (!OpenPair(v6, "::1", v4, "127.0.0.1")) GTEST_SKIP() << "no stalled listeners on this system";
  bool ok = true;
  int kind = 0;
  uint64_t took = 0;
  int watches = -1;
  RunCoroutine([&](VEventLoop* loop) {
    VTcpStream s;
    s.Init(loop);
    uint64_t t0 = OsMonotonicMs();
    ok = s.Connect("dual.test", v4.l.port, 600);
    took = OsMonotonicMs() - t0;
    kind = s.errorKind;
    watches = loop->WatchCount();
    s.Destroy();
  });
  EXPECT_FALSE(ok);
  EXPECT_EQ(kind, TransferError_TimedOut);
  EXPECT_GE(took, 590u);
  EXPECT_LT(took, 5000u);
  EXPECT_EQ(watches, 0);
}

// The wait's time-out and the connection fall due in one loop pass: the
// timers run first, so the time-out wins, the coroutine is resumed once and
// the connected socket is closed.
TEST_F(TcpStream, TimeoutAndSuccessInOnePass) {
  for (bool race : {true, false}) {
    SCOPED_TRACE(race ? "race" : "single address");
    Listener l;
    ASSERT_TRUE(l.Open("127.0.0.1"));
    VEventLoop loop;
    VScheduler sched(&loop);
    struct Ctx {
      VEventLoop* loop;
      uint16_t port;
      bool race;
      int resumed = 0;
      bool ok = true;
      int kind = 0;
      int socket = 0;
    } ctx{&loop, l.port, race};
    uint64_t t0 = OsMonotonicMs();
    OsTestSetMonotonicMs(t0);
    ASSERT_TRUE(sched.Spawn([](void* p) {
      auto* c = static_cast<Ctx*>(p);
      VTcpStream s;
      s.Init(c->loop);
      // Started from a timer of the loop pass's last step, so the connect
      // completes only after that pass.
      (void)CoroutineSleep(100);  // an early wake-up only repeats the check
      VNetAddress a[2] = {VNetAddress::Parse("127.0.0.1", c->port), VNetAddress::Parse("127.0.0.1", c->port)};
      c->ok = c->race ? s.ConnectRace(a, 2, 5000) : s.ConnectAddress(&a[0], 5000);
      c->resumed++;
      c->kind = s.errorKind;
      c->socket = s.socket;
      s.Destroy();
    }, &ctx));
    loop.RunOnce(0, true);  // starts the coroutine: it sleeps
    // A timer due now posts a call; the call (after the I/O step) moves the
    // clock so that the sleep ends in the same pass's closing timer step.
    struct Mover {
      VEventLoop* loop;
      uint64_t to;
    } mover{&loop, t0 + 300};
    ASSERT_NE(loop.AddTimer(0, [](void* p) {
      auto* m = static_cast<Mover*>(p);
      m->loop->Post([](void* q) { OsTestSetMonotonicMs(static_cast<Mover*>(q)->to); }, m);
    }, &mover), 0u);
    loop.RunOnce(0, true);
    EXPECT_EQ(ctx.resumed, 0);
    EXPECT_GE(loop.WatchCount(), 1);
    SOCKET peer = AcceptOne(l);  // the connection is now complete in the kernel
    ASSERT_NE(peer, kInvalidSocket);
    OsTestSetMonotonicMs(t0 + 300 + 6000);
    loop.RunOnce(0, true);
    OsTestSetMonotonicMs(0);
    EXPECT_EQ(ctx.resumed, 1);
    EXPECT_FALSE(ctx.ok);
    EXPECT_EQ(ctx.kind, TransferError_TimedOut);
    EXPECT_EQ(ctx.socket, -1);
    EXPECT_EQ(loop.WatchCount(), 0);
    // Our side of the connection was closed.
    char c;
    SocketSetTimeouts(peer, 5000);
    EXPECT_LE(SocketRecv(peer, &c, 1), 0);
    SocketCloseHandle(peer);
    uint64_t end = OsMonotonicMs() + 60000;
    while (sched.GetAliveCount() > 0 && OsMonotonicMs() < end) loop.RunOnce(10, true);
    EXPECT_EQ(ctx.resumed, 1);
    ASSERT_EQ(sched.GetAliveCount(), 0);
  }
}

TEST_F(TcpStream, FamilyRules) {
  Listener l;
  ASSERT_TRUE(l.Open("127.0.0.1"));
  struct Case {
    int family;
    const char* host;  // null: ConnectAddress to [::1]
    bool ok;
    int kind;
  } cases[] = {
      {4, "::1", false, TransferError_Resolve},
      {4, nullptr, false, TransferError_Connect},
      {6, "127.0.0.1", false, TransferError_Resolve},
      {4, "v4.test", true, 0},
      {0, "nothing.invalid", false, TransferError_Resolve},
      // Over 255 bytes: refused, although its first 255 bytes would resolve.
      {0, nullptr, false, TransferError_Resolve},
  };
  std::string longName = std::string(255, 'a') + std::string(45, 'b');
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    Case& c = cases[i];
    const char* host = i == 5 ? longName.c_str() : c.host;
    SCOPED_TRACE(i);
    int lookups = __atomic_load_n(&gLookups, __ATOMIC_ACQUIRE);
    SetThreadAddressFamily(c.family);
    bool ok = !c.ok;
    int kind = -1;
    RunCoroutine([&](VEventLoop* loop) {
      VTcpStream s;
      s.Init(loop);
      if (host) {
        ok = s.Connect(host, l.port, 5000);
      } else {
        VNetAddress a = VNetAddress::Parse("::1", l.port);
        ok = s.ConnectAddress(&a, 5000);
      }
      kind = s.errorKind;
      s.Destroy();
    });
    SetThreadAddressFamily(0);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(kind, c.kind);
    if (i == 5) {
      EXPECT_EQ(__atomic_load_n(&gLookups, __ATOMIC_ACQUIRE), lookups);
    }
    if (ok) {
      SOCKET peer = AcceptOne(l);
      if (peer != kInvalidSocket) SocketCloseHandle(peer);
    }
  }
}

TEST_F(TcpStream, RefusedConnectAndAClosedStream) {
  Listener l;
  ASSERT_TRUE(l.Open("127.0.0.1"));
  uint16_t port = l.port;
  l.Close();  // nothing listens there now: refused
  bool first = true, second = true;
  int kind1 = 0, kind2 = 0, error1 = 0;
  RunCoroutine([&](VEventLoop* loop) {
    VTcpStream s;
    s.Init(loop);
    VNetAddress a = VNetAddress::Parse("127.0.0.1", port);
    first = s.ConnectAddress(&a, 5000);
    kind1 = s.errorKind;
    error1 = s.lastError;
    // A stream that has been closed stays closed.
    s.Close();
    second = s.ConnectAddress(&a, 5000);
    kind2 = s.errorKind;
    s.Destroy();
  });
  EXPECT_FALSE(first);
  EXPECT_EQ(kind1, TransferError_Connect);
  EXPECT_EQ(error1, NetError_Refused);
  EXPECT_FALSE(second);
  EXPECT_EQ(kind2, TransferError_Connect);
}

TEST_F(TcpStream, InterleavesFamilies) {
  struct Case {
    bool route;
    std::vector<const char*> in;
    std::vector<const char*> out;
  } cases[] = {
      {true, {"1.1.1.1", "2.2.2.2", "::1", "::2", "::3"}, {"::1", "1.1.1.1", "::2", "2.2.2.2", "::3"}},
      {false, {"1.1.1.1", "2.2.2.2", "::1", "::2", "::3"}, {"1.1.1.1", "::1", "2.2.2.2", "::2", "::3"}},
      {true, {"::1", "1.1.1.1", "2.2.2.2", "3.3.3.3"}, {"::1", "1.1.1.1", "2.2.2.2", "3.3.3.3"}},
      {false, {"::1", "1.1.1.1", "2.2.2.2", "3.3.3.3"}, {"1.1.1.1", "::1", "2.2.2.2", "3.3.3.3"}},
      {true, {"3.3.3.3", "1.1.1.1"}, {"3.3.3.3", "1.1.1.1"}},
      {false, {"::2", "::1"}, {"::2", "::1"}},
  };
  for (const Case& c : cases) {
    VNetAddress target;
    if (c.route) {
      target = VNetAddress::Parse("::1", 53);
    } else {
      target.Clear();  // nothing to route to: the probe fails
    }
    SetIpv6RouteProbeTargetForTest(&target);
    ASSERT_EQ(HasIpv6Route(), c.route);
    VNetAddress in[8], out[8];
    for (size_t i = 0; i < c.in.size(); i++) in[i] = VNetAddress::Parse(c.in[i], 0);
    ASSERT_EQ(InterleaveAddressFamilies(in, (int)c.in.size(), out), (int)c.in.size());
    for (size_t i = 0; i < c.out.size(); i++) {
      VNetAddress want = VNetAddress::Parse(c.out[i], 0);
      EXPECT_TRUE(out[i].Equals(want)) << i << ": " << out[i].ToString().Data();
    }
  }
}

TEST_F(TcpStream, LocalInterface) {
  Listener l;
  ASSERT_TRUE(l.Open("127.0.0.1"));
  struct Case {
    const char* iface;
    bool race;
    bool ok;
    int kind;
  } cases[] = {
      {"127.0.0.1", false, true, 0},   {"127.0.0.1", true, true, 0},
      {"localhost", false, false, TransferError_Interface}, {"localhost", true, false, TransferError_Interface},
      {"::1", false, false, TransferError_Interface},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.iface) + (c.race ? " race" : ""));
    bool ok = !c.ok;
    int kind = -1;
    RunCoroutine([&](VEventLoop* loop) {
      VTcpStream s;
      s.Init(loop);
      s.localInterface = c.iface;
      VNetAddress a[2] = {VNetAddress::Parse("127.0.0.1", l.port), VNetAddress::Parse("127.0.0.1", l.port)};
      ok = c.race ? s.ConnectRace(a, 2, 5000) : s.ConnectAddress(&a[0], 5000);
      kind = s.errorKind;
      s.Destroy();
    });
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(kind, c.kind);
    for (int i = 0; ok && i < (c.race ? 2 : 1); i++) {
      SOCKET peer = AcceptOne(l, i == 0 ? 5000 : 300);
      if (peer != kInvalidSocket) SocketCloseHandle(peer);
    }
  }
}

TEST_F(TcpStream, BufferedBytesComeBeforeTheSocket) {
  Listener l;
  ASSERT_TRUE(l.Open("127.0.0.1"));
  std::vector<std::string> reads;
  RunCoroutine([&](VEventLoop* loop) {
    VTcpStream s;
    s.Init(loop);
    ASSERT_TRUE(s.Connect("127.0.0.1", l.port, 5000));
    SOCKET peer = AcceptOne(l);
    ASSERT_NE(peer, kInvalidSocket);
    ASSERT_TRUE(SendAll(peer, "0123456789"));
    ASSERT_TRUE(WaitBuffered(&s, 10));
    ASSERT_TRUE(SendAll(peer, "ABCDE"));
    char buf[100];
    int n = s.Read(buf, 4, 5000);
    reads.push_back(std::string(buf, n > 0 ? n : 0));
    n = s.Read(buf, sizeof buf, 5000);
    reads.push_back(std::string(buf, n > 0 ? n : 0));
    n = s.Read(buf, sizeof buf, 5000);
    reads.push_back(std::string(buf, n > 0 ? n : 0));
    SocketCloseHandle(peer);
    s.Destroy();
  });
  EXPECT_EQ(reads, (std::vector<std::string>{"0123", "456789", "ABCDE"}));
}

TEST_F(TcpStream, DataThenEndOfStream) {
  Listener l;
  ASSERT_TRUE(l.Open("127.0.0.1"));
  // The bytes and the end of stream reach a reader that is suspended, one
  // that finds them in the socket, and the receive buffer with no reader.
  for (int mode = 0; mode < 3; mode++) {
    SCOPED_TRACE(mode);
    std::vector<int> results;
    std::string got;
    TestThread sender;
    SOCKET peer = kInvalidSocket;
    RunCoroutine([&](VEventLoop* loop) {
      VTcpStream s;
      s.Init(loop);
      ASSERT_TRUE(s.Connect("127.0.0.1", l.port, 5000));
      peer = AcceptOne(l);
      ASSERT_NE(peer, kInvalidSocket);
      auto sendAndClose = [](void* p) {
        auto* sock = static_cast<SOCKET*>(p);
        SendAll(*sock, "hello");
        SocketCloseHandle(*sock);
      };
      if (mode == 0) {
        ASSERT_TRUE(sender.Start([](void* p) {
          OsSleep(100);
          auto* sock = static_cast<SOCKET*>(p);
          SendAll(*sock, "hello");
          SocketCloseHandle(*sock);
        }, &peer));
      } else {
        sendAndClose(&peer);
      }
      if (mode == 2) {
        for (int i = 0; i < 2000 && !s.closed; i++) (void)CoroutineSleep(5);  // an early wake-up only repeats the check
        EXPECT_TRUE(s.closed);
      }
      char buf[64];
      for (int i = 0; i < 3; i++) {
        int n = s.Read(buf, sizeof buf, 5000);
        results.push_back(n);
        if (n > 0) got.append(buf, (size_t)n);
      }
      s.Destroy();
    });
    if (mode == 0) sender.Join();
    EXPECT_EQ(got, "hello");
    EXPECT_EQ(results, (std::vector<int>{5, 0, 0}));
  }
}

TEST_F(TcpStream, ReadTimeOutLeavesTheStreamOpen) {
  Listener l;
  ASSERT_TRUE(l.Open("127.0.0.1"));
  int first = 0, second = 0;
  bool closedAfterTimeout = true;
  std::string got;
  RunCoroutine([&](VEventLoop* loop) {
    VTcpStream s;
    s.Init(loop);
    ASSERT_TRUE(s.Connect("127.0.0.1", l.port, 5000));
    SOCKET peer = AcceptOne(l);
    ASSERT_NE(peer, kInvalidSocket);
    char buf[16];
    first = s.Read(buf, sizeof buf, 100);
    closedAfterTimeout = s.closed;
    TestThread sender;  // the bytes come while the reader waits
    ASSERT_TRUE(sender.Start([](void* p) {
      OsSleep(100);
      SendAll(*static_cast<SOCKET*>(p), "late");
    }, &peer));
    second = s.Read(buf, sizeof buf, 5000);
    if (second > 0) got.assign(buf, (size_t)second);
    sender.Join();
    SocketCloseHandle(peer);
    s.Destroy();
  });
  EXPECT_EQ(first, NetError_TimedOut);
  EXPECT_FALSE(closedAfterTimeout);
  EXPECT_EQ(second, 4);
  EXPECT_EQ(got, "late");
}

// A slow reader: 1 MiB through 64 KiB socket buffers; Write returns only
// when its whole queue is in the socket, so the reader, which starts after
// half a second, has taken all but what the kernel holds. Linux doubles the
// buffer sizes asked for and counts its own overhead, so it may hold more
// than the two 64 KiB buffers: the bound only asks for more than half.
TEST_F(TcpStream, WriteReturnsWhenTheQueueIsInTheSocket) {
  Listener l;
  ASSERT_TRUE(l.Open("127.0.0.1"));
  constexpr int kTotal = 1 << 20;
  std::string data(kTotal, 0);
  for (int i = 0; i < kTotal; i++) data[i] = (char)(i * 7 + i / 4096);
  struct Reader {
    SOCKET peer = kInvalidSocket;
    int taken = 0;
    std::string got;
  } reader;
  TestThread thread;
  int written = 0;
  int takenAtReturn = 0;
  RunCoroutine([&](VEventLoop* loop) {
    VTcpStream s;
    s.Init(loop);
    ASSERT_TRUE(s.Connect("127.0.0.1", l.port, 5000));
    int size = 64 * 1024;
    setsockopt(s.socket, SOL_SOCKET, SO_SNDBUF, (const char*)&size, sizeof size);
    reader.peer = AcceptOne(l);
    ASSERT_NE(reader.peer, kInvalidSocket);
    SocketSetRecvBufferSize(reader.peer, size);
    ASSERT_TRUE(thread.Start([](void* p) {
      auto* r = static_cast<Reader*>(p);
      OsSleep(500);
      char buf[16384];
      for (;;) {
        int n = SocketRecv(r->peer, buf, sizeof buf);
        if (n <= 0) break;
        r->got.append(buf, (size_t)n);
        __atomic_add_fetch(&r->taken, n, __ATOMIC_ACQ_REL);
      }
    }, &reader));
    written = s.Write(data.data(), kTotal);
    takenAtReturn = __atomic_load_n(&reader.taken, __ATOMIC_ACQUIRE);
    s.Destroy();
  });
  thread.Join();
  SocketCloseHandle(reader.peer);
  EXPECT_EQ(written, kTotal);
  EXPECT_GE(takenAtReturn, kTotal / 2);
  EXPECT_TRUE(reader.got == data);
}

TEST_F(TcpStream, DestroyInsideOnData) {
  Listener l;
  ASSERT_TRUE(l.Open("127.0.0.1"));
  struct Ctx {
    VTcpStream* stream = nullptr;
    int calls = 0;
  } ctx;
  RunCoroutine([&](VEventLoop* loop) {
    // On the heap, so that any access after Destroy is seen by the sanitizer.
    auto* s = static_cast<VTcpStream*>(malloc(sizeof(VTcpStream)));
    new (s) VTcpStream();
    s->Init(loop);
    ASSERT_TRUE(s->Connect("127.0.0.1", l.port, 5000));
    ctx.stream = s;
    s->onDataUser = &ctx;
    s->onData = [](VTcpStream* st, const char*, uint32_t, void* user) {
      auto* c = static_cast<Ctx*>(user);
      c->calls++;
      st->Destroy();
      st->~VTcpStream();
      free(st);
      c->stream = nullptr;
    };
    SOCKET peer = AcceptOne(l);
    ASSERT_NE(peer, kInvalidSocket);
    ASSERT_TRUE(SendAll(peer, std::string(100000, 'x')));
    SocketCloseHandle(peer);  // the end of stream comes in the same event
    for (int i = 0; i < 2000 && ctx.stream; i++) (void)CoroutineSleep(5);  // an early wake-up only repeats the check
    (void)CoroutineSleep(50);  // an early wake-up only repeats the check
    EXPECT_EQ(loop->WatchCount(), 0);
  });
  EXPECT_EQ(ctx.calls, 1);
  EXPECT_EQ(ctx.stream, nullptr);
}

// Cancellation arrives from another thread while the coroutine waits.
TEST_F(TcpStream, CancelTokenEndsAWaitOnce) {
  Listener l;
  ASSERT_TRUE(l.Open("127.0.0.1"));
  StalledListener silent;
  bool haveSilent = silent.Open("127.0.0.1");
  for (int op = 0; op < (haveSilent ? 2 : 1); op++) {
    SCOPED_TRACE(op == 0 ? "Read" : "Connect");
    VCancelToken token;
    TestThread canceller;
    int result = 0, resumed = 0, kind = 0;
    RunCoroutine([&](VEventLoop* loop) {
      VTcpStream s;
      s.Init(loop);
      SOCKET peer = kInvalidSocket;
      if (op == 0) {
        ASSERT_TRUE(s.Connect("127.0.0.1", l.port, 5000));
        peer = AcceptOne(l);
      }
      VCoroutine* co = VCoroutine::Current();
      co->cancelToken = &token;
      co->cancelCheck = &VCancelToken::IsCancelled;
      ASSERT_TRUE(canceller.Start([](void* p) {
        OsSleep(100);
        static_cast<VCancelToken*>(p)->Cancel();
      }, &token));
      if (op == 0) {
        char buf[8];
        result = s.Read(buf, sizeof buf, 10000);
      } else {
        result = s.Connect("127.0.0.1", silent.Port(), 10000) ? 1 : 0;
        kind = s.errorKind;
      }
      resumed++;
      co->cancelToken = nullptr;
      co->cancelCheck = nullptr;
      if (peer != kInvalidSocket) SocketCloseHandle(peer);
      s.Destroy();
    });
    canceller.Join();
    EXPECT_EQ(resumed, 1);
    if (op == 0) {
      EXPECT_EQ(result, NetError_Cancelled);
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(kind, TransferError_Connect);
    }
  }
}

// A cancellation that claims a waiting Read in the same loop pass as the
// bytes arrive: the read reports -3 and the bytes wait for the next read.
TEST_F(TcpStream, CancelledReadKeepsBytesOfTheSamePass) {
  Listener l;
  ASSERT_TRUE(l.Open("127.0.0.1"));
  VEventLoop loop;
  VScheduler sched(&loop);
  struct Ctx {
    VEventLoop* loop = nullptr;
    uint16_t port = 0;
    VCancelToken token;
    SOCKET peer = kInvalidSocket;
    int first = 0, second = 0;
    std::string got;
    bool waiting = false;
  } ctx;
  ctx.loop = &loop;
  ctx.port = l.port;
  ASSERT_TRUE(sched.Spawn([](void* p) {
    auto* c = static_cast<Ctx*>(p);
    VTcpStream s;
    s.Init(c->loop);
    if (!s.Connect("127.0.0.1", c->port, 5000)) return;
    VCoroutine* co = VCoroutine::Current();
    co->cancelToken = &c->token;
    co->cancelCheck = &VCancelToken::IsCancelled;
    char buf[16];
    c->waiting = true;
    c->first = s.Read(buf, sizeof buf, 0);
    co->cancelToken = nullptr;
    co->cancelCheck = nullptr;
    c->second = s.Read(buf, sizeof buf, 5000);
    if (c->second > 0) c->got.assign(buf, (size_t)c->second);
    s.Destroy();
  }, &ctx, 256 * 1024));
  uint64_t end = OsMonotonicMs() + 60000;
  while (!ctx.waiting && OsMonotonicMs() < end) loop.RunOnce(10, true);
  ASSERT_TRUE(ctx.waiting);
  ctx.peer = AcceptOne(l);
  ASSERT_NE(ctx.peer, kInvalidSocket);
  ASSERT_TRUE(SendAll(ctx.peer, "kept"));
  OsSleep(50);  // the bytes are in the stream's socket
  // The timer step comes before the I/O step of a pass: the cancellation
  // claims the read there, the bytes are dispatched next.
  ASSERT_NE(loop.AddTimer(0, [](void* p) { static_cast<VCancelToken*>(p)->Cancel(); }, &ctx.token), 0u);
  loop.RunOnce(0, true);
  while (sched.GetAliveCount() > 0 && OsMonotonicMs() < end) loop.RunOnce(10, true);
  SocketCloseHandle(ctx.peer);
  ASSERT_EQ(sched.GetAliveCount(), 0);
  EXPECT_EQ(ctx.first, NetError_Cancelled);
  EXPECT_EQ(ctx.second, 4);
  EXPECT_EQ(ctx.got, "kept");
}

}  // namespace
