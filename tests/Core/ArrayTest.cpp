#include <gtest/gtest.h>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>
#include "VArray.h"

using velmo::VIntArray;
using velmo::VIntHashNode;
using velmo::VIntHashTable;
using velmo::VItemArray;
using velmo::VRectArray;
using velmo::VVariant;

namespace {

VVariant IntV(uint32_t v) { return VVariant{velmo::Variant_U32, v}; }

// Every node in the bucket its key selects, links consistent, count right.
void CheckTable(const VIntHashTable& t) {
  int32_t n = 0;
  for (uint32_t b = 0; b < t.bucketCount; b++) {
    const VIntHashNode* prev = nullptr;
    for (const VIntHashNode* x = t.buckets[b]; x; x = x->next) {
      ASSERT_EQ(x->key % t.bucketCount, b);
      ASSERT_EQ(x->prev, prev);
      prev = x;
      n++;
    }
  }
  ASSERT_EQ(n, t.count);
}

}  // namespace

TEST(RectArray, AddGrowsFrom8To16AndIgnoresEmpty) {
  VRectArray a;
  a.Init();
  a.Add(1, 1, 0, 5);
  a.Add(1, 1, 5, -1);
  EXPECT_EQ(a.count, 0);
  for (int i = 0; i < 8; i++) a.Add(i, i * 2, 10 + i, 20 + i);
  EXPECT_EQ(a.capacity, 8);
  a.Add(100, 200, 3, 4);
  EXPECT_EQ(a.capacity, 16);
  ASSERT_EQ(a.count, 9);
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(a.Rects()[i].x, i);
    EXPECT_EQ(a.Rects()[i].y, i * 2);
    EXPECT_EQ(a.Rects()[i].w, 10 + i);
    EXPECT_EQ(a.Rects()[i].h, 20 + i);
  }
  EXPECT_EQ(a.Rects()[8].x, 100);
  a.Clear();
  EXPECT_EQ(a.count, 0);
  EXPECT_EQ(a.capacity, 16);
  a.Free();
}

TEST(IntArray, ReserveAppendAt) {
  VIntArray a;
  EXPECT_EQ(a.items, nullptr);
  EXPECT_FALSE(a.Reserve(-1));
  EXPECT_FALSE(a.Reserve(0x20000000));
  EXPECT_TRUE(a.Reserve(0));
  EXPECT_TRUE(a.Reserve(3));
  EXPECT_EQ(a.capacity, 3u);
  EXPECT_FALSE(a.Reserve(10));  // already has items
  std::vector<int32_t> model;
  for (int i = 0; i < 1000; i++) {
    ASSERT_TRUE(a.Append(i * 3 - 7));
    model.push_back(i * 3 - 7);
  }
  EXPECT_EQ(a.capacity, 1536u);  // 3, 6, 12, ... doubling
  for (uint32_t i = 0; i < model.size(); i++) EXPECT_EQ(a.At(i), model[i]);
  EXPECT_EQ(a.At(1000), 0);
  a.Free();
  EXPECT_EQ(a.items, nullptr);
  EXPECT_EQ(a.count, 0u);
  EXPECT_EQ(a.capacity, 0u);
  ASSERT_TRUE(a.Append(5));
  EXPECT_EQ(a.capacity, 8u);
  a.Free();
}

TEST(ItemArray, InitAppendAtAndSelfSource) {
  VItemArray a{};
  EXPECT_FALSE(a.Init(0, 4));
  EXPECT_FALSE(a.Append("x"));
  ASSERT_TRUE(a.Init(6, 0));
  EXPECT_TRUE(a.Init(6, 0));  // still without items: allowed again
  EXPECT_FALSE(a.Append(nullptr));
  std::vector<std::string> model;
  std::mt19937 rng(3);
  for (int i = 0; i < 300; i++) {
    std::string e(6, '\0');
    if (i > 0 && rng() % 3 == 0) {
      // Source inside the array: re-pointed after the growth.
      int k = (int)(rng() % a.count);
      e.assign(static_cast<const char*>(a.At(k)), 6);
      ASSERT_TRUE(a.Append(a.At(k)));
    } else {
      for (auto& c : e) c = (char)('a' + rng() % 26);
      ASSERT_TRUE(a.Append(e.data()));
    }
    model.push_back(e);
  }
  for (size_t i = 0; i < model.size(); i++)
    ASSERT_EQ(std::string(static_cast<const char*>(a.At((int64_t)i)), 6), model[i]);
  EXPECT_EQ(a.At(-1), nullptr);
  EXPECT_EQ(a.At(300), nullptr);
  EXPECT_EQ(a.capacity, 320u);  // 5, 10, 20, ... 320
  a.Clear();
  EXPECT_EQ(a.At(0), nullptr);
  a.Free();
  VItemArray big{};
  EXPECT_FALSE(big.Init(0x10000, 0x10000));  // over 0x7fffffff bytes
}

