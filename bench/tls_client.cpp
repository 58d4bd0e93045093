// velmo-bench-libs: ssl crypto
// The TLS client against a libssl client in the same run, both talking to
// one `openssl s_server` on 127.0.0.1 (started here, pinned with taskset to
// the last CPU; this process pins itself to CPU 0):
//   - full TLS 1.3 handshakes per client CPU second (items_per_second from
//     the CPU timer): P-256 certificate, both clients verify the chain to the
//     same root and the host name; ours without and with the hybrid share
//     (s_server 3.0 ignores it, so that row shows its cost on our side);
//   - resumed handshakes with a tiny GET (the ticket comes with the answer);
//   - Read: one 16 MiB file from s_server -WWW per iteration, per suite;
//   - Write: 16 MiB to s_server's sink, per suite.
// Compare the Ours/OpenSsl rows of one run; on a busy machine use
//   --benchmark_repetitions=6 --benchmark_enable_random_interleaving=true
//   --benchmark_report_aggregates_only=true
// and the medians. `openssl s_time -new -time 4` against the same server is
// printed first as a third figure for full handshakes.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "TestPaths.h"
#include "ShellCapture.h"
#include "VEventLoop.h"
#include "VOsLayer.h"
#include "VScheduler.h"
#include "VTlsClient.h"
#include "VTlsTicketCache.h"

using namespace velmo;

namespace {

const std::string kCerts = std::string(VELMO_SOURCE_DIR) + "/tests/Net/certs/";
constexpr int kFileBytes = 16 << 20;

struct Peer {
  pid_t pid = 0;
  uint16_t port = 0;
};

std::string WorkDir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/velmo-bench-tls-XXXXXX";
    const char* d = mkdtemp(tmpl);
    std::string s = d ? d : "/tmp";
    FILE* f = fopen((s + "/file.bin").c_str(), "wb");
    if (f) {
      std::vector<char> block(1 << 20, 'x');
      for (int i = 0; i < kFileBytes / (1 << 20); i++) fwrite(block.data(), 1, block.size(), f);
      fclose(f);
    }
    return s;
  }();
  return dir;
}

int LastCpu() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 1 ? int(n - 1) : 0;
}

// One s_server per mode ("-www" or "-WWW" or the sink), kept for the run.
Peer StartServer(const std::string& mode, const std::string& suite) {
  std::string log = WorkDir() + "/s_server" + mode + suite + ".log";
  // The log keeps the first 4 KiB (the ACCEPT line); the rest of the
  // output, received data of the sink included, is drained.
  // stdin stays open (s_server ends a connection when its stdin ends).
  std::string line = "sleep 100000 | taskset -c " + std::to_string(LastCpu()) +
                     " openssl s_server -accept 127.0.0.1:0 -tls1_3 -cert " + kCerts + "tls-p256.pem -key " + kCerts +
                     "tls-p256.key";
  if (!mode.empty()) line += " " + mode;
  if (!suite.empty()) line += " -ciphersuites " + suite;
  line += " 2>&1 | { dd bs=1 count=4096 of=" + log + " 2>/dev/null; cat > /dev/null; }";
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(WorkDir().c_str()) != 0) _exit(127);
    execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  Peer p;
  p.pid = pid;
  for (int i = 0; i < 500 && p.port == 0; i++) {
    usleep(20000);
    std::string text = testsupport::ReadWholeFile(log);
    size_t at = text.find("ACCEPT 127.0.0.1:");
    if (at != std::string::npos && text.find('\n', at) != std::string::npos) p.port = uint16_t(atoi(text.c_str() + at + 17));
  }
  return p;
}

Peer& Server(const std::string& mode, const std::string& suite = "") {
  static std::vector<std::pair<std::string, Peer>> peers;
  for (auto& e : peers)
    if (e.first == mode + "|" + suite) return e.second;
  peers.push_back({mode + "|" + suite, StartServer(mode, suite)});
  return peers.back().second;
}

void StopServers() {
  // Called at exit: the s_server children go with the run.
  signal(SIGTERM, SIG_IGN);
  kill(0, SIGTERM);
}

// --- Ours ------------------------------------------------------------------------

void RunInCoroutine(const std::function<void(VEventLoop*)>& body) {
  VEventLoop loop;
  VScheduler s(&loop);
  struct Ctx {
    VEventLoop* loop;
    const std::function<void(VEventLoop*)>* body;
  } ctx{&loop, &body};
  if (!s.Spawn([](void* p) {
        auto* c = static_cast<Ctx*>(p);
        (*c->body)(c->loop);
      }, &ctx, 256 * 1024)) {
    fprintf(stderr, "no coroutine for the client\n");
    exit(1);
  }
  while (s.GetAliveCount() > 0) loop.RunOnce(50, true);
}

