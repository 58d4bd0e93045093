// HTTP/2 requests against h2load in one run: 20000 GETs of a 1 KiB file over
// one TLS connection (TLS_AES_128_GCM_SHA256) to one nghttpd on 127.0.0.1,
// ours from 16 coroutines of one VHttpClient (the session's stream limit),
// h2load with -n 20000 -c 1 -m 16. nghttpd runs on the last CPU; both
// clients are pinned to CPU 0 (this process pins itself, h2load is started
// under taskset). The rows alternate (--benchmark_repetitions with random
// interleaving); each reports requests per wall second (items_per_second)
// and the client's CPU microseconds per request (cpu_us_per_req: this
// process's rusage for ours, h2load's from wait4).
#include <benchmark/benchmark.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TestPaths.h"
#include "VEventLoop.h"
#include "VHttpClient.h"
#include "VOsLayer.h"
#include "VScheduler.h"

using namespace velmo;

namespace {

const std::string kCerts = std::string(VELMO_SOURCE_DIR) + "/tests/Net/certs/";
constexpr int kRequests = 20000;
constexpr int kFibers = 16;

int LastCpu() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 1 ? int(n - 1) : 0;
}

struct Server {
  pid_t pid = 0;
  int port = 0;
  std::string dir;
};

Server& TheServer() {
  static Server s = [] {
    Server out;
    char tmpl[] = "/tmp/velmo-h2bench-XXXXXX";
    if (!mkdtemp(tmpl)) return out;
    out.dir = tmpl;
    std::string file = out.dir + "/1k.bin";
    FILE* f = fopen(file.c_str(), "wb");
    if (!f) return out;
    for (int i = 0; i < 1024; ++i) fputc('a' + i % 26, f);
    fclose(f);
    out.port = 20000 + int(getpid() % 20000);
    std::string cpu = std::to_string(LastCpu());
    std::string port = std::to_string(out.port);
    std::string key = kCerts + "rdp-p256.key", cert = kCerts + "rdp-p256.pem";
    pid_t pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", 1);
      dup2(null, 1);
      dup2(null, 2);
      execl("/usr/bin/taskset", "taskset", "-c", cpu.c_str(), "/usr/sbin/nghttpd", "-a", "127.0.0.1", "-d",
            out.dir.c_str(), port.c_str(), key.c_str(), cert.c_str(), (char*)nullptr);
      _exit(127);
    }
    out.pid = pid;
    usleep(500000);
    return out;
  }();
  return s;
}

void StopServer() {
  Server& s = TheServer();
  if (s.pid > 0) {
    kill(s.pid, SIGTERM);
    waitpid(s.pid, nullptr, 0);
    s.pid = 0;
  }
  if (!s.dir.empty()) {
    std::string f = s.dir + "/1k.bin";
    unlink(f.c_str());
    rmdir(s.dir.c_str());
  }
}

double CpuSeconds(const struct rusage& r) {
  return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

struct Run {
  VHttpClient* client;
  std::string url;
  int next = 0;
  int ok = 0;
  int finished = 0;
  int firstError = 0;
};

void Fiber(void* p) {
  Run* run = static_cast<Run*>(p);
  VHttpResponse r;
  while (run->next < kRequests) {
    ++run->next;
    if (run->client->Get(run->url.c_str(), r, 30000) && r.status == 200 && r.body.Size() == 1024) {
      ++run->ok;
    } else if (!run->firstError) {
      run->firstError = run->client->lastError ? run->client->lastError : -r.status;
    }
  }
  ++run->finished;
}

// One round of 20000 requests on a fresh client (one new connection).
bool OursOnce(double* wallSeconds, double* cpuSeconds) {
  Server& s = TheServer();
  VEventLoop loop;
  VScheduler sched(&loop);
  VHttpClient client(&loop);
  client.http2Mode = 1;
  client.noVerify = true;  // as h2load, which does not verify either
  client.cipherSuites[0] = 0x1301;
  client.cipherSuiteCount = 1;
  Run run{&client, "https://localhost:" + std::to_string(s.port) + "/1k.bin"};
  struct rusage before, after;
  getrusage(RUSAGE_SELF, &before);
  uint64_t start = OsMonotonicMs();
  // Timed only: the unit tests check the result.
  for (int i = 0; i < kFibers; ++i) (void)sched.Spawn(Fiber, &run, 256 * 1024);
  while (sched.GetAliveCount() > 0) loop.RunOnce(20, true);
  *wallSeconds = double(OsMonotonicMs() - start) / 1000.0;
  getrusage(RUSAGE_SELF, &after);
  *cpuSeconds = CpuSeconds(after) - CpuSeconds(before);
  if (run.ok != kRequests)
    fprintf(stderr, "http2_requests: %d of %d requests failed (first error %d)\n", kRequests - run.ok, kRequests,
            run.firstError);
  return run.ok == kRequests;
}

bool H2loadOnce(double* wallSeconds, double* cpuSeconds) {
  Server& s = TheServer();
  std::string url = "https://localhost:" + std::to_string(s.port) + "/1k.bin";
  struct timeval t0, t1;
  gettimeofday(&t0, nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", 1);
    dup2(null, 1);
    dup2(null, 2);
    execl("/usr/bin/taskset", "taskset", "-c", "0", "/usr/bin/h2load", "-n", "20000", "-c", "1", "-m", "16",
          "--tls13-ciphers=TLS_AES_128_GCM_SHA256", url.c_str(), (char*)nullptr);
    _exit(127);
  }
  int status = 0;
  struct rusage r;
  if (wait4(pid, &status, 0, &r) != pid) return false;
  gettimeofday(&t1, nullptr);
  *wallSeconds = double(t1.tv_sec - t0.tv_sec) + double(t1.tv_usec - t0.tv_usec) / 1e6;
  *cpuSeconds = CpuSeconds(r);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Report(benchmark::State& state, double wall, double cpu, double* cpuTotal) {
  state.SetIterationTime(wall);
  *cpuTotal += cpu;
}

void Finish(benchmark::State& state, double cpuTotal) {
  state.counters["cpu_us_per_req"] =
      benchmark::Counter(cpuTotal * 1e6 / kRequests, benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(int64_t(state.iterations()) * kRequests);
}

void BM_Http2Get1K_Ours(benchmark::State& state) {
  if (TheServer().pid <= 0) {
    state.SkipWithError("nghttpd did not start");
    return;
  }
  double cpuTotal = 0;
  for (auto _ : state) {
    double wall = 0, cpu = 0;
    if (!OursOnce(&wall, &cpu)) {
      state.SkipWithError("requests failed");
      return;
    }
    Report(state, wall, cpu, &cpuTotal);
  }
  Finish(state, cpuTotal);
}

void BM_Http2Get1K_H2load(benchmark::State& state) {
  if (TheServer().pid <= 0) {
    state.SkipWithError("nghttpd did not start");
    return;
  }
  double cpuTotal = 0;
  for (auto _ : state) {
    double wall = 0, cpu = 0;
    if (!H2loadOnce(&wall, &cpu)) {
      state.SkipWithError("h2load failed");
      return;
    }
    Report(state, wall, cpu, &cpuTotal);
  }
  Finish(state, cpuTotal);
}

BENCHMARK(BM_Http2Get1K_Ours)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Http2Get1K_H2load)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(0, &set);
  sched_setaffinity(0, sizeof set, &set);
  signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  StopServer();
  return 0;
}
