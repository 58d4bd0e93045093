// velmo-test-labels: tsan
// malloc and friends, the three allocators and the allocator table.
#include <gtest/gtest.h>
#include <new>
#include <random>
#include <vector>
#include "TestThread.h"
#include "VAllocator.h"
#include "VRuntime.h"
#include "VThreadBlock.h"

using velmo::VAllocator;
using velmo::VBlockPool;
using velmo::VHeapAllocator;
using velmo::VPoolAllocator;

namespace {

constexpr uint64_t kHuge = (uint64_t(1) << 48) + 1;

// A pool over a heap of its own, so the counts belong to this test alone.
struct PoolFixture {
  VHeapAllocator heap;
  VPoolAllocator pool;
  PoolFixture() {
    EXPECT_TRUE(heap.Create(0, 0, 0));
    EXPECT_TRUE(pool.SetParent(&heap));
  }
};

}  // namespace

TEST(Allocator, MallocFamilyEdges) {
  void* p = velmo::malloc(0);
  ASSERT_NE(p, nullptr);
  velmo::free(p);
  velmo::free(nullptr);
  EXPECT_EQ(velmo::calloc(0, 8), nullptr);
  EXPECT_EQ(velmo::calloc(-1, 8), nullptr);
  EXPECT_EQ(velmo::calloc(4, 0), nullptr);
  EXPECT_EQ(velmo::calloc(int64_t(1) << 40, size_t(1) << 30), nullptr);  // overflows 64 bits
  EXPECT_EQ(velmo::calloc(3, size_t(1) << 47), nullptr);                 // above the limit
  auto* z = static_cast<unsigned char*>(velmo::calloc(100, 3));
  ASSERT_NE(z, nullptr);
  for (int i = 0; i < 300; i++) ASSERT_EQ(z[i], 0);
  velmo::free(z);
  auto* r = static_cast<char*>(velmo::realloc(nullptr, 10));
  ASSERT_NE(r, nullptr);
  velmo::memcpy(r, "123456789", 10);
  r = static_cast<char*>(velmo::realloc(r, 100000));
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r, "123456789");
  EXPECT_EQ(velmo::realloc(r, 0), nullptr);
  EXPECT_EQ(velmo::malloc(size_t(kHuge)), nullptr);
}

TEST(Allocator, OperatorNewGivesNullOnFailure) {
  void* p = ::operator new(size_t(kHuge));
  EXPECT_EQ(p, nullptr);
  char* a = new char[size_t(kHuge)];
  EXPECT_EQ(a, nullptr);
  int* i = new int(5);
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(*i, 5);
  delete i;
  struct alignas(64) Wide {
    char bytes[64];
  };
  Wide* w = new Wide;
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(w) % 64, 0u);
  delete w;
}

TEST(Allocator, ThreadAllocatorIndex) {
  velmo::VThreadBlock* tb = velmo::ThreadBlock();
  velmo::free(velmo::malloc(1));  // runtime up
  EXPECT_EQ(tb->allocatorIndex, 0);
  velmo::SetThreadAllocator(3);
  EXPECT_EQ(tb->allocatorIndex, 0);
  for (unsigned index : {2u, 1u, 0u}) {
    velmo::SetThreadAllocator(index);
    EXPECT_EQ(tb->allocatorIndex, int(index));
    ASSERT_NE(velmo::AllocatorInSlot(int(index)), nullptr);
    void* p = velmo::malloc(100);
    ASSERT_NE(p, nullptr);
    p = velmo::realloc(p, 5000);
    ASSERT_NE(p, nullptr);
    velmo::free(p);
  }
  EXPECT_EQ(velmo::AllocatorInSlot(3), nullptr);
  // Blocks of slot 0 may be freed while the pool is selected.
  void* fromHeap = velmo::malloc(64);
  velmo::SetThreadAllocator(2);
  velmo::free(fromHeap);
  velmo::SetThreadAllocator(0);
}

