// VBigNum: layout, construction and export, comparison and the four
// operations, against a case file written by python3 to the number's own
// contract (tools/testdata/bignum_cases.py), plus the edge cases, wiping of
// every freed block and behaviour when allocations fail.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "BigNumTestUtil.h"
#include "VBigNum.h"

using namespace velmo;
using namespace bntest;

namespace {

[[maybe_unused]] ::testing::Environment* const g_wipeEnv =
    ::testing::AddGlobalTestEnvironment(new WipeEnvironment);

VBigNum Word(uint32_t v) {
  VBigNum b;
  EXPECT_TRUE(VBigNum::InitWord(&b, v));
  return b;
}

VBigNum Signed(int64_t v) {
  VBigNum b = Word((uint32_t)(v < 0 ? -v : v));
  if (v < 0) b.block->negative = 1;
  return b;
}

void Rel(std::initializer_list<VBigNum*> list) {
  for (VBigNum* b : list) VBigNum::Release(b);
}

}  // namespace

TEST(BigNum, LayoutOfSetBytesAndSetWord) {
  EXPECT_EQ(sizeof(VBigNumBlock), 12u);
  EXPECT_EQ(sizeof(VBigNum), 2 * sizeof(void*));
  VBigNum a;
  EXPECT_TRUE(VBigNum::IsEmpty(&a));
  const uint8_t zeros[3] = {0, 0, 0};
  ASSERT_TRUE(VBigNum::SetBytes(&a, zeros, 3));
  EXPECT_TRUE(LayoutOk(a));
  EXPECT_EQ(VBigNum::ByteLength(&a), 1);
  EXPECT_EQ(VBigNum::BitLength(&a), 0);
  EXPECT_EQ(VBigNum::IsNegative(&a), 0);
  EXPECT_EQ(a.block->capacity, 1);
  // n = 0 and null pointers leave the number as it was.
  VBigNumBlock* before = a.block;
  EXPECT_FALSE(VBigNum::SetBytes(&a, zeros, 0));
  EXPECT_FALSE(VBigNum::SetBytes(&a, nullptr, 3));
  EXPECT_EQ(a.block, before);
  ASSERT_TRUE(VBigNum::SetWord(&a, 74565));
  EXPECT_TRUE(LayoutOk(a));
  EXPECT_EQ(a.block->capacity, 4);
  EXPECT_EQ(Str(a), "012345");
  ASSERT_TRUE(VBigNum::SetWord(&a, 0));
  EXPECT_EQ(VBigNum::ByteLength(&a), 1);
  EXPECT_EQ(Str(a), "00");
  ASSERT_TRUE(VBigNum::SetWord(&a, 0xFFFFFFFF));
  EXPECT_EQ(Str(a), "ffffffff");
  const uint8_t v[5] = {0, 0, 0x80, 1, 2};
  ASSERT_TRUE(VBigNum::SetBytes(&a, v, 5));
  EXPECT_EQ(a.block->length, 3);
  EXPECT_EQ(a.block->capacity, 3);
  EXPECT_EQ(a.digits, a.block->Bytes());
  EXPECT_EQ(VBigNum::BitLength(&a), 24);
  EXPECT_FALSE(VBigNum::IsOdd(&a));
  VBigNum::Release(&a);
  EXPECT_EQ(a.block, nullptr);
  EXPECT_EQ(a.digits, nullptr);
  VBigNum::Release(&a);  // harmless on an empty number
  EXPECT_EQ(VBigNum::ByteLength(&a), 0);
  EXPECT_EQ(VBigNum::BitLength(&a), 0);
  EXPECT_FALSE(VBigNum::IsOdd(&a));
}

TEST(BigNum, SetWords) {
  VBigNum a;
  const uint32_t w[4] = {0x89abcdef, 0x01234567, 0, 0};
  ASSERT_TRUE(VBigNum::SetWords(w, 4, 1, &a));
  EXPECT_EQ(Str(a), "-0123456789abcdef");
  EXPECT_TRUE(LayoutOk(a));
  const uint32_t z[3] = {0, 0, 0};
  ASSERT_TRUE(VBigNum::SetWords(z, 3, 1, &a));
  EXPECT_EQ(Str(a), "00");  // no negative zero
  const uint32_t small[1] = {0x80};
  ASSERT_TRUE(VBigNum::SetWords(small, 1, 0, &a));
  EXPECT_EQ(Str(a), "80");
  // Above 528 bytes the scratch buffer comes from the heap.
  std::vector<uint32_t> many(200, 0x01020304);
  ASSERT_TRUE(VBigNum::SetWords(many.data(), 200, 0, &a));
  EXPECT_EQ(VBigNum::ByteLength(&a), 800);
  EXPECT_EQ(Str(a).substr(0, 10), "0102030401");
  EXPECT_FALSE(VBigNum::SetWords(nullptr, 2, 0, &a));
  VBigNum::Release(&a);
}

