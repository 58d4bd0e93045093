// The per-thread block: one zero-initialised record per thread that the
// runtime's units keep their thread-local state in. It is reached through
// ThreadBlock(), never through compiler-managed thread_local (on mingw that is
// emulated and allocates through malloc, which would recurse into ours).
#pragma once
#include <stdint.h>
#include VELMO_PLATFORM_DEFS

namespace velmo {

struct VThreadBlock {
  int errnoValue;            // the thread's errno word (_errno)
  int osError;               // the thread's system error word (__doserrno)
  uint8_t logInSink;         // logger: a sink is writing on this thread
  uint8_t logReentrant;      // logger: a log call is being formatted
  int64_t timeCacheKey;      // local-time text cache: the cached second, -1 = none
  char timeCacheText[16];    // "HH:MM:SS" of that second, NUL-terminated
  int allocatorIndex;        // allocator table slot used by malloc on this thread
  uint8_t insideInit;        // set while this thread runs RuntimeInit
  void* currentLoop;         // networking: the event loop running on this thread
  void* currentScheduler;    // networking: the coroutine scheduler of this thread
  void* currentCoroutine;    // networking: the coroutine now running
  int preferredAddressFamily;
  void* currentFiber;        // networking: the fiber now running
};

#ifdef VELMO_THREAD_BLOCK_STATIC_TLS
// The block lives in the executable's static TLS segment: one instruction away.
extern __thread VThreadBlock gVelmoThreadBlock __attribute__((tls_model("initial-exec")));
inline VThreadBlock* ThreadBlock() { return &gVelmoThreadBlock; }
#else
// The calling thread's block; created on first use and never null (a thread
// whose block cannot be created gets a shared fallback record).
VThreadBlock* ThreadBlock();
#endif

}  // namespace velmo
