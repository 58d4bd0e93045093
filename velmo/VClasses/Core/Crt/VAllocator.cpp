// The allocator base, the block pool and the size-class pool.
#include "VAllocator.h"
#include "VRuntime.h"
#include "VRuntimeInternal.h"

#if defined(__SANITIZE_ADDRESS__)
#define VELMO_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMO_ASAN 1
#endif
#endif

#ifdef VELMO_ASAN
extern "C" void __asan_poison_memory_region(void const volatile* addr, size_t size);
extern "C" void __asan_unpoison_memory_region(void const volatile* addr, size_t size);
#define VELMO_POISON(p, n) __asan_poison_memory_region((p), (n))
#define VELMO_UNPOISON(p, n) __asan_unpoison_memory_region((p), (n))
#else
#define VELMO_POISON(p, n) ((void)(p), (void)(n))
#define VELMO_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace velmo {

// ---- base ---------------------------------------------------------------------

VAllocator::~VAllocator() = default;

#ifdef VELMO_TEST_HOOKS
namespace {
constinit AllocatorFreeHook gFreeHook = nullptr;
constinit AllocatorAllocHook gAllocHook = nullptr;
}

void AllocatorTestSetFreeHook(AllocatorFreeHook hook) { __atomic_store_n(&gFreeHook, hook, __ATOMIC_RELEASE); }

void AllocatorTestNotifyFree(const void* block, size_t size) {
  AllocatorFreeHook hook = __atomic_load_n(&gFreeHook, __ATOMIC_ACQUIRE);
  if (hook && block) hook(block, size);
}

void AllocatorTestSetAllocHook(AllocatorAllocHook hook) { __atomic_store_n(&gAllocHook, hook, __ATOMIC_RELEASE); }

void AllocatorTestNotifyAlloc(uint64_t size) {
  AllocatorAllocHook hook = __atomic_load_n(&gAllocHook, __ATOMIC_ACQUIRE);
  if (hook) hook(size);
}
#define VELMO_NOTIFY_ALLOC(n) AllocatorTestNotifyAlloc(n)
#else
#define VELMO_NOTIFY_ALLOC(n) ((void)0)
#endif

void* VAllocator::AllocAligned(uint64_t size, uint64_t alignment) {
  if (alignment < 8 || (alignment & (alignment - 1)) != 0) return nullptr;
  if (size > kMaxRequest || alignment > kMaxRequest) return nullptr;
  uint64_t request = size ? alignment + size + 7 : alignment + 8;
  auto raw = reinterpret_cast<uintptr_t>(Alloc(request));
  if (!raw) return nullptr;
  // At least 8 bytes above the raw start, so the raw address fits below.
  uintptr_t aligned = (raw + 8 + (alignment - 1)) & ~uintptr_t(alignment - 1);
  reinterpret_cast<uintptr_t*>(aligned)[-1] = raw;
  return reinterpret_cast<void*>(aligned);
}

void VAllocator::FreeAligned(void* p) {
  if (!p) return;
  Free(reinterpret_cast<void*>(static_cast<uintptr_t*>(p)[-1]), 0);
}

// ---- block pool ---------------------------------------------------------------

VBlockPool::~VBlockPool() { Release(); }

void VBlockPool::Release() {
  if (base_ && parent_) {
    VELMO_UNPOISON(base_, regionSize_);
    parent_->FreeAligned(base_);
  }
  base_ = nullptr;
  usedHead_ = nullptr;
  freeTail_ = nullptr;
  usedCount_ = 0;
  regionSize_ = 0;
  blockCount_ = 0;
}

bool VBlockPool::Init(VAllocator* parent, int count, uint32_t blockSize) {
  Release();
  parent_ = parent;
  blockSize_ = 0;
  if (!parent || count <= 0 || blockSize == 0 || blockSize > 0xFFFFFFF0u) return false;
  uint32_t rounded = (blockSize + 15) & ~15u;
  if (rounded >= 0xFFFFFFE0u) return false;
  uint64_t slot = uint64_t(rounded) + kHeaderSize;
  uint64_t total = slot * uint64_t(count);
  if (total > 0xFFFFFFFFu) return false;
  auto* region = static_cast<uint8_t*>(parent->AllocAligned(total, 16));
  if (!region) return false;
  base_ = region;
  blockSize_ = rounded;
  regionSize_ = uint32_t(total);
  blockCount_ = count;
  // Free list in address order; its tail (the next block handed out) is the
  // highest block.
  Header* previous = nullptr;
  for (int i = 0; i < count; i++) {
    auto* h = reinterpret_cast<Header*>(region + slot * uint64_t(i));
    h->older = previous;
    h->newer = nullptr;
    h->tag = kTagFree;
    velmo::memset(h->spare, 0, sizeof h->spare);
    if (previous) previous->newer = h;
    previous = h;
    VELMO_POISON(reinterpret_cast<uint8_t*>(h) + kHeaderSize, rounded);
  }
  freeTail_ = previous;
  return true;
}

