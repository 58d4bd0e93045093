// The directory walker (counts, depth limit, cancellation, long paths),
// RemoveTree, LongPathW and the self-test folder.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "VDirWalk.h"
#include "VFile.h"
#include "VOsLayer.h"
#include "VRuntime.h"

using namespace velmo;

namespace {

VString MakeTempRoot(const char* tag) {
  VString base = GetTempDir();
  for (int i = 0; i < 100; i++) {
    uint8_t r[4];
    (void)OsRandomFill(r, 4);  // a zero still makes a usable name
    char name[64];
    velmo::snprintf(name, sizeof name, "velmo-walk-%s-%02x%02x%02x%02x", tag, r[0], r[1], r[2], r[3]);
    VString p = PathJoin(base, VString(name));
    if (OsCreateDirectory(p.Data())) return p;
  }
  return VString();
}

void WriteFile(const VString& path, size_t size) {
  std::string data(size, 'x');
  ASSERT_TRUE(WriteFileAtomic(path, data.data(), uint32_t(size), 0)) << path.Data();
}

VString Join(const VString& a, const char* b) { return PathJoin(a, VString(b)); }

// root/a.txt(10) root/d1/b.txt(100) root/d1/d2/c.txt(1000) root/d1/d2/d3/ root/empty/
VString MakeTree() {
  VString root = MakeTempRoot("tree");
  EXPECT_FALSE(root.IsEmpty());
  WriteFile(Join(root, "a.txt"), 10);
  EXPECT_TRUE(EnsureDirectory(Join(root, "d1")));
  WriteFile(Join(Join(root, "d1"), "b.txt"), 100);
  EXPECT_TRUE(EnsureDirectory(Join(Join(root, "d1"), "d2")));
  WriteFile(Join(Join(Join(root, "d1"), "d2"), "c.txt"), 1000);
  EXPECT_TRUE(EnsureDirectory(Join(Join(Join(root, "d1"), "d2"), "d3")));
  EXPECT_TRUE(EnsureDirectory(Join(root, "empty")));
  return root;
}

struct Seen {
  std::vector<std::string> names;
  std::vector<int> depths;
  int stopAt = 0;
};

bool Visit(const WalkEntry* e, void* data) {
  Seen* s = static_cast<Seen*>(data);
  s->names.push_back(e->name);
  s->depths.push_back(e->depth);
  EXPECT_NE(std::string(e->path).find(e->name), std::string::npos);
  return s->stopAt == 0 || int(s->names.size()) < s->stopAt;
}

TEST(DirWalk, CountsAndDepth) {
  VString root = MakeTree();
  WalkOptions o;
  o.Init();
  Seen seen;
  EXPECT_TRUE(WalkDirectory(&o, root.Data(), Visit, &seen));
  EXPECT_EQ(o.files, 3u);
  EXPECT_EQ(o.dirs, 4u);
  EXPECT_EQ(o.totalBytes, 1110u);
  EXPECT_EQ(o.errors, 0u);
  EXPECT_EQ(seen.names.size(), 7u);

  WalkOptions one;
  one.Init();
  one.SetMaxDepth(1);
  Seen top;
  EXPECT_TRUE(WalkDirectory(&one, root.Data(), Visit, &top));
  EXPECT_EQ(top.names.size(), 3u);
  for (int d : top.depths) EXPECT_EQ(d, 1);

  WalkOptions two;
  two.Init();
  two.SetMaxDepth(2);
  Seen mid;
  EXPECT_TRUE(WalkDirectory(&two, root.Data(), Visit, &mid));
  EXPECT_EQ(mid.names.size(), 5u);  // a.txt d1 empty b.txt d2

  // A visitor that says stop on the third entry ends the walk there.
  WalkOptions c;
  c.Init();
  Seen stop;
  stop.stopAt = 3;
  EXPECT_FALSE(WalkDirectory(&c, root.Data(), Visit, &stop));
  EXPECT_EQ(stop.names.size(), 3u);

  // The directory filter keeps d1 out.
  WalkOptions f;
  f.Init();
  f.dirFilter = [](const WalkEntry* e, void*) { return std::string(e->name) != "d1"; };
  EXPECT_TRUE(WalkDirectory(&f, root.Data(), nullptr, nullptr));
  EXPECT_EQ(f.files, 1u);
  EXPECT_EQ(f.dirs, 2u);

  EXPECT_TRUE(RemoveTree(root));
  EXPECT_FALSE(PathExists(root));
}

TEST(DirWalk, EmptyAndMissingRoots) {
  VString root = MakeTempRoot("empty");
  WalkOptions o;
  o.Init();
  o.files = 99;
  EXPECT_TRUE(WalkDirectory(&o, root.Data(), nullptr, nullptr));
  EXPECT_EQ(o.files + o.dirs + o.totalBytes + o.errors, 0u);
  VString missing = Join(root, "nope");
  EXPECT_FALSE(WalkDirectory(&o, missing.Data(), nullptr, nullptr));
  EXPECT_EQ(o.errors, 1u);
  EXPECT_FALSE(WalkDirectory(&o, "", nullptr, nullptr));
  EXPECT_FALSE(WalkDirectory(&o, nullptr, nullptr, nullptr));
  EXPECT_TRUE(RemoveTree(root));
  EXPECT_FALSE(RemoveTree(root));
}

TEST(DirWalk, LongPathsWalkAndRemove) {
  VString root = MakeTempRoot("long");
  VString p = root;
  // Ten levels of 40 characters: well over 260.
  for (int i = 0; i < 10; i++) {
    char seg[48];
    velmo::snprintf(seg, sizeof seg, "segment-%02d-abcdefghijklmnopqrstuvwxyz0", i);
    p = Join(p, seg);
    ASSERT_TRUE(OsCreateDirectory(p.Data())) << p.Length();
  }
  ASSERT_GT(p.Length(), 400);
  VString file = Join(p, "deep.bin");
  int h = OsOpen(file.Data(), OsOpen_Write | OsOpen_Create);
  ASSERT_GT(h, 0);
  EXPECT_EQ(OsWrite(h, "12345", 5), 5);
  OsClose(h);
  WalkOptions o;
  o.Init();
  EXPECT_TRUE(WalkDirectory(&o, root.Data(), nullptr, nullptr));
  EXPECT_EQ(o.dirs, 10u);
  EXPECT_EQ(o.files, 1u);
  EXPECT_EQ(o.totalBytes, 5u);
  EXPECT_EQ(o.errors, 0u);
  EXPECT_TRUE(RemoveTree(root));
  VFileStat st;
  EXPECT_FALSE(OsLstat(root.Data(), &st));
}

std::u16string Narrow16(const VWChar* w) {
  std::u16string s;
  for (; *w; w++) s += char16_t(*w);
  return s;
}

TEST(DirWalk, LongPathForms) {
  struct {
    const char* in;
    const char16_t* out;
  } cases[] = {
      {"\\\\?\\C:/a/b", u"\\\\?\\C:\\a\\b"},
      {"//./pipe/x", u"\\\\.\\pipe\\x"},
      {"C:\\a\\.\\b\\..\\c", u"\\\\?\\C:\\a\\c"},
      {"C:/a//b/../../..", u"\\\\?\\C:\\"},
      {"\\\\server\\share\\x\\..\\y", u"\\\\?\\UNC\\server\\share\\y"},
  };
  for (auto& c : cases) {
    VWChar* w = LongPathW(c.in);
    ASSERT_NE(w, nullptr) << c.in;
    EXPECT_EQ(Narrow16(w), std::u16string(c.out)) << c.in;
    velmo::free(w);
  }
  EXPECT_EQ(LongPathW(nullptr), nullptr);
  EXPECT_EQ(LongPathW(""), nullptr);
  VWChar* rel = LongPathW("some/rel");
  ASSERT_NE(rel, nullptr);
  EXPECT_EQ(Narrow16(rel).substr(0, 4), u"\\\\?\\");
  velmo::free(rel);
}

int gRandomCalls = 0;
bool FixedRandom(void* buf, int n) {
  gRandomCalls++;
  if (gRandomCalls == 1) {
    velmo::memset(buf, 0xab, size_t(n));
    return true;
  }
  return OsRandomFill(buf, n);
}
bool FailingRandom(void*, int) { return false; }

TEST(DirWalk, SelfTestFolder) {
  EXPECT_TRUE(GetSelfTestDataDir().IsEmpty());
  EXPECT_TRUE(RemoveSelfTestDataDir());
  char pid[16];
  velmo::snprintf(pid, sizeof pid, "%u", OsCurrentProcessId());
  std::string expectBase = std::string("My_App__selftest_") + pid;

  // A file planted at the first (predictable) name survives: another name is used.
  VString planted = Join(GetTempDir(), (expectBase + "_abababab").c_str());
  WriteFile(planted, 3);
  gRandomCalls = 0;
  SelfTestSetRandom(FixedRandom);
  VString dir = MakeSelfTestDataDir("My App!");
  SelfTestSetRandom(nullptr);
  ASSERT_FALSE(dir.IsEmpty());
  EXPECT_EQ(gRandomCalls, 2);
  std::string name = PathFileName(dir).Data();
  EXPECT_EQ(name.substr(0, expectBase.size() + 1), expectBase + "_");
  EXPECT_EQ(name.size(), expectBase.size() + 9);
  EXPECT_NE(name, expectBase + "_abababab");
  EXPECT_EQ(std::string(GetSelfTestDataDir().Data()), std::string(dir.Data()));
  EXPECT_EQ(std::string(GetAppDataDir().Data()), std::string(dir.Data()));
  EXPECT_EQ(std::string(MakeSelfTestDataDir("other").Data()), std::string(dir.Data()));
  WriteFile(Join(dir, "x.json"), 4);
  EXPECT_TRUE(RemoveSelfTestDataDir());
  EXPECT_FALSE(PathExists(dir));
  EXPECT_TRUE(GetSelfTestDataDir().IsEmpty());
  EXPECT_TRUE(PathExists(planted));
  EXPECT_TRUE(DeleteFilePath(planted));

  // Without a random source the name is fixed; something already there is
  // never deleted and the result is empty.
  VString fixedName = Join(GetTempDir(), expectBase.c_str());
  WriteFile(fixedName, 3);
  SelfTestSetRandom(FailingRandom);
  EXPECT_TRUE(MakeSelfTestDataDir("My App!").IsEmpty());
  EXPECT_TRUE(PathExists(fixedName));
  (void)DeleteFilePath(fixedName);  // best-effort cleanup
  dir = MakeSelfTestDataDir("");
  SelfTestSetRandom(nullptr);
  ASSERT_FALSE(dir.IsEmpty());
  EXPECT_EQ(std::string(PathFileName(dir).Data()), std::string("app_selftest_") + pid);
  EXPECT_TRUE(RemoveSelfTestDataDir());
}

}  // namespace