TEST(BigNum, ExportAndRelease) {
  struct Case {
    const char* value;
    int len;
    const char* out;
  } cases[] = {{"0102", 4, "00000102"}, {"010203", 2, "0203"}, {"00", 3, "000000"},
               {"00000005", 1, "05"}, {"ff", 1, "ff"}};
  for (const Case& c : cases) {
    VBigNum a = Make(c.value);
    std::vector<uint8_t> out(c.len, 0xEE);
    VBigNum::ExportAndRelease(&a, out.data(), c.len);
    EXPECT_EQ(ToHex(out), c.out) << c.value;
    EXPECT_TRUE(VBigNum::IsEmpty(&a));
  }
  VBigNum a = Make("0102");
  uint8_t out[4] = {9, 9, 9, 9};
  VBigNumBlock* before = a.block;
  VBigNum::ExportAndRelease(&a, out, 0);
  VBigNum::ExportAndRelease(&a, nullptr, 4);
  EXPECT_EQ(a.block, before);
  EXPECT_EQ(out[0], 9);
  VBigNum empty;
  VBigNum::ExportAndRelease(&empty, out, 4);
  EXPECT_EQ(ToHex(out, 4), "00000000");
  VBigNum::Release(&a);
}

TEST(BigNum, CopyAssignAndInvalidBlocks) {
  VBigNum a = Make("-000102ff", 10);
  VBigNum c;
  VBigNum::Copy(&c, &a);
  ASSERT_TRUE(LayoutOk(c));
  EXPECT_NE(c.block, a.block);
  EXPECT_EQ(c.block->capacity, a.block->capacity);
  EXPECT_EQ(c.block->length, a.block->length);
  EXPECT_EQ(c.block->negative, 1);
  EXPECT_EQ(ToHex(c.digits, c.block->length), "000102ff");
  // An invalid source leaves the copy empty; Assign then fails and keeps dst.
  int32_t saved = a.block->length;
  a.block->length = a.block->capacity + 1;
  VBigNum bad;
  VBigNum::Copy(&bad, &a);
  EXPECT_TRUE(VBigNum::IsEmpty(&bad));
  VBigNumBlock* cb = c.block;
  EXPECT_FALSE(VBigNum::Assign(&c, &a));
  EXPECT_EQ(c.block, cb);
  a.block->length = -1;
  VBigNum::Copy(&bad, &a);
  EXPECT_TRUE(VBigNum::IsEmpty(&bad));
  a.block->length = saved;
  EXPECT_TRUE(VBigNum::Assign(&c, &c));
  VBigNum w = Word(7);
  ASSERT_TRUE(VBigNum::Assign(&c, &w));
  EXPECT_EQ(Str(c), "07");
  VBigNum empty;
  ASSERT_TRUE(VBigNum::Assign(&c, &empty));
  EXPECT_TRUE(VBigNum::IsEmpty(&c));
  Rel({&a, &w});
}

TEST(BigNum, CompareEdges) {
  struct Case {
    int64_t a, b;
    int cmp;
  } cases[] = {{-5, 3, -1}, {0, -3, 1}, {-5, -3, -1}, {0, 0, 0}, {-3, 0, -1}, {3, 3, 0}, {-3, -3, 0}, {3, -3, 1}};
  for (const Case& c : cases) {
    VBigNum a = Signed(c.a), b = Signed(c.b);
    EXPECT_EQ(VBigNum::Compare(&a, &b), c.cmp) << c.a << " " << c.b;
    Rel({&a, &b});
  }
  // A zero with the sign flag set compares as zero; leading zeros are ignored.
  VBigNum nz = Make("-0000"), z = Word(0), p = Make("00000003"), q = Word(3), e;
  EXPECT_EQ(VBigNum::Compare(&nz, &z), 0);
  EXPECT_EQ(VBigNum::Compare(&p, &q), 0);
  EXPECT_EQ(VBigNum::CompareMagnitude(&p, &q), 0);
  EXPECT_EQ(VBigNum::CompareMagnitude(&e, &z), 0);  // empty counts as zero
  EXPECT_EQ(VBigNum::Compare(&e, &q), -1);
  Rel({&nz, &z, &p, &q});
}

