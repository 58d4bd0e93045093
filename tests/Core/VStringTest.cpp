#include <gtest/gtest.h>
// velmo-test-labels: tsan
#include <string.h>
#include <random>
#include <string>
#include <vector>
#include "VString.h"
#include "VThread.h"
#include "VUnicode.h"

using namespace velmo;

static std::string Str(const VString& s) { return std::string(s.Data(), size_t(s.Length())); }
static std::u16string WStr(const VWString& s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s.Data()), size_t(s.Length()));
}

TEST(VString, NullAndEmpty) {
  VString a, b((const char*)nullptr), c(""), d("", 0), e((const char*)nullptr, 3), f('x', 0);
  EXPECT_TRUE(a.IsNull());
  EXPECT_TRUE(b.IsNull());
  EXPECT_FALSE(c.IsNull());
  EXPECT_FALSE(d.IsNull());
  EXPECT_TRUE(e.IsNull());
  EXPECT_TRUE(f.IsNull());
  for (VString* s : {&a, &b, &c, &d, &e, &f}) {
    EXPECT_TRUE(s->IsEmpty());
    EXPECT_EQ(s->Length(), 0);
    ASSERT_NE(s->Data(), nullptr);
    EXPECT_EQ(s->Data()[0], 0);
  }
  EXPECT_EQ(a.Data(), b.Data());  // one shared empty block
  EXPECT_EQ(a.Header()->refCount, -1);
  EXPECT_NE(c.Data(), a.Data());
  EXPECT_EQ(c.Header()->refCount, 1);
  EXPECT_EQ(c.Header()->capacity, 0);
  // Assigning an empty text to a null string makes it non-null.
  a = "";
  EXPECT_FALSE(a.IsNull());
  EXPECT_TRUE(a.IsEmpty());
  a.Release();
  EXPECT_TRUE(a.IsNull());
  a = (const char*)nullptr;
  EXPECT_TRUE(a.IsNull());
  // The shared empty is never counted.
  VString g(a), h;
  h = g;
  EXPECT_EQ(VString().Header()->refCount, -1);
  EXPECT_EQ(VWString().Header()->refCount, -1);
  EXPECT_EQ((void*)VWString().Data(), (void*)VString().Data());
}

TEST(VString, ConstructorsAndAccess) {
  VString a("hello");
  EXPECT_EQ(Str(a), "hello");
  EXPECT_EQ(a.Header()->capacity, 5);
  const char raw[] = {'a', 0, 'b'};
  VString b(raw, 3);
  EXPECT_EQ(b.Length(), 3);
  EXPECT_EQ(Str(b), std::string(raw, 3));
  EXPECT_EQ(b.Data()[3], 0);
  VString c('z', 40);
  EXPECT_EQ(Str(c), std::string(40, 'z'));
  VString d("x", -1);
  EXPECT_TRUE(d.IsNull());
  EXPECT_EQ(a.At(0), 'h');
  EXPECT_EQ(a.At(4), 'o');
  EXPECT_EQ(a.At(5), 0);
  EXPECT_EQ(a.At(-1), 0);
  EXPECT_EQ(StrLenOrZero(nullptr), 0);
  EXPECT_EQ(StrLenOrZero("abc"), 3);
  VStringRef r("abc"), r0, rn(nullptr, 4), rneg("x", -1);
  EXPECT_EQ(r.length, 3);
  EXPECT_FALSE(r.IsEmpty());
  EXPECT_TRUE(r0.IsEmpty());
  EXPECT_TRUE(rn.IsEmpty());
  EXPECT_TRUE(rneg.IsEmpty());
}

TEST(VString, SharingAndCopyOnWrite) {
  VString a("shared text");
  VString b(a);
  EXPECT_EQ(a.Data(), b.Data());
  EXPECT_EQ(a.Header()->refCount, 2);
  b.Append("!");
  EXPECT_EQ(Str(a), "shared text");
  EXPECT_EQ(Str(b), "shared text!");
  EXPECT_EQ(a.Header()->refCount, 1);
  EXPECT_EQ(b.Header()->refCount, 1);
  VString c;
  c = a;
  EXPECT_EQ(c.Data(), a.Data());
  EXPECT_TRUE(c.Unshare());
  EXPECT_NE(c.Data(), a.Data());
  EXPECT_EQ(c.Header()->capacity, c.Length());
  EXPECT_EQ(Str(c), "shared text");
  VString m(std::move(c));
  EXPECT_TRUE(c.IsNull());
  EXPECT_EQ(Str(m), "shared text");
  m = std::move(a);
  EXPECT_TRUE(a.IsNull());
  EXPECT_EQ(Str(m), "shared text");
  m.Swap(b);
  EXPECT_EQ(Str(m), "shared text!");
  EXPECT_EQ(Str(b), "shared text");
  VStringHeader* h = m.Retain();
  EXPECT_EQ(h->refCount, 2);
  VString adopted;
  adopted.Adopt(reinterpret_cast<char*>(h + 1));
  EXPECT_EQ(adopted.Data(), m.Data());
  adopted.Adopt(nullptr);
  EXPECT_TRUE(adopted.IsNull());
  EXPECT_EQ(m.Header()->refCount, 1);
  EXPECT_EQ(VString().Retain()->refCount, -1);
}

