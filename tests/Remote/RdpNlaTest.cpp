// NLA for the RDP client: NTLMv2 against the MS-NLMP 4.2.4 vectors, RC4
// against RFC 6229, sealing and unsealing, the CHALLENGE rules (AV pairs,
// hostile offsets), TSRequest DER both ways, the public key of a certificate
// (against openssl's SubjectPublicKeyInfo in fields.txt), the failure texts
// of the exchange, and whole exchanges with the Python CredSSP server (built
// from MS-NLMP and MS-CSSP with Cryptodome), which checks NTProofStr, the
// MIC, pubKeyAuth and the sealed credentials.
// velmo-test-timeout: 900
#include <gtest/gtest.h>
#include <stdio.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FreedBytesWatch.h"
#include "RdpTestPeer.h"
#include "VAllocator.h"
#include "VHmac.h"
#include "VRdpClient.h"
#include "VDer.h"
#include "VRdpNla.h"
#include "WireBytes.h"

using rdptest::Loopback;
using velmo::VBytes;
using velmo::VString;

using testsupport::FreedBytesWatch;

namespace {

std::vector<uint8_t> Hex(const std::string& h) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(uint8_t(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}
std::vector<uint8_t> Vec(const VBytes& b) { return std::vector<uint8_t>(b.Data(), b.Data() + b.Size()); }
std::vector<uint8_t> Vec(const uint8_t* p, size_t n) { return std::vector<uint8_t>(p, p + n); }
std::vector<uint8_t> Utf16(const std::string& ascii) {
  std::vector<uint8_t> out;
  for (char c : ascii) {
    out.push_back(uint8_t(c));
    out.push_back(0);
  }
  return out;
}
std::vector<uint8_t> AvPair(uint16_t id, const std::vector<uint8_t>& value) {
  std::vector<uint8_t> v;
  wire::PutLe16(v, id);
  wire::PutLe16(v, uint16_t(value.size()));
  v.insert(v.end(), value.begin(), value.end());
  return v;
}

// --- MS-NLMP 4.2.4 ---------------------------------------------------------------------

const std::vector<uint8_t> kServerChallenge = Hex("0123456789abcdef");
const std::vector<uint8_t> kClientChallenge(8, 0xAA);
const std::vector<uint8_t> kSessionKey(16, 0x55);

TEST(RdpNtlm, Vectors) {
  uint8_t key[16];
  velmo::NtlmResponseKeyV2("Password", "User", "Domain", key);
  EXPECT_EQ(Vec(key, 16), Hex("0c868a403bfd7a93a3001ef22ef02e3f"));
  uint8_t lm[24];
  velmo::NtlmLmV2Response(key, kServerChallenge.data(), kClientChallenge.data(), lm);
  EXPECT_EQ(Vec(lm, 24), Hex("86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa"));
  // The 4.2.4 blob: time 0, the client challenge, NbDomainName "Domain",
  // NbComputerName "Server".
  std::vector<uint8_t> blob = {1, 1, 0, 0, 0, 0, 0, 0};
  blob.resize(16, 0);
  blob.insert(blob.end(), kClientChallenge.begin(), kClientChallenge.end());
  blob.resize(blob.size() + 4, 0);
  for (auto& p : {AvPair(2, Utf16("Domain")), AvPair(1, Utf16("Server")), AvPair(0, {})})
    blob.insert(blob.end(), p.begin(), p.end());
  blob.resize(blob.size() + 4, 0);
  uint8_t proof[16];
  velmo::NtlmProofStr(key, kServerChallenge.data(), blob.data(), int(blob.size()), proof);
  EXPECT_EQ(Vec(proof, 16), Hex("68cd0ab851e51c96aabc927bebef6a1c"));
  uint8_t baseKey[16];
  velmo::HmacMd5(key, 16, proof, 16, baseKey);
  EXPECT_EQ(Vec(baseKey, 16), Hex("8de40ccadbc14a82f15cb0ad0de95ca3"));
  velmo::Rc4State rc4;
  velmo::Rc4Init(&rc4, baseKey, 16);
  uint8_t encrypted[16];
  velmo::Rc4Crypt(&rc4, kSessionKey.data(), encrypted, 16);
  EXPECT_EQ(Vec(encrypted, 16), Hex("c5dad2544fc9799094ce1ce90bc9d03e"));

  velmo::NtlmContext ctx;
  velmo::NtlmInitContext(&ctx, kSessionKey.data());
  VBytes sealed;
  const std::vector<uint8_t> plaintext = Utf16("Plaintext");
  velmo::NtlmSeal(&ctx, plaintext.data(), int(plaintext.size()), sealed);
  EXPECT_EQ(Vec(sealed), Hex("010000007fb38ec5c55d497600000000" "54e50165bf1936dc996020c1811b0f06fb5f"));
  EXPECT_EQ(ctx.clientSeqNum, 1u);
}

TEST(RdpNtlm, Rc4Rfc6229) {
  const uint8_t key[5] = {1, 2, 3, 4, 5};
  velmo::Rc4State rc4;
  velmo::Rc4Init(&rc4, key, 5);
  uint8_t zero[16] = {}, out[16];
  velmo::Rc4Crypt(&rc4, zero, out, 16);
  EXPECT_EQ(Vec(out, 16), Hex("b2396305f03dc027ccc3524a0a1118a8"));
}

// A server-side context: the client's keys in the server's places, so it
// unseals what the client sealed.
velmo::NtlmContext Mirror(const velmo::NtlmContext& c) {
  velmo::NtlmContext m = c;
  memcpy(m.serverSigningKey, c.clientSigningKey, 16);
  m.serverSealState = c.clientSealState;
  m.serverSeqNum = c.clientSeqNum;
  return m;
}

TEST(RdpNtlm, SealUnsealSequences) {
  velmo::NtlmContext client;
  velmo::NtlmInitContext(&client, kSessionKey.data());
  velmo::NtlmContext server = Mirror(client);
  VBytes sealed, plain;
  velmo::NtlmSeal(&client, reinterpret_cast<const uint8_t*>("first"), 5, sealed);
  ASSERT_TRUE(velmo::NtlmUnseal(&server, sealed.Data(), int(sealed.Size()), plain));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(plain.Data()), plain.Size()), "first");
  // An empty message: the 16-byte signature alone, which unseals to nothing.
  velmo::NtlmSeal(&client, nullptr, 0, sealed);
  ASSERT_EQ(sealed.Size(), 16u);
  EXPECT_TRUE(velmo::NtlmUnseal(&server, sealed.Data(), 16, plain));
  EXPECT_EQ(plain.Size(), 0u);
  EXPECT_EQ(server.serverSeqNum, 2u);
  // A bad checksum still advances the sequence; the output is emptied.
  velmo::NtlmSeal(&client, reinterpret_cast<const uint8_t*>("third"), 5, sealed);
  sealed.Data()[5] ^= 1;
  EXPECT_FALSE(velmo::NtlmUnseal(&server, sealed.Data(), int(sealed.Size()), plain));
  EXPECT_EQ(plain.Size(), 0u);
  EXPECT_EQ(server.serverSeqNum, 3u);
  // Short input and a wrong signature version change nothing.
  const uint8_t shortSig[15] = {1};
  EXPECT_FALSE(velmo::NtlmUnseal(&server, shortSig, 15, plain));
  uint8_t version2[16] = {2};
  EXPECT_FALSE(velmo::NtlmUnseal(&server, version2, 16, plain));
  EXPECT_EQ(server.serverSeqNum, 3u);
}