TEST(BigNum, AddSubEdges) {
  struct Case {
    int64_t a, b, sum, diff;
  } cases[] = {{3, 5, 8, -2}, {5, 5, 10, 0}, {-2, -5, -7, 3}, {2, -5, 7, 7}, {-2, 5, -7, -7}, {0, 0, 0, 0}};
  for (const Case& c : cases) {
    VBigNum a = Signed(c.a), b = Signed(c.b), d = Signed(c.a);
    ASSERT_TRUE(VBigNum::Add(&a, &b));
    VBigNum want = Signed(c.sum);
    EXPECT_EQ(Str(a), Str(want)) << c.a << " + " << c.b;
    ASSERT_TRUE(VBigNum::Sub(&d, &b));
    VBigNum wantD = Signed(c.diff);
    EXPECT_EQ(Str(d), Str(wantD)) << c.a << " - " << c.b;
    EXPECT_TRUE(LayoutOk(a));
    EXPECT_TRUE(LayoutOk(d));
    Rel({&a, &b, &d, &want, &wantD});
  }
  // 5 - 5 is a non-negative single byte 0.
  VBigNum a = Word(5), b = Word(5);
  ASSERT_TRUE(VBigNum::Sub(&a, &b));
  EXPECT_EQ(VBigNum::ByteLength(&a), 1);
  EXPECT_EQ(VBigNum::IsNegative(&a), 0);
  // Add (a, a) doubles; 0xFF + 0x01 grows to two bytes.
  VBigNum x = Make("-80ff");
  ASSERT_TRUE(VBigNum::Add(&x, &x));
  EXPECT_EQ(Str(x), "-0101fe");
  VBigNum f = Make("ff"), one = Word(1);
  ASSERT_TRUE(VBigNum::Add(&f, &one));
  EXPECT_EQ(Str(f), "0100");
  EXPECT_TRUE(LayoutOk(f));
  // Sub (a, a) is zero; empty operands are refused and leave a unchanged.
  ASSERT_TRUE(VBigNum::Sub(&x, &x));
  EXPECT_EQ(Str(x), "00");
  VBigNum empty;
  VBigNumBlock* before = f.block;
  EXPECT_FALSE(VBigNum::Add(&f, &empty));
  EXPECT_FALSE(VBigNum::Sub(&f, &empty));
  EXPECT_FALSE(VBigNum::Add(&empty, &f));
  EXPECT_EQ(f.block, before);
  // PushCarry fills the room in front, then doubles the block.
  VBigNum g = Make("ff", 2);
  ASSERT_TRUE(VBigNum::PushCarry(&g));
  EXPECT_EQ(g.block->capacity, 3);
  ASSERT_TRUE(VBigNum::PushCarry(&g));
  ASSERT_TRUE(VBigNum::PushCarry(&g));
  EXPECT_EQ(g.block->capacity, 6);
  EXPECT_EQ(Str(g), "010101ff");
  EXPECT_TRUE(LayoutOk(g));
  // SubMagnitude with a smaller a gives the single byte 0.
  VBigNum s = Word(3), t = Word(9);
  VBigNum::SubMagnitude(&s, &t);
  EXPECT_EQ(Str(s), "00");
  Rel({&a, &b, &f, &one, &x, &g, &s, &t});
}

TEST(BigNum, MulEdges) {
  VBigNum x = Signed(-77), z = Word(0);
  VBigNum::Mul(&x, &z);
  EXPECT_EQ(Str(x), "00");  // non-negative zero
  VBigNum a = Signed(-3), b = Signed(4);
  VBigNum::Mul(&a, &b);
  EXPECT_EQ(Str(a), "-0c");
  // Two 300-byte runs of 0xFF: (2^2400 - 1)^2 = 2^4800 - 2^2401 + 1.
  VBigNum f = Make(std::string(600, 'f')), g = Make(std::string(600, 'f'));
  VBigNum::Mul(&f, &g);
  EXPECT_EQ(Str(f), std::string(598, 'f') + "fe" + std::string(598, '0') + "01");
  // Square through the same object.
  VBigNum s = Make("-0100000001");
  VBigNum::Mul(&s, &s);
  EXPECT_EQ(Str(s), "010000000200000001");
  // An empty operand gives 0.
  VBigNum e;
  VBigNum::Mul(&b, &e);
  EXPECT_EQ(Str(b), "00");
  VBigNum::Mul(&e, &s);
  EXPECT_EQ(Str(e), "00");
  Rel({&x, &z, &a, &b, &f, &g, &s, &e});
}

