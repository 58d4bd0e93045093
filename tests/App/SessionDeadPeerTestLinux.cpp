// A peer that stops answering and one that merely stays quiet. The pulled
// link runs between two private network namespaces joined by a veth pair
// (needs root; nothing of the machine's own network is touched): the
// server's end goes down after the screen has arrived, the session must
// leave the connected state well before the system's own quarter of an hour
// and reconnect by itself once the link is back. A server that reads and
// acknowledges but never answers stays connected well past the 30 s after
// which a silent peer counts as dead.
// velmo-test-timeout: 900
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "AppCommandsFixture.h"
#include "StalledListener.h"
#include "VNCSessionTestServer.h"

extern char** environ;

using namespace apptest;
using sessiontest::Conn;

namespace {

// The viewer pushes the local clipboard while connected: without a display
// that is the in-process copy, so these long tests keep off the shared one.
class NoDisplay : public ::testing::Environment {
 public:
  void SetUp() override { unsetenv("DISPLAY"); }
};

::testing::Environment* const gNoDisplay = ::testing::AddGlobalTestEnvironment(new NoDisplay);
::testing::Environment* const gEnv = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

bool InCi() {
  const char* ci = getenv("CI");
  return ci && std::string(ci) == "true";
}

// Runs argv (argv[0] a full path) in the calling thread's namespaces and
// returns its exit status (-1 when it could not run).
int Run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Two fresh network namespaces, the client's and the server's, joined by a
// veth pair 10.87.0.1 <-> 10.87.0.2. The calling thread (and every thread it
// starts, the session workers among them) lives in the client's until the
// object goes; the server's listener is made in the server's.
class NamespacePair {
 public:
  std::string error;

  bool Open() {
    original_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (original_ < 0) return Fail("no /proc/thread-self/ns/net");
    if (unshare(CLONE_NEWNET) != 0) return Fail("unshare(CLONE_NEWNET) refused: needs root");
    server_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (server_ < 0 || Ip({"link", "set", "lo", "up"}) != 0) return Fail("server namespace");
    if (unshare(CLONE_NEWNET) != 0) return Fail("second unshare refused");
    client_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    entered_ = true;
    const std::string serverPath = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(server_);
    if (client_ < 0 || Ip({"link", "add", "vc", "type", "veth", "peer", "name", "vs", "netns", serverPath}) != 0 ||
        Ip({"addr", "add", "10.87.0.1/24", "dev", "vc"}) != 0 || Ip({"link", "set", "vc", "up"}) != 0 ||
        ServerIp({"addr", "add", "10.87.0.2/24", "dev", "vs"}) != 0 || !SetServerLink(true))
      return Fail("veth pair (is ip from iproute2 there?)");
    return true;
  }
  ~NamespacePair() {
    if (entered_) (void)setns(original_, CLONE_NEWNET);  // back to the machine's own network
    for (int fd : {original_, server_, client_})
      if (fd >= 0) close(fd);
  }

  // A listening TCP socket on 10.87.0.2 in the server's namespace.
  velmo::SOCKET ServerListener(uint16_t* port) {
    if (setns(server_, CLONE_NEWNET) != 0) return velmo::kInvalidSocket;
    nettest::Listener* l = new nettest::Listener;
    const bool ok = l->Open("10.87.0.2");
    velmo::SOCKET s = ok ? l->s : velmo::kInvalidSocket;
    if (ok) *port = l->port;
    l->s = velmo::kInvalidSocket;  // handed over
    delete l;
    (void)setns(client_, CLONE_NEWNET);
    return s;
  }

  // The server's cable in or out: its end of the pair up or down, the
  // socket on it left open.
  bool SetServerLink(bool up) { return ServerIp({"link", "set", "vs", up ? "up" : "down"}) == 0; }

 private:
  bool Fail(const std::string& why) {
    error = why;
    return false;
  }
  static int Ip(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/sbin/ip");
    return Run(args);
  }
  int ServerIp(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/nsenter", "--net=/proc/" + std::to_string(getpid()) + "/fd/" +
                                                       std::to_string(server_),
                               "/usr/sbin/ip"});
    return Run(args);
  }

  int original_ = -1, server_ = -1, client_ = -1;
  bool entered_ = false;
};

// An RFB 3.8 desktop (security None, 16 x 16) that takes any number of
// clients on the listener it is given: after the handshake and one Raw
// update it reads and acknowledges what a client sends and never answers,
// as an idle desktop does. A client that goes away is forgotten.
class QuietDesktop {
 public:
  explicit QuietDesktop(velmo::SOCKET listener) : listener_(listener) {
    thread_.Start([](void* self) { static_cast<QuietDesktop*>(self)->Run(); }, this);
  }
  ~QuietDesktop() {
    stop_ = true;
    thread_.Join();
    for (Conn& c : conns_) c.Close();
    if (listener_ != velmo::kInvalidSocket) velmo::SocketCloseHandle(listener_);
  }
  int Served() const { return served_.load(); }

