// VHttpClient::Get of a 1 GiB body over plain HTTP/1.1 streamed to a
// bodyCallback, against `h2load --h1 -n 1 -c 1` on the same URL, in one run:
//  - Content-Length framing from nginx (a file in /dev/shm);
//  - chunked framing (256 KiB chunks) from a small Python peer.
//
// The main program starts both peers (pinned to the server core), pins this
// process to the client core, and runs at least 7 alternating pairs per
// framing (ours, then h2load under taskset on the same core), printing each
// pair and the median ratio of MB/s ours / h2load with its min and max
// (1.0 = as fast as h2load; above 1 faster). The registered benchmarks
// (64 MiB, one pass each) serve the suite's short run.
//
//   bench_http1_body [--pairs N] [--client-core C] [--server-core S]
#include <benchmark/benchmark.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "VEventLoop.h"
#include "VHttpClient.h"
#include "VOsLayer.h"
#include "VScheduler.h"

using namespace velmo;

namespace {

constexpr int64_t kBigSize = int64_t(1) << 30;
constexpr int64_t kSmallSize = int64_t(64) << 20;
constexpr int kChunk = 256 * 1024;

using benchsupport::FreePort;
using benchsupport::ReadAll;
using benchsupport::Shell;

// CPU seconds (user + system) used so far by this process or by its
// waited-for children.
double CpuSeconds(int who) {
  struct rusage u;
  getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

bool WaitForPort(int port) {
  std::string probe = "/usr/bin/python3 -c \"import socket;socket.create_connection(('127.0.0.1'," +
                      std::to_string(port) + "),1)\" 2>/dev/null && echo ok";
  for (int i = 0; i < 100; ++i) {
    if (Shell(probe).find("ok") != std::string::npos) return true;
    usleep(50000);
  }
  return false;
}

// The chunked peer: answers every GET of /<n> with n bytes in chunks of
// 256 KiB (the last one shorter), keeping the connection for the next request.
const char* kChunkedPeer = R"PY(
import socket, sys, threading
CHUNK = 256 * 1024
block = b'%x\r\n' % CHUNK + b'\0' * CHUNK + b'\r\n'
def serve(c):
    buf = b''
    try:
        while True:
            while b'\r\n\r\n' not in buf:
                d = c.recv(65536)
                if not d:
                    return
                buf += d
            head, buf = buf.split(b'\r\n\r\n', 1)
            target = head.split(b'\r\n', 1)[0].split(b' ')[1]
            n = int(target.lstrip(b'/'))
            c.sendall(b'HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n'
                      b'Transfer-Encoding: chunked\r\n\r\n')
            while n >= CHUNK:
                c.sendall(block)
                n -= CHUNK
            if n:
                c.sendall(b'%x\r\n' % n + b'\0' * n + b'\r\n')
            c.sendall(b'0\r\n\r\n')
    except OSError:
        pass
    finally:
        c.close()
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', int(sys.argv[1])))
s.listen(16)
while True:
    c, _ = s.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
)PY";

struct Peers {
  std::string dir;
  int nginxPort = 0;
  int chunkedPort = 0;
  pid_t chunkedPid = -1;
  int serverCore = 3;
  bool Start(bool big) {
    char tmpl[] = "/dev/shm/velmo-http1bench-XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    dir = tmpl;
    Shell("mkdir -p " + dir + "/docs " + dir + "/logs " + dir + "/tmp && chmod -R 755 " + dir);
    if (big) Shell("head -c " + std::to_string(kBigSize) + " /dev/zero > " + dir + "/docs/big.bin");
    Shell("head -c " + std::to_string(kSmallSize) + " /dev/zero > " + dir + "/docs/small.bin");
    nginxPort = FreePort();
    std::string mask(size_t(serverCore + 1), '0');
    mask[0] = '1';
    std::string conf =
        "worker_processes 1;\nworker_cpu_affinity " + mask + ";\nuser root root;\npid " + dir +
        "/nginx.pid;\nerror_log " + dir + "/logs/error.log;\nevents { worker_connections 64; }\nhttp {\n"
        "  access_log off;\n  sendfile on;\n  client_body_temp_path " + dir + "/tmp/body;\n  proxy_temp_path " +
        dir + "/tmp/proxy;\n  fastcgi_temp_path " + dir + "/tmp/fcgi;\n  uwsgi_temp_path " + dir +
        "/tmp/uwsgi;\n  scgi_temp_path " + dir + "/tmp/scgi;\n  types { application/octet-stream bin; }\n"
        "  server {\n    listen 127.0.0.1:" + std::to_string(nginxPort) + ";\n    root " + dir +
        "/docs;\n  }\n}\n";
    std::ofstream(dir + "/nginx.conf") << conf;
    Shell("/usr/sbin/nginx -p " + dir + " -c " + dir + "/nginx.conf 2>&1");
    for (int i = 0; i < 200 && access((dir + "/nginx.pid").c_str(), F_OK) != 0; ++i) usleep(20000);
    if (access((dir + "/nginx.pid").c_str(), F_OK) != 0) return false;

    std::ofstream(dir + "/chunked.py") << kChunkedPeer;
    chunkedPort = FreePort();
    chunkedPid = fork();
    if (chunkedPid == 0) {
      std::string core = std::to_string(serverCore);
      std::string script = dir + "/chunked.py";
      std::string port = std::to_string(chunkedPort);
      execl("/usr/bin/taskset", "taskset", "-c", core.c_str(), "/usr/bin/python3", script.c_str(), port.c_str(),
            (char*)nullptr);
      _exit(127);
    }
    return chunkedPid > 0 && WaitForPort(chunkedPort);
  }
  void Stop() {
    if (chunkedPid > 0) {
      kill(chunkedPid, SIGTERM);
      waitpid(chunkedPid, nullptr, 0);
      chunkedPid = -1;
    }
    if (dir.empty()) return;
    int pid = atoi(ReadAll(dir + "/nginx.pid").c_str());
    if (pid > 0) kill(pid, SIGTERM);
    usleep(200000);
    Shell("rm -rf " + dir);
    dir.clear();
  }
  std::string LengthUrl(bool big) const {
    return "http://127.0.0.1:" + std::to_string(nginxPort) + (big ? "/big.bin" : "/small.bin");
  }
  std::string ChunkedUrl(int64_t size) const {
    return "http://127.0.0.1:" + std::to_string(chunkedPort) + "/" + std::to_string(size);
  }
};

Peers& ThePeers() {
  static Peers peers;
  return peers;
}

struct Sink {
  int64_t bytes = 0;
  uint8_t fold = 0;
};

bool CountBody(const uint8_t* data, uint32_t length, void* user) {
  auto* s = static_cast<Sink*>(user);
  s->bytes += length;
  s->fold ^= data[length - 1];  // touch the data as a consumer would
  return true;
}

// Seconds for our GET on a new client (so a new connection, as h2load's),
// -1 on failure.
double OurGet(const std::string& url, int64_t size) {
  VEventLoop loop;
  VScheduler sched(&loop);
  struct Ctx {
    VEventLoop* loop;
    const std::string* url;
    Sink sink;
    bool ok = false;
    int status = 0;
    int error = 0;
  } ctx{&loop, &url, {}};
  double seconds = -1;
  auto t0 = std::chrono::steady_clock::now();
  bool spawned = sched.Spawn(
      [](void* p) {
        auto* c = static_cast<Ctx*>(p);
        VHttpClient client(c->loop);
        client.bodyCallback = CountBody;
        client.callbackUser = &c->sink;
        VHttpResponse response;
        c->ok = client.Get(c->url->c_str(), response, 600000);
        c->status = response.status;
        c->error = client.lastError;
      },
      &ctx, 256 * 1024);
  if (!spawned) return -1;
  while (sched.GetAliveCount() > 0) loop.RunOnce(1000, true);
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!ctx.ok || ctx.status != 200 || ctx.sink.bytes != size) {
    fprintf(stderr, "GET %s failed: ok %d status %d code %d bytes %lld\n", url.c_str(), int(ctx.ok), ctx.status,
            ctx.error, (long long)ctx.sink.bytes);
    return -1;
  }
  return seconds;
}

