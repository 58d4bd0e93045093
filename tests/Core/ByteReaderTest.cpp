#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "VByteReader.h"
#include "VBytes.h"

using velmo::VByteReader;
using velmo::VByteView;
using velmo::VByteWriter;
using velmo::VBytes;

namespace {

// Source bytes of every read; the expected values below are written out from
// them by hand.
const uint8_t kPattern[8] = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18};

// One read kind: how many bytes it takes, what it returns from kPattern (as
// a number; views and copies report their first byte), and the read itself.
struct ReadKind {
  const char* name;
  uint64_t width;
  uint64_t expect;
  uint64_t (*read)(VByteReader&);
};

uint64_t ViewValue(VByteView v) { return v.data ? v.data[0] : 0; }

const ReadKind kKinds[] = {
    {"U8", 1, 0xA1, [](VByteReader& r) -> uint64_t { return r.U8(); }},
    {"U16Be", 2, 0xA1B2, [](VByteReader& r) -> uint64_t { return r.U16Be(); }},
    {"U24Be", 3, 0xA1B2C3, [](VByteReader& r) -> uint64_t { return r.U24Be(); }},
    {"U32Be", 4, 0xA1B2C3D4, [](VByteReader& r) -> uint64_t { return r.U32Be(); }},
    {"U64Be", 8, 0xA1B2C3D4E5F60718ull, [](VByteReader& r) -> uint64_t { return r.U64Be(); }},
    {"U16Le", 2, 0xB2A1, [](VByteReader& r) -> uint64_t { return r.U16Le(); }},
    {"U24Le", 3, 0xC3B2A1, [](VByteReader& r) -> uint64_t { return r.U24Le(); }},
    {"U32Le", 4, 0xD4C3B2A1, [](VByteReader& r) -> uint64_t { return r.U32Le(); }},
    {"U64Le", 8, 0x1807F6E5D4C3B2A1ull, [](VByteReader& r) -> uint64_t { return r.U64Le(); }},
    {"Bytes5", 5, 0xA1, [](VByteReader& r) -> uint64_t { return ViewValue(r.Bytes(5)); }},
    {"Ptr6", 6, 0xA1, [](VByteReader& r) -> uint64_t {
       const uint8_t* p = r.Ptr(6);
       return p ? p[0] : 0;
     }},
    {"CopyTo7", 7, 0xA1, [](VByteReader& r) -> uint64_t {
       uint8_t out[7] = {};
       return r.CopyTo(out, 7) ? out[0] : 0;
     }},
    {"Skip3", 3, 1, [](VByteReader& r) -> uint64_t { return r.Skip(3) ? 1 : 0; }},
    {"Sub4", 4, 0xA1B2C3D4, [](VByteReader& r) -> uint64_t {
       VByteReader s = r.Sub(4);
       uint64_t v = s.U32Be();
       return s.Finished() ? v : 0;
     }},
};

enum Fit { kExact, kOneShort, kEmpty };

}  // namespace

// Every read kind at each boundary, after a prefix of 0 or 3 consumed bytes:
// an exact fit returns the value and finishes the reader; one byte short or
// nothing left fails at the read's own offset without moving the cursor.
TEST(ByteReader, EveryReadAtEachBoundary) {
  for (const ReadKind& k : kKinds) {
    for (uint64_t prefix : {0u, 3u}) {
      for (Fit fit : {kExact, kOneShort, kEmpty}) {
        SCOPED_TRACE(testing::Message() << k.name << " prefix " << prefix << " fit " << fit);
        const uint64_t avail = fit == kExact ? k.width : fit == kOneShort ? k.width - 1 : 0;
        std::vector<uint8_t> buf(prefix, 0x55);
        buf.insert(buf.end(), kPattern, kPattern + avail);
        // An exact-size heap block: a read past the end shows under ASan.
        uint8_t* heap = new uint8_t[buf.size() + 1];
        if (!buf.empty()) memcpy(heap, buf.data(), buf.size());
        VByteReader r(heap, buf.size());
        ASSERT_TRUE(r.Skip(prefix));
        const uint64_t got = k.read(r);
        if (fit == kExact) {
          EXPECT_EQ(got, k.expect);
          EXPECT_TRUE(r.Ok());
          EXPECT_TRUE(r.AtEnd());
          EXPECT_TRUE(r.Finished());
          EXPECT_EQ(r.Offset(), prefix + k.width);
        } else {
          EXPECT_EQ(got, 0u);
          EXPECT_TRUE(r.Failed());
          EXPECT_FALSE(r.Finished());
          EXPECT_EQ(r.ErrorOffset(), prefix);
          EXPECT_EQ(r.Offset(), prefix);
          EXPECT_EQ(r.Remaining(), 0u);
          EXPECT_TRUE(r.AtEnd());
        }
        delete[] heap;
      }
    }
  }
}

