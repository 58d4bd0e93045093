// SSH host-key trust for uploads: the host pattern, whether known_hosts
// names a host (plain, wildcard, negated, marked and ssh-keygen -H hashed
// lines), trust on first use with the asker deciding and pins written only
// by PinSshHostKey (after the key proved itself), and SshFetchHostKey against sshd (compared with ssh-keyscan) and
// the scripted peer (IGNOREs before KEXINIT, odd key-type names).
// velmo-test-timeout: 300
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "TestPaths.h"
#include "AppTestGlobals.h"
#include "../Remote/SshTestPeer.h"
#include "VBase64.h"
#include "VFile.h"
#include "VGlobals.h"
#include "VNCSshTrust.h"
#include "VSshHostKey.h"

using namespace velmo;
using namespace tavrix;

namespace {

struct Asker {
  int asked = 0;
  bool answer = false;
  std::string pattern, fingerprint;
  static bool Ask(void* user, const VString& pattern, const VString& fingerprint) {
    Asker* a = static_cast<Asker*>(user);
    ++a->asked;
    a->pattern = pattern.Data();
    a->fingerprint = fingerprint.Data();
    return a->answer;
  }
};

const char kFp[] = "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU";
const char kOtherFp[] = "SHA256:n4bQgYhMfWWaL+qgxVrQFaO/TxsrC4Is0V1sFbDwCgg";

}  // namespace

TEST(SshTrust, KnownHostsPattern) {
  EXPECT_STREQ(KnownHostsPattern(VString("h.example"), 22).Data(), "h.example");
  EXPECT_STREQ(KnownHostsPattern(VString("h.example"), 0).Data(), "h.example");
  EXPECT_STREQ(KnownHostsPattern(VString("10.0.0.5"), 2222).Data(), "[10.0.0.5]:2222");
}

