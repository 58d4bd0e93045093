#include <gtest/gtest.h>

#include <string>

#include "VFile.h"
#include "VNCBookmarks.h"
#include "VOsLayer.h"
#include "VSecretFile.h"
#include "VSettingsStore.h"

using tavrix::Bookmark;
using tavrix::BookmarkStore;
using tavrix::UiPrefs;
using velmo::VBytes;
using velmo::VString;

namespace {

std::string S(const VString& s) { return std::string(s.Data(), (size_t)s.Length()); }
VString V(const std::string& s) { return VString(s.c_str(), (int)s.size()); }

// A fresh configuration folder (and, on Linux, a fresh per-user secret key).
class Bookmarks : public ::testing::Test {
 protected:
  void SetUp() override {
    uint32_t r = 0;
    (void)velmo::OsRandomFill(&r, 4);  // a zero still makes a usable name
    dir_ = S(velmo::GetTempDir()) + "tavrix-bm-" + std::to_string(r);
    ASSERT_TRUE(velmo::EnsureDirectory(V(dir_)));
    velmo::SecretTestSetKeyDir((dir_ + "/key").c_str());
  }
  void TearDown() override {
    RemoveAll();
    velmo::SecretTestSetKeyDir(nullptr);
  }
  void RemoveAll() {
    for (const std::string& f : Files()) (void)velmo::DeleteFilePath(V(dir_ + "/" + f));  // best-effort cleanup
    (void)velmo::DeleteFilePath(V(dir_ + "/key/secret.key"));  // best-effort cleanup
    (void)velmo::RemoveDirectoryPath(V(dir_ + "/key"));  // best-effort cleanup
    (void)velmo::RemoveDirectoryPath(V(dir_));  // best-effort cleanup
  }
  // Names of the files the store may have written.
  std::vector<std::string> Files() {
    std::vector<std::string> names = {"tavrix_bookmarks.json", "tavrix_bookmarks.json.bad",
                                      "tavrix_bookmarks.json.old", "tavrix_ui_prefs.json",
                                      "tavrix_ui_prefs.json.old"};
    for (int i = 0; i < 80; i++) names.push_back("vnc_sec_bm_" + std::to_string(i) + ".bin");
    for (const char* n : {"vnc_sec_bm-2E1.bin", "vnc_sec_bm_1-2F-2E-2E-2Fx.bin", "vnc_sec_mine.bin"})
      names.push_back(n);
    return names;
  }
  std::string P(const std::string& name) { return dir_ + "/" + name; }
  bool Exists(const std::string& name) { return velmo::PathExists(V(P(name))); }
  std::string Raw(const std::string& name) {
    VBytes b = velmo::ReadFileAll(V(P(name)));
    return std::string((const char*)b.Data(), b.Size());
  }
  void PutJson(const std::string& text) {
    ASSERT_TRUE(velmo::WriteFileAtomic(V(P("tavrix_bookmarks.json")), text.data(), (uint32_t)text.size(), 0));
  }
  // A store of its own reading the folder, as a restart does.
  void Reload(BookmarkStore& s) {
    s.SetPath(V(dir_));
    (void)s.Load();  // a missing file leaves the list empty
  }
  static Bookmark Host(const char* host, int port, const char* user, const char* password) {
    Bookmark b;
    b.host = host;
    b.port = port;
    b.username = user;
    b.password = password;
    return b;
  }
  std::string dir_;
};

TEST_F(Bookmarks, LoadRulesFromHandWrittenFiles) {
  struct Case {
    const char* json;
    int count;
    int nextSeq;
    const char* firstId;
    int firstPort;
    int firstDepth;
    const char* firstName;
  } cases[] = {
      // count above 32 loads 32; the missing id gets bm_<nextSeq>.
      {nullptr, 32, 0, "bm_1", 5900, 32, "macOS Screen Sharing"},
      {R"j({"count": -3, "bm.0.host": "x"})j", 0, 1, nullptr, 0, 0, nullptr},
      {R"j({"nextSeq": 2, "count": 2, "bm.0.id": "bm_7", "bm.1.id": "bm_3", "bm.0.port": 0, "bm.0.colorDepth": 24})j",
       2, 8, "bm_7", 5900, 32, "macOS Screen Sharing"},
      {R"j({"count": 1, "bm.0.id": "a", "bm.0.port": 65536, "bm.0.colorDepth": 16, "bm.0.host": "h",
           "bm.0.name": "MacBook Pro (局域网 ARD)"})j",
       1, 1, "a", 5900, 16, "h"},
      {R"j({"count": 1, "bm.0.id": "a", "bm.0.port": 65535, "bm.0.name": "Mac mini 构建机 (VNC 密码)"})j", 1, 1, "a",
       65535, 32, "127.0.0.1"},
      // Legacy samples take no slot.
      {R"j({"count": 3, "bm.0.id": "bm_mac_lan", "bm.0.host": "192.168.1.100", "bm.1.id": "bm_mac_mini",
           "bm.1.host": "192.168.1.101", "bm.2.id": "bm_mac_lan", "bm.2.host": "10.0.0.1"})j",
       1, 1, "bm_mac_lan", 5900, 32, "macOS Screen Sharing"},
      {R"j({"count": 1e300, "nextSeq": -1e300})j", 32, 33, "bm_1", 5900, 32, "macOS Screen Sharing"},
  };
  for (const Case& c : cases) {
    std::string json;
    if (c.json) {
      json = c.json;
    } else {
      json = R"j({"count": 40)j";
      for (int i = 0; i < 40; i++) json += ", \"bm." + std::to_string(i) + ".host\": \"10.0.0." + std::to_string(i) + "\"";
      json += "}";
    }
    PutJson(json);
    BookmarkStore s;
    s.SetPath(V(dir_));
    ASSERT_TRUE(s.Load()) << json;
    EXPECT_EQ(s.Count(), c.count) << json;
    if (c.nextSeq) {
      EXPECT_EQ(s.nextSeq, c.nextSeq) << json;
    }
    if (c.firstId) {
      EXPECT_EQ(S(s.Get(0)->id), c.firstId) << json;
      EXPECT_EQ(s.Get(0)->port, c.firstPort) << json;
      EXPECT_EQ(s.Get(0)->colorDepth, c.firstDepth) << json;
      EXPECT_EQ(S(s.Get(0)->name), c.firstName) << json;
    }
    EXPECT_EQ(s.Get(c.count), nullptr);
    EXPECT_EQ(s.Get(-1), nullptr);
  }
}

