// SSH host keys: blobs, signature blobs, fingerprints equal to those of
// ssh-keygen -lf, and known_hosts matching over keys and hashed lines made
// by ssh-keygen, plus hand rows for patterns, negation and markers.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "SshTestPeer.h"
#include "VBase64.h"
#include "VSshClient.h"
#include "VSshHostKey.h"

using namespace velmo;

namespace {

typedef std::vector<uint8_t> Bytes;

struct Keys {
  std::string dir;
  std::string pub[3];  // ed25519, ecdsa256, rsa: "type base64 comment"
  std::string fingerprint[3];
  Bytes blob[3];
};

Keys* g_keys = nullptr;

Bytes BlobOf(const std::string& pubLine) {
  size_t a = pubLine.find(' ');
  size_t b = pubLine.find(' ', a + 1);
  VBytes out;
  std::string token = pubLine.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
  if (!Base64Decode(token.c_str(), out)) return Bytes();
  return Bytes(out.Data(), out.Data() + out.Size());
}

bool Match(const std::string& text, const std::string& host, const Bytes& blob) {
  return SshKnownHostsMatch(text.data(), (int)text.size(), host.c_str(), blob.data(), (int)blob.size());
}

class SshHostKey : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    if (g_keys && !g_keys->dir.empty()) unixhost::RemoveTree(g_keys->dir);
    delete g_keys;
    g_keys = nullptr;
  }
  void SetUp() override {
    SSH_REQUIRE_PROGRAM("/usr/bin/ssh-keygen");
    if (g_keys) return;
    g_keys = new Keys();
    g_keys->dir = unixhost::TempDir("velmo-hostkeys");
    int code = -1;
    unixhost::Shell("set -e; cd " + unixhost::Quote(g_keys->dir) +
                        "; ssh-keygen -q -N '' -t ed25519 -C one -f k0"
                        "; ssh-keygen -q -N '' -t ecdsa -b 256 -C two -f k1"
                        "; ssh-keygen -q -N '' -t rsa -b 1024 -C three -f k2",
                    &code, 120000);
    ASSERT_EQ(code, 0);
    for (int i = 0; i < 3; ++i) {
      std::string path = g_keys->dir + "/k" + std::to_string(i) + ".pub";
      g_keys->pub[i] = sshtest::Trim(unixhost::ReadFile(path));
      g_keys->blob[i] = BlobOf(g_keys->pub[i]);
      std::string lf = unixhost::Capture({"ssh-keygen", "-lf", path});
      size_t at = lf.find("SHA256:");
      ASSERT_NE(at, std::string::npos);
      g_keys->fingerprint[i] = lf.substr(at, lf.find(' ', at) - at);
    }
  }
};

}  // namespace

TEST_F(SshHostKey, BlobsAndFingerprintsOfRealKeys) {
  const uint32_t types[3] = {SshHostKeyType_Ed25519, SshHostKeyType_EcdsaP256, SshHostKeyType_Rsa};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(g_keys->pub[i]);
    const Bytes& b = g_keys->blob[i];
    VSshHostKey key;
    ASSERT_TRUE(SshParseHostKeyBlob(b.data(), (int)b.size(), &key));
    EXPECT_EQ(key.type, types[i]);
    EXPECT_STREQ(SshHostKeyFingerprint(b.data(), (int)b.size()).Data(), g_keys->fingerprint[i].c_str());
    // Every strict prefix and one extra byte are refused.
    for (size_t n = 0; n < b.size(); ++n) EXPECT_FALSE(SshParseHostKeyBlob(b.data(), (int)n, &key)) << n;
    Bytes longer = b;
    longer.push_back(0);
    EXPECT_FALSE(SshParseHostKeyBlob(longer.data(), (int)longer.size(), &key));
    // The key part of the .pub line parses to the same blob and comment.
    uint32_t type = 0;
    VBytes blob;
    VString comment;
    ASSERT_TRUE(SshParseKnownHostsKey(g_keys->pub[i].data(), (int)g_keys->pub[i].size(), &type, &blob, &comment));
    EXPECT_EQ(type, types[i]);
    EXPECT_EQ(Bytes(blob.Data(), blob.Data() + blob.Size()), b);
    EXPECT_STREQ(comment.Data(), i == 0 ? "one" : i == 1 ? "two" : "three");
  }
  EXPECT_STREQ(SshHostKeyFingerprint(nullptr, 0).Data(), "");
}

