// 1 GiB over loopback in 64 KiB pieces: VSocket::WriteAll / ReadExact
// against a plain send()/recv() loop with the same sizes, in one run.
// Loopback throughput swings by 20% between runs on a busy machine; compare
// interleaved repetitions: --benchmark_repetitions=8
// --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "VNet.h"
#include "VSocket.h"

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
      for (size_t done = 0; done < kTotal; done += kChunk) writer.WriteAll(out.data(), (int)kChunk);
    });
    for (size_t done = 0; done < kTotal; done += kChunk) reader.ReadExact(in.data(), (uint32_t)kChunk);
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

}  // namespace

BENCHMARK(BM_PlainSendRecv)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VSocket)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSendRecv)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VSocket)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
