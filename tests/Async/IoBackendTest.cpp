// VIoBackend against the kernel's own readiness (epoll and poll natively,
// AFD and WSAPoll under wine): the backend choice, readable, writable, peer
// close, a refused connect, modify and remove, list mode with 0, 40 and 200
// sockets, the fallback after a failed first add, the wake pair, and the
// AFD tables as pure functions.
// velmo-test-labels: tsan
// velmo-test-env: VELMO_IO_BACKEND=select
#include <gtest/gtest.h>

#include <stdint.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "AsyncTestSupport.h"
#include "TestThread.h"
#include "VIoBackend.h"
#include "VNet.h"
#include "VOsLayer.h"

using namespace velmo;
using asynctest::OpenUdp;
using asynctest::SendUdp;

namespace {

struct BackendDeleter {
  void operator()(VIoBackend* b) const { VIoBackend::Destroy(b); }
};

// Waits (in slices) until an event arrives; the events of the first wait
// that returned any.
std::vector<VIoReadyEvent> WaitEvents(VIoBackend* b, uint32_t ms = 60000) {
  std::vector<VIoReadyEvent> out;
  VIoReadyEvent ev[64];
  uint64_t end = OsMonotonicMs() + ms;
  do {
    int n = b->Wait(ev, 64, 50);
    if (n > 0) {
      out.assign(ev, ev + n);
      return out;
    }
  } while (OsMonotonicMs() < end);
  return out;
}

int UserTag(void* p) { return (int)(intptr_t)p; }
void* Tag(int n) { return (void*)(intptr_t)n; }

TEST(IoBackend, EnvironmentChoosesTheBackend) {
  struct Case {
    const char* value;  // null: unset
    bool listMode;
  } cases[] = {
      {"select", true},          {"iocp", false},  {nullptr, false}, {"SELECT", false},
      {"selectselectsele", false},  // 16 characters: not considered
      {"", false},
  };
  for (const Case& c : cases) {
    asynctest::ScopedEnv env("VELMO_IO_BACKEND", c.value);
    VIoBackend* b = VIoBackend::Create();
    ASSERT_NE(b, nullptr) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(b->IsListMode(), c.listMode) << (c.value ? c.value : "(unset)");
    VIoBackend::Destroy(b);
  }
  // "iocp" insists on the device poller: no backend when it cannot start;
  // anything else falls back to list mode.
  {
    asynctest::ScopedEnv env("VELMO_IO_BACKEND", "iocp");
    IoBackendTestFailDeviceCreate(1);
    EXPECT_EQ(VIoBackend::Create(), nullptr);
  }
  {
    asynctest::ScopedEnv env("VELMO_IO_BACKEND", nullptr);
    IoBackendTestFailDeviceCreate(1);
    VIoBackend* b = VIoBackend::Create();
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->IsListMode());
    VIoBackend::Destroy(b);
  }
  IoBackendTestFailDeviceCreate(0);
}

