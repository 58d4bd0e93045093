#include <gtest/gtest.h>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>
#include "VVariantMap.h"

using velmo::VBytes;
using velmo::VString;
using velmo::VVariant;
using velmo::VVariantList;
using velmo::VVariantMap;

TEST(VariantMap, SecondSetReplacesValueAndTypeKeepsPosition) {
  VVariantMap* m = VVariantMap::Create(0);
  ASSERT_NE(m, nullptr);
  m->SetInt(1, 7);
  m->SetInt(2, 8);
  m->SetString(1, VString("seven"));
  EXPECT_EQ(m->Count(), 2);
  EXPECT_EQ(m->KeyAt(0), 1u);
  EXPECT_EQ(m->KeyAt(1), 2u);
  EXPECT_EQ(m->Get(1).type, (uint32_t)velmo::Variant_String);
  EXPECT_STREQ(m->GetString(1).Data(), "seven");
  m->Release();
}

TEST(VariantMap, StoredStringIsNotChangedByItsHolder) {
  VVariantMap* m = VVariantMap::Create(4);
  VString s("abc");
  m->SetString(3, s);
  EXPECT_EQ(s.Header()->refCount, 2);  // shared with the map
  s.Append("def");
  EXPECT_STREQ(s.Data(), "abcdef");
  EXPECT_STREQ(m->GetString(3).Data(), "abc");
  m->Release();
  EXPECT_EQ(s.Header()->refCount, 1);
}

TEST(VariantMap, NullAndEmptyStringsAndBuffers) {
  VVariantMap* m = VVariantMap::Create(4);
  m->SetString(1, VString());
  m->SetString(2, VString(""));
  m->SetBytes(3, VBytes());
  m->SetCStr(4, nullptr);
  EXPECT_EQ(m->Get(1).type, (uint32_t)velmo::Variant_String);
  EXPECT_EQ(m->Get(1).payload, 0u);
  EXPECT_NE(m->Get(2).payload, 0u);  // a non-null empty string keeps its block
  EXPECT_TRUE(m->GetString(1).IsNull());
  EXPECT_FALSE(m->GetString(2).IsNull());
  EXPECT_TRUE(m->GetString(2).IsEmpty());
  EXPECT_EQ(m->Get(3).type, (uint32_t)velmo::Variant_Bytes);
  EXPECT_EQ(m->Get(3).payload, 0u);
  EXPECT_EQ(m->Get(4).payload, 0u);
  VBytes b("xyz", 3);
  m->SetBytes(5, b);
  EXPECT_EQ(b.Header()->refCount, 2);
  VBytes back = m->GetBytes(5);
  EXPECT_EQ(back.Data(), b.Data());
  EXPECT_EQ(b.Header()->refCount, 3);
  back.Clear();
  m->Release();
  EXPECT_EQ(b.Header()->refCount, 1);
}

TEST(VariantMap, GetU16AndScalars) {
  VVariantMap* m = VVariantMap::Create(10);
  m->SetU32(1, 0x12345);
  EXPECT_EQ(m->GetU16(1), 0x2345);
  EXPECT_EQ(m->GetU16(99), 0);
  m->SetBool(2, true);
  m->SetU16(3, 0xBEEF);
  m->SetInt(4, -5);
  EXPECT_EQ(m->Get(2).type, 2u);
  EXPECT_EQ(m->Get(2).payload, 1u);
  EXPECT_EQ(m->Get(3).type, 4u);
  EXPECT_EQ(m->GetU16(3), 0xBEEF);
  EXPECT_EQ(m->Get(4).type, 5u);
  EXPECT_EQ(m->GetInt(4), -5);
  EXPECT_EQ(m->Get(1).type, 6u);
  EXPECT_EQ(m->Get(77).type, 0u);
  EXPECT_TRUE(m->GetBool(2));
  m->Release();
}

