// The session's receive path against decoding alone: x11vnc serves a
// 1920x1080 Xvfb display on which a full-screen xterm scrolls text as fast as
// it can, the session asks for ZRLE only and runs for 10 s. Reported: updates
// per second, the worker thread's CPU per update (process CPU less this
// thread's, as nothing else runs here), and the CPU per update of decoding
// the very same ZRLE payloads again with RfbDecodeZrle alone; the goal is a
// ratio of at most 1.5. A second ratio leaves out the one-time costs (the
// worker's connect and handshake, either side's framebuffer allocation).
// The replay runs with warm caches; the worker decodes between the X
// server's and x11vnc's work, which costs it more for the same bytes.
// Skips when Xvfb, x11vnc or xterm is missing.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "VNCSession.h"
#include "VNet.h"
#include "VSocket.h"
#include "VRfbEncodings.h"
#include "VThread.h"

namespace {

double CpuSeconds(int who) {
  rusage u;
  getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double WallSeconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

pid_t Spawn(std::vector<std::string> argv, const std::string& display, int keepFd = -1) {
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    for (int fd = 3; fd < 1024; ++fd)
      if (fd != keepFd) close(fd);
    if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 300; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) != 0) return;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

std::string StartXvfb(pid_t* pid) {
  int fds[2];
  if (pipe(fds) != 0) return "";
  *pid = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, "",
               fds[1]);
  close(fds[1]);
  std::string num;
  for (int i = 0; i < 100; ++i) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    num += c;
  }
  close(fds[0]);
  return num.empty() ? "" : ":" + num;
}

int FreePort() {
  velmo::VSocket s;
  if (!s.Bind("127.0.0.1", 0)) return 0;
  velmo::VNetAddress a;
  int port = 0;
  if (velmo::SocketGetLocalAddress(s.GetHandle(), &a)) port = a.port;
  return port;
}

void BM_SessionZrle_X11vnc(benchmark::State& state) {
  for (const char* p : {"/usr/bin/Xvfb", "/usr/bin/x11vnc", "/usr/bin/xterm"})
    if (access(p, X_OK) != 0) {
      state.SkipWithError("Xvfb, x11vnc or xterm is not installed");
      return;
    }
  pid_t xvfb = 0;
  std::string display = StartXvfb(&xvfb);
  if (display.empty()) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  pid_t term = Spawn({"xterm", "-geometry", "240x70+0+0", "-e", "sh", "-c",
                      "while :; do ls -l /usr/bin /usr/lib; done"},
                     display);
  int port = FreePort();
  pid_t vnc = Spawn({"x11vnc", "-display", display, "-rfbport", std::to_string(port), "-listen", "127.0.0.1",
                     "-localhost", "-forever", "-shared", "-noipv6", "-nopw", "-quiet"},
                    "");
  usleep(1500000);

  double updatesPerSecond = 0, workerPerUpdate = 0, decodePerUpdate = 0;
  double workerAfterSetup = 0, decodeAfterSetup = 0;
  int64_t payloadBytes = 0;
  for (auto _ : state) {
    velmo::VBytes capture;
    tavrix::VNCSession session;
    const int32_t zrle[] = {16};
    session.SetEncodingsForTest(zrle, 1);
    session.SetZrleCaptureForTest(&capture);
    tavrix::VNCConnectRequest req;
    req.host = "127.0.0.1";
    req.port = port;
    double cpu0 = CpuSeconds(RUSAGE_SELF), main0 = CpuSeconds(RUSAGE_THREAD), wall0 = WallSeconds();
    // Timed only: the unit tests check the result.
    (void)session.Connect(req);
    // The worker's CPU once the handshake is over, so that the connection's
    // one-time cost (connect, handshake, framebuffer) can be told apart.
    tavrix::VNCSessionStatus st;
    double connectedWorker = -1;
    int32_t connectedFrames = 0;
    while (WallSeconds() - wall0 < 10) {
      session.GetStatus(st);
      if (st.state == tavrix::Session_Connected) {
        connectedWorker = (CpuSeconds(RUSAGE_SELF) - cpu0) - (CpuSeconds(RUSAGE_THREAD) - main0);
        connectedFrames = st.frameCount;
        break;
      }
      if (st.state == tavrix::Session_Failed || st.state == tavrix::Session_Idle) break;
      velmo::VThread::Sleep(1);
    }
    double left = 10 - (WallSeconds() - wall0);
    if (left > 0) velmo::VThread::Sleep(uint32_t(left * 1000));
    session.GetStatus(st);
    session.Disconnect();
    double wall = WallSeconds() - wall0;
    double worker = (CpuSeconds(RUSAGE_SELF) - cpu0) - (CpuSeconds(RUSAGE_THREAD) - main0);
    session.SetZrleCaptureForTest(nullptr);
    if (st.frameCount < 2 || st.framebufferWidth != 1920) {
      state.SkipWithError("the session received no updates");
      break;
    }
    updatesPerSecond = st.frameCount / wall;
    workerPerUpdate = worker / st.frameCount;

    // The same payloads, decoded alone into a fresh framebuffer; its first
    // allocation and fill count on both sides.
    double d0 = CpuSeconds(RUSAGE_THREAD);
    velmo::VRemoteFramebuffer fb;
    fb.Reset(1920, 1080);
    double d1 = CpuSeconds(RUSAGE_THREAD);
    velmo::VRfbPixelFormat pf;
    pf.SetTrueColour32(24);
    const uint8_t* p = capture.Data();
    const uint8_t* end = p + capture.Size();
    int rects = 0;
    while (end - p >= 16) {
      velmo::VRfbRectHeader h;
      (void)velmo::RfbParseRectHeader(p, 12, &h);
      uint32_t n = uint32_t(p[12]) << 24 | uint32_t(p[13]) << 16 | uint32_t(p[14]) << 8 | p[15];
      if (uint64_t(end - p - 16) < n) break;
      (void)velmo::RfbDecodeZrle(fb, h.x, h.y, h.width, h.height, pf, p + 16, int(n));
      payloadBytes += n;
      p += 16 + n;
      ++rects;
    }
    double d2 = CpuSeconds(RUSAGE_THREAD);
    decodePerUpdate = (d2 - d0) / st.frameCount;
    decodeAfterSetup = (d2 - d1) / st.frameCount;
    if (connectedWorker >= 0 && st.frameCount > connectedFrames)
      workerAfterSetup = (worker - connectedWorker) / (st.frameCount - connectedFrames);
    state.counters["rects"] = rects;
  }
  state.counters["updates_per_s"] = updatesPerSecond;
  state.counters["worker_cpu_us_per_update"] = workerPerUpdate * 1e6;
  state.counters["decode_cpu_us_per_update"] = decodePerUpdate * 1e6;
  state.counters["ratio"] = decodePerUpdate > 0 ? workerPerUpdate / decodePerUpdate : 0;
  state.counters["zrle_bytes"] = double(payloadBytes);
  // Without the one-time costs: the worker from the end of the handshake,
  // the replay without the framebuffer's allocation.
  state.counters["worker_after_setup_us_per_update"] = workerAfterSetup * 1e6;
  state.counters["decode_after_setup_us_per_update"] = decodeAfterSetup * 1e6;
  state.counters["ratio_after_setup"] = decodeAfterSetup > 0 ? workerAfterSetup / decodeAfterSetup : 0;
  Stop(vnc);
  Stop(term);
  Stop(xvfb);
}

BENCHMARK(BM_SessionZrle_X11vnc)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