TEST(BigNum, DivModEdges) {
  struct Case {
    int64_t a, b, r, q;
  } cases[] = {{-7, 2, -1, -3}, {7, -2, 1, -3}, {-7, -2, -1, 3}, {5, 7, 5, 0}, {-5, 7, -5, 0}, {0, 7, 0, 0},
               {14, 7, 0, 2}, {-14, 7, 0, -2}};
  for (const Case& c : cases) {
    VBigNum a = Signed(c.a), b = Signed(c.b), q;
    VBigNum::DivMod(&a, &b, &q);
    VBigNum wr = Signed(c.r), wq = Signed(c.q);
    EXPECT_EQ(Str(a), Str(wr)) << c.a << " / " << c.b;
    EXPECT_EQ(Str(q), Str(wq)) << c.a << " / " << c.b;
    // q may be a itself: a becomes the quotient.
    VBigNum a2 = Signed(c.a);
    VBigNum::DivMod(&a2, &b, &a2);
    EXPECT_EQ(Str(a2), Str(wq)) << c.a << " / " << c.b;
    // Without q only the remainder is produced.
    VBigNum a3 = Signed(c.a);
    VBigNum::DivMod(&a3, &b, nullptr);
    EXPECT_EQ(Str(a3), Str(wr));
    Rel({&a, &b, &q, &wr, &wq, &a2, &a3});
  }
  // Division by zero: a unchanged, q becomes 0.
  VBigNum a = Word(9), z = Make("0000"), q = Word(5);
  VBigNumBlock* before = a.block;
  VBigNum::DivMod(&a, &z, &q);
  EXPECT_EQ(a.block, before);
  EXPECT_EQ(Str(q), "00");
  // Empty operands: nothing happens.
  VBigNum e;
  VBigNum::DivMod(&a, &e, &q);
  VBigNum::DivMod(&e, &a, &q);
  EXPECT_EQ(Str(a), "09");
  EXPECT_TRUE(VBigNum::IsEmpty(&e));
  Rel({&a, &z, &q});
}

// Every case of the generated file, each operation on fresh operands (kept
// with their leading zero bytes and signs).
TEST(BigNum, GeneratedCases) {
  auto cases = ReadCases("bignum_cases.txt");
  if (cases.empty()) GTEST_SKIP() << "no case file (python3 missing at build time)";
  std::map<std::string, int> counts;
  for (const auto& c : cases) {
    const std::string& op = c[0];
    counts[op]++;
    if (op == "add" || op == "sub" || op == "mul") {
      VBigNum a = Make(c[1]), b = Make(c[2]);
      if (op == "add") {
        ASSERT_TRUE(VBigNum::Add(&a, &b));
      } else if (op == "sub") {
        ASSERT_TRUE(VBigNum::Sub(&a, &b));
      } else {
        VBigNum::Mul(&a, &b);
      }
      ASSERT_TRUE(LayoutOk(a)) << op;
      ASSERT_EQ(Str(a) == "-00" ? "bad" : Canon(Str(a)), Canon(c[3])) << op << " " << c[1] << " " << c[2];
      // b is untouched.
      ASSERT_EQ(Str(b), Canon(c[2]) == "00" && c[2][0] == '-' ? "-00" : Canon(c[2]));
      Rel({&a, &b});
    } else if (op == "divmod") {
      VBigNum a = Make(c[1]), b = Make(c[2]), q;
      VBigNum::DivMod(&a, &b, &q);
      ASSERT_TRUE(LayoutOk(a));
      ASSERT_TRUE(LayoutOk(q));
      ASSERT_EQ(Str(q), Canon(c[3])) << c[1] << " / " << c[2];
      ASSERT_EQ(Str(a), Canon(c[4])) << c[1] << " / " << c[2];
      Rel({&a, &b, &q});
    } else if (op == "cmp" || op == "cmpmag") {
      VBigNum a = Make(c[1]), b = Make(c[2]);
      int want = std::stoi(c[3]);
      int got = op == "cmp" ? VBigNum::Compare(&a, &b) : VBigNum::CompareMagnitude(&a, &b);
      ASSERT_EQ(got, want) << op << " " << c[1] << " " << c[2];
      Rel({&a, &b});
    } else if (op == "bitlen") {
      VBigNum a = Make(c[1]);
      ASSERT_EQ(VBigNum::BitLength(&a), std::stoi(c[2])) << c[1];
      VBigNum::Release(&a);
    } else if (op == "export") {
      VBigNum a = Make(c[1]);
      int len = std::stoi(c[2]);
      std::vector<uint8_t> out(len, 0xAA);
      VBigNum::ExportAndRelease(&a, out.data(), len);
      ASSERT_EQ(ToHex(out), c[3]) << c[1];
      ASSERT_TRUE(VBigNum::IsEmpty(&a));
    }
  }
  EXPECT_GT(counts["add"], 500);
  EXPECT_GT(counts["divmod"], 500);
  EXPECT_GT(counts["export"], 100);
}

