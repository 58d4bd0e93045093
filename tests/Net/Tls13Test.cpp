// The TLS 1.3 functions: the RFC 8448 traces (sections 3, 4 and 6) through the
// key schedule, records, Finished values, CertificateVerify and the ticket
// PSK; HKDF against RFC 5869 Appendix A and the Wycheproof vectors; the
// record, builder and parser edges.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestPaths.h"
#include "VCertVerify.h"
#include "VAesGcm.h"
#include "VBigNum.h"
#include "VCryptoCore.h"
#include "VCurve25519.h"
#include "VHash.h"
#include "VHmac.h"
#include "VNistCurves.h"
#include "VRsa.h"
#include "VTls13.h"
#include "VTlsClientKey.h"
#include "WycheproofJson.h"

#include "Tls13Traces.inc"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes H(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string Hex(const uint8_t* p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}
std::string Hex(const Bytes& b) { return Hex(b.data(), b.size()); }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Sha256(const Bytes& b) {
  Bytes out(32);
  velmo::Sha256Digest(b.data(), int(b.size()), out.data());
  return out;
}

bool InCi() { return getenv("CI") && std::string(getenv("CI")) == "true"; }

// --- RFC 8448 section 3 -------------------------------------------------------

TEST(Tls13Trace, SimpleHandshakeSecretsKeysAndServerFlight) {
  Bytes ch = H(kS3ClientHello), sh = H(kS3ServerHello), priv = H(kS3ClientX25519Private);
  uint8_t p256[32] = {1};
  uint16_t suite = 0;
  int hashLen = 0, keyLen = 0;
  uint8_t hs[48], cs[48], ss[48], ck[32], sk[32], civ[12], siv[12];
  ASSERT_TRUE(velmo::Tls13DeriveHandshakeSecrets(ch.data(), int(ch.size()), sh.data(), int(sh.size()), priv.data(),
                                                 p256, &suite, &hashLen, &keyLen, hs, cs, ss, ck, civ, sk, siv,
                                                 nullptr, 0, nullptr));
  EXPECT_EQ(suite, 0x1301);
  EXPECT_EQ(hashLen, 32);
  EXPECT_EQ(keyLen, 16);
  EXPECT_EQ(Hex(hs, 32), kS3HandshakeSecret);
  EXPECT_EQ(Hex(cs, 32), kS3ClientHsTraffic);
  EXPECT_EQ(Hex(ss, 32), kS3ServerHsTraffic);
  EXPECT_EQ(Hex(sk, 16), kS3ServerHsKey);
  EXPECT_EQ(Hex(siv, 12), kS3ServerHsIv);
  EXPECT_EQ(Hex(ck, 16), kS3ClientHsKey);
  EXPECT_EQ(Hex(civ, 12), kS3ClientHsIv);

  // The server's encrypted flight opens to its four messages.
  Bytes rec = H(kS3ServerFlightRecord);
  Bytes ee = H(kS3EncryptedExtensions), cert = H(kS3Certificate), cv = H(kS3CertificateVerify),
        sf = H(kS3ServerFinished);
  Bytes pt(rec.size());
  int n = 0;
  uint8_t type = 0;
  ASSERT_TRUE(velmo::Tls13OpenRecord(0x1301, sk, siv, 0, rec.data(), int(rec.size()), pt.data(), int(pt.size()), &n,
                                     &type));
  EXPECT_EQ(type, 22);
  EXPECT_EQ(Hex(pt.data(), n), Hex(Cat({ee, cert, cv, sf})));
  // The wrong sequence number fails the tag.
  EXPECT_FALSE(velmo::Tls13OpenRecord(0x1301, sk, siv, 1, rec.data(), int(rec.size()), pt.data(), int(pt.size()), &n,
                                      &type));

  // CertificateVerify (0804) under the trace's RSA certificate, over the
  // transcript through the Certificate.
  uint8_t hash[32];
  velmo::VTlsTranscript t;
  velmo::VTlsTranscript::Init(&t, 32);
  for (const Bytes* m : {&ch, &sh, &ee, &cert}) velmo::VTlsTranscript::Update(&t, m->data(), int(m->size()));
  velmo::VTlsTranscript::Digest(&t, hash);
  velmo::VCertRecord rsa = {};
  // Certificate body: context 00, list u24, entry u24, DER.
  ASSERT_TRUE(velmo::VCertRecord::Parse(cert.data() + 11, int(cert.size()) - 13, &rsa));
  EXPECT_EQ(rsa.keyKind, velmo::VCertRecord::Key_Rsa);
  const uint8_t* sig = cv.data() + 8;
  int sigLen = int(cv.size()) - 8;
  EXPECT_TRUE(velmo::Tls13VerifyServerCertificateVerify(0x0804, &rsa, hash, 32, sig, sigLen));
  EXPECT_FALSE(velmo::Tls13VerifyServerCertificateVerify(0x0805, &rsa, hash, 32, sig, sigLen));
  EXPECT_FALSE(velmo::Tls13VerifyServerCertificateVerify(0x0403, &rsa, hash, 32, sig, sigLen));
  hash[0] ^= 1;
  EXPECT_FALSE(velmo::Tls13VerifyServerCertificateVerify(0x0804, &rsa, hash, 32, sig, sigLen));

  // Server Finished over the transcript through the CertificateVerify.
  velmo::VTlsTranscript::Init(&t, 32);
  for (const Bytes* m : {&ch, &sh, &ee, &cert, &cv}) velmo::VTlsTranscript::Update(&t, m->data(), int(m->size()));
  velmo::VTlsTranscript::Digest(&t, hash);
  EXPECT_TRUE(velmo::Tls13CheckFinishedSha256(ss, hash, sf.data() + 4, 32));
  EXPECT_FALSE(velmo::Tls13CheckFinishedSha256(ss, hash, sf.data() + 4, 31));
  EXPECT_FALSE(velmo::Tls13CheckFinishedSha256(cs, hash, sf.data() + 4, 32));
}

TEST(Tls13Trace, SimpleHandshakeApplicationSecretsAndClientRecords) {
  Bytes ch = H(kS3ClientHello), sh = H(kS3ServerHello), ee = H(kS3EncryptedExtensions), cert = H(kS3Certificate),
        cv = H(kS3CertificateVerify), sf = H(kS3ServerFinished), cf = H(kS3ClientFinished);
  Bytes hs = H(kS3HandshakeSecret), chs = H(kS3ClientHsTraffic);
  uint8_t hash[32];
  velmo::VTlsTranscript t;
  velmo::VTlsTranscript::Init(&t, 32);
  for (const Bytes* m : {&ch, &sh, &ee, &cert, &cv, &sf}) velmo::VTlsTranscript::Update(&t, m->data(), int(m->size()));
  velmo::VTlsTranscript::Digest(&t, hash);

  uint8_t ms[48], cs[48], ss[48], ck[32], sk[32], civ[12], siv[12];
  ASSERT_TRUE(velmo::Tls13DeriveApplicationSecrets(0x1301, hs.data(), hash, ms, cs, ss, ck, civ, sk, siv));
  EXPECT_EQ(Hex(ms, 32), kS3MasterSecret);
  EXPECT_EQ(Hex(cs, 32), kS3ClientApTraffic);
  EXPECT_EQ(Hex(ss, 32), kS3ServerApTraffic);
  EXPECT_EQ(Hex(ck, 16), kS3ClientApKey);
  EXPECT_EQ(Hex(civ, 12), kS3ClientApIv);
  EXPECT_EQ(Hex(sk, 16), kS3ServerApKey);
  EXPECT_EQ(Hex(siv, 12), kS3ServerApIv);
  // An unknown suite wipes every output.
  EXPECT_FALSE(velmo::Tls13DeriveApplicationSecrets(0x1304, hs.data(), hash, ms, cs, ss, ck, civ, sk, siv));
  EXPECT_TRUE(velmo::CtIsZero(ms, 48) && velmo::CtIsZero(cs, 48) && velmo::CtIsZero(ck, 32) &&
              velmo::CtIsZero(siv, 12));
  ASSERT_TRUE(velmo::Tls13DeriveApplicationSecrets(0x1301, hs.data(), hash, ms, cs, ss, ck, civ, sk, siv));

  // The client Finished and the record that carries it.
  uint8_t vd[32];
  ASSERT_TRUE(velmo::Tls13FinishedVerifyDataSha256(chs.data(), hash, vd));
  EXPECT_EQ(Hex(vd, 32), Hex(cf.data() + 4, 32));
  Bytes hsKey = H(kS3ClientHsKey), hsIv = H(kS3ClientHsIv);
  uint8_t out[128];
  int n = 0;
  ASSERT_TRUE(velmo::Tls13SealRecord(0x1301, hsKey.data(), hsIv.data(), 0, 22, cf.data(), int(cf.size()), out,
                                     sizeof out, &n));
  EXPECT_EQ(Hex(out, n), kS3ClientFinishedRecord);

  // Application data (sequence 0) and close_notify (sequence 1).
  Bytes payload = H(kS3ApplicationPayload);
  ASSERT_TRUE(velmo::Tls13SealRecord(0x1301, ck, civ, 0, 23, payload.data(), int(payload.size()), out, sizeof out, &n));
  EXPECT_EQ(Hex(out, n), kS3ClientDataRecord);
  const uint8_t alert[2] = {1, 0};
  ASSERT_TRUE(velmo::Tls13SealRecord(0x1301, ck, civ, 1, 21, alert, 2, out, sizeof out, &n));
  EXPECT_EQ(Hex(out, n), kS3ClientAlertRecord);

  // The server's records under its application keys: the ticket (0), its
  // data (1) and its close_notify (2).
  Bytes nstRec = H(kS3TicketRecord), dataRec = H(kS3ServerDataRecord), alertRec = H(kS3ServerAlertRecord);
  Bytes pt(512);
  uint8_t type = 0;
  ASSERT_TRUE(velmo::Tls13OpenRecord(0x1301, sk, siv, 0, nstRec.data(), int(nstRec.size()), pt.data(), int(pt.size()),
                                     &n, &type));
  EXPECT_EQ(type, 22);
  EXPECT_EQ(Hex(pt.data(), n), kS3NewSessionTicket);
  ASSERT_TRUE(velmo::Tls13OpenRecord(0x1301, sk, siv, 1, dataRec.data(), int(dataRec.size()), pt.data(),
                                     int(pt.size()), &n, &type));
  EXPECT_EQ(type, 23);
  EXPECT_EQ(Hex(pt.data(), n), kS3ApplicationPayload);
  ASSERT_TRUE(velmo::Tls13OpenRecord(0x1301, sk, siv, 2, alertRec.data(), int(alertRec.size()), pt.data(),
                                     int(pt.size()), &n, &type));
  EXPECT_EQ(type, 21);
  EXPECT_EQ(Hex(pt.data(), n), "0100");

  // The resumption master secret over the transcript through the client Finished.
  velmo::VTlsTranscript::Init(&t, 32);
  for (const Bytes* m : {&ch, &sh, &ee, &cert, &cv, &sf, &cf})
    velmo::VTlsTranscript::Update(&t, m->data(), int(m->size()));
  velmo::VTlsTranscript::Digest(&t, hash);
  uint8_t rms[32];
  ASSERT_TRUE(velmo::Tls13ResumptionMasterSecretSha256(ms, hash, rms));
  EXPECT_EQ(Hex(rms, 32), kS3ResumptionMaster);
}