// RSA moduli: 128 bytes (1024 bits) accepted, 127 (1016 bits) refused.
TEST_F(SshHostKey, RsaModulusSize) {
  for (int bytes : {127, 128}) {
    Bytes b = {0, 0, 0, 7, 's', 's', 'h', '-', 'r', 's', 'a', 0, 0, 0, 3, 1, 0, 1};
    Bytes n((size_t)bytes, 0xC3);
    b.push_back(0), b.push_back(0), b.push_back(0), b.push_back((uint8_t)(bytes + 1)), b.push_back(0);
    b.insert(b.end(), n.begin(), n.end());
    VSshHostKey key;
    EXPECT_EQ(SshParseHostKeyBlob(b.data(), (int)b.size(), &key), bytes == 128) << bytes;
  }
}

TEST_F(SshHostKey, SignatureBlobs) {
  auto blob = [](const char* name, const Bytes& sig) {
    Bytes b;
    uint32_t n = (uint32_t)strlen(name);
    b.push_back(n >> 24), b.push_back(n >> 16), b.push_back(n >> 8), b.push_back(n);
    b.insert(b.end(), name, name + n);
    uint32_t m = (uint32_t)sig.size();
    b.push_back(m >> 24), b.push_back(m >> 16), b.push_back(m >> 8), b.push_back(m);
    b.insert(b.end(), sig.begin(), sig.end());
    return b;
  };
  uint32_t alg = 0;
  VBytes sig;
  struct Case {
    const char* name;
    size_t size;
    bool ok;
  } cases[] = {
      {"ssh-ed25519", 64, true},  {"ssh-ed25519", 63, false},  {"rsa-sha2-256", 128, true},
      {"rsa-sha2-512", 127, false}, {"ssh-rsa", 256, false},   {"ecdsa-sha2-nistp384", 64, false},
  };
  for (const Case& c : cases) {
    Bytes b = blob(c.name, Bytes(c.size, 0x11));
    EXPECT_EQ(SshParseSignatureBlob(b.data(), (int)b.size(), &alg, &sig), c.ok) << c.name << c.size;
  }
  // ECDSA: mpint r and s, at most 32 bytes each (a leading 0x00 allowed).
  Bytes rs = {0, 0, 0, 33, 0};
  rs.insert(rs.end(), 32, 0x80);
  Bytes s2 = {0, 0, 0, 1, 5};
  rs.insert(rs.end(), s2.begin(), s2.end());
  Bytes e = blob("ecdsa-sha2-nistp256", rs);
  ASSERT_TRUE(SshParseSignatureBlob(e.data(), (int)e.size(), &alg, &sig));
  EXPECT_EQ(alg, (uint32_t)SshHostKeyAlg_EcdsaP256);
  ASSERT_EQ(sig.Size(), 64u);
  EXPECT_EQ(sig.Data()[0], 0x80);
  EXPECT_EQ(sig.Data()[63], 5);
  rs.push_back(0);
  e = blob("ecdsa-sha2-nistp256", rs);
  EXPECT_FALSE(SshParseSignatureBlob(e.data(), (int)e.size(), &alg, &sig));
  // An rsa-sha2-256 signature under a negotiated rsa-sha2-512 fails before
  // any arithmetic; so does a key of the wrong type.
  Bytes r256 = blob("rsa-sha2-256", Bytes(128, 1));
  uint8_t h[32] = {0};
  const Bytes& rsaKey = g_keys->blob[2];
  EXPECT_FALSE(SshVerifyHostKeySignature(rsaKey.data(), (int)rsaKey.size(), h, 32, r256.data(), (int)r256.size(),
                                         SshHostKeyAlg_RsaSha512));
  EXPECT_FALSE(SshVerifyHostKeySignature(g_keys->blob[0].data(), (int)g_keys->blob[0].size(), h, 32, r256.data(),
                                         (int)r256.size(), SshHostKeyAlg_RsaSha256));
}