TEST(IoBackend, ReadableWritableAndPeerClose) {
  std::unique_ptr<VIoBackend, BackendDeleter> b(VIoBackend::Create());
  ASSERT_TRUE(b);
  asynctest::TcpPair p;
  ASSERT_TRUE(p.Open());
  int c = (int)p.client;
  ASSERT_TRUE(b->Add(c, IoEvent_Read, Tag(7)));
  EXPECT_FALSE(b->Add(-1, IoEvent_Read, Tag(1)));
  VIoReadyEvent ev[8];
  EXPECT_EQ(b->Wait(ev, 8, 0), 0);  // nothing to read yet
  EXPECT_EQ(b->Wait(nullptr, 8, 0), -1);
  EXPECT_EQ(b->Wait(ev, 0, 0), -1);

  ASSERT_EQ(SocketSend(p.server, "x", 1), 1);
  auto got = WaitEvents(b.get());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].reserved, -1);
  EXPECT_EQ(UserTag(got[0].user), 7);
  EXPECT_EQ(got[0].events, (int)IoEvent_Read);
  // Level style: still readable, reported again.
  got = WaitEvents(b.get());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].events, (int)IoEvent_Read);
  char buf[4];
  ASSERT_EQ(SocketRecv(p.client, buf, sizeof buf), 1);

  ASSERT_TRUE(b->Modify(c, IoEvent_Read | IoEvent_Write, Tag(8)));
  got = WaitEvents(b.get());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(UserTag(got[0].user), 8);
  EXPECT_EQ(got[0].events, (int)IoEvent_Write);

  ASSERT_TRUE(b->Modify(c, IoEvent_Read, Tag(9)));
  SocketCloseHandle(p.server);
  p.server = kInvalidSocket;
  got = WaitEvents(b.get());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(UserTag(got[0].user), 9);
  EXPECT_TRUE(got[0].events & IoEvent_Read);
  // The device pollers report the peer's close as a hang-up too.
  if (!b->IsListMode()) {
    EXPECT_TRUE(got[0].events & IoEvent_HangUp) << got[0].events;
  }
  EXPECT_TRUE(b->Remove(c));
  EXPECT_FALSE(b->Remove(c));
  EXPECT_FALSE(b->Modify(c, IoEvent_Read, nullptr));
}

TEST(IoBackend, RefusedConnectReportsErrorOrHangUp) {
  std::unique_ptr<VIoBackend, BackendDeleter> b(VIoBackend::Create());
  ASSERT_TRUE(b);
  // A port nobody listens on: bind one, then close it.
  SOCKET probe = SocketCreate(false, 1);
  VNetAddress any = VNetAddress::Parse("127.0.0.1", 0), target;
  ASSERT_TRUE(SocketBind(probe, &any));
  ASSERT_TRUE(SocketGetLocalAddress(probe, &target));
  SocketCloseHandle(probe);

  SOCKET s = SocketCreate(false, 1);
  ASSERT_TRUE(SocketSetNonBlocking(s, true));
  bool immediate = SocketConnect(s, &target);
  ASSERT_FALSE(immediate);
  ASSERT_TRUE(b->Add((int)s, IoEvent_Read | IoEvent_Write, Tag(3)));
  auto got = WaitEvents(b.get());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].events & (IoEvent_Error | IoEvent_HangUp)) << got[0].events;
  EXPECT_EQ(SystemErrorToNetError((uint32_t)SocketGetError(s)), NetError_Refused);
  EXPECT_TRUE(b->Remove((int)s));
  SocketCloseHandle(s);
}

TEST(IoBackend, ModifyToReadWhileWritableGivesNoWriteEvent) {
  std::unique_ptr<VIoBackend, BackendDeleter> b(VIoBackend::Create());
  ASSERT_TRUE(b);
  asynctest::TcpPair p;
  ASSERT_TRUE(p.Open());
  int c = (int)p.client;
  ASSERT_TRUE(b->Add(c, IoEvent_Write, Tag(1)));
  // The device poller's request is pending now; the change must cancel it.
  ASSERT_TRUE(b->Modify(c, IoEvent_Read, Tag(2)));
  VIoReadyEvent ev[8];
  for (int i = 0; i < 3; i++) EXPECT_EQ(b->Wait(ev, 8, 30), 0);
  ASSERT_EQ(SocketSend(p.server, "y", 1), 1);
  auto got = WaitEvents(b.get());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].events, (int)IoEvent_Read);
  EXPECT_EQ(UserTag(got[0].user), 2);
}

TEST(IoBackend, RemoveWhilePendingGivesNoEvent) {
  std::unique_ptr<VIoBackend, BackendDeleter> b(VIoBackend::Create());
  ASSERT_TRUE(b);
  uint16_t port;
  SOCKET rx = OpenUdp(&port), tx = OpenUdp(nullptr);
  ASSERT_TRUE(b->Add((int)rx, IoEvent_Read, Tag(5)));
  VIoReadyEvent ev[8];
  EXPECT_EQ(b->Wait(ev, 8, 0), 0);
  ASSERT_TRUE(SendUdp(tx, port));
  ASSERT_TRUE(asynctest::WaitFor([&] {
    uint8_t r;
    return SocketsWaitReadable(&rx, 1, &r, 0) == 1;
  }));
  EXPECT_TRUE(b->Remove((int)rx));
  for (int i = 0; i < 3; i++) EXPECT_EQ(b->Wait(ev, 8, 30), 0);
  EXPECT_EQ(b->Count(), 0);
  SocketCloseHandle(rx);
  SocketCloseHandle(tx);
}