TEST(VString, SelfAppendAndInsideAssignment) {
  VString a("abc");
  a.Append(a);
  EXPECT_EQ(Str(a), "abcabc");
  a.Append(a);
  EXPECT_EQ(Str(a), "abcabcabcabc");
  // Room left: the in-place path with an overlapping source.
  VString b("0123456789");
  b.Reserve(100);
  b.Append(b.Data() + 2, 5);
  EXPECT_EQ(Str(b), "012345678923456");
  b.Append(b);
  EXPECT_EQ(Str(b), "012345678923456012345678923456");
  // Assignment from the middle of the string itself.
  VString c("hello world");
  c = c.Data() + 6;
  EXPECT_EQ(Str(c), "world");
  VString d("hello world");
  VString e(d);
  d.Set(d.Data() + 6);
  EXPECT_EQ(Str(d), "world");
  EXPECT_EQ(Str(e), "hello world");
  d.Set(d.Data() + d.Length());  // the terminator: empty, not null
  EXPECT_TRUE(d.IsEmpty());
  EXPECT_FALSE(d.IsNull());
}

TEST(VString, AppendForms) {
  VString s;
  s.Append((const char*)nullptr);
  s.Append("x", 0);
  s.Append("x", -2);
  s.Append(nullptr, 5);
  EXPECT_TRUE(s.IsNull());
  s.Append('a');
  s.Append("bc");
  s.Append("defgh", 2);
  s.Append(VString("!"));
  EXPECT_EQ(Str(s), "abcde!");
  // Growth keeps 50 % headroom.
  VString g;
  g.Append("0123456789");
  EXPECT_EQ(g.Header()->capacity, 15);
  const char* before = g.Data();
  g.Append("abcde");
  EXPECT_EQ(g.Data(), before);
  EXPECT_EQ(g.Header()->capacity, 15);
}

TEST(VString, AssignmentRules) {
  VString a("first"), b("second");
  a = b;
  EXPECT_EQ(a.Data(), b.Data());
  a = a;
  EXPECT_EQ(Str(a), "second");
  // Deep copy from the shared empty: PrepareWrite(0) keeps a private block.
  VString p("private");
  const char* blk = p.Data();
  VString null;
  p = null;
  EXPECT_EQ(p.Data(), blk);
  EXPECT_TRUE(p.IsEmpty());
  // From text: a private block large enough is reused.
  VString q("a fairly long text");
  const char* qb = q.Data();
  q = "short";
  EXPECT_EQ(q.Data(), qb);
  EXPECT_EQ(Str(q), "short");
  VString shared(q);
  q = "other";  // shared: a new block
  EXPECT_NE(q.Data(), qb);
  EXPECT_EQ(Str(shared), "short");
  EXPECT_EQ(Str(q), "other");
}

TEST(VString, UnshareableBlocks) {
  VString u("never shared");
  u.Reserve(64);
  u.Header()->refCount = -1;
  const char* ub = u.Data();
  VString copy(u);
  EXPECT_NE(copy.Data(), ub);
  EXPECT_EQ(Str(copy), "never shared");
  EXPECT_EQ(copy.Header()->refCount, 1);
  EXPECT_EQ(copy.Header()->capacity, copy.Length());
  VString other("other");
  u = other;  // copied into u's own buffer
  EXPECT_EQ(u.Data(), ub);
  EXPECT_EQ(Str(u), "other");
  EXPECT_EQ(other.Header()->refCount, 1);
  VString t;
  t = u;  // from an unshareable source: deep copy
  EXPECT_NE(t.Data(), ub);
  u.Set("moved down in place");
  u.Set(u.Data() + 6);
  EXPECT_EQ(u.Data(), ub);
  EXPECT_EQ(Str(u), "down in place");
  u.Clear();
  EXPECT_EQ(u.Data(), ub);
  EXPECT_TRUE(u.IsEmpty());
  u.Append("abc");
  EXPECT_EQ(u.Data(), ub);
  EXPECT_EQ(u.Header()->refCount, -1);
  // Release treats a negative count like 1: the block is freed (ASan checks).
}

