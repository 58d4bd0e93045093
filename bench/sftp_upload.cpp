// SFTP upload against OpenSSH's sftp in one run: the same 64 MiB file to the
// same sshd (a throw-away user with a password), straight over loopback and
// through a relay on 127.0.0.1 that delays every byte by 10 ms each way
// (20 ms round trip, no bandwidth limit).
//   ours:       the viewer's own upload, VNCSession::RunUpload in SFTP mode
//               with a session connected to the built-in mock server: the
//               file read, the login (the known_hosts probe's connection
//               carries the upload), REALPATH and STAT of the target folder,
//               OPEN, the pipelined WRITEs (32 of 32 KiB in flight), CLOSE
//   reference:  sshpass -e sftp with "put" on standard input (its default
//               64 requests of 32 KiB in flight)
// Both negotiate the same cipher with sshd (chacha20-poly1305@openssh.com).
// Alternating runs (the order swaps every pair), the client pinned to one
// core, sshd to another and the relay to a third. Per link: the median wall
// time of each side and their ratio (ours / sftp, below 1 is faster), the
// client CPU per MiB (ours: the uploading thread; sftp: its processes, ssh
// and sshpass included) and the peak resident memory of each side.
// Needs root (useradd) and sshd, sftp, sshpass; without them it says so and
// exits 0:
//   build/native/bench_sftp_upload [--pairs 7] [--client-core 2] [--server-core 3] [--relay-core 4]
// velmo-bench-includes: tests/support tests/Remote
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "MockMacServer.h"
#include "SshTestPeer.h"
#include "VGlobals.h"
#include "VNCSession.h"
#include "VOsLayer.h"
#include "VThread.h"

using namespace velmo;
using namespace tavrix;

namespace {

constexpr int64_t kFileSize = 64 << 20;
constexpr int64_t kQuickFileSize = 4 << 20;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double CpuSeconds(int who) {
  rusage u;
  getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long PeakKiB(int who) {
  rusage u;
  getrusage(who, &u);
  return u.ru_maxrss;
}

void PinThread(int core) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(core, &set);
  sched_setaffinity(0, sizeof set, &set);
}

// ---- the delay relay ------------------------------------------------------------------

// Listens on 127.0.0.1 and relays every connection to the target port,
// holding each chunk read for delayMs before it is passed on, in both
// directions. Each chunk carries its own due time and reading never waits
// for sending, so chunks are delayed side by side (a link of that latency
// with no bandwidth limit), not one after another: a request's reply is
// seen 20 ms plus the server's own time after it was sent. Runs on a
// thread of its own until Stop.
class DelayRelay {
 public:
  int port = 0;

