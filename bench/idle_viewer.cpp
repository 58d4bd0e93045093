// The processor share of an idle viewer window: the viewer of this build
// tree and, against it, the program as shipped (build/product/tavrix, built
// by the `product` preset beside this tree), each started in a sandbox of its
// own on a private Xvfb with the host field focused (its caret blinking) and
// watched for two seconds a pass. The figure is user + system time over wall
// time (0.01 = one percent of a core); on a quiet, pinned machine the shipped
// program's figure is the one to quote. The window tests check the same
// property by counting wake-ups, not by this share (it depends on the load).
// Needs Xvfb and xdotool; a viewer that is not built is reported and skipped.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

double NowSeconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

std::string ThisFolder() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = 0;
  std::string s(path);
  const size_t slash = s.rfind('/');
  return slash == std::string::npos ? "." : s.substr(0, slash);
}

bool Executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// utime + stime of a process in seconds; -1 when it is gone.
double CpuSeconds(pid_t pid) {
  char name[64];
  snprintf(name, sizeof name, "/proc/%d/stat", int(pid));
  FILE* f = fopen(name, "r");
  if (!f) return -1;
  char buf[1024];
  const size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = 0;
  const char* close = strrchr(buf, ')');
  if (!close) return -1;
  // Fields after the name: state (3) ... utime (14), stime (15).
  unsigned long long utime = 0, stime = 0;
  if (sscanf(close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) return -1;
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log) {
  const pid_t pid = fork();
  if (pid == 0) {
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

void StopChild(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 250; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    usleep(20000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// A private Xvfb for the whole run; DISPLAY points at it.
struct PrivateDisplay {
  pid_t pid = -1;
  std::string display;
  PrivateDisplay() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) {
        dup2(null, 1);
        dup2(null, 2);
      }
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    char buf[32] = {};
    const ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    if (n <= 0) return;
    display = ":" + std::string(buf, size_t(strcspn(buf, "\n")));
    setenv("DISPLAY", display.c_str(), 1);
  }
  ~PrivateDisplay() { StopChild(pid); }
};

PrivateDisplay* Display() {
  static PrivateDisplay* d = new PrivateDisplay;
  return d;
}

void RemoveTree(const std::string& dir) {
  if (system(("rm -rf '" + dir + "'").c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());
}

void IdleViewer(benchmark::State& state, const std::string& program) {
  if (!Executable(program)) {
    state.SkipWithError(("not built: " + program).c_str());
    return;
  }
  if (Display()->display.empty()) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  char pattern[] = "/tmp/tavrix-idle-XXXXXX";
  if (!mkdtemp(pattern)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string dir = pattern;
  for (const char* sub : {"/home", "/xdg", "/tmp"}) mkdir((dir + sub).c_str(), 0700);
  const pid_t viewer = Spawn({program}, {"HOME=" + dir + "/home", "XDG_CONFIG_HOME=" + dir + "/xdg",
                                         "TMPDIR=" + dir + "/tmp", "ASAN_OPTIONS=detect_leaks=0"},
                             dir + "/log.txt");
  // Mapped, then a second for start-up to settle.
  const int found = system("timeout 60 xdotool search --sync --onlyvisible --name 'VNC / RDP' >/dev/null 2>&1");
  if (found != 0) {
    StopChild(viewer);
    RemoveTree(dir);
    state.SkipWithError("the viewer's window did not appear");
    return;
  }
  usleep(1000000);
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    const double c0 = CpuSeconds(viewer), t0 = NowSeconds();
    usleep(2000000);
    const double c1 = CpuSeconds(viewer), t1 = NowSeconds();
    if (c0 < 0 || c1 < 0) {
      state.SkipWithError("the viewer exited");
      break;
    }
    cpu += c1 - c0;
    wall += t1 - t0;
    state.SetIterationTime(t1 - t0);
  }
  StopChild(viewer);
  RemoveTree(dir);
  if (wall > 0) state.counters["cpu_share"] = cpu / wall;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::string here = ThisFolder();
  benchmark::RegisterBenchmark("IdleViewer/this_build", IdleViewer, here + "/tavrix")->UseManualTime()->Unit(
      benchmark::kMillisecond);
  benchmark::RegisterBenchmark("IdleViewer/product", IdleViewer, here + "/../product/tavrix")
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete Display();
  return 0;
}
