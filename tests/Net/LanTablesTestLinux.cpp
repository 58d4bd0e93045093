// The LAN tables inside a network namespace of the test's own: a veth pair
// with both ends in the namespace, one address and one static neighbour, so
// nothing is ever sent. Needs root (ip netns); skipped otherwise.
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

}  // namespace

TEST(LanTables, InsideOwnNamespace) {
  std::string ns = "ns17_" + std::to_string(getpid());
  if (Shell("ip netns add " + ns) != 0) GTEST_SKIP() << "cannot create a network namespace (needs root and ip netns)";
  std::string n = "ip -n " + ns + " ";
  bool setUp = Shell(n + "link add v17a type veth peer name v17b") == 0 &&
               Shell(n + "addr add 10.254.17.1/24 dev v17a") == 0 && Shell(n + "link set v17a up") == 0 &&
               Shell(n + "neigh add 10.254.17.9 lladdr 02:00:00:00:00:09 dev v17a nud permanent") == 0;
  std::string out;
  if (setUp) out = Capture("ip netns exec " + ns + " " + VELMO_BINARY_DIR + "/probe_net_lan_tables");
  Shell("ip netns del " + ns);
  if (!setUp) GTEST_SKIP() << "cannot build the veth pair in the namespace";
  EXPECT_NE(out.find("addr 10.254.17.1 255.255.255.0 if="), std::string::npos) << out;
  EXPECT_NE(out.find("arp 10.254.17.9 02:00:00:00:00:09 if="), std::string::npos) << out;
  size_t at = out.find("arp 10.254.17.9");
  ASSERT_NE(at, std::string::npos);
  std::string row = out.substr(at, out.find('\n', at) - at);
  EXPECT_NE(row.find(" type=4 flag=0"), std::string::npos) << row;
  // Only the namespace's own rows: no host address or neighbour leaks in.
  EXPECT_EQ(out.find("arp ", at + 1), std::string::npos) << out;
}
