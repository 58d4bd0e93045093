#include <gtest/gtest.h>
#include <algorithm>
#include "DeflateTestUtil.h"
#include "VDeflate.h"
#include "VInflate.h"

using namespace velmo;
using deflate_test::Bits;
using deflate_test::ToVec;

namespace {

struct Outcome {
  bool ok;
  InflateStatus status;
  std::vector<uint8_t> out;
};

Outcome Decode(const std::vector<uint8_t>& in, int64_t maxOut = -1, bool stopAtEnd = false,
            const std::vector<uint8_t>& history = {}, bool slow = false) {
  Outcome o{true, InflateStatus_Ok, {}};
  VBytes r = InflateCoreDetailed(in.data(), (int)in.size(), maxOut,
                                 history.empty() ? nullptr : history.data(), (int)history.size(),
                                 stopAtEnd, &o.ok, &o.status, slow);
  o.out = ToVec(r);
  return o;
}

// A dynamic block header whose code-length code gives symbols 0..18 the
// lengths in cl (zero for unlisted), followed by the given code-length
// symbols (code, extra bits) written by the caller.
Bits DynamicHeader(bool final, int hlit, int hdist, const std::vector<int>& clOrderLengths) {
  Bits b;
  b.Put(final ? 1 : 0, 1);
  b.Put(2, 2);
  b.Put(hlit - 257, 5);
  b.Put(hdist - 1, 5);
  b.Put((uint32_t)clOrderLengths.size() - 4, 4);
  for (int l : clOrderLengths) b.Put(l, 3);
  return b;
}

}  // namespace

TEST(Inflate, EmptyFixedFinalBlock) {
  Outcome o = Decode({0x03, 0x00});
  EXPECT_TRUE(o.ok);
  EXPECT_TRUE(o.out.empty());
}

TEST(Inflate, EmptyStoredNonFinalBlockNeedsStopAtInputEnd) {
  std::vector<uint8_t> sync = {0x00, 0x00, 0x00, 0xff, 0xff};
  Outcome a = Decode(sync, -1, true);
  EXPECT_TRUE(a.ok);
  EXPECT_TRUE(a.out.empty());
  Outcome b = Decode(sync, -1, false);
  EXPECT_FALSE(b.ok);
  EXPECT_EQ(b.status, InflateStatus_Truncated);
}

TEST(Inflate, LongMatchIntoOneByteHistory) {
  for (int distance : {1, 2}) {
    Bits b;
    b.Put(1, 1);
    b.Put(1, 2);
    b.Fixed(285);            // length 258
    b.Code(distance - 1, 5);  // distance code 0 (1) or 1 (2)
    b.Fixed(256);
    Outcome o = Decode(b.bytes, -1, false, {'x'});
    if (distance == 1) {
      ASSERT_TRUE(o.ok);
      EXPECT_EQ(o.out, std::vector<uint8_t>(258, 'x'));
    } else {
      EXPECT_FALSE(o.ok);
      EXPECT_EQ(o.status, InflateStatus_DistanceTooFar);
      EXPECT_TRUE(o.out.empty());
    }
  }
}

TEST(Inflate, SingleLengthOneCodeIsAccepted) {
  // Literal/length: only symbol 256 (length 1); distance: one code of length 1.
  // Code-length code: symbols 1 and 18, one bit each (order position 17 is 1).
  std::vector<int> cl(18, 0);
  cl[2] = 1;   // symbol 18
  cl[17] = 1;  // symbol 1
  for (int lastBit : {0, 1}) {
    Bits b = DynamicHeader(true, 257, 1, cl);
    b.Code(1, 1); b.Put(138 - 11, 7);  // 18: 138 zeros
    b.Code(1, 1); b.Put(118 - 11, 7);  // 18: 118 zeros (256 in all)
    b.Code(0, 1);                      // symbol 256: length 1
    b.Code(0, 1);                      // distance code 0: length 1
    b.Code(lastBit, 1);                // 0 is end-of-block; 1 is no code at all
    Outcome o = Decode(b.bytes);
    if (lastBit == 0) {
      EXPECT_TRUE(o.ok);
      EXPECT_TRUE(o.out.empty());
    } else {
      EXPECT_FALSE(o.ok);
    }
  }
}

