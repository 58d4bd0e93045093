// The test builds' allocation hook: every heap and pool request is shown to it
// with the size the caller asked for, once, before a heap asks the system, so
// tests can prove that hostile input never even tried a large allocation.
#include <gtest/gtest.h>

#include "VAllocator.h"
#include "VRuntime.h"

using velmo::VHeapAllocator;
using velmo::VPoolAllocator;

namespace {

uint64_t g_sizes[64];
int g_count = 0;

void Record(uint64_t size) {
  if (g_count < 64) g_sizes[g_count] = size;
  g_count++;
}

}  // namespace

TEST(AllocatorAllocHook, SeesEveryRequestOnceWithItsSize) {
  VHeapAllocator heap;
  ASSERT_TRUE(heap.Create(0, 0, 0));
  VPoolAllocator pool;
  ASSERT_TRUE(pool.SetParent(&heap));
  // A class is set up on its first use with a region from the parent (itself
  // a request the hook sees): set up the classes used below beforehand.
  void* warm[3] = {pool.Alloc(10), pool.Alloc(20), pool.Alloc(100)};
  ASSERT_TRUE(warm[0] && warm[1] && warm[2]);
  velmo::free(velmo::malloc(48));

  struct Step {
    const char* what;
    uint64_t expected;
  };
  const Step steps[] = {
      {"heap Alloc", 100},       {"heap Calloc 7x9", 63},   {"heap Realloc", 4000},
      {"pool class Alloc", 24},  {"pool Alloc above classes", 5000},
      {"pool Calloc 3x5", 15},   {"pool Realloc in place", 30},
      {"pool Realloc to a larger class", 100}, {"velmo::malloc", 48},
  };

  g_count = 0;
  velmo::AllocatorTestSetAllocHook(&Record);
  void* a = heap.Alloc(100);
  void* b = heap.Calloc(7, 9);
  a = heap.Realloc(a, 4000);
  void* c = pool.Alloc(24);
  void* d = pool.Alloc(5000);
  void* e = pool.Calloc(3, 5);
  void* c2 = pool.Realloc(c, 30);
  void* e2 = pool.Realloc(e, 100);
  void* m = velmo::malloc(48);
  velmo::AllocatorTestSetAllocHook(nullptr);
  const int counted = g_count;

  ASSERT_TRUE(a && b && c && d && e && c2 && e2 && m);
  EXPECT_EQ(c2, c);
  ASSERT_EQ(counted, int(sizeof steps / sizeof steps[0]));
  for (int i = 0; i < counted; i++) EXPECT_EQ(g_sizes[i], steps[i].expected) << steps[i].what;

  // Requests above the allocators' limit are refused before the hook; frees
  // and a hook that was removed record nothing.
  g_count = 0;
  velmo::AllocatorTestSetAllocHook(&Record);
  EXPECT_EQ(heap.Alloc(VHeapAllocator::kMaxRequest + 1), nullptr);
  heap.Free(a);
  heap.Free(b);
  pool.Free(d);
  pool.Free(c2);
  velmo::AllocatorTestSetAllocHook(nullptr);
  EXPECT_EQ(g_count, 0);
  pool.Free(e2);
  for (void* w : warm) pool.Free(w);
  velmo::free(m);
  EXPECT_EQ(g_count, 0);
  pool.SetParent(&heap);
}
