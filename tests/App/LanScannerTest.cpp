#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "TestThread.h"
#include "VLanguage.h"
#include "VNCLanScanner.h"
#include "VSocket.h"

using tavrix::LanHostEntry;
using velmo::VArpEntry;
using velmo::VLocalIpv4Address;
using velmo::VString;

namespace {

std::string S(const VString& s) { return std::string(s.Data(), (size_t)s.Length()); }

uint32_t Ip(int a, int b, int c, int d) { return (uint32_t(a) << 24) | (uint32_t(b) << 16) | (uint32_t(c) << 8) | d; }

// The tables give addresses in network order.
uint32_t Net(uint32_t host) {
  uint32_t v;
  uint8_t* p = reinterpret_cast<uint8_t*>(&v);
  p[0] = host >> 24;
  p[1] = host >> 16;
  p[2] = host >> 8;
  p[3] = host;
  return v;
}

VLocalIpv4Address Local(uint32_t ip, bool loopback = false) {
  VLocalIpv4Address a{};
  a.address = Net(ip);
  a.mask = Net(0xFFFFFF00u);
  a.isLoopback = loopback;
  return a;
}

VArpEntry Arp(uint32_t ip) {
  VArpEntry e{};
  e.ipv4 = Net(ip);
  e.type = 3;
  return e;
}

std::vector<uint32_t> Build(const char* seed, std::vector<VLocalIpv4Address> locals, std::vector<VArpEntry> arp,
                            bool* loopback = nullptr) {
  std::vector<uint32_t> t(tavrix::kMaxLanTargets);
  int n = tavrix::BuildLanTargets(seed, locals.data(), (int)locals.size(), arp.data(), (int)arp.size(), t.data(),
                                 (int)t.size(), loopback);
  t.resize((size_t)n);
  return t;
}

bool InSubnet(const std::vector<uint32_t>& t, uint32_t net) {
  for (uint32_t ip : t)
    if ((ip & 0xFFFFFF00u) == net) return true;
  return false;
}

}  // namespace

TEST(LanScanner, TargetLists) {
  bool loop = false;
  // Loopback seed: probed on its own, nothing else without local networks.
  EXPECT_TRUE(Build("127.0.0.1", {}, {}, &loop).empty());
  EXPECT_TRUE(loop);
  EXPECT_TRUE(Build("my-mac.local", {}, {}, &loop).empty());
  EXPECT_FALSE(loop);
  EXPECT_TRUE(Build("", {}, {}).empty());

  // A private seed is swept even without an interface in its network.
  auto t = Build("192.168.5.20", {}, {});
  ASSERT_EQ(t.size(), 254u);
  EXPECT_EQ(t[0], Ip(192, 168, 5, 20));
  EXPECT_EQ(t[1], Ip(192, 168, 5, 1));
  EXPECT_EQ(std::set<uint32_t>(t.begin(), t.end()).size(), t.size());

  // A public seed is probed but not swept.
  t = Build("8.8.8.8", {}, {});
  ASSERT_EQ(t.size(), 1u);
  // Network and broadcast addresses are not hosts; a private one still names its network.
  t = Build("10.1.2.255", {}, {});
  EXPECT_EQ(t.size(), 254u);
  EXPECT_EQ(t[0], Ip(10, 1, 2, 1));

  // Interfaces: 192.168 first, then 10 and 172.16-31; loopback and public
  // ones skipped; only the first two candidate networks are swept.
  t = Build(nullptr,
            {Local(Ip(10, 0, 0, 5)), Local(Ip(127, 0, 0, 1), true), Local(Ip(172, 20, 3, 4)), Local(Ip(8, 8, 4, 4)),
             Local(Ip(192, 168, 1, 7))},
            {});
  ASSERT_GE(t.size(), 3u);
  EXPECT_EQ(t[0], Ip(192, 168, 1, 7));
  EXPECT_EQ(t[1], Ip(10, 0, 0, 5));
  EXPECT_EQ(t[2], Ip(172, 20, 3, 4));
  EXPECT_EQ(t.size(), 3u + 253 + 253);
  EXPECT_TRUE(InSubnet({t.begin() + 3, t.end()}, Ip(192, 168, 1, 0)));
  EXPECT_TRUE(InSubnet({t.begin() + 3, t.end()}, Ip(10, 0, 0, 0)));
  EXPECT_FALSE(InSubnet({t.begin() + 3, t.end()}, Ip(172, 20, 3, 0)));
  EXPECT_FALSE(InSubnet(t, Ip(8, 8, 4, 0)));

  // ARP rows: private usable hosts only, before the sweep; the list stops at 512.
  std::vector<VArpEntry> arp = {Arp(Ip(8, 8, 8, 8)), Arp(Ip(127, 0, 0, 9)), Arp(Ip(10, 9, 9, 255)),
                                Arp(Ip(172, 32, 0, 1))};
  for (int i = 1; i <= 10; i++) arp.push_back(Arp(Ip(10, 9, 9, i)));
  t = Build("192.168.5.20", {Local(Ip(192, 168, 1, 7)), Local(Ip(10, 0, 0, 5))}, arp);
  ASSERT_EQ(t.size(), 512u);
  EXPECT_EQ(t[3], Ip(10, 9, 9, 1));
  EXPECT_EQ(t[12], Ip(10, 9, 9, 10));
  EXPECT_EQ(t[13], Ip(192, 168, 5, 1));
  EXPECT_FALSE(InSubnet(t, Ip(172, 32, 0, 0)));
  int inThird = 0;
  for (uint32_t ip : t) inThird += (ip & 0xFFFFFF00u) == Ip(10, 0, 0, 0);
  EXPECT_EQ(inThird, 1);  // the interface address itself; its network is the third candidate
}