TEST(Tls13Trace, NewSessionTicketParses) {
  Bytes nst = H(kS3NewSessionTicket);
  uint32_t life = 0, add = 0;
  const uint8_t *nonce = nullptr, *ticket = nullptr;
  int nonceLen = 0, ticketLen = 0;
  ASSERT_TRUE(velmo::Tls13ParseNewSessionTicket(nst.data() + 4, int(nst.size()) - 4, &life, &add, &nonce, &nonceLen,
                                                &ticket, &ticketLen));
  EXPECT_EQ(life, 0x1eu);
  EXPECT_EQ(add, 0xfad6aac5u);
  EXPECT_EQ(Hex(nonce, nonceLen), "0000");
  EXPECT_EQ(ticketLen, 178);
  EXPECT_EQ(Hex(ticket, 4), "2c035d82");
  // Extensions length one off either way, and an empty ticket, fail.
  Bytes bad = nst;
  bad[bad.size() - 9] += 1;
  EXPECT_FALSE(velmo::Tls13ParseNewSessionTicket(bad.data() + 4, int(bad.size()) - 4, &life, &add, &nonce, &nonceLen,
                                                 &ticket, &ticketLen));
  bad = nst;
  bad.push_back(0);
  EXPECT_FALSE(velmo::Tls13ParseNewSessionTicket(bad.data() + 4, int(bad.size()) - 4, &life, &add, &nonce, &nonceLen,
                                                 &ticket, &ticketLen));
  const uint8_t empty[13] = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(velmo::Tls13ParseNewSessionTicket(empty, 13, &life, &add, &nonce, &nonceLen, &ticket, &ticketLen));
}

// --- RFC 8448 section 4 -----------------------------------------------------------

TEST(Tls13Trace, ResumedTicketPskBinderAndHandshakeSecrets) {
  Bytes rms = H(kS3ResumptionMaster), nonce = H("0000");
  uint8_t psk[32], early[32], binderKey[32], binder[32];
  ASSERT_TRUE(velmo::Tls13TicketPskSha256(rms.data(), nonce.data(), 2, psk));
  EXPECT_EQ(Hex(psk, 32), kS4Psk);
  ASSERT_TRUE(velmo::Tls13EarlySecretSha256(psk, 32, early));
  EXPECT_EQ(Hex(early, 32), kS4EarlySecret);
  ASSERT_TRUE(velmo::Tls13BinderKeySha256(early, binderKey));
  EXPECT_EQ(Hex(binderKey, 32), kS4BinderKey);

  // The binder covers the ClientHello up to the binders list (477 bytes).
  Bytes ch = H(kS4ClientHello);
  ASSERT_EQ(ch.size(), 512u);
  Bytes truncated(ch.begin(), ch.begin() + 477);
  Bytes hash = Sha256(truncated);
  EXPECT_EQ(Hex(hash), kS4BinderHash);
  ASSERT_TRUE(velmo::Tls13FinishedMacSha256(binderKey, hash.data(), binder));
  EXPECT_EQ(Hex(binder, 32), kS4Binder);

  // Our pre_shared_key builder gives the trace's extension, binder zeroed.
  const uint8_t* ticket = ch.data() + 287 + 8;
  const int ticketLen = 178;
  const uint32_t age = 0xfad6aacb;
  uint8_t ext[300];
  int offset = 0;
  int n = velmo::Tls13BuildPreSharedKey(&ticket, &ticketLen, &age, 1, 32, ext, sizeof ext, &offset);
  ASSERT_EQ(n, 225);
  EXPECT_EQ(offset, 192);
  Bytes want(ch.begin() + 287, ch.end());
  memset(want.data() + offset + 1, 0, 32);
  EXPECT_EQ(Hex(ext, n), Hex(want));

  // Handshake secrets with the PSK and the section 4 x25519 key.
  Bytes sh = H(kS4ServerHello), priv = H(kS4ClientX25519Private);
  uint8_t p256[32] = {1};
  uint16_t suite = 0;
  int hashLen = 0, keyLen = 0;
  uint8_t hs[48], cs[48], ss[48], ck[32], sk[32], civ[12], siv[12];
  ASSERT_TRUE(velmo::Tls13DeriveHandshakeSecrets(ch.data(), int(ch.size()), sh.data(), int(sh.size()), priv.data(),
                                                 p256, &suite, &hashLen, &keyLen, hs, cs, ss, ck, civ, sk, siv, psk,
                                                 32, nullptr));
  EXPECT_EQ(Hex(hs, 32), kS4HandshakeSecret);
  EXPECT_EQ(Hex(cs, 32), kS4ClientHsTraffic);
  EXPECT_EQ(Hex(ss, 32), kS4ServerHsTraffic);
  // The ServerHello selects identity 0.
  const uint8_t* data = nullptr;
  int dataLen = 0;
  ASSERT_TRUE(velmo::Tls13FindServerHelloExtension(sh.data() + 4, int(sh.size()) - 4, 41, &data, &dataLen));
  EXPECT_EQ(Hex(data, dataLen), "0000");
  // A PSK of the wrong length fails and wipes the outputs.
  EXPECT_FALSE(velmo::Tls13DeriveHandshakeSecrets(ch.data(), int(ch.size()), sh.data(), int(sh.size()), priv.data(),
                                                  p256, &suite, &hashLen, &keyLen, hs, cs, ss, ck, civ, sk, siv, psk,
                                                  31, nullptr));
  EXPECT_TRUE(velmo::CtIsZero(hs, 48) && velmo::CtIsZero(cs, 48) && velmo::CtIsZero(ss, 48) &&
              velmo::CtIsZero(ck, 32) && velmo::CtIsZero(sk, 32));
}

// --- RFC 8448 section 6 -------------------------------------------------------------

