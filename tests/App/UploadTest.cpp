// The viewer's file upload, with a session connected to the loopback mock
// server: FileTransfer (the mock accepts and stores the file), the clipboard
// script and the size limits; and SFTP to OpenSSH's sshd with a throw-away
// user, where a first-use host key is asked about through the session
// status, pinned only on "trust", and the file's SHA-256 on disk checked.
// velmo-test-timeout: 600
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "AppTestGlobals.h"
#include "../Remote/SshTestPeer.h"
#include "MockMacServer.h"
#include "ShellCapture.h"
#include "TestPaths.h"
#include "TestThread.h"
#include "VFile.h"
#include "VGlobals.h"
#include "VNCSession.h"
#include "VOsLayer.h"
#include "VNCSessionTestServer.h"
#include "VThread.h"
#include "WireBytes.h"

using namespace velmo;
using namespace tavrix;

namespace {

std::string Str(const VString& s) { return std::string(s.Data(), size_t(s.Length())); }

template <class P>
bool WaitFor(P pred, int ms = 60000) {
  const uint64_t end = OsMonotonicMs() + uint64_t(ms);
  while (!pred()) {
    if (OsMonotonicMs() > end) return false;
    VThread::Sleep(10);
  }
  return true;
}

struct Fixture {
  MockMacServer server;
  VNCSession session;
  ~Fixture() {
    session.Disconnect();
    server.Stop();
  }
  int sshPort = 22;
  int rfbPort = 0;  // where the session connects when not the mock's own port (a relay)
  std::string user, pass;
  bool StartServer() { return server.Start(VString(""), VString("mockpw12"), 640, 400); }
  bool Connect(int sshPortIn = 22, const char* userIn = "", const char* passIn = "") {
    if (!StartServer()) return false;
    sshPort = sshPortIn;
    user = userIn;
    pass = passIn;
    return Again();
  }
  // Connects (again) to the mock server already running.
  bool Again() {
    VNCConnectRequest r;
    r.host = "127.0.0.1";
    r.port = rfbPort ? rfbPort : server.Port();
    r.sshPort = sshPort;
    r.authMode = AuthMode_VncAuth;
    r.password = "mockpw12";
    r.username = user.c_str();
    if (!session.Connect(r)) return false;
    if (!WaitFor([&] { return session.GetState() == Session_Connected; })) return false;
    // The upload logs in with these (the RFB login above used the mock's).
    VMutexLocker lock(&session.stateLock);
    session.request.username = user.c_str();
    session.request.password = pass.c_str();
    return true;
  }
  std::string Upload(const std::string& path, int mode, bool* ok) {
    VString text;
    *ok = session.RunUpload(VString(unixhost::HostPath(path).c_str()), mode, VString(), &text);
    return Str(text);
  }
};

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 7;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    v[i] = uint8_t(x >> 16);
  }
  return v;
}

