#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "AsUnprivileged.h"
#include "TestPaths.h"
#include "TestProcess.h"
#include "TestThread.h"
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

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// What another program or user does to the viewers' files: a hosts file
// that cannot be read (its mode on Linux) and a lock file that cannot be
// opened (a link at its name on Linux); on Windows a handle to either that
// shares nothing, as a backup or sync tool holds one (the read-only
// attribute would not stop a test run as root under wine). Each is undone
// by its End call or when the object goes.
struct OutsideHold {
  std::string unreadable, lock;
#ifdef _WIN32
  HANDLE held = INVALID_HANDLE_VALUE;
  HANDLE lockHeld = INVALID_HANDLE_VALUE;
#endif
  ~OutsideHold() {
    EndUnreadable();
    EndLockUnopenable();
  }
  bool MakeUnreadable(const std::string& path) {
    unreadable = path;
#ifdef _WIN32
    held = CreateFileW(reinterpret_cast<const wchar_t*>(V(path).ToWide().Data()), GENERIC_READ, 0, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return held != INVALID_HANDLE_VALUE;
#else
    return chmod(path.c_str(), 0) == 0;
#endif
  }
  void EndUnreadable() {
    if (unreadable.empty()) return;
#ifdef _WIN32
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    held = INVALID_HANDLE_VALUE;
#else
    EXPECT_EQ(chmod(unreadable.c_str(), 0600), 0);
#endif
    unreadable.clear();
  }
  bool MakeLockUnopenable(const std::string& path) {
    lock = path;
#ifdef _WIN32
    lockHeld = CreateFileW(reinterpret_cast<const wchar_t*>(V(path).ToWide().Data()), GENERIC_READ, 0, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return lockHeld != INVALID_HANDLE_VALUE;
#else
    (void)unlink(path.c_str());  // the lock file of the saves so far
    return symlink((path + ".nowhere").c_str(), path.c_str()) == 0;
#endif
  }
  void EndLockUnopenable() {
    if (lock.empty()) return;
#ifdef _WIN32
    if (lockHeld != INVALID_HANDLE_VALUE) CloseHandle(lockHeld);
    lockHeld = INVALID_HANDLE_VALUE;
#else
    EXPECT_EQ(unlink(lock.c_str()), 0);
#endif
    lock.clear();
  }
};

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
                                      "tavrix_ui_prefs.json.old", "tavrix_bookmarks.lock", "go"};
    for (int i = 0; i < 200; i++) names.push_back("vnc_sec_bm_" + std::to_string(i) + ".bin");
    for (const char* n : {"vnc_sec_bm-2E1.bin", "vnc_sec_bm_1-2F-2E-2E-2Fx.bin", "vnc_sec_mine.bin"})
      names.push_back(n);
    return names;
  }
  std::string P(const std::string& name) { return dir_ + "/" + name; }
  // Every file of the folder but the lock file, with its bytes; a file that
  // cannot be opened as "(unreadable)".
  std::map<std::string, std::string> Contents() {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(dir_), ec)) {
      const std::string name = entry.path().filename().string();
      if (name == "tavrix_bookmarks.lock" || !entry.is_regular_file(ec)) continue;
      velmo::VFile f;
      out[name] = f.OpenRead(V(P(name))) ? Raw(name) : "(unreadable)";
    }
    return out;
  }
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
  // A new host takes its id when it is saved.
  EXPECT_EQ(S(s.Get(3)->id), "");
  ASSERT_TRUE(s.Save());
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
  ASSERT_TRUE(s.Save());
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
  EXPECT_EQ(S(s.Get(31)->host), "10.9.9.9");
  // The evicted row's password file goes with the save that leaves it out.
  EXPECT_TRUE(Exists("vnc_sec_bm_32.bin"));
  ASSERT_TRUE(s.Save());
  EXPECT_FALSE(Exists("vnc_sec_bm_32.bin"));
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
  // Cleared in the form and saved: the file goes.
  Bookmark cleared = *s.Get(0);
  cleared.password.Wipe();
  s.Upsert(cleared);
  ASSERT_TRUE(s.Save());
  EXPECT_FALSE(Exists("vnc_sec_bm_1.bin"));
  // Remove moves the rest up with their passwords; the file goes with the
  // save that leaves the host out.
  EXPECT_TRUE(s.Remove(0));
  EXPECT_FALSE(s.Remove(1));
  EXPECT_EQ(s.Count(), 1);
  EXPECT_EQ(S(s.Get(0)->password), "pw2");
  EXPECT_TRUE(s.Remove(0));
  EXPECT_EQ(s.Count(), 0);
  EXPECT_TRUE(Exists("vnc_sec_bm_2.bin"));
  ASSERT_TRUE(s.Save());
  EXPECT_FALSE(Exists("vnc_sec_bm_2.bin"));
}

