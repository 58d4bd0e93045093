// malloc and friends: each thread allocates through one of three process-wide
// allocators (heap, second heap, size-class pool), created on the first
// allocation of the process.
#include <new>
#include "VAllocator.h"
#include "VLog.h"
#include "VRuntime.h"
#include "VRuntimeInternal.h"
#include "VThread.h"
#include "VThreadBlock.h"

namespace velmo {

extern const int kNewDeleteLinked;

namespace {

// Every abstract class's pure slots lead to _purecall; this reference makes
// sure its file is part of every program.
__attribute__((used)) void (*const kPureCallHandler)() = &_purecall;
// The same for the global operator new and delete.
__attribute__((used)) const int* const kNewDeleteHandlers = &kNewDeleteLinked;

enum : int32_t { kRuntime_Uninitialised = 0, kRuntime_Initialising = 1, kRuntime_Initialised = 2 };

constexpr int kSlotCount = 3;
constinit VAllocator* gSlots[kSlotCount] = {};
constinit int32_t gRuntimeState = kRuntime_Uninitialised;
constinit int32_t gRuntimeStarted = 0;

// Slot 0 lives in static storage, built in place by RuntimeInit and never
// destroyed by the compiler's runtime.
alignas(VHeapAllocator) constinit unsigned char gHeap0Storage[sizeof(VHeapAllocator)] = {};

VAllocator* LoadSlot(int index) { return __atomic_load_n(&gSlots[index], __ATOMIC_ACQUIRE); }

// The calling thread's allocator, initialising the runtime on first use.
inline VAllocator* ThreadAllocator() {
  VThreadBlock* tb = ThreadBlock();
  if (tb->insideInit) return LoadSlot(0);
  if (__atomic_load_n(&gRuntimeState, __ATOMIC_ACQUIRE) != kRuntime_Initialised) RuntimeInit();
  return LoadSlot(tb->allocatorIndex);
}

void BuildAllocators() {
  auto* heap0 = ::new (static_cast<void*>(gHeap0Storage)) VHeapAllocator();
  heap0->Create(0, 0, 0);
  __atomic_store_n(&gSlots[0], static_cast<VAllocator*>(heap0), __ATOMIC_RELEASE);
  // These two come from slot 0: the inside-initialisation flag is set.
  auto* heap1 = new VHeapAllocator();
  if (heap1 && !heap1->Create(0, 4096, 0)) {
    delete heap1;
    heap1 = nullptr;
  }
  __atomic_store_n(&gSlots[1], static_cast<VAllocator*>(heap1), __ATOMIC_RELEASE);
  auto* pool = new VPoolAllocator();
  if (pool) pool->SetParent(heap0);
  __atomic_store_n(&gSlots[2], static_cast<VAllocator*>(pool), __ATOMIC_RELEASE);
}

}  // namespace

// Lets test programs make one step of the start-up fail (stage 0: the early
// initialisers; 1: registering RuntimeShutdown; 2: the command-line buffer;
// 3: the argument block). Only test programs define it.
extern "C" int VelmoEntryFaultHook(int stage) __attribute__((weak));

bool EntryFault(int stage) { return &VelmoEntryFaultHook != nullptr && VelmoEntryFaultHook(stage) != 0; }

void RuntimeInit() {
  VThreadBlock* tb = ThreadBlock();
  if (__atomic_load_n(&gRuntimeState, __ATOMIC_ACQUIRE) == kRuntime_Initialised || tb->insideInit) return;
  for (;;) {
    int32_t expected = kRuntime_Uninitialised;
    if (__atomic_compare_exchange_n(&gRuntimeState, &expected, kRuntime_Initialising, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE))
      break;
    if (expected == kRuntime_Initialised) return;
    CpuPause();
  }
  tb->insideInit = 1;
  if (!gRuntimeStarted) {
    for (auto& slot : gSlots) __atomic_store_n(&slot, nullptr, __ATOMIC_RELEASE);
    gRuntimeStarted = 1;
    if (EntryFault(1) || velmo::atexit(&RuntimeShutdown) != 0) OsExitProcess(1);
  }
  // The allocators come first so that the registry and the logger can
  // allocate while they start.
  if (!LoadSlot(0) || !LoadSlot(2)) BuildAllocators();
  VThread::InitRegistry();
  LogInit();
  tb->insideInit = 0;
  __atomic_store_n(&gRuntimeState, kRuntime_Initialised, __ATOMIC_RELEASE);
}

void RuntimeShutdown() {
  // Worker threads may outlive main by a little (joins time out); they keep
  // allocating and freeing until the process ends, so the heaps, the pool
  // and the thread records stay, and the system reclaims them.
  if (gRuntimeStarted) LogCloseFile();
}

bool RuntimeInitMainThread() {
  RuntimeInit();
  return VThread::RegisterCurrent();
}

void SetThreadAllocator(unsigned index) {
  if (index < kSlotCount) ThreadBlock()->allocatorIndex = int(index);
}

VAllocator* AllocatorInSlot(int index) {
  if (index < 0 || index >= kSlotCount) return nullptr;
  return LoadSlot(index);
}

// Slot 0 serves every thread that did not choose another allocator; its
// calls skip the virtual dispatch.
inline VHeapAllocator* AsHeap0(VAllocator* a) {
  return a == reinterpret_cast<VAllocator*>(gHeap0Storage) ? static_cast<VHeapAllocator*>(a) : nullptr;
}

void* malloc(size_t size) {
  VAllocator* a = ThreadAllocator();
  if (VHeapAllocator* heap = AsHeap0(a)) return heap->VHeapAllocator::Alloc(size ? size : 1);
  return a ? a->Alloc(size ? size : 1) : nullptr;
}

void* calloc(int64_t count, size_t size) {
  if (count <= 0 || size == 0) return nullptr;
  if (uint64_t(count) > ~uint64_t(0) / size) return nullptr;
  VAllocator* a = ThreadAllocator();
  return a ? a->Calloc(count, size) : nullptr;
}

void* realloc(void* p, size_t size) {
  if (!p) return velmo::malloc(size);
  VAllocator* a = ThreadAllocator();
  if (!a) return nullptr;
  if (size == 0) {
    a->Free(p, 0);
    return nullptr;
  }
  return a->Realloc(p, size);
}

void free(void* p) {
  if (!p) return;
  VAllocator* a = ThreadAllocator();
  if (VHeapAllocator* heap = AsHeap0(a)) heap->VHeapAllocator::Free(p, 0);
  else if (a) a->Free(p, 0);
}

int* _errno() { return &ThreadBlock()->errnoValue; }
int* __doserrno() { return &ThreadBlock()->osError; }

}  // namespace velmo