TEST(Allocator, PoolSizeClasses) {
  PoolFixture f;
  EXPECT_EQ(VPoolAllocator::ClassOf(1), 0);
  EXPECT_EQ(VPoolAllocator::ClassOf(16), 0);
  EXPECT_EQ(VPoolAllocator::ClassOf(17), 1);
  EXPECT_EQ(VPoolAllocator::ClassOf(1024), 6);
  EXPECT_EQ(VPoolAllocator::ClassOf(1025), 7);
  EXPECT_EQ(VPoolAllocator::ClassOf(2048), 7);

  void* a = f.pool.Alloc(17);
  EXPECT_EQ(f.pool.LiveCount(1), 1);
  void* b = f.pool.Alloc(2048);
  EXPECT_EQ(f.pool.LiveCount(7), 1);
  void* c = f.pool.Alloc(2049);  // from the parent heap
  EXPECT_EQ(f.pool.LiveCount(7), 1);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
  f.pool.Free(a);
  f.pool.Free(b);
  f.pool.Free(c);
  EXPECT_EQ(f.pool.LiveCount(1), 0);
  EXPECT_EQ(f.pool.LiveCount(7), 0);
  EXPECT_EQ(f.pool.Alloc(kHuge), nullptr);
}

TEST(Allocator, PoolOverflowGoesToParent) {
  PoolFixture f;
  std::vector<void*> blocks;
  for (int i = 0; i < 1025; i++) blocks.push_back(f.pool.Alloc(16));
  EXPECT_EQ(f.pool.LiveCount(0), 1024);
  for (void* p : blocks) ASSERT_NE(p, nullptr);
  // The 1025th lies outside the class region: freeing it leaves the count.
  f.pool.Free(blocks.back());
  EXPECT_EQ(f.pool.LiveCount(0), 1024);
  blocks.pop_back();
  // A fresh class hands out its highest block first, then descending.
  EXPECT_GT(blocks[0], blocks[1]);
  for (void* p : blocks) f.pool.Free(p);
  EXPECT_EQ(f.pool.LiveCount(0), 0);
}

TEST(Allocator, PoolReallocAndBadFrees) {
  PoolFixture f;
  auto* p = static_cast<char*>(f.pool.Alloc(20));
  ASSERT_NE(p, nullptr);
  velmo::memcpy(p, "0123456789abcdefghijklmnopqrstu", 32);
  EXPECT_EQ(f.pool.Realloc(p, 32), p);  // still fits its 32-byte class
  auto* q = static_cast<char*>(f.pool.Realloc(p, 33));
  ASSERT_NE(q, nullptr);
  EXPECT_NE(q, p);
  EXPECT_EQ(velmo::memcmp(q, "0123456789abcdefghijklmnopqrstu", 32), 0);
  EXPECT_EQ(f.pool.LiveCount(1), 0);
  EXPECT_EQ(f.pool.LiveCount(2), 1);
  // The freed block is the next one handed out.
  void* again = f.pool.Alloc(30);
  EXPECT_EQ(again, p);

  // A pointer into the middle of a block, a double free and a realloc of a
  // free block change nothing.
  f.pool.Free(q + 8);
  EXPECT_EQ(f.pool.LiveCount(2), 1);
  f.pool.Free(q);
  EXPECT_EQ(f.pool.LiveCount(2), 0);
  f.pool.Free(q);
  EXPECT_EQ(f.pool.LiveCount(2), 0);
  EXPECT_EQ(f.pool.Realloc(q, 10), nullptr);
  void* fresh = f.pool.Realloc(nullptr, 10);
  EXPECT_NE(fresh, nullptr);
  EXPECT_EQ(f.pool.LiveCount(0), 1);
  EXPECT_EQ(f.pool.Realloc(again, 0), nullptr);
  EXPECT_EQ(f.pool.LiveCount(1), 0);
  f.pool.Free(fresh);

  auto* zeroed = static_cast<unsigned char*>(f.pool.Calloc(7, 9));
  ASSERT_NE(zeroed, nullptr);
  for (int i = 0; i < 63; i++) ASSERT_EQ(zeroed[i], 0);
  f.pool.Free(zeroed);
  EXPECT_EQ(f.pool.Calloc(0, 9), nullptr);
  EXPECT_EQ(f.pool.Calloc(9, 0), nullptr);
  EXPECT_EQ(f.pool.Calloc(int64_t(1) << 40, uint64_t(1) << 40), nullptr);
}