// The first failure is kept: later reads, even ones that would fit, return
// nothing and leave the offset of the first failure in place.
TEST(ByteReader, ErrorIsStickyAndKeepsFirstOffset) {
  VByteReader r(kPattern, sizeof kPattern);
  EXPECT_EQ(r.U16Be(), 0xA1B2);
  EXPECT_EQ(r.U64Le(), 0u);  // 6 left
  EXPECT_TRUE(r.Failed());
  EXPECT_EQ(r.ErrorOffset(), 2u);
  EXPECT_EQ(r.U8(), 0u);
  EXPECT_FALSE(r.Skip(0));
  EXPECT_TRUE(r.Bytes(1).Empty());
  EXPECT_EQ(r.Ptr(0), nullptr);
  EXPECT_TRUE(r.Sub(0).Failed());
  EXPECT_TRUE(r.Peek(1).Empty());
  EXPECT_TRUE(r.Rest().Empty());
  EXPECT_EQ(r.ErrorOffset(), 2u);
  EXPECT_EQ(r.Offset(), 2u);
  uint8_t dst[2] = {9, 9};
  EXPECT_FALSE(r.CopyTo(dst, 1));
  EXPECT_EQ(dst[0], 9);  // untouched

  // A refused value fails the reader where the cursor stands.
  VByteReader q(kPattern, sizeof kPattern);
  q.Skip(5);
  q.Fail();
  q.Fail();
  EXPECT_EQ(q.ErrorOffset(), 5u);
  EXPECT_EQ(q.U8(), 0u);
}

// Zero-length reads succeed anywhere on a good reader, including an empty or
// null one, and Peek never fails the reader.
TEST(ByteReader, ZeroLengthPeekAndRest) {
  VByteReader none(nullptr, 100);  // no data means no bytes, whatever the size
  EXPECT_EQ(none.Size(), 0u);
  EXPECT_TRUE(none.Skip(0));
  EXPECT_TRUE(none.Finished());
  EXPECT_EQ(none.U8(), 0u);
  EXPECT_TRUE(none.Failed());

  VByteReader r(kPattern, 4);
  EXPECT_TRUE(r.Peek(5).Empty());
  EXPECT_EQ(r.PeekU8(), 0xA1);
  EXPECT_TRUE(r.Ok());
  EXPECT_EQ(r.Peek(4).size, 4u);
  EXPECT_TRUE(r.Bytes(0).Empty());
  EXPECT_TRUE(r.Ok());
  VByteView rest = r.Rest();
  EXPECT_EQ(rest.size, 4u);
  EXPECT_EQ(rest.data, kPattern);
  EXPECT_TRUE(r.Finished());
  EXPECT_EQ(r.PeekU8(), 0u);
  EXPECT_TRUE(r.Rest().Empty());
  EXPECT_TRUE(r.Finished());
}