TEST_F(Bookmarks, FreshIdIsWrittenBackAndSequenceStaysAheadOfIds) {
  PutJson(R"j({"nextSeq": 5, "count": 2, "bm.0.host": "a", "bm.1.id": "bm_9", "bm.1.host": "b"})j");
  BookmarkStore s;
  Reload(s);
  EXPECT_EQ(S(s.Get(0)->id), "bm_5");
  EXPECT_EQ(s.nextSeq, 10);
  ASSERT_TRUE(s.Save());
  EXPECT_NE(Raw("tavrix_bookmarks.json").find("\"bm_5\""), std::string::npos);
  // Upserting an id with a larger number raises the sequence past it.
  Bookmark b = Host("c", 1, "", "");
  b.id = "bm_41";
  s.Upsert(b);
  EXPECT_EQ(s.nextSeq, 42);
  Bookmark fresh = Host("d", 1, "", "");
  EXPECT_EQ(s.Upsert(fresh), 3);
  EXPECT_EQ(S(s.Get(3)->id), "bm_42");
  EXPECT_EQ(S(s.Get(3)->name), "d");
  Bookmark nameless = Host("", 1, "u", "");
  EXPECT_EQ(s.Upsert(nameless), 4);
  EXPECT_EQ(S(s.Get(4)->name), "macOS Host");
}