TEST(Inflate, MaxOutIsExact) {
  std::vector<uint8_t> stored = {0x01, 11, 0, (uint8_t)~11, 0xff};
  for (int i = 0; i < 11; i++) stored.push_back((uint8_t)i);
  Outcome a = Decode(stored, 10);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.status, InflateStatus_OutputLimit);
  EXPECT_TRUE(a.out.empty());
  EXPECT_TRUE(Decode(stored, 11).ok);
  // The same through literals of a fixed block.
  Bits b;
  b.Put(1, 1);
  b.Put(1, 2);
  for (int i = 0; i < 11; i++) b.Fixed('a' + i);
  b.Fixed(256);
  EXPECT_FALSE(Decode(b.bytes, 10).ok);
  Outcome c = Decode(b.bytes, 11);
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(c.out.size(), 11u);
}

TEST(Inflate, BytesAfterFinalBlockAreIgnored) {
  Outcome o = Decode({0x03, 0x00, 0xde, 0xad, 0xbe, 0xef});
  EXPECT_TRUE(o.ok);
  EXPECT_TRUE(o.out.empty());
}

TEST(Inflate, PaddingAfterNonFinalBlockWithStopAtInputEnd) {
  for (int padBit : {0, 1}) {
    Bits b;
    b.Put(0, 1);
    b.Put(1, 2);
    b.Fixed('h');
    b.Fixed('i');
    b.Fixed(256);
    ASSERT_NE(b.bit, 0);  // the block ends inside a byte
    if (padBit) b.bytes.back() |= (uint8_t)(1 << b.bit);
    Outcome o = Decode(b.bytes, -1, true);
    if (padBit == 0) {
      ASSERT_TRUE(o.ok);
      EXPECT_EQ(o.out, (std::vector<uint8_t>{'h', 'i'}));
    } else {
      EXPECT_FALSE(o.ok);
    }
  }
}

TEST(Inflate, HistoryIsExcludedFromResultAndUntouched) {
  std::vector<uint8_t> history = {'a', 'b', 'c', 'd'};
  Bits b;
  b.Put(1, 1);
  b.Put(1, 2);
  b.Fixed(258);  // length 4
  b.Code(3, 5);  // distance 4
  b.Fixed('!');
  b.Fixed(256);
  Outcome o = Decode(b.bytes, 5, false, history);
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o.out, (std::vector<uint8_t>{'a', 'b', 'c', 'd', '!'}));
  EXPECT_EQ(history, (std::vector<uint8_t>{'a', 'b', 'c', 'd'}));
  EXPECT_FALSE(Decode(b.bytes, 4, false, history).ok);  // maxOut counts new bytes only
}

TEST(Inflate, RefusesBadArguments) {
  uint8_t h[1] = {0};
  const uint8_t in[2] = {0x03, 0x00};
  bool ok = true;
  InflateStatus st;
  EXPECT_EQ(InflateCoreDetailed(nullptr, 2, -1, nullptr, 0, false, &ok, &st, false).Size(), 0u);
  EXPECT_FALSE(ok);
  EXPECT_EQ(st, InflateStatus_BadArgument);
  ok = true;
  (void)InflateCore(in, 0, -1, nullptr, 0, false, &ok);
  EXPECT_FALSE(ok);
  ok = true;
  (void)InflateCore(in, 2, -1, h, -1, false, &ok);
  EXPECT_FALSE(ok);
  ok = true;
  (void)InflateCore(in, 2, -1, nullptr, 1, false, &ok);
  EXPECT_FALSE(ok);
  (void)InflateCore(in, 2, -1, h, 1, false, &ok);
  EXPECT_TRUE(ok);
}