TEST(Allocator, AlignedBlocks) {
  PoolFixture f;
  VAllocator* all[] = {&f.heap, &f.pool};
  for (VAllocator* a : all) {
    EXPECT_EQ(a->AllocAligned(100, 4), nullptr);
    EXPECT_EQ(a->AllocAligned(100, 24), nullptr);
    EXPECT_EQ(a->AllocAligned(kHuge, 64), nullptr);
    for (uint64_t alignment : {8u, 16u, 64u, 4096u}) {
      for (uint64_t size : {0u, 1u, 100u, 3000u}) {
        void* p = a->AllocAligned(size, alignment);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
        velmo::memset(p, 0xAB, size_t(size));
        a->FreeAligned(p);
      }
    }
    a->FreeAligned(nullptr);
  }
  EXPECT_EQ(f.pool.LiveCount(7), 0);
}

TEST(Allocator, BlockPool) {
  VHeapAllocator heap;
  ASSERT_TRUE(heap.Create(0, 4096, 0));
  VBlockPool pool;
  EXPECT_FALSE(pool.Init(nullptr, 4, 16));
  EXPECT_FALSE(pool.Init(&heap, 0, 16));
  EXPECT_FALSE(pool.Init(&heap, 4, 0));
  EXPECT_FALSE(pool.Init(&heap, 4, 0xFFFFFFF1u));
  EXPECT_FALSE(pool.Init(&heap, 1 << 20, 4096));  // region above 32 bits
  ASSERT_TRUE(pool.Init(&heap, 4, 20));
  EXPECT_EQ(pool.BlockSize(), 32u);
  void* blocks[4];
  for (auto& b : blocks) {
    b = pool.Alloc(32);
    ASSERT_NE(b, nullptr);
  }
  EXPECT_EQ(pool.UsedCount(), 4);
  void* spill = pool.Alloc(16);  // pool empty: from the parent
  ASSERT_NE(spill, nullptr);
  EXPECT_FALSE(pool.Contains(spill));
  void* big = pool.Alloc(100);  // above the block size: parent
  EXPECT_FALSE(pool.Contains(big));
  pool.Free(spill);
  pool.Free(big);
  pool.Free(blocks[1]);
  pool.Free(blocks[1]);
  EXPECT_EQ(pool.UsedCount(), 3);
  EXPECT_EQ(pool.Alloc(8), blocks[1]);
  EXPECT_EQ(pool.Realloc(blocks[2], 30), blocks[2]);
  void* grown = pool.Realloc(blocks[2], 64);
  EXPECT_FALSE(pool.Contains(grown));
  EXPECT_EQ(pool.UsedCount(), 3);
  heap.Free(grown);
  pool.Release();  // the region goes back before its heap is destroyed
  EXPECT_EQ(pool.UsedCount(), 0);
  EXPECT_TRUE(heap.Destroy());
  EXPECT_TRUE(heap.Destroy());
  EXPECT_EQ(heap.Alloc(10), nullptr);
}

