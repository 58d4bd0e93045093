// SFTP upload against OpenSSH's sftp in one run: the same 64 MiB file to the
// same sshd on 127.0.0.1 (a throw-away user with a password), per cipher
// (chacha20-poly1305@openssh.com, aes256-gcm@openssh.com, aes256-ctr with
// hmac-sha2-256-etm@openssh.com). Each side runs one whole session: connect,
// key exchange, password login, the "sftp" subsystem, open, write, close.
//   ours bulk:  VSftpClient::Write of the 64 MiB in one call (16 requests of
//               32 KiB in flight)
//   ours task:  the upload's own loop, 32 KiB per Write call (one in flight)
//   reference:  sshpass -e sftp with "put" on standard input (its default
//               64 requests in flight)
// Alternating pairs (ours bulk, sftp, ours task), the client pinned to one
// core and sshd to another; the report per cipher is the median of
// t_sftp / t_ours with its min and max, and the client CPU seconds of each
// side (ours: this process; sftp: its processes, ssh and sshpass included).
// Needs root (useradd) and sshd, sftp, sshpass:
//   build/native/bench_sftp_upload [--pairs 7] [--client-core 2] [--server-core 3]
// velmo-bench-includes: tests/support tests/Remote
#include <benchmark/benchmark.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "SshTestPeer.h"
#include "VSftpClient.h"
#include "VSshClient.h"

using namespace velmo;

namespace {

constexpr int64_t kFileSize = 64 << 20;
constexpr int kTaskChunk = 32768;

struct Setup {
  sshtest::HostKeys keys;
  sshtest::SystemUser user;
  std::vector<uint8_t> data;
  std::string localFile;
  std::string password = "Bench-Pass-7";
  int serverCore = 3;
  int clientCore = 2;
};

Setup* g_setup = nullptr;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double CpuSeconds(int who) {
  rusage u;
  getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Cipher {
  const char* name;
  const char* config;
};

const Cipher kCiphers[] = {
    {"chacha20-poly1305", "Ciphers chacha20-poly1305@openssh.com\n"},
    {"aes256-gcm", "Ciphers aes256-gcm@openssh.com\n"},
    {"aes256-ctr+hmac-sha2-256-etm", "Ciphers aes256-ctr\nMACs hmac-sha2-256-etm@openssh.com\n"},
};

// One sshd for one cipher, pinned to the server core.
struct Server {
  sshtest::Server server;
  std::string knownHosts;  // ssh-keyscan's lines
  bool Start(const Setup& s, const Cipher& c) {
    if (!server.Start(s.keys,
                      std::string(c.config) + "KbdInteractiveAuthentication no\nSubsystem sftp internal-sftp\n"
                      "AllowUsers " + s.user.name + "\n",
                      "bench"))
      return false;
    unixhost::Shell("taskset -a -p -c " + std::to_string(s.serverCore) + " " + std::to_string(server.child.pid) +
                    " >/dev/null 2>&1");
    knownHosts = server.Keyscan();
    return !knownHosts.empty() && unixhost::WriteFile(s.keys.Path("known_hosts"), knownHosts);
  }
};

// One whole upload session of ours; chunk 0 writes the file in one call.
// Returns seconds, or -1 on failure.
double OurUpload(const Setup& s, const Server& server, int chunk) {
  double seconds = -1;
  sshtest::RunCoroutine([&](VEventLoop* loop) {
    const double t0 = Now();
    VSshClient ssh(loop);
    ssh.SetUserName(s.user.name.c_str());
    ssh.SetPassword(s.password.c_str());
    ssh.SetAcceptAnyHostKey(false);
    ssh.SetKnownHostsText(server.knownHosts.c_str());
    if (!ssh.Connect("127.0.0.1", uint16_t(server.server.port), 10000) || !ssh.StartSubsystem("sftp", 10000)) return;
    bool ok = false;
    {
      VSftpClient sftp(&ssh);
      VBytes handle;
      if (sftp.Init(10000) && sftp.OpenForWrite("bench_ours.bin", &handle, 10000)) {
        ok = true;
        if (chunk <= 0) {
          ok = sftp.Write(handle, 0, s.data.data(), kFileSize, 60000);
        } else {
          for (int64_t at = 0; ok && at < kFileSize; at += chunk)
            ok = sftp.Write(handle, uint64_t(at), s.data.data() + at, std::min<int64_t>(chunk, kFileSize - at), 60000);
        }
        ok = sftp.Close(handle, 10000) && ok;
      }
    }
    ssh.Disconnect();
    if (ok) seconds = Now() - t0;
  });
  return seconds;
}

// One whole session of OpenSSH's sftp, pinned to the client core. Its
// commands come on standard input: "-b" would also switch ssh to batch mode,
// which turns password logins off.
double SftpUpload(const Setup& s, const Server& server) {
  setenv("SSHPASS", s.password.c_str(), 1);
  const std::string cmd = "printf 'put %s bench_ref.bin\\n' " + unixhost::Quote(s.localFile) + " | taskset -c " +
                          std::to_string(s.clientCore) + " sshpass -e sftp -q -P " +
                          std::to_string(server.server.port) + " -o UserKnownHostsFile=" +
                          unixhost::Quote(s.keys.Path("known_hosts")) +
                          " -o StrictHostKeyChecking=yes -o PubkeyAuthentication=no " + s.user.name +
                          "@127.0.0.1 >/dev/null 2>&1";
  const double t0 = Now();
  const int rc = system(cmd.c_str());
  const double t = Now() - t0;
  return rc == 0 ? t : -1;
}

void PinSelf(int core) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(core, &set);
  sched_setaffinity(0, sizeof set, &set);
}

bool SameAsLocal(const Setup& s, const char* remoteName) {
  return sshtest::Sha256File(s.user.home + "/" + remoteName) == sshtest::Sha256File(s.localFile);
}

// Google Benchmark's view: one bulk upload per iteration, chacha20-poly1305.
void BM_OurBulkUploadChacha(benchmark::State& state) {
  Server server;
  if (!g_setup || !server.Start(*g_setup, kCiphers[0])) {
    state.SkipWithError("sshd did not start");
    return;
  }
  for (auto _ : state) {
    const double s = OurUpload(*g_setup, server, 0);
    if (s < 0) {
      state.SkipWithError("upload failed");
      return;
    }
    state.SetIterationTime(s);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kFileSize);
}
BENCHMARK(BM_OurBulkUploadChacha)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

struct Stats {
  std::vector<double> ratios;
  double cpuOurs = 0, cpuRef = 0;
  void Print(const char* what, const char* cipher) const {
    if (ratios.empty()) return;
    std::vector<double> sorted = ratios;
    std::sort(sorted.begin(), sorted.end());
    printf("%-28s %-10s %zu pairs: median ratio %.2fx (min %.2f, max %.2f) against sftp; client CPU %.2f s ours, "
           "%.2f s sftp (%.2fx)\n",
           cipher, what, sorted.size(), sorted[sorted.size() / 2], sorted.front(), sorted.back(), cpuOurs, cpuRef,
           cpuRef > 0 ? cpuOurs / cpuRef : 0.0);
  }
};

}  // namespace