TEST(LanScanner, ResultsAreUniqueAndBounded) {
  tavrix::LanScanner s;
  int gen = 0;
  EXPECT_EQ(s.GetResults(nullptr, 0, &gen), 0);
  EXPECT_EQ(gen, 1);
  for (int i = 0; i < 70; i++) {
    LanHostEntry e;
    e.address.Format("10.0.0.%d", i);
    e.port = 5900;
    s.AddResult(e);
    s.AddResult(e);  // same address and port: ignored
    if (i == 0) {
      e.port = 3389;  // the other port is its own row
      s.AddResult(e);
    }
  }
  EXPECT_EQ(s.GetResults(nullptr, 0, nullptr), tavrix::kMaxLanResults);
  EXPECT_EQ(s.Generation(), 1 + tavrix::kMaxLanResults);
  std::vector<LanHostEntry> out(10);
  EXPECT_EQ(s.GetResults(out.data(), 10, &gen), 10);
  EXPECT_EQ(S(out[0].address), "10.0.0.0");
  EXPECT_EQ(out[1].port, 3389);
  EXPECT_EQ(S(out[2].address), "10.0.0.1");
}

namespace {

struct Server {
  velmo::VSocket listener;
  const char* banner = nullptr;
  int connections = 0;
  static void Run(void* arg) {
    Server* self = static_cast<Server*>(arg);
    for (int i = 0; i < self->connections; i++) {
      velmo::SOCKET h = self->listener.Accept(nullptr);
      if (h == velmo::kInvalidSocket) return;
      velmo::VSocket peer(h);
      // A banner that does not go out shows in what the prober reports.
      if (self->banner) (void)peer.WriteAll(self->banner, (int)strlen(self->banner));
      // Keep the connection open past the prober's banner wait: whether the
      // read ends by the prober closing or by the time-out does not matter.
      char sink[16];
      peer.SetTimeout(1000);
      (void)peer.ReadSome(sink, sizeof sink);
    }
  }
  int Port() {
    velmo::VNetAddress a;
    EXPECT_TRUE(velmo::SocketGetLocalAddress(listener.GetHandle(), &a));
    return a.port;
  }
};

}  // namespace

TEST(LanScanner, ProbeServiceReadsTheBanner) {
  velmo::SetLanguage(velmo::Language_Chinese);
  struct Case {
    const char* banner;
    bool mac;
    const char* version;
    const char* label;
    const char* tag;
  } cases[] = {
      {"RFB 003.889\n", true, "RFB 003.889", "macOS 屏幕共享", "发现·Mac"},
      {"RFB 003.008\n", false, "RFB 003.008", "VNC 远程桌面", "发现·VNC"},
      {nullptr, false, "", "VNC 远程桌面", "发现·VNC"},  // no banner within 250 ms
      {"HTTP/1.1 200 OK\r\n", false, "", "VNC 远程桌面", "发现·VNC"},
  };
  for (const Case& c : cases) {
    Server server;
    server.banner = c.banner;
    server.connections = 1;
    ASSERT_TRUE(server.listener.Bind("127.0.0.1", 0));
    ASSERT_TRUE(server.listener.Listen(4));
    const int port = server.Port();
    testsupport::TestThread thread;
    ASSERT_TRUE(thread.Start(&Server::Run, &server));
    LanHostEntry e;
    ASSERT_TRUE(tavrix::ProbeService(VString("127.0.0.1"), port, 500, &e, nullptr));
    thread.Join();
    EXPECT_EQ(e.isMac, c.mac);
    EXPECT_FALSE(e.isRdp);
    EXPECT_EQ(S(e.versionText), c.version);
    EXPECT_EQ(S(e.label), c.label);
    EXPECT_EQ(S(e.detail), "[" + std::string(c.tag) + "] 127.0.0.1:" + std::to_string(port));
  }
  // Refused, cancelled and bad arguments.
  velmo::VSocket probe;
  ASSERT_TRUE(probe.Bind("127.0.0.1", 0));
  velmo::VNetAddress a;
  ASSERT_TRUE(velmo::SocketGetLocalAddress(probe.GetHandle(), &a));
  probe.Close();  // nothing listens there now
  EXPECT_FALSE(tavrix::ProbeService(VString("127.0.0.1"), a.port, 300, nullptr, nullptr));
  const uint8_t cancelled = 1;
  EXPECT_FALSE(tavrix::ProbeService(VString("127.0.0.1"), 5900, 300, nullptr, &cancelled));
  EXPECT_FALSE(tavrix::ProbeService(VString(""), 5900, 300, nullptr, nullptr));
  EXPECT_FALSE(tavrix::ProbeService(VString("127.0.0.1"), 0, 300, nullptr, nullptr));
  EXPECT_FALSE(tavrix::ProbeService(VString("127.0.0.1"), 65536, 300, nullptr, nullptr));
  // English labels through the translation table are covered by the text table's test.
  LanHostEntry rdp;
  rdp.address = "10.0.0.9";
  rdp.port = 3389;
  tavrix::DescribeLanHost(rdp);
  EXPECT_TRUE(rdp.isRdp);
  EXPECT_EQ(S(rdp.label), "Windows 远程桌面");
  EXPECT_EQ(S(rdp.detail), "[发现·RDP] 10.0.0.9:3389");
  velmo::SetLanguage(velmo::Language_Auto);
}
