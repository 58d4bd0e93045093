#include <gtest/gtest.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <time.h>
#include <unistd.h>
#include <sys/stat.h>
#include <random>
#include <vector>
#include <string.h>
#include "ShellCapture.h"
#include "VString.h"
#include "VOsLayer.h"

using namespace velmo;

// The kernel's view of the processor (it hides what the OS does not save).
static std::set<std::string> CpuInfoFlags() {
  std::ifstream f("/proc/cpuinfo");
  std::string line;
  std::set<std::string> flags;
  while (std::getline(f, line)) {
    if (line.rfind("flags", 0) == 0) {
      std::istringstream s(line.substr(line.find(':') + 1));
      std::string w;
      while (s >> w) flags.insert(w);
      break;
    }
  }
  return flags;
}

TEST(OsCpuLinux, MatchesProcCpuinfo) {
  auto flags = CpuInfoFlags();
  if (flags.empty()) GTEST_SKIP() << "no /proc/cpuinfo flags";
  const struct { uint32_t bit; const char* flag; } table[] = {
      {1, "ssse3"},   {2, "sse4_2"},   {3, "avx2"},      {4, "pclmulqdq"},  {5, "sse4_1"},
      {6, "aes"},     {7, "sha_ni"},   {8, "avx"},       {9, "avx512f"},    {10, "avx512bw"},
      {11, "avx512vl"}, {12, "vaes"},  {13, "vpclmulqdq"}, {14, "bmi2"},    {15, "adx"},
  };
  for (auto& t : table) EXPECT_EQ(CpuHasFeature(t.bit), flags.count(t.flag) == 1) << t.flag;
}

TEST(OsClockLinux, MatchesClockMonotonic) {
  struct timespec a, b;
  clock_gettime(CLOCK_MONOTONIC, &a);
  int64_t ns = OsMonotonicNs();
  clock_gettime(CLOCK_MONOTONIC, &b);
  EXPECT_GE(ns, int64_t(a.tv_sec) * 1000000000 + a.tv_nsec);
  EXPECT_LE(ns, int64_t(b.tv_sec) * 1000000000 + b.tv_nsec);
}

static std::string RunPython(const std::string& script, const std::string& arg) {
  std::string cmd = "python3 -c '" + script + "' '" + arg + "'";
  return testsupport::ShellCapture(cmd);
}

// python3's os.stat / os.lstat as the oracle, a symlink to a folder included.
TEST(OsFilesLinux, StatMatchesPython) {
  char tmpl[] = "/tmp/velmo_stat_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string d = tmpl;
  ASSERT_EQ(system(("cd " + d + " && mkdir sub && printf 12345 > f && printf abc > .hidden && "
                    "ln -s sub linkdir && ln -s f linkfile && ln -s missing dangling && "
                    "touch -d 1960-01-01 old").c_str()), 0);
  const char* names[] = {"sub", "f", ".hidden", "linkdir", "linkfile", "dangling", "old", "sub/"};
  std::string script =
      "import os,sys,stat\n"
      "for n in sys.argv[1].split(\",\"):\n"
      " for fn in (os.stat, os.lstat):\n"
      "  try:\n"
      "   s=fn(n)\n"
      "   print(1, int(stat.S_ISDIR(s.st_mode)), int(stat.S_ISLNK(s.st_mode)), s.st_size, max(0,int(s.st_atime)) if s.st_atime>=0 else 0, max(0,int(s.st_mtime)) if s.st_mtime>=0 else 0)\n"
      "  except OSError:\n"
      "   print(0,0,0,0,0,0)\n";
  std::string list;
  for (const char* n : names) list += (list.empty() ? "" : ",") + d + "/" + n;
  std::istringstream out(RunPython(script, list));
  for (const char* n : names) {
    std::string path = d + "/" + n;
    for (int follow = 1; follow >= 0; follow--) {
      int ok, dir, lnk;
      uint64_t size;
      int64_t at, mt;
      ASSERT_TRUE(out >> ok >> dir >> lnk >> size >> at >> mt) << n;
      VFileStat st;
      bool ours = follow ? OsStat(path.c_str(), &st) : OsLstat(path.c_str(), &st);
      ASSERT_EQ(ours, ok == 1) << n << " follow " << follow;
      if (!ok) continue;
      EXPECT_EQ(st.isDir, dir) << n;
      EXPECT_EQ(st.isLink, lnk) << n;
      EXPECT_EQ(st.isFile, !dir && !lnk) << n;
      if (!lnk) { EXPECT_EQ(st.size, size) << n; }
      EXPECT_EQ(st.accessTime, at) << n;
      EXPECT_EQ(st.writeTime, mt) << n;
      EXPECT_EQ(st.isHidden, std::string(n) == ".hidden") << n;
    }
  }
  // A link to a folder: followed it is a folder, not a link.
  VFileStat st;
  ASSERT_TRUE(OsStat((d + "/linkdir").c_str(), &st));
  EXPECT_EQ(st.isDir, 1);
  EXPECT_EQ(st.isLink, 0);
  ASSERT_TRUE(OsLstat((d + "/linkdir").c_str(), &st));
  EXPECT_EQ(st.isLink, 1);
  EXPECT_EQ(st.isDir, 0);
  EXPECT_EQ(st.isFile, 0);
  // Time before 1970 reads as 0.
  ASSERT_TRUE(OsStat((d + "/old").c_str(), &st));
  EXPECT_EQ(st.writeTime, 0);
  VWString wl = VString((d + "/linkdir/").c_str()).ToWide();
  EXPECT_TRUE(OsIsLinkPath(wl.Data()));
  VWString wf = VString((d + "/f").c_str()).ToWide();
  EXPECT_FALSE(OsIsLinkPath(wf.Data()));
  // Files are created private to the user.
  std::string nf = d + "/new";
  int h = OsOpen(nf.c_str(), OsOpen_Write | OsOpen_Create);
  ASSERT_NE(h, -1);
  OsClose(h);
  struct stat ps;
  ASSERT_EQ(stat(nf.c_str(), &ps), 0);
  EXPECT_EQ(ps.st_mode & 0777, 0600u);
  std::string nd = d + "/newdir";
  ASSERT_TRUE(OsCreateDirectory(nd.c_str()));
  ASSERT_EQ(stat(nd.c_str(), &ps), 0);
  EXPECT_EQ(ps.st_mode & 0777, 0700u);
  EXPECT_EQ(system(("rm -rf " + d).c_str()), 0);
}

