// The SSH client's transport against OpenSSH's sshd on 127.0.0.1: the key
// exchange for every cipher, MAC, host-key algorithm and curve25519 name,
// strict kex, a SERVICE_REQUEST answered under the new keys, and the
// failures (no common algorithm: error 3; known_hosts without the key:
// error 4 with the fingerprint still readable, equal to ssh-keygen's).
// velmo-test-timeout: 600
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestPaths.h"
#include "SshTestPeer.h"
#include "VSshClient.h"
#include "VSshHostKey.h"

using namespace velmo;

namespace {

constexpr uint32_t kTimeoutMs = 20000;
#ifdef _WIN32
// Under wine every Linux program start is slow: one exchange per cipher.
constexpr bool kEveryCombination = false;
#else
constexpr bool kEveryCombination = true;
#endif

class SshClientSshd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_keys = new sshtest::HostKeys(); }
  static void TearDownTestSuite() {
    if (s_keys && !s_keys->dir.empty()) unixhost::RemoveTree(s_keys->dir);
    delete s_keys;
    s_keys = nullptr;
  }
  void SetUp() override {
    NetStartup();
    SSH_REQUIRE_PROGRAM("/usr/sbin/sshd");
    SSH_REQUIRE_PROGRAM("/usr/bin/ssh-keyscan");
    ASSERT_TRUE(s_keys->Make());
  }
  static sshtest::HostKeys* s_keys;
};
sshtest::HostKeys* SshClientSshd::s_keys = nullptr;

struct Outcome {
  bool connected = false;
  SshError error = SshError_None;
  bool strict = false;
  bool encrypted = false;
  int serviceReply = -1;
  uint32_t hostKeyAlgorithm = 0;
  std::string fingerprint;
  std::string serverIdent;
};

// Connects, then asks for "ssh-userauth" under the new keys.
Outcome ConnectAndAskService(int port, const std::string& knownHosts) {
  Outcome o;
  EXPECT_TRUE(sshtest::RunCoroutine([&](VEventLoop* loop) {
    VSshClient client(loop);
    client.SetUserName("sshprobe");
    client.SetTransportOnlyForTest(true);
    client.SetKnownHostsText(knownHosts.c_str());
    o.connected = client.Connect("127.0.0.1", uint16_t(port), kTimeoutMs);
    o.error = client.GetLastError();
    o.fingerprint = client.GetHostKeyFingerprint().Data();
    if (!o.connected) return;
    o.strict = client.IsStrictKex();
    o.encrypted = client.IsEncrypted();
    o.hostKeyAlgorithm = client.GetHostKeyAlgorithm();
    o.serverIdent = client.GetServerIdent().Data();
    const uint8_t request[] = {5, 0, 0, 0, 12, 's', 's', 'h', '-', 'u', 's', 'e', 'r', 'a', 'u', 't', 'h'};
    if (!client.SendPacket(request, sizeof request)) return;
    uint8_t reply[1024];
    const int n = client.ReadPacket(reply, sizeof reply, kTimeoutMs);
    if (n > 0) o.serviceReply = reply[0];
    client.Reset();
  }));
  return o;
}

}  // namespace