TEST(Allocator, HeapEdges) {
  VHeapAllocator heap;
  EXPECT_EQ(heap.Alloc(8), nullptr);  // no heap yet
  ASSERT_TRUE(heap.Create(0, 0, 0));
  EXPECT_EQ(heap.Alloc(kHuge), nullptr);
  EXPECT_EQ(heap.Calloc(0, 1), nullptr);
  EXPECT_EQ(heap.Calloc(int64_t(1) << 30, uint64_t(1) << 30), nullptr);
  std::vector<void*> live;
  for (int i = 0; i < 200; i++) live.push_back(heap.Alloc(uint64_t(i) * 37 + 1));
  for (size_t i = 0; i < live.size(); i += 2) heap.Free(live[i]);
  void* r = heap.Realloc(nullptr, 10);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(heap.Realloc(r, 0), nullptr);
  // Destroy releases every block still in the heap.
  EXPECT_TRUE(heap.Destroy());
  EXPECT_FALSE(heap.HasHeap());
}

namespace {

struct ModelArgs {
  int thread;
  unsigned index;
  bool failed;
};

uint8_t PatternByte(uint32_t tag, size_t i) { return uint8_t((tag * 2654435761u + i * 40503u) >> 13); }

// Random allocations with known contents, checked before every release.
void ModelRun(ModelArgs* args) {
  std::mt19937 rng(1000u + unsigned(args->thread));
  struct Block {
    uint8_t* p;
    size_t size;
    uint32_t tag;
  };
  std::vector<Block> blocks(64, Block{nullptr, 0, 0});
  uint32_t nextTag = 1;
  auto check = [&](const Block& b, size_t upto) {
    for (size_t i = 0; i < upto; i++)
      if (b.p[i] != PatternByte(b.tag, i)) return false;
    return true;
  };
  for (int op = 0; op < 15000 && !args->failed; op++) {
    Block& b = blocks[rng() % blocks.size()];
    size_t size = (rng() % 8 == 0) ? 2049 + rng() % 30000 : 1 + rng() % 2048;
    if (!b.p) {
      bool zeroed = rng() % 4 == 0;
      b.p = static_cast<uint8_t*>(zeroed ? velmo::calloc(1, size) : velmo::malloc(size));
      if (!b.p) {
        args->failed = true;
        break;
      }
      if (zeroed)
        for (size_t i = 0; i < size; i++)
          if (b.p[i]) args->failed = true;
      b.size = size;
      b.tag = nextTag++;
      for (size_t i = 0; i < size; i++) b.p[i] = PatternByte(b.tag, i);
    } else if (rng() % 2) {
      if (!check(b, b.size)) args->failed = true;
      velmo::free(b.p);
      b.p = nullptr;
    } else {
      auto* q = static_cast<uint8_t*>(velmo::realloc(b.p, size));
      if (!q) {
        args->failed = true;
        break;
      }
      b.p = q;
      if (!check(b, size < b.size ? size : b.size)) args->failed = true;
      for (size_t i = b.size; i < size; i++) b.p[i] = PatternByte(b.tag, i);
      b.size = size;
    }
  }
  for (Block& b : blocks) {
    if (b.p && !check(b, b.size)) args->failed = true;
    velmo::free(b.p);
  }
}

// Everything the model allocates, its own vector included, comes from the
// thread's allocator and goes back to it before the index is reset.
void Model(void* raw) {
  auto* args = static_cast<ModelArgs*>(raw);
  velmo::SetThreadAllocator(args->index);
  ModelRun(args);
  velmo::SetThreadAllocator(0);
}

}  // namespace

TEST(Allocator, EightThreadsRandomModel) {
  ModelArgs args[8];
  testsupport::TestThread threads[8];
  for (int i = 0; i < 8; i++) {
    args[i] = {i, unsigned(i % 3), false};
    ASSERT_TRUE(threads[i].Start(&Model, &args[i]));
  }
  for (auto& t : threads) t.Join();
  for (int i = 0; i < 8; i++) EXPECT_FALSE(args[i].failed) << "thread " << i;
}

