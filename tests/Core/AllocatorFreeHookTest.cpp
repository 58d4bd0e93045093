// The test builds' free hook: every heap and pool block is shown to it, with
// its contents and usable size, just before it is released or handed to
// realloc; blocks that stay in use are not.
#include <gtest/gtest.h>

#include <string.h>

#include "VAllocator.h"
#include "VRuntime.h"

using velmo::VHeapAllocator;
using velmo::VPoolAllocator;

namespace {

struct Seen {
  const void* block;
  size_t size;
  unsigned char first;
};
Seen g_seen[64];
int g_count = 0;

void Record(const void* block, size_t size) {
  if (g_count < 64)
    g_seen[g_count] = Seen{block, size, size ? *static_cast<const unsigned char*>(block) : (unsigned char)0};
  g_count++;
}

const Seen* Find(const void* block) {
  for (int i = 0; i < g_count && i < 64; i++)
    if (g_seen[i].block == block) return &g_seen[i];
  return nullptr;
}

}  // namespace

TEST(AllocatorFreeHook, SeesHeapAndPoolBlocksBeforeTheyGo) {
  VHeapAllocator heap;
  ASSERT_TRUE(heap.Create(0, 0, 0));
  VPoolAllocator pool;
  ASSERT_TRUE(pool.SetParent(&heap));

  auto* a = static_cast<unsigned char*>(heap.Alloc(100));
  auto* b = static_cast<unsigned char*>(heap.Alloc(40));
  auto* c = static_cast<unsigned char*>(pool.Alloc(20));     // the 32-byte class
  auto* d = static_cast<unsigned char*>(pool.Alloc(5000));   // beyond the classes: the heap's
  auto* e = static_cast<unsigned char*>(pool.Alloc(30));
  auto* m = static_cast<unsigned char*>(velmo::malloc(24));  // the thread's allocator
  ASSERT_TRUE(a && b && c && d && e && m);
  memset(a, 'a', 100);
  memset(b, 'b', 40);
  memset(c, 'c', 20);
  memset(d, 'd', 5000);
  memset(e, 'e', 30);
  memset(m, 'm', 24);

  g_count = 0;
  velmo::AllocatorTestSetFreeHook(&Record);
  heap.Free(a);
  void* b2 = heap.Realloc(b, 4000);     // the old block may stay behind
  void* c2 = pool.Realloc(c, 24);       // fits its block: nothing released
  void* e2 = pool.Realloc(e, 100);      // moves to a larger class
  pool.Free(d);
  velmo::free(m);
  velmo::AllocatorTestSetFreeHook(nullptr);
  const int counted = g_count;

  const Seen* sa = Find(a);
  ASSERT_NE(sa, nullptr);
  EXPECT_GE(sa->size, 100u);
  EXPECT_EQ(sa->first, 'a');
  const Seen* sb = Find(b);
  ASSERT_NE(sb, nullptr);
  EXPECT_GE(sb->size, 40u);
  EXPECT_EQ(sb->first, 'b');
  EXPECT_EQ(c2, c);
  EXPECT_EQ(Find(c), nullptr);
  const Seen* se = Find(e);
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->size, 32u);
  EXPECT_EQ(se->first, 'e');
  const Seen* sd = Find(d);
  ASSERT_NE(sd, nullptr);
  EXPECT_GE(sd->size, 5000u);
  EXPECT_EQ(sd->first, 'd');
  const Seen* sm = Find(m);
  ASSERT_NE(sm, nullptr);
  EXPECT_GE(sm->size, 24u);
  EXPECT_EQ(sm->first, 'm');
  EXPECT_EQ(counted, 5);

  // Without the hook nothing is recorded.
  g_count = 0;
  heap.Free(b2);
  pool.Free(c2);
  pool.Free(e2);
  EXPECT_EQ(g_count, 0);
  pool.SetParent(&heap);  // empties the classes before the heap goes
}
