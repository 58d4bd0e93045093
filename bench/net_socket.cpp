// 1 GiB over loopback in 64 KiB pieces: VSocket::WriteAll / ReadExact and
// the coroutine stream's Read (fed by a plain sender) and Write (drained by a
// plain receiver) against a plain send()/recv() loop with the same sizes, in
// one run; and a 64-byte echo round trip, VTcpStream against plain calls.
// Loopback throughput swings by 20% between runs on a busy machine; compare
// interleaved repetitions: --benchmark_repetitions=8
// --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <thread>
#include <vector>

#include "VEventLoop.h"
#include "VNet.h"
#include "VScheduler.h"
#include "VSocket.h"
#include "VTcpStream.h"

using namespace velmo;

namespace {

constexpr size_t kTotal = size_t(1) << 30;
constexpr size_t kChunk = 64 << 10;

// A connected loopback pair: client and accepted server handle.
bool MakePair(SOCKET* client, SOCKET* server) {
  SOCKET l = SocketCreate(false, 1);
  VNetAddress a = VNetAddress::Parse("127.0.0.1", 0);
  VNetAddress local;
  if (!SocketBind(l, &a) || !SocketListen(l, 1) || !SocketGetLocalAddress(l, &local)) return false;
  *client = SocketCreate(false, 1);
  if (!SocketConnect(*client, &local)) return false;
  *server = SocketAccept(l, nullptr);
  SocketCloseHandle(l);
  return *server != kInvalidSocket;
}

void BM_VSocket(benchmark::State& state) {
  SOCKET c, s;
  if (!MakePair(&c, &s)) {
    state.SkipWithError("no loopback pair");
    return;
  }
  VSocket writer(c), reader(s);
  std::vector<uint8_t> out(kChunk, 0x5a), in(kChunk);
  for (auto _ : state) {
    std::thread t([&] {
      // Timed only: the unit tests check the result.
      for (size_t done = 0; done < kTotal; done += kChunk) (void)writer.WriteAll(out.data(), (int)kChunk);
    });
    for (size_t done = 0; done < kTotal; done += kChunk) (void)reader.ReadExact(in.data(), (uint32_t)kChunk);
    t.join();
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * kTotal));
}

void BM_PlainSendRecv(benchmark::State& state) {
  SOCKET c, s;
  if (!MakePair(&c, &s)) {
    state.SkipWithError("no loopback pair");
    return;
  }
  int wfd = (int)c, rfd = (int)s;
  std::vector<uint8_t> out(kChunk, 0x5a), in(kChunk);
  for (auto _ : state) {
    std::thread t([&] {
      for (size_t done = 0; done < kTotal; done += kChunk) {
        size_t off = 0;
        while (off < kChunk) {
          ssize_t r = send(wfd, out.data() + off, kChunk - off, MSG_NOSIGNAL);
          if (r <= 0) return;
          off += (size_t)r;
        }
      }
    });
    for (size_t done = 0; done < kTotal; done += kChunk) {
      size_t off = 0;
      while (off < kChunk) {
        ssize_t r = recv(rfd, in.data() + off, kChunk - off, 0);
        if (r <= 0) break;
        off += (size_t)r;
      }
    }
    t.join();
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * kTotal));
  close(wfd);
  close(rfd);
}

// A stream connected to a fresh loopback listener; peer runs on its own
// thread with the accepted plain handle while body runs in the coroutine.
bool WithStream(const std::function<void(int)>& peer, const std::function<void(VTcpStream*)>& body) {
  SOCKET l = SocketCreate(false, 1);
  VNetAddress a = VNetAddress::Parse("127.0.0.1", 0);
  VNetAddress local;
  if (!SocketBind(l, &a) || !SocketListen(l, 1) || !SocketGetLocalAddress(l, &local)) return false;
  std::thread t([&] {
    SOCKET s = SocketAccept(l, nullptr);
    if (s == kInvalidSocket) return;
    peer((int)s);
    close((int)s);
  });
  VEventLoop loop;
  VScheduler sched(&loop);
  struct Ctx {
    VEventLoop* loop;
    uint16_t port;
    const std::function<void(VTcpStream*)>* body;
    bool ok = false;
  } ctx{&loop, local.port, &body};
  (void)sched.Spawn([](void* p) {
    auto* c = static_cast<Ctx*>(p);
    VTcpStream s;
    s.Init(c->loop);
    c->ok = s.Connect("127.0.0.1", c->port, 5000);
    if (c->ok) (*c->body)(&s);
    s.Destroy();
  }, &ctx, 256 * 1024);
  while (sched.GetAliveCount() > 0) loop.RunOnce(-1, true);
  t.join();
  SocketCloseHandle(l);
  return ctx.ok;
}