// --- AUTHENTICATE ---------------------------------------------------------------------------

std::vector<uint8_t> Challenge(const std::vector<uint8_t>& targetInfo, uint32_t tiOffset = 56, int tiLen = -1) {
  std::vector<uint8_t> m = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
  wire::PutLe32(m, 2);
  wire::PutLe16(m, 0), wire::PutLe16(m, 0), wire::PutLe32(m, 56);
  wire::PutLe32(m, 0xE2898235);
  m.insert(m.end(), kServerChallenge.begin(), kServerChallenge.end());
  m.resize(40, 0);
  const uint16_t len = uint16_t(tiLen < 0 ? targetInfo.size() : size_t(tiLen));
  wire::PutLe16(m, len), wire::PutLe16(m, len), wire::PutLe32(m, tiOffset);
  m.resize(56, 0);
  m.insert(m.end(), targetInfo.begin(), targetInfo.end());
  return m;
}

struct Authenticate {
  std::vector<uint8_t> msg;
  std::vector<uint8_t> Field(int offset) const {
    uint16_t len = uint16_t(msg[offset] | (msg[offset + 1] << 8));
    uint32_t off = uint32_t(msg[offset + 4] | (msg[offset + 5] << 8) | (msg[offset + 6] << 16) |
                            (uint32_t(msg[offset + 7]) << 24));
    return std::vector<uint8_t>(msg.begin() + off, msg.begin() + off + len);
  }
  // The AV list of the NT response (after NTProofStr and the 28 blob bytes),
  // without the blob's last four zero bytes.
  std::vector<uint8_t> AvList() const {
    std::vector<uint8_t> nt = Field(20);
    return std::vector<uint8_t>(nt.begin() + 16 + 28, nt.end() - 4);
  }
};

