// The crash reporter in child processes: one report per fault kind, its
// sections, redacted breadcrumbs 9-40, and minidumps only when enabled.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "TestPaths.h"
#include "TestProcess.h"
#include "TACrash.h"
#include "VDirWalk.h"
#include "VFile.h"
#include "VOsLayer.h"
#include "VRuntime.h"

using namespace velmo;

namespace {

const std::string kProbe = std::string(VELMO_BINARY_DIR) + "/probe_crash_child";

VString MakeTemp() {
  for (int i = 0; i < 100; i++) {
    uint8_t r[4];
    EXPECT_TRUE(OsRandomFill(r, 4));
    char name[64];
    velmo::snprintf(name, sizeof name, "velmo-crash-%02x%02x%02x%02x", r[0], r[1], r[2], r[3]);
    VString p = PathJoin(GetTempDir(), VString(name));
    if (OsCreateDirectory(p.Data())) return p;
  }
  return VString();
}

std::string ReadAll(const VString& path) {
  VBytes b = ReadFileAll(path);
  return std::string(reinterpret_cast<const char*>(b.Data()), b.Size());
}

struct Outcome {
  std::string latest;
  int reports = 0;
  int dumps = 0;
  std::string anyDump;
};

bool CountFiles(const WalkEntry* e, void* data) {
  Outcome* o = static_cast<Outcome*>(data);
  std::string name = e->name;
  if (name.size() > 4 && name.substr(name.size() - 4) == ".log" && name.rfind("crash-", 0) == 0) o->reports++;
  if (name.size() > 4 && name.substr(name.size() - 4) == ".dmp") {
    o->dumps++;
    o->anyDump = e->path;
  }
  return true;
}

Outcome RunChild(const char* kind, bool dump, const VString& dir) {
  std::vector<std::string> args = {dir.Data(), kind};
  if (dump) args.push_back("dump");
  auto r = testsupport::RunProcess(kProbe, args);
  EXPECT_TRUE(r.started) << kind << ": " << r.startFailure;
  EXPECT_TRUE(r.signaled || r.exitCode != 0) << kind;
  Outcome o;
  o.latest = ReadAll(PathJoin(PathJoin(dir, VString("TAVRIX")), VString("crash_latest.log")));
  WalkOptions w;
  w.Init();
  EXPECT_TRUE(WalkDirectory(&w, dir.Data(), CountFiles, &o)) << dir.Data();
  return o;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(CrashReporter, AccessViolationsReportOnce) {
  struct {
    const char* kind;
    const char* access;
  } cases[] = {{"read", "READ from "}, {"write", "WRITE to "}, {"exec", "EXECUTE at "}};
  for (auto& c : cases) {
    VString dir = MakeTemp();
    Outcome o = RunChild(c.kind, false, dir);
    const std::string& t = o.latest;
    EXPECT_EQ(o.reports, 1) << c.kind;
    EXPECT_EQ(o.dumps, 0) << c.kind;
    EXPECT_TRUE(Has(t, "Corvane Crash Diagnostic Report (TACrash)")) << t;
    EXPECT_TRUE(Has(t, "App        : TAVRIX\n")) << t;
    EXPECT_TRUE(Has(t, "Exception  : 0xC0000005 (EXCEPTION_ACCESS_VIOLATION)")) << t;
    EXPECT_TRUE(Has(t, "Fault Addr : 0x")) << t;
    EXPECT_TRUE(Has(t, std::string("Access Viol: ") + c.access)) << t;
    EXPECT_TRUE(Has(t, "Registers  :\n  RIP=0x")) << t;
    EXPECT_TRUE(Has(t, "Fault Mod  : ")) << t;
    EXPECT_TRUE(Has(t, "Stack Trace (Module + RVA):\n  #00 0x")) << t;
    // Breadcrumbs 9 to 40, oldest first, redacted where sensitive.
    EXPECT_FALSE(Has(t, "[#8 ")) << t;
    EXPECT_TRUE(Has(t, "  [#9 +")) << t;
    EXPECT_LT(t.find("[#9 +"), t.find("[#40 +"));
    EXPECT_TRUE(Has(t, "] [auth] {...<sensitive-fields-redacted>...}: x\n")) << t;
    EXPECT_TRUE(Has(t, "] [app] login: {...<sensitive-fields-redacted>...}\n")) << t;
    EXPECT_FALSE(Has(t, "PassWord"));
    EXPECT_FALSE(Has(t, "abc"));
    EXPECT_TRUE(t.size() > 80 && t.substr(t.size() - 81) == std::string(80, '=') + "\n") << t;
    EXPECT_TRUE(RemoveTree(dir)) << dir.Data();
  }
}

TEST(CrashReporter, OtherFaults) {
  struct {
    const char* kind;
    const char* line;
  } cases[] = {{"div", "(EXCEPTION_INT_DIVIDE_BY_ZERO)"},
               {"abort", ""},
               {"overflow", "(EXCEPTION_STACK_OVERFLOW)"},
               // A thread the runtime started runs out of stack.
               {"thread-overflow", "(EXCEPTION_STACK_OVERFLOW)"}};
  for (auto& c : cases) {
    VString dir = MakeTemp();
    Outcome o = RunChild(c.kind, false, dir);
    EXPECT_EQ(o.reports, 1) << c.kind;
    EXPECT_TRUE(Has(o.latest, "Breadcrumbs (recent actions before crash):")) << c.kind;
    if (c.line[0]) {
      EXPECT_TRUE(Has(o.latest, c.line)) << o.latest;
    }
    if (std::string(c.kind).find("overflow") != std::string::npos) {
      EXPECT_FALSE(Has(o.latest, "Symbolic Stack Trace")) << o.latest;
    }
    EXPECT_TRUE(RemoveTree(dir)) << dir.Data();
  }
}

#ifdef _WIN32
// The heap's own fault code goes through the first-chance handler, since it
// never reaches the filters.
TEST(CrashReporter, HeapCorruption) {
  VString dir = MakeTemp();
  Outcome o = RunChild("heap", false, dir);
  EXPECT_EQ(o.reports, 1);
  EXPECT_TRUE(Has(o.latest, "Exception  : 0xC0000374 (STATUS_HEAP_CORRUPTION)")) << o.latest;
  EXPECT_TRUE(Has(o.latest, "Breadcrumbs (recent actions before crash):")) << o.latest;
  EXPECT_TRUE(RemoveTree(dir)) << dir.Data();
}
#endif

TEST(CrashReporter, MinidumpOnlyWhenEnabledAndLocal) {
  VString dir = MakeTemp();
  Outcome o = RunChild("write", true, dir);
  EXPECT_EQ(o.reports, 1);
#ifdef _WIN32
  ASSERT_EQ(o.dumps, 1);
  std::string dump = ReadAll(VString(o.anyDump.c_str()));
  EXPECT_EQ(dump.substr(0, 4), "MDMP");
#else
  EXPECT_EQ(o.dumps, 0);  // no minidump on Linux
#endif
  EXPECT_TRUE(RemoveTree(dir)) << dir.Data();
}

TEST(CrashReporter, RedactAndBreadcrumbBuffer) {
  char out[64];
  TACrash::Redact(out, sizeof out, "my PASSWORD is x");
  EXPECT_STREQ(out, "{...<sensitive-fields-redacted>...}");
  TACrash::Redact(out, 10, "line\r\nbreak and more");
  EXPECT_STREQ(out, "line  bre");
  TACrash::Redact(out, sizeof out, "keys are fine");
  EXPECT_STREQ(out, "keys are fine");
  TACrash::Redact(out, sizeof out, nullptr);
  EXPECT_STREQ(out, "");
  static char report[kCrashReportSize];
  report[0] = 0;
  TACrash::WriteBreadcrumbs(report);
  EXPECT_STREQ(report, "Breadcrumbs (recent actions before crash):\n  <none>\n");
  EXPECT_STREQ(TACrash::ExceptionName(0xC0000374u), "STATUS_HEAP_CORRUPTION");
  EXPECT_STREQ(TACrash::ExceptionName(0x12345678u), "WINDOWS_SEH_EXCEPTION");
  report[0] = 0;
  CrashAppendHex(report, 0xAB, 8);
  CrashAppendHex(report, 0, 1);
  CrashAppend2(report, 7);
  EXPECT_STREQ(report, "0x000000AB0x007");
}

}  // namespace