TEST(Tls13Trace, ClientAuthentication) {
  Bytes ch = H(kS6ClientHello), sh = H(kS6ServerHello), priv = H(kS6ClientX25519Private);
  Bytes ee = H(kS6EncryptedExtensions), cr = H(kS6CertificateRequest), cert = H(kS6ServerCertificate),
        cv = H(kS6ServerCertificateVerify), sf = H(kS6ServerFinished);
  uint8_t p256[32] = {1};
  uint16_t suite = 0;
  int hashLen = 0, keyLen = 0;
  uint8_t hs[48], cs[48], ss[48], ck[32], sk[32], civ[12], siv[12];
  ASSERT_TRUE(velmo::Tls13DeriveHandshakeSecrets(ch.data(), int(ch.size()), sh.data(), int(sh.size()), priv.data(),
                                                 p256, &suite, &hashLen, &keyLen, hs, cs, ss, ck, civ, sk, siv,
                                                 nullptr, 0, nullptr));
  EXPECT_EQ(Hex(cs, 32), kS6ClientHsTraffic);
  EXPECT_EQ(Hex(ss, 32), kS6ServerHsTraffic);
  Bytes rec = H(kS6ServerFlightRecord), pt(rec.size());
  int n = 0;
  uint8_t type = 0;
  ASSERT_TRUE(velmo::Tls13OpenRecord(0x1301, sk, siv, 0, rec.data(), int(rec.size()), pt.data(), int(pt.size()), &n,
                                     &type));
  EXPECT_EQ(Hex(pt.data(), n), Hex(Cat({ee, cr, cert, cv, sf})));

  // The CertificateRequest parses: empty context, the trace's schemes.
  const uint8_t *ctx = nullptr, *schemes = nullptr;
  int ctxLen = -1, count = 0;
  ASSERT_TRUE(velmo::Tls13ParseCertificateRequest(cr.data() + 4, int(cr.size()) - 4, &ctx, &ctxLen, &schemes,
                                                  &count));
  EXPECT_EQ(ctxLen, 0);
  EXPECT_EQ(count, 15);
  EXPECT_EQ(Hex(schemes, 4), "04030503");

  // The server's CertificateVerify (0403) under its P-256 certificate.
  uint8_t hash[32];
  velmo::VTlsTranscript t;
  velmo::VTlsTranscript::Init(&t, 32);
  for (const Bytes* m : {&ch, &sh, &ee, &cr, &cert}) velmo::VTlsTranscript::Update(&t, m->data(), int(m->size()));
  velmo::VTlsTranscript::Digest(&t, hash);
  velmo::VCertRecord ecdsa = {};
  ASSERT_TRUE(velmo::VCertRecord::Parse(cert.data() + 11, int(cert.size()) - 13, &ecdsa));
  EXPECT_TRUE(velmo::Tls13VerifyServerCertificateVerify(0x0403, &ecdsa, hash, 32, cv.data() + 8, int(cv.size()) - 8));
  hash[31] ^= 1;
  EXPECT_FALSE(velmo::Tls13VerifyServerCertificateVerify(0x0403, &ecdsa, hash, 32, cv.data() + 8, int(cv.size()) - 8));

  // The server Finished over the transcript through its CertificateVerify,
  // then the application secrets over the transcript through the Finished.
  velmo::VTlsTranscript::Init(&t, 32);
  for (const Bytes* m : {&ch, &sh, &ee, &cr, &cert, &cv}) velmo::VTlsTranscript::Update(&t, m->data(), int(m->size()));
  velmo::VTlsTranscript::Digest(&t, hash);
  EXPECT_TRUE(velmo::Tls13CheckFinishedSha256(ss, hash, sf.data() + 4, 32));
  velmo::VTlsTranscript::Init(&t, 32);
  for (const Bytes* m : {&ch, &sh, &ee, &cr, &cert, &cv, &sf})
    velmo::VTlsTranscript::Update(&t, m->data(), int(m->size()));
  velmo::VTlsTranscript::Digest(&t, hash);
  uint8_t ms[48], acs[48], ass[48], ak[32], aiv[12], bk[32], biv[12];
  ASSERT_TRUE(velmo::Tls13DeriveApplicationSecrets(0x1301, hs, hash, ms, acs, ass, ak, aiv, bk, biv));
  EXPECT_EQ(Hex(acs, 32), kS6ClientApTraffic);
  EXPECT_EQ(Hex(ass, 32), kS6ServerApTraffic);

  // Our client Certificate message from the trace's client certificate.
  Bytes ccert = H(kS6ClientCertificate), ccv = H(kS6ClientCertificateVerify), cfin = H(kS6ClientFinished);
  const uint8_t* der = ccert.data() + 11;
  int derLen = int(ccert.size()) - 13;
  uint8_t msg[1024];
  int m = velmo::Tls13BuildClientCertificate(ctx, ctxLen, &der, &derLen, 1, msg, sizeof msg);
  EXPECT_EQ(Hex(msg, m), Hex(ccert));

  // The client CertificateVerify (0804) verifies over the client content of
  // the transcript through the client Certificate.
  velmo::VTlsTranscript::Init(&t, 32);
  for (const Bytes* x : {&ch, &sh, &ee, &cr, &cert, &cv, &sf, &ccert})
    velmo::VTlsTranscript::Update(&t, x->data(), int(x->size()));
  uint8_t certHash[32];
  velmo::VTlsTranscript::Digest(&t, certHash);
  uint8_t content[200];
  ASSERT_EQ(velmo::Tls13ClientVerifyContent(certHash, 32, content, sizeof content), 130);
  velmo::VCertRecord rsa = {};
  ASSERT_TRUE(velmo::VCertRecord::Parse(der, derLen, &rsa));
  velmo::VRsaKey pub = {};
  ASSERT_TRUE(velmo::VBigNum::SetBytes(&pub.modulus, rsa.rsaModulus, rsa.rsaModulusLen));
  ASSERT_TRUE(velmo::VBigNum::SetBytes(&pub.exponent, rsa.rsaExponent, rsa.rsaExponentLen));
  EXPECT_TRUE(velmo::RsaPssSha256Verify(&pub, content, 130, ccv.data() + 8, int(ccv.size()) - 8, 32));
  // The server's content does not verify: the two contexts differ.
  uint8_t serverContent[200];
  ASSERT_EQ(velmo::Tls13BuildCertificateVerifyContent(certHash, 32, serverContent, sizeof serverContent), 130);
  EXPECT_FALSE(velmo::RsaPssSha256Verify(&pub, serverContent, 130, ccv.data() + 8, int(ccv.size()) - 8, 32));
  velmo::VBigNum::Release(&pub.modulus);
  velmo::VBigNum::Release(&pub.exponent);

  // The client Finished over the transcript through its CertificateVerify.
  velmo::VTlsTranscript::Init(&t, 32);
  for (const Bytes* x : {&ch, &sh, &ee, &cr, &cert, &cv, &sf, &ccert, &ccv})
    velmo::VTlsTranscript::Update(&t, x->data(), int(x->size()));
  velmo::VTlsTranscript::Digest(&t, hash);
  uint8_t vd[32];
  ASSERT_TRUE(velmo::Tls13FinishedVerifyDataSha256(cs, hash, vd));
  EXPECT_EQ(Hex(vd, 32), Hex(cfin.data() + 4, 32));
}

// --- HKDF ----------------------------------------------------------------------------

std::string Shared(const std::string& rel) { return std::string(VELMO_SHARED_DIR) + "/" + rel; }

// RFC 5869 Appendix A, test cases 1 to 3 (SHA-256), read from the RFC text.
TEST(Tls13Hkdf, Rfc5869AppendixA) {
  std::ifstream f(Shared("standards/rfc/rfc5869.txt"));
  if (!f) {
    if (InCi()) FAIL() << "rfc5869.txt is missing";
    GTEST_SKIP() << "../shared/standards is not there";
  }
  std::string line, key, text;
  std::vector<std::pair<std::string, std::string>> fields;  // in file order
  bool inAppendix = false;
  while (std::getline(f, line)) {
    if (line.rfind("A.1.  Test Case 1", 0) == 0) inAppendix = true;
    if (line.rfind("A.4.", 0) == 0) break;
    if (!inAppendix) continue;
    size_t eq = line.find(" = ");
    if (eq != std::string::npos && line.size() > 3 && line[0] == ' ') {
      key = line.substr(3, line.find(' ', 3) - 3);
      fields.push_back({key, line.substr(eq + 3)});
    } else if (!fields.empty() && line.rfind("          ", 0) == 0 && line.find("0x") == std::string::npos) {
      fields.back().second += " " + line;
    }
  }
  auto value = [](const std::string& v) {
    std::string hex;
    size_t at = v.find("0x");
    if (at == std::string::npos) return hex;
    for (size_t i = at + 2; i < v.size(); i++) {
      if (isxdigit(static_cast<unsigned char>(v[i]))) {
        hex += v[i];
      } else if (v[i] == '(') {
        break;
      }
    }
    return hex;
  };
  int cases = 0;
  Bytes ikm, salt, info, prk, okm;
  int L = 0;
  for (auto& kv : fields) {
    if (kv.first == "Hash") continue;
    if (kv.first == "IKM") ikm = H(value(kv.second));
    if (kv.first == "salt") salt = H(value(kv.second));
    if (kv.first == "info") info = H(value(kv.second));
    if (kv.first == "L") L = atoi(kv.second.c_str());
    if (kv.first == "PRK") prk = H(value(kv.second));
    if (kv.first == "OKM") {
      okm = H(value(kv.second));
      ASSERT_EQ(int(okm.size()), L);
      uint8_t p[32];
      ASSERT_TRUE(velmo::Tls13HkdfExtractSha256(salt.data(), int(salt.size()), ikm.data(), int(ikm.size()), p));
      EXPECT_EQ(Hex(p, 32), Hex(prk));
      Bytes out(L);
      EXPECT_EQ(velmo::Tls13HkdfExpandSha256(velmo::HmacAlg_Sha256, 32, p, info.data(), int(info.size()), out.data(),
                                             L),
                L);
      EXPECT_EQ(Hex(out), Hex(okm));
      cases++;
    }
  }
  EXPECT_EQ(cases, 3);
}

