// Private heaps on Windows: HeapCreate with the low-fragmentation policy. The
// system serialises each heap, so no lock is added here.
#include "VAllocator.h"
#include <windows.h>

namespace velmo {

namespace {
#ifdef VELMO_TEST_HOOKS
void NotifyFree(void* heap, void* p) {
  SIZE_T n = HeapSize(static_cast<HANDLE>(heap), 0, p);
  if (n != SIZE_T(-1)) AllocatorTestNotifyFree(p, size_t(n));
}
void NotifyAlloc(uint64_t size) { AllocatorTestNotifyAlloc(size); }
#else
inline void NotifyFree(void*, void*) {}
inline void NotifyAlloc(uint64_t) {}
#endif
}  // namespace

VHeapAllocator::~VHeapAllocator() { Destroy(); }

bool VHeapAllocator::Create(uint32_t flags, uint64_t initialSize, uint64_t maximumSize) {
  Destroy();
  HANDLE heap = HeapCreate(flags & ~DWORD(HEAP_GENERATE_EXCEPTIONS), SIZE_T(initialSize), SIZE_T(maximumSize));
  if (!heap) return false;
  ULONG lowFragmentation = 2;
  HeapSetInformation(heap, HeapCompatibilityInformation, &lowFragmentation, sizeof lowFragmentation);
  heap_ = heap;
  return true;
}

bool VHeapAllocator::Destroy() {
  if (!heap_) return true;
  BOOL ok = HeapDestroy(static_cast<HANDLE>(heap_));
  heap_ = nullptr;
  return ok != FALSE;
}

void* VHeapAllocator::Alloc(uint64_t size) {
  if (!heap_ || size > kMaxRequest) return nullptr;
  NotifyAlloc(size);
  return HeapAlloc(static_cast<HANDLE>(heap_), 0, SIZE_T(size));
}

void* VHeapAllocator::Calloc(int64_t count, uint64_t size) {
  if (!heap_ || count <= 0 || size == 0) return nullptr;
  if (uint64_t(count) > kMaxRequest / size) return nullptr;
  uint64_t total = uint64_t(count) * size;
  if (total > kMaxRequest) return nullptr;
  NotifyAlloc(total);
  return HeapAlloc(static_cast<HANDLE>(heap_), HEAP_ZERO_MEMORY, SIZE_T(total));
}

void* VHeapAllocator::Realloc(void* p, uint64_t size) {
  if (!heap_) return nullptr;
  if (!p) return Alloc(size);
  if (size == 0) {
    NotifyFree(heap_, p);
    HeapFree(static_cast<HANDLE>(heap_), 0, p);
    return nullptr;
  }
  if (size > kMaxRequest) return nullptr;
  NotifyAlloc(size);
  NotifyFree(heap_, p);
  return HeapReAlloc(static_cast<HANDLE>(heap_), 0, p, SIZE_T(size));
}

void VHeapAllocator::Free(void* p, uint64_t size) {
  if (!heap_ || !p) return;
  NotifyFree(heap_, p);
  HeapFree(static_cast<HANDLE>(heap_), 0, p);
}

}  // namespace velmo