// Seconds h2load reports, -1 on failure.
double H2load(const std::string& url, int core) { return benchsupport::H2loadSeconds(url, core); }

void Run(benchmark::State& state, const std::string& url, bool h2load) {
  for (auto _ : state) {
    double s = h2load ? H2load(url, sched_getcpu()) : OurGet(url, kSmallSize);
    if (s < 0) {
      state.SkipWithError("request failed");
      return;
    }
    state.SetIterationTime(s);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSmallSize);
}

void BM_VelmoContentLength64M(benchmark::State& state) { Run(state, ThePeers().LengthUrl(false), false); }
void BM_H2loadContentLength64M(benchmark::State& state) { Run(state, ThePeers().LengthUrl(false), true); }
void BM_VelmoChunked64M(benchmark::State& state) { Run(state, ThePeers().ChunkedUrl(kSmallSize), false); }
void BM_H2loadChunked64M(benchmark::State& state) { Run(state, ThePeers().ChunkedUrl(kSmallSize), true); }
BENCHMARK(BM_VelmoContentLength64M)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_H2loadContentLength64M)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VelmoChunked64M)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_H2loadChunked64M)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void Pairs(const char* name, const std::string& url, int pairs, int core) {
  std::vector<double> ratios;
  double ourCpu = 0, refCpu = 0;
  for (int i = 0; i < pairs; ++i) {
    double c0 = CpuSeconds(RUSAGE_SELF);
    double ours = OurGet(url, kBigSize);
    double c1 = CpuSeconds(RUSAGE_SELF);
    double k0 = CpuSeconds(RUSAGE_CHILDREN);
    double ref = H2load(url, core);
    double k1 = CpuSeconds(RUSAGE_CHILDREN);
    if (ours <= 0 || ref <= 0) break;
    ourCpu += c1 - c0;
    refCpu += k1 - k0;
    // MB/s ours over MB/s h2load for the same byte count.
    ratios.push_back(ref / ours);
    printf("%s pair %d: ours %.3f s (%.0f MB/s, %.3f s CPU), h2load %.3f s (%.0f MB/s, %.3f s CPU), ratio %.2f\n",
           name, i + 1, ours, double(kBigSize) / ours / 1e6, c1 - c0, ref, double(kBigSize) / ref / 1e6, k1 - k0,
           ref / ours);
    fflush(stdout);
  }
  if (!ratios.empty()) {
    benchsupport::Spread r = benchsupport::SpreadOf(ratios);
    printf("1 GiB body, %s, %zu pairs: median ratio %.2fx (min %.2f, max %.2f) against h2load; "
           "CPU per pass ours %.3f s, h2load %.3f s (taskset and shell included)\n",
           name, ratios.size(), r.median, r.min, r.max, ourCpu / ratios.size(), refCpu / ratios.size());
    fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchsupport::PairOptions opt = benchsupport::ParsePairOptions(argc, argv);
  Peers& peers = ThePeers();
  peers.serverCore = opt.serverCore;
  if (access("/usr/sbin/nginx", X_OK) != 0 || access("/usr/bin/h2load", X_OK) != 0 ||
      access("/usr/bin/python3", X_OK) != 0) {
    fprintf(stderr, "nginx, h2load or python3 missing (tools/deps.sh installs them)\n");
    return 0;
  }
  if (!peers.Start(!opt.quick)) {
    fprintf(stderr, "the peers did not start\n");
    peers.Stop();
    return 1;
  }
  int argcRest = int(opt.rest.size());
  benchmark::Initialize(&argcRest, opt.rest.data());
  benchmark::RunSpecifiedBenchmarks();
  if (!opt.quick) {
    benchsupport::PinToCore(opt.clientCore);
    Pairs("Content-Length (nginx)", peers.LengthUrl(true), opt.pairs, opt.clientCore);
    Pairs("chunked 256 KiB (python)", peers.ChunkedUrl(kBigSize), opt.pairs, opt.clientCore);
  }
  peers.Stop();
  benchmark::Shutdown();
  return 0;
}