TEST_F(SshHostKey, KnownHostsRows) {
  const std::string ed = g_keys->pub[0].substr(0, g_keys->pub[0].rfind(' '));
  const std::string ec = g_keys->pub[1].substr(0, g_keys->pub[1].rfind(' '));
  const Bytes& edBlob = g_keys->blob[0];
  std::string longToken = "ssh-ed25519 " + std::string(2048, 'A');
  struct Case {
    std::string text;
    std::string host;
    bool want;
  } cases[] = {
      {"host " + ed + "\n", "host", true},
      {"host " + ed, "host", true},                                      // no final newline
      {"host " + ed + " comment\r\n", "host", true},                     // CR LF
      {"  \thost\t" + ed + "\n", "host", true},                         // leading blanks
      {"Host " + ed + "\n", "host", false},                              // case-sensitive
      {"host " + ec + "\n", "host", false},                              // another key
      {"[h]:2222 " + ed + "\n", "[h]:2222", true},
      {"[h]:2222 " + ed + "\n", "h", false},
      {"* " + ed + "\n", "anything", true},
      {"!bad,* " + ed + "\n", "bad", false},
      {"!bad,* " + ed + "\n", "good", true},
      {"*,!bad " + ed + "\n", "bad", false},
      {"h?st " + ed + "\n", "host", true},
      {"h*t " + ed + "\n", "host", true},
      {"a,,b " + ed + "\n", "b", true},
      {"# host " + ed + "\n", "host", false},
      {"host " + ed + "\n@revoked * " + ed + "\n", "host", false},     // revoked after acceptance
      {"@revoked other " + ed + "\nhost " + ed + "\n", "host", true},
      {"@cert-authority * " + ed + "\n", "host", false},
      {"@cert-authority * " + ed + "\nhost " + ed + "\n", "host", true},
      {"host " + longToken + "\nhost " + ed + "\n", "host", true},
      {"host ssh-ed25519 !!!!\nhost " + ed + "\n", "host", true},
      {"host ssh-rsa " + ed.substr(12) + "\n", "host", false},          // type token disagrees with blob
      {"", "host", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Match(c.text, c.host, edBlob), c.want) << c.text << " / " << c.host;
  EXPECT_FALSE(Match("host " + ed + "\n", "", edBlob));
  EXPECT_FALSE(SshKnownHostsMatch("host x", 6, "host", nullptr, 0));
}

// Lines hashed by ssh-keygen -H match their host only; a salt of 24 bytes
// is passed over.
TEST_F(SshHostKey, HashedLinesFromSshKeygen) {
  const std::string file = g_keys->dir + "/known_hosts";
  ASSERT_TRUE(unixhost::WriteFile(file, "[127.0.0.1]:2222 " + g_keys->pub[0] + "\nexample.org " + g_keys->pub[2] +
                                            "\n"));
  int code = -1;
  unixhost::Shell("ssh-keygen -q -H -f " + unixhost::Quote(file) + " >/dev/null 2>&1", &code);
  ASSERT_EQ(code, 0);
  const std::string hashed = unixhost::ReadFile(file);
  ASSERT_EQ(hashed.rfind("|1|", 0), 0u) << hashed;
  EXPECT_TRUE(Match(hashed, "[127.0.0.1]:2222", g_keys->blob[0]));
  EXPECT_FALSE(Match(hashed, "127.0.0.1", g_keys->blob[0]));
  EXPECT_TRUE(Match(hashed, "example.org", g_keys->blob[2]));
  EXPECT_FALSE(Match(hashed, "example.org", g_keys->blob[0]));
  // The first line with its salt replaced by 24 bytes of base64.
  std::string first = hashed.substr(0, hashed.find('\n'));
  size_t saltEnd = first.find('|', 3);
  std::string salt24 = "|1|" + std::string("QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFB") + first.substr(saltEnd);
  EXPECT_FALSE(Match(salt24 + "\n", "[127.0.0.1]:2222", g_keys->blob[0]));
}

TEST_F(SshHostKey, LoadKnownHostsFileSizes) {
  VSshClient client(nullptr);
  const std::string dir = g_keys->dir;
  EXPECT_FALSE(client.LoadKnownHostsFile(""));
  EXPECT_FALSE(client.LoadKnownHostsFile((dir + "/missing").c_str()));
  struct Case {
    size_t size;
    bool ok;
  } cases[] = {{0, false}, {1, true}, {4194304, true}, {4194305, false}};
  for (const Case& c : cases) {
    std::string path = dir + "/kh" + std::to_string(c.size);
    ASSERT_TRUE(unixhost::WriteFile(path, std::string(c.size, '#')));
    EXPECT_EQ(client.LoadKnownHostsFile(unixhost::HostPath(path).c_str()), c.ok) << c.size;
  }
}