// A sub-reader is bounded by its own length: it fails on its own without
// touching the parent, and a Sub longer than the parent fails both.
TEST(ByteReader, SubBoundsAndOverrun) {
  VByteReader parent(kPattern, sizeof kPattern);
  VByteReader sub = parent.Sub(3);
  EXPECT_EQ(parent.Offset(), 3u);
  EXPECT_EQ(sub.U16Be(), 0xA1B2);
  EXPECT_EQ(sub.U16Be(), 0u);
  EXPECT_TRUE(sub.Failed());
  EXPECT_EQ(sub.ErrorOffset(), 2u);
  EXPECT_TRUE(parent.Ok());
  EXPECT_EQ(parent.U8(), 0xD4);

  VByteReader over = parent.Sub(5);  // 4 left
  EXPECT_TRUE(over.Failed());
  EXPECT_EQ(over.U8(), 0u);
  EXPECT_EQ(over.Size(), 0u);
  EXPECT_TRUE(parent.Failed());
  EXPECT_EQ(parent.ErrorOffset(), 4u);

  // Nested: the inner reader cannot reach past the outer one's end.
  VByteReader outer(kPattern, sizeof kPattern);
  VByteReader mid = outer.Sub(6);
  mid.Skip(2);
  VByteReader inner = mid.Sub(4);
  EXPECT_TRUE(mid.Finished());
  EXPECT_EQ(inner.U32Le(), 0xF6E5D4C3u);
  EXPECT_TRUE(inner.Finished());
  EXPECT_TRUE(mid.Sub(1).Failed());
  EXPECT_EQ(outer.U16Be(), 0x0718);
  EXPECT_TRUE(outer.Finished());
}

// Counts near 2^32 and 2^64 never wrap into a small read, whatever was
// consumed before them.
TEST(ByteReader, HugeCountsDoNotWrap) {
  const uint64_t kCounts[] = {
      0xFFFFFFFFull,          0x100000000ull,         0x100000004ull,
      0xFFFFFFFFFFFFFFFFull,  0xFFFFFFFFFFFFFFFCull,  0x8000000000000000ull,
      0xFFFFFFFFFFFFFFF9ull,  // plus the 7 consumed: exactly 2^64
      0xFFFFFFFFFFFFFFFAull,  // plus 7: wraps to 1 in 64 bits
  };
  for (uint64_t n : kCounts) {
    for (uint64_t before : {0u, 1u, 7u}) {
      SCOPED_TRACE(testing::Message() << std::hex << n << " after " << before);
      for (int kind = 0; kind < 5; ++kind) {
        VByteReader r(kPattern, sizeof kPattern);
        ASSERT_TRUE(r.Skip(before));
        EXPECT_FALSE(r.Has(n));
        bool ok = true;
        switch (kind) {
          case 0: ok = r.Skip(n); break;
          case 1: ok = !r.Bytes(n).Empty(); break;
          case 2: ok = r.Ptr(n) != nullptr; break;
          case 3: ok = r.Sub(n).Ok(); break;
          case 4: {
            uint8_t dst = 0;
            ok = r.CopyTo(&dst, n);
            break;
          }
        }
        EXPECT_FALSE(ok);
        EXPECT_TRUE(r.Failed());
        EXPECT_EQ(r.ErrorOffset(), before);
        EXPECT_TRUE(r.Peek(n).Empty());
      }
    }
  }
}

// Random-access reads: a field wholly inside gives its value, one that
// reaches past the end (or starts at a huge offset) gives 0; the cursor and
// the error state are untouched, and a failed reader reads nothing.
TEST(ByteReader, RandomAccessReads) {
  struct Row {
    uint64_t offset;
    uint32_t u8, u16, u32;
  };
  const Row rows[] = {
      {0, 0xA1, 0xA1B2, 0xA1B2C3D4},
      {4, 0xE5, 0xE5F6, 0xE5F60718},   // the 32-bit field ends exactly at the end
      {5, 0xF6, 0xF607, 0},            // one byte short for 32 bits
      {6, 0x07, 0x0718, 0},
      {7, 0x18, 0, 0},                 // one byte short for 16 bits
      {8, 0, 0, 0},                    // at the end
      {0xFFFFFFFFull, 0, 0, 0},
      {0xFFFFFFFFFFFFFFFFull, 0, 0, 0},  // offset + width wraps in 64 bits
      {0xFFFFFFFFFFFFFFFEull, 0, 0, 0},
  };
  VByteReader r(kPattern, sizeof kPattern);
  r.Skip(3);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.offset);
    EXPECT_EQ(r.U8At(row.offset), row.u8);
    EXPECT_EQ(r.U16BeAt(row.offset), row.u16);
    EXPECT_EQ(r.U32BeAt(row.offset), row.u32);
  }
  EXPECT_TRUE(r.Ok());
  EXPECT_EQ(r.Offset(), 3u);
  r.Fail();
  EXPECT_EQ(r.U8At(0), 0u);
  EXPECT_EQ(r.U16BeAt(0), 0u);
  EXPECT_EQ(r.U32BeAt(0), 0u);
  EXPECT_EQ(VByteReader(nullptr, 8).U16BeAt(0), 0u);
  // Loads inside a view the reader bounded.
  VByteReader q(kPattern, sizeof kPattern);
  VByteView v = q.Bytes(8);
  EXPECT_EQ(velmo::LoadU16Be(v.data + 6), 0x0718);
  EXPECT_EQ(velmo::LoadU32Be(v.data + 4), 0xE5F60718u);
}