// Each stream breaks one rule; the reason code names it.
TEST(Inflate, HostileStreamsFailWithTheirRule) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    InflateStatus expect;
    int64_t maxOut;
  };
  std::vector<Case> cases;
  {
    // Code-length code with 19 codes of length 1: over-subscribed.
    Bits b = DynamicHeader(true, 257, 1, std::vector<int>(19, 1));
    b.Put(0, 16);
    cases.push_back({"over-subscribed code-length code", b.bytes, InflateStatus_OversubscribedCode, -1});
  }
  {
    // Literal/length code lengths: three codes of length 1.
    std::vector<int> cl(18, 0);
    cl[3] = 1;   // symbol 0
    cl[17] = 1;  // symbol 1
    Bits b = DynamicHeader(true, 257, 1, cl);
    for (int i = 0; i < 3; i++) b.Code(1, 1);     // three lengths of 1
    for (int i = 3; i < 258; i++) b.Code(0, 1);   // the rest 0
    cases.push_back({"over-subscribed literal code", b.bytes, InflateStatus_OversubscribedCode, -1});
  }
  {
    Bits b = DynamicHeader(true, 257 + 30, 1, std::vector<int>(19, 0));
    cases.push_back({"HLIT 30", b.bytes, InflateStatus_TooManyCodes, -1});
  }
  {
    Bits b = DynamicHeader(true, 257, 31, std::vector<int>(19, 0));
    cases.push_back({"HDIST 30", b.bytes, InflateStatus_TooManyCodes, -1});
  }
  {
    std::vector<int> cl(4, 0);
    cl[0] = 1;  // symbol 16
    cl[3] = 1;  // symbol 0
    Bits b = DynamicHeader(true, 257, 1, cl);
    b.Code(1, 1);  // symbol 16 as the first entry
    b.Put(0, 2);
    b.Put(0, 16);
    cases.push_back({"repeat 16 first", b.bytes, InflateStatus_RepeatWithoutPrevious, -1});
  }
  {
    std::vector<int> cl(4, 0);
    cl[2] = 1;  // symbol 18
    cl[3] = 1;  // symbol 0
    Bits b = DynamicHeader(true, 257, 1, cl);
    b.Code(1, 1); b.Put(127, 7);  // 138 zeros
    b.Code(1, 1); b.Put(127, 7);  // 138 more: past 258
    b.Put(0, 16);
    cases.push_back({"repeat past the total", b.bytes, InflateStatus_RepeatOverrun, -1});
  }
  {
    Bits b;
    b.Put(1, 1); b.Put(1, 2);
    b.Fixed('a');
    b.Fixed(257);   // length 3
    b.Code(1, 5);   // distance 2, only 1 byte produced
    b.Fixed(256);
    cases.push_back({"distance beyond the history", b.bytes, InflateStatus_DistanceTooFar, -1});
  }
  cases.push_back({"BTYPE 3", {0x07, 0x00, 0x00}, InflateStatus_BadBlockType, -1});
  cases.push_back({"LEN/NLEN mismatch", {0x01, 0x05, 0x00, 0xfa, 0xfe, 1, 2, 3, 4, 5},
                   InflateStatus_StoredLengthMismatch, -1});
  cases.push_back({"stored data cut short", {0x01, 0x05, 0x00, 0xfa, 0xff, 1, 2, 3},
                   InflateStatus_Truncated, -1});
  for (int sym : {286, 287}) {
    Bits b;
    b.Put(1, 1); b.Put(1, 2);
    b.Fixed(sym);
    b.Put(0, 16);
    cases.push_back({sym == 286 ? "symbol 286" : "symbol 287", b.bytes, InflateStatus_BadLiteralLength, -1});
  }
  for (int dc : {30, 31}) {
    Bits b;
    b.Put(1, 1); b.Put(1, 2);
    b.Fixed('a');
    b.Fixed(257);
    b.Code(dc, 5);
    b.Put(0, 16);
    cases.push_back({dc == 30 ? "distance code 30" : "distance code 31", b.bytes, InflateStatus_BadDistanceCode, -1});
  }
  {
    // 1 MiB of zeros compressed, capped at 64 KiB.
    std::vector<uint8_t> zeros(1 << 20, 0);
    VBytes z = DeflateBlocks(zeros.data(), (int)zeros.size(), 6);
    cases.push_back({"zero bomb over the cap", ToVec(z), InflateStatus_OutputLimit, 65536});
  }
  cases.push_back({"empty header", {0x00}, InflateStatus_Truncated, -1});
  for (const Case& c : cases) {
    for (bool slow : {false, true}) {
      Outcome o = Decode(c.bytes, c.maxOut, false, {}, slow);
      EXPECT_FALSE(o.ok) << c.name;
      EXPECT_EQ(o.status, c.expect) << c.name;
      EXPECT_TRUE(o.out.empty()) << c.name;
    }
  }
}

TEST(Inflate, EveryStrictPrefixFails) {
  std::vector<uint8_t> data = deflate_test::Sample(3000, 1, 7);
  for (int level : {0, 1, 6}) {
    std::vector<uint8_t> z = ToVec(DeflateBlocks(data.data(), (int)data.size(), level));
    ASSERT_FALSE(z.empty());
    ASSERT_EQ(Decode(z).out, data);
    for (size_t n = 1; n < z.size(); n++) {
      std::vector<uint8_t> prefix(z.begin(), z.begin() + n);
      Outcome o = Decode(prefix);
      ASSERT_FALSE(o.ok) << "level " << level << " prefix " << n;
      ASSERT_TRUE(o.out.empty());
    }
  }
}

