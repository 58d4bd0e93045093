// Private heaps on Linux. The C library's malloc serves the blocks (so the
// sanitizers see every one of them); each heap keeps its blocks in lists so
// that Destroy can release them all.
//
// Each thread links the blocks it allocates into a list of its own, without a
// lock. A block freed by another thread is pushed onto its list's lock-free
// "remote" stack; the owner unlinks and releases those on its next allocation.
// When a thread ends, its lists are orphaned: their remote stacks are closed
// with a sentinel, and from then on their blocks are unlinked under the heap's
// lock. A later thread adopts an orphaned list before it makes a new one.
#include "VAllocator.h"
#include "VRuntime.h"
#include "VRuntimeInternal.h"
#include "VThreadBlock.h"
#include <malloc.h>
#include <pthread.h>
#include <stdlib.h>

namespace velmo {

namespace {

struct Heap;
struct ThreadList;

struct BlockHeader {
  BlockHeader* newer;
  BlockHeader* older;
  ThreadList* list;
  BlockHeader* remoteNext;  // link in the list's remote stack
};
static_assert(sizeof(BlockHeader) == 32, "keeps the C library's 16-byte alignment");

struct ThreadList {
  Heap* heap;
  VThreadBlock* owner;   // null while orphaned; atomic for other threads
  BlockHeader* head;     // the owner's alone (under the heap lock while orphaned)
  BlockHeader* remote;   // lock-free stack of blocks other threads freed
  ThreadList* next;      // in the heap's lists, under the heap lock
};

struct Heap {
  int32_t lock;
  uint64_t id;
  ThreadList* lists;
  Heap* nextHeap;  // in the registry of live heaps
};

BlockHeader* const kOrphaned = reinterpret_cast<BlockHeader*>(uintptr_t(1));

// Live heaps, so that a thread that ends can find its lists.
constinit int32_t gRegistryLock = 0;
constinit Heap* gHeaps = nullptr;
constinit uint64_t gNextHeapId = 1;
constinit pthread_once_t gKeyOnce = PTHREAD_ONCE_INIT;
constinit pthread_key_t gExitKey = 0;
constinit bool gKeyReady = false;

// The calling thread's lists of the last two heaps it used.
struct CacheEntry {
  Heap* heap;
  uint64_t id;
  ThreadList* list;
};
__thread CacheEntry tCache[2] __attribute__((tls_model("initial-exec"))) = {};
__thread unsigned tCacheNext __attribute__((tls_model("initial-exec"))) = 0;

void Lock(int32_t* word) {
  for (int spins = 0;; spins++) {
    int32_t expected = 0;
    if (__atomic_compare_exchange_n(word, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) return;
    if (spins < 64) CpuPause();
    else YieldTimeSlice();
  }
}

void Unlock(int32_t* word) { __atomic_store_n(word, 0, __ATOMIC_RELEASE); }

void LinkBlock(ThreadList* l, BlockHeader* h) {
  h->list = l;
  h->remoteNext = nullptr;
  h->newer = nullptr;
  h->older = l->head;
  if (l->head) l->head->newer = h;
  l->head = h;
}

void UnlinkBlock(ThreadList* l, BlockHeader* h) {
  if (h->newer) h->newer->older = h->older;
  else l->head = h->older;
  if (h->older) h->older->newer = h->newer;
}

// Unlinks and releases a taken remote stack.
void ReleaseStack(ThreadList* l, BlockHeader* b) {
  while (b) {
    BlockHeader* next = b->remoteNext;
    UnlinkBlock(l, b);
    ::free(b);
    b = next;
  }
}

// Thread end: orphan every list this thread owns.
void OrphanLists(void*) {
  VThreadBlock* me = ThreadBlock();
  Lock(&gRegistryLock);
  for (Heap* heap = gHeaps; heap; heap = heap->nextHeap) {
    Lock(&heap->lock);
    for (ThreadList* l = heap->lists; l; l = l->next) {
      if (__atomic_load_n(&l->owner, __ATOMIC_RELAXED) != me) continue;
      BlockHeader* pending = __atomic_exchange_n(&l->remote, kOrphaned, __ATOMIC_ACQ_REL);
      __atomic_store_n(&l->owner, nullptr, __ATOMIC_RELEASE);
      ReleaseStack(l, pending);
    }
    Unlock(&heap->lock);
  }
  Unlock(&gRegistryLock);
  tCache[0] = CacheEntry{};
  tCache[1] = CacheEntry{};
}

void CreateExitKey() { gKeyReady = pthread_key_create(&gExitKey, &OrphanLists) == 0; }

// The calling thread's list in heap, adopted or made on first use.
ThreadList* ListFor(Heap* heap) {
  for (CacheEntry& e : tCache)
    if (e.heap == heap && e.id == heap->id) return e.list;
  VThreadBlock* me = ThreadBlock();
  ThreadList* found = nullptr;
  Lock(&heap->lock);
  for (ThreadList* l = heap->lists; l && !found; l = l->next)
    if (__atomic_load_n(&l->owner, __ATOMIC_RELAXED) == me) found = l;
  for (ThreadList* l = heap->lists; l && !found; l = l->next) {
    if (__atomic_load_n(&l->owner, __ATOMIC_RELAXED) != nullptr) continue;
    // Adopt: remote frees that meet the sentinel wait for the heap lock and
    // then see the list owned again.
    __atomic_store_n(&l->remote, nullptr, __ATOMIC_RELEASE);
    __atomic_store_n(&l->owner, me, __ATOMIC_RELEASE);
    found = l;
  }
  if (!found) {
    found = static_cast<ThreadList*>(::calloc(1, sizeof(ThreadList)));
    if (found) {
      found->heap = heap;
      found->owner = me;
      found->next = heap->lists;
      heap->lists = found;
    }
  }
  Unlock(&heap->lock);
  if (!found) return nullptr;
  if (gKeyReady && !pthread_getspecific(gExitKey)) pthread_setspecific(gExitKey, me);
  tCache[tCacheNext++ & 1] = CacheEntry{heap, heap->id, found};
  return found;
}

// Frees a block of a list the calling thread does not own.
void RemoteFree(ThreadList* l, BlockHeader* h) {
  for (;;) {
    BlockHeader* top = __atomic_load_n(&l->remote, __ATOMIC_ACQUIRE);
    if (top == kOrphaned) {
      Lock(&l->heap->lock);
      if (__atomic_load_n(&l->remote, __ATOMIC_ACQUIRE) == kOrphaned) {
        UnlinkBlock(l, h);
        Unlock(&l->heap->lock);
        ::free(h);
        return;
      }
      Unlock(&l->heap->lock);  // adopted meanwhile: push as usual
      continue;
    }
    h->remoteNext = top;
    if (__atomic_compare_exchange_n(&l->remote, &top, h, true, __ATOMIC_RELEASE, __ATOMIC_RELAXED)) return;
  }
}

bool OwnedByCaller(ThreadList* l) { return __atomic_load_n(&l->owner, __ATOMIC_RELAXED) == ThreadBlock(); }

void DrainRemote(ThreadList* l) {
  if (__atomic_load_n(&l->remote, __ATOMIC_RELAXED) == nullptr) return;
  ReleaseStack(l, __atomic_exchange_n(&l->remote, nullptr, __ATOMIC_ACQUIRE));
}

BlockHeader* HeaderOf(void* p) { return static_cast<BlockHeader*>(p) - 1; }

#ifdef VELMO_TEST_HOOKS
void NotifyFree(BlockHeader* h) { AllocatorTestNotifyFree(h + 1, malloc_usable_size(h) - sizeof(BlockHeader)); }
void NotifyAlloc(uint64_t size) { AllocatorTestNotifyAlloc(size); }
#else
inline void NotifyFree(BlockHeader*) {}
inline void NotifyAlloc(uint64_t) {}
#endif

void* Track(Heap* heap, BlockHeader* h) {
  ThreadList* l = ListFor(heap);
  if (!l) {
    ::free(h);
    return nullptr;
  }
  DrainRemote(l);
  LinkBlock(l, h);
  return h + 1;
}

void Release(BlockHeader* h) {
  ThreadList* l = h->list;
  if (OwnedByCaller(l)) {
    UnlinkBlock(l, h);
    ::free(h);
  } else {
    RemoteFree(l, h);
  }
}

}  // namespace

VHeapAllocator::~VHeapAllocator() { Destroy(); }

bool VHeapAllocator::Create(uint32_t flags, uint64_t initialSize, uint64_t maximumSize) {
  Destroy();
  pthread_once(&gKeyOnce, &CreateExitKey);
  auto* heap = static_cast<Heap*>(::calloc(1, sizeof(Heap)));
  if (!heap) return false;
  Lock(&gRegistryLock);
  heap->id = gNextHeapId++;
  heap->nextHeap = gHeaps;
  gHeaps = heap;
  Unlock(&gRegistryLock);
  heap_ = heap;
  return true;
}

// The caller guarantees that no thread uses the heap any more.
bool VHeapAllocator::Destroy() {
  auto* heap = static_cast<Heap*>(heap_);
  if (!heap) return true;
  heap_ = nullptr;
  Lock(&gRegistryLock);
  for (Heap** link = &gHeaps; *link; link = &(*link)->nextHeap) {
    if (*link == heap) {
      *link = heap->nextHeap;
      break;
    }
  }
  Unlock(&gRegistryLock);
  ThreadList* l = heap->lists;
  while (l) {
    // Blocks on a remote stack are still in their list: the walk frees them.
    for (BlockHeader* h = l->head; h;) {
      BlockHeader* older = h->older;
      ::free(h);
      h = older;
    }
    ThreadList* next = l->next;
    ::free(l);
    l = next;
  }
  heap->id = 0;
  ::free(heap);
  return true;
}

void* VHeapAllocator::Alloc(uint64_t size) {
  auto* heap = static_cast<Heap*>(heap_);
  if (!heap || size > kMaxRequest) return nullptr;
  NotifyAlloc(size);
  auto* h = static_cast<BlockHeader*>(::malloc(size_t(size) + sizeof(BlockHeader)));
  return h ? Track(heap, h) : nullptr;
}

void* VHeapAllocator::Calloc(int64_t count, uint64_t size) {
  auto* heap = static_cast<Heap*>(heap_);
  if (!heap || count <= 0 || size == 0) return nullptr;
  if (uint64_t(count) > kMaxRequest / size) return nullptr;
  uint64_t total = uint64_t(count) * size;
  if (total > kMaxRequest) return nullptr;
  NotifyAlloc(total);
  auto* h = static_cast<BlockHeader*>(::calloc(1, size_t(total) + sizeof(BlockHeader)));
  return h ? Track(heap, h) : nullptr;
}

void* VHeapAllocator::Realloc(void* p, uint64_t size) {
  auto* heap = static_cast<Heap*>(heap_);
  if (!heap) return nullptr;
  if (!p) return Alloc(size);
  if (size == 0) {
    Free(p, 0);
    return nullptr;
  }
  if (size > kMaxRequest) return nullptr;
  BlockHeader* h = HeaderOf(p);
  ThreadList* l = h->list;
  if (OwnedByCaller(l)) {
    NotifyAlloc(size);
    NotifyFree(h);
    UnlinkBlock(l, h);
    auto* moved = static_cast<BlockHeader*>(::realloc(h, size_t(size) + sizeof(BlockHeader)));
    if (!moved) {
      LinkBlock(l, h);  // the old block is untouched
      return nullptr;
    }
    LinkBlock(l, moved);
    return moved + 1;
  }
  // Another thread's block: a new one in this thread's list, then the old
  // one goes back to its owner.
  void* q = Alloc(size);
  if (!q) return nullptr;
  size_t old = malloc_usable_size(h) - sizeof(BlockHeader);
  velmo::memcpy(q, p, old < size ? old : size_t(size));
  NotifyFree(h);
  RemoteFree(l, h);
  return q;
}

void VHeapAllocator::Free(void* p, uint64_t size) {
  if (!heap_ || !p) return;
  BlockHeader* h = HeaderOf(p);
  NotifyFree(h);
  Release(h);
}

}  // namespace velmo