void Anchor(VTlsClient* c) {
  static std::string pem = testsupport::ReadWholeFile(kCerts + "root-p256.pem");
  if (!c->AddTrustAnchor(reinterpret_cast<const uint8_t*>(pem.data()), int(pem.size()))) {
    fprintf(stderr, "the test root does not load\n");
    exit(1);
  }
}

const char* SuiteName(int index) {
  return index == 0 ? "TLS_AES_128_GCM_SHA256" : index == 1 ? "TLS_AES_256_GCM_SHA384" : "TLS_CHACHA20_POLY1305_SHA256";
}

void BM_OursFullHandshake(benchmark::State& state) {
  Peer& p = Server("-www");
  bool hybrid = state.range(0) != 0;
  for (auto _ : state) {
    RunInCoroutine([&](VEventLoop* loop) {
      VTlsClient c(loop);
      Anchor(&c);
      c.hybridKeyShare = hybrid;
      if (!c.ConnectTo("127.0.0.1", p.port, "localhost", 20000)) state.SkipWithError("connect failed");
      c.Close();
    });
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_OursResumedGet(benchmark::State& state) {
  Peer& p = Server("-www");
  VTlsTicketCache cache;
  int resumed = 0;
  auto once = [&]() {
    RunInCoroutine([&](VEventLoop* loop) {
      VTlsClient c(loop);
      Anchor(&c);
      c.hybridKeyShare = false;
      c.ticketCache = &cache;
      if (!c.ConnectTo("127.0.0.1", p.port, "localhost", 20000)) {
        state.SkipWithError("connect failed");
        return;
      }
      resumed += c.pskAccepted ? 1 : 0;
      const char req[] = "GET / HTTP/1.0\r\n\r\n";
      (void)c.Write(req, int(sizeof req - 1));
      char buf[16384];
      while (c.Read(buf, sizeof buf, 10000) > 0) {
      }
      c.Close();
    });
  };
  once();  // the first ticket
  resumed = 0;
  for (auto _ : state) once();
  state.counters["resumed"] = double(resumed) / double(state.iterations());
  state.SetItemsProcessed(state.iterations());
}

void BM_OursRead(benchmark::State& state) {
  int suite = int(state.range(0));
  Peer& p = Server("-WWW", SuiteName(suite));
  for (auto _ : state) {
    RunInCoroutine([&](VEventLoop* loop) {
      VTlsClient c(loop);
      Anchor(&c);
      c.hybridKeyShare = false;
      if (!c.ConnectTo("127.0.0.1", p.port, "localhost", 20000)) {
        state.SkipWithError("connect failed");
        return;
      }
      const char req[] = "GET /file.bin HTTP/1.0\r\n\r\n";
      (void)c.Write(req, int(sizeof req - 1));
      std::vector<char> buf(65536);
      int64_t got = 0;
      int n;
      while ((n = c.Read(buf.data(), int(buf.size()), 10000)) > 0) got += n;
      if (got < kFileBytes) state.SkipWithError("short read");
      c.Close();
    });
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kFileBytes);
  state.SetLabel(SuiteName(suite));
}

void BM_OursWrite(benchmark::State& state) {
  int suite = int(state.range(0));
  Peer& p = Server("", SuiteName(suite));
  std::vector<char> data(1 << 20, 'w');
  for (auto _ : state) {
    RunInCoroutine([&](VEventLoop* loop) {
      VTlsClient c(loop);
      Anchor(&c);
      c.hybridKeyShare = false;
      if (!c.ConnectTo("127.0.0.1", p.port, "localhost", 20000)) {
        state.SkipWithError("connect failed");
        return;
      }
      for (int i = 0; i < kFileBytes / int(data.size()); i++)
        if (c.Write(data.data(), int(data.size())) != int(data.size())) state.SkipWithError("write failed");
      c.Close();
    });
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kFileBytes);
  state.SetLabel(SuiteName(suite));
}

// --- libssl ------------------------------------------------------------------------

SSL_CTX* ClientContext(const char* suites) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
  SSL_CTX_load_verify_locations(ctx, (kCerts + "root-p256.pem").c_str(), nullptr);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  if (suites) SSL_CTX_set_ciphersuites(ctx, suites);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT);
  return ctx;
}

int Dial(uint16_t port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

SSL* OpenSslConnect(SSL_CTX* ctx, uint16_t port, SSL_SESSION* session, int* fd) {
  *fd = Dial(port);
  if (*fd < 0) return nullptr;
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, *fd);
  SSL_set_tlsext_host_name(ssl, "localhost");
  SSL_set1_host(ssl, "localhost");
  if (session) SSL_set_session(ssl, session);
  if (SSL_connect(ssl) != 1) {
    SSL_free(ssl);
    close(*fd);
    return nullptr;
  }
  return ssl;
}

void OpenSslClose(SSL* ssl, int fd) {
  SSL_shutdown(ssl);
  SSL_free(ssl);
  close(fd);
}

