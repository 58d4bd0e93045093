// The allocator interface behind malloc and free, and its three kinds: a
// private system heap, a fixed-size block pool and the size-class pool built
// from eight of them.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace velmo {

class VAllocator {
 public:
  // No allocator hands out a request above this many bytes.
  static constexpr uint64_t kMaxRequest = uint64_t(1) << 48;

  constexpr VAllocator() = default;
  virtual ~VAllocator();
  virtual void* Alloc(uint64_t size) = 0;
  virtual void* Realloc(void* p, uint64_t size) = 0;
  virtual void* Calloc(int64_t count, uint64_t size) = 0;
  // size is a hint; most allocators ignore it.
  virtual void Free(void* p, uint64_t size = 0) = 0;
  // alignment: a power of two, at least 8. The raw block's address lies in
  // the 8 bytes below the returned one.
  virtual void* AllocAligned(uint64_t size, uint64_t alignment);
  virtual void FreeAligned(void* p);

  VAllocator(const VAllocator&) = delete;
  VAllocator& operator=(const VAllocator&) = delete;
};

// A private heap of the operating system (on Linux: blocks of the C library's
// malloc kept in a list per heap, so that Destroy releases them all).
class VHeapAllocator final : public VAllocator {
 public:
  constexpr VHeapAllocator() = default;
  ~VHeapAllocator() override;
  // Replaces any heap this object has with a new growable one; true when the
  // heap exists.
  bool Create(uint32_t flags, uint64_t initialSize, uint64_t maximumSize);
  // Destroys the heap and every block in it; true when there was none or it
  // was destroyed.
  bool Destroy();
  bool HasHeap() const { return heap_ != nullptr; }

  void* Alloc(uint64_t size) override;
  void* Realloc(void* p, uint64_t size) override;
  void* Calloc(int64_t count, uint64_t size) override;
  void Free(void* p, uint64_t size = 0) override;

 private:
  void* heap_ = nullptr;
};

// count equal blocks carved out of one region of a parent allocator. Used
// alone it belongs to one thread (no lock).
class VBlockPool : public VAllocator {
 public:
  static constexpr uint32_t kTagUsed = 0x55534544;  // "USED"
  static constexpr uint32_t kTagFree = 0x46524545;  // "FREE"
  static constexpr uint32_t kHeaderSize = 32;

  constexpr VBlockPool() = default;
  ~VBlockPool() override;
  bool Init(VAllocator* parent, int count, uint32_t blockSize);
  void* Alloc(uint64_t size) override;
  void* Realloc(void* p, uint64_t size) override;
  void* Calloc(int64_t count, uint64_t size) override;
  void Free(void* p, uint64_t size = 0) override;

  // A free block, or null when none is left.
  void* TakeBlock();
  bool Contains(const void* p) const;
  bool IsBlockInUse(const void* p) const;
  // Returns the region to the parent and empties both lists.
  void Release();
  uint32_t BlockSize() const { return blockSize_; }
  int UsedCount() const { return usedCount_; }
  int BlockCount() const { return blockCount_; }

 private:
  struct Header {
    Header* newer;
    Header* older;
    uint32_t tag;
    uint8_t spare[12];
  };
  static_assert(sizeof(Header) == kHeaderSize, "block header is 32 bytes");
  Header* HeaderOf(const void* p) const;
  static void Unlink(Header** end, Header* h);
  static void Push(Header** end, Header* h);

  Header* usedHead_ = nullptr;
  Header* freeTail_ = nullptr;
  VAllocator* parent_ = nullptr;
  int usedCount_ = 0;
  uint8_t* base_ = nullptr;
  uint32_t blockSize_ = 0;
  uint32_t regionSize_ = 0;
  int blockCount_ = 0;
};

// Eight size classes (16 to 2048 bytes) of 1024 blocks each, set up on first
// use; larger requests and overflow go to the parent. One spin lock per class.
class VPoolAllocator : public VAllocator {
 public:
  static constexpr int kClassCount = 8;
  static constexpr int kBlocksPerClass = 1024;
  static constexpr uint32_t kLargestClass = 2048;

  constexpr VPoolAllocator() = default;
  ~VPoolAllocator() override;
  // Empties every size class (regions back to the old parent), then sets the
  // parent; true when it is not null.
  bool SetParent(VAllocator* parent);
  void* Alloc(uint64_t size) override;
  void* Realloc(void* p, uint64_t size) override;
  void* Calloc(int64_t count, uint64_t size) override;
  void Free(void* p, uint64_t size = 0) override;

  // Class index for a request of n bytes (n <= 2048), 0 for up to 16 bytes.
  static int ClassOf(uint64_t n);
  int LiveCount(int sizeClass) const;

 private:
  void Lock(int c);
  void Unlock(int c);
  void EmptyClasses();
  // The set-up class whose region holds p (checked under its lock), or -1;
  // when found, the class lock is held.
  int LockClassOf(const void* p);

  VAllocator* parent_ = nullptr;
  VBlockPool pools_[kClassCount];
  int32_t locks_[kClassCount] = {};
  int32_t setUp_[kClassCount] = {};
  int32_t live_[kClassCount] = {};
};

// Selects the allocator of the calling thread: 0 heap, 1 second heap, 2 pool;
// values above 2 are ignored.
void SetThreadAllocator(unsigned index);
// The allocator in a table slot (null when the slot is empty).
VAllocator* AllocatorInSlot(int index);

#ifdef VELMO_TEST_HOOKS
// Test builds only. While a hook is set, every heap and pool allocator calls
// it with a block's address and usable size just before the block is freed,
// and before a heap block is handed to the system's realloc (which may move
// it and leave the old bytes behind). It runs on the freeing thread, inside
// the allocator: it must neither allocate nor free. Null removes the hook.
using AllocatorFreeHook = void (*)(const void* block, size_t size);
void AllocatorTestSetFreeHook(AllocatorFreeHook hook);
// Called by the allocators; does nothing while no hook is set.
void AllocatorTestNotifyFree(const void* block, size_t size);
// Test builds only. While a hook is set, every heap and pool allocator calls
// it with the requested size (Calloc: count times size) once per Alloc, Calloc
// or Realloc it serves; a heap calls it before it asks the system, so a test
// can assert that no allocation above a bound was even attempted. A request a
// pool passes on to its parent is reported by the parent alone. It runs on
// the allocating thread, inside the allocator: it must neither allocate nor
// free. Null removes the hook.
using AllocatorAllocHook = void (*)(uint64_t size);
void AllocatorTestSetAllocHook(AllocatorAllocHook hook);
// Called by the allocators; does nothing while no hook is set.
void AllocatorTestNotifyAlloc(uint64_t size);
#endif

// First-use initialisation: heaps, allocator table, thread registry, logger,
// and the registration of RuntimeShutdown as the first exit handler.
void RuntimeInit();
// The last exit handler: closes the log file. Heaps, pool and thread records
// stay to the operating system, since worker threads may still be running.
void RuntimeShutdown();
// RuntimeInit, then VThread::RegisterCurrent; returns the registration's result.
bool RuntimeInitMainThread();

}  // namespace velmo