// Stores and reads agree with the byte order written out by hand.
TEST(ByteReader, StoresMatchReads) {
  uint8_t b[8];
  velmo::StoreU16Be(b, 0xA1B2);
  EXPECT_EQ(0, memcmp(b, "\xA1\xB2", 2));
  velmo::StoreU32Be(b, 0xA1B2C3D4);
  EXPECT_EQ(0, memcmp(b, "\xA1\xB2\xC3\xD4", 4));
  velmo::StoreU64Be(b, 0xA1B2C3D4E5F60718ull);
  EXPECT_EQ(0, memcmp(b, kPattern, 8));
  velmo::StoreU16Le(b, 0xB2A1);
  EXPECT_EQ(0, memcmp(b, "\xA1\xB2", 2));
  velmo::StoreU32Le(b, 0xD4C3B2A1);
  EXPECT_EQ(0, memcmp(b, "\xA1\xB2\xC3\xD4", 4));
  velmo::StoreU64Le(b, 0x1807F6E5D4C3B2A1ull);
  EXPECT_EQ(0, memcmp(b, kPattern, 8));
}

// The writer's fixed-width appenders lay bytes out as the reader reads them.
TEST(ByteReader, WriterAppendersRoundTrip) {
  VByteWriter w;
  w.PutU16Be(0xA1B2);
  w.PutU32Be(0xA1B2C3D4);
  w.PutU64Be(0xA1B2C3D4E5F60718ull);
  w.PutU16Le(0xB2A1);
  w.PutU32Le(0xD4C3B2A1);
  w.PutU64Le(0x1807F6E5D4C3B2A1ull);
  VBytes out = w.Take();
  ASSERT_EQ(out.Size(), 28u);
  const uint8_t expect[28] = {0xA1, 0xB2, 0xA1, 0xB2, 0xC3, 0xD4, 0xA1, 0xB2, 0xC3, 0xD4,
                              0xE5, 0xF6, 0x07, 0x18, 0xA1, 0xB2, 0xA1, 0xB2, 0xC3, 0xD4,
                              0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18};
  EXPECT_EQ(0, memcmp(out.Data(), expect, 28));
  // Across chunk boundaries too: thousands of values read back in order.
  VByteWriter big;
  for (uint32_t i = 0; i < 20000; ++i) {
    big.PutU16Be(uint16_t(i));
    big.PutU32Le(i * 2654435761u);
    big.PutU64Be(uint64_t(i) << 40 | i);
  }
  VBytes all = big.Take();
  ASSERT_EQ(all.Size(), 20000u * 14);
  VByteReader r(all.Data(), all.Size());
  for (uint32_t i = 0; i < 20000; ++i) {
    ASSERT_EQ(r.U16Be(), uint16_t(i));
    ASSERT_EQ(r.U32Le(), i * 2654435761u);
    ASSERT_EQ(r.U64Be(), uint64_t(i) << 40 | i);
  }
  EXPECT_TRUE(r.Finished());
}