void PlainSendAll(int fd, const uint8_t* p, size_t n) {
  size_t off = 0;
  while (off < n) {
    ssize_t r = send(fd, p + off, n - off, MSG_NOSIGNAL);
    if (r <= 0) return;
    off += (size_t)r;
  }
}

bool PlainRecvAll(int fd, uint8_t* p, size_t n) {
  size_t off = 0;
  while (off < n) {
    ssize_t r = recv(fd, p + off, n - off, 0);
    if (r <= 0) return false;
    off += (size_t)r;
  }
  return true;
}

void BM_StreamRead(benchmark::State& state) {
  std::vector<uint8_t> out(kChunk, 0x5a), in(kChunk);
  for (auto _ : state) {
    bool ok = WithStream(
        [&](int fd) {
          for (size_t done = 0; done < kTotal; done += kChunk) PlainSendAll(fd, out.data(), kChunk);
        },
        [&](VTcpStream* s) {
          size_t done = 0;
          while (done < kTotal) {
            int r = s->Read((char*)in.data(), (uint32_t)kChunk, 0);
            if (r <= 0) break;
            done += (size_t)r;
          }
        });
    if (!ok) state.SkipWithError("no stream");
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * kTotal));
}

void BM_StreamWrite(benchmark::State& state) {
  std::vector<uint8_t> out(kChunk, 0x5a), in(kChunk);
  for (auto _ : state) {
    bool ok = WithStream(
        [&](int fd) {
          for (size_t done = 0; done < kTotal; done += kChunk)
            if (!PlainRecvAll(fd, in.data(), kChunk)) break;
        },
        [&](VTcpStream* s) {
          for (size_t done = 0; done < kTotal; done += kChunk)
            if (s->Write((const char*)out.data(), (uint32_t)kChunk) != (int)kChunk) break;
        });
    if (!ok) state.SkipWithError("no stream");
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * kTotal));
}

constexpr int kEchoRounds = 20000;
constexpr size_t kEchoSize = 64;

// The peer of both echo cases: returns every 64-byte message.
void EchoPeer(int fd) {
  uint8_t msg[kEchoSize];
  for (int i = 0; i < kEchoRounds; i++) {
    if (!PlainRecvAll(fd, msg, kEchoSize)) return;
    PlainSendAll(fd, msg, kEchoSize);
  }
}

void BM_PlainEcho(benchmark::State& state) {
  SOCKET c, s;
  if (!MakePair(&c, &s)) {
    state.SkipWithError("no loopback pair");
    return;
  }
  SocketSetNoDelay(c, true);
  SocketSetNoDelay(s, true);
  uint8_t msg[kEchoSize] = {1};
  for (auto _ : state) {
    std::thread t(EchoPeer, (int)s);
    for (int i = 0; i < kEchoRounds; i++) {
      PlainSendAll((int)c, msg, kEchoSize);
      if (!PlainRecvAll((int)c, msg, kEchoSize)) break;
    }
    t.join();
  }
  state.SetItemsProcessed((int64_t)state.iterations() * kEchoRounds);
  close((int)c);
  close((int)s);
}

void BM_StreamEcho(benchmark::State& state) {
  for (auto _ : state) {
    bool ok = WithStream(
        [](int fd) {
          int on = 1;
          setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
          EchoPeer(fd);
        },
        [](VTcpStream* s) {
          s->SetNoDelay(true);
          char msg[kEchoSize] = {1};
          for (int i = 0; i < kEchoRounds; i++) {
            if (s->Write(msg, kEchoSize) != (int)kEchoSize) return;
            size_t got = 0;
            while (got < kEchoSize) {
              int r = s->Read(msg + got, (uint32_t)(kEchoSize - got), 0);
              if (r <= 0) return;
              got += (size_t)r;
            }
          }
        });
    if (!ok) state.SkipWithError("no stream");
  }
  state.SetItemsProcessed((int64_t)state.iterations() * kEchoRounds);
}

}  // namespace

BENCHMARK(BM_PlainSendRecv)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VSocket)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamRead)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamWrite)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainEcho)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamEcho)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSendRecv)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VSocket)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamRead)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamWrite)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainEcho)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamEcho)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
