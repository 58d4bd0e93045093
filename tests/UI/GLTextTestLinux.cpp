// The full-HD read-back on an X server of its own: a 1920 x 1080 window on
// the shared test display would cover the windows of tests running beside
// it. Both GL paths; the server is started with -displayfd and stopped by
// its process id.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "VGLContext.h"
#include "VGLRenderer.h"
#include "VUIWindow.h"

using namespace velmo;

namespace {

struct PrivateServer {
  pid_t pid = -1;
  std::string display;
  bool Start() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-screen", "0", "1920x1080x24", "-nolisten",
             "tcp", (char*)nullptr);
      _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
      close(fds[0]);
      return false;
    }
    char buf[32];
    ssize_t n = 0, got;
    while (n < (ssize_t)sizeof buf - 1 && (got = read(fds[0], buf + n, sizeof buf - 1 - n)) > 0) {
      n += got;
      if (buf[n - 1] == '\n') break;
    }
    close(fds[0]);
    if (n <= 0) return false;
    buf[n] = 0;
    display = ":" + std::string(buf, buf[n - 1] == '\n' ? n - 1 : n);
    return true;
  }
  ~PrivateServer() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

// One server for the whole process: the window layer keeps its one X
// connection until the process ends, so a repeated run (--gtest_repeat) must
// find the same server; it is stopped when the process exits.
PrivateServer* Server() {
  static PrivateServer server;
  static const bool started = server.Start();
  return started ? &server : nullptr;
}

}  // namespace

TEST(GLTextFullHd, ReadBackIsTopRowFirst) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY: the X tests are not run here";
  PrivateServer* server = Server();
  if (!server) GTEST_SKIP() << "Xvfb not available";
  // The first run in this process has made no X connection yet: the window
  // layer opens its one connection on the private server.
  setenv("DISPLAY", server->display.c_str(), 1);
  for (int core : {1, 0}) {
    VUIWindow window;
    VGLContext ctx;
    VGLRenderer renderer;
    ASSERT_TRUE(window.Create(VString("full"), 1920, 1080, 0));
    window.Show();
    ctx.wantCoreProfile = core;
    ASSERT_TRUE(ctx.Create(&window));
    ASSERT_TRUE(renderer.Init(&window, &ctx));
    renderer.SetFrameCapture(true);
    renderer.BeginFrame();
    renderer.Clear(0, 0, 0, 1);
    renderer.FillRect(0, 0, 1920, 2, VColor{1, 0, 0, 1});
    renderer.EndFrame();
    VBytes out;
    int w = 0, h = 0;
    ASSERT_TRUE(renderer.ReadPixels(&out, &w, &h));
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1080);
    EXPECT_EQ(out.Size(), 8294400u);
    const uint8_t* top = out.Data() + 5 * 4;
    const uint8_t* bottom = out.Data() + ((size_t)1079 * 1920 + 5) * 4;
    EXPECT_EQ(top[0], 255);
    EXPECT_EQ(top[1], 0);
    EXPECT_EQ(bottom[0], 0);
    renderer.Release();
    ctx.Release();
  }
}