TEST(IoBackend, ListModeWithoutSockets) {
  asynctest::ScopedEnv env("VELMO_IO_BACKEND", "select");
  std::unique_ptr<VIoBackend, BackendDeleter> b(VIoBackend::Create());
  ASSERT_TRUE(b && b->IsListMode());
  VIoReadyEvent ev[4];
  EXPECT_EQ(b->Wait(ev, 4, 0), 0);
  uint64_t t = OsMonotonicMs();
  EXPECT_EQ(b->Wait(ev, 4, 50), 0);
  EXPECT_GE(OsMonotonicMs() - t, 45u);  // a delay: lower bound only
  // Nothing could ever end an infinite wait.
  EXPECT_EQ(b->Wait(ev, 4, -1), -1);
}

class ListModeSockets : public ::testing::TestWithParam<int> {};

TEST_P(ListModeSockets, ReportsExactlyTheReadyOnes) {
  asynctest::ScopedEnv env("VELMO_IO_BACKEND", "select");
  std::unique_ptr<VIoBackend, BackendDeleter> b(VIoBackend::Create());
  ASSERT_TRUE(b && b->IsListMode());
  const int n = GetParam();
  std::vector<SOCKET> socks;
  std::vector<uint16_t> ports;
  for (int i = 0; i < n; i++) {
    uint16_t p;
    SOCKET s = OpenUdp(&p);
    ASSERT_NE(s, kInvalidSocket);
    socks.push_back(s);
    ports.push_back(p);
    ASSERT_TRUE(b->Add((int)s, IoEvent_Read, Tag(i + 1)));
  }
  EXPECT_EQ(b->Count(), n);
  SOCKET tx = OpenUdp(nullptr);
  std::set<int> want;
  for (int i = 0; i < n; i += 7) {
    ASSERT_TRUE(SendUdp(tx, ports[i]));
    want.insert(i + 1);
  }
  std::set<int> seen;
  ASSERT_TRUE(asynctest::WaitFor([&] {
    VIoReadyEvent ev[64];
    int k = b->Wait(ev, 64, 20);
    seen.clear();
    for (int i = 0; i < k; i++) {
      EXPECT_EQ(ev[i].events, (int)IoEvent_Read);
      seen.insert(UserTag(ev[i].user));
    }
    return seen.size() >= want.size();
  }));
  EXPECT_EQ(seen, want);
  for (SOCKET s : socks) {
    EXPECT_TRUE(b->Remove((int)s));
    SocketCloseHandle(s);
  }
  SocketCloseHandle(tx);
}

INSTANTIATE_TEST_SUITE_P(Counts, ListModeSockets, ::testing::Values(40, 200));

TEST(IoBackend, FailedFirstDeviceAddFallsBackToListModeForGood) {
  asynctest::ScopedEnv env("VELMO_IO_BACKEND", nullptr);
  uint16_t p1 = 0, p2 = 0;
  SOCKET a = OpenUdp(&p1), c = OpenUdp(&p2);
  {
    std::unique_ptr<VIoBackend, BackendDeleter> b(VIoBackend::Create());
    ASSERT_TRUE(b);
    ASSERT_FALSE(b->IsListMode());
    IoBackendTestFailDeviceAdd(1);
    EXPECT_TRUE(b->Add((int)a, IoEvent_Read, Tag(1)));
    EXPECT_TRUE(b->IsListMode());
    EXPECT_TRUE(b->Add((int)c, IoEvent_Read, Tag(2)));
    EXPECT_TRUE(b->IsListMode());
    EXPECT_EQ(b->Count(), 2);
  }
  {
    // Once the device poller holds a socket, a failed add is only a failure.
    std::unique_ptr<VIoBackend, BackendDeleter> b(VIoBackend::Create());
    ASSERT_TRUE(b);
    ASSERT_TRUE(b->Add((int)a, IoEvent_Read, Tag(1)));
    IoBackendTestFailDeviceAdd(1);
    EXPECT_FALSE(b->Add((int)c, IoEvent_Read, Tag(2)));
    EXPECT_FALSE(b->IsListMode());
    EXPECT_EQ(b->Count(), 1);
  }
  IoBackendTestFailDeviceAdd(0);
  SocketCloseHandle(a);
  SocketCloseHandle(c);
}