int main(int argc, char** argv) {
  int pairs = 7;
  Setup setup;
  std::vector<char*> rest;
  rest.push_back(argv[0]);
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--pairs") && i + 1 < argc) {
      pairs = std::max(1, atoi(argv[++i]));
    } else if (!strcmp(argv[i], "--client-core") && i + 1 < argc) {
      setup.clientCore = atoi(argv[++i]);
    } else if (!strcmp(argv[i], "--server-core") && i + 1 < argc) {
      setup.serverCore = atoi(argv[++i]);
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (access("/usr/sbin/sshd", X_OK) != 0 || access("/usr/bin/sftp", X_OK) != 0 ||
      access("/usr/bin/sshpass", X_OK) != 0) {
    fprintf(stderr, "sshd, sftp or sshpass missing (tools/deps.sh installs them)\n");
    return 0;
  }
  if (!sshtest::IsRoot()) {
    fprintf(stderr, "the benchmark adds a throw-away user: run it as root\n");
    return 0;
  }
  NetStartup();
  bool quick = false;
  for (char* a : rest)
    if (strstr(a, "--benchmark_min_time") || strstr(a, "--benchmark_dry_run")) quick = true;
  if (!setup.keys.Make() || !setup.user.Make("vbench", setup.password)) {
    fprintf(stderr, "host keys or the user could not be made\n");
    return 1;
  }
  setup.data.resize(size_t(kFileSize));
  uint32_t x = 12345;
  for (auto& b : setup.data) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 16);
  }
  setup.localFile = setup.keys.Path("payload.bin");
  unixhost::WriteFile(setup.localFile, std::string(setup.data.begin(), setup.data.end()));
  g_setup = &setup;

  int argcRest = int(rest.size());
  benchmark::Initialize(&argcRest, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  if (!quick) {
    PinSelf(setup.clientCore);
    for (const Cipher& c : kCiphers) {
      Server server;
      if (!server.Start(setup, c)) {
        fprintf(stderr, "%s: sshd did not start\n", c.name);
        continue;
      }
      Stats bulk, task;
      for (int i = 0; i < pairs; ++i) {
        double cpu0 = CpuSeconds(RUSAGE_SELF);
        const double ours = OurUpload(setup, server, 0);
        double cpu1 = CpuSeconds(RUSAGE_SELF);
        const double child0 = CpuSeconds(RUSAGE_CHILDREN);
        const double ref = SftpUpload(setup, server);
        const double child1 = CpuSeconds(RUSAGE_CHILDREN);
        const double cpu2 = CpuSeconds(RUSAGE_SELF);
        const double ourTask = OurUpload(setup, server, kTaskChunk);
        const double cpu3 = CpuSeconds(RUSAGE_SELF);
        if (ours <= 0 || ref <= 0 || ourTask <= 0) {
          fprintf(stderr, "%s pair %d: an upload failed (ours %.3f, sftp %.3f, task %.3f)\n", c.name, i + 1, ours,
                  ref, ourTask);
          break;
        }
        if (i == 0 && (!SameAsLocal(setup, "bench_ours.bin") || !SameAsLocal(setup, "bench_ref.bin"))) {
          fprintf(stderr, "%s: an uploaded file differs from the local one\n", c.name);
          break;
        }
        bulk.ratios.push_back(ref / ours);
        task.ratios.push_back(ref / ourTask);
        bulk.cpuOurs += cpu1 - cpu0;
        task.cpuOurs += cpu3 - cpu2;
        bulk.cpuRef += child1 - child0;
        task.cpuRef += child1 - child0;
        printf("%s pair %d: ours bulk %.3f s (%.0f MB/s), sftp %.3f s (%.0f MB/s), ours task %.3f s (%.0f MB/s)\n",
               c.name, i + 1, ours, double(kFileSize) / ours / 1e6, ref, double(kFileSize) / ref / 1e6, ourTask,
               double(kFileSize) / ourTask / 1e6);
        fflush(stdout);
      }
      bulk.Print("bulk", c.name);
      task.Print("task", c.name);
      fflush(stdout);
    }
  }
  g_setup = nullptr;
  benchmark::Shutdown();
  return 0;
}
