// VUpdateHttpClient::Download of a 1 GiB file from nginx over TLS 1.3
// (TLS_AES_128_GCM_SHA256) into /dev/shm, against `h2load --h1 -n 1 -c 1` on
// the same URL, in one run.
//
// The main program starts nginx (its worker pinned to one core), pins this
// process to another, and runs at least 7 alternating pairs (ours, then
// h2load under taskset on the same core), printing each pair and the median
// ratio h2load-time / our-time with its min and max (1.0 = as fast as
// h2load; above 1 faster). The registered benchmarks (a 64 MiB file, one
// pass each) serve the suite's short run.
//
//   bench_https_download [--pairs N] [--client-core C] [--server-core S]
//
// Then the in-memory download: VHttpClient::Get of a 100 MiB file (the body
// kept whole in memory, as a caller without a body callback gets it) against
// curl (`curl -o /dev/null`, verifying against the same root, under taskset
// on the same core), alternating, with the median time ratio and our peak
// resident growth over the body size (VmHWM, reset through
// /proc/self/clear_refs before each run; goal <= 1.1) beside curl's own peak
// (wait4). Its registered benchmark (64 MiB) reports the same peak ratio.
// curl never touches new memory for the body; we fault in every page of it,
// which on a virtual machine can cost more than the transfer itself.
//
// The RDP test root is trusted through the default store's test hook; h2load
// does not verify certificates, our client does.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestPaths.h"
#include "BenchSupport.h"
#include "VCertVerify.h"
#include "VEventLoop.h"
#include "VHttpClient.h"
#include "VScheduler.h"
#include "VUpdateHttpClient.h"

using namespace velmo;

namespace {

constexpr int64_t kBigSize = int64_t(1) << 30;
constexpr int64_t kSmallSize = int64_t(64) << 20;
constexpr int64_t kMidSize = int64_t(100) << 20;

using benchsupport::FreePort;
using benchsupport::ReadAll;
using benchsupport::Shell;

struct Peer {
  std::string dir;
  int port = 0;
  int serverCore = 3;
  bool Start(bool big) {
    char tmpl[] = "/dev/shm/velmo-httpsbench-XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    dir = tmpl;
    Shell("mkdir -p " + dir + "/docs " + dir + "/logs " + dir + "/tmp && chmod -R 755 " + dir);
    if (big) Shell("head -c " + std::to_string(kBigSize) + " /dev/zero > " + dir + "/docs/big.bin");
    Shell("head -c " + std::to_string(kSmallSize) + " /dev/zero > " + dir + "/docs/small.bin");
    if (big) Shell("head -c " + std::to_string(kMidSize) + " /dev/zero > " + dir + "/docs/mid.bin");
    port = FreePort();
    std::string certs = std::string(VELMO_SOURCE_DIR) + "/tests/Net/certs/";
    std::string mask(size_t(serverCore + 1), '0');
    mask[0] = '1';
    std::string conf =
        "worker_processes 1;\nworker_cpu_affinity " + mask + ";\nuser root root;\npid " + dir +
        "/nginx.pid;\nerror_log " + dir + "/logs/error.log;\nevents { worker_connections 64; }\nhttp {\n"
        "  access_log off;\n  client_body_temp_path " + dir + "/tmp/body;\n  proxy_temp_path " + dir +
        "/tmp/proxy;\n  fastcgi_temp_path " + dir + "/tmp/fcgi;\n  uwsgi_temp_path " + dir +
        "/tmp/uwsgi;\n  scgi_temp_path " + dir + "/tmp/scgi;\n  types { application/octet-stream bin; }\n"
        "  server {\n    listen 127.0.0.1:" + std::to_string(port) + " ssl;\n    ssl_certificate " + certs +
        "rdp-p256.pem;\n    ssl_certificate_key " + certs + "rdp-p256.key;\n    ssl_protocols TLSv1.3;\n"
        "    ssl_conf_command Ciphersuites TLS_AES_128_GCM_SHA256;\n    root " + dir + "/docs;\n  }\n}\n";
    std::ofstream(dir + "/nginx.conf") << conf;
    Shell("/usr/sbin/nginx -p " + dir + " -c " + dir + "/nginx.conf 2>&1");
    for (int i = 0; i < 200 && access((dir + "/nginx.pid").c_str(), F_OK) != 0; ++i) usleep(20000);
    return access((dir + "/nginx.pid").c_str(), F_OK) == 0;
  }
  void Stop() {
    if (dir.empty()) return;
    int pid = atoi(ReadAll(dir + "/nginx.pid").c_str());
    if (pid > 0) kill(pid, SIGTERM);
    usleep(200000);
    Shell("rm -rf " + dir);
    dir.clear();
  }
  std::string Url(const char* name) const { return "https://localhost:" + std::to_string(port) + "/" + name; }
};

Peer& ThePeer() {
  static Peer peer;
  return peer;
}

void TrustRoot() {
  static bool done = false;
  if (done) return;
  done = true;
  std::string pem = ReadAll(std::string(VELMO_SOURCE_DIR) + "/tests/Net/certs/rdp-root.pem");
  TrustStoreTestSetDefaultPem(pem.c_str(), int(pem.size()));
}

// Seconds for our download, -1 on failure.
double OurDownload(const std::string& url, int64_t size) {
  VUpdateHttpClient client;
  VString etag;
  int64_t total = 0;
  std::string dest = ThePeer().dir + "/out.bin";
  auto t0 = std::chrono::steady_clock::now();
  int status = client.Download(url.c_str(), dest.c_str(), 0, nullptr, etag, &total, nullptr, nullptr);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  unlink(dest.c_str());
  if (status != 200 || total != size) {
    fprintf(stderr, "download failed: %d %s\n", status, client.lastError.Data());
    return -1;
  }
  return s;
}

// A value of /proc/self/status in KiB ("VmHWM", "VmRSS"), -1 when absent.
int64_t StatusKiB(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  size_t n = strlen(key);
  while (std::getline(f, line))
    if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':') return atoll(line.c_str() + n + 1);
  return -1;
}