TEST_F(SshClientSshd, EveryCipherHostKeyAndKexName) {
  struct Cipher {
    const char* name;
    const char* lines;
  } ciphers[] = {
      {"chacha", "Ciphers chacha20-poly1305@openssh.com\n"},
      {"gcm", "Ciphers aes256-gcm@openssh.com\n"},
      {"ctr-etm", "Ciphers aes256-ctr\nMACs hmac-sha2-256-etm@openssh.com\n"},
      {"ctr-hmac", "Ciphers aes256-ctr\nMACs hmac-sha2-256\n"},
  };
  struct HostKey {
    const char* alg;
    const char* scanType;
    uint32_t id;
  } hostKeys[] = {
      {"ssh-ed25519", "ed25519", SshHostKeyAlg_Ed25519},
      {"ecdsa-sha2-nistp256", "ecdsa", SshHostKeyAlg_EcdsaP256},
      {"rsa-sha2-512", "rsa", SshHostKeyAlg_RsaSha512},
      {"rsa-sha2-256", "rsa", SshHostKeyAlg_RsaSha256},
  };
  const char* kexNames[] = {"curve25519-sha256", "curve25519-sha256@libssh.org"};
  int run = 0;
  // ssh-keyscan's lines for every host key, moved to each server's port.
  std::string scanned;
  int scannedPort = 0;
  {
    sshtest::Server all;
    ASSERT_TRUE(all.Start(*s_keys, "", "scan"));
    scanned = all.Keyscan();
    scannedPort = all.port;
  }
  for (const Cipher& c : ciphers) {
    for (const HostKey& h : hostKeys) {
      for (const char* kex : kexNames) {
        if (!kEveryCombination && (&h != &hostKeys[0] || kex != kexNames[0])) continue;
        SCOPED_TRACE(std::string(c.name) + " " + h.alg + " " + kex);
        sshtest::Server server;
        ASSERT_TRUE(server.Start(*s_keys,
                                 std::string(c.lines) + "HostKeyAlgorithms " + h.alg + "\nKexAlgorithms " + kex +
                                     "\n",
                                 std::to_string(run++)));
        const std::string known = sshtest::MovePort(scanned, scannedPort, server.port);
        ASSERT_NE(known.find(h.alg[0] == 'r' ? "ssh-rsa" : h.alg), std::string::npos) << known;
        Outcome o = ConnectAndAskService(server.port, known);
        ASSERT_TRUE(o.connected) << "error " << o.error << "\n" << server.Log();
        EXPECT_TRUE(o.strict);
        EXPECT_TRUE(o.encrypted);
        EXPECT_EQ(o.hostKeyAlgorithm, h.id);
        EXPECT_EQ(o.serviceReply, 6) << server.Log();
        EXPECT_EQ(o.serverIdent.rfind("SSH-2.0-OpenSSH_", 0), 0u) << o.serverIdent;
      }
    }
  }
}

TEST_F(SshClientSshd, NoCommonAlgorithmIsKeyExchangeError) {
  const char* configs[] = {
      "HostKeyAlgorithms ecdsa-sha2-nistp384\n",
      "Ciphers aes128-ctr\n",
  };
  int run = 0;
  for (const char* extra : configs) {
    SCOPED_TRACE(extra);
    sshtest::Server server;
    ASSERT_TRUE(server.Start(*s_keys, extra, "nocommon" + std::to_string(run++)));
    Outcome o = ConnectAndAskService(server.port, server.Keyscan());
    EXPECT_FALSE(o.connected);
    EXPECT_EQ(o.error, SshError_KeyExchange);
  }
}

TEST_F(SshClientSshd, UnknownHostKeyIsHostKeyErrorWithFingerprint) {
  sshtest::Server server;
  ASSERT_TRUE(server.Start(*s_keys, "HostKeyAlgorithms ssh-ed25519\n", "unknown"));
  const std::string port = std::to_string(server.port);
  // ssh-keygen's own fingerprint of the host key: "256 SHA256:... comment (ED25519)".
  std::string lf = unixhost::Capture({"ssh-keygen", "-lf", s_keys->Path("ed25519.pub")});
  size_t at = lf.find("SHA256:");
  ASSERT_NE(at, std::string::npos) << lf;
  const std::string expected = lf.substr(at, lf.find(' ', at) - at);
  const std::string ecdsaLine =
      "[127.0.0.1]:" + port + " " + sshtest::Trim(unixhost::ReadFile(s_keys->Path("ecdsa256.pub")));
  const std::string edKey = sshtest::Trim(unixhost::ReadFile(s_keys->Path("ed25519.pub")));
  const std::string cases[] = {
      "",                                                      // nothing loaded
      "# only a comment\n",                                    // no line at all
      ecdsaLine + "\n",                                        // the host with another key
      "otherhost " + edKey + "\n",                             // the key for another host
      "127.0.0.1 " + edKey + "\n",                             // port 22's pattern
      "[127.0.0.1]:" + port + " " + edKey + "\n@revoked * " + edKey + "\n",  // revoked later
  };
  for (const std::string& known : cases) {
    SCOPED_TRACE(known);
    Outcome o = ConnectAndAskService(server.port, known);
    EXPECT_FALSE(o.connected);
    EXPECT_EQ(o.error, SshError_HostKey);
    EXPECT_EQ(o.fingerprint, expected);
  }
  // The bracketed pattern with the port, and the same hashed by ssh-keygen -H.
  Outcome plain = ConnectAndAskService(server.port, "[127.0.0.1]:" + port + " " + edKey + "\n");
  EXPECT_TRUE(plain.connected) << plain.error;
  EXPECT_EQ(plain.fingerprint, expected);
  std::string hashedFile = s_keys->Path("known_hosts_hashed");
  ASSERT_TRUE(unixhost::WriteFile(hashedFile, server.Keyscan("ed25519")));
  int code = -1;
  unixhost::Shell("ssh-keygen -q -H -f " + unixhost::Quote(hashedFile) + " >/dev/null 2>&1", &code);
  ASSERT_EQ(code, 0);
  const std::string hashed = unixhost::ReadFile(hashedFile);
  ASSERT_EQ(hashed.rfind("|1|", 0), 0u) << hashed;
  Outcome viaHash = ConnectAndAskService(server.port, hashed);
  EXPECT_TRUE(viaHash.connected) << viaHash.error;
}