TEST(VString, ClearAndWipe) {
  VString a("secret");
  VString b(a);
  b.Wipe();  // shared: release only
  EXPECT_TRUE(b.IsNull());
  EXPECT_EQ(Str(a), "secret");
  char* p = a.Data();
  a.Wipe();
  EXPECT_EQ(a.Data(), p);
  EXPECT_EQ(a.Length(), 0);
  for (int i = 0; i <= a.Header()->capacity; i++) EXPECT_EQ(p[i], 0);
  VString n;
  n.Wipe();
  EXPECT_TRUE(n.IsNull());
  VString c("x");
  c.Clear();
  EXPECT_TRUE(c.IsNull());
  VString d("");
  d.Clear();  // length already 0: stays non-null
  EXPECT_FALSE(d.IsNull());
}

TEST(VString, BufferOperations) {
  VString s;
  EXPECT_EQ(s.GetBuffer(-1), nullptr);
  EXPECT_EQ(s.SetLength(-1), nullptr);
  EXPECT_EQ(s.SetLength(0), nullptr);  // still the shared empty
  char* p = s.SetLength(5);
  ASSERT_NE(p, nullptr);
  memcpy(p, "abcde", 5);
  EXPECT_EQ(Str(s), "abcde");
  EXPECT_EQ(s.Data()[5], 0);
  p = s.GetBuffer(32);
  EXPECT_GE(s.Header()->capacity, 32);
  strcpy(p, "longer text");
  s.ReleaseBuffer();
  EXPECT_EQ(Str(s), "longer text");
  s.ReleaseBuffer(4);
  EXPECT_EQ(Str(s), "long");
  s.ReleaseBuffer(1000);
  EXPECT_EQ(s.Length(), s.Header()->capacity);
  s.ReleaseBuffer(-5);
  EXPECT_EQ(s.Length(), 0);
  VString shared("abc");
  VString other(shared);
  char* q = shared.GetBuffer(0);  // shared: a private copy first
  EXPECT_NE(q, other.Data());
  EXPECT_EQ(Str(shared), "abc");
  other.ReleaseBuffer(1);  // not private (count 1 now, so it is) -> applies
  EXPECT_EQ(Str(other), "a");
  VString r;
  EXPECT_TRUE(r.Reserve(10));
  EXPECT_FALSE(r.IsNull());
  EXPECT_EQ(r.Header()->capacity, 10);
  EXPECT_FALSE(r.Reserve(0x7fffffff));
  VString w;
  EXPECT_TRUE(w.PrepareWrite(0));
  EXPECT_FALSE(w.IsNull());
  VString z;
  EXPECT_TRUE(z.Unshare());
  EXPECT_FALSE(z.IsNull());
  VString al;
  EXPECT_TRUE(al.Alloc(3));
  EXPECT_EQ(al.Length(), 3);
  EXPECT_EQ(al.Data()[3], 0);
  EXPECT_FALSE(al.Alloc(0x7fffffff));
  EXPECT_EQ(al.Length(), 3);
}

TEST(VString, AssignConcat) {
  VString s;
  EXPECT_TRUE(s.AssignConcat("ab", 2, "cde", 3));
  EXPECT_EQ(Str(s), "abcde");
  VString t;
  EXPECT_TRUE(t.AssignConcat(nullptr, 0, nullptr, 0));
  EXPECT_TRUE(t.IsNull());
  EXPECT_FALSE(t.AssignConcat("a", -1, "b", 1));
  EXPECT_FALSE(t.AssignConcat("a", 0x40000000, "b", 0x40000000));
  EXPECT_TRUE(t.IsNull());
}

TEST(VString, LimitsLeaveTextUnchanged) {
  // A block whose header claims a length near the limit: append must give up
  // before touching memory.
  VString s("0123456789abcdef");
  VStringHeader* h = s.Header();
  const int32_t len = h->length, cap = h->capacity;
  h->length = h->capacity = 0x7ffffff0;
  s.Append("0123456789abcdef");  // would pass 0x7ffffffe
  EXPECT_EQ(s.Header(), h);
  EXPECT_EQ(h->length, 0x7ffffff0);
  h->length = len;
  h->capacity = cap;
  EXPECT_EQ(Str(s), "0123456789abcdef");

  VWString w(VW("wide"));
  VStringHeader* wh = w.Header();
  wh->length = wh->capacity = 0x3ffffffd - 2;
  w.Append(VW("xyz"));
  EXPECT_EQ(w.Header(), wh);
  EXPECT_EQ(wh->length, 0x3ffffffd - 2);
  wh->length = wh->capacity = 4;
  EXPECT_EQ(w.GetBuffer(0x3ffffffe), nullptr);
}

