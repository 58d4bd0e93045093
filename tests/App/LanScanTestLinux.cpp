// A whole scan inside a network namespace of its own (needs root and ip
// netns; skipped otherwise): loopback listeners on 5900 and 3389, one veth
// network with a static neighbour, so every probe stays inside the namespace.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "TestPaths.h"
#include "ShellCapture.h"

namespace {

int Shell(const std::string& cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

std::string Capture(const std::string& cmd) { return testsupport::ShellCapture(cmd); }

struct Namespace {
  std::string name;
  bool ok = false;
  explicit Namespace(const std::string& n) : name(n) {
    if (Shell("ip netns add " + name) != 0) return;
    const std::string ip = "ip -n " + name + " ";
    ok = Shell(ip + "link set lo up") == 0 && Shell(ip + "link add v23a type veth peer name v23b") == 0 &&
         Shell(ip + "addr add 10.254.23.1/24 dev v23a") == 0 && Shell(ip + "link set v23a up") == 0 &&
         Shell(ip + "link set v23b up") == 0 &&
         Shell(ip + "neigh add 10.254.23.9 lladdr 02:00:00:00:00:09 dev v23a nud permanent") == 0;
  }
  ~Namespace() { Shell("ip netns del " + name); }
};

}  // namespace

TEST(LanScan, LoopbackSeedAndOwnNetworkInsideANamespace) {
  Namespace ns("tavrix_lan_" + std::to_string(getpid()));
  if (!ns.ok) GTEST_SKIP() << "cannot build a network namespace (needs root and ip netns)";
  const std::string out =
      Capture("ip netns exec " + ns.name + " " + VELMO_BINARY_DIR + "/probe_lan_scan 127.0.0.1 listen 2>&1");
  // The loopback seed's two services, the Mac banner read.
  EXPECT_NE(out.find("result [发现·Mac] 127.0.0.1:5900|macOS 屏幕共享|RFB 003.889|1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("result [发现·RDP] 127.0.0.1:3389|Windows 远程桌面|RDP|0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("count 2\n"), std::string::npos) << out;
  // The 10.254.23.0/24 sweep ran with progress and reached the end.
  EXPECT_NE(out.find("status 正在扫描局域网 5900/3389 ("), std::string::npos) << out;
  EXPECT_NE(out.find("%) · 已发现 2 台设备\n"), std::string::npos) << out;
  EXPECT_NE(out.find("final 局域网扫描完成: 发现 2 台 5900/3389 可连接设备 (点击左侧列表即可填入)\n"),
            std::string::npos)
      << out;

  // A host name as seed and nothing listening: the end sentence of an empty scan.
  const std::string empty = Capture("ip netns exec " + ns.name + " " + VELMO_BINARY_DIR + "/probe_lan_scan nohost 2>&1");
  EXPECT_NE(empty.find("final 局域网扫描完成: 未发现开启 5900 (VNC) 或 3389 (RDP) 的设备\n"), std::string::npos)
      << empty;
  EXPECT_NE(empty.find("count 0\n"), std::string::npos) << empty;
}