// Is file (a name, not a path) a temporary file the viewer makes for an
// upload of name: ".<name>.<12 of [a-z0-9]>.tavrix-part"?
bool IsPartOf(const std::string& file, const std::string& name) {
  const std::string head = "." + name + ".", tail = ".tavrix-part";
  if (file.size() != head.size() + 12 + tail.size() || file.compare(0, head.size(), head) != 0 ||
      file.compare(file.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  for (size_t i = head.size(); i < head.size() + 12; ++i) {
    const char c = file[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// The names in folder (not below it), in byte order.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> out;
  const std::string names = unixhost::Capture({"ls", "-A", folder});
  size_t at = 0;
  while (at < names.size()) {
    size_t end = names.find('\n', at);
    if (end == std::string::npos) end = names.size();
    if (end > at) out.push_back(names.substr(at, end - at));
    at = end + 1;
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The temporary files of uploads of name in folder.
std::vector<std::string> PartFiles(const std::string& folder, const std::string& name) {
  std::vector<std::string> out;
  for (const std::string& n : Names(folder))
    if (IsPartOf(n, name)) out.push_back(folder + "/" + n);
  return out;
}

}  // namespace

TEST(Upload, MockFileTransferClipboardAndLimits) {
  NetStartup();
  const std::string dir = unixhost::TempDir("velmo-upload");
  ASSERT_FALSE(dir.empty());
  Fixture f;
  ASSERT_TRUE(f.Connect());
  const std::vector<uint8_t> data = Pattern(100000, 3);
  ASSERT_TRUE(unixhost::WriteFile(dir + "/notes.bin", std::string(data.begin(), data.end())));
  bool ok = false;
  // FileTransfer: the mock accepts the offer and stores the file.
  std::string text = f.Upload(dir + "/notes.bin", 2, &ok);
  EXPECT_TRUE(ok) << text;
  EXPECT_EQ(text, "已上传文件: notes.bin -> ~/Desktop/notes.bin (RFB FileTransfer, 100000 B)");
  VString name;
  VBytes got;
  ASSERT_TRUE(WaitFor([&] { return f.server.LastFileTransfer(&name, &got); }));
  EXPECT_EQ(Str(name), "notes.bin");
  EXPECT_EQ(std::vector<uint8_t>(got.Data(), got.Data() + got.Size()), data);
  VNCSessionStatus st;
  f.session.GetStatus(st);
  EXPECT_EQ(st.uploadPercent, 100);
  EXPECT_EQ(st.uploadsCompleted, 1);
  // An empty file: offer and end only.
  ASSERT_TRUE(unixhost::WriteFile(dir + "/empty.txt", ""));
  text = f.Upload(dir + "/empty.txt", 2, &ok);
  EXPECT_TRUE(ok) << text;
  // The clipboard takes 8 MiB, not one byte more.
  std::string eight(8388608, 'a');
  ASSERT_TRUE(unixhost::WriteFile(dir + "/eight.bin", eight));
  text = f.Upload(dir + "/eight.bin", 3, &ok);
  EXPECT_TRUE(ok) << text;
  EXPECT_EQ(text, "已通过剪贴板通道推送文件: eight.bin (8388608 B · 远端已接收或在终端粘贴即可解压至 ~/Desktop)");
  ASSERT_TRUE(unixhost::WriteFile(dir + "/eight.bin", eight + "b"));
  text = f.Upload(dir + "/eight.bin", 3, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(text, "文件超过 8 MB, 请填写 SSH/macOS 用户名以启用 SFTP 高速通道上传");
  // Automatic mode against the loopback mock uses the clipboard.
  text = f.Upload(dir + "/notes.bin", 0, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(text.rfind("已通过剪贴板通道推送文件: notes.bin", 0), 0u) << text;
  // 64 MiB is the limit for every channel.
  unixhost::Shell("truncate -s 67108865 " + unixhost::Quote(dir + "/huge.bin"));
  text = f.Upload(dir + "/huge.bin", 2, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(text, "文件大小超出单次上传上限 (64 MB)");
  // A second upload while one runs is refused.
  unixhost::Shell("truncate -s 67108864 " + unixhost::Quote(dir + "/max.bin"));
  f.session.SetFileTransferWaitForTest(10000);
  EXPECT_TRUE(f.session.StartUpload(VString(unixhost::HostPath(dir + "/max.bin").c_str()), 2, VString()));
  EXPECT_FALSE(f.session.StartUpload(VString(unixhost::HostPath(dir + "/notes.bin").c_str()), 2, VString()));
  f.session.GetStatus(st);
  if (__atomic_load_n(&f.session.uploadRunning, __ATOMIC_ACQUIRE))
    EXPECT_EQ(Str(st.statusLine), "已有文件正在上传中, 请稍候...");
  // 64 MiB through the mock: well over a minute under the sanitizers on a
  // loaded machine, so the wait is long (the program's timeout is 600 s).
  EXPECT_TRUE(WaitFor([&] { return !__atomic_load_n(&f.session.uploadRunning, __ATOMIC_ACQUIRE); }, 450000));
  f.session.GetStatus(st);
  EXPECT_EQ(Str(st.statusLine), "已上传文件: max.bin -> ~/Desktop/max.bin (RFB FileTransfer, 67108864 B)");
  unixhost::RemoveTree(dir);
}

// A session that no window registered to answer refuses an unknown host
// key at once; so does one being disconnected.
TEST(Upload, HostKeyQuestionWithoutAnAskerRefusesAtOnce) {
  VNCSession session;
  EXPECT_FALSE(session.AskHostKeyQuestion(VString("h"), VString("SHA256:x")));
  VNCSessionStatus st;
  session.GetStatus(st);
  EXPECT_FALSE(st.hostKeyQuestion);
  session.EnableHostKeyQuestions(true);
  session.Disconnect();
  EXPECT_FALSE(session.AskHostKeyQuestion(VString("h"), VString("SHA256:x")));
  session.GetStatus(st);
  EXPECT_FALSE(st.hostKeyQuestion);
}

// The viewer's home folder as this build sees it: natively a scratch folder
// set as HOME; under wine the prefix's profile folder (a fresh prefix has
// no ~/.ssh/known_hosts and no pins).
struct ViewerHome {
  std::string scratch;  // Linux path of the scratch folder (both builds)
  std::string home;     // the home folder, as this process opens it
  std::string oldHome;
  bool hadHome = false;
  bool Make() {
    scratch = unixhost::TempDir("velmo-uphome");
    if (scratch.empty()) return false;
#ifdef _WIN32
    home = Str(GetHomeDir());
#else
    const char* h = getenv("HOME");
    hadHome = h != nullptr;
    oldHome = h ? h : "";
    setenv("HOME", scratch.c_str(), 1);
    home = scratch;
#endif
    return !home.empty();
  }
  std::string PinFile() const { return home + "/.tavrix/ssh_tofu_pins.json"; }
  ~ViewerHome() {
#ifndef _WIN32
    if (hadHome)
      setenv("HOME", oldHome.c_str(), 1);
    else
      unsetenv("HOME");
#endif
    unixhost::RemoveTree(scratch);
  }
};

// The user at the window: answers each host-key question the session asks
// (trust or not, as set) and records what it was shown.
struct QuestionAnswerer {
  VNCSession* session = nullptr;
  std::string pattern, fingerprint;
  int questions = 0;
  bool answer = false;
  bool stop = false;
  testsupport::TestThread thread;
  void Start(VNCSession* s) {
    session = s;
    thread.Start([](void* self) { static_cast<QuestionAnswerer*>(self)->Run(); }, this);
  }
  void Run() {
    while (!__atomic_load_n(&stop, __ATOMIC_ACQUIRE)) {
      VNCSessionStatus st;
      session->GetStatus(st);
      if (st.hostKeyQuestion) {
        pattern = Str(st.hostKeyPattern);
        fingerprint = Str(st.hostKeyFingerprint);
        __atomic_add_fetch(&questions, 1, __ATOMIC_ACQ_REL);
        session->AnswerHostKeyQuestion(__atomic_load_n(&answer, __ATOMIC_ACQUIRE));
      }
      VThread::Sleep(10);
    }
  }
  int Questions() { return __atomic_load_n(&questions, __ATOMIC_ACQUIRE); }
  void SetAnswer(bool trust) { __atomic_store_n(&answer, trust, __ATOMIC_RELEASE); }
  ~QuestionAnswerer() {
    __atomic_store_n(&stop, true, __ATOMIC_RELEASE);
    thread.Join();
  }
};

// An upload on a thread of its own (the test disconnects meanwhile).
struct BackgroundUpload {
  Fixture* f = nullptr;
  std::string path, text;
  bool ok = true;
  testsupport::TestThread thread;
  void Start(Fixture* fixture, const std::string& p) {
    f = fixture;
    path = p;
    thread.Start(
        [](void* self) {
          auto* b = static_cast<BackgroundUpload*>(self);
          b->text = b->f->Upload(b->path, 1, &b->ok);
        },
        this);
  }
};

// SFTP with trust on first use, in both builds (under wine through the
// Linux shell): the question asked and refused, then trusted and pinned,
// the file's SHA-256 on disk, Desktop then Downloads, a read-only folder, a
// wrong password, and a Disconnect in the middle of a 64 MiB upload.
TEST(Upload, SftpAsksOnFirstUseAndWritesTheFile) {
  NetStartup();
  SSH_REQUIRE_PROGRAM("/usr/sbin/sshd");
  SSH_REQUIRE_PROGRAM("/usr/bin/ssh-keyscan");
  SSH_REQUIRE_ROOT();
  sshtest::HostKeys keys;
  ASSERT_TRUE(keys.Make());
  sshtest::SystemUser user;
  ASSERT_TRUE(user.Make("vupl", "Upload-Pass-3"));
  sshtest::Server server;
  ASSERT_TRUE(server.Start(keys,
                           "KbdInteractiveAuthentication no\nSubsystem sftp internal-sftp\nAllowUsers " + user.name +
                               "\n",
                           "upload"));
  ViewerHome viewerHome;
  ASSERT_TRUE(viewerHome.Make());
  const std::vector<uint8_t> data = Pattern(1048576, 9);
  const std::string local = viewerHome.scratch + "/payload.bin";
  ASSERT_TRUE(unixhost::WriteFile(local, std::string(data.begin(), data.end())));
  ASSERT_TRUE(user.As("mkdir -p ~/Desktop ~/Downloads"));
  const std::string wantPattern = "[127.0.0.1]:" + std::to_string(server.port);
  const std::string pinKey = "\"fp." + wantPattern + "\"";
  ASSERT_EQ(testsupport::ReadWholeFile(viewerHome.PinFile()).find(pinKey), std::string::npos);

  Fixture f;
  ASSERT_TRUE(f.Connect(server.port, user.name.c_str(), "Upload-Pass-3"));
  f.session.EnableHostKeyQuestions(true);
  f.session.SetHostKeyQuestionTimeoutForTest(20000);
  QuestionAnswerer user1;
  user1.Start(&f.session);
  // Refused: the refusal text, no pin, and sshd never saw a password.
  bool ok = true;
  std::string text = f.Upload(local, 1, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(user1.Questions(), 1);
  EXPECT_EQ(user1.pattern, wantPattern);
  EXPECT_EQ(text, "SSH host key not trusted: " + wantPattern + " " + user1.fingerprint);
  EXPECT_EQ(testsupport::ReadWholeFile(viewerHome.PinFile()).find(pinKey), std::string::npos);
  EXPECT_EQ(server.Log().find("Accepted password"), std::string::npos);
  EXPECT_EQ(server.Log().find("Failed password"), std::string::npos);
  // The fingerprint asked about is ssh-keygen's for the served key.
  const std::string scan = server.Keyscan("ed25519");
  ASSERT_TRUE(unixhost::WriteFile(keys.Path("scan"), scan));
  EXPECT_NE(unixhost::Capture({"ssh-keygen", "-lf", keys.Path("scan")}).find(user1.fingerprint), std::string::npos);
  // Trusted: pinned, uploaded to ~/Desktop.
  user1.SetAnswer(true);
  text = f.Upload(local, 1, &ok);
  EXPECT_TRUE(ok) << text;
  EXPECT_EQ(user1.Questions(), 2);
  EXPECT_EQ(text, "已上传文件: payload.bin -> " + user.home + "/Desktop/payload.bin (SFTP, 1048576 B)");
  EXPECT_EQ(sshtest::Sha256File(user.home + "/Desktop/payload.bin"), sshtest::Sha256File(local));
  EXPECT_NE(testsupport::ReadWholeFile(viewerHome.PinFile()).find(pinKey), std::string::npos);
  // The pin answers the next time; without a Desktop the file lands in
  // ~/Downloads.
  EXPECT_TRUE(user.As("rm -rf ~/Desktop"));
  text = f.Upload(local, 1, &ok);
  EXPECT_TRUE(ok) << text;
  EXPECT_EQ(user1.Questions(), 2);
  EXPECT_EQ(sshtest::Sha256File(user.home + "/Downloads/payload.bin"), sshtest::Sha256File(local));
  // A read-only folder and a wrong password.
  EXPECT_TRUE(user.As("mkdir -p ~/Desktop && chmod 555 ~/Desktop"));
  text = f.Upload(local, 1, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(text, "SFTP open write failed: Permission denied");
  {
    VMutexLocker lock(&f.session.stateLock);
    f.session.request.password = "wrong";
  }
  text = f.Upload(local, 1, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(text, "SSH connect/auth failed: authentication refused");
  // Disconnect mid-upload: the upload stops with "SFTP upload cancelled"
  // and leaves no cut-off file under the final name (a shorter file there
  // would pass for the whole one), nor its temporary file beside it.
  {
    VMutexLocker lock(&f.session.stateLock);
    f.session.request.password = "Upload-Pass-3";
  }
  EXPECT_TRUE(user.As("chmod 755 ~/Desktop"));
  const std::string big = viewerHome.scratch + "/big.bin";
  unixhost::Shell("head -c 67108864 /dev/urandom > " + unixhost::Quote(big));
  BackgroundUpload upload;
  upload.Start(&f, big);
  EXPECT_TRUE(WaitFor([&] {
    VNCSessionStatus s;
    f.session.GetStatus(s);
    return s.uploadPercent >= 11;
  }));
  EXPECT_EQ(PartFiles(user.home + "/Desktop", "big.bin").size(), 1u);
  EXPECT_FALSE(unixhost::FileExists(user.home + "/Desktop/big.bin"));
  f.session.Disconnect();
  upload.thread.Join();
  EXPECT_FALSE(upload.ok);
  EXPECT_EQ(upload.text, "SFTP upload cancelled");
  EXPECT_FALSE(unixhost::FileExists(user.home + "/Desktop/big.bin"));
  EXPECT_EQ(Names(user.home + "/Desktop"), std::vector<std::string>());
  unixhost::RemoveTree(keys.dir);
}

namespace {

// A file under the viewer's home folder, written through the framework (the
// home folder is a Windows path under wine).
bool WriteInHome(const char* folder, const char* name, const std::string& text) {
  const VString dir = PathJoin(GetHomeDir(), VString(folder));
  if (!IsDirectory(dir) && !EnsureDirectory(dir)) return false;
  return WriteFileAtomic(PathJoin(dir, VString(name)), text.data(), uint32_t(text.size()), 0);
}

// Afterwards the file is not there; it need not have been before.
void RemoveInHome(const char* folder, const char* name) {
  const VString path = PathJoin(PathJoin(GetHomeDir(), VString(folder)), VString(name));
  EXPECT_TRUE(DeleteFilePath(path) || !PathExists(path)) << path.Data();
}

}  // namespace

// The SSH stage against the scripted SSH server (one connection per listed
// scenario): each failure says why after the Part's text, and a host key
// is pinned only after a full exchange verified the server's signature
// with it. The user at the window always answers "trust".
TEST(Upload, SftpSshFailuresSayWhyAndPinOnlyProvenKeys) {
  SSH_REQUIRE_PROGRAM("/usr/bin/python3");
  NetStartup();
  ViewerHome viewerHome;
  ASSERT_TRUE(viewerHome.Make());
  const std::string local = viewerHome.scratch + "/small.bin";
  ASSERT_TRUE(unixhost::WriteFile(local, "twelve bytes"));
  struct Row {
    std::vector<std::string> scenarios;
    bool known;        // ~/.ssh/known_hosts holds the server's real key
    const char* text;  // what the user reads
    int questions;
    bool pinned;
  } rows[] = {
      {{"auth_fail"}, true, "SSH connect/auth failed: authentication refused", 0, false},
      {{"badmac"}, true, "SSH connect/auth failed: integrity check failed", 0, false},
      {{"hostkey_p384"}, false, "SSH connect/auth failed: no common host-key algorithm", 0, false},
      {{"qs31"}, false, "SSH connect/auth failed: malformed reply", 0, false},
      {{"hangup"}, false, "SSH connect/auth failed: connection lost", 0, false},
      {{"silent"}, false, "SSH connect/auth failed: timed out", 0, false},
      // Someone else's key with a bad signature: never a known_hosts
      // mismatch, never offered, never pinned.
      {{"badsig"}, true, "SSH host key verification failed: host-key signature check failed", 0, false},
      {{"badsig"}, false, "SSH host key verification failed: host-key signature check failed", 0, false},
      // Trusted, but the main exchange does not verify: no pin.
      {{"ok", "fetch_plain", "badsig"}, false, "SSH connect/auth failed: host-key signature check failed", 1, false},
      // Trusted and proven by the main exchange: pinned, although the
      // upload fails later.
      {{"ok", "fetch_plain", "auth_ok"}, false, "SFTP subsystem open failed", 1, true},
      // known_hosts takes the key and the login works: that one connection
      // carries on (the server takes no second one), nothing is pinned.
      {{"auth_ok"}, true, "SFTP subsystem open failed", 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.scenarios.back());
    sshtest::ScriptedPeer peer;
    ASSERT_TRUE(peer.Start("velmo-uppeer", row.scenarios)) << peer.error;
    RemoveInHome(".tavrix", "ssh_tofu_pins.json");
    if (row.known) {
      ASSERT_TRUE(WriteInHome(".ssh", "known_hosts", peer.known));
    } else {
      RemoveInHome(".ssh", "known_hosts");
    }
    Fixture f;
    ASSERT_TRUE(f.Connect(peer.port, "sshprobe", "pw-Secret"));
    f.session.EnableHostKeyQuestions(true);
    f.session.SetHostKeyQuestionTimeoutForTest(20000);
    QuestionAnswerer user;
    user.SetAnswer(true);
    user.Start(&f.session);
    bool ok = true;
    const std::string text = f.Upload(local, 1, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, row.text);
    EXPECT_EQ(user.Questions(), row.questions);
    const std::string pins = testsupport::ReadWholeFile(viewerHome.PinFile());
    const bool pinned = pins.find("\"fp.[127.0.0.1]:" + std::to_string(peer.port) + "\"") != std::string::npos;
    EXPECT_EQ(pinned, row.pinned) << pins;
  }
  // Automatic mode with a file the clipboard refuses (over 8 MiB): the
  // user reads why SFTP failed, not the clipboard's plea for a user name.
  {
    sshtest::ScriptedPeer peer;
    ASSERT_TRUE(peer.Start("velmo-uppeer", {"auth_fail"})) << peer.error;
    ASSERT_TRUE(WriteInHome(".ssh", "known_hosts", peer.known));
    const std::string nine = viewerHome.scratch + "/nine.bin";
    unixhost::Shell("truncate -s 9437184 " + unixhost::Quote(nine));
    Fixture f;
    ASSERT_TRUE(f.Connect(peer.port, "sshprobe", "pw-Secret"));
    bool ok = true;
    EXPECT_EQ(f.Upload(nine, 0, &ok), "SSH connect/auth failed: authentication refused");
    EXPECT_FALSE(ok);
  }
  RemoveInHome(".ssh", "known_hosts");
  RemoveInHome(".tavrix", "ssh_tofu_pins.json");
}

// What the tests against a throwaway sshd need: its programs, python3 for
// the scripted SFTP server and the relay, and root for the system user.
#define REQUIRE_THROWAWAY_SSHD()                     \
  do {                                               \
    SSH_REQUIRE_PROGRAM("/usr/sbin/sshd");           \
    SSH_REQUIRE_PROGRAM("/usr/bin/ssh-keyscan");     \
    SSH_REQUIRE_PROGRAM("/usr/bin/python3");         \
    SSH_REQUIRE_ROOT();                              \
  } while (0)

// tests/Remote/peers/sftp_scripted_server.py as the SFTP subsystem of a
// throwaway sshd: the script reads its scenario from dir/scenario and logs
// what it was sent under dir.
struct ScriptedSftpServer {
  sshtest::HostKeys keys;
  sshtest::SystemUser user;
  sshtest::Server server;
  std::string dir;

  bool Start(const char* userName, const char* password, const char* tempName, const char* tag,
             const char* scenario = nullptr) {
    if (!keys.Make() || !user.Make(userName, password)) return false;
    dir = unixhost::TempDir(tempName);
    if (dir.empty()) return false;
    unixhost::Shell("chmod 777 " + unixhost::Quote(dir));
    std::string root = VELMO_SOURCE_DIR;
    if (root.size() > 2 && root[1] == ':') root = root.substr(2);
    const std::string script = dir + "/sftp_scripted_server.py";
    unixhost::Shell("cp " + unixhost::Quote(root + "/tests/Remote/peers/sftp_scripted_server.py") + " " +
                    unixhost::Quote(script) + " && chmod 644 " + unixhost::Quote(script));
    if (scenario) {
      if (!unixhost::WriteFile(dir + "/scenario", scenario)) return false;
      unixhost::Shell("chmod 666 " + unixhost::Quote(dir + "/scenario"));
    }
    return server.Start(keys,
                        "KbdInteractiveAuthentication no\nSubsystem sftp /usr/bin/python3 " + script + " " + dir +
                            "\nAllowUsers " + user.name + "\n",
                        tag);
  }
  void Stop() {
    server.child.Stop();
    if (!dir.empty()) unixhost::RemoveTree(dir);
    unixhost::RemoveTree(keys.dir);
  }
};

// The SFTP stage against a scripted SFTP server run by sshd: a CLOSE that
// fails is a failed upload, every failure names its own reason (the STAT
// of the Desktop folder before each OPEN answers "No such file"), and the
// WRITE requests are pipelined.
TEST(Upload, SftpServerFailuresAreReportedTruly) {
  NetStartup();
  REQUIRE_THROWAWAY_SSHD();
  ScriptedSftpServer scripted;
  ASSERT_TRUE(scripted.Start("vupf", "Upload-Pass-5", "velmo-upscript", "upfail"));
  const std::string& dir = scripted.dir;
  sshtest::SystemUser& user = scripted.user;
  sshtest::Server& server = scripted.server;
  ViewerHome viewerHome;
  ASSERT_TRUE(viewerHome.Make());
  ASSERT_TRUE(WriteInHome(".ssh", "known_hosts", server.Keyscan()));
  const std::string local = viewerHome.scratch + "/payload.bin";
  const std::vector<uint8_t> data = Pattern(100000, 3);
  ASSERT_TRUE(unixhost::WriteFile(local, std::string(data.begin(), data.end())));
  Fixture f;
  ASSERT_TRUE(f.Connect(server.port, user.name.c_str(), "Upload-Pass-5"));
  struct Row {
    const char* scenario;
    const char* text;
  } rows[] = {
      {"close_fail", "SFTP close failed: close failed"},
      {"open_silent", "SFTP open write failed: timed out"},
      {"open_wrongid", "SFTP open write failed: reply to another request"},
      {"open_badhandle", "SFTP open write failed: malformed reply"},
      {"write_exit", "SFTP write failed: connection lost"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.scenario);
    ASSERT_TRUE(unixhost::WriteFile(dir + "/scenario", row.scenario));
    unixhost::Shell("chmod 666 " + unixhost::Quote(dir + "/scenario"));
    bool ok = true;
    const std::string text = f.Upload(local, 1, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, row.text);
    VNCSessionStatus st;
    f.session.GetStatus(st);
    EXPECT_EQ(st.uploadPercent, 0);
  }
  const std::string closeLog = unixhost::ReadFile(dir + "/log-close_fail");
  EXPECT_NE(closeLog.find("CLOSE"), std::string::npos) << closeLog;
  // The upload keeps several WRITE requests in flight: this server answers
  // none of the 100000 bytes' four requests until all four are in.
  ASSERT_TRUE(unixhost::WriteFile(dir + "/scenario", "order"));
  unixhost::Shell("chmod 666 " + unixhost::Quote(dir + "/scenario"));
  bool ok = false;
  const std::string text = f.Upload(local, 1, &ok);
  EXPECT_TRUE(ok) << text;
  EXPECT_EQ(text, "已上传文件: payload.bin -> /home/scripted/payload.bin (SFTP, 100000 B)");
  const std::string orderLog = unixhost::ReadFile(dir + "/log-order");
  EXPECT_NE(orderLog.find("ORDER ok"), std::string::npos) << orderLog;
  scripted.Stop();
  RemoveInHome(".ssh", "known_hosts");
}

namespace {

// tests/Remote/peers/tcp_link_relay.py in front of a server on 127.0.0.1:
// one "RATE:CUT[:STALL]" link per connection (the last for every later one).
struct LinkRelay {
  std::string dir;
  unixhost::Child child;
  int port = 0;
  bool Start(int target, const std::vector<std::string>& links) {
    dir = unixhost::TempDir("velmo-uprelay");
    if (dir.empty()) return false;
    std::string root = VELMO_SOURCE_DIR;
    if (root.size() > 2 && root[1] == ':') root = root.substr(2);
    std::vector<std::string> argv = {"python3", root + "/tests/Remote/peers/tcp_link_relay.py", dir,
                                     std::to_string(target)};
    argv.insert(argv.end(), links.begin(), links.end());
    if (!child.Start(argv)) return false;
    if (!WaitFor([&] { return unixhost::FileExists(dir + "/port"); })) return false;
    port = atoi(unixhost::ReadFile(dir + "/port").c_str());
    return port > 0;
  }
  std::string Log() const { return unixhost::ReadFile(dir + "/log"); }
  ~LinkRelay() {
    child.Stop();
    if (!dir.empty()) unixhost::RemoveTree(dir);
  }
};

bool UploadRunning(VNCSession& s) { return __atomic_load_n(&s.uploadRunning, __ATOMIC_ACQUIRE); }

// The scripted SFTP server's log as lines of words.
std::vector<std::vector<std::string>> LogLines(const std::string& log) {
  std::vector<std::vector<std::string>> out;
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    std::vector<std::string> words;
    size_t w = at;
    while (w < end) {
      size_t stop = log.find(' ', w);
      if (stop == std::string::npos || stop > end) stop = end;
      if (stop > w) words.push_back(log.substr(w, stop - w));
      w = stop + 1;
    }
    if (!words.empty()) out.push_back(words);
    at = end + 1;
  }
  return out;
}

// The first word after the first line that begins with request, or "".
std::string Logged(const std::string& log, const std::string& request) {
  for (const auto& words : LogLines(log))
    if (words.size() > 1 && words[0] == request) return words[1];
  return "";
}

}  // namespace

// A file of the same name on the remote stays as it was until the upload
// has fully arrived: stopped mid-way, then cut off by a link that goes
// down, it is byte for byte the same, and no temporary file is left
// beside it; the upload that completes replaces it, keeping its mode.
// A link left at a temporary name by another upload is never written
// through nor removed, and one at the target's name leads nowhere else.
// OpenSSH's internal-sftp behind relays that stall or cut a connection.
TEST(Upload, SftpReplacesTheRemoteFileOnlyWhenItIsWhole) {
  NetStartup();
  REQUIRE_THROWAWAY_SSHD();
  sshtest::HostKeys keys;
  ASSERT_TRUE(keys.Make());
  sshtest::SystemUser user;
  ASSERT_TRUE(user.Make("vupk", "Upload-Pass-7"));
  sshtest::Server server;
  ASSERT_TRUE(server.Start(keys,
                           "KbdInteractiveAuthentication no\nSubsystem sftp internal-sftp\nAllowUsers " + user.name +
                               "\n",
                           "keep"));
  // Two relays, so that which connection gets which link does not depend
  // on how many the stopped upload's clean-up made (a loaded machine can
  // make it log in afresh): the stopped upload's first connection is held
  // after 12 MiB from the client, so that the stop comes mid-way however
  // fast the machine; through the other, the first connection is cut after
  // 12 MiB, and the fresh login that removes what it left and the whole
  // upload pass.
  LinkRelay held, cutting;
  ASSERT_TRUE(held.Start(server.port, {"0:0:12582912", "0:0"}));
  ASSERT_TRUE(cutting.Start(server.port, {"0:12582912", "0:0"}));
  ViewerHome viewerHome;
  ASSERT_TRUE(viewerHome.Make());
  const std::string keyscan = server.Keyscan();
  ASSERT_TRUE(WriteInHome(".ssh", "known_hosts",
                          sshtest::MovePort(keyscan, server.port, held.port) + "\n" +
                              sshtest::MovePort(keyscan, server.port, cutting.port)));
  const std::string desktop = user.home + "/Desktop";
  const std::string target = desktop + "/keep.bin";
  ASSERT_TRUE(user.As("mkdir -p ~/Desktop && head -c 1048576 /dev/urandom > ~/Desktop/keep.bin && "
                      "chmod 750 ~/Desktop/keep.bin"));
  const std::string original = sshtest::Sha256File(target);
  ASSERT_FALSE(original.empty());
  const std::string local = viewerHome.scratch + "/keep.bin";
  unixhost::Shell("head -c 50331648 /dev/urandom > " + unixhost::Quote(local));
  // The names in the Desktop, in byte order, a line each.
  auto listing = [&] {
    std::string out;
    for (const std::string& name : Names(desktop)) out += name + "\n";
    return out;
  };

  Fixture f;
  ASSERT_TRUE(f.Connect(held.port, user.name.c_str(), "Upload-Pass-7"));
  // Stopped while the link holds the rest of the bytes; released after the
  // stop, so that the clean-up can reach the server.
  {
    BackgroundUpload upload;
    upload.Start(&f, local);
    EXPECT_TRUE(WaitFor([&] { return unixhost::FileExists(held.dir + "/stalled-0"); })) << held.Log();
    EXPECT_EQ(PartFiles(desktop, "keep.bin").size(), 1u);
    EXPECT_EQ(sshtest::Sha256File(target), original);
    f.session.Disconnect();
    ASSERT_TRUE(unixhost::WriteFile(held.dir + "/release", "1"));
    upload.thread.Join();
    EXPECT_FALSE(upload.ok);
    EXPECT_EQ(upload.text, "SFTP upload cancelled");
    EXPECT_EQ(sshtest::Sha256File(target), original);
    EXPECT_EQ(listing(), "keep.bin\n");
  }
  // The link goes down mid-way.
  f.sshPort = cutting.port;
  ASSERT_TRUE(f.Again());
  {
    bool ok = true;
    const std::string text = f.Upload(local, 1, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(text.rfind("SFTP write failed: ", 0), 0u) << text;
    EXPECT_NE(cutting.Log().find("0 12582912 cut"), std::string::npos) << cutting.Log();
    // A fresh login removed the temporary file the cut connection left.
    EXPECT_TRUE(WaitFor([&] { return cutting.Log().find("\n1 ") != std::string::npos; })) << cutting.Log();
    EXPECT_EQ(sshtest::Sha256File(target), original);
    EXPECT_EQ(listing(), "keep.bin\n");
  }
  // Whole: it replaces the file, which keeps its mode.
  {
    bool ok = false;
    const std::string text = f.Upload(local, 1, &ok);
    EXPECT_TRUE(ok) << text;
    EXPECT_EQ(text, "已上传文件: keep.bin -> " + target + " (SFTP, 50331648 B)");
    EXPECT_EQ(sshtest::Sha256File(target), sshtest::Sha256File(local));
    EXPECT_EQ(sshtest::Trim(unixhost::Capture({"stat", "-c", "%a", target})), "750");
    EXPECT_EQ(listing(), "keep.bin\n");
  }
  // A file the user may not write is not replaced either: refused as
  // opening it for writing would be.
  {
    ASSERT_TRUE(user.As("chmod 440 ~/Desktop/keep.bin"));
    const std::string before = sshtest::Sha256File(target);
    bool ok = true;
    EXPECT_EQ(f.Upload(viewerHome.scratch + "/keep.bin", 1, &ok), "SFTP open write failed: Permission denied");
    EXPECT_FALSE(ok);
    EXPECT_EQ(sshtest::Sha256File(target), before);
    EXPECT_EQ(listing(), "keep.bin\n");
  }
  // The temporary name is the upload's own: a link another upload (a
  // viewer killed mid-way, say) left at a name of that form, to a file of
  // the user's, is neither written through nor removed. A link at the
  // target's own name is replaced by the new file; the file it pointed to
  // stays as it was.
  {
    ASSERT_TRUE(user.As("chmod 640 ~/Desktop/keep.bin && printf mine > ~/notes.txt && "
                        "ln -s ~/notes.txt ~/Desktop/.keep.bin.leftover0001.tavrix-part && "
                        "printf theirs > ~/other.txt && ln -s ~/other.txt ~/Desktop/link.bin"));
    const std::string small = viewerHome.scratch + "/link.bin";
    unixhost::Shell("head -c 1048576 /dev/urandom > " + unixhost::Quote(small));
    bool ok = false;
    std::string text = f.Upload(local, 1, &ok);
    EXPECT_TRUE(ok) << text;
    EXPECT_EQ(sshtest::Sha256File(target), sshtest::Sha256File(local));
    EXPECT_EQ(unixhost::ReadFile(user.home + "/notes.txt"), "mine");
    text = f.Upload(small, 1, &ok);
    EXPECT_TRUE(ok) << text;
    EXPECT_EQ(sshtest::Trim(unixhost::Capture({"stat", "-c", "%F", desktop + "/link.bin"})), "regular file");
    EXPECT_EQ(sshtest::Sha256File(desktop + "/link.bin"), sshtest::Sha256File(small));
    EXPECT_EQ(unixhost::ReadFile(user.home + "/other.txt"), "theirs");
    EXPECT_EQ(listing(), ".keep.bin.leftover0001.tavrix-part\nkeep.bin\nlink.bin\n");
    EXPECT_EQ(sshtest::Trim(unixhost::Capture({"stat", "-c", "%F", desktop + "/.keep.bin.leftover0001.tavrix-part"})),
              "symbolic link");
  }
  RemoveInHome(".ssh", "known_hosts");
  unixhost::RemoveTree(keys.dir);
}

// Disconnect returns while the upload waits for a server that answers
// nothing: the upload thread goes on (removing its temporary file once the
// server answers), publishes nothing, and no new upload starts before it
// has ended. At exit its waits are ended at once. The scripted SFTP server
// run by sshd holds its replies until the test releases them.
TEST(Upload, StopDoesNotWaitForTheLink) {
  NetStartup();
  REQUIRE_THROWAWAY_SSHD();
  ScriptedSftpServer scripted;
  ASSERT_TRUE(scripted.Start("vuph", "Upload-Pass-9", "velmo-uphold", "uphold", "write_hold"));
  const std::string& dir = scripted.dir;
  sshtest::SystemUser& user = scripted.user;
  sshtest::Server& server = scripted.server;
  ViewerHome viewerHome;
  ASSERT_TRUE(viewerHome.Make());
  ASSERT_TRUE(WriteInHome(".ssh", "known_hosts", server.Keyscan()));
  const std::string local = viewerHome.scratch + "/payload.bin";
  const std::vector<uint8_t> data = Pattern(1048576, 4);
  ASSERT_TRUE(unixhost::WriteFile(local, std::string(data.begin(), data.end())));
  const VString localPath(unixhost::HostPath(local).c_str());
  const std::string log = dir + "/log-write_hold";
  auto held = [&] { return unixhost::ReadFile(log).find("HOLD") != std::string::npos; };

  Fixture f;
  ASSERT_TRUE(f.Connect(server.port, user.name.c_str(), "Upload-Pass-9"));
  ASSERT_TRUE(f.session.StartUpload(localPath, 1, VString()));
  ASSERT_TRUE(WaitFor(held)) << unixhost::ReadFile(log);
  f.session.Disconnect();
  // Returned with the server still holding every reply: the upload thread
  // cannot have ended, so nothing waited for it.
  EXPECT_TRUE(UploadRunning(f.session));
  VNCSessionStatus st;
  f.session.GetStatus(st);
  EXPECT_EQ(st.state, Session_Idle);
  EXPECT_FALSE(st.uploadActive);
  EXPECT_EQ(Str(st.statusLine), "");
  // Connected again, a new upload waits for the old one to end.
  ASSERT_TRUE(f.Again());
  EXPECT_FALSE(f.session.StartUpload(localPath, 1, VString()));
  f.session.GetStatus(st);
  EXPECT_EQ(Str(st.statusLine), "已有文件正在上传中, 请稍候...");
  // Released: the old upload closes and removes its temporary file, and
  // says nothing on the new connection's status line.
  ASSERT_TRUE(unixhost::WriteFile(dir + "/release", "1"));
  EXPECT_TRUE(WaitFor([&] { return !UploadRunning(f.session); }));
  const std::string text = unixhost::ReadFile(log);
  const std::string part = Logged(text, "OPEN");
  EXPECT_TRUE(IsPartOf(part.substr(part.rfind('/') + 1), "payload.bin")) << text;
  EXPECT_NE(text.find("CLOSE\nREMOVE " + part + "\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("RENAME"), std::string::npos) << text;
  f.session.GetStatus(st);
  EXPECT_EQ(st.state, Session_Connected);
  EXPECT_EQ(Str(st.statusLine), "已有文件正在上传中, 请稍候...");

  // At exit a server that never answers holds the upload thread no longer
  // than the time given: its waits are ended. Left to run out, they would
  // take at least 10 s (the CLOSE's and the REMOVE's 5 s reply time-outs),
  // so ending within 9 s shows they were cut.
  unixhost::Shell("rm -f " + unixhost::Quote(dir + "/release") + " " + unixhost::Quote(log));
  ASSERT_TRUE(f.session.StartUpload(localPath, 1, VString()));
  ASSERT_TRUE(WaitFor(held)) << unixhost::ReadFile(log);
  f.session.Disconnect();
  EXPECT_TRUE(UploadRunning(f.session));
  EXPECT_TRUE(f.session.EndUploadForExit(200, 9000));
  EXPECT_FALSE(UploadRunning(f.session));
  ASSERT_TRUE(unixhost::WriteFile(dir + "/release", "1"));
  scripted.Stop();
  RemoveInHome(".ssh", "known_hosts");
}

// The clipboard script goes to the server as one message, which holds the
// session's send lock until its last byte is sent; on a link that stops
// moving, Disconnect still returns: it ends the send. The relay takes 1 MiB
// of the session's bytes and then none until the test is over; the
// socket's own time-out for a send that makes no progress is 30 s, so a
// return well before that (with room for a loaded machine) shows the send
// was ended, not waited for.
TEST(Upload, StopDoesNotWaitForALargeRfbMessage) {
  NetStartup();
  SSH_REQUIRE_PROGRAM("/usr/bin/python3");
  const std::string dir = unixhost::TempDir("velmo-upclip");
  ASSERT_FALSE(dir.empty());
  Fixture f;
  ASSERT_TRUE(f.StartServer());
  LinkRelay relay;
  ASSERT_TRUE(relay.Start(f.server.Port(), {"0:0:1048576"}));
  f.rfbPort = relay.port;
  ASSERT_TRUE(f.Again());
  const std::string local = dir + "/clip.bin";
  unixhost::Shell("head -c 8388608 /dev/urandom > " + unixhost::Quote(local));
  ASSERT_TRUE(f.session.StartUpload(VString(unixhost::HostPath(local).c_str()), 3, VString()));
  ASSERT_TRUE(WaitFor([&] { return unixhost::FileExists(relay.dir + "/stalled-0"); }));
  const uint64_t t0 = OsMonotonicMs();
  f.session.Disconnect();
  const uint64_t took = OsMonotonicMs() - t0;
  EXPECT_LT(took, 20000u);
  fprintf(stderr, "Disconnect took %llu ms\n", (unsigned long long)took);
  EXPECT_TRUE(WaitFor([&] { return !UploadRunning(f.session); }));
  VNCSessionStatus st;
  f.session.GetStatus(st);
  EXPECT_EQ(st.state, Session_Idle);
  EXPECT_EQ(Str(st.statusLine), "");
  ASSERT_TRUE(unixhost::WriteFile(relay.dir + "/release", "1"));
  unixhost::RemoveTree(dir);
}

namespace {

// Every file in folder (not below it) and the SHA-256 of its bytes, a line
// each in byte order; a link or folder shows as "link" or "folder", and the
// random part of a temporary name the viewer makes for an upload of name
// as "*".
std::string Folder(const std::string& folder, const std::string& name) {
  std::vector<std::string> lines;
  for (const std::string& file : Names(folder)) {
    const std::string path = folder + "/" + file;
    const std::string kind = sshtest::Trim(unixhost::Capture({"stat", "-c", "%F", path}));
    std::string line = IsPartOf(file, name) ? "." + name + ".*.tavrix-part" : file;
    line += " ";
    if (kind == "symbolic link")
      line += "link";
    else if (kind == "directory")
      line += "folder";
    else
      line += sshtest::Sha256File(path);
    lines.push_back(line + "\n");
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& line : lines) out += line;
  return out;
}

std::string Replaced(std::string text, const std::string& word, const std::string& by) {
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + by.size()))
    text.replace(at, word.size(), by);
  return text;
}

}  // namespace

// Each upload writes to a temporary name of its own, made exclusively, and
// never removes or renames a name it did not make: a name found taken (by
// a link, a folder) is left as it is and another tried, a few times; the
// temporary file of a viewer killed mid-way stays untouched. Without
// posix-rename a file is replaced by removing it and renaming the new one
// into place. Once the old file's REMOVE has gone out, only a clear answer
// lets the new file be removed: a server that removes the old file and
// answers late (once the upload has returned) or never keeps the new one at
// its temporary name, and the user reads where it is (in the automatic mode
// too, beside the clipboard's text). Another upload of the same name that
// puts its file at the target between this one's CLOSE and its RENAME is
// replaced by this, the later one; when it does so again, the new file
// stays at its temporary name and the text says so. A RENAME refused for
// any reason but a plain failure (which may mean a file is at the target)
// removes nothing more: the other's file stays at the target. A rename
// whose answer never comes names both places. A Stop while the old file's
// REMOVE is unanswered does not end the rename: once it ends, the status
// line says where the bytes are (on the line shown after the disconnect,
// or on a new connection's, naming the upload's user and host). The
// scripted SFTP server keeps real files and handles its requests in order;
// the folder is looked at once it has ended.
TEST(Upload, SftpKeepsAWholeFileAndSaysWhere) {
  NetStartup();
  REQUIRE_THROWAWAY_SSHD();
  ScriptedSftpServer scripted;
  ASSERT_TRUE(scripted.Start("vupr", "Upload-Pass-11", "velmo-upfiles", "upfiles", "files"));
  const std::string& dir = scripted.dir;
  const std::string files = dir + "/files";
  ViewerHome viewerHome;
  ASSERT_TRUE(viewerHome.Make());
  ASSERT_TRUE(WriteInHome(".ssh", "known_hosts", scripted.server.Keyscan()));
  const std::vector<uint8_t> fresh = Pattern(250000, 21), old = Pattern(100000, 22);
  const std::string local = viewerHome.scratch + "/slow.bin";
  ASSERT_TRUE(unixhost::WriteFile(local, std::string(fresh.begin(), fresh.end())));
  const std::string outside = dir + "/outside.txt";
  const std::string target = files + "/slow.bin";
  // What a viewer killed in the middle of an upload of the name left.
  const std::string leftover = files + "/.slow.bin.left-over.tavrix-part";
  const std::string newHash = sshtest::Sha256File(local);
  ASSERT_TRUE(unixhost::WriteFile(viewerHome.scratch + "/other.bin", "another upload's whole file"));
  const std::string otherHash = sshtest::Sha256File(viewerHome.scratch + "/other.bin");
  ASSERT_TRUE(unixhost::WriteFile(viewerHome.scratch + "/leftover.bin", "a killed viewer's bytes"));
  const std::string leftoverHash = sshtest::Sha256File(viewerHome.scratch + "/leftover.bin");
  Fixture f;
  ASSERT_TRUE(f.Connect(scripted.server.port, scripted.user.name.c_str(), "Upload-Pass-11"));
  // {part}: the temporary file the upload made; {target}, {folder}, {user}.
  const std::string uploaded = "已上传文件: slow.bin -> {target} (SFTP, 250000 B)";
  const std::string kept = "SFTP rename failed: timed out; the file is at {part}";
  const std::string pushed = "已通过剪贴板通道推送文件: slow.bin (250000 B · 远端已接收或在终端粘贴即可解压至 ~/Desktop)";
  const std::string leftoverLine = ".slow.bin.left-over.tavrix-part leftover\n";
  // How the user stops an upload the window started, as its Stop does,
  // while the server holds the answer to the REMOVE of the target.
  enum Stop {
    NoStop,           // the upload runs on the test's thread to its end
    StopHeld,         // the answer comes once the upload thread has ended
    StopThenAnswer,   // the answer comes right after the Stop
    StopAndConnect,   // ... and right after the user connected again
  };
  struct Row {
    const char* scenario;
    int mode;
    bool ok;  // RunUpload's result; after a Stop, that the file was put in place
    std::string text;
    // The folder afterwards: "new", "old", "other" and "leftover" stand for
    // the bytes' hashes.
    std::string folder;
    int otherUploads;  // runs of the other upload the server plays
    Stop stop = NoStop;  // then text is the status line once the upload has ended
  } rows[] = {
      {"files", 1, true, uploaded, leftoverLine + "slow.bin new\n", 0},
      {"files_remove_late", 1, false, kept, ".slow.bin.*.tavrix-part new\n" + leftoverLine, 0},
      {"files_remove_never", 1, false, kept, ".slow.bin.*.tavrix-part new\n" + leftoverLine, 0},
      {"files_remove_late", 0, true, kept + " | " + pushed, ".slow.bin.*.tavrix-part new\n" + leftoverLine, 0},
      {"files_remove_late", 1, false, kept, ".slow.bin.*.tavrix-part new\n" + leftoverLine, 0, StopHeld},
      {"files_remove_late", 1, true, uploaded, leftoverLine + "slow.bin new\n", 0, StopThenAnswer},
      {"files_remove_late", 1, true, "{user}@127.0.0.1: " + uploaded, leftoverLine + "slow.bin new\n", 0,
       StopAndConnect},
      {"files_rename_never", 1, false, "SFTP rename failed: timed out; the file is at {part} or {target}",
       leftoverLine + "slow.bin new\n", 0},
      {"files_posix_rename_never", 1, false, "SFTP rename failed: timed out; the file is at {part} or {target}",
       leftoverLine + "slow.bin new\n", 0},
      {"files_taken_link", 1, true, uploaded, ".slow.bin.*.tavrix-part link\n" + leftoverLine + "slow.bin new\n", 0},
      {"files_taken_folder", 1, false,
       "SFTP open write failed: File exists; no temporary file could be made in {folder} (4 names tried)",
       ".slow.bin.*.tavrix-part folder\n.slow.bin.*.tavrix-part folder\n.slow.bin.*.tavrix-part folder\n"
       ".slow.bin.*.tavrix-part folder\n" + leftoverLine + "slow.bin old\n",
       0},
      {"files_race_close", 1, true, uploaded, leftoverLine + "slow.bin new\n", 1},
      {"files_race_remove", 1, true, uploaded, leftoverLine + "slow.bin new\n", 1},
      {"files_race_remove_twice", 1, false, "SFTP rename failed: target exists; the file is at {part}",
       ".slow.bin.*.tavrix-part new\n" + leftoverLine + "slow.bin other\n", 2},
      {"files_race_remove_denied", 1, false, "SFTP rename failed: Permission denied; the file is at {part}",
       ".slow.bin.*.tavrix-part new\n" + leftoverLine + "slow.bin other\n", 1},
      // The target goes between its STAT and the check that it may be
      // written: nothing is left to replace.
      {"files_target_removed", 1, true, uploaded, leftoverLine + "slow.bin new\n", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.scenario) + " mode " + std::to_string(row.mode) + " stop " +
                 std::to_string(int(row.stop)));
    const std::string log = dir + "/log-" + row.scenario;
    unixhost::Shell("rm -rf " + unixhost::Quote(files) + " " + unixhost::Quote(log) + " " +
                    unixhost::Quote(dir + "/release") + " && mkdir " + unixhost::Quote(files) + " && chmod 777 " +
                    unixhost::Quote(files));
    ASSERT_TRUE(unixhost::WriteFile(target, std::string(old.begin(), old.end())));
    ASSERT_TRUE(unixhost::WriteFile(leftover, "a killed viewer's bytes"));
    ASSERT_TRUE(unixhost::WriteFile(outside, "the user's own"));
    unixhost::Shell("chmod 666 " + unixhost::Quote(target) + " " + unixhost::Quote(outside) + " " +
                    unixhost::Quote(leftover));
    const std::string oldHash = sshtest::Sha256File(target);
    ASSERT_TRUE(unixhost::WriteFile(dir + "/scenario", row.scenario));
    unixhost::Shell("chmod 666 " + unixhost::Quote(dir + "/scenario"));
    bool ok = !row.ok;
    std::string text;
    if (row.stop == NoStop) {
      text = f.Upload(local, row.mode, &ok);
    } else {
      // An answer that comes after the Stop (and the new connection) comes
      // well before the upload stops waiting for it, however loaded the
      // machine.
      f.session.SetSftpRenameWaitForTest(row.stop == StopHeld ? 6000 : 120000);
      ASSERT_TRUE(f.session.StartUpload(VString(unixhost::HostPath(local).c_str()), row.mode, VString()));
      ASSERT_TRUE(WaitFor([&] { return unixhost::ReadFile(log).find("HOLD") != std::string::npos; }))
          << unixhost::ReadFile(log);
      f.session.Disconnect();
      if (row.stop == StopAndConnect) {
        ASSERT_TRUE(f.Again());
      }
      // The upload's figures belong to the connection: they stay as the
      // Stop (or the new connection) left them.
      VNCSessionStatus before;
      f.session.GetStatus(before);
      if (row.stop != StopHeld) {
        ASSERT_TRUE(unixhost::WriteFile(dir + "/release", "1"));
      }
      EXPECT_TRUE(WaitFor([&] { return !UploadRunning(f.session); }));
      VNCSessionStatus st;
      f.session.GetStatus(st);
      text = Str(st.statusLine);
      EXPECT_FALSE(st.uploadActive);
      EXPECT_EQ(st.uploadPercent, before.uploadPercent);
      EXPECT_EQ(st.uploadsCompleted, before.uploadsCompleted);
      EXPECT_EQ(st.state, row.stop == StopAndConnect ? Session_Connected : Session_Idle);
    }
    // A server holding its answer lets go once the upload has returned;
    // then the folder is final.
    ASSERT_TRUE(unixhost::WriteFile(dir + "/release", "1"));
    EXPECT_TRUE(WaitFor([&] { return unixhost::ReadFile(log).find("END") != std::string::npos; }))
        << unixhost::ReadFile(log);
    const std::string logText = unixhost::ReadFile(log);
    // Every REMOVE and RENAME names the target or the one temporary file
    // this upload made (CREATED), which has the viewer's form; the names
    // the server put in the way, the killed viewer's and the other
    // upload's are never named.
    std::vector<std::string> created;
    int otherUploads = 0;
    for (const auto& words : LogLines(logText)) {
      if (words[0] == "CREATED" && words.size() == 2) {
        created.push_back(words[1]);
        EXPECT_TRUE(IsPartOf(words[1].substr(files.size() + 1), "slow.bin")) << words[1];
      }
      if (words.size() > 1 && words[0] == "ANOTHER") ++otherUploads;
      const bool ownPart = words.size() > 1 && !created.empty() && words[1] == created.back();
      if (words[0] == "REMOVE") {
        EXPECT_TRUE(words.size() == 2 && (words[1] == target || ownPart)) << logText;
      } else if (words[0] == "RENAME") {
        EXPECT_TRUE(words.size() == 3 && ownPart && words[2] == target) << logText;
      } else if (words[0] == "EXTENDED") {
        EXPECT_TRUE(words.size() == 4 && !created.empty() && words[2] == created.back() && words[3] == target)
            << logText;
      }
    }
    EXPECT_LE(created.size(), 1u) << logText;
    EXPECT_EQ(otherUploads, row.otherUploads) << logText;
    const std::string part = created.empty() ? std::string("(none)") : created.back();
    if (row.stop == NoStop) {
      EXPECT_EQ(ok, row.ok);
    }
    EXPECT_EQ(text, Replaced(Replaced(Replaced(Replaced(row.text, "{part}", part), "{target}", target), "{folder}",
                                      files),
                             "{user}", scripted.user.name));
    std::string want = row.folder;
    for (auto [word, hash] : {std::pair<std::string, std::string>{" new\n", " " + newHash + "\n"},
                              {" old\n", " " + oldHash + "\n"},
                              {" other\n", " " + otherHash + "\n"},
                              {" leftover\n", " " + leftoverHash + "\n"}})
      want = Replaced(want, word, hash);
    EXPECT_EQ(Folder(files, "slow.bin"), want) << logText;
    // The place the text names holds the new bytes.
    if (row.text.find("the file is at {part}") != std::string::npos &&
        row.text.find("{part} or") == std::string::npos) {
      EXPECT_EQ(sshtest::Sha256File(part), newHash);
    }
    if (row.ok && row.mode == 1) {
      EXPECT_EQ(sshtest::Sha256File(target), newHash);
    }
    // The held answer came once released.
    if (std::string(row.scenario) == "files_remove_late") {
      EXPECT_NE(logText.find("RELEASED\nANSWERED " + target + "\n"), std::string::npos) << logText;
    }
    EXPECT_TRUE(unixhost::ReadFile(outside) == "the user's own") << "a file outside the upload's was written";
    // Stopped: connected again for the rows after it.
    if (row.stop != NoStop) {
      f.session.SetSftpRenameWaitForTest(6000);
      ASSERT_TRUE(f.Again());
    }
  }
  // A name of 254 bytes: the temporary name is cut on the name's side, at a
  // character's boundary, to stay within 255 bytes.
  {
    std::string longName;
    for (int i = 0; i < 125; ++i) longName += "\xC3\xA9";  // é
    longName += ".bin";
    const std::string longLocal = viewerHome.scratch + "/" + longName;
    // Copied by the shell: under wine this process's file calls take the
    // name in the system's code page.
    unixhost::Shell("cp " + unixhost::Quote(local) + " " + unixhost::Quote(longLocal));
    const std::string log = dir + "/log-files";
    unixhost::Shell("rm -rf " + unixhost::Quote(files) + " " + unixhost::Quote(log) + " && mkdir " +
                    unixhost::Quote(files) + " && chmod 777 " + unixhost::Quote(files));
    ASSERT_TRUE(unixhost::WriteFile(dir + "/scenario", "files"));
    bool ok = false;
    const std::string text = f.Upload(longLocal, 1, &ok);
    EXPECT_TRUE(ok) << text;
    EXPECT_TRUE(WaitFor([&] { return unixhost::ReadFile(log).find("END") != std::string::npos; }));
    const std::string created = Logged(unixhost::ReadFile(log), "CREATED");
    const std::string partName = created.substr(created.rfind('/') + 1);
    EXPECT_EQ(partName.size(), 254u) << partName;
    EXPECT_TRUE(IsPartOf(partName, longName.substr(0, 228))) << partName;
    EXPECT_EQ(sshtest::Sha256File(files + "/" + longName), newHash);
  }
  scripted.Stop();
  RemoveInHome(".ssh", "known_hosts");
}

// Two viewers upload one name into one folder at about the same time (A
// 400000 B, B 300000 B over a file of 7000 B) to a server without
// posix-rename whose REMOVE of the target takes 3 s: the scripted server,
// one process per connection, on one folder. Whichever way they interleave,
// the target holds one of the two files whole, each status line is true of
// where its upload's bytes are, and no request of one upload names the
// other's temporary file.
TEST(Upload, TwoUploadsOfOneNameAtOnce) {
  NetStartup();
  REQUIRE_THROWAWAY_SSHD();
  ScriptedSftpServer scripted;
  ASSERT_TRUE(scripted.Start("vupt", "Upload-Pass-13", "velmo-uptwo", "uptwo", "files_remove_slow"));
  const std::string& dir = scripted.dir;
  const std::string files = dir + "/files", target = files + "/race.bin", log = dir + "/log-files_remove_slow";
  unixhost::Shell("mkdir " + unixhost::Quote(files) + " && chmod 777 " + unixhost::Quote(files));
  const std::vector<uint8_t> old = Pattern(7000, 31);
  ASSERT_TRUE(unixhost::WriteFile(target, std::string(old.begin(), old.end())));
  unixhost::Shell("chmod 666 " + unixhost::Quote(target));
  ViewerHome viewerHome;
  ASSERT_TRUE(viewerHome.Make());
  ASSERT_TRUE(WriteInHome(".ssh", "known_hosts", scripted.server.Keyscan()));
  struct Viewer {
    size_t size;
    std::string local, hash, text;
    Fixture f;
  } viewers[2];
  viewers[0].size = 400000;
  viewers[1].size = 300000;
  for (int i = 0; i < 2; ++i) {
    Viewer& v = viewers[i];
    const std::string folder = viewerHome.scratch + "/" + std::to_string(i);
    unixhost::Shell("mkdir -p " + unixhost::Quote(folder));
    v.local = folder + "/race.bin";
    const std::vector<uint8_t> bytes = Pattern(v.size, 32 + uint32_t(i));
    ASSERT_TRUE(unixhost::WriteFile(v.local, std::string(bytes.begin(), bytes.end())));
    v.hash = sshtest::Sha256File(v.local);
    ASSERT_TRUE(v.f.Connect(scripted.server.port, scripted.user.name.c_str(), "Upload-Pass-13"));
  }
  for (Viewer& v : viewers)
    ASSERT_TRUE(v.f.session.StartUpload(VString(unixhost::HostPath(v.local).c_str()), 1, VString()));
  for (Viewer& v : viewers) {
    EXPECT_TRUE(WaitFor([&] { return !UploadRunning(v.f.session); }, 120000));
    VNCSessionStatus st;
    v.f.session.GetStatus(st);
    v.text = Str(st.statusLine);
  }
  // Both connections have ended: the folder is final.
  auto ends = [&] {
    int n = 0;
    for (const auto& words : LogLines(unixhost::ReadFile(log))) n += words.size() == 2 && words[1] == "END";
    return n;
  };
  EXPECT_TRUE(WaitFor([&] { return ends() == 2; })) << unixhost::ReadFile(log);
  const std::string logText = unixhost::ReadFile(log);
  // Each process's requests: the temporary file it made, and every REMOVE
  // and RENAME naming the target or that file.
  std::vector<std::string> pids, created;
  for (const auto& words : LogLines(logText)) {
    if (words.size() < 2) continue;
    size_t who = 0;
    while (who < pids.size() && pids[who] != words[0]) ++who;
    if (who == pids.size()) {
      pids.push_back(words[0]);
      created.push_back("");
    }
    if (words[1] == "CREATED" && words.size() == 3) {
      EXPECT_EQ(created[who], "") << logText;
      created[who] = words[2];
    } else if (words[1] == "REMOVE") {
      EXPECT_TRUE(words.size() == 3 && (words[2] == target || words[2] == created[who])) << logText;
    } else if (words[1] == "RENAME") {
      EXPECT_TRUE(words.size() == 4 && words[2] == created[who] && words[3] == target) << logText;
    }
  }
  ASSERT_EQ(pids.size(), 2u) << logText;
  EXPECT_NE(created[0], created[1]) << logText;
  // The target holds one of the two files; each text says where its bytes
  // went, and a temporary file it names holds them.
  const std::string atTarget = sshtest::Sha256File(target);
  EXPECT_TRUE(atTarget == viewers[0].hash || atTarget == viewers[1].hash) << logText;
  std::vector<std::string> expectedNames = {"race.bin"};
  for (const Viewer& v : viewers) {
    const std::string uploaded = "已上传文件: race.bin -> " + target + " (SFTP, " + std::to_string(v.size) + " B)";
    if (v.text == uploaded) continue;
    const std::string kept = "; the file is at ";
    const size_t at = v.text.find(kept);
    ASSERT_NE(at, std::string::npos) << v.text << "\n" << logText;
    // "<temporary file>", or "<temporary file> or <target>" after a lost
    // answer to the RENAME.
    std::string where = v.text.substr(at + kept.size());
    const bool orTarget = where.size() > target.size() + 4 &&
                          where.compare(where.size() - target.size() - 4, std::string::npos, " or " + target) == 0;
    if (orTarget) where.resize(where.size() - target.size() - 4);
    EXPECT_TRUE(where == created[0] || where == created[1]) << v.text;
    if (!orTarget || unixhost::FileExists(where)) {
      EXPECT_EQ(sshtest::Sha256File(where), v.hash) << v.text;
      expectedNames.push_back(where.substr(files.size() + 1));
    }
  }
  std::sort(expectedNames.begin(), expectedNames.end());
  EXPECT_EQ(Names(files), expectedNames) << logText;
  if (::testing::Test::HasFailure())
    fprintf(stderr, "A: %s\nB: %s\n%s", viewers[0].text.c_str(), viewers[1].text.c_str(), logText.c_str());
  for (Viewer& v : viewers) v.f.session.Disconnect();
  scripted.Stop();
  RemoveInHome(".ssh", "known_hosts");
}

namespace {

// Holds the upload's thread at its n-th send on the RFB connection until
// released, or for two minutes at most, so that a test that failed before
// releasing it ends instead of hanging in the upload's join.
struct SendGate {
  int holdAt = 1;
  int calls = 0;
  bool held = false;
  bool release = false;
  static void Hook(void* user) {
    SendGate* g = static_cast<SendGate*>(user);
    if (__atomic_add_fetch(&g->calls, 1, __ATOMIC_ACQ_REL) != g->holdAt) return;
    __atomic_store_n(&g->held, true, __ATOMIC_RELEASE);
    const uint64_t giveUpAt = OsMonotonicMs() + 120000;
    while (!__atomic_load_n(&g->release, __ATOMIC_ACQUIRE) && OsMonotonicMs() < giveUpAt) VThread::Sleep(5);
  }
};

// The types of the client-to-server RFB messages in bytes, in order
// (RFC 6143 7.5: SetPixelFormat, SetEncodings, FramebufferUpdateRequest,
// KeyEvent, PointerEvent, ClientCutText; and 7, the FileTransfer
// extension's 12-byte header and its data); false when the bytes are not
// whole messages of those types.
bool ClientMessageTypes(const std::string& s, std::vector<int>* types) {
  size_t at = 0;
  while (at < s.size()) {
    const int type = uint8_t(s[at]);
    size_t length = 0;
    switch (type) {
      case 0: length = 20; break;
      case 2:
        if (s.size() - at < 4) return false;
        length = 4 + 4 * size_t(wire::GetBe16(s, at + 2));
        break;
      case 3: length = 10; break;
      case 4: length = 8; break;
      case 5: length = 6; break;
      case 6:
        if (s.size() - at < 8) return false;
        length = 8 + size_t(wire::GetBe32(s, at + 4));
        break;
      case 7:
        if (s.size() - at < 12) return false;
        length = 12 + size_t(wire::GetBe32(s, at + 8));
        break;
      default: return false;
    }
    if (s.size() - at < length) return false;
    types->push_back(type);
    at += length;
  }
  return true;
}

}  // namespace

// An upload's bytes go to the connection it was started on or nowhere:
// held between its decision to send and the send while the user stops and
// connects to another server, it sends that server nothing; so does one
// run on a caller's thread, whose stop the new connection clears. The
// other server is a scripted RFB server that records every byte it gets.
TEST(Upload, BytesNeverReachAnotherConnection) {
  NetStartup();
  const std::string dir = unixhost::TempDir("velmo-upconn");
  ASSERT_FALSE(dir.empty());
  std::string content;
  while (content.size() < 100000) content += "UPLOAD-BYTES-OF-THE-FIRST-CONNECTION ";
  const std::string local = dir + "/first-connection.bin";
  ASSERT_TRUE(unixhost::WriteFile(local, content));
  const struct {
    int mode;
    int holdAt;  // 1: the clipboard script, or the FileTransfer offer; 2: the first file packet
    bool ownThread;  // RunUpload on the test's thread rather than StartUpload's
  } rows[] = {{3, 1, false}, {2, 1, false}, {2, 2, false}, {3, 1, true}, {2, 2, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE("mode " + std::to_string(row.mode) + " send " + std::to_string(row.holdAt) +
                 (row.ownThread ? " own thread" : ""));
    Fixture f;
    ASSERT_TRUE(f.Connect());
    SendGate gate;
    gate.holdAt = row.holdAt;
    f.session.SetUploadSendHookForTest(&SendGate::Hook, &gate);
    std::string received;
    bool handshook = false;
    sessiontest::ScriptServer other;
    ASSERT_TRUE(other.Start([&](sessiontest::Conn& c) {
      if (!c.Send("RFB 003.008\n") || c.Recv(12) != "RFB 003.008\n") return;
      if (!c.Send(std::string("\x01\x01", 2)) || c.Recv(1) != "\x01") return;
      if (!c.Send(wire::StrBe32(0)) || c.Recv(1).size() != 1) return;
      if (!c.Send(sessiontest::ServerInit(64, 48, "other"))) return;
      handshook = true;
      // Everything up to the close the test makes, however slow the machine.
      c.silenceMs = 120000;
      received = c.Drain();
    }));
    struct Call {
      Fixture* f;
      std::string path;
      int mode;
      bool ran;
    } call = {&f, local, row.mode, false};
    testsupport::TestThread caller;
    if (row.ownThread) {
      caller.Start(
          [](void* arg) {
            Call* c = static_cast<Call*>(arg);
            bool ok = false;
            (void)c->f->Upload(c->path, c->mode, &ok);
            __atomic_store_n(&c->ran, true, __ATOMIC_RELEASE);
          },
          &call);
    } else {
      ASSERT_TRUE(f.session.StartUpload(VString(unixhost::HostPath(local).c_str()), row.mode, VString()));
    }
    ASSERT_TRUE(WaitFor([&] { return __atomic_load_n(&gate.held, __ATOMIC_ACQUIRE); }));
    f.session.Disconnect();
    VNCConnectRequest r;
    r.host = "127.0.0.1";
    r.port = other.port;
    r.authMode = AuthMode_None;
    ASSERT_TRUE(f.session.Connect(r));
    ASSERT_TRUE(WaitFor([&] { return f.session.GetState() == Session_Connected; }));
    __atomic_store_n(&gate.release, true, __ATOMIC_RELEASE);
    if (row.ownThread) {
      caller.Join();
      EXPECT_TRUE(call.ran);
    }
    EXPECT_TRUE(WaitFor([&] { return !UploadRunning(f.session); }));
    f.session.Disconnect();
    other.Stop();
    EXPECT_TRUE(handshook);
    EXPECT_EQ(received.find("TAVRIX_FILE"), std::string::npos);
    EXPECT_EQ(received.find("first-connection.bin"), std::string::npos);
    EXPECT_EQ(received.find("UPLOAD-BYTES"), std::string::npos);
    // Only the connection's own messages went out (set-up, update requests,
    // however many a slow machine sends): no ClientCutText, no FileTransfer.
    std::vector<int> types;
    EXPECT_TRUE(ClientMessageTypes(received, &types)) << received.size() << " bytes";
    EXPECT_FALSE(types.empty());
    for (int type : types) {
      EXPECT_NE(type, 6);
      EXPECT_NE(type, 7);
    }
  }
  unixhost::RemoveTree(dir);
}