TEST(VWString, MirrorsVString) {
  VWString a, b(VW("")), c(VW("text")), d(VW("ab"), 0), e((const VWChar*)nullptr);
  EXPECT_TRUE(a.IsNull());
  EXPECT_FALSE(b.IsNull());
  EXPECT_FALSE(d.IsNull());
  EXPECT_TRUE(e.IsNull());
  EXPECT_EQ(c.Length(), 4);
  EXPECT_EQ(c.At(1), VWChar('e'));
  EXPECT_EQ(c.At(4), 0);
  VWString f(c);
  EXPECT_EQ(f.Data(), c.Data());
  f.Append(VW("!"));
  EXPECT_EQ(WStr(c), u"text");
  EXPECT_EQ(WStr(f), u"text!");
  f.Append(f);
  EXPECT_EQ(WStr(f), u"text!text!");
  f.Set(f.Data() + 5);
  EXPECT_EQ(WStr(f), u"text!");
  f.Append(VWChar('?'));
  EXPECT_EQ(WStr(f), u"text!?");
  VWChar* p = f.SetLength(2);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(WStr(f), u"te");
  f.ReleaseBuffer();
  EXPECT_EQ(f.Length(), 2);
  VWString g(f);
  g.Wipe();
  EXPECT_TRUE(g.IsNull());
  EXPECT_EQ(WStr(f), u"te");
  f.Wipe();
  EXPECT_EQ(f.Length(), 0);
  EXPECT_FALSE(f.IsNull());
  a = VW("");
  EXPECT_FALSE(a.IsNull());
  a.Clear();
  EXPECT_FALSE(a.IsNull());
  c.Clear();
  EXPECT_TRUE(c.IsNull());
  // Growth rule: n + n/2.
  VWString h;
  h.Append(VW("0123456789"));
  EXPECT_EQ(h.Header()->capacity, 15);
}

TEST(VString, Conversions) {
  VString s("h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80");
  VWString w = s.ToWide();
  EXPECT_EQ(WStr(w), u"h\u00e9llo \u20ac \U0001F600");
  VString back = w.ToUtf8();
  EXPECT_EQ(Str(back), Str(s));
  EXPECT_TRUE(VString().ToWide().IsNull());
  EXPECT_TRUE(VWString().ToUtf8().IsNull());
}

// Random operation sequences against std::string, with sharing checked
// through the headers.
TEST(VString, RandomOperationsMatchStdString) {
  std::mt19937 rng(12345);
  const int kSlots = 6;
  VString v[kSlots];
  std::string m[kSlots];
  auto rnd = [&](int n) { return int(rng() % unsigned(n)); };
  auto randomText = [&]() {
    std::string t;
    int n = rnd(40);
    for (int i = 0; i < n; i++) t.push_back(char('a' + rnd(26)));
    return t;
  };
  for (int step = 0; step < 20000; step++) {
    int i = rnd(kSlots), j = rnd(kSlots);
    switch (rnd(11)) {
      case 0: { std::string t = randomText(); v[i] = t.c_str(); m[i] = t; break; }
      case 1: v[i] = v[j]; m[i] = m[j]; break;
      case 2: { std::string t = randomText(); v[i].Append(t.c_str()); m[i] += t; break; }
      case 3: v[i].Append(v[j]); m[i] += m[j]; break;
      case 4: v[i].Clear(); if (!m[i].empty()) m[i].clear(); break;
      case 5: if (v[i].Length() > 0) { int k = rnd(v[i].Length()); v[i] = v[i].Data() + k; m[i] = m[i].substr(size_t(k)); } break;
      case 6: { VString tmp(v[j]); v[i].Swap(tmp); m[i] = m[j]; break; }
      case 7: v[i].Wipe(); m[i].clear(); break;
      case 8: v[i].Release(); m[i].clear(); break;
      case 9: { int n = rnd(20); char* p = v[i].SetLength(n); if (p) { for (int k = 0; k < n; k++) p[k] = char('A' + rnd(26)); m[i] = std::string(p, size_t(n)); } break; }
      case 10: v[i].Append(v[i].Data(), v[i].Length() / 2); m[i] += m[i].substr(0, m[i].size() / 2); break;
    }
    for (int k = 0; k < kSlots; k++) {
      ASSERT_EQ(Str(v[k]), m[k]) << "step " << step << " slot " << k;
      ASSERT_EQ(v[k].Data()[v[k].Length()], 0);
      ASSERT_LE(v[k].Length(), v[k].Header()->capacity);
      if (v[k].IsNull()) { ASSERT_EQ(v[k].Length(), 0); }
      // The reference count equals the number of handles on the block.
      if (!v[k].IsNull()) {
        int holders = 0;
        for (int x = 0; x < kSlots; x++) holders += v[x].Data() == v[k].Data();
        ASSERT_EQ(v[k].Header()->refCount, holders) << "step " << step;
      }
    }
  }
}