TEST(IoBackend, WakePairEndsABlockingWaitFromAnotherThread) {
  std::unique_ptr<VIoBackend, BackendDeleter> b(VIoBackend::Create());
  ASSERT_TRUE(b);
  VWakeSocketPair* wake = VWakeSocketPair::Create();
  ASSERT_NE(wake, nullptr);
  EXPECT_EQ(VWakeSocketPair::ReadEnd(nullptr), -1);
  ASSERT_TRUE(b->Add(VWakeSocketPair::ReadEnd(wake), IoEvent_Read, nullptr));
  testsupport::TestThread t;
  t.Start(
      [](void* p) {
        OsSleep(50);
        static_cast<VWakeSocketPair*>(p)->Signal();
      },
      wake);
  VIoReadyEvent ev[4];
  int n = b->Wait(ev, 4, -1);
  t.Join();
  ASSERT_EQ(n, 1);
  EXPECT_EQ(ev[0].user, nullptr);
  EXPECT_EQ(ev[0].events, (int)IoEvent_Read);
  wake->Signal();
  wake->Signal();
  ASSERT_TRUE(asynctest::WaitFor([&] {
    VIoReadyEvent e[4];
    return b->Wait(e, 4, 20) == 1;
  }));
  wake->Drain();
  EXPECT_EQ(b->Wait(ev, 4, 0), 0);
  EXPECT_TRUE(b->Remove(VWakeSocketPair::ReadEnd(wake)));
  VWakeSocketPair::Destroy(wake);
}

TEST(IoBackend, AfdTables) {
  struct MaskCase {
    uint32_t interest;
    uint32_t mask;
  } masks[] = {{IoEvent_Read | IoEvent_Write, 0x1BF}, {IoEvent_Write, 0x13C}, {IoEvent_Read, 0xBB}, {0, 0x38}};
  for (const MaskCase& m : masks) EXPECT_EQ(AfdInterestMask(m.interest), m.mask) << m.interest;

  const uint32_t R = IoEvent_Read, W = IoEvent_Write, E = IoEvent_Error, H = IoEvent_HangUp;
  struct ResultCase {
    uint32_t afd;
    uint32_t interest;
    uint32_t io;
  } results[] = {
      {0x1, R | W, R},          // RECEIVE
      {0x2, R | W, R},          // RECEIVE_EXPEDITED
      {0x80, R | W, R},         // ACCEPT
      {0x8, R | W, R | H},      // DISCONNECT
      {0x4, R | W, W},          // SEND
      {0x20, R | W, H},         // LOCAL_CLOSE
      {0x10, R | W, W | E},     // ABORT
      {0x10, R, E},             // ABORT without Write interest: Error alone
      {0x100, R | W, W | E},    // CONNECT_FAIL
      {0x100, R, E},
      {0x4, R, 0},              // SEND without Write interest
      {0x1, W, 0},              // RECEIVE without Read interest
      {0x8, W, H},              // DISCONNECT without Read interest
      {0x5, R | W, R | W},
      {0, R | W, 0},
  };
  for (const ResultCase& r : results)
    EXPECT_EQ(AfdEventsToIoEvents(r.afd, r.interest), r.io) << std::hex << r.afd << " / " << r.interest;
}

}  // namespace