void RunWycheproof(const char* file, int L) {
  wycheproof::File f;
  if (!wycheproof::Load(file, &f)) {
    if (InCi()) FAIL() << f.error;
    GTEST_SKIP() << f.error;
  }
  int count = 0;
  for (const wycheproof::Json& group : f.root["testGroups"].items) {
    for (const wycheproof::Json& t : group["tests"].items) {
      Bytes ikm = H(t["ikm"].str), salt = H(t["salt"].str), info = H(t["info"].str), okm = H(t["okm"].str);
      int size = t["size"].Int();
      bool valid = t["result"].str == "valid";
      uint8_t prk[48];
      bool ok = L == 32 ? velmo::Tls13HkdfExtractSha256(salt.data(), int(salt.size()), ikm.data(), int(ikm.size()), prk)
                        : velmo::Tls13HkdfExtractSha384(salt.data(), int(salt.size()), ikm.data(), int(ikm.size()), prk);
      ASSERT_TRUE(ok) << t["tcId"].Int();
      Bytes out(size > 0 ? size : 1, 0xAA);
      int n = L == 32 ? velmo::Tls13HkdfExpandSha256(velmo::HmacAlg_Sha256, 32, prk, info.data(), int(info.size()),
                                                     out.data(), size)
                      : velmo::Tls13HkdfExpandSha384(velmo::HmacAlg_Sha384, 48, prk, info.data(), int(info.size()),
                                                     out.data(), size);
      if (valid) {
        EXPECT_EQ(n, size) << t["tcId"].Int();
        EXPECT_EQ(Hex(out.data(), size), Hex(okm)) << t["tcId"].Int();
      } else {
        EXPECT_EQ(n, 0) << t["tcId"].Int();
        // A refused length is wiped, never left with partial output.
        if (size > 0) {
          EXPECT_TRUE(velmo::CtIsZero(out.data(), size)) << t["tcId"].Int();
        }
      }
      count++;
    }
  }
  EXPECT_GT(count, 50);
}

TEST(Tls13Hkdf, WycheproofSha256) { RunWycheproof("hkdf_sha256_test.json", 32); }
TEST(Tls13Hkdf, WycheproofSha384) { RunWycheproof("hkdf_sha384_test.json", 48); }

TEST(Tls13Hkdf, LabelLimits) {
  std::string l249(249, 'a'), l250(250, 'a');
  Bytes ctx(255, 7);
  uint8_t label[514];
  EXPECT_EQ(velmo::Tls13BuildHkdfLabel(32, l249.c_str(), ctx.data(), 255, label), 514);
  EXPECT_EQ(velmo::Tls13BuildHkdfLabel(32, l250.c_str(), ctx.data(), 0, label), 0);
  EXPECT_EQ(velmo::Tls13BuildHkdfLabel(32, "", nullptr, 0, label), 0);
  EXPECT_EQ(velmo::Tls13BuildHkdfLabel(32, "key", ctx.data(), 256, label), 0);
  // The layout of RFC 8446 §7.1 for "key" with an empty context, length 16.
  EXPECT_EQ(velmo::Tls13BuildHkdfLabel(16, "key", nullptr, 0, label), 13);
  EXPECT_EQ(Hex(label, 13), "00100974" "6c733133206b657900");

  uint8_t secret[48] = {3};
  uint8_t out[600];
  EXPECT_EQ(velmo::Tls13ExpandLabelSha256(secret, l249.c_str(), ctx.data(), 255, out, 32), 32);
  EXPECT_EQ(velmo::Tls13ExpandLabelSha256(secret, l250.c_str(), nullptr, 0, out, 32), 0);
  EXPECT_TRUE(velmo::CtIsZero(out, 32));
  // Too long an output is refused without writing.
  Bytes big(12241, 0xAB);
  EXPECT_EQ(velmo::Tls13ExpandLabelSha256(secret, "x", nullptr, 0, big.data(), 8161), 0);
  EXPECT_EQ(big[0], 0xAB);
  EXPECT_EQ(velmo::Tls13ExpandLabelSha256(secret, "x", nullptr, 0, big.data(), 8160), 8160);
  EXPECT_EQ(velmo::Tls13ExpandLabelSha384(secret, "x", nullptr, 0, big.data(), 12241), 0);
  EXPECT_EQ(velmo::Tls13ExpandLabelSha384(secret, "x", nullptr, 0, big.data(), 12240), 12240);
  // HKDF-Expand itself wipes what was asked for when it refuses.
  std::fill(big.begin(), big.end(), 0xAB);
  EXPECT_EQ(velmo::Tls13HkdfExpandSha256(velmo::HmacAlg_Sha256, 32, secret, nullptr, 0, big.data(), 8161), 0);
  EXPECT_TRUE(velmo::CtIsZero(big.data(), 8161));
  EXPECT_EQ(velmo::Tls13HkdfExpandSha256(velmo::HmacAlg_Sha384, 32, secret, nullptr, 0, big.data(), 10), 0);
  // info overlapping the output is read before it is overwritten.
  uint8_t buf[64], ref[32];
  for (int i = 0; i < 64; i++) buf[i] = uint8_t(i);
  ASSERT_EQ(velmo::Tls13HkdfExpandSha256(velmo::HmacAlg_Sha256, 32, secret, buf, 40, ref, 32), 32);
  ASSERT_EQ(velmo::Tls13HkdfExpandSha256(velmo::HmacAlg_Sha256, 32, secret, buf, 40, buf, 32), 32);
  EXPECT_EQ(Hex(buf, 32), Hex(ref, 32));
}

// --- Records ---------------------------------------------------------------------------

// A record sealed by hand with the AEAD directly: any inner plaintext and
// header length, so the open side can be shown every edge.
Bytes HandRecord(const uint8_t key[16], const uint8_t iv[12], uint64_t seq, const Bytes& inner, int headerLen = -1) {
  Bytes rec(5 + inner.size() + 16);
  rec[0] = 23;
  rec[1] = 3;
  rec[2] = 3;
  int len = headerLen >= 0 ? headerLen : int(inner.size() + 16);
  rec[3] = uint8_t(len >> 8);
  rec[4] = uint8_t(len);
  uint8_t nonce[12];
  memcpy(nonce, iv, 12);
  for (int i = 0; i < 8; i++) nonce[4 + i] ^= uint8_t(seq >> (56 - 8 * i));
  EXPECT_TRUE(velmo::AesGcm128Seal(key, nonce, rec.data(), 5, inner.data(), int(inner.size()), rec.data() + 5,
                                   rec.data() + 5 + inner.size()));
  return rec;
}

TEST(Tls13Record, OpenEdges) {
  uint8_t key[16], iv[12];
  for (int i = 0; i < 16; i++) key[i] = uint8_t(i * 7 + 1);
  for (int i = 0; i < 12; i++) iv[i] = uint8_t(0xA0 + i);
  Bytes out(20000);
  int n = 0;
  uint8_t type = 0;
  auto open = [&](const Bytes& rec, uint64_t seq = 5) {
    return velmo::Tls13OpenRecordAesGcm(key, 16, iv, seq, rec.data(), int(rec.size()), out.data(), int(out.size()),
                                        &n, &type);
  };
  struct Case {
    const char* what;
    Bytes inner;
    bool ok;
    int contentLen;
    uint8_t type;
  };
  Bytes content(16384, 0x41), pad100 = Cat({H("68656c6c6f17"), Bytes(100, 0)});
  std::vector<Case> cases = {
      {"plain application data", H("68656c6c6f17"), true, 5, 23},
      {"100 padding zeros", pad100, true, 5, 23},
      {"empty content, type only", H("16"), true, 0, 22},
      {"alert", H("010015"), true, 2, 21},
      {"only zeros", Bytes(40, 0), false, 0, 0},
      {"inner type 24", H("0118"), false, 0, 0},
      {"inner type 20", H("0114"), false, 0, 0},
      {"16384 bytes of content", Cat({content, H("17")}), true, 16384, 23},
      {"16384 bytes and 255 padding (16640 on the wire)", Cat({content, H("17"), Bytes(239, 0)}), true, 16384, 23},
      {"16385 bytes of content", Cat({content, H("4117")}), false, 0, 0},
      {"16641 bytes on the wire", Cat({content, H("17"), Bytes(240, 0)}), false, 0, 0},
  };
  for (const Case& c : cases) {
    Bytes rec = HandRecord(key, iv, 5, c.inner);
    EXPECT_EQ(open(rec), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(n, c.contentLen) << c.what;
      EXPECT_EQ(type, c.type) << c.what;
    }
  }
  Bytes good = HandRecord(key, iv, 5, H("68656c6c6f17"));
  EXPECT_TRUE(open(good));
  EXPECT_EQ(std::string(out.begin(), out.begin() + n), "hello");
  EXPECT_FALSE(open(good, 6)) << "wrong sequence number";
  EXPECT_FALSE(open(good, ~uint64_t(0))) << "sequence number of all ones";
  Bytes bad = good;
  bad[0] = 22;
  EXPECT_FALSE(open(bad)) << "header type 22";
  bad = good;
  bad[4]++;
  EXPECT_FALSE(open(bad)) << "header length one too many";
  bad = good;
  bad.back() ^= 1;
  EXPECT_FALSE(open(bad)) << "tag";
  EXPECT_TRUE(velmo::CtIsZero(out.data(), 6)) << "a failed open leaves no plaintext";
  Bytes shortRec(good.begin(), good.begin() + 21);
  EXPECT_FALSE(open(shortRec)) << "21 bytes";
  // The output must hold the ciphertext.
  EXPECT_FALSE(velmo::Tls13OpenRecordAesGcm(key, 16, iv, 5, good.data(), int(good.size()), out.data(),
                                            int(good.size()) - 22, &n, &type));
  EXPECT_TRUE(velmo::Tls13OpenRecordAesGcm(key, 16, iv, 5, good.data(), int(good.size()), out.data(),
                                           int(good.size()) - 21, &n, &type));
}