static int FormatThrough(VString& s, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = s.FormatV(format, args);
  va_end(args);
  return n;
}

TEST(VString, Format) {
  VString s;
  EXPECT_EQ(s.Format("%d-%s-%05.1f", 42, "ab", 3.25), 11);
  EXPECT_EQ(Str(s), "42-ab-003.2");
  EXPECT_EQ(s.Header()->refCount, 1);
  // The %s argument is the string being formatted.
  VString t("old");
  EXPECT_EQ(t.Format("[%s|%s]", t.Data(), t.Data()), 9);
  EXPECT_EQ(Str(t), "[old|old]");
  // The format itself lies in the string.
  VString f("x=%d");
  EXPECT_EQ(f.Format(f.Data(), 7), 3);
  EXPECT_EQ(Str(f), "x=7");
  // A shared string: the other holder keeps its text.
  VString a("keep"), b(a);
  a.Format("%s and more", a.Data());
  EXPECT_EQ(Str(a), "keep and more");
  EXPECT_EQ(Str(b), "keep");
  EXPECT_EQ(b.Header()->refCount, 1);
  // Empty output on a null string keeps it null; on a private one empties it.
  VString n;
  EXPECT_EQ(n.Format("%s", ""), 0);
  EXPECT_TRUE(n.IsNull());
  VString p("text");
  EXPECT_EQ(p.Format("%s", ""), 0);
  EXPECT_FALSE(p.IsNull());
  EXPECT_TRUE(p.IsEmpty());
  // A null format fails and keeps the text.
  VString k("kept");
  EXPECT_EQ(FormatThrough(k, nullptr), -1);
  EXPECT_EQ(Str(k), "kept");
  // Output longer than the inline storage of the engine.
  VString big;
  std::string expect;
  for (int i = 0; i < 40; i++) expect += std::to_string(i) + std::string(30, 'q');
  EXPECT_EQ(big.Format("%s", expect.c_str()), int(expect.size()));
  EXPECT_EQ(Str(big), expect);
  // An unshareable block keeps its mark on the block that replaces it.
  VString u("unshareable");
  u.Header()->refCount = -1;
  EXPECT_EQ(u.Format("<%s>", u.Data()), 13);
  EXPECT_EQ(Str(u), "<unshareable>");
  EXPECT_EQ(u.Header()->refCount, -1);
}

// Copies made on one thread and released on others; the count must end at 1.
namespace {
struct ReleaseJob {
  std::vector<VString>* copies;
  std::vector<VWString>* wcopies;
  int first;
};
int64_t ReleaseCopies(void* p) {
  auto* job = static_cast<ReleaseJob*>(p);
  for (size_t k = size_t(job->first); k < job->copies->size(); k += 4) {
    VString local((*job->copies)[k]);
    (*job->copies)[k].Release();
    local.Append("x");  // unshares; releases its reference
    (*job->wcopies)[k].Release();
  }
  return 0;
}
}  // namespace

TEST(VString, CopiesReleasedFromOtherThreads) {
  VString base("text shared by many threads");
  VWString wbase(VW("wide text shared"));
  for (int round = 0; round < 20; round++) {
    std::vector<VString> copies(64, base);
    std::vector<VWString> wcopies(64, wbase);
    EXPECT_EQ(base.Header()->refCount, 65);
    ReleaseJob jobs[4];
    uint32_t ids[4];
    for (int t = 0; t < 4; t++) {
      jobs[t] = {&copies, &wcopies, t};
      ASSERT_TRUE(VThread::Start(ReleaseCopies, &jobs[t], &ids[t]));
    }
    for (uint32_t id : ids) ASSERT_TRUE(VThread::Join(id, kWaitInfinite));
    EXPECT_EQ(base.Header()->refCount, 1);
    EXPECT_EQ(wbase.Header()->refCount, 1);
  }
  EXPECT_EQ(Str(base), "text shared by many threads");
}