bool VBlockPool::Contains(const void* p) const {
  auto a = reinterpret_cast<uintptr_t>(p);
  auto b = reinterpret_cast<uintptr_t>(base_);
  return base_ && a >= b && a < b + regionSize_;
}

VBlockPool::Header* VBlockPool::HeaderOf(const void* p) const {
  if (!Contains(p)) return nullptr;
  uintptr_t offset = reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(base_);
  uint64_t slot = uint64_t(blockSize_) + kHeaderSize;
  if (offset < kHeaderSize || (offset - kHeaderSize) % slot != 0) return nullptr;
  return reinterpret_cast<Header*>(base_ + (offset - kHeaderSize));
}

bool VBlockPool::IsBlockInUse(const void* p) const {
  Header* h = HeaderOf(p);
  return h && h->tag == kTagUsed;
}

// Both lists are named by their most recent end; "older" links lead away from it.
void VBlockPool::Unlink(Header** end, Header* h) {
  if (h->newer) h->newer->older = h->older;
  else *end = h->older;
  if (h->older) h->older->newer = h->newer;
  h->newer = nullptr;
  h->older = nullptr;
}

void VBlockPool::Push(Header** end, Header* h) {
  h->older = *end;
  h->newer = nullptr;
  if (*end) (*end)->newer = h;
  *end = h;
}

void* VBlockPool::TakeBlock() {
  Header* h = freeTail_;
  if (!h) return nullptr;
  Unlink(&freeTail_, h);
  Push(&usedHead_, h);
  h->tag = kTagUsed;
  usedCount_++;
  void* p = reinterpret_cast<uint8_t*>(h) + kHeaderSize;
  VELMO_UNPOISON(p, blockSize_);
  return p;
}

void* VBlockPool::Alloc(uint64_t size) {
  if (size > kMaxRequest) return nullptr;
  if (size <= blockSize_ && freeTail_) {
    VELMO_NOTIFY_ALLOC(size);
    return TakeBlock();
  }
  return parent_ ? parent_->Alloc(size) : nullptr;
}

void VBlockPool::Free(void* p, uint64_t size) {
  if (!p) return;
  if (!Contains(p)) {
    if (parent_) parent_->Free(p, size);
    return;
  }
  Header* h = HeaderOf(p);
  if (!h || h->tag != kTagUsed) return;  // not a block in use: ignored
#ifdef VELMO_TEST_HOOKS
  AllocatorTestNotifyFree(p, blockSize_);
#endif
  Unlink(&usedHead_, h);
  Push(&freeTail_, h);
  h->tag = kTagFree;
  if (usedCount_ > 0) usedCount_--;
  VELMO_POISON(p, blockSize_);
}

void* VBlockPool::Realloc(void* p, uint64_t size) {
  if (!p) return Alloc(size);
  if (size == 0) {
    Free(p, 0);
    return nullptr;
  }
  if (size > kMaxRequest) return nullptr;
  if (!Contains(p)) return parent_ ? parent_->Realloc(p, size) : nullptr;
  if (!IsBlockInUse(p)) return nullptr;
  if (size <= blockSize_) {
    VELMO_NOTIFY_ALLOC(size);
    return p;
  }
  void* q = Alloc(size);
  if (!q) return nullptr;
  velmo::memcpy(q, p, blockSize_ < size ? blockSize_ : size_t(size));
  Free(p, 0);
  return q;
}

namespace {
// Shared by the pools: null for count <= 0, size 0, overflow or above the limit.
bool CallocSize(int64_t count, uint64_t size, uint64_t* total) {
  if (count <= 0 || size == 0) return false;
  if (uint64_t(count) > VAllocator::kMaxRequest / size) return false;
  *total = uint64_t(count) * size;
  return *total <= VAllocator::kMaxRequest;
}
}  // namespace

void* VBlockPool::Calloc(int64_t count, uint64_t size) {
  uint64_t total;
  if (!CallocSize(count, size, &total)) return nullptr;
  void* p = Alloc(total);
  if (p) velmo::memset(p, 0, size_t(total));
  return p;
}

// ---- size-class pool ------------------------------------------------------------

int VPoolAllocator::ClassOf(uint64_t n) {
  if (n <= 16) return 0;
  // ceil(log2(n)) - 4
  return 64 - __builtin_clzll(n - 1) - 4;
}