TEST_F(Bookmarks, UpsertMatchesByIdThenByEndpointAndKeepsTheStoredId) {
  BookmarkStore s;
  s.SetPath(V(dir_));
  EXPECT_EQ(s.Upsert(Host("h1", 5900, "u", "p1")), 0);
  EXPECT_EQ(s.Upsert(Host("h2", 5900, "u", "p2")), 1);
  // Same host, port and user under a new id: row 1 is overwritten, id kept.
  Bookmark b = Host("h2", 5900, "u", "new");
  b.id = "other";
  b.name = "renamed";
  EXPECT_EQ(s.Upsert(b), 1);
  EXPECT_EQ(s.Count(), 2);
  EXPECT_EQ(S(s.Get(1)->id), "bm_2");
  EXPECT_EQ(S(s.Get(1)->name), "renamed");
  EXPECT_EQ(S(s.Get(1)->password), "new");
  // Same id, different endpoint: overwritten in place.
  Bookmark c = Host("moved", 1234, "", "");
  c.id = "bm_1";
  EXPECT_EQ(s.Upsert(c), 0);
  EXPECT_EQ(S(s.Get(0)->host), "moved");
  // Different port: a new row.
  EXPECT_EQ(s.Upsert(Host("h2", 5901, "u", "")), 2);
}

TEST_F(Bookmarks, FullListEvictsTheLastRowAndItsPasswordFile) {
  BookmarkStore s;
  s.SetPath(V(dir_));
  for (int i = 0; i < 32; i++) s.Upsert(Host(("10.0.0." + std::to_string(i)).c_str(), 5900, "u", "pw"));
  ASSERT_TRUE(s.Save());
  ASSERT_TRUE(Exists("vnc_sec_bm_32.bin"));
  EXPECT_EQ(s.Upsert(Host("10.9.9.9", 5900, "u", "")), 31);
  EXPECT_EQ(s.Count(), 32);
  EXPECT_FALSE(Exists("vnc_sec_bm_32.bin"));
  EXPECT_EQ(S(s.Get(31)->host), "10.9.9.9");
  EXPECT_EQ(S(s.Get(31)->id), "bm_33");
}

TEST_F(Bookmarks, ThirtyTwoHostsRoundTripWithPasswordsOutsideTheJson) {
  BookmarkStore s;
  s.SetPath(V(dir_));
  for (int i = 0; i < 32; i++) {
    Bookmark b = Host(("host-" + std::to_string(i) + ".example").c_str(), 5900 + i, ("user" + std::to_string(i)).c_str(),
                      ("Sekr\xc3\xabt-" + std::to_string(i)).c_str());
    b.name = ("Name " + std::to_string(i)).c_str();
    b.authPref = i % 2 ? 30 : 100;
    b.colorDepth = i % 2 ? 16 : 32;
    b.keyMapMode = i % 2;
    b.viewOnly = i % 3 == 0;
    b.scaleToFit = i % 4 != 0;
    b.allowUnencryptedRdp = i % 5 == 0;
    b.sshJumpHost = "jump";
    b.sshJumpPort = 2200 + i;
    b.sshJumpUser = "ju";
    s.Upsert(b);
  }
  ASSERT_TRUE(s.Save());
  const std::string json = Raw("tavrix_bookmarks.json");
  EXPECT_EQ(json.find("Sekr"), std::string::npos);
  BookmarkStore t;
  Reload(t);
  ASSERT_EQ(t.Count(), 32);
  for (int i = 0; i < 32; i++) {
    const Bookmark& a = *s.Get(i);
    const Bookmark& b = *t.Get(i);
    EXPECT_TRUE(a.id == b.id && a.name == b.name && a.host == b.host && a.username == b.username &&
                a.password == b.password && a.sshJumpHost == b.sshJumpHost && a.sshJumpUser == b.sshJumpUser)
        << i;
    EXPECT_EQ(a.port, b.port);
    EXPECT_EQ(a.authPref, b.authPref);
    EXPECT_EQ(a.colorDepth, b.colorDepth);
    EXPECT_EQ(a.keyMapMode, b.keyMapMode);
    EXPECT_EQ(a.viewOnly, b.viewOnly);
    EXPECT_EQ(a.scaleToFit, b.scaleToFit);
    EXPECT_EQ(a.allowUnencryptedRdp, b.allowUnencryptedRdp);
    EXPECT_EQ(a.sshJumpPort, b.sshJumpPort);
  }
  EXPECT_EQ(t.nextSeq, 33);
  // The password file holds neither the UTF-8 nor the UTF-16LE bytes.
  const std::string secret = Raw("vnc_sec_bm_1.bin");
  ASSERT_FALSE(secret.empty());
  EXPECT_EQ(secret.find("Sekr"), std::string::npos);
  EXPECT_EQ(secret.find(std::string("S\0e\0k\0r\0", 8)), std::string::npos);
}