TEST(Tls13Record, SealEdges) {
  uint8_t key[32], iv[12];
  for (int i = 0; i < 32; i++) key[i] = uint8_t(i + 9);
  for (int i = 0; i < 12; i++) iv[i] = uint8_t(0x30 + i);
  Bytes data(16385, 0x5A), out(16500), back(16500);
  int n = 0, m = 0;
  uint8_t type = 0;
  for (uint16_t suite : {uint16_t(0x1301), uint16_t(0x1302), uint16_t(0x1303)}) {
    SCOPED_TRACE(suite);
    ASSERT_TRUE(velmo::Tls13SealRecord(suite, key, iv, 7, 23, data.data(), 16384, out.data(), int(out.size()), &n));
    EXPECT_EQ(n, 16384 + 22);
    EXPECT_EQ(Hex(out.data(), 5), "1703034011");
    ASSERT_TRUE(velmo::Tls13OpenRecord(suite, key, iv, 7, out.data(), n, back.data(), int(back.size()), &m, &type));
    EXPECT_EQ(m, 16384);
    EXPECT_EQ(type, 23);
    EXPECT_EQ(memcmp(back.data(), data.data(), 16384), 0);
    ASSERT_TRUE(velmo::Tls13SealRecord(suite, key, iv, 0, 22, nullptr, 0, out.data(), int(out.size()), &n));
    EXPECT_EQ(n, 22);
    EXPECT_FALSE(velmo::Tls13SealRecord(suite, key, iv, 0, 23, data.data(), 16385, out.data(), int(out.size()), &n));
    EXPECT_FALSE(velmo::Tls13SealRecord(suite, key, iv, ~uint64_t(0), 23, data.data(), 1, out.data(),
                                        int(out.size()), &n));
    EXPECT_FALSE(velmo::Tls13SealRecord(suite, key, iv, 0, 23, data.data(), 10, out.data(), 31, &n));
    EXPECT_TRUE(velmo::Tls13SealRecord(suite, key, iv, 0, 23, data.data(), 10, out.data(), 32, &n));
    // Another suite's keys do not open it.
    uint16_t other = suite == 0x1303 ? 0x1302 : 0x1303;
    EXPECT_FALSE(velmo::Tls13OpenRecord(other, key, iv, 0, out.data(), n, back.data(), int(back.size()), &m, &type));
  }
  uint8_t nonce[12];
  velmo::Tls13RecordNonce(iv, 0x0102030405060708ull, nonce);
  EXPECT_EQ(nonce[11], uint8_t(0x3B ^ 0x08));
  EXPECT_EQ(nonce[4], uint8_t(0x34 ^ 0x01));
  EXPECT_EQ(nonce[3], 0x33);
}

// --- Builders ---------------------------------------------------------------------------

TEST(Tls13Messages, DefaultClientHelloParsedBack) {
  uint8_t x[32], p[32], random[32];
  for (int i = 0; i < 32; i++) {
    x[i] = uint8_t(i + 1);
    p[i] = uint8_t(0x40 + i);
    random[i] = uint8_t(0xC0 + i);
  }
  const uint8_t extras[9] = {0x00, 0x05, 0x00, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00};
  uint8_t out[4096];
  int n = velmo::Tls13BuildKeyShares(x, p, random, out, sizeof out, "example.test", extras, 9, nullptr, 0, nullptr);
  ASSERT_GT(n, 0);
  // Walk it field by field.
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ((out[1] << 16) | (out[2] << 8) | out[3], n - 4);
  const uint8_t* b = out + 4;
  EXPECT_EQ(Hex(b, 2), "0303");
  EXPECT_EQ(Hex(b + 2, 32), Hex(random, 32));
  EXPECT_EQ(Hex(b + 34, 11), "00" "0006130113021303" "0100");
  int extLen = (b[45] << 8) | b[46];
  EXPECT_EQ(extLen, n - 4 - 47);
  std::vector<std::pair<int, Bytes>> exts;
  for (int at = 47; at < n - 4;) {
    int type = (b[at] << 8) | b[at + 1], len = (b[at + 2] << 8) | b[at + 3];
    exts.push_back({type, Bytes(b + at + 4, b + at + 4 + len)});
    at += 4 + len;
  }
  ASSERT_EQ(exts.size(), 6u);
  EXPECT_EQ(exts[0].first, 43);
  EXPECT_EQ(Hex(exts[0].second), "020304");
  EXPECT_EQ(exts[1].first, 10);
  EXPECT_EQ(Hex(exts[1].second), "0004001d0017");
  EXPECT_EQ(exts[2].first, 13);
  EXPECT_EQ(Hex(exts[2].second), "000e0403080408070503080506030806");
  EXPECT_EQ(exts[3].first, 51);
  uint8_t xpub[32], ppub[64];
  velmo::X25519PublicKey(x, xpub);
  ASSERT_TRUE(velmo::P256PublicKey(p, ppub));
  EXPECT_EQ(Hex(exts[3].second), "0069" "001d0020" + Hex(xpub, 32) + "00170041" "04" + Hex(ppub, 64));
  EXPECT_EQ(exts[4].first, 0);
  EXPECT_EQ(Hex(exts[4].second), "000f00000c" + Hex(reinterpret_cast<const uint8_t*>("example.test"), 12));
  EXPECT_EQ(exts[5].first, 5);
  EXPECT_EQ(Hex(exts[5].second), "0100000000");

  // With the hybrid share first, the group lists follow it.
  Bytes hybrid(1216, 0x77);
  n = velmo::Tls13BuildKeyShares(x, p, random, out, sizeof out, nullptr, nullptr, 0, nullptr, 0, hybrid.data());
  ASSERT_GT(n, 0);
  const uint8_t* data = nullptr;
  int len = 0;
  ASSERT_TRUE(velmo::Tls13FindExtension(out + 4 + 47, n - 51, 10, &data, &len));
  EXPECT_EQ(Hex(data, len), "000611ec001d0017");
  ASSERT_TRUE(velmo::Tls13FindExtension(out + 4 + 47, n - 51, 51, &data, &len));
  EXPECT_EQ(len, 2 + 4 + 1216 + 4 + 32 + 4 + 65);
  EXPECT_FALSE(velmo::Tls13FindExtension(out + 4 + 47, n - 51, 0, &data, &len)) << "no name, no server_name";
  // A chosen suite list.
  const uint16_t one[1] = {0x1303};
  n = velmo::Tls13BuildKeyShares(x, p, random, out, sizeof out, nullptr, nullptr, 0, one, 1, nullptr);
  EXPECT_EQ(Hex(out + 4 + 34, 5), "0000021303");
}

