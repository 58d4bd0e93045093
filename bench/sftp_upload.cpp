// SFTP upload against OpenSSH's sftp, timed as a user waits for it: the same
// file to the same sshd (a throw-away user with a password, sshd on a core
// of its own) by two whole client processes started alike, over loopback and
// over links with a real round trip of 20 ms and 50 ms, once per cipher.
//   ours:       this program again, with --upload-driver: the viewer's own
//               upload (VNCSession::RunUpload in SFTP mode: the file opened,
//               the login, REALPATH and STAT of the target folder, OPEN, the
//               pipelined WRITEs, CLOSE), from process start to exit
//   reference:  sftp -b with one "put" (its default 64 requests of 32 KiB in
//               flight), the password from an askpass program
// The links: two network namespaces, sshd in one and the clients in the
// other, joined by two tun devices through tundelay.py (the shared peers
// folder), which holds every IP packet 10 or 25 ms each way, so the
// kernel's TCP on both ends sees the round trip (printed from a TCP
// connect before the runs). Loopback is 127.0.0.1 inside sshd's namespace.
// sshd offers one cipher at a time: chacha20-poly1305@openssh.com, then
// aes256-gcm@openssh.com.
// Alternating pairs (the order swaps every pair), both clients on one core,
// the delay forwarders and this program on another. Per link and cipher: the
// median wall time of each side and the median of the pairs' ratios (ours /
// sftp, below 1 is faster) with min and max, the CPU per MiB of each whole
// client (user + system of the process; sftp's includes its ssh) and each
// client's peak resident memory (wait4 of that one process; sftp's covers
// its ssh, which it waits for). Every upload's SHA-256 on disk is checked
// against the local file's, and a failed or differing upload fails the run.
// Namespaces, processes, the user and the scratch folder are removed at the
// end, also when the run is killed (a janitor process watches a pipe).
// Needs root, sshd and sftp; the links also need ip, python3, /dev/net/tun
// and the shared folder. Without root, sshd or sftp it says so and exits 0;
// without what the links need, only loopback is measured.
// The short run (--benchmark_min_time, the sanitizer build in CI) moves 4 MiB
// once each way over loopback and one chacha20 pair over the 20 ms link.
//   build/native/bench_sftp_upload [--pairs 7] [--size-mib 64] [--client-core 2]
//                                  [--server-core 3] [--relay-core 4]
// velmo-bench-includes: tests/support tests/Remote
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "SshTestPeer.h"
#include "TestPaths.h"
#include "VGlobals.h"
#include "VNCSession.h"
#include "VNet.h"
#include "VOsLayer.h"

using namespace velmo;
using namespace tavrix;

