#include <gtest/gtest.h>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include "VBytes.h"

using velmo::VByteWriter;
using velmo::VBytes;

namespace {

std::vector<uint8_t> ToVec(const VBytes& b) { return std::vector<uint8_t>(b.Data(), b.Data() + b.Size()); }

VBytes FromVec(const std::vector<uint8_t>& v) { return VBytes(v.data(), (uint32_t)v.size()); }

int32_t Count(const VBytes& b) { return b.Header()->refCount; }

}  // namespace

TEST(Bytes, EmptyIsSharedAndNeverNull) {
  VBytes a, b(0u), c(nullptr, 0), d(0, false);
  for (const VBytes* x : {&a, &b, &c, &d}) {
    EXPECT_TRUE(x->IsEmpty());
    EXPECT_NE(x->Data(), nullptr);
    EXPECT_EQ(x->Size(), 0u);
    EXPECT_EQ(x->Data(), a.Data());
    EXPECT_EQ(x->Header()->refCount, -1);
  }
  EXPECT_EQ(a.At(0), 0);
}

TEST(Bytes, ConstructorsAndAt) {
  VBytes z(5u);
  ASSERT_EQ(z.Size(), 5u);
  for (uint32_t i = 0; i < 5; i++) EXPECT_EQ(z.At(i), 0);
  const uint8_t src[3] = {1, 2, 3};
  VBytes c(src, 3);
  EXPECT_EQ(ToVec(c), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(c.At(2), 3);
  EXPECT_EQ(c.At(3), 0);
  EXPECT_EQ(c.At(0xffffffffu), 0);
  VBytes n(nullptr, 4);
  EXPECT_EQ(ToVec(n), (std::vector<uint8_t>{0, 0, 0, 0}));
  VBytes big(0x7fffffffu, false);  // over the limit: shared empty
  EXPECT_TRUE(big.IsEmpty());
}

TEST(Bytes, CopySharesAndMoveTakes) {
  VBytes a("hello", 5);
  VBytes b(a);
  EXPECT_EQ(a.Data(), b.Data());
  EXPECT_EQ(Count(a), 2);
  VBytes c(std::move(b));
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(c.Data(), a.Data());
  EXPECT_EQ(Count(a), 2);
  c.Clear();
  EXPECT_EQ(Count(a), 1);
}

TEST(Bytes, UnshareableBlockIsCopiedAndKeepsMark) {
  VBytes u("abcdef", 6);
  u.Header()->refCount = -1;
  VBytes copy(u);
  EXPECT_NE(copy.Data(), u.Data());
  EXPECT_EQ(Count(copy), 1);
  EXPECT_EQ(ToVec(copy), ToVec(u));
  // Assigning into an unshareable block copies into its buffer and keeps the mark.
  const uint8_t* before = u.Data();
  VBytes src("xyz", 3);
  u = src;
  EXPECT_EQ(u.Data(), before);
  EXPECT_EQ(Count(u), -1);
  EXPECT_EQ(ToVec(u), (std::vector<uint8_t>{'x', 'y', 'z'}));
  EXPECT_EQ(Count(src), 1);
  // An empty source leaves an unshareable target with its buffer and size 0.
  u = VBytes();
  EXPECT_EQ(u.Data(), before);
  EXPECT_EQ(u.Size(), 0u);
  EXPECT_FALSE(u.IsEmpty());
  // A larger source replaces the block but keeps the mark.
  VBytes large("0123456789", 10);
  u = large;
  EXPECT_EQ(Count(u), -1);
  EXPECT_EQ(u.Size(), 10u);
  EXPECT_NE(u.Data(), large.Data());
  u.Header()->refCount = 1;  // let the destructor free it normally
}

TEST(Bytes, AssignShareableReleasesTarget) {
  VBytes a("abc", 3), b("defg", 4);
  b = a;
  EXPECT_EQ(a.Data(), b.Data());
  EXPECT_EQ(Count(a), 2);
  b = VBytes();
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(Count(a), 1);
  b = b;  // self-assignment
  EXPECT_TRUE(b.IsEmpty());
}

TEST(Bytes, CompareBySizeFirst) {
  VBytes two("\xff\xff", 2), three("\x00\x00\x00", 3);
  EXPECT_EQ(two.Compare(three), -1);
  EXPECT_EQ(three.Compare(two), 1);
  EXPECT_EQ(VBytes().Compare(VBytes()), 0);
  EXPECT_EQ(two.Compare(two), 0);
  EXPECT_EQ(VBytes("ab", 2).Compare(VBytes("ac", 2)), -1);
  EXPECT_EQ(VBytes("ac", 2).Compare(VBytes("ab", 2)), 1);
  EXPECT_EQ(VBytes("ab", 2).Compare(VBytes("ab", 2)), 0);
  EXPECT_EQ(VBytes().Compare(VBytes("a", 1)), -1);
}

TEST(Bytes, WipeOfSharedBlockLeavesOtherHolder) {
  VBytes a("secret", 6);
  VBytes b(a);
  b.Wipe();
  EXPECT_EQ(ToVec(a), (std::vector<uint8_t>{'s', 'e', 'c', 'r', 'e', 't'}));
  EXPECT_EQ(ToVec(b), std::vector<uint8_t>(6, 0));
  EXPECT_NE(a.Data(), b.Data());
  EXPECT_EQ(Count(a), 1);
  // Private: zeroed in place.
  const uint8_t* p = a.Data();
  a.Wipe();
  EXPECT_EQ(a.Data(), p);
  EXPECT_EQ(ToVec(a), std::vector<uint8_t>(6, 0));
  VBytes e;
  e.Wipe();
  EXPECT_TRUE(e.IsEmpty());
}

TEST(Bytes, AllocResizeTruncate) {
  VBytes a;
  EXPECT_TRUE(a.Alloc(0));
  EXPECT_TRUE(a.IsEmpty());
  EXPECT_FALSE(a.Alloc(0x7fffffffu));
  EXPECT_TRUE(a.IsEmpty());
  VBytes b("abcdef", 6);
  EXPECT_FALSE(b.Resize(0x7fffffffu));
  EXPECT_EQ(b.Size(), 6u);
  const uint8_t* p = b.Data();
  EXPECT_TRUE(b.Resize(6));
  EXPECT_EQ(b.Data(), p);
  EXPECT_TRUE(b.Resize(3));
  EXPECT_EQ(ToVec(b), (std::vector<uint8_t>{'a', 'b', 'c'}));
  EXPECT_TRUE(b.Resize(5));
  EXPECT_EQ(b.Size(), 5u);
  EXPECT_EQ(b.At(2), 'c');
  // Resize of a shared block leaves the other holder alone.
  VBytes c("xyz", 3), d(c);
  EXPECT_TRUE(d.Resize(3));
  EXPECT_NE(c.Data(), d.Data());
  // Truncate: in place when private, copy when shared, release at 0.
  VBytes t("012345", 6);
  p = t.Data();
  t.Truncate(4);
  EXPECT_EQ(t.Data(), p);
  EXPECT_EQ(t.Size(), 4u);
  VBytes s(t);
  s.Truncate(2);
  EXPECT_NE(s.Data(), t.Data());
  EXPECT_EQ(t.Size(), 4u);
  EXPECT_EQ(ToVec(s), (std::vector<uint8_t>{'0', '1'}));
  s.Truncate(10);
  EXPECT_EQ(s.Size(), 2u);
  s.Truncate(0);
  EXPECT_TRUE(s.IsEmpty());
}

TEST(Bytes, PrepareWriteAndUnshare) {
  VBytes a("abcdef", 6);
  const uint8_t* p = a.Data();
  EXPECT_TRUE(a.PrepareWrite(4));
  EXPECT_EQ(a.Data(), p);
  a.SetSize(4);
  EXPECT_EQ(a.Size(), 4u);
  VBytes b(a);
  EXPECT_TRUE(b.PrepareWrite(2));
  EXPECT_NE(b.Data(), a.Data());
  VBytes c(a);
  EXPECT_TRUE(c.Unshare());
  EXPECT_NE(c.Data(), a.Data());
  EXPECT_EQ(ToVec(c), ToVec(a));
  EXPECT_EQ(Count(a), 1);
  VBytes e;
  EXPECT_TRUE(e.Unshare());
  EXPECT_TRUE(e.IsEmpty());
}

TEST(Bytes, MidRanges) {
  VBytes a("0123456789", 10);
  EXPECT_EQ(ToVec(a.Mid(2, 5)), (std::vector<uint8_t>{'2', '3', '4'}));
  EXPECT_EQ(a.Mid(0, 10).Size(), 10u);
  EXPECT_TRUE(a.Mid(3, 3).IsEmpty());
  EXPECT_TRUE(a.Mid(-1, 3).IsEmpty());
  EXPECT_TRUE(a.Mid(5, 4).IsEmpty());
  EXPECT_TRUE(a.Mid(0, 11).IsEmpty());
}

TEST(Bytes, OverwriteInsideAndFromItself) {
  VBytes a("0123456789", 10);
  VBytes shared(a);
  // Source inside the buffer, which is shared: the offset survives the unshare.
  EXPECT_TRUE(a.Overwrite(0, a.Data() + 5, 5));
  EXPECT_EQ(std::string((const char*)a.Data(), 10), "5678956789");
  EXPECT_EQ(std::string((const char*)shared.Data(), 10), "0123456789");
  EXPECT_TRUE(a.Overwrite(2, a.Data(), 6));  // overlapping
  EXPECT_EQ(std::string((const char*)a.Data(), 10), "5656789589");
  EXPECT_FALSE(a.Overwrite(8, "xyz", 3));
  EXPECT_FALSE(a.Overwrite(-1, "x", 1));
  EXPECT_EQ(std::string((const char*)a.Data(), 10), "5656789589");
  EXPECT_TRUE(a.Overwrite(7, "xyz", 3));
  EXPECT_EQ(std::string((const char*)a.Data(), 10), "5656789xyz");
}

TEST(Bytes, AdoptRetainDetach) {
  VBytes a("abc", 3);
  velmo::VBytesHeader* h = a.Retain();
  EXPECT_EQ(h->refCount, 2);
  VBytes b;
  b.Adopt(a.Data());  // takes the retained reference
  EXPECT_EQ(b.Data(), a.Data());
  EXPECT_EQ(Count(a), 2);
  uint8_t* raw = b.Detach();
  EXPECT_TRUE(b.IsEmpty());
  VBytes::ReleaseData(raw);
  EXPECT_EQ(Count(a), 1);
  VBytes e;
  e.Retain();
  EXPECT_EQ(Count(e), -1);
  e.Adopt(nullptr);
  EXPECT_TRUE(e.IsEmpty());
}

// Random operations on a few handles against std::vector models; sharing
// is checked through the header.
TEST(Bytes, RandomModel) {
  std::mt19937 rng(1234);
  const int kHandles = 6;
  std::vector<VBytes> h(kHandles);
  std::vector<std::vector<uint8_t>> m(kHandles);
  auto rnd = [&](int n) { return (int)(rng() % (unsigned)n); };
  for (int step = 0; step < 20000; step++) {
    int i = rnd(kHandles), j = rnd(kHandles);
    switch (rnd(11)) {
      case 0: {
        std::vector<uint8_t> v(rnd(40));
        for (auto& x : v) x = (uint8_t)rng();
        h[i] = FromVec(v);
        m[i] = v;
        break;
      }
      case 1:
        h[i] = h[j];
        m[i] = m[j];
        if (!m[i].empty()) {
          EXPECT_EQ(h[i].Data(), h[j].Data());
        }
        break;
      case 2: {
        VBytes tmp(h[j]);
        h[i] = std::move(tmp);
        m[i] = m[j];
        break;
      }
      case 3: {
        uint32_t n = rnd(50);
        ASSERT_TRUE(h[i].Resize(n));
        m[i].resize(n, 0);
        // The grown tail is uninitialised: give it defined bytes.
        for (uint32_t k = 0; k < n; k++) h[i].Overwrite(k, &m[i][k], 1);
        break;
      }
      case 4: {
        uint32_t n = rnd(50);
        ASSERT_TRUE(h[i].Truncate(n));
        if (n < m[i].size()) m[i].resize(n);
        break;
      }
      case 5:
        h[i].Wipe();
        std::fill(m[i].begin(), m[i].end(), 0);
        break;
      case 6: {
        int64_t b = rnd(45) - 2, e = rnd(45) - 2;
        VBytes mid = h[i].Mid(b, e);
        if (b >= 0 && b < e && e <= (int64_t)m[i].size()) {
          EXPECT_EQ(ToVec(mid), std::vector<uint8_t>(m[i].begin() + b, m[i].begin() + e));
        } else {
          EXPECT_TRUE(mid.IsEmpty());
        }
        break;
      }
      case 7: {
        int64_t pos = rnd(45), len = rnd(10);
        uint8_t buf[10];
        for (auto& x : buf) x = (uint8_t)rng();
        bool ok = h[i].Overwrite(pos, buf, len);
        EXPECT_EQ(ok, pos + len <= (int64_t)m[i].size());
        if (ok) std::copy(buf, buf + len, m[i].begin() + pos);
        break;
      }
      case 8:
        h[i].Clear();
        m[i].clear();
        break;
      case 9: {
        int c = h[i].Compare(h[j]);
        int e = m[i].size() != m[j].size() ? (m[i].size() < m[j].size() ? -1 : 1)
                                           : (m[i] < m[j] ? -1 : (m[i] == m[j] ? 0 : 1));
        EXPECT_EQ(c, e);
        break;
      }
      case 10:
        ASSERT_TRUE(h[i].Unshare());
        if (!h[i].IsEmpty()) {
          EXPECT_EQ(Count(h[i]), 1);
        }
        break;
    }
    for (int k = 0; k < kHandles; k++) {
      ASSERT_EQ(ToVec(h[k]), m[k]) << "step " << step;
      if (m[k].empty()) {
        ASSERT_TRUE(h[k].Size() == 0);
      }
    }
    // Reference counts agree with the number of handles on each block.
    for (int k = 0; k < kHandles; k++) {
      if (h[k].IsEmpty()) continue;
      int same = 0;
      for (int l = 0; l < kHandles; l++) same += h[l].Data() == h[k].Data();
      ASSERT_EQ(Count(h[k]), same);
    }
  }
}

// ---------------------------------------------------------------------------
// VByteWriter

TEST(ByteWriter, HundredBytesThenBigPutThenU32) {
  VByteWriter w;
  std::vector<uint8_t> model;
  for (int i = 0; i < 100; i++) {
    w.PutByte((uint8_t)i);
    model.push_back((uint8_t)i);
  }
  std::vector<uint8_t> big(70000);
  for (size_t i = 0; i < big.size(); i++) big[i] = (uint8_t)(i * 7 + 3);
  w.Put(big.data(), (uint32_t)big.size());
  model.insert(model.end(), big.begin(), big.end());
  w.PutU32(0x01020304, true);
  model.insert(model.end(), {1, 2, 3, 4});
  VBytes out = w.Take();
  ASSERT_EQ(out.Size(), 70104u);
  EXPECT_EQ(ToVec(out), model);
}

TEST(ByteWriter, LittleEndianU32) {
  VByteWriter w;
  w.PutU32(0x01020304, false);
  EXPECT_EQ(ToVec(w.Take()), (std::vector<uint8_t>{4, 3, 2, 1}));
}

TEST(ByteWriter, StickyError) {
  VByteWriter w;
  w.Put("abc", 3);
  w.Put(nullptr, 5);
  EXPECT_TRUE(w.HasError());
  w.Put("def", 3);
  EXPECT_TRUE(w.Take().IsEmpty());
  w.PutByte(1);
  EXPECT_TRUE(w.Take().IsEmpty());
  VByteWriter w2;
  w2.Put("x", 0x80000000u);  // negative as a signed count
  EXPECT_TRUE(w2.Take().IsEmpty());
  EXPECT_TRUE(w2.HasError());
}

TEST(ByteWriter, SmallSingleChunkHandedOverWithoutCopy) {
  VByteWriter w;
  w.Put("hello", 5);
  VBytes a = w.Take();
  EXPECT_EQ(std::string((const char*)a.Data(), a.Size()), "hello");
  EXPECT_EQ(Count(a), 1);
  EXPECT_TRUE(w.Take().IsEmpty());
  w.Put("again", 5);
  EXPECT_EQ(std::string((const char*)w.Take().Data(), 5), "again");
}

TEST(ByteWriter, LargeBufferIsSharedIntoTheList) {
  VBytes big(100000u);
  for (uint32_t i = 0; i < big.Size(); i++) big.Data()[i] = (uint8_t)i;
  VByteWriter w;
  w.PutByte(9);
  w.PutBytes(big);
  EXPECT_EQ(Count(big), 2);  // shared, not copied
  w.PutByte(8);
  VBytes out = w.Take();
  EXPECT_EQ(Count(big), 1);
  ASSERT_EQ(out.Size(), 100002u);
  EXPECT_EQ(out.At(0), 9);
  EXPECT_EQ(out.At(100001), 8);
  EXPECT_EQ(0, memcmp(out.Data() + 1, big.Data(), big.Size()));
  // An unshareable buffer is copied.
  VBytes u(200000u);
  u.Header()->refCount = -1;
  VByteWriter w2;
  w2.PutBytes(u);
  EXPECT_EQ(Count(u), -1);
  EXPECT_EQ(w2.Take().Size(), 200000u);
  u.Header()->refCount = 1;
}

TEST(ByteWriter, RandomModel) {
  std::mt19937 rng(77);
  for (int round = 0; round < 40; round++) {
    VByteWriter w;
    std::vector<uint8_t> model;
    int steps = 1 + (int)(rng() % 400);
    for (int s = 0; s < steps; s++) {
      switch (rng() % 6) {
        case 0: {
          uint8_t b = (uint8_t)rng();
          w.PutByte(b);
          model.push_back(b);
          break;
        }
        case 1: {
          uint32_t v = rng();
          bool be = rng() & 1;
          w.PutU32(v, be);
          for (int k = 0; k < 4; k++) model.push_back((uint8_t)(be ? v >> (24 - 8 * k) : v >> (8 * k)));
          break;
        }
        case 2:
        case 3: {
          std::vector<uint8_t> v(rng() % ((rng() & 7) ? 300 : 90000));
          for (auto& x : v) x = (uint8_t)rng();
          w.Put(v.data(), (uint32_t)v.size());
          model.insert(model.end(), v.begin(), v.end());
          break;
        }
        case 4: {
          std::vector<uint8_t> v(rng() % 150000);
          for (auto& x : v) x = (uint8_t)rng();
          w.PutBytes(FromVec(v));
          model.insert(model.end(), v.begin(), v.end());
          break;
        }
        case 5:
          if (rng() % 8 == 0) {
            ASSERT_EQ(ToVec(w.Take()), model);
            model.clear();
          }
          break;
      }
      ASSERT_EQ(w.Written(), model.size());
    }
    VBytes out = w.Take();
    ASSERT_FALSE(w.HasError());
    ASSERT_EQ(ToVec(out), model);
  }
}