  bool Start(int targetPort, int delayMs, int core) {
    target = targetPort;
    delay = delayMs / 1000.0;
    relayCore = core;
    listener = socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0) return false;
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 8) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return false;
    port = ntohs(a.sin_port);
    fcntl(listener, F_SETFL, O_NONBLOCK);
    return pthread_create(&thread, nullptr, &DelayRelay::Main, this) == 0 && (started = true);
  }
  void Stop() {
    stop = true;
    if (started) pthread_join(thread, nullptr);
    started = false;
    for (Pipe& p : pipes) p.Close();
    pipes.clear();
    if (listener >= 0) close(listener);
    listener = -1;
  }
  ~DelayRelay() { Stop(); }

 private:
  struct Chunk {
    double due;
    std::vector<uint8_t> bytes;
    size_t sent = 0;
  };
  struct Direction {
    int from = -1, to = -1;
    std::deque<Chunk> queue;
    bool eof = false, shut = false;
  };
  struct Pipe {
    Direction d[2];
    void Close() {
      if (d[0].from >= 0) close(d[0].from);
      if (d[0].to >= 0) close(d[0].to);
      d[0].from = d[0].to = d[1].from = d[1].to = -1;
    }
    bool Done() const { return d[0].shut && d[1].shut && d[0].queue.empty() && d[1].queue.empty(); }
  };

  static void* Main(void* self) {
    static_cast<DelayRelay*>(self)->Run();
    return nullptr;
  }

  void Accept() {
    for (;;) {
      const int c = accept(listener, nullptr, nullptr);
      if (c < 0) return;
      const int s = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a = {};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(uint16_t(target));
      if (s < 0 || connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(c);
        if (s >= 0) close(s);
        continue;
      }
      int one = 1;
      setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      fcntl(c, F_SETFL, O_NONBLOCK);
      fcntl(s, F_SETFL, O_NONBLOCK);
      Pipe p;
      p.d[0].from = c;
      p.d[0].to = s;
      p.d[1].from = s;
      p.d[1].to = c;
      pipes.push_back(std::move(p));
    }
  }

  void Run() {
    PinThread(relayCore);
    std::vector<uint8_t> buffer(262144);
    while (!stop) {
      std::vector<pollfd> fds;
      fds.push_back({listener, POLLIN, 0});
      const double now = Now();
      double wait = 0.05;
      for (Pipe& p : pipes) {
        for (Direction& d : p.d) {
          if (!d.eof) fds.push_back({d.from, POLLIN, 0});
          if (!d.queue.empty()) {
            const double left = d.queue.front().due - now;
            if (left <= 0) {
              fds.push_back({d.to, POLLOUT, 0});
            } else {
              wait = std::min(wait, left);
            }
          }
        }
      }
      poll(fds.data(), nfds_t(fds.size()), int(wait * 1000));
      Accept();
      const double t = Now();
      for (Pipe& p : pipes) {
        for (Direction& d : p.d) {
          while (!d.eof) {
            const ssize_t n = recv(d.from, buffer.data(), buffer.size(), 0);
            if (n > 0) {
              Chunk c;
              c.due = t + delay;
              c.bytes.assign(buffer.begin(), buffer.begin() + n);
              d.queue.push_back(std::move(c));
              continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) d.eof = true;
            break;
          }
          while (!d.queue.empty() && d.queue.front().due <= t) {
            Chunk& c = d.queue.front();
            const ssize_t n = send(d.to, c.bytes.data() + c.sent, c.bytes.size() - c.sent, MSG_NOSIGNAL);
            if (n <= 0) {
              if (errno != EAGAIN && errno != EWOULDBLOCK) d.queue.clear();
              break;
            }
            c.sent += size_t(n);
            if (c.sent == c.bytes.size()) d.queue.pop_front();
          }
          if (d.eof && d.queue.empty() && !d.shut) {
            shutdown(d.to, SHUT_WR);
            d.shut = true;
          }
        }
      }
      for (size_t i = 0; i < pipes.size();) {
        if (pipes[i].Done()) {
          pipes[i].Close();
          pipes.erase(pipes.begin() + long(i));
        } else {
          ++i;
        }
      }
    }
  }

  int target = 0;
  double delay = 0;
  int relayCore = 4;
  int listener = -1;
  pthread_t thread{};
  bool started = false;
  std::atomic<bool> stop{false};
  std::vector<Pipe> pipes;
};

// ---- the two clients ------------------------------------------------------------------

struct Setup {
  sshtest::HostKeys keys;
  sshtest::SystemUser user;
  std::string password = "Bench-Pass-7";
  std::string home;       // the viewer's home folder (known_hosts, pins)
  std::string localFile;  // the payload
  int64_t size = kFileSize;
  int clientCore = 2, serverCore = 3, relayCore = 4;
  sshtest::Server server;
  std::string knownHosts;
  MockMacServer mock;
  VNCSession session;
};

Setup* g_setup = nullptr;

// One upload the way the product makes it; seconds, or -1.
double OurUpload(Setup& s, int port, double* cpu) {
  {
    VMutexLocker lock(&s.session.stateLock);
    s.session.request.sshPort = port;
  }
  VString text;
  const double c0 = CpuSeconds(RUSAGE_THREAD);
  const double t0 = Now();
  const bool ok = s.session.RunUpload(VString(s.localFile.c_str()), 1, VString(), &text);
  const double t = Now() - t0;
  if (cpu) *cpu = CpuSeconds(RUSAGE_THREAD) - c0;
  if (!ok) fprintf(stderr, "ours: %s\n", text.Data());
  return ok ? t : -1;
}

// One whole session of OpenSSH's sftp, pinned to the client core. Its
// commands come on standard input: "-b" would also switch ssh to batch mode,
// which turns password logins off.
double SftpUpload(const Setup& s, int port, double* cpu) {
  setenv("SSHPASS", s.password.c_str(), 1);
  const std::string cmd = "printf 'put %s bench_ref.bin\\n' " + unixhost::Quote(s.localFile) + " | taskset -c " +
                          std::to_string(s.clientCore) + " sshpass -e sftp -q -P " + std::to_string(port) +
                          " -o UserKnownHostsFile=" + unixhost::Quote(s.home + "/.ssh/known_hosts") +
                          " -o StrictHostKeyChecking=yes -o PubkeyAuthentication=no " + s.user.name +
                          "@127.0.0.1 >/dev/null 2>&1";
  const double c0 = CpuSeconds(RUSAGE_CHILDREN);
  const double t0 = Now();
  const int rc = system(cmd.c_str());
  const double t = Now() - t0;
  if (cpu) *cpu = CpuSeconds(RUSAGE_CHILDREN) - c0;
  return rc == 0 ? t : -1;
}

