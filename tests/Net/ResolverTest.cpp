// The coroutine resolver: literals answered at once, the 60-second cache,
// family filtering, time-outs whose late answers touch nothing, a loop
// destroyed while a lookup is in flight, and names over 255 bytes refused.
// The worker's system lookup is replaced by a test hook that counts calls,
// can hold its answer and answers lists; no name leaves the process.
// velmo-test-labels: tsan
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "AsyncTestSupport.h"
#include "VEventLoop.h"
#include "VNet.h"
#include "VOsLayer.h"
#include "VResolver.h"
#include "VScheduler.h"

using namespace velmo;

namespace {

int gCalls = 0;          // hook calls (worker thread)
int gHold = 0;           // while set, "hold.test" waits
int gHeld = 0;           // a lookup is being held
int gHoldReturned = 0;   // the held lookup has returned

VNetAddressNode* Node(const char* text, VNetAddressNode* next) {
  auto* n = new VNetAddressNode();
  static_cast<VNetAddress&>(*n) = VNetAddress::Parse(text, 0);
  n->next = next;
  return n;
}

VNetAddressNode* Hook(const char* host) {
  __atomic_add_fetch(&gCalls, 1, __ATOMIC_ACQ_REL);
  std::string h = host;
  if (h.compare(0, 4, "hold") == 0) {
    __atomic_store_n(&gHeld, 1, __ATOMIC_RELEASE);
    while (__atomic_load_n(&gHold, __ATOMIC_ACQUIRE)) OsSleep(1);
    __atomic_store_n(&gHoldReturned, 1, __ATOMIC_RELEASE);
    return Node("127.0.0.1", nullptr);
  }
  if (h == "dual.test") return Node("::1", Node("127.0.0.1", nullptr));
  if (h == "v6only.test") return Node("::1", nullptr);
  if (h == std::string(255, 'a')) return Node("127.0.0.1", nullptr);
  if (h.size() > 5 && h.compare(h.size() - 5, 5, ".test") == 0) return Node("127.0.0.1", Node("127.0.0.1", nullptr));
  return nullptr;
}

int Calls() { return __atomic_load_n(&gCalls, __ATOMIC_ACQUIRE); }

class Resolver : public ::testing::Test {
 protected:
  void SetUp() override { ResolverTestSetLookupHook(&Hook); }
  void TearDown() override {
    ResolverTestSetLookupHook(nullptr);
    OsTestSetMonotonicMs(0);
  }
};

struct Call {
  const char* host;
  int family;
  uint32_t timeoutMs;
  VNetAddress out[16];
  int n = -1;
};

struct RunCtx {
  VEventLoop* loop;
  std::vector<Call>* calls;
};

// Runs the lookups one after another in one coroutine on a fresh loop.
void RunLookups(std::vector<Call>& calls, VEventLoop* useLoop = nullptr) {
  VEventLoop own;
  VEventLoop* loop = useLoop ? useLoop : &own;
  VScheduler s(loop);
  RunCtx ctx{loop, &calls};
  ASSERT_TRUE(s.Spawn(
      [](void* p) {
        auto* c = static_cast<RunCtx*>(p);
        VResolver r(c->loop);
        for (Call& call : *c->calls) call.n = r.Resolve(call.host, call.out, 16, call.family, call.timeoutMs);
      },
      &ctx));
  uint64_t end = OsMonotonicMs() + 20000;
  while (s.GetAliveCount() > 0 && OsMonotonicMs() < end) loop->RunOnce(20, true);
  ASSERT_EQ(s.GetAliveCount(), 0);
}

std::string Text(const VNetAddress& a) { return a.ToString().Data(); }

int CacheEntriesFor(const char* host, int* index) {
  VResolverService* s = VResolverService::Get();
  int found = 0;
  for (int i = 0; i < kResolverCacheEntries; i++) {
    if (s->cache[i].expiryMs != 0 && strcmp(s->cache[i].host, host) == 0) {
      found++;
      *index = i;
    }
  }
  return found;
}

TEST_F(Resolver, LiteralsAreAnsweredAtOnce) {
  int requests = ResolverTestRequestCount();
  std::vector<Call> calls = {{"127.0.0.1", 6, 0}, {"127.0.0.1", 4, 0}, {"::1", 0, 0}, {"[::1]", 4, 0}};
  RunLookups(calls);
  EXPECT_EQ(calls[0].n, 0);  // the other family: no worker
  ASSERT_EQ(calls[1].n, 1);
  EXPECT_EQ(Text(calls[1].out[0]), "127.0.0.1:0");
  ASSERT_EQ(calls[2].n, 1);
  EXPECT_EQ(Text(calls[2].out[0]), "[::1]:0");
  EXPECT_EQ(calls[3].n, 0);
  EXPECT_EQ(ResolverTestRequestCount(), requests);
  // Outside a coroutine nothing is resolved.
  VEventLoop loop;
  VResolver r(&loop);
  VNetAddress out[4];
  EXPECT_EQ(r.Resolve("127.0.0.1", out, 4, 0, 0), 0);
}

TEST_F(Resolver, CacheServesSixtySecondsThenRefillsTheSameEntry) {
  int before = Calls();
  std::vector<Call> first = {{"cache-a.test", 0, 0}, {"cache-a.test", 0, 0}};
  RunLookups(first);
  EXPECT_EQ(first[0].n, 1);  // the hook's duplicate is dropped
  EXPECT_EQ(first[1].n, 1);
  EXPECT_EQ(Calls(), before + 1);
  int index = -1;
  ASSERT_EQ(CacheEntriesFor("cache-a.test", &index), 1);

  // 60,001 ms later the entry has expired: the system is asked again and the
  // same entry is refilled. (No timer is armed while the clock is frozen.)
  OsTestSetMonotonicMs(OsMonotonicMs() + 60001);
  std::vector<Call> later = {{"cache-a.test", 0, 0}};
  RunLookups(later);
  OsTestSetMonotonicMs(0);
  EXPECT_EQ(later[0].n, 1);
  EXPECT_EQ(Calls(), before + 2);
  int again = -1;
  EXPECT_EQ(CacheEntriesFor("cache-a.test", &again), 1);
  EXPECT_EQ(again, index);
}

TEST_F(Resolver, AnIpv6OnlyEntryIsAMissForFamily4) {
  int before = Calls();
  std::vector<Call> calls = {{"v6only.test", 0, 0}, {"v6only.test", 4, 0}, {"v6only.test", 0, 0},
                             {"v6only.test", 6, 0}};
  RunLookups(calls);
  EXPECT_EQ(calls[0].n, 1);
  EXPECT_EQ(calls[1].n, 0);  // asked the system again
  EXPECT_EQ(calls[2].n, 1);  // from the cache
  EXPECT_EQ(calls[3].n, 1);
  EXPECT_EQ(Calls(), before + 2);
  int index;
  EXPECT_EQ(CacheEntriesFor("v6only.test", &index), 1);
}

TEST_F(Resolver, ListsKeepTheSystemOrderAndFilterByFamily) {
  std::vector<Call> calls = {{"dual.test", 0, 0}, {"dual.test", 4, 0}, {"dual.test", 6, 0}};
  RunLookups(calls);
  ASSERT_EQ(calls[0].n, 2);
  EXPECT_EQ(Text(calls[0].out[0]), "[::1]:0");
  EXPECT_EQ(Text(calls[0].out[1]), "127.0.0.1:0");
  ASSERT_EQ(calls[1].n, 1);
  EXPECT_EQ(Text(calls[1].out[0]), "127.0.0.1:0");
  ASSERT_EQ(calls[2].n, 1);
  EXPECT_EQ(Text(calls[2].out[0]), "[::1]:0");

  VNetAddress a[4] = {VNetAddress::Parse("::1", 0), VNetAddress::Parse("1.2.3.4", 0), VNetAddress::Parse("::2", 0),
                      VNetAddress::Parse("5.6.7.8", 0)};
  struct Case {
    int family;
    std::vector<std::string> kept;
  } cases[] = {{0, {"[::1]:0", "1.2.3.4:0", "[::2]:0", "5.6.7.8:0"}},
               {4, {"1.2.3.4:0", "5.6.7.8:0"}},
               {6, {"[::1]:0", "[::2]:0"}},
               {5, {"[::1]:0", "1.2.3.4:0", "[::2]:0", "5.6.7.8:0"}}};
  for (const Case& c : cases) {
    VNetAddress copy[4];
    memcpy(copy, a, sizeof a);
    int n = FilterAddressFamily(copy, 4, c.family);
    std::vector<std::string> got;
    for (int i = 0; i < n; i++) got.push_back(Text(copy[i]));
    EXPECT_EQ(got, c.kept) << c.family;
  }
}

TEST_F(Resolver, NamesOver255BytesAreRefusedNotCut) {
  int before = Calls();
  int requests = ResolverTestRequestCount();
  std::string longName = std::string(255, 'a') + std::string(45, 'b');
  std::vector<Call> calls = {{longName.c_str(), 0, 0}};
  RunLookups(calls);
  EXPECT_EQ(calls[0].n, 0);
  EXPECT_EQ(Calls(), before);
  EXPECT_EQ(ResolverTestRequestCount(), requests);
  // 255 bytes are still a name.
  std::string exact(255, 'a');
  std::vector<Call> ok = {{exact.c_str(), 0, 0}};
  RunLookups(ok);
  EXPECT_EQ(ok[0].n, 1);

  VResolveRequest* r = VResolveRequest::Create(nullptr, 0);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(r->SetHost("first.test"));
  EXPECT_FALSE(r->SetHost(std::string(256, 'c').c_str()));
  EXPECT_STREQ(r->host, "first.test");
  EXPECT_TRUE(r->SetHost(exact.c_str()));
  EXPECT_EQ(strlen(r->host), 255u);
  EXPECT_FALSE(r->SetHost(nullptr));
  r->Release();
}

// After a held lookup, one more lookup through the worker: once it is
// answered, the worker has finished with the held one too (one queue).
void DrainWorker() {
  static int serial = 0;
  std::string name = "drain" + std::to_string(++serial) + ".test";
  std::vector<Call> calls = {{name.c_str(), 0, 0}};
  RunLookups(calls);
  EXPECT_EQ(calls[0].n, 1);
}

TEST_F(Resolver, TimeOutThenTheLateAnswerTouchesNothing) {
  __atomic_store_n(&gHold, 1, __ATOMIC_RELEASE);
  __atomic_store_n(&gHeld, 0, __ATOMIC_RELEASE);
  VEventLoop loop;
  {
    std::vector<Call> calls = {{"hold.test", 0, 100}};
    RunLookups(calls, &loop);
    EXPECT_EQ(calls[0].n, 0);
  }
  ASSERT_TRUE(asynctest::WaitFor([] { return __atomic_load_n(&gHeld, __ATOMIC_ACQUIRE) == 1; }));
  // A second coroutine on the same loop reuses the first one's place; then
  // the held answer arrives and must find nothing of the first caller.
  std::vector<Call> next = {{"127.0.0.1", 0, 0}};
  RunLookups(next, &loop);
  __atomic_store_n(&gHoldReturned, 0, __ATOMIC_RELEASE);
  __atomic_store_n(&gHold, 0, __ATOMIC_RELEASE);
  ASSERT_TRUE(asynctest::WaitFor([] { return __atomic_load_n(&gHoldReturned, __ATOMIC_ACQUIRE) == 1; }));
  for (int i = 0; i < 10; i++) loop.RunOnce(10, true);
  DrainWorker();
}

TEST_F(Resolver, LoopDestroyedWhileTheAnswerIsHeld) {
  __atomic_store_n(&gHold, 1, __ATOMIC_RELEASE);
  __atomic_store_n(&gHeld, 0, __ATOMIC_RELEASE);
  {
    VEventLoop loop;
    std::vector<Call> calls = {{"hold2.test", 0, 100}};
    RunLookups(calls, &loop);
    EXPECT_EQ(calls[0].n, 0);
    ASSERT_TRUE(asynctest::WaitFor([] { return __atomic_load_n(&gHeld, __ATOMIC_ACQUIRE) == 1; }));
  }
  // The worker finds the loop gone and frees the request itself.
  __atomic_store_n(&gHold, 0, __ATOMIC_RELEASE);
  DrainWorker();
}

}  // namespace
