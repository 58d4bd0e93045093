#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VNCAppOptions.h"

using tavrix::VNCCommandLine;
using velmo::VString;

namespace {

std::string S(const VString& s) { return std::string(s.Data(), (size_t)s.Length()); }

struct Parsed {
  bool selfTest, aboutShot;
  std::string shot, host;
  int port;
  std::string user, pass;
};

Parsed Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "tavrix");
  VNCCommandLine c;
  tavrix::ParseCommandLine((int)args.size(), const_cast<char**>(args.data()), c);
  return {c.selfTest, c.aboutShot, S(c.shotPath), S(c.connectHost), c.connectPort, S(c.user), S(c.password)};
}

}  // namespace

TEST(AppOptions, CommandLineTable) {
  struct Row {
    std::vector<const char*> args;
    Parsed want;
  } rows[] = {
      {{}, {false, false, "", "", 5900, "", ""}},
      {{"--selftest"}, {true, false, "", "", 5900, "", ""}},
      {{"--shot", "a.png"}, {false, false, "a.png", "", 5900, "", ""}},
      {{"--about-shot", "b.png"}, {false, true, "b.png", "", 5900, "", ""}},
      {{"--about-shot", "b.png", "--shot", "c.png"}, {false, true, "c.png", "", 5900, "", ""}},
      // A value is never scanned as an option.
      {{"--shot", "--selftest"}, {false, false, "--selftest", "", 5900, "", ""}},
      {{"--connect", "10.0.0.2", "5901", "--user", "u", "--pass", "p w"}, {false, false, "", "10.0.0.2", 5901, "u", "p w"}},
      // --connect without its port is ignored entirely.
      {{"--connect", "10.0.0.2"}, {false, false, "", "", 5900, "", ""}},
      {{"--connect", "h", "x"}, {false, false, "", "h", 0, "", ""}},
      {{"--user"}, {false, false, "", "", 5900, "", ""}},
      {{"--pass", "a", "--pass", "b"}, {false, false, "", "", 5900, "", "b"}},
      {{"stray", "--selftest", "--unknown"}, {true, false, "", "", 5900, "", ""}},
      {{"--selftest", "--connect", "h", "1"}, {true, false, "", "h", 1, "", ""}},
  };
  for (const Row& r : rows) {
    Parsed p = Parse(r.args);
    std::string joined;
    for (const char* a : r.args) joined += std::string(a) + " ";
    EXPECT_EQ(p.selfTest, r.want.selfTest) << joined;
    EXPECT_EQ(p.aboutShot, r.want.aboutShot) << joined;
    EXPECT_EQ(p.shot, r.want.shot) << joined;
    EXPECT_EQ(p.host, r.want.host) << joined;
    EXPECT_EQ(p.port, r.want.port) << joined;
    EXPECT_EQ(p.user, r.want.user) << joined;
    EXPECT_EQ(p.pass, r.want.pass) << joined;
  }
}

TEST(AppOptions, ConfigFolderChoice) {
  const VString st("/tmp/TAVRIX_selftest_1_abcdef01/"), exe("/opt/tavrix/"), local("/home/u/.config/");
  EXPECT_EQ(S(tavrix::ConfigFolderFor(st, exe, true, local)), "/tmp/TAVRIX_selftest_1_abcdef01/TAVRIX_Config");
  EXPECT_EQ(S(tavrix::ConfigFolderFor(VString(), exe, true, local)), "/opt/tavrix/TAVRIX_Config");
  EXPECT_EQ(S(tavrix::ConfigFolderFor(VString(), exe, false, local)), "/home/u/.config/Corvane/TAVRIX");
  EXPECT_EQ(S(tavrix::ConfigFolderFor(VString(), VString(), false, VString())), "");
}

TEST(AppOptions, SelfTestPasswordIsFreshHex) {
  std::string a = S(tavrix::MakeSelfTestPassword()), b = S(tavrix::MakeSelfTestPassword());
  ASSERT_EQ(a.size(), 16u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}