TEST(IntHashTable, CreateSizesAndGrowth) {
  VIntHashTable t;
  t.Init();
  EXPECT_FALSE(t.Insert(1, IntV(1)));  // no buckets
  EXPECT_FALSE(t.Contains(1));
  EXPECT_EQ(t.Find(1).type, 0u);
  ASSERT_TRUE(t.Create(1));
  EXPECT_EQ(t.bucketCount, 5u);
  for (uint32_t k = 1; k <= 3; k++) ASSERT_TRUE(t.Insert(k, IntV(k)));
  EXPECT_EQ(t.bucketCount, 5u);
  ASSERT_TRUE(t.Insert(4, IntV(4)));  // 4 x 100 >= 5 x 75
  EXPECT_EQ(t.bucketCount, 10u);
  CheckTable(t);
  EXPECT_FALSE(t.Create(0x8000000));
  EXPECT_EQ(t.count, 4);  // unchanged
  ASSERT_TRUE(t.Create(-3));
  EXPECT_EQ(t.bucketCount, 5u);
  EXPECT_EQ(t.count, 0);
  t.Reset(0);
  EXPECT_EQ(t.bucketCount, 0u);
  EXPECT_EQ(t.buckets, nullptr);
  t.Reset(0x8000000);
  EXPECT_EQ(t.bucketCount, 0u);
  t.Reset(3);
  EXPECT_EQ(t.bucketCount, 3u);
  ASSERT_TRUE(t.Insert(7, IntV(7)));
  ASSERT_TRUE(t.Insert(8, IntV(8)));
  EXPECT_EQ(t.bucketCount, 3u);  // 2 x 100 < 3 x 75
  ASSERT_TRUE(t.Insert(9, IntV(9)));
  EXPECT_EQ(t.bucketCount, 6u);
  CheckTable(t);
  t.Destroy();
  EXPECT_EQ(t.buckets, nullptr);
}

TEST(IntHashTable, DuplicateReplaceErase) {
  VIntHashTable t;
  t.Init();
  ASSERT_TRUE(t.Create(5));
  ASSERT_TRUE(t.Insert(42, IntV(1)));
  EXPECT_FALSE(t.Insert(42, IntV(2)));
  EXPECT_EQ(t.Find(42).payload, 1u);
  VVariant old = t.Replace(42, VVariant{velmo::Variant_Int, 99});
  EXPECT_EQ(old.type, (uint32_t)velmo::Variant_U32);
  EXPECT_EQ(old.payload, 1u);
  EXPECT_EQ(t.Find(42).type, (uint32_t)velmo::Variant_Int);
  VVariant none = t.Replace(43, IntV(5));
  EXPECT_EQ(none.type, 0u);
  EXPECT_EQ(none.payload, 0u);
  EXPECT_TRUE(t.Contains(43));
  EXPECT_TRUE(t.Erase(42));
  EXPECT_FALSE(t.Erase(42));
  EXPECT_FALSE(t.Contains(42));
  EXPECT_EQ(t.Find(42).type, 0u);
  t.Clear();
  EXPECT_EQ(t.count, 0);
  EXPECT_EQ(t.bucketCount, 5u);
  EXPECT_FALSE(t.Contains(43));
  t.Destroy();
}

TEST(IntHashTable, RandomModel) {
  std::mt19937 rng(11);
  VIntHashTable t;
  t.Init();
  ASSERT_TRUE(t.Create(rng() % 20));
  std::unordered_map<uint32_t, uint64_t> m;
  for (int step = 0; step < 60000; step++) {
    uint32_t key = (rng() & 1) ? rng() % 3000 : rng();
    uint64_t val = ((uint64_t)rng() << 32) | rng();
    switch (rng() % 6) {
      case 0:
      case 1: {
        bool ok = t.Insert(key, VVariant{velmo::Variant_U32, val});
        ASSERT_EQ(ok, m.count(key) == 0);
        if (ok) m[key] = val;
        break;
      }
      case 2: {
        VVariant old = t.Replace(key, VVariant{velmo::Variant_U32, val});
        auto it = m.find(key);
        if (it == m.end()) {
          ASSERT_EQ(old.type, 0u);
        } else {
          ASSERT_EQ(old.payload, it->second);
        }
        m[key] = val;
        break;
      }
      case 3:
        ASSERT_EQ(t.Erase(key), m.erase(key) == 1);
        break;
      case 4: {
        VVariant v = t.Find(key);
        auto it = m.find(key);
        ASSERT_EQ(t.Contains(key), it != m.end());
        if (it == m.end()) {
          ASSERT_EQ(v.type, 0u);
          ASSERT_EQ(v.payload, 0u);
        } else {
          ASSERT_EQ(v.payload, it->second);
        }
        break;
      }
      case 5:
        if (rng() % 2000 == 0) {
          t.Clear();
          m.clear();
        }
        break;
    }
    ASSERT_EQ((size_t)t.count, m.size());
    ASSERT_LT((uint64_t)t.count * 100, (uint64_t)t.bucketCount * 75);
  }
  CheckTable(t);
  for (auto& kv : m) ASSERT_EQ(t.Find(kv.first).payload, kv.second);
  t.Destroy();
}

TEST(Fnv1a32, KnownValues) {
  EXPECT_EQ(velmo::Fnv1a32("abc", 3), 0x1A47E90Bu);
  EXPECT_EQ(velmo::Fnv1a32("", 0), 0x811C9DC5u);
  EXPECT_EQ(velmo::Fnv1a32(nullptr, 0), 0x811C9DC5u);
  EXPECT_EQ(velmo::Fnv1a32(nullptr, 3), 0u);
  EXPECT_EQ(velmo::Fnv1a32("abc", -1), 0u);
  // Published FNV-1a test values (draft-eastlake-fnv).
  EXPECT_EQ(velmo::Fnv1a32("a", 1), 0xE40C292Cu);
  EXPECT_EQ(velmo::Fnv1a32("foobar", 6), 0xBF9CF968u);
  // The four-at-a-time loop agrees with the byte-by-byte definition.
  std::mt19937 rng(1);
  for (int n = 0; n < 64; n++) {
    std::string s(n, '\0');
    for (auto& c : s) c = (char)rng();
    uint32_t h = 2166136261u;
    for (unsigned char c : s) h = (h ^ c) * 16777619u;
    EXPECT_EQ(velmo::Fnv1a32(s.data(), n), h);
  }
}
