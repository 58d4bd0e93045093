#include <gtest/gtest.h>
// libstdc++'s <regex> trips -Wmaybe-uninitialized at -O1.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <string>
#include <vector>
#include "VFile.h"
#include "VLog.h"
#include "VOsLayer.h"

using velmo::LogLevel;
using velmo::VString;

namespace {

std::vector<std::string> gLines;
int gNested = 0;

void Capture(LogLevel, const char* line, int length) { gLines.emplace_back(line, (size_t)length); }

void CaptureAndNest(LogLevel level, const char* line, int length) {
  Capture(level, line, length);
  gNested++;
  velmo::VLog(velmo::Log_Error, "nested", __FILE__, __LINE__, "from inside a sink");
}

// Console off, the hook on, built-in level and rotation.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gLines.clear();
    velmo::VLogTestConfig c = {velmo::Log_Info, 0, 10485760, false};
    ASSERT_TRUE(velmo::LogTestConfigure(&c, nullptr));
    velmo::LogTestSetSinkHook(Capture);
  }
  void TearDown() override {
    velmo::LogTestSetSinkHook(nullptr);
    velmo::LogTestConfigure(nullptr, nullptr);
  }
};

std::string Line(LogLevel level, const char* tag, const char* file, int line, const char* message) {
  char buf[2048];
  int n = velmo::LogFormatLine(buf, sizeof buf, level, tag, file, line, message);
  EXPECT_EQ((size_t)n, strlen(buf));
  return std::string(buf, (size_t)n);
}

}  // namespace

TEST_F(LogTest, LineFormat) {
  velmo::VLog(velmo::Log_Info, "TAVRIX", "C:\\src\\app/VNCAppMain.cpp", 42, "version %s (%d)", "0.1.0", 7);
  ASSERT_EQ(gLines.size(), 1u);
  std::regex re(R"(^\[([01][0-9]|2[0-3]):[0-5][0-9]:[0-6][0-9]\.[0-9]{3}\]\[T:[0-9]+\]\[I\]\[TAVRIX\] version 0\.1\.0 \(7\) \(VNCAppMain\.cpp:42\)\n$)");
  EXPECT_TRUE(std::regex_match(gLines[0], re)) << gLines[0];
}

TEST_F(LogTest, LevelsBelowMinimumAndOutOfRangeAreDropped) {
  velmo::VLog(velmo::Log_Debug, "t", "f", 1, "debug");
  velmo::VLog(velmo::Log_Trace, "t", "f", 1, "trace");
  velmo::VLog((LogLevel)-1, "t", "f", 1, "negative");
  velmo::VLog((LogLevel)6, "t", "f", 1, "six");
  EXPECT_TRUE(gLines.empty());
  const char letters[] = "IWEF";
  for (int l = 2; l <= 5; l++) velmo::VLog((LogLevel)l, nullptr, "f", 1, "x");
  ASSERT_EQ(gLines.size(), 4u);
  for (int i = 0; i < 4; i++) EXPECT_EQ(gLines[i].substr(gLines[i].find("][", 14) + 2, 3), std::string(1, letters[i]) + "] ");
}

TEST(LogFormat, TagFileAndLineVariants) {
  std::string a = Line(velmo::Log_Warn, nullptr, nullptr, -17, "m");
  EXPECT_NE(a.find("][W] m (:-17)\n"), std::string::npos) << a;
  std::string b = Line(velmo::Log_Warn, "", "/a/b/c.cpp", 0, nullptr);
  EXPECT_NE(b.find("][W]  (c.cpp:0)\n"), std::string::npos) << b;
  std::string c = Line(velmo::Log_Fatal, "VTest", "x\\y.cpp", 2147483647, "two\nlines");
  EXPECT_NE(c.find("][F][VTest] two\nlines (y.cpp:2147483647)\n"), std::string::npos) << c;
  std::string d = Line(velmo::Log_Info, "t", "f.cpp", -2147483647 - 1, "m");
  EXPECT_NE(d.find("(f.cpp:-2147483648)\n"), std::string::npos) << d;
}

