// The built viewer scanning a network of its own and connecting to what it
// found, driven as a user drives it: the scan button, a click on the found
// host's row, Enter. Needs root and ip netns (skipped otherwise). The viewer
// runs in namespace A (10.77.5.1/24) on a private Xvfb, reached through the
// server's filesystem socket; namespace B, the other end of a veth pair,
// holds TigerVNC's Xvnc on 10.77.5.20:5900 and a listener on 10.77.5.21:5900
// that answers with a macOS banner. The oracle is Xvnc's own log: a client
// that got as far as sending its pixel format.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TestPaths.h"
#include "UnixHost.h"
#include "ViewerLoopCounts.h"

namespace {

using unixhost::Child;
using unixhost::Quote;
using unixhost::ReadFile;
using unixhost::SleepMs;
using unixhost::WaitUntil;

std::string Sh(const std::string& script) {
  std::string out = unixhost::Shell(script);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

bool Ok(const std::string& cmd) { return Sh(cmd + " >/dev/null 2>&1 && echo y") == "y"; }

bool Have(const char* program) { return Ok(std::string("command -v ") + program); }

// Namespaces A and B joined by a veth pair; removed (with the pair) on exit.
struct Network {
  std::string a, b;
  bool ok = false;
  explicit Network(const std::string& tag) : a("tavrix_lva_" + tag), b("tavrix_lvb_" + tag) {
    if (!Ok("ip netns add " + a)) return;
    if (!Ok("ip netns add " + b)) return;
    const std::string ia = "ip -n " + a + " ", ib = "ip -n " + b + " ";
    ok = Ok(ia + "link set lo up") && Ok(ib + "link set lo up") &&
         Ok(ia + "link add lva type veth peer name lvb") && Ok(ia + "link set lvb netns " + b) &&
         Ok(ia + "addr add 10.77.5.1/24 dev lva") && Ok(ib + "addr add 10.77.5.20/24 dev lvb") &&
         Ok(ib + "addr add 10.77.5.21/24 dev lvb") && Ok(ia + "link set lva up") && Ok(ib + "link set lvb up");
  }
  ~Network() {
    Ok("ip netns del " + a);
    Ok("ip netns del " + b);
  }
};

// Whether namespace ns has a listener on address:port.
bool ListeningIn(const std::string& ns, const std::string& address, int port) {
  return Sh("ip netns exec " + ns + " ss -Hltn 2>/dev/null | grep -c " + Quote(address + ":" + std::to_string(port))) !=
         "0";
}

// RFB clients of the Xvnc whose log is at path that sent their pixel format.
int XvncClients(const std::string& log) {
  const std::string text = ReadFile(log);
  int n = 0;
  for (size_t i = 0; (i = text.find("Client pixel format", i)) != std::string::npos; ++i) ++n;
  return n;
}

TEST(LanViewer, ScanFindsTheServerAndItsRowConnects) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
  for (const char* p : {"ip", "ss", "Xvfb", "Xvnc", "xdotool", "python3"})
    if (!Have(p)) GTEST_SKIP() << "missing " << p;
  if (access((std::string(VELMO_BINARY_DIR) + "/tavrix").c_str(), X_OK) != 0) GTEST_SKIP() << "the viewer is not built";

  struct Scratch {
    std::string dir = unixhost::TempDir("tavrix-lanview");
    ~Scratch() { unixhost::RemoveTree(dir); }
  } scratch;
  const std::string& dir = scratch.dir;
  ASSERT_FALSE(dir.empty());
  Sh("mkdir -p " + Quote(dir + "/home") + " " + Quote(dir + "/xdg") + " " + Quote(dir + "/tmp") + " && cp " +
     Quote(std::string(VELMO_BINARY_DIR) + "/tavrix") + " " + Quote(dir + "/tavrix"));
  {
    Network net(std::to_string(getpid()));
    if (!net.ok) GTEST_SKIP() << "cannot build the network namespaces (ip netns, veth)";

    // The viewer's X server in this namespace; its filesystem socket is
    // reachable from A, which has no abstract socket of it.
    Child xvfb;
    const std::string display =
        unixhost::StartXServer(xvfb, {"Xvfb", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, dir);
    ASSERT_FALSE(display.empty());

    const std::string xvncLog = dir + "/xvnc.log";
    Child xvnc, banner, viewer;
    // Xvnc's display number is picked by hand: from inside B it sees none of
    // the abstract sockets of this namespace's servers, so -displayfd could
    // pick a number in use here and take over its filesystem socket.
    const std::string xvncDisplay = ":" + std::to_string(700 + getpid() % 200);
    ASSERT_TRUE(xvnc.Start({"ip", "netns", "exec", net.b, "sh", "-c",
                            "exec Xvnc " + xvncDisplay + " -geometry 800x600 -rfbport 5900 -interface "
                            "10.77.5.20 -SecurityTypes None -nolisten tcp -Log '*:stderr:100' 2>>" +
                                Quote(xvncLog)}));
    const char* script =
        "import socket\n"
        "s = socket.socket()\n"
        "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
        "s.bind(('10.77.5.21', 5900))\n"
        "s.listen(16)\n"
        "while True:\n"
        "    c, _ = s.accept()\n"
        "    try:\n"
        "        c.sendall(b'RFB 003.889\\n')\n"
        "    except OSError:\n"
        "        pass\n"
        "    c.close()\n";
    ASSERT_TRUE(banner.Start({"ip", "netns", "exec", net.b, "python3", "-c", script}));
    ASSERT_TRUE(WaitUntil([&] { return ListeningIn(net.b, "10.77.5.20", 5900); }, 60000)) << ReadFile(xvncLog);
    ASSERT_TRUE(WaitUntil([&] { return ListeningIn(net.b, "10.77.5.21", 5900); }, 60000));

    // The viewer in A, with a configuration of its own (no saved hosts, so
    // the scan's rows come first in the list).
    viewer.pid = unixhost::Spawn(
        "ip netns exec " + net.a + " env DISPLAY=" + display + " HOME=" + Quote(dir + "/home") +
            " XDG_CONFIG_HOME=" + Quote(dir + "/xdg") + " TMPDIR=" + Quote(dir + "/tmp") +
            " ASAN_OPTIONS=detect_leaks=0 " + viewercounts::kVariable + "=" + Quote(dir + "/loop-counts.txt") + " " +
            Quote(dir + "/tavrix"),
        "", dir + "/log.txt");
    ASSERT_GT(viewer.pid, 0);
    const std::string x = "DISPLAY=" + display + " ";
    const std::string wid =
        Sh(x + "timeout 60 xdotool search --sync --onlyvisible --name 'VNC / RDP' 2>/dev/null | head -n 1");
    ASSERT_FALSE(wid.empty()) << display << "\n" << ReadFile(dir + "/log.txt");
    // Painted: the toolbar is laid out where the click goes.
    ASSERT_TRUE(viewercounts::PaintedAgain(dir + "/loop-counts.txt")) << ReadFile(dir + "/log.txt");

    // The toolbar's scan button with an empty host field: the sweep of the
    // veth's /24 (16 hosts a round, 150 ms each). Its probe of 10.77.5.20
    // shows in Xvnc's log; the sweep ends within a few seconds after it.
    // The pointer keeps moving so the main loop turns and the list refreshes.
    Sh(x + "xdotool mousemove --window " + wid + " 78 58 click 1");
    int turn = 0;
    auto moveFor = [&](int ms) {
      for (int waited = 0; waited < ms; waited += 250, ++turn) {
        Sh(x + "xdotool mousemove --window " + wid + " " + std::to_string(700 + turn % 40) + " 300");
        SleepMs(250);
      }
    };
    EXPECT_TRUE(WaitUntil([&] {
      moveFor(250);
      return ReadFile(xvncLog).find("Connections: accepted") != std::string::npos;
    }, 15000)) << ReadFile(xvncLog);
    moveFor(5000);
    EXPECT_EQ(XvncClients(xvncLog), 0) << "the scan itself must not get as far as a pixel format";

    // Row 0 is 10.77.5.20 (swept in address order, .21 next); a click fills
    // the form and focuses the password field, where Enter connects.
    Sh(x + "xdotool mousemove --window " + wid + " 122 140 click 1; sleep 0.5; " + x + "xdotool key Return");
    EXPECT_TRUE(WaitUntil([&] { return XvncClients(xvncLog) >= 1; }, 15000))
        << ReadFile(xvncLog) << "\n--- viewer\n"
        << ReadFile(dir + "/log.txt");

    viewer.Stop();
    banner.Stop();
    xvnc.Stop();
    xvfb.Stop();
  }
}

}  // namespace