struct MemoryRun {
  double seconds = -1;
  double peakRatio = 0;  // growth of the peak resident size over the body size
};

// VHttpClient::Get of url into memory on a private loop (as the updater runs
// its requests): seconds and the peak resident growth while the body is held.
MemoryRun InMemoryGet(const std::string& url, int64_t size) {
  MemoryRun out;
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const int64_t before = StatusKiB("VmRSS");
  struct Ctx {
    VEventLoop* loop;
    const std::string* url;
    int64_t size;
    MemoryRun* out;
    int64_t before;
  };
  VEventLoop loop;
  VScheduler scheduler(&loop);
  Ctx ctx{&loop, &url, size, &out, before};
  // Timed only: the unit tests check the result.
  (void)scheduler.Spawn([](void* p) {
    auto* c = static_cast<Ctx*>(p);
    {
      VHttpClient client(c->loop);
      VHttpResponse r;
      auto t0 = std::chrono::steady_clock::now();
      bool ok = client.Get(c->url->c_str(), r, 120000);
      double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (ok && r.status == 200 && int64_t(r.body.Size()) == c->size) {
        c->out->seconds = s;
        c->out->peakRatio = double(StatusKiB("VmHWM") - c->before) * 1024.0 / double(c->size);
      } else {
        fprintf(stderr, "in-memory get failed: %d, status %d, %u bytes\n", client.lastError, r.status,
                unsigned(r.body.Size()));
      }
    }
    c->loop->Stop();
  }, &ctx, 262144);
  loop.Run();
  while (scheduler.GetAliveCount() > 0) loop.RunOnce(10, true);
  return out;
}

struct CurlRun {
  double seconds = -1;
  int64_t maxRssKiB = 0;
};

// curl of url to /dev/null under taskset on core: the time it reports and its
// peak resident size.
CurlRun Curl(const std::string& url, int core) {
  CurlRun out;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return out;
  std::string ca = std::string(VELMO_SOURCE_DIR) + "/tests/Net/certs/rdp-root.pem";
  std::string coreText = std::to_string(core);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], 1);
    close(pipeFds[0]);
    close(pipeFds[1]);
    execlp("taskset", "taskset", "-c", coreText.c_str(), "curl", "-s", "--http1.1", "--cacert", ca.c_str(), "-o",
           "/dev/null", "-w", "%{http_code} %{time_total}", url.c_str(), (char*)nullptr);
    _exit(127);
  }
  close(pipeFds[1]);
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) text.append(buf, size_t(n));
  close(pipeFds[0]);
  int status = 0;
  struct rusage use;
  if (pid < 0 || wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      text.compare(0, 4, "200 ") != 0) {
    fprintf(stderr, "curl failed: %s\n", text.c_str());
    return out;
  }
  out.seconds = atof(text.c_str() + 4);
  out.maxRssKiB = use.ru_maxrss;
  return out;
}

// Seconds h2load reports, -1 on failure.
double H2load(const std::string& url, int core) { return benchsupport::H2loadSeconds(url, core); }