TEST(Tls13Messages, BuilderRefusals) {
  uint8_t x[32] = {1}, p[32] = {2}, r[32] = {3};
  uint8_t out[4096];
  std::string n255(255, 'a'), n300(300, 'a');
  // A name that cannot be sent whole is refused, as the TLS 1.2 hello does.
  EXPECT_GT(velmo::Tls13BuildKeyShares(x, p, r, out, sizeof out, n255.c_str(), nullptr, 0, nullptr, 0, nullptr), 0);
  EXPECT_EQ(velmo::Tls13BuildKeyShares(x, p, r, out, sizeof out, n300.c_str(), nullptr, 0, nullptr, 0, nullptr), -1);
  std::string n256(256, 'b');
  EXPECT_EQ(velmo::Tls13BuildKeyShares(x, p, r, out, sizeof out, n256.c_str(), nullptr, 0, nullptr, 0, nullptr), -1);
  uint8_t zero[32] = {0};
  EXPECT_EQ(velmo::Tls13BuildKeyShares(x, zero, r, out, sizeof out, nullptr, nullptr, 0, nullptr, 0, nullptr), -1)
      << "P-256 private key 0";
  EXPECT_EQ(velmo::Tls13BuildKeyShares(x, p, r, out, 11, nullptr, nullptr, 0, nullptr, 0, nullptr), -1);
  uint16_t seventeen[17] = {0x1301};
  EXPECT_EQ(velmo::Tls13BuildKeyShares(x, p, r, out, sizeof out, nullptr, nullptr, 0, seventeen, 17, nullptr), -1);
  EXPECT_EQ(velmo::Tls13BuildKeyShares(x, p, r, out, sizeof out, nullptr, nullptr, 0, seventeen, -1, nullptr), -1);
  EXPECT_EQ(velmo::Tls13BuildKeyShares(x, p, r, out, sizeof out, nullptr, nullptr, 0, nullptr, 1, nullptr), -1);
  EXPECT_GT(velmo::Tls13BuildKeyShares(x, p, r, out, sizeof out, nullptr, nullptr, 0, seventeen, 0, nullptr), 0)
      << "a count of 0 offers the default suites";
  const uint8_t extras[2] = {0, 0};
  EXPECT_EQ(velmo::Tls13BuildKeyShares(x, p, r, out, sizeof out, nullptr, extras, -1, nullptr, 0, nullptr), -1);
  EXPECT_EQ(velmo::Tls13BuildKeyShares(x, p, r, out, sizeof out, nullptr, nullptr, 2, nullptr, 0, nullptr), -1);

  const uint16_t suites[1] = {0x1301}, schemes[1] = {0x0804};
  uint16_t groups[9];
  const uint8_t* shares[9];
  int lens[9];
  Bytes share(8193, 1);
  for (int i = 0; i < 9; i++) {
    groups[i] = 0x001D;
    shares[i] = share.data();
    lens[i] = 32;
  }
  EXPECT_GT(velmo::Tls13BuildClientHello(r, suites, 1, groups, shares, lens, 8, schemes, 1, out, sizeof out, nullptr,
                                         0, nullptr, 0),
            0);
  EXPECT_EQ(velmo::Tls13BuildClientHello(r, suites, 1, groups, shares, lens, 9, schemes, 1, out, sizeof out, nullptr,
                                         0, nullptr, 0),
            -1);
  EXPECT_EQ(velmo::Tls13BuildClientHello(r, suites, 0, groups, shares, lens, 1, schemes, 1, out, sizeof out, nullptr,
                                         0, nullptr, 0),
            -1);
  lens[0] = 8193;
  Bytes bigOut(20000);
  EXPECT_EQ(velmo::Tls13BuildClientHello(r, suites, 1, groups, shares, lens, 1, schemes, 1, bigOut.data(),
                                         int(bigOut.size()), nullptr, 0, nullptr, 0),
            -1);
  lens[0] = 8192;
  EXPECT_GT(velmo::Tls13BuildClientHello(r, suites, 1, groups, shares, lens, 1, schemes, 1, bigOut.data(),
                                         int(bigOut.size()), nullptr, 0, nullptr, 0),
            0);
  // The room the conditions ask for: base 68 + 2 x (1 + 3 + 1) + 32.
  lens[0] = 32;
  EXPECT_EQ(velmo::Tls13BuildClientHello(r, suites, 1, groups, shares, lens, 1, schemes, 1, out, 109, nullptr, 0,
                                         nullptr, 0),
            -1);
  EXPECT_EQ(velmo::Tls13BuildClientHello(r, suites, 1, groups, shares, lens, 1, schemes, 1, out, 110, nullptr, 0,
                                         nullptr, 0),
            108);
  // Two shares passed apart give the same bytes as the array form.
  uint8_t a[200], b[200];
  int na = velmo::Tls13BuildClientHello(r, suites, 1, groups, shares, lens, 2, schemes, 1, a, sizeof a, "h", 1,
                                        nullptr, 0);
  int nb = velmo::Tls13BuildClientHelloTwoShares(r, suites, 1, 0x001D, share.data(), 32, 0x001D, share.data(), 32,
                                                 schemes, 1, b, sizeof b, "h", 1, nullptr, 0);
  ASSERT_GT(na, 0);
  EXPECT_EQ(Hex(a, na), Hex(b, nb));
}

TEST(Tls13Messages, ExtensionBuilders) {
  uint8_t out[300];
  int offset = 0;
  Bytes id(100, 0x11);
  const uint8_t* ids[1] = {id.data()};
  const int idLens[1] = {100};
  const uint32_t ages[1] = {0x01020304};
  int n = velmo::Tls13BuildPreSharedKey(ids, idLens, ages, 1, 48, out, sizeof out, &offset);
  EXPECT_EQ(n, 163);
  EXPECT_EQ(offset, 114);
  EXPECT_EQ(Hex(out, 8), "0029009f006a0064");
  EXPECT_EQ(Hex(out + 108, 6), "010203040031");
  EXPECT_EQ(out[114], 48);
  EXPECT_TRUE(velmo::CtIsZero(out + 115, 48));
  EXPECT_EQ(velmo::Tls13BuildPreSharedKey(ids, idLens, ages, 1, 31, out, sizeof out, &offset), -1);
  EXPECT_EQ(velmo::Tls13BuildPreSharedKey(ids, idLens, ages, 1, 65, out, sizeof out, &offset), -1);
  EXPECT_EQ(velmo::Tls13BuildPreSharedKey(ids, idLens, ages, 1, 48, out, 162, &offset), -1);

  const char* names[2] = {"h2", "http/1.1"};
  const int lens[2] = {2, 8};
  EXPECT_EQ(velmo::Tls13BuildAlpnExtension(names, lens, 2, out, sizeof out), 18);
  EXPECT_EQ(Hex(out, 18), "0010000e000c02683208687474702f312e31");
  EXPECT_EQ(velmo::Tls13BuildAlpnExtension(names, lens, 2, out, 17), -1);
  const int zeroLen[1] = {0};
  EXPECT_EQ(velmo::Tls13BuildAlpnExtension(names, zeroLen, 1, out, sizeof out), -1);

  EXPECT_EQ(velmo::Tls13BuildStatusRequest(out, 9), 9);
  EXPECT_EQ(Hex(out, 9), "000500050100000000");
  EXPECT_EQ(velmo::Tls13BuildStatusRequest(out, 8), -1);
  const uint8_t modes[1] = {1};
  EXPECT_EQ(velmo::Tls13BuildPskModes(modes, 1, out, 6), 6);
  EXPECT_EQ(Hex(out, 6), "002d00020101");
  EXPECT_EQ(velmo::Tls13BuildPskModes(modes, 1, out, 5), -1);

  const uint8_t sig[3] = {9, 8, 7};
  EXPECT_EQ(velmo::Tls13BuildCertificateVerify(0x0807, sig, 3, out, 7), 7);
  EXPECT_EQ(Hex(out, 7), "08070003090807");
  EXPECT_EQ(velmo::Tls13BuildCertificateVerify(0x0807, sig, 3, out, 6), -1);
  const uint8_t c1[2] = {0x30, 0x00}, ctx[1] = {0xAA};
  const uint8_t* certs[1] = {c1};
  const int clens[1] = {2};
  EXPECT_EQ(velmo::Tls13BuildCertificate(ctx, 1, certs, clens, 1, out, 12), 12);
  EXPECT_EQ(Hex(out, 12), "01aa00000700000230000000");
  EXPECT_EQ(velmo::Tls13BuildCertificate(ctx, 1, certs, clens, 1, out, 11), -1);
  EXPECT_EQ(velmo::Tls13BuildCertificate(ctx, 1, certs, clens, 0, out, 12), -1);
  EXPECT_EQ(velmo::Tls13BuildHandshakeHeader(20, 32, out), 4);
  EXPECT_EQ(Hex(out, 4), "14000020");
  EXPECT_EQ(velmo::Tls13BuildHandshakeHeader(20, 1u << 24, out), -1);
}

// --- Parsers -------------------------------------------------------------------------