TEST(VariantMap, ReleaseFreesNestedMapAndList) {
  // Leaks would show under the address sanitizer's leak check.
  VVariantMap* outer = VVariantMap::Create(2);
  VVariantMap* inner = VVariantMap::Create(2);
  VVariantList* list = VVariantList::Create(2);
  inner->SetCStr(1, "inner");
  list->Append(VString("a"));
  list->Append(VString("b"));
  outer->SetMap(1, inner);
  outer->SetList(2, list);
  EXPECT_EQ(inner->RefCount(), 2);
  EXPECT_EQ(list->RefCount(), 2);
  inner->Release();
  list->Release();
  EXPECT_EQ(inner->RefCount(), 1);
  VString kept = list->StringAt(1);
  outer->Release();  // frees all three
  EXPECT_STREQ(kept.Data(), "b");
  EXPECT_EQ(kept.Header()->refCount, 1);
}

TEST(VariantMap, CreateAndReserveLimits) {
  EXPECT_EQ(VVariantMap::Create(0x8000000), nullptr);
  EXPECT_EQ(VVariantMap::Create(-1), nullptr);
  VVariantMap* m = VVariantMap::Create(300);
  ASSERT_NE(m, nullptr);
  m->SetInt(1, 1);
  EXPECT_FALSE(m->Reserve(10));  // the map already has keys
  // The table is reset to no buckets: sets are now dropped quietly.
  m->SetInt(2, 2);
  EXPECT_FALSE(m->Contains(2));
  m->Release();
  // A map made in place belongs to its owner.
  VVariantMap local(3);
  EXPECT_EQ(local.RefCount(), 0);
  local.SetCStr(5, "five");
  EXPECT_STREQ(local.GetString(5).Data(), "five");
  local.FreeContents();
}

TEST(VariantList, AppendAndStringAt) {
  EXPECT_EQ(VVariantList::Create(0x4000000), nullptr);
  VVariantList* l = VVariantList::Create(0);
  ASSERT_NE(l, nullptr);
  std::vector<std::string> model;
  for (int i = 0; i < 100; i++) {
    std::string s = "item" + std::to_string(i);
    l->Append(VString(s.c_str()));
    model.push_back(s);
  }
  l->Append(VString());
  EXPECT_EQ(l->Count(), 101);
  for (int i = 0; i < 100; i++) EXPECT_EQ(std::string(l->StringAt(i).Data()), model[i]);
  EXPECT_TRUE(l->StringAt(100).IsNull());
  EXPECT_TRUE(l->StringAt(101).IsNull());  // index equal to the count
  EXPECT_TRUE(l->StringAt(-1).IsNull());
  l->Release();
}

TEST(VariantMap, RandomModel) {
  std::mt19937 rng(8);
  VVariantMap* m = VVariantMap::Create(rng() % 300);
  std::unordered_map<uint32_t, std::pair<int, std::string>> model;  // type, text or number
  std::vector<uint32_t> order;
  for (int step = 0; step < 5000; step++) {
    uint32_t key = rng() % 400;
    bool isNew = model.count(key) == 0;
    if (rng() & 1) {
      int32_t v = (int32_t)rng();
      m->SetInt(key, v);
      model[key] = {5, std::to_string(v)};
    } else {
      std::string s(rng() % 20, 'a' + rng() % 26);
      m->SetString(key, VString(s.c_str()));
      model[key] = {12, s};
    }
    if (isNew) order.push_back(key);
  }
  ASSERT_EQ(m->Count(), (int32_t)order.size());
  for (size_t i = 0; i < order.size(); i++) {
    uint32_t k = order[i];
    ASSERT_EQ(m->KeyAt((int32_t)i), k);
    auto& e = model[k];
    ASSERT_EQ(m->Get(k).type, (uint32_t)e.first);
    if (e.first == 5) {
      ASSERT_EQ(std::to_string(m->GetInt(k)), e.second);
    } else {
      ASSERT_EQ(std::string(m->GetString(k).Data()), e.second);
    }
  }
  m->Release();
}