TEST(Inflate, FastAndSlowPathsAgree) {
  for (int kind = 0; kind < 4; kind++) {
    for (size_t n : {1u, 100u, 5000u, 70000u, 300000u}) {
      std::vector<uint8_t> data = deflate_test::Sample(n, kind, (uint32_t)(n + kind));
      std::vector<uint8_t> z = ToVec(DeflateBlocks(data.data(), (int)data.size(), 6));
      Outcome fast = Decode(z);
      Outcome slow = Decode(z, -1, false, {}, true);
      Outcome tight = Decode(z, (int64_t)n);  // room margin short near the end
      ASSERT_TRUE(fast.ok && slow.ok && tight.ok);
      EXPECT_EQ(fast.out, data);
      EXPECT_EQ(slow.out, data);
      EXPECT_EQ(tight.out, data);
    }
  }
}

TEST(Inflate, RandomInputNeverCrashes) {
  std::mt19937 rng(99);
  std::vector<uint8_t> history(1000, 'h');
  for (int i = 0; i < 3000; i++) {
    std::vector<uint8_t> junk(1 + rng() % 600);
    for (auto& x : junk) x = (uint8_t)rng();
    if (i % 3 == 0) junk[0] = (junk[0] & ~6) | 4;  // dynamic block header
    Outcome a = Decode(junk, 1 << 20, i % 2 == 0, i % 5 == 0 ? history : std::vector<uint8_t>{});
    Outcome b = Decode(junk, 1 << 20, i % 2 == 0, i % 5 == 0 ? history : std::vector<uint8_t>{}, true);
    EXPECT_EQ(a.ok, b.ok);
    EXPECT_EQ(a.out, b.out);
  }
}

namespace {

// VInflateStream over data cut into pieces of the given size, into a window
// of the history, the room and `extra` bytes, slid whenever it pauses.
Outcome DecodeInPieces(const std::vector<uint8_t>& in, size_t piece, int64_t extra, int64_t maxOut = -1) {
  std::vector<InflateSegment> pieces;
  for (size_t at = 0; at < in.size(); at += piece)
    pieces.push_back(InflateSegment{in.data() + at, (int64_t)std::min(piece, in.size() - at)});
  const int64_t capacity = VInflateStream::kHistory + VInflateStream::kRoom + extra;
  std::vector<uint8_t> window((size_t)capacity);
  VInflateStream stream;
  stream.Start(pieces.data(), (int)pieces.size(), maxOut);
  Outcome o{false, InflateStatus_Ok, {}};
  int64_t pos = 0;
  for (;;) {
    int64_t before = pos;
    InflateStep step = stream.Decode(window.data(), capacity, &pos);
    o.out.insert(o.out.end(), window.begin() + before, window.begin() + pos);
    if (step == InflateStep_Done) {
      o.ok = true;
      break;
    }
    if (step == InflateStep_Failed) {
      o.status = stream.Status();
      break;
    }
    const int64_t keep = pos - VInflateStream::kHistory;
    if (keep > 0) {
      std::copy(window.begin() + keep, window.begin() + pos, window.begin());
      pos -= keep;
    }
  }
  return o;
}

}  // namespace

// Stored, fixed and dynamic blocks read from pieces of 1 byte up to the
// whole stream, through windows that pause after as little as one byte of
// room past the history: the same bytes as one call, and the same rule
// broken by a truncated or capped stream.
TEST(Inflate, StreamInPiecesMatchesWholeBuffer) {
  for (int kind = 0; kind < 4; kind++) {
    std::vector<uint8_t> data = deflate_test::Sample(200000, kind, (uint32_t)(7 + kind));
    for (int level : {0, 1, 6}) {
      std::vector<uint8_t> z = ToVec(DeflateBlocks(data.data(), (int)data.size(), level));
      for (size_t piece : {(size_t)1, (size_t)7, (size_t)8192, z.size()}) {
        for (int64_t extra : {(int64_t)1, (int64_t)300, (int64_t)100000}) {
          if (piece == 1 && extra > 1) continue;  // slow enough once
          Outcome o = DecodeInPieces(z, piece, extra);
          ASSERT_TRUE(o.ok) << kind << " " << level << " " << piece << " " << extra;
          ASSERT_EQ(o.out, data) << kind << " " << level << " " << piece << " " << extra;
        }
      }
      std::vector<uint8_t> cut(z.begin(), z.end() - 3);
      Outcome whole = Decode(cut);
      Outcome pieces = DecodeInPieces(cut, 8192, 300);
      EXPECT_FALSE(pieces.ok);
      EXPECT_EQ(pieces.status, whole.status);
      Outcome capped = DecodeInPieces(z, 8192, 300, (int64_t)data.size() - 1);
      EXPECT_FALSE(capped.ok);
      EXPECT_EQ(capped.status, InflateStatus_OutputLimit);
      Outcome exact = DecodeInPieces(z, 8192, 300, (int64_t)data.size());
      EXPECT_TRUE(exact.ok);
    }
  }
}