void BM_VelmoDownload64M(benchmark::State& state) {
  for (auto _ : state) {
    double s = OurDownload(ThePeer().Url("small.bin"), kSmallSize);
    if (s < 0) {
      state.SkipWithError("download failed");
      return;
    }
    state.SetIterationTime(s);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSmallSize);
}
BENCHMARK(BM_VelmoDownload64M)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_H2load64M(benchmark::State& state) {
  for (auto _ : state) {
    double s = H2load(ThePeer().Url("small.bin"), sched_getcpu());
    if (s < 0) {
      state.SkipWithError("h2load failed");
      return;
    }
    state.SetIterationTime(s);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSmallSize);
}
BENCHMARK(BM_H2load64M)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_VelmoGetInMemory64M(benchmark::State& state) {
  double ratio = 0;
  for (auto _ : state) {
    MemoryRun r = InMemoryGet(ThePeer().Url("small.bin"), kSmallSize);
    if (r.seconds < 0) {
      state.SkipWithError("in-memory get failed");
      return;
    }
    state.SetIterationTime(r.seconds);
    ratio = r.peakRatio;
  }
  state.counters["peak_rss_per_body_byte"] = ratio;
  state.SetBytesProcessed(int64_t(state.iterations()) * kSmallSize);
}
BENCHMARK(BM_VelmoGetInMemory64M)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchsupport::PairOptions opt = benchsupport::ParsePairOptions(argc, argv);
  Peer& peer = ThePeer();
  peer.serverCore = opt.serverCore;
  if (access("/usr/sbin/nginx", X_OK) != 0 || access("/usr/bin/h2load", X_OK) != 0) {
    fprintf(stderr, "nginx or h2load missing (tools/deps.sh installs them)\n");
    return 0;
  }
  TrustRoot();
  if (!peer.Start(!opt.quick)) {
    fprintf(stderr, "nginx did not start\n");
    peer.Stop();
    return 1;
  }
  int argcRest = int(opt.rest.size());
  benchmark::Initialize(&argcRest, opt.rest.data());
  benchmark::RunSpecifiedBenchmarks();
  if (!opt.quick) {
    benchsupport::PinToCore(opt.clientCore);
    std::vector<double> ratios;
    std::string url = peer.Url("big.bin");
    for (int i = 0; i < opt.pairs; ++i) {
      double ours = OurDownload(url, kBigSize);
      double ref = H2load(url, opt.clientCore);
      if (ours <= 0 || ref <= 0) break;
      ratios.push_back(ref / ours);
      printf("pair %d: ours %.3f s (%.0f MB/s), h2load %.3f s (%.0f MB/s), ratio %.2f\n", i + 1, ours,
             double(kBigSize) / ours / 1e6, ref, double(kBigSize) / ref / 1e6, ref / ours);
      fflush(stdout);
    }
    if (!ratios.empty()) {
      benchsupport::Spread r = benchsupport::SpreadOf(ratios);
      printf("1 GiB download, TLS 1.3 AES-128-GCM, %zu pairs: median ratio %.2fx (min %.2f, max %.2f) against h2load\n",
             ratios.size(), r.median, r.min, r.max);
    }
    // The body held in memory, against curl writing to /dev/null.
    std::vector<double> timeRatios, peaks, oursSeconds, curlSeconds;
    int64_t curlPeak = 0;
    std::string mid = peer.Url("mid.bin");
    for (int i = 0; i < opt.pairs; ++i) {
      MemoryRun ours = InMemoryGet(mid, kMidSize);
      CurlRun ref = Curl(mid, opt.clientCore);
      if (ours.seconds <= 0 || ref.seconds <= 0) break;
      timeRatios.push_back(ref.seconds / ours.seconds);
      peaks.push_back(ours.peakRatio);
      oursSeconds.push_back(ours.seconds);
      curlSeconds.push_back(ref.seconds);
      curlPeak = std::max(curlPeak, ref.maxRssKiB);
      printf("pair %d: in memory %.3f s, peak %.3fx the body; curl %.3f s, peak %lld KiB; ratio %.2f\n", i + 1,
             ours.seconds, ours.peakRatio, ref.seconds, (long long)ref.maxRssKiB, ref.seconds / ours.seconds);
      fflush(stdout);
    }
    if (!timeRatios.empty()) {
      benchsupport::Spread t = benchsupport::SpreadOf(timeRatios);
      benchsupport::Spread p = benchsupport::SpreadOf(peaks);
      printf("100 MiB into memory, TLS 1.3 AES-128-GCM, %zu pairs: median %.3f s against curl %.3f s, time ratio "
             "%.2fx (min %.2f, max %.2f); peak resident growth %.3fx the body (min %.3f, max %.3f; goal <= 1.10); "
             "curl's peak %lld KiB\n",
             timeRatios.size(), benchsupport::SpreadOf(oursSeconds).median, benchsupport::SpreadOf(curlSeconds).median,
             t.median, t.min, t.max, p.median, p.min, p.max, (long long)curlPeak);
    }
  }
  peer.Stop();
  benchmark::Shutdown();
  return 0;
}
