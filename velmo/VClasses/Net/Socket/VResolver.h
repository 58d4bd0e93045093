// Name resolution for coroutines. getaddrinfo blocks, so a coroutine hands
// a host name to one process-wide worker thread and suspends until the
// answer is posted back to its loop, or until its time-out fires. Numeric
// hosts never reach the worker; answers are kept 60 s in a 64-entry cache.
//
//   VResolver r(loop);
//   VNetAddress addrs[16];
//   int n = r.Resolve("example.test", addrs, 16, 0, 5000);  // in a coroutine
#pragma once
#include <stdint.h>

#include "VEventLoop.h"
#include "VNet.h"
#include "VScheduler.h"
#include "VThread.h"

namespace velmo {

inline constexpr int kResolverMaxResults = 16;
inline constexpr int kResolverCacheEntries = 64;
inline constexpr uint64_t kResolverCacheTtlMs = 60000;
// Longest host name accepted (DNS names are at most 253 characters; longer
// texts are refused, never cut to a different name).
inline constexpr int kResolverMaxHost = 255;

class VResolver {
 public:
  explicit VResolver(VEventLoop* loop) : loop(loop) {}
  ~VResolver() {}

  // Addresses of host (ports 0) of the family (0 any, 4, 6), at most max;
  // 0 on any failure: no coroutine, a cancelled one, a host over 255 bytes,
  // a numeric host of the other family, a name that does not resolve, a
  // time-out (timeoutMs 0: none), no memory.
  [[nodiscard]] int Resolve(const char* host, VNetAddress* out, int max, int family, uint32_t timeoutMs);

  VEventLoop* loop;
};

// Where a finished lookup writes, on the resolving coroutine's stack.
struct VResolveSink {
  VCoroutine* task;
  VNetAddress* out;
  int max;
  int count;
  char* hostOut;  // a reverse lookup's name; null for forward lookups
  uint32_t hostOutSize;
  bool ok;
  bool done;
};

// One lookup, shared by the worker and the waiting coroutine.
struct VResolveRequest {
  int kind;  // 0 forward, 1 reverse
  char host[kResolverMaxHost + 1];
  VNetAddress results[kResolverMaxResults];
  int count;
  int family;
  uint8_t reverseFlags;
  bool ok;
  VEventLoop* loop;
  void (*complete)(void* request);
  VResolveSink* sink;
  VResolveRequest* next;
  int refCount;
  VTaskWaiter waiter;
  VPostedCall* completion;

  static VResolveRequest* Create(VEventLoop* loop, int kind);
  // False (host unchanged) for a null host or one over 255 bytes.
  [[nodiscard]] bool SetHost(const char* name);
  void Release();
  // Posted on the requesting loop: delivers the answer when it wins the wait.
  static void OnComplete(void* request);
};

struct VResolverCacheEntry {
  char host[kResolverMaxHost + 1];
  VNetAddress addrs[kResolverMaxResults];
  int count;
  uint64_t expiryMs;  // 0: empty
};

class VResolverService {
 public:
  // Created on first use (and then shut down by an exit hook); null without
  // memory.
  static VResolverService* Get();
  [[nodiscard]] int LookupCache(const char* host, int family, VNetAddress* out, int max);
  // The wait: true with the sink filled, false on any failure. Consumes the
  // caller's reference to the request.
  [[nodiscard]] bool Submit(VEventLoop* loop, VResolveRequest* request, VResolveSink* sink, VCoroutine* task,
              uint32_t timeoutMs);
  [[nodiscard]] bool Enqueue(VResolveRequest* request);
  void Stop();
  static void Shutdown();

  VResolveRequest* queueHead;
  VResolveRequest* queueTail;
  VMutex queueLock;
  VCondition queueCondition;
  bool workerStarted;
  bool stopping;
  uint32_t workerId;
  int busy;
  VResolverCacheEntry cache[kResolverCacheEntries];
  VMutex cacheLock;

  VResolverService();
};

// Count: 1 for a numeric host of an acceptable family, 0 with *isNumeric
// set for a numeric host of the other family, else the cache's answer.
[[nodiscard]] int ResolveNumericOrCached(const char* host, int family, VNetAddress* out, int max, bool* isNumeric);
// Keeps (in place, order kept) only addresses of family 4 or 6; any other
// family value keeps all. Returns the number kept.
int FilterAddressFamily(VNetAddress* addrs, int n, int family);
// The worker's forward lookup; fills the request, updates the cache.
[[nodiscard]] bool ResolveForward(VResolverService* service, VResolveRequest* request);

#ifdef VELMO_TEST_HOOKS
// Test builds only: replaces the system lookup of the worker (null restores
// it). The hook returns a list as ResolveHostList does (null: no answer).
typedef VNetAddressNode* (*VResolverLookupHook)(const char* host);
void ResolverTestSetLookupHook(VResolverLookupHook hook);
// Requests handed to the worker so far.
int ResolverTestRequestCount();
#endif

}  // namespace velmo