TEST(SshTrust, ReadKnownHostsHostFields) {
  const std::string dir = unixhost::TempDir("velmo-trust");
  ASSERT_FALSE(dir.empty());
  const std::string key = " ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl\n";
  struct Row {
    const char* line;
    const char* pattern;
    bool names;
  } rows[] = {
      {"h.example", "h.example", true},
      {"h.example", "[h.example]:2222", false},
      {"[h.example]:2222", "[h.example]:2222", true},
      {"[h.example]:2222", "h.example", false},
      {"a,b,h.example", "h.example", true},
      {"*.example", "h.example", true},
      {"!h.example,*", "h.example", false},
      {"!h.example,*", "g.example", true},
      {"@revoked h.example", "h.example", true},
      {"@cert-authority *.example", "h.example", true},
      {"# h.example", "h.example", false},
      {"  \th.example", "h.example", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    const std::string path = dir + "/kh";
    ASSERT_TRUE(unixhost::WriteFile(path, std::string(r.line) + key));
    EXPECT_EQ(ReadKnownHosts(VString(unixhost::HostPath(path).c_str()), VString(r.pattern)), r.names);
  }
  // Hashed by ssh-keygen -H: the host still counts.
  if (unixhost::HaveProgram("/usr/bin/ssh-keygen")) {
    const std::string path = dir + "/hashed";
    ASSERT_TRUE(unixhost::WriteFile(path, "[127.0.0.1]:2222" + key + "h.example" + key));
    unixhost::Shell("ssh-keygen -q -H -f " + unixhost::Quote(path) + " >/dev/null 2>&1");
    const std::string text = unixhost::ReadFile(path);
    ASSERT_EQ(text.find("h.example"), std::string::npos) << text;
    EXPECT_TRUE(ReadKnownHosts(VString(unixhost::HostPath(path).c_str()), VString("[127.0.0.1]:2222")));
    EXPECT_TRUE(ReadKnownHosts(VString(unixhost::HostPath(path).c_str()), VString("h.example")));
    EXPECT_FALSE(ReadKnownHosts(VString(unixhost::HostPath(path).c_str()), VString("g.example")));
  }
  // 4 MiB is read, one byte more is not.
  std::string big = "h.example" + key;
  big.resize(4194304, '#');
  big[4194303] = '\n';
  ASSERT_TRUE(unixhost::WriteFile(dir + "/big", big));
  EXPECT_TRUE(ReadKnownHosts(VString(unixhost::HostPath(dir + "/big").c_str()), VString("h.example")));
  ASSERT_TRUE(unixhost::WriteFile(dir + "/big", big + "\n"));
  EXPECT_FALSE(ReadKnownHosts(VString(unixhost::HostPath(dir + "/big").c_str()), VString("h.example")));
  EXPECT_FALSE(ReadKnownHosts(VString(unixhost::HostPath(dir + "/missing").c_str()), VString("h.example")));
  unixhost::RemoveTree(dir);
}

TEST(SshTrust, FirstUseAsksAndPinsOnlyOnTrust) {
  const std::string dir = unixhost::TempDir("velmo-trust");
  ASSERT_FALSE(dir.empty());
  const VString pins(unixhost::HostPath(dir + "/pins.json").c_str());
  const VString noKnown(unixhost::HostPath(dir + "/known_hosts").c_str());
  const VString host("127.0.0.1");
  VString error;
  // Bad input.
  EXPECT_FALSE(CheckSshHostKey(VString(), 2222, VString(kFp), noKnown, pins, nullptr, nullptr, &error));
  EXPECT_STREQ(error.Data(), "Invalid SSH host or missing server host-key fingerprint");
  EXPECT_FALSE(CheckSshHostKey(host, 2222, VString("MD5:aa"), noKnown, pins, nullptr, nullptr, &error));
  EXPECT_STREQ(error.Data(), "Invalid SSH host or missing server host-key fingerprint");
  // No asker, a "no" and a refusing asker: refused, nothing pinned.
  EXPECT_FALSE(CheckSshHostKey(host, 2222, VString(kFp), noKnown, pins, nullptr, nullptr, &error));
  EXPECT_EQ(std::string(error.Data()), std::string("SSH host key not trusted: [127.0.0.1]:2222 ") + kFp);
  Asker no;
  EXPECT_FALSE(CheckSshHostKey(host, 2222, VString(kFp), noKnown, pins, &Asker::Ask, &no, &error));
  EXPECT_EQ(no.asked, 1);
  EXPECT_EQ(no.pattern, "[127.0.0.1]:2222");
  EXPECT_EQ(no.fingerprint, kFp);
  EXPECT_FALSE(unixhost::FileExists(dir + "/pins.json"));
  // Trust: a first use, not pinned yet; pinned under "fp." + pattern by
  // PinSshHostKey.
  Asker yes;
  yes.answer = true;
  bool firstUse = false;
  EXPECT_TRUE(CheckSshHostKey(host, 2222, VString(kFp), noKnown, pins, &Asker::Ask, &yes, &error, &firstUse));
  EXPECT_EQ(yes.asked, 1);
  EXPECT_TRUE(firstUse);
  EXPECT_FALSE(unixhost::FileExists(dir + "/pins.json"));
  EXPECT_TRUE(PinSshHostKey(host, 2222, VString(kFp), pins, &error)) << error.Data();
  const std::string file = unixhost::ReadFile(dir + "/pins.json");
  EXPECT_NE(file.find(std::string("\"fp.[127.0.0.1]:2222\":\"") + kFp + "\""), std::string::npos) << file;
  // The same key again: no question, no first use. Another key: refused,
  // also when pinning it.
  EXPECT_TRUE(CheckSshHostKey(host, 2222, VString(kFp), noKnown, pins, &Asker::Ask, &yes, &error, &firstUse));
  EXPECT_EQ(yes.asked, 1);
  EXPECT_FALSE(firstUse);
  EXPECT_FALSE(CheckSshHostKey(host, 2222, VString(kOtherFp), noKnown, pins, &Asker::Ask, &yes, &error));
  EXPECT_STREQ(error.Data(), "SSH host key changed (TOFU fingerprint mismatch); connection refused");
  EXPECT_EQ(yes.asked, 1);
  EXPECT_FALSE(PinSshHostKey(host, 2222, VString(kOtherFp), pins, &error));
  EXPECT_STREQ(error.Data(), "SSH host key changed (TOFU fingerprint mismatch); connection refused");
  // A host known_hosts names is a mismatch, never pinned or asked about.
  ASSERT_TRUE(unixhost::WriteFile(dir + "/known_hosts",
                                  "[10.1.1.1]:2222 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9"
                                  "okWi0dh2l9GKJl\n"));
  EXPECT_FALSE(CheckSshHostKey(VString("10.1.1.1"), 2222, VString(kFp), noKnown, pins, &Asker::Ask, &yes, &error));
  EXPECT_STREQ(error.Data(), "SSH host key mismatch against ~/.ssh/known_hosts");
  EXPECT_EQ(yes.asked, 1);
  // A pattern whose key would reach 128 bytes cannot be stored.
  const VString longHost(std::string(130, 'h').c_str());
  EXPECT_TRUE(CheckSshHostKey(longHost, 22, VString(kFp), noKnown, pins, &Asker::Ask, &yes, &error));
  EXPECT_FALSE(PinSshHostKey(longHost, 22, VString(kFp), pins, &error));
  EXPECT_STREQ(error.Data(), "Failed to persist SSH TOFU host-key fingerprint");
  // A damaged pin file is not taken for an empty one.
  ASSERT_TRUE(unixhost::WriteFile(dir + "/pins.json", "{not json"));
  EXPECT_FALSE(CheckSshHostKey(host, 2223, VString(kFp), noKnown, pins, &Asker::Ask, &yes, &error));
  EXPECT_STREQ(error.Data(), "SSH TOFU host-key store unavailable");
  unixhost::RemoveTree(dir);
}

#ifndef _WIN32
TEST(SshTrust, PinFileIsPrivateInTheHomeFolder) {
  const std::string dir = unixhost::TempDir("velmo-trusthome");
  ASSERT_FALSE(dir.empty());
  const char* saved = getenv("HOME");
  const std::string oldHome = saved ? saved : "";
  setenv("HOME", dir.c_str(), 1);
  VString error;
  Asker yes;
  yes.answer = true;
  const bool ok = CheckSshHostKey(VString("h.example"), 22, VString(kFp), VString(), VString(), &Asker::Ask, &yes,
                                  &error) &&
                  PinSshHostKey(VString("h.example"), 22, VString(kFp), VString(), &error);
  struct stat folder = {}, file = {};
  const bool haveFolder = stat((dir + "/.tavrix").c_str(), &folder) == 0;
  const bool haveFile = stat((dir + "/.tavrix/ssh_tofu_pins.json").c_str(), &file) == 0;
  // Without a home folder there is no store (never the temporary folder).
  setenv("HOME", "", 1);
  const VString none = SshPinFilePath();
  if (oldHome.empty()) unsetenv("HOME"); else setenv("HOME", oldHome.c_str(), 1);
  EXPECT_TRUE(ok) << error.Data();
  ASSERT_TRUE(haveFolder && haveFile);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  // getpwuid still gives root's home here, so only check it is not /tmp.
  EXPECT_EQ(std::string(none.Data()).find("/tmp"), std::string::npos);
  unixhost::RemoveTree(dir);
}
#endif

TEST(SshTrust, FetchHostKeyFromSshdMatchesKeyscan) {
  NetStartup();
  SSH_REQUIRE_PROGRAM("/usr/sbin/sshd");
  SSH_REQUIRE_PROGRAM("/usr/bin/ssh-keyscan");
  sshtest::HostKeys keys;
  ASSERT_TRUE(keys.Make());
  struct {
    const char* algorithms;
    const char* scanType;
    const char* typeName;
  } rows[] = {
      {"ssh-ed25519", "ed25519", "ssh-ed25519"},
      {"ecdsa-sha2-nistp256", "ecdsa", "ecdsa-sha2-nistp256"},
      {"rsa-sha2-512", "rsa", "ssh-rsa"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.algorithms);
    sshtest::Server server;
    ASSERT_TRUE(server.Start(keys, std::string("HostKeyAlgorithms ") + r.algorithms + "\n", r.scanType));
    // ssh-keyscan's line: host, type, base64 blob.
    std::string line = server.Keyscan(r.scanType);
    const size_t a = line.find(' '), b = line.find(' ', a + 1);
    ASSERT_NE(b, std::string::npos) << line;
    const std::string wantB64 = sshtest::Trim(line.substr(b + 1, line.find('\n', b) - b - 1));
    VBytes blob;
    VString type, fp;
    ASSERT_TRUE(SshFetchHostKey(VString("127.0.0.1"), uint16_t(server.port), 5000, &blob, &type, &fp));
    EXPECT_STREQ(type.Data(), r.typeName);
    EXPECT_STREQ(Base64Encode(blob).Data(), wantB64.c_str());
    EXPECT_STREQ(fp.Data(), SshHostKeyFingerprint(blob.Data(), int(blob.Size())).Data());
    // ssh-keygen -lf prints the same fingerprint.
    const std::string kf = keys.Path(std::string("scan_") + r.scanType);
    ASSERT_TRUE(unixhost::WriteFile(kf, line));
    EXPECT_NE(unixhost::Capture({"ssh-keygen", "-lf", kf}).find(fp.Data()), std::string::npos);
    server.child.Stop();
  }
  unixhost::RemoveTree(keys.dir);
}

TEST(SshTrust, FetchHostKeyScriptedPeer) {
  SSH_REQUIRE_PROGRAM("/usr/bin/python3");
  NetStartup();
  struct {
    const char* scenario;
    bool ok;
    const char* type;
  } rows[] = {
      {"fetch_ignore15", true, "ssh-ed25519"},
      {"fetch_ignore16", false, ""},
      {"fetch_type64", true, nullptr},
      {"fetch_type65", false, ""},
      {"fetch_spacetype", false, ""},
  };
  const std::string dir = unixhost::TempDir("velmo-fetchpeer");
  ASSERT_FALSE(dir.empty());
  std::string root = VELMO_SOURCE_DIR;
  if (root.size() > 2 && root[1] == ':') root = root.substr(2);
  std::vector<std::string> argv = {"python3", root + "/tests/Remote/peers/ssh_scripted_peer.py", dir};
  for (const auto& r : rows) argv.push_back(r.scenario);
  unixhost::Child peer;
  ASSERT_TRUE(peer.Start(argv));
  ASSERT_TRUE(unixhost::WaitUntil([&] { return unixhost::FileExists(dir + "/port"); }, 60000));
  const int port = atoi(unixhost::ReadFile(dir + "/port").c_str());
  for (const auto& r : rows) {
    SCOPED_TRACE(r.scenario);
    VBytes blob;
    VString type, fp;
    const bool ok = SshFetchHostKey(VString("127.0.0.1"), uint16_t(port), 20000, &blob, &type, &fp);
    EXPECT_EQ(ok, r.ok);
    if (ok) {
      EXPECT_STREQ(type.Data(), r.type ? r.type : std::string(64, 't').c_str());
      EXPECT_EQ(std::string(fp.Data()).rfind("SHA256:", 0), 0u);
    }
  }
  peer.Stop();
  unixhost::RemoveTree(dir);
}