bool Build(const std::vector<uint8_t>& challenge, Authenticate* out, const char* user = "alice") {
  VBytes negotiate, auth;
  velmo::NtlmBuildNegotiate(negotiate);
  velmo::NtlmContext ctx;
  bool ok = velmo::NtlmBuildAuthenticateAt("", user, "pw", "", "TERMSRV/localhost", negotiate.Data(),
                                           int(negotiate.Size()), challenge.data(), int(challenge.size()),
                                           kClientChallenge.data(), kSessionKey.data(), 0, auth, &ctx);
  out->msg = Vec(auth);
  return ok;
}

TEST(RdpNtlm, NegotiateMessage) {
  VBytes n;
  velmo::NtlmBuildNegotiate(n);
  EXPECT_EQ(Vec(n), Hex("4e544c4d5353500001000000358288e2000000002800000000000000280000000a0061"
                        "4a0000000f"));
}

TEST(RdpNtlm, AvPairRewrite) {
  const std::vector<uint8_t> spn = AvPair(9, Utf16("TERMSRV/localhost"));
  const std::vector<uint8_t> flags2 = AvPair(6, {2, 0, 0, 0});
  const std::vector<uint8_t> eol = AvPair(0, {});
  auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
  };
  const std::vector<uint8_t> dom = AvPair(2, Utf16("D"));
  struct Case {
    const char* name;
    std::vector<uint8_t> challenge;
    std::vector<uint8_t> avList;
    bool lmZero;
  } cases[] = {
      {"no TargetInfo", Challenge({}), cat({flags2, spn, eol}), false},
      {"flags 1 become 3", Challenge(cat({dom, AvPair(6, {1, 0, 0, 0}), eol})),
       cat({dom, AvPair(6, {3, 0, 0, 0}), spn, eol}), false},
      {"server's target name kept", Challenge(cat({AvPair(9, Utf16("X")), eol})),
       cat({AvPair(9, Utf16("X")), flags2, eol}), false},
      {"timestamp: zero LM response", Challenge(cat({AvPair(7, {1, 2, 3, 4, 5, 6, 7, 8}), eol})),
       cat({AvPair(7, {1, 2, 3, 4, 5, 6, 7, 8}), flags2, spn, eol}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Authenticate a;
    ASSERT_TRUE(Build(c.challenge, &a));
    EXPECT_EQ(a.AvList(), c.avList);
    EXPECT_EQ(a.Field(12) == std::vector<uint8_t>(24, 0), c.lmZero);
    EXPECT_EQ(a.Field(36), Utf16("alice"));  // hashed upper-case, sent as given
    EXPECT_EQ(a.Field(44), Utf16("TAVRIX"));
    EXPECT_EQ(a.Field(52).size(), 16u);
  }
  // Unusable CHALLENGE messages: nothing is built, and the fault names the
  // field that broke the rule.
  std::vector<uint8_t> shortMsg = Challenge({});
  shortMsg.resize(31);
  std::vector<uint8_t> badSig = Challenge({});
  badSig[0] = 'X';
  std::vector<uint8_t> type3 = Challenge({});
  type3[8] = 3;
  std::vector<uint8_t> namePast = Challenge(cat({dom, eol}));
  namePast[12] = 8;  // TargetName: 8 bytes at 56 + TargetInfo's 12 ...
  namePast[16] = uint8_t(namePast.size() - 4);
  std::vector<uint8_t> nameWraps = Challenge(cat({dom, eol}));
  nameWraps[12] = 0x20;
  for (int i = 16; i < 20; ++i) nameWraps[size_t(i)] = 0xFF;
  struct Bad {
    const char* name;
    std::vector<uint8_t> challenge;
    const char* fault;
  } bads[] = {
      {"short", shortMsg, "the NTLM CHALLENGE is too short"},
      {"signature", badSig, "not an NTLM CHALLENGE"},
      {"type 3", type3, "not an NTLM CHALLENGE"},
      {"TargetName past the message", namePast, "TargetName lies outside"},
      {"TargetName offset wrapping 32 bits", nameWraps, "TargetName lies outside"},
      {"TargetInfo past the message", Challenge(cat({dom, eol}), 56, 200), "TargetInfo lies outside"},
      {"TargetInfo offset wrapping 32 bits", Challenge(cat({dom, eol}), 0xFFFFFFF0u, 0x20), "TargetInfo lies outside"},
      {"AV pair past the end", Challenge(cat({dom, {9, 0, 0x40, 0}})), "runs past its TargetInfo"},
      {"no MsvAvEOL", Challenge(cat({dom, spn})), "has no MsvAvEOL"},
      {"a half pair header after the last pair", Challenge(cat({dom, {0, 0}})), "has no MsvAvEOL"},
  };
  for (const Bad& b : bads) {
    SCOPED_TRACE(b.name);
    Authenticate a;
    EXPECT_FALSE(Build(b.challenge, &a));
    EXPECT_TRUE(a.msg.empty());
    const char* fault = velmo::NtlmChallengeFault(b.challenge.data(), int(b.challenge.size()));
    ASSERT_NE(fault, nullptr);
    EXPECT_NE(std::string(fault).find(b.fault), std::string::npos) << fault;
    EXPECT_EQ(std::string(fault).rfind("NLA failed: ", 0), 0u) << fault;
  }
}

TEST(RdpNtlm, SecretsAreWipedBeforeRelease) {
  const std::vector<uint8_t> challenge =
      Challenge({2, 0, 2, 0, 'D', 0, 7, 0, 8, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0});
  VBytes negotiate;
  velmo::NtlmBuildNegotiate(negotiate);
  FreedBytesWatch::Reset();
  velmo::AllocatorTestSetFreeHook(&FreedBytesWatch::Hook);
  {
    VBytes auth, sealed, plain, creds;
    velmo::NtlmContext ctx;
    ASSERT_TRUE(velmo::NtlmBuildAuthenticate("DOMAIN", "alice", "secret password", "", "TERMSRV/localhost",
                                             negotiate.Data(), int(negotiate.Size()), challenge.data(),
                                             int(challenge.size()), kClientChallenge.data(), kSessionKey.data(), auth,
                                             &ctx));
    velmo::CredSspBuildTsCredentials("DOMAIN", "alice", "secret password", creds);
    velmo::NtlmContext server = Mirror(ctx);
    velmo::NtlmSeal(&ctx, creds.Data(), int(creds.Size()), sealed);
    EXPECT_TRUE(velmo::NtlmUnseal(&server, sealed.Data(), int(sealed.Size()), plain));
    sealed.Data()[6] ^= 1;
    EXPECT_FALSE(velmo::NtlmUnseal(&server, sealed.Data(), int(sealed.Size()), plain));
    for (VBytes* b : {&auth, &sealed, &plain, &creds}) b->Wipe();
  }
  velmo::AllocatorTestSetFreeHook(nullptr);
  EXPECT_GT(FreedBytesWatch::freed, 20);
  EXPECT_EQ(FreedBytesWatch::dirty, 0);
}

// --- TSRequest --------------------------------------------------------------------------------

TEST(RdpCredSsp, TsRequestBothWays) {
  const std::vector<uint8_t> token(300, 0x11), auth(5, 0x22), pub(20, 0x33), nonce(32, 0x44);
  VBytes der;
  velmo::CredSspBuildTsRequest(6, token.data(), int(token.size()), auth.data(), 5, pub.data(), 20, nonce.data(), 32,
                               der);
  ASSERT_GT(der.Size(), 0u);
  EXPECT_EQ(Vec(der.Data(), 8), Hex("3082018aa0030201"));
  uint32_t version = 0, error = 1;
  VBytes gotToken, gotPub;
  ASSERT_TRUE(velmo::CredSspParseTsRequest(der.Data(), int(der.Size()), &version, &gotToken, &gotPub, &error));
  EXPECT_EQ(version, 6u);
  EXPECT_EQ(Vec(gotToken), token);
  EXPECT_EQ(Vec(gotPub), pub);
  EXPECT_EQ(error, 0u);
  // The version alone; absent fields; an errorCode.
  velmo::CredSspBuildTsRequest(2, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, der);
  EXPECT_EQ(Vec(der), Hex("3005a003020102"));
  struct Row {
    const char* name;
    std::vector<uint8_t> der;
    bool ok;
    uint32_t version;
    uint32_t error;
  } rows[] = {
      {"empty SEQUENCE", Hex("3000"), true, 2, 0},
      {"errorCode", Hex("300ea003020106a407020500c000006d"), true, 6, 0},
      {"unknown field skipped", Hex("3009a6020500a003020104"), true, 4, 0},
      {"wrong inner tag skipped", Hex("3005a003040105"), true, 2, 0},
      {"tag byte 0x1f taken as a field and skipped", Hex("30081f0100a003020105"), true, 5, 0},
      {"non-minimal field length", Hex("3006a08103020107"), true, 7, 0},
      {"long form with 3 length bytes", Hex("3083000005a003020103"), true, 3, 0},
      {"long form with 4 length bytes", Hex("308400000005a003020103"), false, 2, 0},
      {"field header past the end", Hex("3004a0050201"), false, 2, 0},
      {"outer length past the end", Hex("3010a003020103"), false, 2, 0},
      {"not a SEQUENCE", Hex("3105a003020103"), false, 2, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    uint32_t v = 0, e = 0;
    EXPECT_EQ(velmo::CredSspParseTsRequest(r.der.data(), int(r.der.size()), &v, nullptr, nullptr, &e), r.ok);
    if (r.ok) {
      EXPECT_EQ(v, r.version);
      EXPECT_EQ(e, std::string(r.name) == "errorCode" ? 0xC000006Du : r.error);
    }
  }
}

TEST(RdpCredSsp, ReadTsRequestCaps) {
  std::vector<uint8_t> big = {0x30, 0x83, 0x02, 0x00, 0x01};  // 0x20001: above the cap
  std::vector<uint8_t> atCap = {0x30, 0x83, 0x02, 0x00, 0x00};
  atCap.resize(atCap.size() + 0x20000, 0x5A);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool ok;
    size_t size;
  } cases[] = {
      {"short form", {0x30, 0x03, 1, 2, 3}, true, 5},
      {"zero length", {0x30, 0x00}, true, 2},
      {"0x81 form", {0x30, 0x81, 0x01, 9}, true, 4},
      {"content of 0x20000", atCap, true, 0x20005},
      {"content above 0x20000", big, false, 0},
      {"4 length bytes", {0x30, 0x84, 0, 0, 0, 1, 0}, false, 0},
      {"0x80 form", {0x30, 0x80}, false, 0},
      {"tag not checked", {0x1f, 0x01, 7}, true, 3},
      {"non-minimal 3-byte length", {0x30, 0x83, 0, 0, 1, 7}, true, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loopback lb;
    ASSERT_TRUE(lb.Open());
    ASSERT_TRUE(lb.Send(c.bytes));
    lb.server.ShutdownBoth();
    VBytes out;
    EXPECT_EQ(velmo::RdpReadTsRequest(lb.client, out, 5000), c.ok);
    if (c.ok) {
      EXPECT_EQ(out.Size(), c.size);
    }
  }
}

TEST(RdpCredSsp, TsCredentialsAndBindingHash) {
  VBytes creds;
  velmo::CredSspBuildTsCredentials("", "u", "p", creds);
  // SEQUENCE { [0] INTEGER 1, [1] OCTET STRING { SEQUENCE { [0] "", [1] "u", [2] "p" } } }
  EXPECT_EQ(Vec(creds), Hex("301ba003020101a1140412" "3010a0020400a1040402750" "0a20404027000"));
  // A password of more than 65535 bytes in UTF-16 still gets DER lengths
  // (three length bytes), read back by the strict reader to the end.
  const std::string longPassword(33000, 'p');
  velmo::CredSspBuildTsCredentials("d", "u", longPassword.c_str(), creds);
  velmo::VDerReader all(creds.Data(), creds.Size(), velmo::VDerRule::Strict);
  velmo::VDerReader seq, wrap, inner, pwSeq, pw;
  ASSERT_TRUE(all.ReadElement(0x30, &seq));
  EXPECT_TRUE(all.AtEnd());
  ASSERT_TRUE(seq.SkipElement(0xA0));
  ASSERT_TRUE(seq.ReadExplicit(0xA1, 0x04, &wrap));
  ASSERT_TRUE(wrap.ReadElement(0x30, &pwSeq));
  ASSERT_TRUE(pwSeq.SkipElement(0xA0) && pwSeq.SkipElement(0xA1));
  ASSERT_TRUE(pwSeq.ReadExplicit(0xA2, 0x04, &pw));
  EXPECT_EQ(pw.Remaining(), 66000u);
  EXPECT_TRUE(pwSeq.AtEnd());
  uint8_t nonce[32], out[32];
  for (int i = 0; i < 32; ++i) nonce[i] = uint8_t(i);
  const uint8_t key[3] = {1, 2, 3};
  velmo::CredSspBindingHash(key, 3, nonce, velmo::CredSsp_ClientToServer, out);
  // sha256(b"CredSSP Client-To-Server Binding Hash\0" + bytes(range(32)) + b"\1\2\3")
  EXPECT_EQ(Vec(out, 32), Hex("b7723253bb763351740deadf4a54adb07a28fc9d5d7406d2a11ea01e979fbd5d"));
}

// --- certificate public key ----------------------------------------------------------------------

std::string FieldsValue(const std::string& cert, const std::string& field) {
  std::ifstream in(unixhost::HostPath(rdptest::CertPath("fields", ".txt")));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    std::string n, f, v;
    ss >> n >> f >> v;
    if (n == cert && f == field) return v;
  }
  return "";
}

TEST(RdpCredSsp, SubjectPublicKey) {
  struct Case {
    const char* cert;
    size_t keyLen;
  } cases[] = {{"leaf-p256", 65}, {"leaf-p384", 97}, {"leaf-rsa2048", 270}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cert);
    const std::string der = unixhost::ReadFile(rdptest::CertPath(c.cert, ".der"));
    const std::vector<uint8_t> spki = Hex(FieldsValue(c.cert, "spki"));  // openssl's
    ASSERT_FALSE(spki.empty());
    const uint8_t* key = nullptr;
    int keyLen = 0;
    ASSERT_TRUE(velmo::X509ExtractSubjectPublicKey(reinterpret_cast<const uint8_t*>(der.data()), int(der.size()),
                                                   &key, &keyLen));
    ASSERT_EQ(size_t(keyLen), c.keyLen);
    EXPECT_EQ(Vec(key, size_t(keyLen)), std::vector<uint8_t>(spki.end() - keyLen, spki.end()));
    EXPECT_FALSE(velmo::X509ExtractSubjectPublicKey(reinterpret_cast<const uint8_t*>(der.data()),
                                                    int(der.size()) - 1, &key, &keyLen));
  }
}