// A password file that cannot be written or removed fails the save: the
// hosts on disk would not be the hosts the user saw saved.
TEST_F(Bookmarks, SaveFailsWhenAPasswordFileCannotBeWrittenOrRemoved) {
  const std::string blocker = P("vnc_sec_bm_1.bin");
  const std::string inner = blocker + "/keep";
  for (const char* password : {"pw", ""}) {
    SCOPED_TRACE(password[0] ? "write" : "remove");
    ASSERT_TRUE(velmo::DeleteSecretFile(blocker.c_str()));  // the file the last pass saved
    (void)velmo::DeleteFilePath(V(P("tavrix_bookmarks.json")));  // each pass starts afresh
    BookmarkStore s;
    s.SetPath(V(dir_));
    // Saved first with the other password, so that the save below changes it.
    s.Upsert(Host("a", 1, "", password[0] ? "" : "old"));
    ASSERT_TRUE(s.Save());
    ASSERT_EQ(S(s.Get(0)->id), "bm_1");
    ASSERT_TRUE(velmo::DeleteSecretFile(blocker.c_str()));
    Bookmark b = *s.Get(0);
    b.password = password;
    s.Upsert(b);
    // A folder that is not empty under the file's name: nothing renames a
    // file over it or deletes it as a file.
    ASSERT_TRUE(velmo::EnsureDirectory(V(blocker)));
    ASSERT_TRUE(velmo::WriteFileAtomic(V(inner), "x", 1, 0));
    EXPECT_FALSE(s.Save());
    EXPECT_EQ(S(s.lastFailure.path), blocker);
    EXPECT_TRUE(velmo::DeleteFilePath(V(inner)));
    EXPECT_TRUE(velmo::RemoveDirectoryPath(V(blocker)));
    // The change is still to be written: the next save does it.
    EXPECT_TRUE(s.Save());
    EXPECT_EQ(Exists("vnc_sec_bm_1.bin"), password[0] != 0);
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

// Two viewers open at once on one folder, as two store objects: each save
// merges with what the other wrote. Every step that changes the list saves,
// as the commands do. A save that fails (a hosts file or lock file that
// cannot be used, a lock another holds) says why, and leaves the hosts file
// and every password file as they were; the file another viewer could not
// read is never replaced. A full list gives up its last row for a host that
// joins and says which.
TEST_F(Bookmarks, TwoViewersSavingInTurnKeepEachOthersHosts) {
  struct Step {
    char who;         // 'A' or 'B'; '-' for what happens outside the viewers
    char op;          // L load, A add, P set password, N rename, R remove, S save only, M add
                      // several ("<host><i>" for i below arg, password "p-<host><i>");
                      // H a third party takes the lock, h lets it go; U the hosts file
                      // cannot be read, u again can; K the lock file cannot be opened, k can
    const char* host = nullptr;
    const char* arg = nullptr;  // the password (A, P), the name (N) or the count (M)
    // The save must fail with this text; null: it must succeed. {hosts} and
    // {lock} stand for the files' paths, "*" for the system's reason.
    const char* fails = nullptr;
    // The same for the load's notice (L) or the notice of a save that
    // succeeded.
    const char* says = nullptr;
  };
  // The failure of a save that waited for the lock in vain.
  static constexpr const char* kBusy = "主机配置保存失败 (另一个窗口一直占用着锁文件): {lock}";
  struct Case {
    const char* name;
    const char* file;  // the hosts file before the viewers start; null: none
    std::vector<Step> steps;
    // After the last step, as a third viewer loads it: "host=password/name"
    // for each host ("/name" only where it differs from the host); "<h>*<n>"
    // stands for the hosts <h>0 to <h><n-1> with their passwords p-<h><i>.
    std::string expected;
  } cases[] = {
      {"add/add/add", nullptr,
       {{'A', 'L'}, {'B', 'L'}, {'A', 'A', "10.0.0.1", "pass-a"}, {'B', 'A', "10.0.0.2", "pass-b"},
        {'A', 'A', "10.0.0.3", "pass-c"}},
       "10.0.0.1=pass-a 10.0.0.2=pass-b 10.0.0.3=pass-c"},
      {"add/remove", nullptr,
       {{'A', 'L'}, {'A', 'A', "x", "px"}, {'A', 'A', "y", "py"}, {'B', 'L'}, {'A', 'R', "x"}, {'B', 'A', "z", "pz"}},
       "y=py z=pz"},
      {"remove/add", nullptr,
       {{'A', 'L'}, {'A', 'A', "x", "px"}, {'A', 'A', "y", "py"}, {'B', 'L'}, {'B', 'A', "z", "pz"}, {'A', 'R', "x"}},
       "y=py z=pz"},
      // Changed in both: the viewer that saves its change last keeps it.
      {"remove, then change", nullptr,
       {{'A', 'L'}, {'A', 'A', "x", "px"}, {'B', 'L'}, {'B', 'R', "x"}, {'A', 'N', "x", "renamed"}},
       "x=px/renamed"},
      {"change, then remove", nullptr,
       {{'A', 'L'}, {'A', 'A', "x", "px"}, {'B', 'L'}, {'A', 'N', "x", "renamed"}, {'B', 'R', "x"}}, ""},
      {"change/change, then a save that changed nothing", nullptr,
       {{'A', 'L'}, {'A', 'A', "x", "px"}, {'B', 'L'}, {'A', 'N', "x", "one"}, {'B', 'N', "x", "two"}, {'A', 'S'}},
       "x=px/two"},
      // A viewer that still shows x without a password neither removes the
      // file the other just wrote nor keeps its stale copy.
      {"password set in one, left alone in the other", nullptr,
       {{'A', 'L'}, {'A', 'A', "x", ""}, {'B', 'L'}, {'A', 'P', "x", "pa"}, {'B', 'N', "x", "renamed"}},
       "x=pa/renamed"},
      {"password cleared in one", nullptr,
       {{'A', 'L'}, {'A', 'A', "x", "px"}, {'B', 'L'}, {'A', 'P', "x", ""}, {'B', 'A', "y", "py"}}, "x= y=py"},
      {"both add without passwords", nullptr,
       {{'A', 'L'}, {'B', 'L'}, {'A', 'A', "h1", ""}, {'B', 'A', "h2", ""}, {'A', 'A', "h3", ""}}, "h1= h2= h3="},
      // A file of an early build without ids: both viewers give the host an
      // id on reading; the one written first is the host's, never a second
      // copy of it.
      {"a file without ids", R"j({"count": 1, "bm.0.host": "old"})j",
       {{'A', 'L'}, {'B', 'L'}, {'A', 'S'}, {'B', 'A', "y", "py"}, {'A', 'A', "z", ""}}, "old=/macOS Screen Sharing y=py z="},
      // A hosts file that cannot be read is not a damaged one: no save
      // writes over it, at start the notice says so, and once it can be
      // read again the viewer that could not read it merges with it.
      {"the hosts file cannot be read", nullptr,
       {{'A', 'L'}, {'A', 'A', "x", "px"}, {'-', 'U'}, {'A', 'A', "y", "py", "主机配置文件无法读取, 主机未保存 (*): {hosts}"},
        {'B', 'L', nullptr, nullptr, nullptr, "主机配置文件无法读取, 保持原样 (*): {hosts}"},
        {'B', 'A', "z", "pz", "主机配置文件无法读取, 主机未保存 (*): {hosts}"}, {'-', 'u'}, {'B', 'S'}, {'A', 'S'}},
       "x=px y=py z=pz"},
      // A lock that cannot be taken stops the save as a busy one does.
      {"the lock file cannot be opened", nullptr,
       {{'A', 'L'}, {'A', 'A', "x", "px"}, {'B', 'L'}, {'-', 'K'}, {'B', 'R', "x", nullptr, "主机配置保存失败 (*): {lock}"},
        {'A', 'A', "y", "py", "主机配置保存失败 (*): {lock}"}, {'-', 'k'}, {'A', 'S'}, {'B', 'S'}},
       "y=py"},
      // The password file of a removed host goes with the save that leaves
      // it out, under the lock: a password the other viewer wrote for it
      // meanwhile goes too, and none goes while the save fails.
      {"remove held up by the lock, password typed meanwhile", nullptr,
       {{'A', 'L'}, {'A', 'A', "x", "px"}, {'B', 'L'}, {'-', 'H'}, {'A', 'R', "x", nullptr, kBusy}, {'-', 'h'},
        {'B', 'P', "x", "new"}, {'A', 'S'}},
       ""},
      // A password typed for a host the other viewer removed is an edit: the
      // host stays, with that password.
      {"password typed for a host removed elsewhere", nullptr,
       {{'A', 'L'}, {'A', 'A', "x", "px"}, {'B', 'L'}, {'B', 'R', "x"}, {'A', 'P', "x", "new"}}, "x=new"},
      // B's 32 rows and A's two new hosts: each host that joins B's full
      // list takes its last row (b2, then a30), whose password file goes.
      {"a full list", nullptr,
       {{'A', 'L'}, {'A', 'M', "a", "30"}, {'B', 'L'}, {'-', 'H'}, {'B', 'A', "b1", "pb1", kBusy},
        {'B', 'A', "b2", "pb2", kBusy}, {'-', 'h'}, {'A', 'A', "a30", "p-a30"}, {'A', 'A', "a31", "p-a31"},
        {'B', 'S', nullptr, nullptr, nullptr, "主机列表已满 (最多 32 台), 未保留: b2, a30"}},
       "a*30 b1=pb1 a31=p-a31"},
  };
  auto sorted = [](const std::string& list) {
    std::set<std::string> items;
    size_t at = 0;
    while (at < list.size()) {
      size_t end = list.find(' ', at);
      if (end == std::string::npos) end = list.size();
      const std::string item = list.substr(at, end - at);
      const size_t star = item.find('*');
      if (star == std::string::npos) {
        if (!item.empty()) items.insert(item);
      } else {
        const std::string h = item.substr(0, star);
        for (int i = 0; i < std::stoi(item.substr(star + 1)); i++)
          items.insert(h + std::to_string(i) + "=p-" + h + std::to_string(i));
      }
      at = end + 1;
    }
    std::string out;
    for (const std::string& i : items) out += (out.empty() ? "" : " ") + i;
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveAll();
    ASSERT_TRUE(velmo::EnsureDirectory(V(dir_)));
    // As root the viewers run as another user, for whom a file's mode
    // holds, in a folder made that user's.
#ifndef _WIN32
    if (geteuid() == 0) {
      EXPECT_EQ(chown(dir_.c_str(), 65534, 65534), 0);
    }
#endif
    testsupport::AsUnprivileged user;
#ifndef _WIN32
    EXPECT_TRUE(user.dropped || geteuid() != 0);
#endif
    if (c.file) PutJson(c.file);
    BookmarkStore a, b;
    a.SetPath(V(dir_));
    b.SetPath(V(dir_));
    a.lockWaitMs = b.lockWaitMs = 300;
    velmo::VFileLock third;
    OutsideHold hold;
    std::string heldBytes;
    for (const Step& step : c.steps) {
      SCOPED_TRACE(std::string(1, step.who) + " " + step.op + " " + (step.host ? step.host : ""));
      if (step.who == '-') {
        if (step.op == 'H') {
          ASSERT_EQ(third.Acquire(a.LockFilePath(), 0), velmo::VFileLock::Held);
        }
        if (step.op == 'h') third.Release();
        if (step.op == 'U') {
          heldBytes = Raw("tavrix_bookmarks.json");
          ASSERT_TRUE(hold.MakeUnreadable(P("tavrix_bookmarks.json")));
        }
        if (step.op == 'u') {
          hold.EndUnreadable();
          EXPECT_EQ(Raw("tavrix_bookmarks.json"), heldBytes) << "the file no viewer could read was replaced";
        }
        if (step.op == 'K') {
          ASSERT_TRUE(hold.MakeLockUnopenable(P("tavrix_bookmarks.lock")));
        }
        if (step.op == 'k') hold.EndLockUnopenable();
        continue;
      }
      BookmarkStore& s = step.who == 'A' ? a : b;
      int row = -1;
      for (int i = 0; step.host && i < s.Count(); i++)
        if (S(s.Get(i)->host) == step.host) row = i;
      // Does text read as pattern: its pieces between "*" in order, the
      // whole of it?
      auto reads = [&](const std::string& text, const char* pattern) {
        std::string p = Replaced(Replaced(pattern, "{hosts}", S(s.store.Path())), "{lock}", S(s.LockFilePath()));
        size_t at = 0, from = 0;
        for (;;) {
          const size_t star = p.find('*', from);
          const std::string piece = p.substr(from, star == std::string::npos ? std::string::npos : star - from);
          const size_t found = from == 0 ? (text.compare(0, piece.size(), piece) == 0 ? 0 : std::string::npos)
                                         : text.find(piece, at);
          if (found == std::string::npos) return false;
          at = found + piece.size();
          if (star == std::string::npos) return at == text.size();
          from = star + 1;
        }
      };
      if (step.op == 'L') {
        (void)s.Load();  // a missing file is an empty list
        if (step.says) {
          EXPECT_TRUE(reads(S(s.LoadNoticeText()), step.says)) << S(s.LoadNoticeText());
        }
        continue;
      }
      if (step.op == 'A') {
        s.Upsert(Host(step.host, 5900, "", step.arg));
      } else if (step.op == 'M') {
        for (int i = 0; i < std::stoi(step.arg); i++) {
          const std::string h = step.host + std::to_string(i);
          s.Upsert(Host(h.c_str(), 5900, "", ("p-" + h).c_str()));
        }
      } else if (step.op == 'P' || step.op == 'N') {
        ASSERT_GE(row, 0);
        Bookmark form = *s.Get(row);  // what the form shows of it
        if (step.op == 'P')
          form.password = step.arg;
        else
          form.name = step.arg;
        s.Upsert(form);
      } else if (step.op == 'R') {
        ASSERT_GE(row, 0);
        ASSERT_TRUE(s.Remove(row));
      }
      const std::map<std::string, std::string> before = Contents();
      if (!step.fails) {
        ASSERT_TRUE(s.Save()) << S(s.SaveFailureText());
        if (step.says) {
          EXPECT_TRUE(reads(S(s.SaveNoticeText()), step.says)) << S(s.SaveNoticeText());
        }
        continue;
      }
      EXPECT_FALSE(s.Save());
      EXPECT_TRUE(reads(S(s.SaveFailureText()), step.fails)) << S(s.SaveFailureText());
      // Nothing on disk changed: the hosts file and every password file.
      EXPECT_EQ(Contents(), before);
    }
    hold.EndUnreadable();
    hold.EndLockUnopenable();
    third.Release();
    BookmarkStore third_viewer;
    Reload(third_viewer);
    std::set<std::string> hosts, ids;
    for (int i = 0; i < third_viewer.Count(); i++) {
      const Bookmark& h = *third_viewer.Get(i);
      hosts.insert(S(h.host) + "=" + S(h.password) + (h.name != h.host ? "/" + S(h.name) : ""));
      EXPECT_TRUE(ids.insert(S(h.id)).second) << "two hosts share the id " << S(h.id);
    }
    std::string got;
    for (const std::string& h : hosts) got += (got.empty() ? "" : " ") + h;
    EXPECT_EQ(sorted(got), sorted(c.expected));
    // One password file per host that has a password, and no other.
    int files = 0, passwords = 0;
    for (int n = 1; n < 80; n++) files += Exists("vnc_sec_bm_" + std::to_string(n) + ".bin");
    for (int i = 0; i < third_viewer.Count(); i++) passwords += !third_viewer.Get(i)->password.IsEmpty();
    EXPECT_EQ(files, passwords);
    // The viewer that saved last shows the same hosts.
    char lastSaver = 'A';
    for (const Step& step : c.steps)
      if (step.who != '-' && step.op != 'L' && !step.fails) lastSaver = step.who;
    const BookmarkStore& last = lastSaver == 'A' ? a : b;
    ASSERT_EQ(last.Count(), third_viewer.Count());
    for (int i = 0; i < third_viewer.Count(); i++) {
      const Bookmark& h = *third_viewer.Get(i);
      bool shown = false;
      for (int j = 0; j < last.Count(); j++) {
        const Bookmark& k = last.items[j];
        shown |= k.id == h.id && k.host == h.host && k.name == h.name && k.password == h.password;
      }
      EXPECT_TRUE(shown) << S(h.host);
    }
  }
}

// Save follows the host the caller just stored through the merge, and a new
// host's id is given under the lock, after the other viewer's ids.
TEST_F(Bookmarks, SaveFollowsTheRowThroughTheMerge) {
  BookmarkStore a, b;
  Reload(a);
  Reload(b);
  a.Upsert(Host("a1", 1, "", ""));
  ASSERT_TRUE(a.Save());
  int row = b.Upsert(Host("b1", 1, "", ""));
  EXPECT_EQ(row, 0);
  EXPECT_EQ(S(b.Get(row)->id), "");
  ASSERT_TRUE(b.Save(&row));
  ASSERT_EQ(b.Count(), 2);
  ASSERT_GE(row, 0);
  EXPECT_EQ(S(b.Get(row)->host), "b1");
  EXPECT_EQ(S(b.Get(row)->id), "bm_2");
  EXPECT_EQ(b.nextSeq, 3);
  // A row that another viewer's removal takes out of the list is -1.
  ASSERT_EQ(S(b.Get(1)->host), "a1");
  ASSERT_TRUE(b.Remove(1));
  ASSERT_TRUE(b.Save());
  int gone = 0;
  ASSERT_TRUE(a.Save(&gone));
  EXPECT_EQ(gone, -1);
  EXPECT_EQ(a.Count(), 1);
  EXPECT_EQ(S(a.Get(0)->host), "b1");
}

// A hosts file damaged while a viewer runs is set aside by its next save,
// never merged into or overwritten; a lock another viewer keeps fails the
// save with a text that says so, and the list is written once it is free.
TEST_F(Bookmarks, SaveSetsADamagedFileAsideAndWaitsForTheLock) {
  BookmarkStore s;
  Reload(s);
  s.Upsert(Host("h", 1, "", "pw"));
  ASSERT_TRUE(s.Save());
  PutJson("{\"count\": 2, \"bm.0.host\": ");
  ASSERT_TRUE(s.Save());
  EXPECT_EQ(Raw("tavrix_bookmarks.json.bad"), "{\"count\": 2, \"bm.0.host\": ");
  EXPECT_NE(S(s.SaveNoticeText()).find("tavrix_bookmarks.json.bad"), std::string::npos);
  BookmarkStore t;
  Reload(t);
  ASSERT_EQ(t.Count(), 1);
  EXPECT_EQ(S(t.Get(0)->password), "pw");

  velmo::VFileLock other;
  ASSERT_EQ(other.Acquire(s.LockFilePath(), 0), velmo::VFileLock::Held);
  s.lockWaitMs = 300;
  s.Upsert(Host("h2", 1, "", ""));
  EXPECT_FALSE(s.Save());
  EXPECT_EQ(S(s.lastFailure.path), S(s.LockFilePath()));
  const std::string text = S(s.SaveFailureText());
  EXPECT_NE(text.find(S(s.LockFilePath())), std::string::npos) << text;
  EXPECT_TRUE(s.SaveNoticeText().IsEmpty());
  other.Release();
  ASSERT_TRUE(s.Save());
  Reload(t);
  EXPECT_EQ(t.Count(), 2);
}

struct SaverRun {
  std::vector<std::string> args;
  testsupport::ProcessResult result;
};

void RunSaver(void* arg) {
  SaverRun* run = static_cast<SaverRun*>(arg);
  run->result = testsupport::RunProcess(std::string(VELMO_BINARY_DIR) + "/probe_bookmark_saver", run->args);
}

// Two real processes save into one folder at once, many times: every host
// saved and not removed is there at the end, with its own password file,
// and no other file is left.
TEST_F(Bookmarks, TwoProcessesSavingAtOnceLoseNothing) {
  constexpr int kRounds = 24;
  SaverRun runs[2];
  const char* tags[2] = {"a", "b"};
  testsupport::TestThread threads[2];
  for (int i = 0; i < 2; i++) {
    runs[i].args = {dir_, dir_ + "/key", tags[i], std::to_string(kRounds)};
    ASSERT_TRUE(threads[i].Start(&RunSaver, &runs[i]));
  }
  ASSERT_TRUE(velmo::WriteFileAtomic(V(P("go")), "go", 2, 0));
  for (auto& t : threads) t.Join();
  for (int i = 0; i < 2; i++) {
    SCOPED_TRACE(tags[i]);
    ASSERT_TRUE(runs[i].result.started) << runs[i].result.startFailure;
    EXPECT_EQ(runs[i].result.exitCode, 0u) << runs[i].result.out;
    EXPECT_NE(runs[i].result.out.find("done"), std::string::npos) << runs[i].result.out;
  }
  BookmarkStore s;
  Reload(s);
  std::set<std::string> expected, got, ids;
  for (const char* tag : tags)
    for (int r = 1; r < kRounds; r += 2) expected.insert(std::string(tag) + "-" + std::to_string(r));
  for (int i = 0; i < s.Count(); i++) {
    const Bookmark& h = *s.Get(i);
    got.insert(S(h.host));
    EXPECT_EQ(S(h.password), "pw-" + S(h.host)) << S(h.host);
    EXPECT_TRUE(ids.insert(S(h.id)).second) << "two hosts share the id " << S(h.id);
  }
  EXPECT_EQ(got, expected);
  int files = 0;
  for (int n = 1; n < 200; n++) files += Exists("vnc_sec_bm_" + std::to_string(n) + ".bin");
  EXPECT_EQ(files, (int)expected.size());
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