TEST(Tls13Messages, ServerHelloParser) {
  Bytes sh = H(kS3ServerHello);
  uint8_t random[32], share[64];
  uint16_t suite, group, version;
  int shareLen;
  auto parse = [&](const Bytes& m) {
    return velmo::Tls13ParseServerHello(m.data() + 4, int(m.size()) - 4, random, &suite, &group, share, sizeof share,
                                        &shareLen, &version);
  };
  ASSERT_TRUE(parse(sh));
  EXPECT_EQ(suite, 0x1301);
  EXPECT_EQ(group, 0x001D);
  EXPECT_EQ(shareLen, 32);
  EXPECT_EQ(version, 0x0304);
  EXPECT_EQ(Hex(random, 4), "a6af06a4");
  Bytes m = sh;
  m[4] = 0x02;  // another legacy_version: not examined
  EXPECT_TRUE(parse(m));
  // Without supported_versions (the last 6 bytes; extensions length 0x2e - 6).
  m = Bytes(sh.begin(), sh.end() - 6);
  m[sh.size() - 6 - 40 - 1] = 0x28;
  EXPECT_FALSE(parse(m));
  // supported_versions naming TLS 1.2.
  m = sh;
  m.back() = 0x03;
  EXPECT_FALSE(parse(m));
  // A HelloRetryRequest: key_share holding only the group.
  Bytes hrr = Cat({H("020000"), H("00"), H("0303"), Bytes(32, 0xCF), H("00130100000c"), H("003300020017"),
                   H("002b00020304")});
  hrr[3] = uint8_t(hrr.size() - 4);
  EXPECT_FALSE(parse(hrr));
  // One trailing byte after the extensions.
  m = Cat({sh, H("00")});
  EXPECT_FALSE(parse(m));
  // A share larger than the room given.
  EXPECT_FALSE(velmo::Tls13ParseServerHello(sh.data() + 4, int(sh.size()) - 4, random, &suite, &group, share, 31,
                                            &shareLen, &version));
  // Every strict prefix fails.
  for (size_t cut = 0; cut < sh.size() - 4; cut++)
    EXPECT_FALSE(velmo::Tls13ParseServerHello(sh.data() + 4, int(cut), random, &suite, &group, share, sizeof share,
                                              &shareLen, &version))
        << cut;
  // A session id of 33 bytes.
  m = sh;
  m[4 + 34] = 33;
  EXPECT_FALSE(parse(m));
}

TEST(Tls13Messages, SmallParsers) {
  const uint8_t* p = nullptr;
  int n = 0;
  // ALPN: two names are accepted here (the handshake wants one).
  Bytes two = H("000c02683208687474702f312e31");
  ASSERT_TRUE(velmo::Tls13ParseAlpnExtension(two.data(), int(two.size()), &p, &n));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), n), "h2");
  Bytes badAlpn = H("000300006832");
  EXPECT_FALSE(velmo::Tls13ParseAlpnExtension(badAlpn.data(), int(badAlpn.size()), &p, &n));
  Bytes overrun = H("00030568");
  EXPECT_FALSE(velmo::Tls13ParseAlpnExtension(overrun.data(), 4, &p, &n));

  // CertificateRequest: context, extensions with signature_algorithms.
  Bytes cr = H("00" "000a" "000d00060004" "04030804");
  const uint8_t* ctx = nullptr;
  int ctxLen = -1, count = 0;
  const uint8_t* schemes = nullptr;
  ASSERT_TRUE(velmo::Tls13ParseCertificateRequest(cr.data(), int(cr.size()), &ctx, &ctxLen, &schemes, &count));
  EXPECT_EQ(ctxLen, 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(Hex(schemes, 4), "04030804");
  Bytes crTrail = Cat({cr, H("00")});
  EXPECT_FALSE(velmo::Tls13ParseCertificateRequest(crTrail.data(), int(crTrail.size()), &ctx, &ctxLen, &schemes,
                                                   &count));
  Bytes crNoSig = H("00" "0004" "00050000");
  EXPECT_FALSE(velmo::Tls13ParseCertificateRequest(crNoSig.data(), int(crNoSig.size()), &ctx, &ctxLen, &schemes,
                                                   &count));
  Bytes crOdd = H("00" "0009" "000d00050003040308");
  EXPECT_FALSE(velmo::Tls13ParseCertificateRequest(crOdd.data(), int(crOdd.size()), &ctx, &ctxLen, &schemes, &count));

  // CertificateStatus and KeyUpdate.
  Bytes cs = H("01000003aabbcc");
  ASSERT_TRUE(velmo::Tls13ParseCertificateStatus(cs.data(), int(cs.size()), &p, &n));
  EXPECT_EQ(Hex(p, n), "aabbcc");
  cs[0] = 2;
  EXPECT_FALSE(velmo::Tls13ParseCertificateStatus(cs.data(), int(cs.size()), &p, &n));
  uint8_t req = 9;
  const uint8_t ku[2] = {1, 0};
  EXPECT_TRUE(velmo::Tls13ParseKeyUpdate(ku, 1, &req));
  EXPECT_EQ(req, 1);
  EXPECT_FALSE(velmo::Tls13ParseKeyUpdate(ku, 2, &req));
  const uint8_t two2[1] = {2};
  EXPECT_FALSE(velmo::Tls13ParseKeyUpdate(two2, 1, &req));

  // FindExtension: the first of a type; a header whose data overruns ends the walk.
  Bytes exts = H("0001000100" "0002000211" "0001000122");
  ASSERT_TRUE(velmo::Tls13FindExtension(exts.data(), int(exts.size()), 1, &p, &n));
  EXPECT_EQ(Hex(p, n), "00");
  Bytes over = H("00010005aa");
  EXPECT_FALSE(velmo::Tls13FindExtension(over.data(), int(over.size()), 1, &p, &n));
  uint8_t type = 0;
  uint32_t len = 0;
  const uint8_t hdr[4] = {4, 0, 1, 2};
  ASSERT_TRUE(velmo::Tls13ParseHandshakeHeader(hdr, 4, &type, &len));
  EXPECT_EQ(type, 4);
  EXPECT_EQ(len, 0x102u);
  EXPECT_FALSE(velmo::Tls13ParseHandshakeHeader(hdr, 3, &type, &len));
}

TEST(Tls13CertificateVerify, ContentLayout) {
  uint8_t hash[48], out[200];
  for (int i = 0; i < 48; i++) hash[i] = uint8_t(i);
  EXPECT_EQ(velmo::Tls13BuildCertificateVerifyContent(hash, 48, out, 146), 146);
  EXPECT_EQ(std::string(64, ' '), std::string(reinterpret_cast<char*>(out), 64));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out) + 64), "TLS 1.3, server CertificateVerify");
  EXPECT_EQ(Hex(out + 98, 48), Hex(hash, 48));
  EXPECT_EQ(velmo::Tls13BuildCertificateVerifyContent(hash, 48, out, 145), -1);
  EXPECT_EQ(velmo::Tls13BuildCertificateVerifyContent(hash, 65, out, 200), -1);
  EXPECT_EQ(velmo::Tls13BuildCertificateVerifyContent(hash, 0, out, 200), -1);
}

// --- Vectors made by openssl and python3-cryptography (tools/testdata/tls13_vectors.sh) ---

std::vector<std::vector<std::string>> Vectors(const char* kind) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream f(std::string(VELMO_SOURCE_DIR) + "/tests/Net/certs/tls13.txt");
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream ls(line);
    std::vector<std::string> row;
    std::string w;
    while (ls >> w) row.push_back(w);
    if (!row.empty() && row[0] == kind) rows.push_back(row);
  }
  return rows;
}

Bytes HexOrEmpty(const std::string& s) { return s == "-" ? Bytes() : H(s); }

std::string Label(std::string s) {
  for (char& c : s)
    if (c == '_') c = ' ';
  return s;
}

TEST(Tls13Hkdf, Sha384AgainstOpenssl) {
  auto expand = Vectors("expand384");
  ASSERT_GE(expand.size(), 9u);
  for (const auto& r : expand) {
    Bytes secret = H(r[1]), ctx = HexOrEmpty(r[3]), want = H(r[5]);
    int len = atoi(r[4].c_str());
    Bytes out(len);
    EXPECT_EQ(velmo::Tls13ExpandLabelSha384(secret.data(), Label(r[2]).c_str(), ctx.data(), int(ctx.size()),
                                            out.data(), len),
              len)
        << r[2];
    EXPECT_EQ(Hex(out), Hex(want)) << r[2];
  }
  // The key-schedule twins are the same expansions.
  const auto& key = expand[0];
  uint8_t k[32], iv[12];
  Bytes secret = H(key[1]);
  ASSERT_TRUE(velmo::Tls13TrafficKeyIvSha384(secret.data(), 32, k, iv));
  EXPECT_EQ(Hex(k, 32), key[5]);
  Bytes ivSecret = H(expand[1][1]);
  ASSERT_TRUE(velmo::Tls13TrafficKeyIvSha384(ivSecret.data(), 16, k, iv));
  EXPECT_EQ(Hex(iv, 12), expand[1][5]);
  for (const auto& r : expand) {
    Bytes s = H(r[1]);
    uint8_t out[48];
    if (r[2] == "finished") {
      ASSERT_TRUE(velmo::Tls13FinishedKey(s.data(), 48, out));
      EXPECT_EQ(Hex(out, 48), r[5]);
    } else if (r[2] == "traffic_upd") {
      ASSERT_TRUE(velmo::Tls13NextTrafficSecretSha384(s.data(), out));
      EXPECT_EQ(Hex(out, 48), r[5]);
    } else if (r[2] == "resumption") {
      const uint8_t nonce[2] = {0, 0};
      ASSERT_TRUE(velmo::Tls13TicketPskSha384(s.data(), nonce, 2, out));
      EXPECT_EQ(Hex(out, 48), r[5]);
    } else if (r[2] == "res_master") {
      Bytes hash = H(r[3]);
      ASSERT_TRUE(velmo::Tls13ResumptionMasterSecretSha384(s.data(), hash.data(), out));
      EXPECT_EQ(Hex(out, 48), r[5]);
    } else if (r[2] == "derived") {
      ASSERT_TRUE(velmo::Tls13DeriveSecretSha384(s.data(), "derived", nullptr, out));
      EXPECT_EQ(Hex(out, 48), r[5]);
    }
  }
  for (const auto& r : Vectors("extract384")) {
    Bytes salt = H(r[1]), ikm = H(r[2]);
    uint8_t out[48];
    ASSERT_TRUE(velmo::Tls13HkdfExtractSha384(salt.data(), int(salt.size()), ikm.data(), int(ikm.size()), out));
    EXPECT_EQ(Hex(out, 48), r[3]);
  }
}