// --- the exchange's failure texts, on a raw channel ---------------------------------------------

VBytes TsWithToken(const std::vector<uint8_t>& token) {
  VBytes der;
  velmo::CredSspBuildTsRequest(6, token.data(), int(token.size()), nullptr, 0, nullptr, 0, nullptr, 0, der);
  return der;
}

TEST(RdpCredSsp, ExchangeTextsOnARawChannel) {
  std::vector<uint8_t> type3 = Challenge({});
  type3[8] = 3;
  VBytes versionOnly;
  velmo::CredSspBuildTsRequest(6, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, versionOnly);
  const std::vector<uint8_t> challenge = Vec(TsWithToken(Challenge({})));
  // A second answer from the server after the CHALLENGE.
  auto then = [&](const std::vector<uint8_t>& answer) {
    std::vector<uint8_t> v = challenge;
    v.insert(v.end(), answer.begin(), answer.end());
    return v;
  };
  auto withPubKeyAuth = [](size_t n) {
    std::vector<uint8_t> pub(n, 0x01);
    VBytes der;
    velmo::CredSspBuildTsRequest(6, nullptr, 0, nullptr, 0, pub.data(), int(n), nullptr, 0, der);
    return Vec(der);
  };
  const std::string leafText = unixhost::ReadFile(rdptest::CertPath("rdp-p256", ".der"));
  struct Case {
    const char* name;
    std::vector<uint8_t> server;
    bool certificate;
    const char* text;
  } cases[] = {
      {"server closes", {}, true, "CredSSP Challenge receive failed"},
      {"no negoToken", Vec(versionOnly), true, "CredSSP Challenge parse failed"},
      {"CHALLENGE of type 3", Vec(TsWithToken(type3)), true,
       "NLA failed: the server's answer is not an NTLM CHALLENGE"},
      {"CHALLENGE with TargetInfo past its end", Vec(TsWithToken(Challenge(AvPair(0, {}), 56, 300))), true,
       "NLA failed: the NTLM CHALLENGE's TargetInfo lies outside the message"},
      {"no server certificate", challenge, false, "Failed to extract server certificate public key for CredSSP"},
      {"no second answer", challenge, true, "NLA (CredSSP) authentication failed (check username/password)"},
      {"second answer with 4 length bytes", then({0x30, 0x84, 0, 0, 0, 2, 0x02, 0x00}), true,
       "NLA (CredSSP) authentication failed (check username/password)"},
      {"errorCode", then(Hex("300ea003020106a407020500c000006d")), true,
       "NLA authentication rejected by Windows RDP server"},
      {"pubKeyAuth of 15 bytes", then(withPubKeyAuth(15)), true, "NLA authentication rejected by Windows RDP server"},
      {"pubKeyAuth of 16 bytes, bad signature", then(withPubKeyAuth(16)), true,
       "CredSSP server binding verification failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loopback lb;
    ASSERT_TRUE(lb.Open());
    if (c.certificate) lb.client.serverCertificate = VBytes(leafText.data(), uint32_t(leafText.size()));
    if (!c.server.empty()) {
      ASSERT_TRUE(lb.Send(c.server));
    }
    // The server stays open (the client's writes must not meet a closed
    // peer); where its bytes end, the client's read times out.
    VString error;
    EXPECT_FALSE(lb.client.AuthenticateNla("localhost", "", "alice", "pw", 500, &error));
    EXPECT_STREQ(error.Data(), c.text);
  }
}

// --- whole exchanges with the Python CredSSP server ------------------------------------------------

class RdpNlaPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_trust = new rdptest::TrustRdpRoot(); }
  static void TearDownTestSuite() {
    delete s_trust;
    s_trust = nullptr;
  }
  void SetUp() override { RDP_REQUIRE_PROGRAM("/usr/bin/python3"); }
  static rdptest::TrustRdpRoot* s_trust;
};
rdptest::TrustRdpRoot* RdpNlaPeer::s_trust = nullptr;

