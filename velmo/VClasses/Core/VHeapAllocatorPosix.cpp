// Private heaps on Linux. The C library's malloc serves the blocks (so the
// sanitizers see every one of them); each heap keeps its blocks in doubly
// linked lists so that Destroy can release them all. A block carries a 16-byte
// header {newer, older}; the list it is on follows from the header's address,
// which spreads the lists' locks over 16 shards.
#include "VAllocator.h"
#include "VRuntime.h"
#include "VRuntimeInternal.h"
#include <stdlib.h>

namespace velmo {

namespace {

constexpr int kShardCount = 16;

struct BlockHeader {
  BlockHeader* newer;
  BlockHeader* older;
};
static_assert(sizeof(BlockHeader) == 16, "keeps the C library's 16-byte alignment");

struct alignas(64) Shard {
  int32_t lock;
  BlockHeader* head;
};

struct Heap {
  Shard shards[kShardCount];
};

Shard* ShardOf(Heap* heap, const BlockHeader* h) {
  auto a = reinterpret_cast<uintptr_t>(h);
  return &heap->shards[((a >> 4) ^ (a >> 12)) & (kShardCount - 1)];
}

void LockShard(Shard* s) {
  for (int spins = 0;; spins++) {
    int32_t expected = 0;
    if (__atomic_compare_exchange_n(&s->lock, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
      return;
    if (spins < 64) CpuPause();
    else YieldTimeSlice();
  }
}

void UnlockShard(Shard* s) { __atomic_store_n(&s->lock, 0, __ATOMIC_RELEASE); }

void Link(Heap* heap, BlockHeader* h) {
  Shard* s = ShardOf(heap, h);
  LockShard(s);
  h->newer = nullptr;
  h->older = s->head;
  if (s->head) s->head->newer = h;
  s->head = h;
  UnlockShard(s);
}

void UnlinkLocked(Shard* s, BlockHeader* h) {
  if (h->newer) h->newer->older = h->older;
  else s->head = h->older;
  if (h->older) h->older->newer = h->newer;
}

void Unlink(Heap* heap, BlockHeader* h) {
  Shard* s = ShardOf(heap, h);
  LockShard(s);
  UnlinkLocked(s, h);
  UnlockShard(s);
}

BlockHeader* HeaderOf(void* p) { return static_cast<BlockHeader*>(p) - 1; }

}  // namespace

VHeapAllocator::~VHeapAllocator() { Destroy(); }

bool VHeapAllocator::Create(uint32_t flags, uint64_t initialSize, uint64_t maximumSize) {
  Destroy();
  auto* heap = static_cast<Heap*>(::calloc(1, sizeof(Heap)));
  heap_ = heap;
  return heap != nullptr;
}

bool VHeapAllocator::Destroy() {
  auto* heap = static_cast<Heap*>(heap_);
  if (!heap) return true;
  heap_ = nullptr;
  for (Shard& s : heap->shards) {
    LockShard(&s);
    BlockHeader* h = s.head;
    s.head = nullptr;
    UnlockShard(&s);
    while (h) {
      BlockHeader* older = h->older;
      ::free(h);
      h = older;
    }
  }
  ::free(heap);
  return true;
}

void* VHeapAllocator::Alloc(uint64_t size) {
  auto* heap = static_cast<Heap*>(heap_);
  if (!heap || size > kMaxRequest) return nullptr;
  auto* h = static_cast<BlockHeader*>(::malloc(size_t(size) + sizeof(BlockHeader)));
  if (!h) return nullptr;
  Link(heap, h);
  return h + 1;
}

void* VHeapAllocator::Calloc(int64_t count, uint64_t size) {
  auto* heap = static_cast<Heap*>(heap_);
  if (!heap || count <= 0 || size == 0) return nullptr;
  if (uint64_t(count) > kMaxRequest / size) return nullptr;
  uint64_t total = uint64_t(count) * size;
  if (total > kMaxRequest) return nullptr;
  auto* h = static_cast<BlockHeader*>(::calloc(1, size_t(total) + sizeof(BlockHeader)));
  if (!h) return nullptr;
  Link(heap, h);
  return h + 1;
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
  Unlink(heap, h);
  auto* moved = static_cast<BlockHeader*>(::realloc(h, size_t(size) + sizeof(BlockHeader)));
  if (!moved) {
    Link(heap, h);  // the old block is untouched
    return nullptr;
  }
  Link(heap, moved);
  return moved + 1;
}

void VHeapAllocator::Free(void* p, uint64_t size) {
  auto* heap = static_cast<Heap*>(heap_);
  if (!heap || !p) return;
  BlockHeader* h = HeaderOf(p);
  Unlink(heap, h);
  ::free(h);
}

}  // namespace velmo