bool SameAsLocal(const Setup& s, const std::string& remote) {
  return sshtest::Sha256File(remote) == sshtest::Sha256File(s.localFile);
}

// Everything both sides need: the user, sshd pinned to its core, the
// payload, a home folder whose known_hosts names sshd, and a session
// connected to the mock server that logs in to sshd as the user.
bool Prepare(Setup& s) {
  if (!s.keys.Make() || !s.user.Make("vbench", s.password)) return false;
  if (!s.user.As("mkdir -p ~/Desktop")) return false;
  if (!s.server.Start(s.keys,
                      "Ciphers chacha20-poly1305@openssh.com\nKbdInteractiveAuthentication no\n"
                      "Subsystem sftp internal-sftp\nAllowUsers " + s.user.name + "\n",
                      "bench"))
    return false;
  unixhost::Shell("taskset -a -p -c " + std::to_string(s.serverCore) + " " + std::to_string(s.server.child.pid) +
                  " >/dev/null 2>&1");
  s.home = s.keys.Path("home");
  s.knownHosts = s.server.Keyscan();
  // The relay's port is another name for the same server.
  unixhost::Shell("mkdir -p " + unixhost::Quote(s.home + "/.ssh"));
  if (s.knownHosts.empty()) return false;
  setenv("HOME", s.home.c_str(), 1);
  s.localFile = s.keys.Path("payload.bin");
  unixhost::Shell("head -c " + std::to_string(s.size) + " /dev/urandom > " + unixhost::Quote(s.localFile));
  if (!s.mock.Start(VString(""), VString("mockpw12"), 640, 400)) return false;
  VNCConnectRequest r;
  r.host = "127.0.0.1";
  r.port = s.mock.Port();
  r.authMode = AuthMode_VncAuth;
  r.password = "mockpw12";
  if (!s.session.Connect(r)) return false;
  const double end = Now() + 30;
  while (s.session.GetState() != Session_Connected) {
    if (Now() > end) return false;
    VThread::Sleep(10);
  }
  VMutexLocker lock(&s.session.stateLock);
  s.session.request.username = s.user.name.c_str();
  s.session.request.password = s.password.c_str();
  return true;
}

