#include <gtest/gtest.h>
// velmo-test-labels: tsan
// The Linux console sink: errno kept, colours only on a terminal.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>
#include "TestPaths.h"
#include "ShellCapture.h"
#include "VFile.h"
#include "VLog.h"

namespace {

// Runs fn with descriptor target redirected to fd, then restores it.
template <typename Fn>
void WithRedirect(int target, int fd, Fn fn) {
  fflush(stdout);
  fflush(stderr);
  int saved = dup(target);
  dup2(fd, target);
  fn();
  dup2(saved, target);
  close(saved);
}

std::string Drain(int fd) {
  std::string out;
  char buf[4096];
  pollfd p = {fd, POLLIN, 0};
  while (poll(&p, 1, 100) > 0 && (p.revents & POLLIN)) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, (size_t)n);
  }
  return out;
}

class LogConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    velmo::VLogTestConfig c = {velmo::Log_Info, 1, 0, true};
    ASSERT_TRUE(velmo::LogTestConfigure(&c, nullptr));
  }
  void TearDown() override { velmo::LogTestConfigure(nullptr, nullptr); }
};

}  // namespace

TEST_F(LogConsole, ErrnoIsKept) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  WithRedirect(1, p[1], [] {
    errno = 1234;
    velmo::VLog(velmo::Log_Info, "t", "f", 1, "x %d", 1);
    EXPECT_EQ(errno, 1234);
    // Also when the write fails (a closed descriptor).
    errno = 77;
    velmo::VLog(velmo::Log_Debug, "t", "f", 1, "dropped");
    EXPECT_EQ(errno, 77);
  });
  close(p[1]);
  EXPECT_NE(Drain(p[0]).find("x 1"), std::string::npos);
  close(p[0]);
  int q[2];
  ASSERT_EQ(pipe(q), 0);
  close(q[0]);  // writing now fails with EPIPE (SIGPIPE ignored below)
  signal(SIGPIPE, SIG_IGN);
  WithRedirect(1, q[1], [] {
    errno = 4321;
    velmo::VLog(velmo::Log_Warn, "t", "f", 1, "lost");
    EXPECT_EQ(errno, 4321);
  });
  close(q[1]);
}

TEST_F(LogConsole, PipeGetsPlainLinesOnTheRightStream) {
  int out[2], err[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(err), 0);
  WithRedirect(1, out[1], [&] {
    WithRedirect(2, err[1], [] {
      velmo::VLog(velmo::Log_Warn, "t", "f", 1, "warning");
      velmo::VLog(velmo::Log_Error, "t", "f", 2, "error");
      velmo::VLog(velmo::Log_Fatal, "t", "f", 3, "fatal");
      velmo::VLog(velmo::Log_Info, "t", "f", 4, "info");
    });
  });
  close(out[1]);
  close(err[1]);
  std::string o = Drain(out[0]), e = Drain(err[0]);
  EXPECT_NE(o.find("warning"), std::string::npos);
  EXPECT_NE(o.find("info"), std::string::npos);
  EXPECT_EQ(o.find("error"), std::string::npos);
  EXPECT_NE(e.find("error"), std::string::npos);
  EXPECT_NE(e.find("fatal"), std::string::npos);
  EXPECT_EQ(o.find('\x1b'), std::string::npos);
  EXPECT_EQ(e.find('\x1b'), std::string::npos);
  close(out[0]);
  close(err[0]);
}

TEST_F(LogConsole, TerminalGetsColours) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  WithRedirect(1, slave, [] {
    velmo::VLog(velmo::Log_Warn, "t", "f", 1, "yellow");
    velmo::VLog(velmo::Log_Info, "t", "f", 2, "plain");
  });
  WithRedirect(2, slave, [] { velmo::VLog(velmo::Log_Fatal, "t", "f", 3, "red on grey"); });
  std::string s = Drain(master);
  EXPECT_NE(s.find("\x1b[93m["), std::string::npos) << s;
  EXPECT_NE(s.find("yellow (f:1)\x1b[0m"), std::string::npos) << s;
  EXPECT_NE(s.find("\x1b[91;100m["), std::string::npos) << s;
  size_t plain = s.find("plain");
  ASSERT_NE(plain, std::string::npos);
  size_t lineStart = s.rfind('\n', plain);
  EXPECT_NE(s[lineStart + 1], '\x1b');  // Info keeps the default colour
  close(slave);
  close(master);
}

// Lines of several threads never interleave in the file.
TEST(LogThreads, LinesStayWhole) {
  char tmpl[] = "/tmp/velmo-logthreads-XXXXXX";
  std::string dir = std::string(mkdtemp(tmpl)) + "/";
  std::string path = dir + "t.log";
  velmo::VLogTestConfig c = {velmo::Log_Info, 2, 0, false};
  ASSERT_TRUE(velmo::LogTestConfigure(&c, path.c_str()));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; i++) velmo::VLog(velmo::Log_Warn, "thr", "f.cpp", t, "thread %d line %d %s", t, i, "padding text");
    });
  }
  for (auto& t : threads) t.join();
  velmo::LogTestConfigure(nullptr, nullptr);
  velmo::VBytes all = velmo::ReadFileAll(velmo::VString(path.c_str()));
  std::string text((const char*)all.Data(), all.Size());
  int lines = 0;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string line = text.substr(start, nl - start);
    EXPECT_EQ(line.compare(0, 1, "["), 0) << line;
    EXPECT_NE(line.find("][W][thr] thread "), std::string::npos) << line;
    EXPECT_NE(line.find(" padding text (f.cpp:"), std::string::npos) << line;
    lines++;
  }
  EXPECT_EQ(lines, 800);
  EXPECT_EQ(start, text.size());
  unlink(path.c_str());
  rmdir(dir.c_str());
}

// The viewer reports its version as its first line, an Info line on
// standard output; without a display it then gives up with exit code 1.
TEST(LogApp, MainLogsItsVersion) {
  std::string exe = std::string(VELMO_BINARY_DIR) + "/tavrix";
  if (access(exe.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << exe;
  int status = 0;
  const std::string out = testsupport::ShellCapture("env -u DISPLAY -u WAYLAND_DISPLAY " + exe + " 2>/dev/null", &status);
  ASSERT_NE(status, -1) << "cannot start the shell";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(out.compare(0, 1, "["), 0) << out;
  const std::string first = out.substr(0, out.find('\n'));
  EXPECT_NE(first.find("][I][TAVRIX] TAVRIX "), std::string::npos) << out;
  EXPECT_NE(first.find(" (VNCAppMain.cpp:"), std::string::npos) << out;
  EXPECT_NE(out.find("][I][VTest] Failed to create window: "), std::string::npos) << out;
  EXPECT_EQ(out.back(), '\n');
}