TEST(LogFormat, CutLinesEndWithOneLineBreak) {
  std::string msg(3000, 'x');
  std::string line = Line(velmo::Log_Info, "T", "f.cpp", 1, msg.c_str());
  EXPECT_EQ(line.size(), 2047u);
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(line[line.size() - 2], 'x');
  char small[8];
  EXPECT_EQ(velmo::LogFormatLine(small, 8, velmo::Log_Info, "T", "f", 1, "m"), 7);
  EXPECT_EQ(std::string(small), "[" + std::string(small + 1, 5) + "\n");
  EXPECT_EQ(velmo::LogFormatLine(small, 1, velmo::Log_Info, "T", "f", 1, "m"), 0);
  EXPECT_EQ(small[0], 0);
  EXPECT_EQ(velmo::LogFormatLine(small, 2, velmo::Log_Info, "T", "f", 1, "m"), 1);
  EXPECT_EQ(std::string(small), "\n");
  EXPECT_EQ(velmo::LogFormatLine(nullptr, 100, velmo::Log_Info, "T", "f", 1, "m"), 0);
  EXPECT_EQ(velmo::LogFormatLine(small, 0, velmo::Log_Info, "T", "f", 1, "m"), 0);
}

TEST_F(LogTest, LongMessageThroughVLog) {
  std::string msg(3000, 'y');
  velmo::VLog(velmo::Log_Info, "T", __FILE__, __LINE__, "%s", msg.c_str());
  ASSERT_EQ(gLines.size(), 1u);
  EXPECT_EQ(gLines[0].size(), 2047u);
  EXPECT_EQ(gLines[0].back(), '\n');
  // A message of exactly 1023 characters still uses the stack buffer; 1024 the heap.
  for (size_t n : {1023u, 1024u, 1025u}) {
    gLines.clear();
    std::string m(n, 'z');
    velmo::VLog(velmo::Log_Info, "T", "f", 1, "%s", m.c_str());
    ASSERT_EQ(gLines.size(), 1u);
    EXPECT_NE(gLines[0].find(m + " (f:1)\n"), std::string::npos);
  }
}

TEST_F(LogTest, NestedCallWritesNothing) {
  velmo::LogTestSetSinkHook(CaptureAndNest);
  gNested = 0;
  velmo::VLog(velmo::Log_Warn, "outer", "f", 1, "outer line");
  EXPECT_EQ(gNested, 1);
  ASSERT_EQ(gLines.size(), 1u);
  EXPECT_NE(gLines[0].find("outer line"), std::string::npos);
}

TEST(LogFile, RotationKeepsFiveFiles) {
  uint32_t r = 0;
  ASSERT_TRUE(velmo::OsRandomFill(&r, 4));
  std::string dir = std::string(velmo::GetTempDir().Data()) + "velmo-log-" + std::to_string(r) + "/";
  ASSERT_TRUE(velmo::EnsureDirectory(VString(dir.c_str())));
  std::string path = dir + "app.log";
  velmo::VLogTestConfig c = {velmo::Log_Info, 2, 300, false};
  ASSERT_TRUE(velmo::LogTestConfigure(&c, path.c_str()));
  // Each line is about 60 bytes: five lines fill a file past 300 bytes.
  for (int i = 0; i < 40; i++) velmo::VLog(velmo::Log_Info, "rot", "f.cpp", i, "line %02d", i);
  velmo::VLog(velmo::Log_Error, "rot", "f.cpp", 99, "last");  // also flushes
  velmo::LogTestConfigure(nullptr, nullptr);  // closes the file
  auto read = [](const std::string& p) {
    velmo::VBytes b = velmo::ReadFileAll(VString(p.c_str()));
    return std::string((const char*)b.Data(), b.Size());
  };
  std::string live = read(path);
  EXPECT_NE(live.find("last"), std::string::npos);
  EXPECT_EQ(live.find("line 00"), std::string::npos);
  int previousFirst = 1000;
  for (int n = 1; n <= 4; n++) {
    std::string old = read(path + "." + std::to_string(n));
    ASSERT_FALSE(old.empty()) << n;
    EXPECT_GE(old.size(), 300u);
    // Older files hold older lines: their first line number goes down.
    size_t at = old.find("line ");
    ASSERT_NE(at, std::string::npos);
    int first = std::stoi(old.substr(at + 5, 2));
    EXPECT_LT(first, previousFirst);
    previousFirst = first;
  }
  EXPECT_FALSE(velmo::PathExists(VString((path + ".5").c_str())));
  EXPECT_TRUE(velmo::PathExists(VString((path + ".4").c_str())));
  for (const char* s : {"", ".1", ".2", ".3", ".4"}) EXPECT_TRUE(velmo::DeleteFilePath(VString((path + s).c_str()))) << s;
  EXPECT_TRUE(velmo::RemoveDirectoryPath(VString(dir.c_str())));
}