// known_hosts for the ports the clients use (sshd's own, the relay's).
bool WriteKnownHosts(const Setup& s, const std::vector<int>& ports) {
  std::string text;
  for (int p : ports) text += sshtest::MovePort(s.knownHosts, s.server.port, p);
  return unixhost::WriteFile(s.home + "/.ssh/known_hosts", text);
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Google Benchmark's view: one product upload per iteration over loopback.
void BM_ProductSftpUploadLoopback(benchmark::State& state) {
  if (!g_setup) {
    state.SkipWithError("sshd, sftp, sshpass or root missing");
    return;
  }
  for (auto _ : state) {
    const double s = OurUpload(*g_setup, g_setup->server.port, nullptr);
    if (s < 0) {
      state.SkipWithError("upload failed");
      return;
    }
    state.SetIterationTime(s);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * g_setup->size);
  state.counters["peak_KiB"] = double(PeakKiB(RUSAGE_SELF));
}
BENCHMARK(BM_ProductSftpUploadLoopback)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_OpenSshSftpLoopback(benchmark::State& state) {
  if (!g_setup) {
    state.SkipWithError("sshd, sftp, sshpass or root missing");
    return;
  }
  for (auto _ : state) {
    const double s = SftpUpload(*g_setup, g_setup->server.port, nullptr);
    if (s < 0) {
      state.SkipWithError("sftp failed");
      return;
    }
    state.SetIterationTime(s);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * g_setup->size);
}
BENCHMARK(BM_OpenSshSftpLoopback)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  int pairs = 7;
  RunCInitializers();
  RunStaticInitializers();
  Setup* setup = new Setup();
  std::vector<char*> rest;
  rest.push_back(argv[0]);
  bool quick = false;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--pairs") && i + 1 < argc) {
      pairs = std::max(1, atoi(argv[++i]));
    } else if (!strcmp(argv[i], "--client-core") && i + 1 < argc) {
      setup->clientCore = atoi(argv[++i]);
    } else if (!strcmp(argv[i], "--server-core") && i + 1 < argc) {
      setup->serverCore = atoi(argv[++i]);
    } else if (!strcmp(argv[i], "--relay-core") && i + 1 < argc) {
      setup->relayCore = atoi(argv[++i]);
    } else {
      if (strstr(argv[i], "--benchmark_min_time") || strstr(argv[i], "--benchmark_dry_run")) quick = true;
      rest.push_back(argv[i]);
    }
  }
  int argcRest = int(rest.size());
  benchmark::Initialize(&argcRest, rest.data());
  NetStartup();
  bool ready = access("/usr/sbin/sshd", X_OK) == 0 && access("/usr/bin/sftp", X_OK) == 0 &&
               access("/usr/bin/sshpass", X_OK) == 0 && sshtest::IsRoot();
  if (!ready) fprintf(stderr, "sshd, sftp, sshpass or root missing: the SFTP upload is not measured\n");
  // The short run (under the sanitizers too) moves a smaller file once.
  if (quick) setup->size = kQuickFileSize;
  if (ready && !Prepare(*setup)) {
    fprintf(stderr, "sshd, the user or the mock session could not be set up: not measured\n");
    ready = false;
  }
  if (ready && !WriteKnownHosts(*setup, {setup->server.port})) ready = false;
  if (ready) g_setup = setup;
  PinThread(setup->clientCore);
  benchmark::RunSpecifiedBenchmarks();
  if (ready && !quick) {
    DelayRelay relay;
    if (!relay.Start(setup->server.port, 10, setup->relayCore) ||
        !WriteKnownHosts(*setup, {setup->server.port, relay.port})) {
      fprintf(stderr, "the delay relay did not start\n");
    } else {
      struct Link {
        const char* name;
        int port;
      } links[] = {{"loopback", setup->server.port}, {"20 ms relay", relay.port}};
      for (const Link& link : links) {
        std::vector<double> ours, ref, cpuOurs, cpuRef, ratios;
        bool checked = false;
        for (int i = 0; i < pairs; ++i) {
          double o = -1, r = -1, co = 0, cr = 0;
          if (i % 2 == 0) {
            o = OurUpload(*setup, link.port, &co);
            r = SftpUpload(*setup, link.port, &cr);
          } else {
            r = SftpUpload(*setup, link.port, &cr);
            o = OurUpload(*setup, link.port, &co);
          }
          if (o <= 0 || r <= 0) {
            fprintf(stderr, "%s pair %d: an upload failed (ours %.3f, sftp %.3f)\n", link.name, i + 1, o, r);
            break;
          }
          if (!checked) {
            checked = true;
            if (!SameAsLocal(*setup, setup->user.home + "/Desktop/payload.bin") ||
                !SameAsLocal(*setup, setup->user.home + "/bench_ref.bin"))
              fprintf(stderr, "%s: an uploaded file differs from the local one\n", link.name);
          }
          ours.push_back(o);
          ref.push_back(r);
          cpuOurs.push_back(co);
          cpuRef.push_back(cr);
          ratios.push_back(o / r);
          printf("%s pair %d: ours %.3f s (%.1f ms CPU/MiB), sftp %.3f s (%.1f ms CPU/MiB)\n", link.name, i + 1, o,
                 co * 1000 / 64, r, cr * 1000 / 64);
          fflush(stdout);
        }
        if (ratios.empty()) continue;
        std::vector<double> sorted = ratios;
        std::sort(sorted.begin(), sorted.end());
        const double mib = double(setup->size) / 1048576.0;
        printf("%-12s %zu pairs: wall ours %.3f s, sftp %.3f s, median ratio ours/sftp %.2fx (min %.2f, max %.2f); "
               "CPU/MiB ours %.2f ms, sftp %.2f ms (%.2fx)\n",
               link.name, ratios.size(), Median(ours), Median(ref), Median(ratios), sorted.front(), sorted.back(),
               Median(cpuOurs) * 1000 / mib, Median(cpuRef) * 1000 / mib, Median(cpuOurs) / Median(cpuRef));
        fflush(stdout);
      }
      printf("peak resident memory: ours (whole bench process) %ld KiB, sftp (largest child) %ld KiB\n",
             PeakKiB(RUSAGE_SELF), PeakKiB(RUSAGE_CHILDREN));
    }
    relay.Stop();
  }
  g_setup = nullptr;
  if (ready) {
    setup->session.Disconnect();
    setup->mock.Stop();
    setup->server.child.Stop();
    unixhost::RemoveTree(setup->keys.dir);
  }
  benchmark::Shutdown();
  // The setup's threads and folders are gone; the object is left to the
  // process's end (its user is removed by the destructor).
  delete setup;
  return 0;
}
