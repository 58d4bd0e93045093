#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include "VOsLayer.h"

using namespace velmo;

TEST(OsCpu, BitsOutsideRangeAreFalse) {
  EXPECT_FALSE(CpuHasFeature(0));
  EXPECT_FALSE(CpuHasFeature(16));
  EXPECT_FALSE(CpuHasFeature(31));
  EXPECT_FALSE(CpuHasFeature(0xFFFFFFFFu));
}

TEST(OsCpu, AltFamilyAlwaysFalse) {
  for (uint32_t b = 0; b < 10; b++) EXPECT_FALSE(CpuHasAltFeature(b));
}

TEST(OsCpu, FeatureImplications) {
  // A baseline x86-64 processor: the vector extensions imply their bases.
  if (CpuHasFeature(CpuFeature_AVX2)) { EXPECT_TRUE(CpuHasFeature(CpuFeature_AVX)); }
  if (CpuHasFeature(CpuFeature_AVX512BW)) { EXPECT_TRUE(CpuHasFeature(CpuFeature_AVX512F)); }
  if (CpuHasFeature(CpuFeature_AVX512VL)) { EXPECT_TRUE(CpuHasFeature(CpuFeature_AVX512F)); }
  if (CpuHasFeature(CpuFeature_AVX512F)) { EXPECT_TRUE(CpuHasFeature(CpuFeature_AVX)); }
  if (CpuHasFeature(CpuFeature_VAES)) { EXPECT_TRUE(CpuHasFeature(CpuFeature_AVX)); }
  // Repeated calls give the same answer.
  for (uint32_t b = 1; b <= 15; b++) EXPECT_EQ(CpuHasFeature(b), CpuHasFeature(b));
}

#ifdef VELMO_TEST_HOOKS
// The switch the feature-bit dispatches obey: while on, no feature bit is
// reported; off, the detected word comes back exactly.
TEST(OsCpu, ForceScalarReportsTheBaselineAndRestores) {
  bool before[16];
  for (uint32_t b = 1; b <= 15; b++) before[b] = CpuHasFeature(b);
  EXPECT_FALSE(CpuTestScalarForced());
  CpuTestForceScalar(true);
  EXPECT_TRUE(CpuTestScalarForced());
  for (uint32_t b = 0; b <= 16; b++) EXPECT_FALSE(CpuHasFeature(b)) << b;
  CpuTestForceScalar(false);
  EXPECT_FALSE(CpuTestScalarForced());
  for (uint32_t b = 1; b <= 15; b++) EXPECT_EQ(CpuHasFeature(b), before[b]) << b;
}
#endif

TEST(OsRandom, RejectsBadArguments) {
  uint8_t b[4] = {1, 2, 3, 4};
  EXPECT_FALSE(OsRandomFill(nullptr, 4));
  EXPECT_FALSE(OsRandomFill(b, 0));
  EXPECT_FALSE(OsRandomFill(b, -1));
  EXPECT_EQ(b[0], 1);
}

TEST(OsRandom, FillsLargeAndSmallBuffers) {
  // 1 MiB in one call (the Linux generator hands out at most 32 MiB - 1 per
  // read and may return short reads; both are looped over).
  const int n = 1 << 20;
  uint8_t* big = new uint8_t[n];
  memset(big, 0, n);
  ASSERT_TRUE(OsRandomFill(big, n));
  int counts[256] = {};
  for (int i = 0; i < n; i++) counts[big[i]]++;
  for (int v = 0; v < 256; v++) {
    EXPECT_GT(counts[v], 3500) << v;  // expected 4096 each
    EXPECT_LT(counts[v], 4700) << v;
  }
  delete[] big;
  uint8_t a[32] = {}, b[32] = {};
  ASSERT_TRUE(OsRandomFill(a, 32));
  ASSERT_TRUE(OsRandomFill(b, 32));
  EXPECT_NE(memcmp(a, b, 32), 0);
  uint8_t one = 0;
  EXPECT_TRUE(OsRandomFill(&one, 1));
}