TEST_F(Bookmarks, PasswordFilesFollowThePassword) {
  BookmarkStore s;
  s.SetPath(V(dir_));
  s.Upsert(Host("a", 1, "", "pw"));
  s.Upsert(Host("b", 2, "", "pw2"));
  ASSERT_TRUE(s.Save());
  EXPECT_TRUE(Exists("vnc_sec_bm_1.bin"));
  s.Get(0)->password.Wipe();
  ASSERT_TRUE(s.Save());
  EXPECT_FALSE(Exists("vnc_sec_bm_1.bin"));
  // Remove deletes the file and moves the rest up with their passwords.
  EXPECT_TRUE(s.Remove(0));
  EXPECT_FALSE(s.Remove(1));
  EXPECT_EQ(s.Count(), 1);
  EXPECT_EQ(S(s.Get(0)->password), "pw2");
  EXPECT_TRUE(s.Remove(0));
  EXPECT_FALSE(Exists("vnc_sec_bm_2.bin"));
  EXPECT_EQ(s.Count(), 0);
}

// A password file that cannot be written or removed fails the save: the
// hosts on disk would not be the hosts the user saw saved.
TEST_F(Bookmarks, SaveFailsWhenAPasswordFileCannotBeWrittenOrRemoved) {
  const std::string blocker = P("vnc_sec_bm_1.bin");
  const std::string inner = blocker + "/keep";
  for (const char* password : {"pw", ""}) {
    SCOPED_TRACE(password[0] ? "write" : "remove");
    ASSERT_TRUE(velmo::DeleteSecretFile(blocker.c_str()));  // the file the last pass saved
    BookmarkStore s;
    s.SetPath(V(dir_));
    s.Upsert(Host("a", 1, "", password));
    // A folder that is not empty under the file's name: nothing renames a
    // file over it or deletes it as a file.
    ASSERT_TRUE(velmo::EnsureDirectory(V(blocker)));
    ASSERT_TRUE(velmo::WriteFileAtomic(V(inner), "x", 1, 0));
    EXPECT_FALSE(s.Save());
    EXPECT_TRUE(velmo::DeleteFilePath(V(inner)));
    EXPECT_TRUE(velmo::RemoveDirectoryPath(V(blocker)));
    EXPECT_TRUE(s.Save());
  }
}

TEST_F(Bookmarks, PasswordFileNamesNeverCollideOrLeaveTheFolder) {
  BookmarkStore s;
  EXPECT_EQ(S(s.PasswordFilePath(VString("bm_1"))), "");  // no folder yet
  s.SetPath(V(dir_));
  EXPECT_EQ(S(s.PasswordFilePath(VString(""))), "");
  struct {
    const char* id;
    const char* file;
  } rows[] = {{"bm_1", "vnc_sec_bm_1.bin"},
              {"bm.1", "vnc_sec_bm-2E1.bin"},
              {"bm_1/../x", "vnc_sec_bm_1-2F-2E-2E-2Fx.bin"},
              {"a\\b", "vnc_sec_a-5Cb.bin"},
              {"\xe4\xb8\xad", "vnc_sec_-E4-B8-AD.bin"}};
  for (const auto& r : rows) EXPECT_EQ(S(s.PasswordFilePath(VString(r.id))), P(r.file)) << r.id;
  // bm.1 and bm_1 keep separate passwords.
  Bookmark a = Host("a", 1, "", "first");
  a.id = "bm.1";
  Bookmark b = Host("b", 1, "", "second");
  b.id = "bm_1";
  s.Upsert(a);
  s.Upsert(b);
  ASSERT_TRUE(s.Save());
  BookmarkStore t;
  Reload(t);
  ASSERT_EQ(t.Count(), 2);
  EXPECT_EQ(S(t.Get(0)->password), "first");
  EXPECT_EQ(S(t.Get(1)->password), "second");
}