namespace {

constexpr int64_t kFileSize = 64 << 20;
constexpr int64_t kQuickFileSize = 4 << 20;
const char kPassword[] = "Bench-Pass-7";
const char kPasswordVariable[] = "VELMO_BENCH_SFTP_PASSWORD";

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string LoadAverage() {
  std::string s = unixhost::ReadFile("/proc/loadavg");
  const size_t cut = s.find(' ', s.find(' ', s.find(' ') + 1) + 1);
  return cut == std::string::npos ? s : s.substr(0, cut);
}

// ---- the upload driver ----------------------------------------------------------------

// --upload-driver HOST PORT USER FILE, the password in kPasswordVariable and
// known_hosts under $HOME/.ssh: one upload the way the viewer makes it, the
// result text on standard output; exit 0 when the file was written.
int UploadDriver(const char* host, const char* port, const char* user, const char* file) {
  NetStartup();
  const char* password = getenv(kPasswordVariable);
  VNCSession session;
  {
    VMutexLocker lock(&session.stateLock);
    // A session that is connected to the viewer's host: the upload needs
    // nothing else of it, and no RFB traffic runs beside the upload.
    session.status.state = Session_Connected;
    session.request.host = host;
    session.request.sshPort = atoi(port);
    session.request.username = user;
    session.request.password = password ? password : "";
  }
  VString text;
  const bool ok = session.RunUpload(VString(file), 1, VString(), &text);
  printf("%s\n", text.Data());
  {
    VMutexLocker lock(&session.stateLock);
    session.status.state = Session_Idle;
  }
  return ok ? 0 : 1;
}

// ---- the janitor ------------------------------------------------------------------------

// A child that outlives this process: it reads "pid N", "unpid N", "ns NAME",
// "user NAME" and "dir PATH" lines from a pipe and, when the pipe closes (this
// process ended, however), stops those processes, deletes the namespaces
// (with anything still inside), the user and the folder. Started before any
// other thread; ignores the signals a time-out sends to the process group.
class Janitor {
 public:
  bool Start() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      close(fds[1]);
      setsid();
      signal(SIGTERM, SIG_IGN);
      signal(SIGINT, SIG_IGN);
      signal(SIGHUP, SIG_IGN);
      Run(fds[0]);
      _exit(0);
    }
    close(fds[0]);
    fd = fds[1];
    child = pid;
    return true;
  }
  void Say(const std::string& line) {
    if (fd < 0) return;
    const std::string l = line + "\n";
    if (write(fd, l.data(), l.size()) != ssize_t(l.size())) {
      // The janitor is gone: this process cleans up alone.
    }
  }
  // Closes the pipe and waits for the janitor's sweep.
  void Finish() {
    if (fd >= 0) close(fd);
    fd = -1;
    if (child > 0) waitpid(child, nullptr, 0);
    child = 0;
  }

 private:
  static void Run(int in) {
    std::string text;
    char buf[4096];
    for (;;) {
      const ssize_t n = read(in, buf, sizeof buf);
      if (n > 0) {
        text.append(buf, size_t(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    std::vector<std::string> pids, namespaces, users, dirs;
    size_t at = 0;
    while (at < text.size()) {
      size_t nl = text.find('\n', at);
      if (nl == std::string::npos) nl = text.size();
      const std::string line = text.substr(at, nl - at);
      at = nl + 1;
      const size_t space = line.find(' ');
      if (space == std::string::npos) continue;
      const std::string word = line.substr(0, space), arg = line.substr(space + 1);
      if (word == "pid") pids.push_back(arg);
      if (word == "unpid") pids.erase(std::remove(pids.begin(), pids.end(), arg), pids.end());
      if (word == "ns") namespaces.push_back(arg);
      if (word == "user") users.push_back(arg);
      if (word == "dir") dirs.push_back(arg);
    }
    for (const std::string& p : pids) kill(pid_t(atoi(p.c_str())), SIGKILL);
    for (const std::string& ns : namespaces) {
      // Whatever still runs inside (an sshd session child, say) goes first.
      unixhost::Shell("for p in $(ip netns pids " + unixhost::Quote(ns) + " 2>/dev/null); do kill -9 $p; done; "
                      "sleep 0.2; ip netns del " + unixhost::Quote(ns) + " 2>/dev/null");
    }
    for (const std::string& u : users) unixhost::Shell("userdel -r " + unixhost::Quote(u) + " >/dev/null 2>&1");
    for (const std::string& d : dirs) unixhost::RemoveTree(d);
  }

  int fd = -1;
  pid_t child = 0;
};

Janitor g_janitor;

// ---- client processes -------------------------------------------------------------------

struct RunResult {
  bool ok = false;
  double wall = 0;      // seconds from fork to the end of wait4
  double cpu = 0;       // user + system seconds of the process (and what it waited for)
  long peakKiB = 0;     // ru_maxrss of the process (and what it waited for)
};

// Runs argv in the namespace (empty: this one), pinned to core, with extra
// environment words, standard output and error to log.
RunResult RunClient(const std::vector<std::string>& argv, const std::string& ns, int core,
                    const std::vector<std::string>& env, const std::string& log) {
  RunResult r;
  int nsFd = -1;
  if (!ns.empty()) {
    nsFd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (nsFd < 0) return r;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const double t0 = Now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (nsFd >= 0 && setns(nsFd, CLONE_NEWNET) != 0) _exit(126);
    benchsupport::PinToCore(core);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    for (const std::string& e : env) putenv(strdup(e.c_str()));
    execv(args[0], args.data());
    _exit(127);
  }
  if (nsFd >= 0) close(nsFd);
  if (pid < 0) return r;
  g_janitor.Say("pid " + std::to_string(pid));
  int status = 0;
  rusage u = {};
  while (wait4(pid, &status, 0, &u) < 0 && errno == EINTR) {
  }
  r.wall = Now() - t0;
  g_janitor.Say("unpid " + std::to_string(pid));
  r.cpu = double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  r.peakKiB = u.ru_maxrss;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

// ---- the set-up ---------------------------------------------------------------------------

struct Link {
  const char* name;
  int delayMs;          // each way; 0: loopback
  std::string address;  // sshd's address as the clients reach it
  unixhost::Child forwarder;
  double connectMs = 0;  // the shortest of a few TCP connects
};

struct Bench {
  int clientCore = 2, serverCore = 3, relayCore = 4;
  int64_t size = kFileSize;
  std::string self;      // this program, for the driver
  std::string tundelay;  // the forwarder
  sshtest::HostKeys keys;
  sshtest::SystemUser user;
  sshtest::Server server;
  std::string serverNs, clientNs;  // empty when no namespaces could be made
  std::string home;                // HOME of both clients (known_hosts)
  std::string localFile, localSha;
  std::string askpass, batch;
  Link links[3] = {{"loopback", 0, "127.0.0.1", {}, 0}, {"20 ms", 10, "10.231.1.2", {}, 0},
                   {"50 ms", 25, "10.231.2.2", {}, 0}};
  int linkCount = 1;  // loopback only until the namespaces stand

  std::string Log(const char* what) const { return keys.Path(std::string(what) + ".log"); }
};

Bench* g_bench = nullptr;
bool g_failed = false;

bool Ip(const std::string& args) {
  int code = -1;
  unixhost::Shell("ip " + args + " >/dev/null 2>&1", &code);
  return code == 0;
}

// Two namespaces joined by one forwarder per delayed link; false (and
// nothing left behind) when this machine cannot make them.
bool MakeLinks(Bench& b) {
  if (b.tundelay.empty() || !unixhost::HaveProgram("/usr/bin/python3") || !unixhost::FileExists("/dev/net/tun")) {
    fprintf(stderr, "no tundelay.py, python3 or /dev/net/tun: only loopback is measured\n");
    return false;
  }
  const std::string tag = "vsftp" + std::to_string(getpid());
  // Namespaces of earlier runs whose process is gone (a janitor killed too).
  unixhost::Shell("for n in $(ip netns list 2>/dev/null | sed -n 's/^\\(vsftp\\([0-9]*\\)[sc]\\).*/\\1 \\2/p' | "
                  "tr ' ' ':'); do kill -0 ${n#*:} 2>/dev/null || ip netns del ${n%:*}; done");
  const std::string s = tag + "s", c = tag + "c";
  g_janitor.Say("ns " + s);
  g_janitor.Say("ns " + c);
  if (!Ip("netns add " + s) || !Ip("netns add " + c) || !Ip("-n " + s + " link set lo up") ||
      !Ip("-n " + c + " link set lo up")) {
    fprintf(stderr, "network namespaces cannot be made here: only loopback is measured\n");
    Ip("netns del " + s);
    Ip("netns del " + c);
    return false;
  }
  b.serverNs = s;
  b.clientNs = c;
  for (int i = 1; i < 3; ++i) {
    Link& l = b.links[i];
    const std::string n = std::to_string(i), out = b.keys.Path("tundelay" + n + ".out");
    if (!l.forwarder.Start({"ip", "netns", "exec", c, "taskset", "-c", std::to_string(b.relayCore), "/usr/bin/python3",
                            b.tundelay, "tc" + n, s, "ts" + n, std::to_string(l.delayMs)},
                           "", "", out)) {
      fprintf(stderr, "the %s forwarder did not start\n", l.name);
      return true;
    }
    g_janitor.Say("pid " + std::to_string(l.forwarder.pid));
    if (!unixhost::WaitUntil([&] { return unixhost::ReadFile(out).find("READY") != std::string::npos; }, 20000) ||
        !Ip("-n " + c + " addr add 10.231." + n + ".1/24 dev tc" + n) ||
        !Ip("-n " + c + " link set tc" + n + " mtu 9000 up") ||
        !Ip("-n " + s + " addr add 10.231." + n + ".2/24 dev ts" + n) ||
        !Ip("-n " + s + " link set ts" + n + " mtu 9000 up")) {
      fprintf(stderr, "the %s link could not be set up: %s\n", l.name, unixhost::ReadFile(out).c_str());
      return true;
    }
    b.linkCount = i + 1;
  }
  return true;
}

// The shortest of five TCP connects from the clients' namespace to sshd.
double ConnectMs(const Bench& b, const Link& l) {
  double best = -1;
  std::thread t([&] {
    const int nsFd = open(("/run/netns/" + (l.delayMs ? b.clientNs : b.serverNs)).c_str(), O_RDONLY | O_CLOEXEC);
    if (nsFd < 0 || setns(nsFd, CLONE_NEWNET) != 0) {
      if (nsFd >= 0) close(nsFd);
      return;
    }
    close(nsFd);
    for (int i = 0; i < 5; ++i) {
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a = {};
      a.sin_family = AF_INET;
      a.sin_port = htons(uint16_t(b.server.port));
      inet_pton(AF_INET, l.address.c_str(), &a.sin_addr);
      const double t0 = Now();
      const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      const double ms = (Now() - t0) * 1000;
      close(fd);
      if (ok && (best < 0 || ms < best)) best = ms;
    }
  });
  t.join();
  return best;
}

// known_hosts with every host key of sshd under each name the clients use.
bool WriteKnownHosts(const Bench& b) {
  std::string text;
  for (int i = 0; i < b.linkCount; ++i) {
    for (const char* key : {"ed25519", "ecdsa256", "ecdsa384", "rsa"}) {
      std::string pub = unixhost::ReadFile(b.keys.Path(std::string(key) + ".pub"));
      const size_t end = pub.find(' ', pub.find(' ') + 1);
      if (end == std::string::npos) return false;
      text += "[" + b.links[i].address + "]:" + std::to_string(b.server.port) + " " + pub.substr(0, end) + "\n";
    }
  }
  unixhost::Shell("mkdir -p " + unixhost::Quote(b.home + "/.ssh"));
  return unixhost::WriteFile(b.home + "/.ssh/known_hosts", text);
}

bool StartServer(Bench& b, const char* cipher) {
  b.server.child.Stop();
  std::string listen;
  for (int i = 1; i < b.linkCount; ++i) listen += "ListenAddress " + b.links[i].address + "\n";
  b.server.launcher.clear();
  if (!b.serverNs.empty()) b.server.launcher = {"ip", "netns", "exec", b.serverNs};
  b.server.launcher.insert(b.server.launcher.end(), {"taskset", "-c", std::to_string(b.serverCore)});
  // MaxStartups: the round-trip probes leave connections that never spoke
  // SSH, and sshd drops new ones at random while ten such are still open.
  if (!b.server.Start(b.keys,
                      std::string("Ciphers ") + cipher + "\nKbdInteractiveAuthentication no\n"
                          "Subsystem sftp internal-sftp\nMaxStartups 100\nAllowUsers " + b.user.name + "\n" + listen,
                      "bench"))
    return false;
  g_janitor.Say("pid " + std::to_string(b.server.child.pid));
  return WriteKnownHosts(b);
}

bool Prepare(Bench& b) {
  if (!b.keys.Make()) return false;
  g_janitor.Say("dir " + b.keys.dir);
  if (!b.user.Make("vbench", kPassword)) return false;
  g_janitor.Say("user " + b.user.name);
  if (!b.user.As("mkdir -p ~/Desktop")) return false;
  b.home = b.keys.Path("home");
  unixhost::Shell("mkdir -p " + unixhost::Quote(b.home + "/.ssh"));
  b.localFile = b.keys.Path("payload.bin");
  unixhost::Shell("head -c " + std::to_string(b.size) + " /dev/urandom > " + unixhost::Quote(b.localFile));
  b.localSha = sshtest::Sha256File(b.localFile);
  b.askpass = b.keys.Path("askpass.sh");
  b.batch = b.keys.Path("batch.txt");
  if (b.localSha.empty() || !unixhost::WriteFile(b.askpass, std::string("#!/bin/sh\necho '") + kPassword + "'\n") ||
      !unixhost::WriteFile(b.batch, "put " + b.localFile + " bench_ref.bin\n"))
    return false;
  unixhost::Shell("chmod 700 " + unixhost::Quote(b.askpass) + "; chmod 755 " + unixhost::Quote(b.keys.dir));
  return true;
}

// ---- one upload each way ------------------------------------------------------------------

std::string OursRemote(const Bench& b) { return b.user.home + "/Desktop/payload.bin"; }
std::string SftpRemote(const Bench& b) { return b.user.home + "/bench_ref.bin"; }

std::string NsFor(const Bench& b, const Link& l) { return l.delayMs ? b.clientNs : b.serverNs; }

RunResult OurUpload(const Bench& b, const Link& l) {
  unlink(OursRemote(b).c_str());
  RunResult r = RunClient({b.self, "--upload-driver", l.address, std::to_string(b.server.port), b.user.name, b.localFile},
                          NsFor(b, l), b.clientCore,
                          {"HOME=" + b.home, std::string(kPasswordVariable) + "=" + kPassword}, b.Log("ours"));
  if (!r.ok) fprintf(stderr, "ours over %s failed: %s\n", l.name, unixhost::ReadFile(b.Log("ours")).c_str());
  return r;
}

RunResult SftpUpload(const Bench& b, const Link& l) {
  unlink(SftpRemote(b).c_str());
  // -o BatchMode=no before -b: sftp's batch mode would turn password
  // prompts off, and ssh keeps the first value it is given.
  RunResult r = RunClient({"/usr/bin/sftp", "-q", "-P", std::to_string(b.server.port), "-o", "BatchMode=no", "-o",
                           "UserKnownHostsFile=" + b.home + "/.ssh/known_hosts", "-o", "GlobalKnownHostsFile=/dev/null",
                           "-o", "StrictHostKeyChecking=yes", "-o", "UpdateHostKeys=no", "-o",
                           "PubkeyAuthentication=no", "-o", "PreferredAuthentications=password", "-b", b.batch,
                           b.user.name + "@" + l.address},
                          NsFor(b, l), b.clientCore,
                          {"HOME=" + b.home, "SSH_ASKPASS=" + b.askpass, "SSH_ASKPASS_REQUIRE=force"}, b.Log("sftp"));
  if (!r.ok) fprintf(stderr, "sftp over %s failed: %s\n", l.name, unixhost::ReadFile(b.Log("sftp")).c_str());
  return r;
}

bool Arrived(const Bench& b, const std::string& remote, const char* who) {
  if (sshtest::Sha256File(remote) == b.localSha) return true;
  fprintf(stderr, "%s: the uploaded file's SHA-256 differs from the local one's\n", who);
  return false;
}

double Median(const std::vector<double>& v) { return benchsupport::SpreadOf(v).median; }

// Alternating pairs over one link; false when an upload failed or differs.
bool MeasureLink(const Bench& b, const Link& l, const char* cipher, int pairs) {
  std::vector<double> ratios, wallOurs, wallRef, cpuOurs, cpuRef, peakOurs, peakRef;
  const double mib = double(b.size) / 1048576.0;
  const std::string load = LoadAverage();
  for (int i = 0; i < pairs; ++i) {
    RunResult o, r;
    bool same = true;
    for (int k = 0; k < 2; ++k) {
      if ((k == 0) == (i % 2 == 0)) {
        o = OurUpload(b, l);
        same = o.ok && Arrived(b, OursRemote(b), "ours") && same;
      } else {
        r = SftpUpload(b, l);
        same = r.ok && Arrived(b, SftpRemote(b), "sftp") && same;
      }
    }
    if (!same) return false;
    ratios.push_back(o.wall / r.wall);
    wallOurs.push_back(o.wall);
    wallRef.push_back(r.wall);
    cpuOurs.push_back(o.cpu * 1000 / mib);
    cpuRef.push_back(r.cpu * 1000 / mib);
    peakOurs.push_back(double(o.peakKiB));
    peakRef.push_back(double(r.peakKiB));
    printf("  %s %s pair %d (%s first): ours %.3f s, %.2f ms CPU/MiB, %ld KiB; sftp %.3f s, %.2f ms CPU/MiB, "
           "%ld KiB; SHA-256 equal\n",
           cipher, l.name, i + 1, i % 2 == 0 ? "ours" : "sftp", o.wall, cpuOurs.back(), o.peakKiB, r.wall,
           cpuRef.back(), r.peakKiB);
    fflush(stdout);
  }
  const benchsupport::Spread ratio = benchsupport::SpreadOf(ratios);
  printf("%-8s %-18s %zu pairs, load %s -> %s: wall ours %.3f s, sftp %.3f s, ratio %.2fx (min %.2f, max %.2f); "
         "CPU/MiB ours %.2f ms, sftp %.2f ms (%.2fx); peak ours %.0f KiB, sftp %.0f KiB\n",
         l.name, cipher, ratios.size(), load.c_str(), LoadAverage().c_str(), Median(wallOurs), Median(wallRef),
         ratio.median, ratio.min, ratio.max, Median(cpuOurs), Median(cpuRef),
         Median(cpuOurs) / Median(cpuRef), Median(peakOurs), Median(peakRef));
  fflush(stdout);
  return true;
}

// ---- Google Benchmark's view: one whole upload per side over loopback ---------------

void Upload(benchmark::State& state, bool ours) {
  if (!g_bench) {
    state.SkipWithError("not set up (see the lines above)");
    return;
  }
  for (auto _ : state) {
    const Link& l = g_bench->links[0];
    const RunResult r = ours ? OurUpload(*g_bench, l) : SftpUpload(*g_bench, l);
    if (!r.ok || !Arrived(*g_bench, ours ? OursRemote(*g_bench) : SftpRemote(*g_bench), ours ? "ours" : "sftp")) {
      g_failed = true;
      state.SkipWithError("upload failed");
      return;
    }
    state.SetIterationTime(r.wall);
    state.counters["cpu_ms_per_MiB"] = r.cpu * 1000 / (double(g_bench->size) / 1048576.0);
    state.counters["peak_KiB"] = double(r.peakKiB);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * g_bench->size);
}

void BM_OursSftpUploadLoopback(benchmark::State& state) { Upload(state, true); }
void BM_OpenSshSftpUploadLoopback(benchmark::State& state) { Upload(state, false); }
BENCHMARK(BM_OursSftpUploadLoopback)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSshSftpUploadLoopback)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  RunCInitializers();
  RunStaticInitializers();
  if (argc == 6 && !strcmp(argv[1], "--upload-driver")) return UploadDriver(argv[2], argv[3], argv[4], argv[5]);
  if (argc == 2 && !strcmp(argv[1], "--idle-driver")) {
    // The driver's process without an upload: what it holds at rest.
    NetStartup();
    VNCSession session;
    return 0;
  }
  int pairs = 7;
  Bench* b = new Bench();
  std::vector<char*> rest;
  rest.push_back(argv[0]);
  bool quick = false;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--pairs") && i + 1 < argc) {
      pairs = std::max(1, atoi(argv[++i]));
    } else if (!strcmp(argv[i], "--size-mib") && i + 1 < argc) {
      b->size = std::max<int64_t>(1, atoi(argv[++i])) << 20;
    } else if (!strcmp(argv[i], "--client-core") && i + 1 < argc) {
      b->clientCore = atoi(argv[++i]);
    } else if (!strcmp(argv[i], "--server-core") && i + 1 < argc) {
      b->serverCore = atoi(argv[++i]);
    } else if (!strcmp(argv[i], "--relay-core") && i + 1 < argc) {
      b->relayCore = atoi(argv[++i]);
    } else {
      if (strstr(argv[i], "--benchmark_min_time") || strstr(argv[i], "--benchmark_dry_run")) quick = true;
      rest.push_back(argv[i]);
    }
  }
  if (quick) b->size = kQuickFileSize;
  int argcRest = int(rest.size());
  benchmark::Initialize(&argcRest, rest.data());
  NetStartup();
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) b->self.assign(self, size_t(n));
  if (testsupport::HasSharedDir()) {
    const std::string t = std::string(VELMO_SHARED_DIR) + "/peers/tundelay.py";
    if (unixhost::FileExists(t)) b->tundelay = t;
  }
  bool ready = !b->self.empty() && unixhost::HaveProgram("/usr/sbin/sshd") && unixhost::HaveProgram("/usr/bin/sftp") &&
               sshtest::IsRoot();
  if (!ready) fprintf(stderr, "sshd, sftp or root missing: the SFTP upload is not measured\n");
  if (ready && !g_janitor.Start()) {
    fprintf(stderr, "no janitor process: not measured\n");
    ready = false;
  }
  benchsupport::PinToCore(b->relayCore);
  if (ready && !Prepare(*b)) {
    fprintf(stderr, "the user, keys or payload could not be made: not measured\n");
    ready = false;
  }
  if (ready) MakeLinks(*b);
  const char* ciphers[] = {"chacha20-poly1305@openssh.com", "aes256-gcm@openssh.com"};
  if (ready && !StartServer(*b, ciphers[0])) {
    fprintf(stderr, "sshd did not start: not measured\n");
    ready = false;
  }
  if (ready) {
    for (int i = 0; i < b->linkCount; ++i) {
      Link& l = b->links[i];
      l.connectMs = b->serverNs.empty() ? 0 : ConnectMs(*b, l);
      printf("%s: TCP connect to sshd %.2f ms\n", l.name, l.connectMs);
    }
    const RunResult idle = RunClient({b->self, "--idle-driver"}, "", b->clientCore, {}, b->Log("idle"));
    printf("ours at rest (the driver process without an upload): %ld KiB\n", idle.peakKiB);
    fflush(stdout);
    g_bench = b;
  }
  benchmark::RunSpecifiedBenchmarks();
  if (ready) {
    printf("file %lld MiB, client core %d, sshd core %d, forwarders core %d, %d pairs\n",
           static_cast<long long>(b->size >> 20), b->clientCore, b->serverCore, b->relayCore, quick ? 1 : pairs);
    for (int c = 0; c < (quick ? 1 : 2) && !g_failed; ++c) {
      if (c > 0 && !StartServer(*b, ciphers[c])) {
        fprintf(stderr, "sshd did not start with %s\n", ciphers[c]);
        g_failed = true;
        break;
      }
      for (int i = quick ? 1 : 0; i < (quick ? std::min(2, b->linkCount) : b->linkCount) && !g_failed; ++i)
        if (!MeasureLink(*b, b->links[i], ciphers[c], quick ? 1 : pairs)) g_failed = true;
    }
  }
  g_bench = nullptr;
  if (ready) {
    b->server.child.Stop();
    for (Link& l : b->links) l.forwarder.Stop();
    if (!b->serverNs.empty()) Ip("netns del " + b->serverNs);
    if (!b->clientNs.empty()) Ip("netns del " + b->clientNs);
  }
  benchmark::Shutdown();
  // The user goes with the set-up's destructor; the janitor sweeps the rest.
  delete b;
  g_janitor.Finish();
  return g_failed ? 1 : 0;
}