// The scripted peer (tests/Remote/peers/ssh_scripted_peer.py): one Python
// process serves the rows below in order, each on a fresh connection.
TEST(SshClientScripted, RowsAgainstScriptedPeer) {
  SSH_REQUIRE_PROGRAM("/usr/bin/python3");
  NetStartup();
  struct Row {
    const char* scenario;
    bool connects;
    SshError error;
  } rows[] = {
      {"banners63", true, SshError_None},
      {"banners64", false, SshError_Protocol},
      {"longident", true, SshError_None},
      {"ignore_strict", false, SshError_KeyExchange},
      {"ignore256", true, SshError_None},
      {"ignore257", false, SshError_KeyExchange},
      {"qs31", false, SshError_KeyExchange},
      {"loworder", false, SshError_KeyExchange},
      {"badsig", false, SshError_HostKey},
      {"disconnect", false, SshError_Protocol},
      {"kexinit_for_reply", false, SshError_KeyExchange},
      {"len35001", true, SshError_Protocol},
      {"pad3", true, SshError_Protocol},
      {"rekey", true, SshError_None},
      {"nostrict-rekey", true, SshError_None},
  };
  std::vector<std::string> scenarios;
  for (const Row& r : rows) scenarios.push_back(r.scenario);
  sshtest::ScriptedPeer peer;
  ASSERT_TRUE(peer.Start("velmo-sshpeer", scenarios)) << peer.error;
  const std::string dir = peer.dir;
  const int port = peer.port;
  const std::string known = peer.known;
  int index = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.scenario);
    const std::string name = r.scenario;
    bool connected = false;
    SshError connectError = SshError_None, afterError = SshError_None;
    int reply = -1;
    uint32_t seqAfterRekey = 99;
    int rekeyResult = -2;
    ASSERT_TRUE(sshtest::RunCoroutine([&](VEventLoop* loop) {
      VSshClient client(loop);
      client.SetUserName("sshprobe");
      client.SetTransportOnlyForTest(true);
      client.SetKnownHostsText(known.c_str());
      connected = client.Connect("127.0.0.1", uint16_t(port), kTimeoutMs);
      connectError = client.GetLastError();
      if (!connected) return;
      uint8_t buf[65536];
      if (name.find("rekey") != std::string::npos) {
        const int n = client.ReadPacket(buf, sizeof buf, kTimeoutMs);
        if (n <= 0 || buf[0] != 20) return;
        const uint32_t before = client.OutgoingCipher().GetSequence();
        rekeyResult = client.HandleKexInit(buf, n, kTimeoutMs);
        // Strict kex restarts at 0 at NEWKEYS; otherwise the numbers run on
        // (our KEXINIT, ECDH_INIT and NEWKEYS were sent meanwhile).
        seqAfterRekey = client.OutgoingCipher().GetSequence() - (name == "rekey" ? 0 : before + 3);
      }
      const uint8_t request[] = {5, 0, 0, 0, 12, 's', 's', 'h', '-', 'u', 's', 'e', 'r', 'a', 'u', 't', 'h'};
      if (name != "len35001" && name != "pad3" && !client.SendPacket(request, sizeof request)) return;
      const int n = client.ReadPacket(buf, sizeof buf, kTimeoutMs);
      if (n > 0) reply = buf[0];
      afterError = client.GetLastError();
      client.Disconnect();
    }));
    EXPECT_EQ(connected, r.connects);
    if (!r.connects) {
      EXPECT_EQ(connectError, r.error);
    } else if (r.error != SshError_None) {
      EXPECT_EQ(reply, -1);
      EXPECT_EQ(afterError, r.error);
    } else {
      EXPECT_EQ(reply, 6);
      const std::string result = dir + "/result-" + std::to_string(index);
      EXPECT_TRUE(unixhost::WaitUntil([&] { return unixhost::FileExists(result); }, 30000));
      EXPECT_EQ(unixhost::ReadFile(result), "ok");
    }
    if (name.find("rekey") != std::string::npos) {
      EXPECT_EQ(rekeyResult, 0);
      EXPECT_EQ(seqAfterRekey, 0u);
    }
    ++index;
  }
  peer.Stop();
}