TEST_F(Bookmarks, UnreadableFileIsMovedAsideBeforeAnythingOverwritesIt) {
  PutJson("{\"count\": 1, \"bm.0.host\": ");
  BookmarkStore s;
  s.SetPath(V(dir_));
  EXPECT_FALSE(s.Load());
  EXPECT_EQ(s.Count(), 0);
  EXPECT_FALSE(Exists("tavrix_bookmarks.json"));
  EXPECT_EQ(Raw("tavrix_bookmarks.json.bad"), "{\"count\": 1, \"bm.0.host\": ");
  ASSERT_TRUE(s.Save());
  EXPECT_EQ(Raw("tavrix_bookmarks.json.bad"), "{\"count\": 1, \"bm.0.host\": ");
  // A missing file is simply an empty list.
  BookmarkStore t;
  t.SetPath(V(dir_ + "/none"));
  EXPECT_FALSE(t.Load());
  EXPECT_FALSE(velmo::PathExists(V(dir_ + "/none/tavrix_bookmarks.json.bad")));
  (void)velmo::RemoveDirectoryPath(V(dir_ + "/none"));  // best-effort cleanup
}

TEST_F(Bookmarks, CopiesNeverShareThePassword) {
  Bookmark a = Host("h", 1, "", "secret");
  Bookmark b = a;
  EXPECT_NE(a.password.Data(), b.password.Data());
  b.password.Wipe();
  EXPECT_EQ(S(a.password), "secret");
  Bookmark c;
  c = a;
  EXPECT_NE(a.password.Data(), c.password.Data());
  EXPECT_TRUE(c.password == a.password);
}

TEST_F(Bookmarks, UiPrefsDefaultsClampsAndExactlyFiveKeys) {
  UiPrefs p;
  p.isDark = false;
  EXPECT_FALSE(tavrix::LoadUiPrefs(VString(), p));
  EXPECT_TRUE(p.isDark);
  EXPECT_FALSE(tavrix::SaveUiPrefs(VString(), p));
  EXPECT_FALSE(tavrix::LoadUiPrefs(V(dir_), p));
  EXPECT_EQ(p.winWidth, 1320);
  EXPECT_EQ(p.winHeight, 820);
  const std::string extra = R"j({"isDark": false, "sidebarVisible": false, "winWidth": 100000, "winHeight": 12, "x": 1})j";
  ASSERT_TRUE(velmo::WriteFileAtomic(V(P("tavrix_ui_prefs.json")), extra.data(), (uint32_t)extra.size(), 0));
  ASSERT_TRUE(tavrix::LoadUiPrefs(V(dir_), p));
  EXPECT_FALSE(p.isDark);
  EXPECT_FALSE(p.sidebarVisible);
  EXPECT_TRUE(p.autoReconnect);
  EXPECT_EQ(p.winWidth, 3840);
  EXPECT_EQ(p.winHeight, 640);
  p.winWidth = 1000;
  p.winHeight = 700;
  ASSERT_TRUE(tavrix::SaveUiPrefs(V(dir_), p));
  velmo::VSettingsStore check;
  check.SetPath(V(P("tavrix_ui_prefs.json")));
  ASSERT_TRUE(check.Load());
  EXPECT_EQ(check.Count(), 5);
  EXPECT_EQ(check.GetDouble("winWidth", 0), 1000);
  EXPECT_EQ(check.GetDouble("winHeight", 0), 700);
  EXPECT_EQ(check.Find("x"), nullptr);
}

}  // namespace
