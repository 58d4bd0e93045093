// The Linux report's module offsets name real code: addr2line on the faulting
// frame's offset in the probe gives the function that faulted. A signal
// another process sends is reported as that signal and its sender.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "TestPaths.h"
#include "ShellCapture.h"
#include "TestProcess.h"
#include "VFile.h"
#include "VRuntime.h"

extern char** environ;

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
    ASSERT_TRUE(r.started) << r.startFailure;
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

std::string ReadReport(const std::string& dir) {
  VBytes b = ReadFileAll(VString((dir + "/TAVRIX/crash_latest.log").c_str()));
  return std::string(reinterpret_cast<const char*>(b.Data()), b.Size());
}

// Starts the probe waiting, sends it the signal the way send() does, and
// returns the signal that ended it (-1: it did not end by a signal).
int SignalWaitingProbe(const std::string& dir, const std::function<int(pid_t)>& send) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  std::vector<std::string> args = {kProbe, dir, "wait"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid = -1;
  const bool started = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  std::string said;
  char ch;
  while (started && said.find("ready\n") == std::string::npos && read(out[0], &ch, 1) == 1) said.push_back(ch);
  close(out[0]);
  if (!started) return -1;
  EXPECT_NE(said.find("ready\n"), std::string::npos) << said;
  EXPECT_EQ(send(pid), 0);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
}

TEST(CrashReporterLinux, SignalSentByAnotherProcessNamesItsSender) {
  char tmpl[] = "/tmp/velmo-crash-sent-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string sender = "Sent by    : process " + std::to_string(getpid()) + " (uid " +
                             std::to_string(getuid()) + ")\n";
  struct {
    const char* name;
    int sig;
    std::function<int(pid_t)> send;
    const char* reason;
  } cases[] = {
      {"kill SIGSEGV", SIGSEGV, [](pid_t p) { return kill(p, SIGSEGV); }, "Reason     : Fatal signal (SIGSEGV)\n"},
      {"sigqueue SIGSEGV", SIGSEGV,
       [](pid_t p) {
         union sigval v;
         v.sival_int = 7;
         return sigqueue(p, SIGSEGV, v);
       },
       "Reason     : Fatal signal (SIGSEGV)\n"},
      {"kill SIGBUS", SIGBUS, [](pid_t p) { return kill(p, SIGBUS); }, "Reason     : Fatal signal (SIGBUS)\n"},
      {"kill SIGFPE", SIGFPE, [](pid_t p) { return kill(p, SIGFPE); }, "Reason     : Fatal signal (SIGFPE)\n"},
      {"kill SIGABRT", SIGABRT, [](pid_t p) { return kill(p, SIGABRT); }, "Reason     : Fatal signal (SIGABRT)\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SignalWaitingProbe(dir, c.send), c.sig);
    const std::string report = ReadReport(dir);
    EXPECT_NE(report.find(c.reason), std::string::npos) << report;
    EXPECT_NE(report.find(sender), std::string::npos) << report;
    // No memory fault at an address: no exception record at all.
    EXPECT_EQ(report.find("Exception  :"), std::string::npos) << report;
    EXPECT_EQ(report.find("ACCESS_VIOLATION"), std::string::npos) << report;
    EXPECT_EQ(report.find("Access Viol"), std::string::npos) << report;
    // Where the thread was waiting, and its stack from there.
    EXPECT_NE(report.find("Registers  :"), std::string::npos) << report;
    EXPECT_NE(report.find("(probe_crash_child+0x"), std::string::npos) << report;
    unlink((dir + "/TAVRIX/crash_latest.log").c_str());
  }
  // raise() in the program itself: the sender is the program.
  auto r = testsupport::RunProcess(kProbe, {dir, "raise"});
  ASSERT_TRUE(r.started) << r.startFailure;
  EXPECT_TRUE(r.signaled);
  const std::string report = ReadReport(dir);
  EXPECT_NE(report.find("Reason     : Fatal signal (SIGSEGV)\n"), std::string::npos) << report;
  EXPECT_NE(report.find(", this process)\n"), std::string::npos) << report;
  EXPECT_EQ(report.find("ACCESS_VIOLATION"), std::string::npos) << report;
  // A real fault keeps its exception lines and names no sender.
  unlink((dir + "/TAVRIX/crash_latest.log").c_str());
  ASSERT_TRUE(testsupport::RunProcess(kProbe, {dir, "read"}).started);
  const std::string fault = ReadReport(dir);
  EXPECT_NE(fault.find("(EXCEPTION_ACCESS_VIOLATION)"), std::string::npos) << fault;
  EXPECT_EQ(fault.find("Sent by"), std::string::npos) << fault;
  system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
