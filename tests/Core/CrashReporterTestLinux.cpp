// The Linux report's module offsets name real code: addr2line on the faulting
// frame's offset in the probe gives the function that faulted.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TestPaths.h"
#include "ShellCapture.h"
#include "TestProcess.h"
#include "VFile.h"
#include "VRuntime.h"

using namespace velmo;

namespace {

const std::string kProbe = std::string(VELMO_BINARY_DIR) + "/probe_crash_child";

TEST(CrashReporterLinux, ModuleOffsetNamesTheFaultingFunction) {
  if (system("command -v addr2line >/dev/null 2>&1") != 0) GTEST_SKIP() << "addr2line is not installed";
  char tmpl[] = "/tmp/velmo-crash-a2l-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  for (const char* kind : {"write", "div", "thread-overflow"}) {
    SCOPED_TRACE(kind);
    auto r = testsupport::RunProcess(kProbe, {dir, kind});
    ASSERT_TRUE(r.started);
    VBytes b = ReadFileAll(VString((dir + "/TAVRIX/crash_latest.log").c_str()));
    std::string report(reinterpret_cast<const char*>(b.Data()), b.Size());
    // "Fault Mod  : probe_crash_child+0x..." for faults with a context;
    // otherwise the first frame in the probe.
    std::string offset;
    size_t at = report.find("Fault Mod  : probe_crash_child+0x");
    if (at != std::string::npos) {
      size_t start = at + std::string("Fault Mod  : probe_crash_child+").size();
      offset = report.substr(start, report.find('\n', start) - start);
    }
    ASSERT_FALSE(offset.empty()) << report;
    std::string fn = testsupport::ShellCapture("addr2line -f -C -e " + kProbe + " " + offset + " | head -n 1");
    const char* want = std::string(kind) == "thread-overflow" ? "Recurse" : "FaultingFunction";
    EXPECT_NE(fn.find(want), std::string::npos) << fn << report;
    // Every frame in the probe resolves to a named function.
    size_t pos = 0;
    int frames = 0;
    while ((pos = report.find("(probe_crash_child+0x", pos)) != std::string::npos) {
      size_t start = pos + std::string("(probe_crash_child+").size();
      std::string off = report.substr(start, report.find(')', start) - start);
      std::string name = testsupport::ShellCapture("addr2line -f -e " + kProbe + " " + off + " | head -n 1");
      EXPECT_EQ(name.find("??"), std::string::npos) << off;
      pos = start;
      ++frames;
    }
    EXPECT_GT(frames, 0);
    unlink((dir + "/TAVRIX/crash_latest.log").c_str());
  }
  system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