void BM_OpenSslFullHandshake(benchmark::State& state) {
  Peer& p = Server("-www");
  SSL_CTX* ctx = ClientContext(nullptr);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  for (auto _ : state) {
    int fd;
    SSL* ssl = OpenSslConnect(ctx, p.port, nullptr, &fd);
    if (!ssl) {
      state.SkipWithError("connect failed");
      break;
    }
    OpenSslClose(ssl, fd);
  }
  SSL_CTX_free(ctx);
  state.SetItemsProcessed(state.iterations());
}

void BM_OpenSslResumedGet(benchmark::State& state) {
  Peer& p = Server("-www");
  SSL_CTX* ctx = ClientContext(nullptr);
  SSL_SESSION* session = nullptr;
  int resumed = 0;
  auto once = [&]() {
    int fd;
    SSL* ssl = OpenSslConnect(ctx, p.port, session, &fd);
    if (!ssl) {
      state.SkipWithError("connect failed");
      return;
    }
    resumed += SSL_session_reused(ssl) ? 1 : 0;
    const char req[] = "GET / HTTP/1.0\r\n\r\n";
    SSL_write(ssl, req, int(sizeof req - 1));
    char buf[16384];
    while (SSL_read(ssl, buf, sizeof buf) > 0) {
    }
    if (session) SSL_SESSION_free(session);
    session = SSL_get1_session(ssl);
    OpenSslClose(ssl, fd);
  };
  once();
  resumed = 0;
  for (auto _ : state) once();
  if (session) SSL_SESSION_free(session);
  SSL_CTX_free(ctx);
  state.counters["resumed"] = double(resumed) / double(state.iterations());
  state.SetItemsProcessed(state.iterations());
}

void BM_OpenSslRead(benchmark::State& state) {
  int suite = int(state.range(0));
  Peer& p = Server("-WWW", SuiteName(suite));
  SSL_CTX* ctx = ClientContext(SuiteName(suite));
  std::vector<char> buf(65536);
  for (auto _ : state) {
    int fd;
    SSL* ssl = OpenSslConnect(ctx, p.port, nullptr, &fd);
    if (!ssl) {
      state.SkipWithError("connect failed");
      break;
    }
    const char req[] = "GET /file.bin HTTP/1.0\r\n\r\n";
    SSL_write(ssl, req, int(sizeof req - 1));
    int64_t got = 0;
    int n;
    while ((n = SSL_read(ssl, buf.data(), int(buf.size()))) > 0) got += n;
    if (got < kFileBytes) state.SkipWithError("short read");
    OpenSslClose(ssl, fd);
  }
  SSL_CTX_free(ctx);
  state.SetBytesProcessed(int64_t(state.iterations()) * kFileBytes);
  state.SetLabel(SuiteName(suite));
}

void BM_OpenSslWrite(benchmark::State& state) {
  int suite = int(state.range(0));
  Peer& p = Server("", SuiteName(suite));
  SSL_CTX* ctx = ClientContext(SuiteName(suite));
  std::vector<char> data(1 << 20, 'w');
  for (auto _ : state) {
    int fd;
    SSL* ssl = OpenSslConnect(ctx, p.port, nullptr, &fd);
    if (!ssl) {
      state.SkipWithError("connect failed");
      break;
    }
    for (int i = 0; i < kFileBytes / int(data.size()); i++)
      if (SSL_write(ssl, data.data(), int(data.size())) != int(data.size())) state.SkipWithError("write failed");
    OpenSslClose(ssl, fd);
  }
  SSL_CTX_free(ctx);
  state.SetBytesProcessed(int64_t(state.iterations()) * kFileBytes);
  state.SetLabel(SuiteName(suite));
}

BENCHMARK(BM_OursFullHandshake)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenSslFullHandshake)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OursFullHandshake)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OursResumedGet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenSslResumedGet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OursRead)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSslRead)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursWrite)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSslWrite)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setpgid(0, 0);  // the servers share this group and leave with it
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(0, &set);
  sched_setaffinity(0, sizeof set, &set);
  Peer& p = Server("-www");
  if (p.port == 0) {
    fprintf(stderr, "s_server did not start\n");
    StopServers();
    return 1;
  }
  std::string cmd = "openssl s_time -connect 127.0.0.1:" + std::to_string(p.port) + " -new -time 4 -CAfile " + kCerts +
                    "root-p256.pem 2>&1 | grep -E 'connections in|connections/user'";
  printf("openssl s_time -new -time 4:\n");
  fflush(stdout);
  if (system(cmd.c_str()) != 0) printf("(s_time failed)\n");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  StopServers();
  std::string rm = "rm -rf " + WorkDir();
  if (WorkDir().rfind("/tmp/velmo-bench-tls-", 0) == 0 && system(rm.c_str()) != 0) return 1;
  return 0;
}