 private:
  static bool Handshake(Conn& c) {
    c.silenceMs = 5000;
    return c.Send("RFB 003.008\n") && c.Recv(12).size() == 12 && c.Send(std::string("\x01\x01", 2)) &&
           c.Recv(1) == "\x01" && c.Send(wire::StrBe32(0)) && c.Recv(1).size() == 1 &&
           c.Send(sessiontest::ServerInit(16, 16, "quiet")) &&
           c.Send(std::string("\x00\x00\x00\x01", 4) + wire::StrBe16(0) + wire::StrBe16(0) + wire::StrBe16(1) +
                  wire::StrBe16(1) + wire::StrBe32(0) + std::string("\x40\x80\xC0\x00", 4));
  }
  void Run() {
    while (!stop_) {
      std::vector<velmo::SOCKET> socks = {listener_};
      for (Conn& c : conns_) socks.push_back(c.s);
      std::vector<uint8_t> ready(socks.size(), 0);
      if (velmo::SocketsWaitReadable(socks.data(), int(socks.size()), ready.data(), 20) <= 0) continue;
      for (size_t i = socks.size(); i-- > 1;) {
        if (!ready[i]) continue;
        char buf[4096];
        if (velmo::SocketRecv(conns_[i - 1].s, buf, sizeof buf) <= 0) {
          conns_[i - 1].Close();
          conns_.erase(conns_.begin() + long(i - 1));
        }
      }
      if (ready[0]) {
        Conn c;
        c.s = velmo::SocketAccept(listener_, nullptr);
        if (c.s == velmo::kInvalidSocket) continue;
        if (Handshake(c)) {
          conns_.push_back(c);
          served_++;
        } else {
          c.Close();
        }
      }
    }
  }

  velmo::SOCKET listener_;
  std::vector<Conn> conns_;
  std::atomic<bool> stop_{false};
  std::atomic<int> served_{0};
  testsupport::TestThread thread_;
};

class DeadPeerTest : public AppTest {
 public:
  void SetUp() override {
    AppTest::SetUp();
    velmo::OsTestSetMonotonicMs(0);  // the real clock: reconnection runs in real time here
  }
  // Turns the viewer's loop (sync every 20 ms) until pred holds or ms pass.
  bool TurnUntil(const std::function<bool()>& pred, int ms) {
    const uint64_t end = velmo::OsMonotonicMs() + uint64_t(ms);
    for (;;) {
      Sync();
      if (pred()) return true;
      if (velmo::OsMonotonicMs() > end) return false;
      velmo::VThread::Sleep(20);
    }
  }
  static int FrameCount() {
    VNCSessionStatus st;
    gSession->GetStatus(st);
    return st.frameCount;
  }
};

TEST_F(DeadPeerTest, PulledLinkEndsTheSessionAndItReconnects) {
  NamespacePair net;
  if (!net.Open()) {
    if (InCi()) FAIL() << net.error << " (CI=true: the tests run as root there)";
    GTEST_SKIP() << net.error;
  }
  uint16_t port = 0;
  velmo::SOCKET listener = net.ServerListener(&port);
  ASSERT_NE(listener, velmo::kInvalidSocket);
  QuietDesktop desktop(listener);

  FillForm("10.87.0.2", port);
  OnConnectClicked();
  ASSERT_TRUE(TurnUntil([] { return gSession->GetState() == Session_Connected && FrameCount() >= 1; }, 60000))
      << StatusLine();
  EXPECT_EQ(desktop.Served(), 1);

  // The cable is pulled on the server's side: nothing the client sends is
  // acknowledged any more, nothing arrives, and no reset ever comes.
  // The session gives a silent peer 30 s; the kernel's timer, which a
  // busy processor does not hold up, ends the connection then, and the
  // viewer has only to notice. Three times that leaves room for any load
  // and is still far from the system's own quarter of an hour.
  ASSERT_TRUE(net.SetServerLink(false));
  const uint64_t pulledAt = velmo::OsMonotonicMs();
  const bool noticed = TurnUntil([] { return gSession->GetState() != Session_Connected; }, 90000);
  fprintf(stderr, "%s %llu ms after the link went down\n", noticed ? "noticed" : "still connected",
          (unsigned long long)(velmo::OsMonotonicMs() - pulledAt));
  ASSERT_TRUE(noticed) << StatusLine();
  // Handled like any drop: the viewer counts down to its next attempt.
  ASSERT_TRUE(TurnUntil([] { return IsReconnectPending(); }, 10000)) << StatusLine();

  // The cable is back: the next attempt reaches the same server.
  ASSERT_TRUE(net.SetServerLink(true));
  ASSERT_TRUE(TurnUntil([&] { return desktop.Served() == 2 && gSession->GetState() == Session_Connected; }, 60000))
      << StatusLine();
  EXPECT_FALSE(IsReconnectPending());
  OnConnectClicked();  // disconnect
  EXPECT_EQ(gSession->GetState(), Session_Idle);
}

// A desktop where nothing happens: the server acknowledges the client's
// update requests and sends nothing. 45 s later, well past the session's
// 30 s socket time-outs and dead-peer time, the session is still connected
// and has never left that state.
TEST_F(DeadPeerTest, QuietServerStaysConnected) {
  nettest::Listener l;
  ASSERT_TRUE(l.Open("127.0.0.1"));
  uint16_t port = l.port;
  QuietDesktop desktop(l.s);
  l.s = velmo::kInvalidSocket;  // handed over

  FillForm("127.0.0.1", port);
  OnConnectClicked();
  ASSERT_TRUE(TurnUntil([] { return gSession->GetState() == Session_Connected && FrameCount() >= 1; }, 60000))
      << StatusLine();
  const uint64_t end = velmo::OsMonotonicMs() + 45000;
  EXPECT_FALSE(TurnUntil([] { return gSession->GetState() != Session_Connected; }, 45000)) << StatusLine();
  EXPECT_GE(velmo::OsMonotonicMs(), end);
  EXPECT_EQ(desktop.Served(), 1);
  EXPECT_EQ(FrameCount(), 1);
  OnConnectClicked();  // disconnect
}

}  // namespace