TEST(OsClock, MonotonicNeverGoesBack) {
  int64_t ns = OsMonotonicNs();
  uint64_t ms = OsMonotonicMs();
  EXPECT_GT(ns, 0);
  EXPECT_GT(ms, 0u);
  for (int i = 0; i < 100000; i++) {
    int64_t n2 = OsMonotonicNs();
    uint64_t m2 = OsMonotonicMs();
    ASSERT_GE(n2, ns);
    ASSERT_GE(m2, ms);
    ns = n2;
    ms = m2;
  }
  // The two clocks agree on their scale.
  int64_t a = OsMonotonicNs();
  uint64_t m = OsMonotonicMs();
  int64_t b = OsMonotonicNs();
  EXPECT_GE(int64_t(m), a / 1000000);
  EXPECT_LE(int64_t(m), b / 1000000);
}

// ---- time ----

static VCivilTime Civil(uint64_t s) {
  VCivilTime c;
  memset(&c, 0x55, sizeof(c));
  VTime::ToCivil(s, &c);
  return c;
}

TEST(OsTime, ToCivilDates) {
  const struct { uint64_t s; int y, mo, d, h, mi, se; } cases[] = {
      {0, 1970, 1, 1, 0, 0, 0},
      {951782400, 2000, 2, 29, 0, 0, 0},       // leap day of a century leap year
      {4107542399ull, 2100, 2, 28, 23, 59, 59},  // 2100 is no leap year
      {4107542400ull, 2100, 3, 1, 0, 0, 0},
      {86399, 1970, 1, 1, 23, 59, 59},
      {1700000000, 2023, 11, 14, 22, 13, 20},
      {253402300799ull, 9999, 12, 31, 23, 59, 59},
      {68169600, 1972, 2, 29, 0, 0, 0},
  };
  for (auto& t : cases) {
    VCivilTime c = Civil(t.s);
    EXPECT_EQ(c.year, t.y) << t.s;
    EXPECT_EQ(c.month, t.mo) << t.s;
    EXPECT_EQ(c.day, t.d) << t.s;
    EXPECT_EQ(c.hour, t.h) << t.s;
    EXPECT_EQ(c.minute, t.mi) << t.s;
    EXPECT_EQ(c.second, t.se) << t.s;
  }
  // The second is stored before the minute.
  VCivilTime c = Civil(4107542399ull);
  const int* raw = reinterpret_cast<const int*>(&c);
  EXPECT_EQ(raw[4], 59);
  EXPECT_EQ(raw[5], 59);
  VTime::ToCivil(0, nullptr);  // ignored
  // Far future: the year is clamped to the int range, nothing overflows.
  VCivilTime farFuture = Civil(0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(farFuture.year, 0x7fffffff);
  EXPECT_GE(farFuture.month, 1);
  EXPECT_LE(farFuture.month, 12);
}

TEST(OsTime, ClocksAgree) {
  int64_t now = VTime::Now();
  EXPECT_GT(now, 1700000000);  // after 2023
  EXPECT_LE(now - OsUnixTime(), 1);
  uint64_t ft = VTime::NowFileTime();
  int64_t fromFt = int64_t((ft - 116444736000000000ull) / 10000000ull);
  EXPECT_LE(fromFt - now, 2);
  EXPECT_GE(fromFt - now, 0);
  uint64_t t1 = OsMonotonicMs();
  uint64_t t2 = VTime::TickMs();
  EXPECT_GE(t2, t1);
  EXPECT_LE(t2 - t1, 1000u);
}

TEST(OsTime, LocalTimeText) {
  char buf[32];
  memset(buf, 'x', sizeof(buf));
  EXPECT_EQ(OsLocalTimeText(nullptr, 32), 0);
  EXPECT_EQ(OsLocalTimeText(buf, 12), 0);
  EXPECT_EQ(buf[0], 'x');
  for (int i = 0; i < 3000; i++) {
    ASSERT_EQ(OsLocalTimeText(buf, 13), 12);
    ASSERT_EQ(strlen(buf), 12u);
    ASSERT_TRUE(buf[2] == ':' && buf[5] == ':' && buf[8] == '.') << buf;
    for (int k : {0, 1, 3, 4, 6, 7, 9, 10, 11}) ASSERT_TRUE(buf[k] >= '0' && buf[k] <= '9') << buf;
    ASSERT_LE((buf[0] - '0') * 10 + buf[1] - '0', 23);
    ASSERT_LE((buf[3] - '0') * 10 + buf[4] - '0', 59);
    ASSERT_LE((buf[6] - '0') * 10 + buf[7] - '0', 60);
  }
}

// ---- system ----

TEST(OsSystem, ProcessorsSleepLocaleBacktrace) {
  EXPECT_GE(OsProcessorCount(), 1u);
  uint64_t t0 = OsMonotonicMs();
  OsSleep(20);
  EXPECT_GE(OsMonotonicMs() - t0, 19u);
  OsSleep(0);
  char loc[16];
  memset(loc, 'x', sizeof(loc));
  EXPECT_FALSE(OsLocaleName(loc, 2));
  EXPECT_EQ(loc[0], 'x');
  EXPECT_FALSE(OsLocaleName(nullptr, 16));
  bool ok = OsLocaleName(loc, sizeof(loc));
  EXPECT_GT(strlen(loc), 0u);
  if (!ok) { EXPECT_STREQ(loc, "en"); }
  for (char* p = loc; *p; p++) EXPECT_LT((unsigned char)*p, 0x80);
  void* frames[16];
  EXPECT_EQ(OsCaptureStackBackTrace(nullptr, 4), 0);
  EXPECT_EQ(OsCaptureStackBackTrace(frames, 0), 0);
  int n = OsCaptureStackBackTrace(frames, 16);
  EXPECT_GT(n, 0);
  EXPECT_LE(n, 16);
  EXPECT_EQ(OsCaptureStackBackTrace(frames, 1), 1);
  EXPECT_NE(OsStdOut(), -1);
  EXPECT_NE(OsStdErr(), -1);
}

// ---- files ----

static std::string TempDir() {
  static int seq = 0;
  uint8_t r[6];
  EXPECT_TRUE(OsRandomFill(r, 6));
  char name[64];
  snprintf(name, sizeof(name), "velmo_os_%02x%02x%02x%02x%02x%02x_%d", r[0], r[1], r[2], r[3], r[4], r[5], seq++);
  std::string d = name;
  EXPECT_TRUE(OsCreateDirectory(d.c_str()));
  return d;
}

TEST(OsFiles, OpenWriteStatMoveDelete) {
  std::string dir = TempDir();
  std::string f = dir + "/a.bin", g = dir + "/b.bin";
  EXPECT_EQ(OsOpen(f.c_str(), OsOpen_Read), -1);  // missing
  int h = OsOpen(f.c_str(), OsOpen_Write | OsOpen_Create | OsOpen_Truncate);
  ASSERT_NE(h, -1);
  EXPECT_EQ(OsWrite(h, "hello world", 11), 11);
  EXPECT_EQ(OsWrite(h, nullptr, 5), 0);
  EXPECT_EQ(OsWrite(h, "x", 0), 0);
  EXPECT_EQ(OsWriteAt(h, "HELLO", 5, 0), 5);
  EXPECT_EQ(OsWriteAt(h, "!", 1, 20), 1);  // past the end: a gap of zeros
  EXPECT_EQ(OsWriteAt(h, "x", 1, -1), -1);
  EXPECT_EQ(OsWriteAt(h, "x", -1, 0), -1);
  EXPECT_EQ(OsWriteAt(h, nullptr, 1, 0), -1);
  EXPECT_EQ(OsWriteAt(h, "x", 0, 0), 0);
  EXPECT_TRUE(OsFlush(h));
  EXPECT_NE(OsClose(h), 0);
  EXPECT_EQ(OsWrite(-1, "x", 1), -1);
  EXPECT_EQ(OsWrite(0, "x", 1), -1);
  EXPECT_EQ(OsWriteAt(-1, "x", 1, 0), -1);
  EXPECT_FALSE(OsFlush(-1));
  EXPECT_EQ(OsClose(-1), 0);
  EXPECT_EQ(OsClose(0), 0);
  VFileStat st;
  ASSERT_TRUE(OsStat(f.c_str(), &st));
  EXPECT_EQ(st.size, 21u);
  EXPECT_EQ(st.isFile, 1);
  EXPECT_EQ(st.isDir, 0);
  EXPECT_EQ(st.isLink, 0);
  EXPECT_GT(st.writeTime, 1700000000);
  EXPECT_LE(st.writeTime, VTime::Now() + 2);
  ASSERT_TRUE(OsStat(dir.c_str(), &st));
  EXPECT_EQ(st.isDir, 1);
  EXPECT_EQ(st.isFile, 0);
  // Append only: writes go to the end.
  h = OsOpen(f.c_str(), OsOpen_Append);
  ASSERT_NE(h, -1);
  EXPECT_EQ(OsWrite(h, "tail", 4), 4);
  OsClose(h);
  ASSERT_TRUE(OsLstat(f.c_str(), &st));
  EXPECT_EQ(st.size, 25u);
  // Exclusive create fails on an existing file.
  EXPECT_EQ(OsOpen(f.c_str(), OsOpen_Write | OsOpen_Create | OsOpen_Exclusive), -1);
  h = OsOpen(g.c_str(), OsOpen_Write | OsOpen_Create | OsOpen_Exclusive);
  ASSERT_NE(h, -1);
  OsClose(h);
  // Truncate without create on an existing file empties it.
  h = OsOpen(g.c_str(), OsOpen_Write | OsOpen_Truncate);
  ASSERT_NE(h, -1);
  OsClose(h);
  EXPECT_TRUE(OsMoveFile(f.c_str(), g.c_str()));  // replaces
  ASSERT_TRUE(OsStat(g.c_str(), &st));
  EXPECT_EQ(st.size, 25u);
  EXPECT_FALSE(OsStat(f.c_str(), &st));
  EXPECT_FALSE(OsMoveFile(nullptr, g.c_str()));
  EXPECT_FALSE(OsMoveFile(g.c_str(), nullptr));
  EXPECT_FALSE(OsRemoveDirectory(dir.c_str()));  // not empty
  EXPECT_TRUE(OsDeleteFile(g.c_str()));
  EXPECT_FALSE(OsDeleteFile(g.c_str()));
  EXPECT_TRUE(OsRemoveDirectory(dir.c_str()));
  EXPECT_FALSE(OsStat(dir.c_str(), &st));
}

TEST(OsFiles, InvalidUtf8AndNullPathsFail) {
  const char* bad = "velmo_bad_\xC0\x80_name";
  VFileStat st;
  OsPathW w;
  EXPECT_FALSE(Utf8ToWidePath(bad, &w));
  EXPECT_EQ(w.heap, nullptr);
  EXPECT_FALSE(Utf8ToWidePath(nullptr, &w));
  EXPECT_EQ(OsOpen(bad, OsOpen_Write | OsOpen_Create), -1);
  EXPECT_FALSE(OsStat(bad, &st));
  EXPECT_FALSE(OsLstat(bad, &st));
  EXPECT_FALSE(OsCreateDirectory(bad));
  EXPECT_FALSE(OsRemoveDirectory(bad));
  EXPECT_FALSE(OsDeleteFile(bad));
  EXPECT_FALSE(OsMoveFile(bad, "velmo_x"));
  EXPECT_EQ(OsOpen(nullptr, OsOpen_Read), -1);
  EXPECT_FALSE(OsStat(nullptr, &st));
  EXPECT_FALSE(OsIsLinkPath(nullptr));
  EXPECT_FALSE(OsIsLinkPath(VW("")));
}

TEST(OsFiles, NonAsciiNamesAndPathConversion) {
  std::string dir = TempDir();
  std::string f = dir + "/\xE6\x96\x87\xE4\xBB\xB6 \xF0\x9F\x98\x80.txt";
  int h = OsOpen(f.c_str(), OsOpen_Write | OsOpen_Create);
  ASSERT_NE(h, -1);
  OsClose(h);
  VFileStat st;
  EXPECT_TRUE(OsStat(f.c_str(), &st));
  EXPECT_TRUE(OsDeleteFile(f.c_str()));
  EXPECT_TRUE(OsRemoveDirectory(dir.c_str()));
  OsPathW w;
  ASSERT_TRUE(Utf8ToWidePath("plain", &w));
  EXPECT_EQ(w.heap, nullptr);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(w.Text())), u"plain");
  OsPathFree(&w);
}