// A relay (tests/Remote/peers/ssh_flip_relay.py) passes sshd's bytes on
// unchanged up to NEWKEYS and then flips one bit at a chosen offset of the
// protected stream: the SERVICE_ACCEPT that follows must be refused with
// error 2 (never accepted, never waited for until the time-out).
TEST_F(SshClientSshd, DamagedProtectedBytesAreRefused) {
  SSH_REQUIRE_PROGRAM("/usr/bin/python3");
  const char* ciphers[] = {
      "Ciphers chacha20-poly1305@openssh.com\n",
      "Ciphers aes256-gcm@openssh.com\n",
      "Ciphers aes256-ctr\nMACs hmac-sha2-256-etm@openssh.com\n",
      "Ciphers aes256-ctr\nMACs hmac-sha2-256\n",
  };
  // Offsets 0 and 1 lie in the length field and push it past 35000; a flip
  // that leaves the length within the limit (byte 2 or 3) can only be found
  // once that many bytes arrived, and sshd sends no more: the read times out.
  const int offsets[] = {0, 1, 4, 9, 15, 26, 43};
  std::string root = VELMO_SOURCE_DIR;
  if (root.size() > 2 && root[1] == ':') root = root.substr(2);
  const std::string edKey = sshtest::Trim(unixhost::ReadFile(s_keys->Path("ed25519.pub")));
  int run = 0;
  for (const char* cipher : ciphers) {
    SCOPED_TRACE(cipher);
    sshtest::Server server;
    ASSERT_TRUE(server.Start(*s_keys, std::string(cipher) + "HostKeyAlgorithms ssh-ed25519\n",
                             "flip" + std::to_string(run++)));
    const std::string dir = unixhost::TempDir("velmo-sshflip");
    std::vector<std::string> argv = {"python3", root + "/tests/Remote/peers/ssh_flip_relay.py", dir,
                                     std::to_string(server.port)};
    for (int o : offsets) argv.push_back(std::to_string(o));
    unixhost::Child relay;
    ASSERT_TRUE(relay.Start(argv));
    ASSERT_TRUE(unixhost::WaitUntil([&] { return unixhost::FileExists(dir + "/relayport"); }, 60000));
    const int port = atoi(unixhost::ReadFile(dir + "/relayport").c_str());
    const std::string known = "[127.0.0.1]:" + std::to_string(port) + " " + edKey + "\n";
    for (int o : offsets) {
      SCOPED_TRACE(o);
      bool connected = false;
      int got = 0;
      SshError error = SshError_None;
      ASSERT_TRUE(sshtest::RunCoroutine([&](VEventLoop* loop) {
        VSshClient client(loop);
        client.SetUserName("sshprobe");
        client.SetTransportOnlyForTest(true);
        client.SetKnownHostsText(known.c_str());
        connected = client.Connect("127.0.0.1", uint16_t(port), kTimeoutMs);
        if (!connected) return;
        const uint8_t request[] = {5, 0, 0, 0, 12, 's', 's', 'h', '-', 'u', 's', 'e', 'r', 'a', 'u', 't', 'h'};
        uint8_t reply[1024];
        if (client.SendPacket(request, sizeof request)) got = client.ReadPacket(reply, sizeof reply, kTimeoutMs);
        error = client.GetLastError();
        client.Reset();
      }));
      ASSERT_TRUE(connected);
      EXPECT_EQ(got, -1);
      EXPECT_EQ(error, SshError_Protocol);
    }
    relay.Stop();
    unixhost::RemoveTree(dir);
  }
}