// Each allocation of an operation fails in turn: the operation either
// reports failure with its target untouched (or, where documented, empty) or
// gives the right value; nothing leaks (ASan) and every block is wiped.
TEST(BigNum, AllocationFailures) {
  const std::string A = "-" + std::string(1200, '9') + "01", B = "7" + std::string(300, 'e') + "5";
  auto expectOf = [&](const char* op) {
    VBigNum a = Make(A), b = Make(B), q;
    std::string s;
    if (!strcmp(op, "add")) {
      VBigNum::Add(&a, &b);
    } else if (!strcmp(op, "sub")) {
      VBigNum::Sub(&b, &a);
      VBigNum::Assign(&a, &b);
    } else if (!strcmp(op, "mul")) {
      VBigNum::Mul(&a, &b);
    } else {
      VBigNum::DivMod(&a, &b, &q);
      s = "/" + Str(q);
    }
    s = Str(a) + s;
    Rel({&a, &b, &q});
    return s;
  };
  for (const char* op : {"add", "sub", "mul", "divmod"}) {
    const std::string want = expectOf(op);
    for (int64_t k = 0; k < 12; k++) {
      VBigNum a = Make(A), b = Make(B), q;
      VBigNum::InitWord(&q, 77);
      const std::string aBefore = Str(a), bBefore = Str(b);
      BigNumTestFailAllocation(k);
      std::string got;
      if (!strcmp(op, "add")) {
        bool ok = VBigNum::Add(&a, &b);
        got = ok ? Str(a) : (Str(a) == aBefore ? "unchanged" : "changed");
      } else if (!strcmp(op, "sub")) {
        bool ok = VBigNum::Sub(&b, &a);
        got = ok ? Str(b) : (Str(b) == bBefore ? "unchanged" : "changed");
      } else if (!strcmp(op, "mul")) {
        VBigNumBlock* before = a.block;
        VBigNum::Mul(&a, &b);
        got = a.block != before ? Str(a) : (Str(a) == aBefore ? "unchanged" : "changed");
      } else {
        VBigNumBlock* before = a.block;
        VBigNum::DivMod(&a, &b, &q);
        if (a.block == before) {
          got = Str(a) == aBefore && VBigNum::IsEmpty(&q) ? "unchanged" : "changed";
        } else {
          got = Str(a) + "/" + Str(q);
        }
      }
      BigNumTestFailAllocation(-1);
      EXPECT_TRUE(got == want || got == "unchanged") << op << " failing allocation " << k << ": " << got;
      Rel({&a, &b, &q});
    }
  }
  // A failed SetBytes leaves the number as it was; a failed SetWord leaves it empty.
  VBigNum a = Word(5);
  const uint8_t v[2] = {1, 2};
  BigNumTestFailAllocation(0);
  EXPECT_FALSE(VBigNum::SetBytes(&a, v, 2));
  BigNumTestFailAllocation(-1);
  EXPECT_EQ(Str(a), "05");
  BigNumTestFailAllocation(0);
  EXPECT_FALSE(VBigNum::SetWord(&a, 9));
  BigNumTestFailAllocation(-1);
  EXPECT_TRUE(VBigNum::IsEmpty(&a));
}

TEST(BigNum, FreedBlocksAreWiped) {
  const uint64_t before = WipeWatch::frees;
  VBigNum a = Make("-1234567890abcdef", 8), b = Make("0fedcba987654321");
  VBigNum::Mul(&a, &b);
  VBigNum::Add(&a, &a);
  VBigNum::Sub(&a, &b);
  VBigNum q;
  VBigNum::DivMod(&a, &b, &q);
  Rel({&a, &b, &q});
  EXPECT_GT(WipeWatch::frees, before + 6);
  EXPECT_EQ(WipeWatch::dirty, 0u);
}