TEST_F(RdpNlaPeer, Exchanges) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* password;
    bool ok;
    const char* text;
    std::vector<std::pair<std::string, std::string>> log;
  } cases[] = {
      {"version 6", {}, "RdpPass#1", true, "",
       {{"client-version", "6"}, {"auth-version", "6"}, {"client-nonce", "yes"}, {"final-version", "6"},
        {"ntproof", "ok"}, {"mic", "ok"}, {"pubkeyauth", "ok"}, {"credentials", "ok"}, {"lm-zero", "yes"},
        {"target-name", "TERMSRV/localhost"}, {"av-flags", "2"}, {"user", "rdpuser"}, {"workstation", "TAVRIX"},
        {"negotiate-flags", "e2888235"}}},
      {"version 3", {"--server-version", "3"}, "RdpPass#1", true, "",
       {{"auth-version", "3"}, {"client-nonce", "no"}, {"final-version", "3"}, {"pubkeyauth", "ok"},
        {"credentials", "ok"}}},
      {"no TargetInfo", {"--no-target-info"}, "RdpPass#1", true, "",
       {{"lmv2", "ok"}, {"mic", "ok"}, {"av-flags", "2"}, {"target-name", "TERMSRV/localhost"}}},
      {"MsvAvFlags 1", {"--av-flags", "1"}, "RdpPass#1", true, "", {{"av-flags", "3"}, {"mic", "ok"}}},
      {"errorCode", {"--error-code", "0xC000006D"}, "RdpPass#1", false,
       "NLA authentication rejected by Windows RDP server", {}},
      {"wrong password", {}, "nope", false, "NLA (CredSSP) authentication failed (check username/password)",
       {{"ntproof", "bad"}}},
      {"bad server signature", {"--bad-seal"}, "RdpPass#1", false, "CredSSP server binding verification failed", {}},
      {"bad binding, version 6", {"--bad-binding"}, "RdpPass#1", false,
       "CredSSP v5+ server public-key binding mismatch", {}},
      {"bad binding, version 3", {"--bad-binding", "--server-version", "3"}, "RdpPass#1", false,
       "CredSSP v2-v4 server public-key binding mismatch", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rdptest::Peer peer;
    std::vector<std::string> args = {"--cert", rdptest::CertPath("rdp-rsa2048", ".pem"), "--key",
                                     rdptest::CertPath("rdp-rsa2048", ".key"), "--mode", "nla", "--password",
                                     "RdpPass#1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ASSERT_TRUE(peer.Start(args));
    velmo::VRdpClient client;
    ASSERT_EQ(rdptest::ConnectAndNegotiate(client, peer.port, 3, "rdpuser"), 1);
    VString error;
    ASSERT_TRUE(client.TlsHandshake("localhost", 15000, &error)) << error.Data();
    EXPECT_EQ(client.AuthenticateNla("localhost", "", "rdpuser", c.password, 15000, &error), c.ok) << peer.AllLog();
    EXPECT_STREQ(error.Data(), c.text);
    client.Close();
    for (const auto& kv : c.log) EXPECT_EQ(peer.Log(kv.first), kv.second) << kv.first << "\n" << peer.AllLog();
  }
}

}  // namespace