// ToCivil against python3 datetime over 10^6 random seconds up to 9999-12-31.
TEST(OsTimeLinux, ToCivilMatchesPythonDatetime) {
  std::mt19937_64 rng(77);
  const int kCount = 1000000;
  std::vector<uint64_t> secs(kCount);
  for (auto& s : secs) s = rng() % 253402300800ull;
  char path[] = "/tmp/velmo_civil_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, secs.data(), secs.size() * 8), ssize_t(secs.size() * 8));
  close(fd);
  std::string script =
      "import sys,struct,datetime\n"
      "d=open(sys.argv[1],\"rb\").read();e=datetime.datetime(1970,1,1);o=bytearray()\n"
      "for (s,) in struct.iter_unpack(\"<Q\",d):\n"
      " t=e+datetime.timedelta(seconds=s);o+=struct.pack(\"<6i\",t.year,t.month,t.day,t.hour,t.second,t.minute)\n"
      "sys.stdout.buffer.write(o)\n";
  std::string out = RunPython(script, path);
  remove(path);
  ASSERT_EQ(out.size(), size_t(kCount) * 24);
  for (int i = 0; i < kCount; i++) {
    VCivilTime c;
    VTime::ToCivil(secs[size_t(i)], &c);
    ASSERT_EQ(memcmp(&c, out.data() + size_t(i) * 24, 24), 0) << secs[size_t(i)];
  }
}

TEST(OsSystemLinux, LocaleFromEnvironment) {
  const char* saved[3];
  const char* vars[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::string keep[3];
  for (int i = 0; i < 3; i++) {
    saved[i] = getenv(vars[i]);
    if (saved[i]) keep[i] = saved[i];
    unsetenv(vars[i]);
  }
  char b[16];
  EXPECT_FALSE(OsLocaleName(b, sizeof(b)));
  EXPECT_STREQ(b, "en");
  setenv("LANG", "zh_CN.UTF-8", 1);
  EXPECT_TRUE(OsLocaleName(b, sizeof(b)));
  EXPECT_STREQ(b, "zh-CN");
  setenv("LC_MESSAGES", "de_AT@euro", 1);
  EXPECT_TRUE(OsLocaleName(b, sizeof(b)));
  EXPECT_STREQ(b, "de-AT");
  setenv("LC_ALL", "C", 1);
  EXPECT_FALSE(OsLocaleName(b, sizeof(b)));
  EXPECT_STREQ(b, "en");
  setenv("LC_ALL", "POSIX", 1);
  EXPECT_FALSE(OsLocaleName(b, sizeof(b)));
  setenv("LC_ALL", "en_US.UTF-8", 1);
  EXPECT_TRUE(OsLocaleName(b, 4));  // cut to size - 1 characters
  EXPECT_STREQ(b, "en-");
  for (int i = 0; i < 3; i++) {
    if (saved[i]) setenv(vars[i], keep[i].c_str(), 1);
    else unsetenv(vars[i]);
  }
}

TEST(OsTimeLinux, LocalTimeTextMatchesLocaltime) {
  char buf[16];
  for (int tries = 0; tries < 5; tries++) {
    time_t before = time(nullptr);
    OsLocalTimeText(buf, sizeof(buf));
    time_t after = time(nullptr);
    if (before != after) continue;
    struct tm tm;
    localtime_r(&before, &tm);
    char expect[16];
    snprintf(expect, sizeof(expect), "%02d:%02d:%02d.", tm.tm_hour, tm.tm_min, tm.tm_sec);
    EXPECT_EQ(std::string(buf, 9), expect);
    return;
  }
}