namespace {

// Blocks of one heap handed between threads: freed and reallocated by other
// threads while their owners run, after their owners ended, and by threads
// that come later; then the heap is destroyed with blocks still in it.
struct Exchange {
  VHeapAllocator* heap;
  uint8_t* blocks[4][400];
  int32_t arrived;
  bool failed;
};

void SpinBarrier(int32_t* counter, int32_t target) {
  __atomic_add_fetch(counter, 1, __ATOMIC_ACQ_REL);
  while (__atomic_load_n(counter, __ATOMIC_ACQUIRE) < target) {
  }
}

bool CheckFill(uint8_t* p, size_t n, uint8_t v) {
  for (size_t i = 0; i < n; i++)
    if (p[i] != v) return false;
  return true;
}

struct ExchangeArgs {
  Exchange* x;
  int index;
};

void ExchangeWorker(void* raw) {
  auto* a = static_cast<ExchangeArgs*>(raw);
  Exchange* x = a->x;
  for (int i = 0; i < 400; i++) {
    auto* p = static_cast<uint8_t*>(x->heap->Alloc(64 + uint64_t(i)));
    if (!p) {
      x->failed = true;
      continue;
    }
    velmo::memset(p, a->index + 1, 64);
    x->blocks[a->index][i] = p;
  }
  SpinBarrier(&x->arrived, 4);
  // Free or grow the neighbour's first half while it is still running.
  int other = (a->index + 1) % 4;
  for (int i = 0; i < 200; i++) {
    uint8_t*& p = x->blocks[other][i];
    if (!p) continue;
    if (!CheckFill(p, 64, uint8_t(other + 1))) x->failed = true;
    if (i % 2) {
      x->heap->Free(p);
      p = nullptr;
    } else {
      p = static_cast<uint8_t*>(x->heap->Realloc(p, 5000));
      if (!p || !CheckFill(p, 64, uint8_t(other + 1))) x->failed = true;
    }
  }
  SpinBarrier(&x->arrived, 8);
  // Own allocations again: blocks freed by the neighbour are released here.
  for (int i = 0; i < 100; i++) x->heap->Free(x->heap->Alloc(32));
}

void LateWorker(void* raw) {
  auto* x = static_cast<Exchange*>(raw);
  for (int i = 0; i < 300; i++) {
    void* p = x->heap->Alloc(100);
    if (!p) x->failed = true;
    x->heap->Free(p);
  }
  void* keep = x->heap->Alloc(77);  // left for Destroy
  if (!keep) x->failed = true;
}

}  // namespace

TEST(Allocator, HeapBlocksCrossThreads) {
  VHeapAllocator heap;
  ASSERT_TRUE(heap.Create(0, 0, 0));
  Exchange x = {};
  x.heap = &heap;
  ExchangeArgs args[4];
  {
    testsupport::TestThread threads[4];
    for (int i = 0; i < 4; i++) {
      args[i] = {&x, i};
      ASSERT_TRUE(threads[i].Start(&ExchangeWorker, &args[i]));
    }
  }  // joined: their lists are now orphaned
  EXPECT_FALSE(x.failed);
  // Blocks of ended threads: check, free half, grow a quarter.
  for (int t = 0; t < 4; t++) {
    for (int i = 200; i < 400; i++) {
      uint8_t*& p = x.blocks[t][i];
      ASSERT_NE(p, nullptr);
      ASSERT_TRUE(CheckFill(p, 64, uint8_t(t + 1)));
      if (i % 2) {
        heap.Free(p);
        p = nullptr;
      } else if (i % 4 == 0) {
        p = static_cast<uint8_t*>(heap.Realloc(p, 3000));
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(CheckFill(p, 64, uint8_t(t + 1)));
      }
    }
  }
  {
    testsupport::TestThread late[3];
    for (auto& t : late) ASSERT_TRUE(t.Start(&LateWorker, &x));
  }
  EXPECT_FALSE(x.failed);
  // Half of the blocks are still allocated: Destroy releases them.
  EXPECT_TRUE(heap.Destroy());
}
