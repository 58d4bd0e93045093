// The settings store: limits, number text, load rules (null removes,
// duplicates, nested values, byte-order mark), saving, escaping, and the
// one-time installation of the crash reporter.
#include <gtest/gtest.h>
#include <string>
#include "TACrash.h"
#include "VDirWalk.h"
#include "VFile.h"
#include "VOsLayer.h"
#include "VRuntime.h"
#include "VSettingsStore.h"

using namespace velmo;

namespace {

std::string S(const VString& s) { return std::string(s.Data(), size_t(s.Length())); }

struct TempDir {
  VString path;
  TempDir() {
    for (int i = 0; i < 100 && path.IsEmpty(); i++) {
      uint8_t r[4];
      (void)OsRandomFill(r, 4);  // a zero still makes a usable name
      char name[64];
      velmo::snprintf(name, sizeof name, "velmo-settings-%02x%02x%02x%02x", r[0], r[1], r[2], r[3]);
      VString p = PathJoin(GetTempDir(), VString(name));
      if (OsCreateDirectory(p.Data())) path = p;
    }
  }
  ~TempDir() { (void)RemoveTree(path); }  // best-effort cleanup
  VString File(const char* name) const { return PathJoin(path, VString(name)); }
};

void WriteText(const VString& path, const std::string& text) {
  ASSERT_TRUE(WriteFileAtomic(path, text.data(), uint32_t(text.size())));
}

std::string Saved(VSettingsStore& s) {
  VString out;
  return S(s.Serialize(out));
}

TEST(SettingsStore, LimitsOfKeys) {
  VSettingsStore s;
  char key[160];
  for (int i = 0; i < 256; i++) {
    velmo::snprintf(key, sizeof key, "k%d", i);
    ASSERT_TRUE(s.SetBool(key, true));
  }
  EXPECT_FALSE(s.SetBool("k256", true));
  EXPECT_EQ(S(s.LastError()), "too many keys");
  EXPECT_EQ(s.Count(), 256);
  EXPECT_TRUE(s.SetDouble("k17", 2.0));
  EXPECT_EQ(s.GetDouble("k17", 0), 2.0);

  VSettingsStore t;
  std::string k127(127, 'a'), k128(128, 'b');
  EXPECT_TRUE(t.SetString(k127.c_str(), VString("v")));
  EXPECT_FALSE(t.SetString(k128.c_str(), VString("v")));
  EXPECT_EQ(S(t.LastError()), "too many keys");
  EXPECT_EQ(t.Find(k128.c_str()), nullptr);
  VString out;
  EXPECT_EQ(S(t.GetString(out, k128.c_str(), "dflt")), "dflt");
  EXPECT_FALSE(t.SetBool("", true));
  EXPECT_FALSE(t.SetBool(nullptr, true));
  EXPECT_FALSE(t.SetDouble("x", 1.0 / 0.0));
  EXPECT_EQ(S(t.LastError()), "non-finite number");
  EXPECT_EQ(t.Find("x"), nullptr);
}

TEST(SettingsStore, CapacityForSavedHosts) {
  TempDir d;
  VSettingsStore s(512);
  char key[64];
  for (int i = 0; i < 450; i++) {
    velmo::snprintf(key, sizeof key, "host%d.field%d", i / 14, i % 14);
    ASSERT_TRUE(s.SetDouble(key, i));
  }
  for (int i = 450; i < 512; i++) {
    velmo::snprintf(key, sizeof key, "extra%d", i);
    ASSERT_TRUE(s.SetBool(key, true));
  }
  EXPECT_FALSE(s.SetBool("key513", true));
  s.SetPath(d.File("hosts.json"));
  ASSERT_TRUE(s.Save(true));
  VSettingsStore r(512);
  r.SetPath(d.File("hosts.json"));
  ASSERT_TRUE(r.Load());
  EXPECT_EQ(r.Count(), 512);
  for (int i = 0; i < 450; i++) {
    velmo::snprintf(key, sizeof key, "host%d.field%d", i / 14, i % 14);
    EXPECT_EQ(r.GetDouble(key, -1), double(i));
  }
  // A default store reading the same file keeps the first 256 only.
  VSettingsStore small;
  small.SetPath(d.File("hosts.json"));
  ASSERT_TRUE(small.Load());
  EXPECT_EQ(small.Count(), 256);
}

TEST(SettingsStore, NumberText) {
  VSettingsStore s;
  EXPECT_TRUE(s.SetDouble("a", 3.0));
  EXPECT_TRUE(s.SetDouble("b", 0.1));
  EXPECT_TRUE(s.SetDouble("c", 9e15));
  EXPECT_TRUE(s.SetDouble("d", -8999999999999999.0));
  EXPECT_TRUE(s.SetDouble("e", 2.5));
  EXPECT_TRUE(s.SetDouble("f", -0.0));
  std::string text = Saved(s);
  EXPECT_EQ(text, "{\"a\":3,\"b\":0.1,\"c\":9000000000000000,\"d\":-8999999999999999,\"e\":2.5,\"f\":0}");
}

TEST(SettingsStore, LoadRules) {
  TempDir d;
  VSettingsStore s;
  s.SetPath(d.File("s.json"));
  WriteText(d.File("s.json"), "{\"a\":1,\"b\":\"x\",\"a\":null}");
  ASSERT_TRUE(s.Load());
  EXPECT_EQ(s.Count(), 1);
  EXPECT_EQ(Saved(s), "{\"b\":\"x\"}");
  WriteText(d.File("s.json"), "{\"a\":1,\"b\":2,\"a\":3}");
  ASSERT_TRUE(s.Load());
  EXPECT_EQ(Saved(s), "{\"a\":3,\"b\":2}");
  WriteText(d.File("s.json"), "\xEF\xBB\xBF { \"n\" : [1, {\"x\" : true}], \"o\": {} , \"t\":true}");
  ASSERT_TRUE(s.Load());
  VString out;
  EXPECT_EQ(S(s.GetString(out, "n", "def")), "def");
  EXPECT_FALSE(s.IsDirty());
  ASSERT_TRUE(s.Save(true));
  VString back;
  ReadTextFile(back, d.File("s.json"), 1000);
  EXPECT_EQ(S(back), "{\"n\":[1,{\"x\":true}],\"o\":{},\"t\":true}");
  EXPECT_EQ(s.LastLoadResult(), SettingsLoad_Ok);
  WriteText(d.File("s.json"), "[1,2]");
  EXPECT_FALSE(s.Load());
  EXPECT_EQ(S(s.LastError()), "parse failed");
  EXPECT_EQ(s.LastLoadResult(), SettingsLoad_Damaged);
  EXPECT_EQ(s.Count(), 0);
  WriteText(d.File("s.json"), "");
  EXPECT_FALSE(s.Load());
  EXPECT_TRUE(s.LastError().IsEmpty());
  EXPECT_EQ(s.LastLoadResult(), SettingsLoad_Damaged);
  s.SetPath(d.File("missing.json"));
  EXPECT_FALSE(s.Load());
  EXPECT_TRUE(s.LastError().IsEmpty());
  EXPECT_EQ(s.LastLoadResult(), SettingsLoad_Missing);
  EXPECT_EQ(s.LastSystemError(), 0u);
  // Something that is there but cannot be read as a file is not missing:
  // the system says why.
  ASSERT_TRUE(OsCreateDirectory(d.File("folder.json").Data()));
  s.SetPath(d.File("folder.json"));
  EXPECT_FALSE(s.Load());
  EXPECT_EQ(s.LastLoadResult(), SettingsLoad_Unreadable);
  EXPECT_NE(s.LastSystemError(), 0u);
  // Larger than the limit counts as damaged (the file is not read).
  WriteText(d.File("big.json"), "{\"a\":\"" + std::string(2000, 'z') + "\"}");
  s.SetPath(d.File("big.json"));
  s.maxFileBytes = 1000;
  EXPECT_FALSE(s.Load());
  EXPECT_TRUE(s.LastError().IsEmpty());
  EXPECT_EQ(s.LastLoadResult(), SettingsLoad_Damaged);
}

// The whole file is the document: a zero byte after it (and whatever
// follows) makes the file unreadable instead of being cut off.
TEST(SettingsStore, ZeroByteAfterDocumentRefused) {
  TempDir d;
  VSettingsStore s;
  s.SetPath(d.File("s.json"));
  const std::string refused[] = {
      std::string("{\"a\":1}\0", 8),
      std::string("{\"a\":1}\0{\"b\":2}", 15),
      std::string("\xEF\xBB\xBF{\"a\":1} \0\0", 13),
      std::string("{\"a\":\"x\0y\"}", 11),
  };
  for (const std::string& text : refused) {
    WriteText(d.File("s.json"), text);
    EXPECT_FALSE(s.Load()) << text.size();
    EXPECT_EQ(S(s.LastError()), "parse failed");
    EXPECT_EQ(s.Count(), 0);
  }
  WriteText(d.File("s.json"), "\xEF\xBB\xBF{\"a\":1}\r\n");
  ASSERT_TRUE(s.Load());
  EXPECT_EQ(Saved(s), "{\"a\":1}");
}

TEST(SettingsStore, GettersAndDirty) {
  TempDir d;
  VSettingsStore s;
  EXPECT_TRUE(s.SetDouble("zero", 0));
  EXPECT_TRUE(s.SetDouble("half", 2.5));
  EXPECT_TRUE(s.SetBool("yes", true));
  EXPECT_TRUE(s.SetBool("no", false));
  EXPECT_FALSE(s.GetBool("zero", true));
  EXPECT_TRUE(s.GetBool("half", false));
  EXPECT_EQ(s.GetDouble("yes", 7), 1.0);
  EXPECT_EQ(s.GetDouble("no", 7), 0.0);
  EXPECT_EQ(s.GetDouble("absent", 7), 7.0);
  VString out;
  EXPECT_EQ(S(s.GetString(out, "half", nullptr)), "");
  EXPECT_FALSE(s.Save(false));
  EXPECT_EQ(S(s.LastError()), "no path");
  s.SetPath(d.File("g.json"));
  EXPECT_TRUE(s.Save(false));
  EXPECT_FALSE(s.IsDirty());
  EXPECT_TRUE(DeleteFilePath(d.File("g.json")));
  EXPECT_TRUE(s.Save(false));  // unchanged: nothing written
  EXPECT_FALSE(PathExists(d.File("g.json")));
  VSettingsStore e;
  e.Clear();
  EXPECT_FALSE(e.IsDirty());
  s.Clear();
  EXPECT_TRUE(s.IsDirty());
  // Saving into a folder that does not exist fails and keeps the store dirty.
  EXPECT_TRUE(s.SetBool("x", true));
  s.SetPath(PathJoin(d.File("nofolder"), VString("x.json")));
  EXPECT_FALSE(s.Save(true));
  EXPECT_EQ(S(s.LastError()), "write failed");
  EXPECT_TRUE(s.IsDirty());
}

TEST(SettingsStore, Escaping) {
  VSettingsStore s;
  EXPECT_TRUE(s.SetString("k\"", VString("q\" b\\ n\n r\r t\t \x01 \x7f \xc3\xa9")));
  EXPECT_EQ(Saved(s), "{\"k\\\"\":\"q\\\" b\\\\ n\\n r\\r t\\t \\u0001 \x7f \xc3\xa9\"}");
  VString out;
  EXPECT_EQ(S(JsonEscapeString(out, VString("\x1f"))), "\\u001f");
  TempDir d;
  s.SetPath(d.File("e.json"));
  ASSERT_TRUE(s.Save(true));
  VSettingsStore r;
  r.SetPath(d.File("e.json"));
  ASSERT_TRUE(r.Load());
  EXPECT_EQ(S(r.GetString(out, "k\"", nullptr)), "q\" b\\ n\n r\r t\t \x01 \x7f \xc3\xa9");
}

TEST(SettingsStore, CrashReporterInstalledOnce) {
  TempDir d;
  ASSERT_TRUE(SetDataDirOverride(d.path.Data()));
  // Never while the self-test folder is set.
  VString selftest = MakeSelfTestDataDir("settings");
  ASSERT_FALSE(selftest.IsEmpty());
  VSettingsStore a;
  a.SetPath(PathJoin(PathJoin(selftest, VString("TAVRIX")), VString("prefs.json")));
  EXPECT_FALSE(TACrash::IsInstalled());
  EXPECT_TRUE(RemoveSelfTestDataDir());
  ASSERT_TRUE(SetDataDirOverride(d.path.Data()));
  // A folder that does not qualify.
  VSettingsStore b;
  b.SetPath(PathJoin(d.File(".tavrix"), VString("pins.json")));
  EXPECT_FALSE(TACrash::IsInstalled());
  VSettingsStore c;
  c.SetPath(PathJoin(d.File("TAVRIX"), VString("prefs.json")));
  EXPECT_TRUE(TACrash::IsInstalled());
  EXPECT_STREQ(TACrash::AppName(), "TAVRIX");
  EXPECT_TRUE(IsDirectory(PathJoin(d.File("TAVRIX"), VString("crashes"))));
  VSettingsStore e;
  e.SetPath(PathJoin(d.File("TAVRIX_Config"), VString("prefs.json")));
  EXPECT_STREQ(TACrash::AppName(), "TAVRIX");
  EXPECT_FALSE(PathExists(d.File("TAVRIX_Config")));
  (void)SetDataDirOverride(nullptr);  // clearing it cannot fail
}

}  // namespace