TEST(Tls13Record, AgainstPythonAead) {
  auto rows = Vectors("record");
  ASSERT_EQ(rows.size(), 15u);
  Bytes out(16500), back(16500);
  for (const auto& r : rows) {
    uint16_t suite = uint16_t(std::stoul(r[1], nullptr, 16));
    Bytes key = H(r[2]), iv = H(r[3]), content = HexOrEmpty(r[6]), record = H(r[7]);
    uint64_t seq = std::stoull(r[4]);
    uint8_t type = uint8_t(atoi(r[5].c_str()));
    SCOPED_TRACE(r[1] + " seq " + r[4]);
    int n = 0, m = 0;
    uint8_t got = 0;
    ASSERT_TRUE(velmo::Tls13SealRecord(suite, key.data(), iv.data(), seq, type, content.data(), int(content.size()),
                                       out.data(), int(out.size()), &n));
    EXPECT_EQ(Hex(out.data(), n), Hex(record));
    ASSERT_TRUE(velmo::Tls13OpenRecord(suite, key.data(), iv.data(), seq, record.data(), int(record.size()),
                                       back.data(), int(back.size()), &m, &got));
    EXPECT_EQ(got, type);
    EXPECT_EQ(Hex(back.data(), m), Hex(content));
    // The suite's own entry points give the same.
    bool ok = suite == 0x1303 ? velmo::Tls13OpenRecordChaCha20Poly1305(key.data(), iv.data(), seq, record.data(),
                                                                       int(record.size()), back.data(),
                                                                       int(back.size()), &m, &got)
                              : velmo::Tls13OpenRecordAesGcm(key.data(), int(key.size()), iv.data(), seq,
                                                             record.data(), int(record.size()), back.data(),
                                                             int(back.size()), &m, &got);
    EXPECT_TRUE(ok);
  }
}

TEST(Tls13Hybrid, AgainstPythonMlKem) {
  auto rows = Vectors("hybrid");
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& r : rows) {
    Bytes d = H(r[1]), z = H(r[2]), x = H(r[3]), share = H(r[4]), server = H(r[5]), secret = H(r[6]),
          rejected = H(r[7]);
    Bytes mine(1216), dk(2400);
    ASSERT_TRUE(velmo::Tls13HybridKeyShare(x.data(), d.data(), z.data(), mine.data(), dk.data()));
    EXPECT_EQ(Hex(mine.data(), 1184), Hex(share.data(), 1184)) << "encapsulation key";
    EXPECT_EQ(Hex(mine.data() + 1184, 32), Hex(share.data() + 1184, 32)) << "X25519 key";
    uint8_t out[64];
    ASSERT_TRUE(velmo::Tls13HybridSharedSecret(server.data(), x.data(), dk.data(), out));
    EXPECT_EQ(Hex(out, 64), Hex(secret));
    Bytes flipped = server;
    flipped[17] ^= 0x04;
    ASSERT_TRUE(velmo::Tls13HybridSharedSecret(flipped.data(), x.data(), dk.data(), out));
    EXPECT_EQ(Hex(out, 64), Hex(rejected)) << "implicit rejection";
    // An all-zero X25519 point fails and leaves zeros.
    Bytes zeroPoint = server;
    memset(zeroPoint.data() + 1088, 0, 32);
    EXPECT_FALSE(velmo::Tls13HybridSharedSecret(zeroPoint.data(), x.data(), dk.data(), out));
    EXPECT_TRUE(velmo::CtIsZero(out, 64));

    // Through the handshake derivation: a ServerHello choosing 0x11EC.
    uint8_t random[32] = {7};
    uint8_t p256[32] = {1};
    uint8_t ch[4096];
    int chLen = velmo::Tls13BuildKeyShares(x.data(), p256, random, ch, sizeof ch, "h.test", nullptr, 0, nullptr, 0,
                                           mine.data());
    ASSERT_GT(chLen, 0);
    Bytes sh = Cat({H("02000000"), H("0303"), Bytes(32, 0x5C), H("00" "1301" "00"), H("0000"),
                    H("002b00020304"), H("0033046411ec0460"), server});
    sh[42] = uint8_t((sh.size() - 44) >> 8);
    sh[43] = uint8_t(sh.size() - 44);
    sh[1] = 0;
    sh[2] = uint8_t((sh.size() - 4) >> 8);
    sh[3] = uint8_t(sh.size() - 4);
    uint16_t suite;
    int hashLen, keyLen;
    uint8_t hs[48], cs[48], ss[48], ck[32], sk[32], civ[12], siv[12];
    EXPECT_TRUE(velmo::Tls13DeriveHandshakeSecrets(ch, chLen, sh.data(), int(sh.size()), x.data(), p256, &suite,
                                                   &hashLen, &keyLen, hs, cs, ss, ck, civ, sk, siv, nullptr, 0,
                                                   dk.data()));
    // The same handshake secret from the python secret through the schedule.
    uint8_t early[32], want[32];
    ASSERT_TRUE(velmo::Tls13EarlySecretSha256(nullptr, 0, early));
    ASSERT_TRUE(velmo::Tls13HandshakeSecretSha256(early, secret.data(), 64, want));
    EXPECT_EQ(Hex(hs, 32), Hex(want, 32));
    // Without the decapsulation key the group cannot be used.
    EXPECT_FALSE(velmo::Tls13DeriveHandshakeSecrets(ch, chLen, sh.data(), int(sh.size()), x.data(), p256, &suite,
                                                    &hashLen, &keyLen, hs, cs, ss, ck, civ, sk, siv, nullptr, 0,
                                                    nullptr));
  }
}

TEST(Tls13CertificateVerify, OpensslSignatures) {
  auto rows = Vectors("cv");
  ASSERT_EQ(rows.size(), 6u);
  for (const auto& r : rows) {
    uint16_t scheme = uint16_t(std::stoul(r[1], nullptr, 16));
    Bytes hash = H(r[3]), sig = H(r[4]);
    SCOPED_TRACE(r[1]);
    auto check = [&](const Bytes& h) {
      if (scheme == 0x0403) return velmo::Tls13VerifyCertificateVerifyP256(H(r[2]).data(), h.data(), int(h.size()),
                                                                          sig.data(), int(sig.size()));
      if (scheme == 0x0503) return velmo::Tls13VerifyCertificateVerifyP384(H(r[2]).data(), h.data(), int(h.size()),
                                                                          sig.data(), int(sig.size()));
      if (scheme == 0x0603) return velmo::Tls13VerifyCertificateVerifyP521(H(r[2]).data(), h.data(), int(h.size()),
                                                                          sig.data(), int(sig.size()));
      size_t colon = r[2].find(':');
      Bytes n = H(r[2].substr(0, colon)), e = H(r[2].substr(colon + 1));
      int pss = scheme == 0x0804 ? 32 : scheme == 0x0805 ? 48 : 64;
      return velmo::Tls13VerifyCertificateVerifyRsaPss(pss, n.data(), int(n.size()), e.data(), int(e.size()), h.data(),
                                                       int(h.size()), sig.data(), int(sig.size()));
    };
    EXPECT_TRUE(check(hash));
    Bytes other = hash;
    other[0] ^= 0x80;
    EXPECT_FALSE(check(other));
  }
  // A signature of the wrong kind for the key, and an empty signature.
  const auto& p256 = rows[0];
  Bytes hash = H(p256[3]), rsaSig = H(rows[3][4]);
  EXPECT_FALSE(velmo::Tls13VerifyCertificateVerifyP256(H(p256[2]).data(), hash.data(), 32, rsaSig.data(),
                                                       int(rsaSig.size())));
  EXPECT_FALSE(velmo::Tls13VerifyCertificateVerifyP256(H(p256[2]).data(), hash.data(), 32, rsaSig.data(), 0));
}

}  // namespace