int VPoolAllocator::LiveCount(int sizeClass) const {
  if (sizeClass < 0 || sizeClass >= kClassCount) return 0;
  return __atomic_load_n(&live_[sizeClass], __ATOMIC_RELAXED);
}

void VPoolAllocator::Lock(int c) {
  for (;;) {
    int32_t expected = 0;
    if (__atomic_compare_exchange_n(&locks_[c], &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
      return;
    while (__atomic_load_n(&locks_[c], __ATOMIC_RELAXED) != 0) CpuPause();
  }
}

void VPoolAllocator::Unlock(int c) { __atomic_store_n(&locks_[c], 0, __ATOMIC_RELEASE); }

// The block pools' own destructors then run from the last class to the first.
VPoolAllocator::~VPoolAllocator() { EmptyClasses(); }

void VPoolAllocator::EmptyClasses() {
  for (int c = 0; c < kClassCount; c++) {
    Lock(c);
    if (__atomic_load_n(&setUp_[c], __ATOMIC_ACQUIRE)) {
      pools_[c].Release();
      __atomic_store_n(&setUp_[c], 0, __ATOMIC_RELEASE);
      __atomic_store_n(&live_[c], 0, __ATOMIC_RELAXED);
    }
    Unlock(c);
  }
}

bool VPoolAllocator::SetParent(VAllocator* parent) {
  EmptyClasses();
  parent_ = parent;
  return parent != nullptr;
}

void* VPoolAllocator::Alloc(uint64_t size) {
  if (!parent_ || size > kMaxRequest) return nullptr;
  uint64_t n = size < 16 ? 16 : size;
  if (n <= kLargestClass) {
    int c = ClassOf(n);
    Lock(c);
    if (!__atomic_load_n(&setUp_[c], __ATOMIC_RELAXED)) {
      pools_[c].Init(parent_, kBlocksPerClass, 16u << c);
      __atomic_store_n(&setUp_[c], 1, __ATOMIC_RELEASE);  // even when Init failed
    }
    void* p = pools_[c].TakeBlock();
    if (p) VELMO_NOTIFY_ALLOC(size);
    // The class lock orders the writers; readers load atomically.
    if (p) __atomic_store_n(&live_[c], __atomic_load_n(&live_[c], __ATOMIC_RELAXED) + 1, __ATOMIC_RELAXED);
    Unlock(c);
    if (p) return p;
  }
  return parent_->Alloc(n);
}

int VPoolAllocator::LockClassOf(const void* p) {
  for (int c = 0; c < kClassCount; c++) {
    if (!__atomic_load_n(&setUp_[c], __ATOMIC_ACQUIRE)) continue;
    if (!pools_[c].Contains(p)) continue;  // first test without the lock
    Lock(c);
    if (__atomic_load_n(&setUp_[c], __ATOMIC_RELAXED) && pools_[c].Contains(p)) return c;
    Unlock(c);
  }
  return -1;
}

void VPoolAllocator::Free(void* p, uint64_t size) {
  if (!p || !parent_) return;
  int c = LockClassOf(p);
  if (c < 0) {
    parent_->Free(p, size);
    return;
  }
  bool inUse = pools_[c].IsBlockInUse(p);
  pools_[c].Free(p, 0);
  if (inUse) __atomic_store_n(&live_[c], __atomic_load_n(&live_[c], __ATOMIC_RELAXED) - 1, __ATOMIC_RELAXED);
  Unlock(c);
}

void* VPoolAllocator::Realloc(void* p, uint64_t size) {
  if (!p) return Alloc(size);
  if (size == 0) {
    Free(p, 0);
    return nullptr;
  }
  if (size > kMaxRequest || !parent_) return nullptr;
  int c = LockClassOf(p);
  if (c < 0) return parent_->Realloc(p, size);
  bool inUse = pools_[c].IsBlockInUse(p);
  uint32_t blockSize = pools_[c].BlockSize();
  Unlock(c);
  if (!inUse) return nullptr;
  if (blockSize >= size) {
    VELMO_NOTIFY_ALLOC(size);
    return p;
  }
  void* q = Alloc(size);
  if (!q) return nullptr;
  velmo::memcpy(q, p, blockSize);
  Free(p, 0);
  return q;
}

void* VPoolAllocator::Calloc(int64_t count, uint64_t size) {
  uint64_t total;
  if (!CallocSize(count, size, &total)) return nullptr;
  void* p = Alloc(total);
  if (p) velmo::memset(p, 0, size_t(total));
  return p;
}

}  // namespace velmo
