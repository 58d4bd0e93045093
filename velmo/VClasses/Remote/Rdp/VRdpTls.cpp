// The RDP client's own TLS 1.2 handshake (RFC 5246 §7.3, full handshake
// only) for ECDHE with AES-GCM (RFC 5288, RFC 8422) on P-256 or P-384, with
// the certificate policy: host name, validity, then the system's chain engine
// (on Linux, which has none, the default trust store).
//
// The server flight is read as a state machine: ServerHello, Certificate,
// then ServerKeyExchange and CertificateRequest in the orders RFC 5246
// allows, ending with ServerHelloDone. Anything out of order fails.
#include "VCertVerify.h"
#include "VByteReader.h"
#include "VCryptoCore.h"
#include "VEnvSignal.h"
#include "VHash.h"
#include "VNistCurves.h"
#include "VRdpClient.h"
#include "VRuntime.h"
#include "VTls12.h"
#include "VX509.h"

namespace velmo {

namespace {

constexpr int kMaxFlightMessages = 64;
constexpr int kMaxWarningAlertsInRow = 64;
constexpr uint32_t kMaxReassembly = 0x40000;
constexpr int kMaxFinishRecords = 64;

enum : uint8_t {
  kRecord_ChangeCipherSpec = 20,
  kRecord_Alert = 21,
  kRecord_Handshake = 22,
};
enum : uint8_t {
  kHs_ServerHello = 2,
  kHs_Certificate = 11,
  kHs_ServerKeyExchange = 12,
  kHs_CertificateRequest = 13,
  kHs_ServerHelloDone = 14,
};

// Where the server flight stands: what the next message may be.
enum FlightState {
  Flight_ExpectServerHello,
  Flight_ExpectCertificate,     // after ServerHello
  Flight_ExpectKeyExchange,     // after Certificate
  Flight_AfterKeyExchange,      // CertificateRequest or ServerHelloDone
  Flight_AfterRequest,          // more CertificateRequests or ServerHelloDone
  Flight_Done,
};

bool IsWarningAlert(const uint8_t* body, int len) { return len == 2 && body[0] == 1; }

// Everything the handshake keeps until it ends; the destructor wipes it.
struct HandshakeState {
  uint8_t clientRandom[32];
  uint8_t serverRandom[32];
  VSha256Context sha256;
  VSha512Context sha384;
  int keyLen = 0;
  int hashKind = 0;
  bool ecdsaSuite = false;
  bool certificateRequested = false;
  VBytes certificateBody;  // the Certificate message body, kept for the chain check
  uint16_t namedCurve = 0;
  uint8_t point[97];
  int pointLen = 0;
  uint8_t master[48];

  HandshakeState() {
    SecureZero(clientRandom, sizeof clientRandom);
    SecureZero(serverRandom, sizeof serverRandom);
    SecureZero(point, sizeof point);
    SecureZero(master, sizeof master);
    VSha256Context::Init(&sha256);
    VSha512Context::InitSha384(&sha384);
  }
  ~HandshakeState() {
    SecureZero(master, sizeof master);
    SecureZero(clientRandom, sizeof clientRandom);
    SecureZero(serverRandom, sizeof serverRandom);
    VSha256Context::Wipe(&sha256);
    VSha512Context::Wipe(&sha384);
    certificateBody.Clear();
  }
  void AddTranscript(const uint8_t* data, int len) {
    VSha256Context::Update(&sha256, data, len);
    VSha512Context::Update(&sha384, data, len);
  }
  // The transcript hash of the suite, from a copy so the running hash goes on.
  int TranscriptHash(uint8_t out[48]) {
    if (hashKind == 1) {
      VSha512Context copy = sha384;
      VSha512Context::Final(&copy);
      VSha512Context::GetDigest(&copy, out, 48);
      VSha512Context::Wipe(&copy);
      return 48;
    }
    VSha256Context copy = sha256;
    VSha256Context::Final(&copy);
    memcpy(out, copy.state, 32);
    VSha256Context::Wipe(&copy);
    return 32;
  }
};

void SetText(VString* errorText, const char* text) {
  if (errorText) *errorText = text;
}

}  // namespace

bool RdpParseCertificateList(const uint8_t* body, int len, const uint8_t** certs, int* lens, int* count) {
  if (count) *count = 0;
  if (!body || len < 7 || !certs || !lens || !count) return false;
  VByteReader r(body, size_t(len));
  const uint32_t listLen = r.U24Be();
  if (listLen != uint32_t(len) - 3) return false;
  int n = 0;
  while (!r.AtEnd()) {
    if (n == kRdpMaxServerCertificates) return false;
    const uint32_t certLen = r.U24Be();
    if (certLen == 0) return false;
    const uint8_t* cert = r.Ptr(certLen);
    if (!cert) return false;
    certs[n] = cert;
    lens[n] = int(certLen);
    ++n;
  }
  if (!r.Finished() || n < 1) return false;
  *count = n;
  return true;
}

bool RdpCheckServerKeyExchange(const uint8_t* body, int len, bool ecdsaSuite, const uint8_t* leaf, int leafLen,
                               const uint8_t clientRandom[32], const uint8_t serverRandom[32], uint16_t* namedCurve,
                               uint8_t point[97], int* pointLen) {
  if (!body || !leaf || !clientRandom || !serverRandom || !namedCurve || !point || !pointLen) return false;
  uint16_t curve = 0, scheme = 0;
  const uint8_t* p = nullptr;
  const uint8_t* sig = nullptr;
  const uint8_t* params = nullptr;
  int pLen = 0, sigLen = 0, paramsLen = 0;
  if (!Tls12ParseServerKeyExchange(body, len, &curve, &p, &pLen, &scheme, &sig, &sigLen, &params, &paramsLen))
    return false;
  if (pLen < 1 || pLen > 97 || paramsLen < 1 || paramsLen > 256) return false;
  // The signature family must be the suite's: ECDSA (low byte 3) for the
  // ECDHE_ECDSA suites, RSA (PKCS#1 v1.5 or PSS) for the ECDHE_RSA ones.
  if (((scheme & 0xFF) == 3) != ecdsaSuite) return false;
  uint8_t signedData[64 + 256];
  memcpy(signedData, clientRandom, 32);
  memcpy(signedData + 32, serverRandom, 32);
  memcpy(signedData + 64, params, size_t(paramsLen));
  if (!Tls12VerifyServerKeyExchange(scheme, leaf, leafLen, signedData, 64 + paramsLen, sig, sigLen)) return false;
  *namedCurve = curve;
  memcpy(point, p, size_t(pLen));
  *pointLen = pLen;
  return true;
}

bool VRdpClient::ReadHandshakeRecord(uint8_t* type, uint8_t** body, int* len, int timeoutMs) {
  uint8_t* rec = m_record.Data();
  if (!ReadAllRaw(rec, kRecordHeader, timeoutMs)) return false;
  VByteReader header(rec, kRecordHeader);
  *type = header.U8();
  header.U16Be();  // record version: not checked during the handshake
  const uint16_t length = header.U16Be();
  if (length < 1 || length > kMaxRecordBody) return false;
  if (!ReadAllRaw(rec + kRecordHeader, length, timeoutMs)) return false;
  *body = rec + kRecordHeader;
  *len = length;
  return true;
}

bool VRdpClient::SendRecord(uint8_t type, const uint8_t* data, int len, int timeoutMs) {
  if (len < 1 || len > kMaxPlaintext) return false;
  uint8_t* rec = m_record.Data();
  rec[0] = type;
  StoreU16Be(rec + 1, 0x0303);
  StoreU16Be(rec + 3, uint16_t(len));
  memmove(rec + kRecordHeader, data, size_t(len));
  return WriteAllRaw(rec, kRecordHeader + len, timeoutMs);
}

bool VRdpClient::TlsHandshake(const char* host, int timeoutMs, VString* errorText) {
  tlsActive = false;
  readPos = 0;
  readAvail = 0;
  writeSequence = 0;
  readSequence = 0;
  if (!EnsureBuffers()) return false;
  m_cipherPos = 0;
  m_cipherAvail = 0;
  HandshakeState hs;
  const int hostLen = StrLenOrZero(host);

  // 1-3. ClientHello with the four suites, both transcripts started.
  if (!RandomFill(hs.clientRandom, 32)) return false;
  uint8_t hello[600];
  const int helloLen = Tls12BuildClientHello(hs.clientRandom, host, hostLen, hello, int(sizeof hello), nullptr, 0);
  if (helloLen < 0) return false;
  hs.AddTranscript(hello, helloLen);
  if (!SendRecord(kRecord_Handshake, hello, helloLen, timeoutMs)) {
    SetText(errorText, "TLS 1.2 ClientHello send failed");
    return false;
  }

  // 4. The server flight.
  VBytes reassembly(kMaxReassembly);
  if (reassembly.Size() != kMaxReassembly) return false;
  uint8_t* buf = reassembly.Data();
  uint32_t used = 0;
  int alertsInRow = 0;
  // Appends the next handshake record's payload, skipping warning alerts.
  auto pullRecord = [&]() -> bool {
    for (;;) {
      uint8_t type = 0;
      uint8_t* body = nullptr;
      int len = 0;
      if (!ReadHandshakeRecord(&type, &body, &len, timeoutMs)) return false;
      if (type == kRecord_Alert) {
        if (!IsWarningAlert(body, len) || body[1] == 0 || ++alertsInRow > kMaxWarningAlertsInRow) return false;
        continue;
      }
      if (type != kRecord_Handshake) return false;
      alertsInRow = 0;
      if (uint64_t(used) + uint32_t(len) > kMaxReassembly) return false;
      memcpy(buf + used, body, size_t(len));
      used += uint32_t(len);
      return true;
    }
  };

  FlightState state = Flight_ExpectServerHello;
  for (int messages = 0; state != Flight_Done; ++messages) {
    if (messages == kMaxFlightMessages) return false;
    while (used < 4) {
      if (!pullRecord()) {
        SetText(errorText, "TLS 1.2 ServerHello receive failed");
        return false;
      }
    }
    const uint8_t msgType = buf[0];
    const uint32_t bodyLen = (uint32_t(buf[1]) << 16) | (uint32_t(buf[2]) << 8) | buf[3];
    if (bodyLen > kMaxReassembly) return false;
    while (used < 4 + bodyLen)
      if (!pullRecord()) return false;
    const uint8_t* body = buf + 4;
    const int len = int(bodyLen);

    switch (msgType) {
      case kHs_ServerHello: {
        if (state != Flight_ExpectServerHello) return false;
        uint16_t suite = 0;
        if (!Tls12ParseServerHello(body, len, hs.serverRandom, &suite)) return false;
        if (!Tls12SuiteParams(suite, &hs.keyLen, &hs.hashKind, &hs.ecdsaSuite)) return false;
        state = Flight_ExpectCertificate;
        break;
      }
      case kHs_Certificate: {
        if (state != Flight_ExpectCertificate) return false;
        const uint8_t* certs[kRdpMaxServerCertificates];
        int lens[kRdpMaxServerCertificates];
        int count = 0;
        if (!RdpParseCertificateList(body, len, certs, lens, &count)) return false;
        hs.certificateBody = VBytes(body, uint32_t(len));
        VBytes leaf(certs[0], uint32_t(lens[0]));
        if (hs.certificateBody.Size() != uint32_t(len) || leaf.Size() != uint32_t(lens[0])) return false;
        serverCertificate.Wipe();
        serverCertificate.Swap(leaf);
        state = Flight_ExpectKeyExchange;
        break;
      }
      case kHs_ServerKeyExchange: {
        if (state != Flight_ExpectKeyExchange) return false;
        if (!RdpCheckServerKeyExchange(body, len, hs.ecdsaSuite, serverCertificate.Data(),
                                       int(serverCertificate.Size()), hs.clientRandom, hs.serverRandom,
                                       &hs.namedCurve, hs.point, &hs.pointLen))
          return false;
        state = Flight_AfterKeyExchange;
        break;
      }
      case kHs_CertificateRequest:
        // The client answers with an empty certificate list (RFC 5246 §7.4.6).
        if (state == Flight_ExpectServerHello) return false;
        hs.certificateRequested = true;
        state = Flight_AfterRequest;
        break;
      case kHs_ServerHelloDone:
        if (state == Flight_ExpectServerHello) return false;
        state = Flight_Done;
        break;
      default:
        return false;
    }
    hs.AddTranscript(buf, int(4 + bodyLen));
    used -= 4 + bodyLen;
    memmove(buf, buf + 4 + bodyLen, used);
  }
  reassembly.Wipe();
  if (serverCertificate.Size() == 0 || hs.pointLen < 2) return false;

  // 5. Certificate policy.
  if (!skipCertificateCheck) {
    if (hostLen == 0) {
      SetText(errorText, "TLS certificate verification requires non-empty hostname");
      return false;
    }
    if (!X509MatchHostName(serverCertificate.Data(), int(serverCertificate.Size()), host, hostLen)) {
      SetText(errorText, "TLS server certificate hostname mismatch");
      return false;
    }
    char now[14];
    RdpUtcNowCertTime(now);
    if (!X509CheckValidity(serverCertificate.Data(), int(serverCertificate.Size()), now)) {
      SetText(errorText, "TLS server certificate expired or not yet valid");
      return false;
    }
    const uint8_t* certs[kRdpMaxServerCertificates];
    int lens[kRdpMaxServerCertificates];
    int count = 0;
    if (!RdpParseCertificateList(hs.certificateBody.Data(), int(hs.certificateBody.Size()), certs, lens, &count))
      return false;
    int verdict = OsVerifyCertificateChain(certs, lens, count, host);
    if (verdict < 0) {
      // No chain engine on this platform: the default trust store answers.
      verdict = VTrustStore::VerifyChain(VTrustStore::GetSystemDefault(), certs, lens, count, host, hostLen, now)
                    ? 1
                    : 0;
    }
    if (verdict != 1) {
      SetText(errorText, "TLS server certificate untrusted by system roots");
      return false;
    }
  }

  // 6. ECDHE: 24 is secp384r1, anything else is taken as secp256r1.
  const bool p384 = hs.namedCurve == 24;
  const int scalarLen = p384 ? 48 : 32;
  const int pointLen = 1 + 2 * scalarLen;
  if (hs.pointLen != pointLen || hs.point[0] != 0x04) return false;
  uint8_t priv[48], pub[97], preMaster[48];
  bool ok = false;
  for (int draw = 0; draw < 8 && !ok; ++draw) {
    if (!RandomFill(priv, scalarLen)) break;
    ok = p384 ? P384PublicKey(priv, pub + 1) : P256PublicKey(priv, pub + 1);
  }
  if (ok) ok = p384 ? P384Ecdh(priv, hs.point + 1, preMaster) : P256Ecdh(priv, hs.point + 1, preMaster);
  SecureZero(priv, sizeof priv);
  if (!ok) {
    SecureZero(preMaster, sizeof preMaster);
    return false;
  }
  pub[0] = 0x04;

  // 7. Master secret and record keys.
  Tls12MasterSecret(hs.hashKind, preMaster, scalarLen, hs.clientRandom, hs.serverRandom, hs.master);
  SecureZero(preMaster, sizeof preMaster);
  WipeKeys();
  Tls12KeyExpansion(hs.hashKind, hs.keyLen, hs.master, hs.clientRandom, hs.serverRandom, clientWriteKey,
                    serverWriteKey, clientWriteIv, serverWriteIv);
  tlsKeyLength = uint32_t(hs.keyLen);

  auto fail = [&]() {
    WipeKeys();
    writeSequence = 0;
    readSequence = 0;
    return false;
  };

  // 8. An empty client Certificate when one was asked for.
  if (hs.certificateRequested) {
    static const uint8_t kEmptyCertificate[] = {0x0B, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00};
    if (!SendRecord(kRecord_Handshake, kEmptyCertificate, int(sizeof kEmptyCertificate), timeoutMs)) return fail();
    hs.AddTranscript(kEmptyCertificate, int(sizeof kEmptyCertificate));
  }

  // 9. ClientKeyExchange.
  uint8_t cke[4 + 1 + 97];
  const int ckeLen = Tls12BuildClientKeyExchange(pub, pointLen, cke, int(sizeof cke));
  if (ckeLen < 0 || !SendRecord(kRecord_Handshake, cke, ckeLen, timeoutMs)) return fail();
  hs.AddTranscript(cke, ckeLen);

  // 10. ChangeCipherSpec.
  static const uint8_t kCcs[] = {0x01};
  if (!SendRecord(kRecord_ChangeCipherSpec, kCcs, 1, timeoutMs)) return fail();

  // 11. Client Finished, the first sealed record (sequence 0).
  uint8_t hash[48], verify[12], finished[16];
  int hashLen = hs.TranscriptHash(hash);
  Tls12FinishedVerifyData(hs.hashKind, hs.master, "client finished", hash, hashLen, verify);
  if (Tls12BuildFinished(verify, finished, int(sizeof finished)) != 16) return fail();
  {
    uint8_t* rec = m_record.Data();
    const int sealed = Tls12SealRecord(clientWriteKey, hs.keyLen, clientWriteIv, 0, kRecord_Handshake, 0x0303,
                                       finished, 16, rec + kRecordHeader);
    if (sealed < 0) return fail();
    rec[0] = kRecord_Handshake;
    StoreU16Be(rec + 1, 0x0303);
    StoreU16Be(rec + 3, uint16_t(sealed));
    if (!WriteAllRaw(rec, kRecordHeader + sealed, timeoutMs)) return fail();
  }
  hs.AddTranscript(finished, 16);
  writeSequence = 1;
  readSequence = 0;

  // 12. The server's ChangeCipherSpec and Finished.
  bool sawCcs = false;
  for (int records = 0; records < kMaxFinishRecords; ++records) {
    uint8_t type = 0;
    uint8_t* body = nullptr;
    int len = 0;
    if (!ReadHandshakeRecord(&type, &body, &len, timeoutMs)) return fail();
    if (!sawCcs) {
      if (type == kRecord_Alert && IsWarningAlert(body, len)) continue;
      if (type == kRecord_Handshake) {
        hs.AddTranscript(body, len);  // a NewSessionTicket, for one
        continue;
      }
      if (type != kRecord_ChangeCipherSpec || len != 1 || body[0] != 0x01) return fail();
      sawCcs = true;
      continue;
    }
    if (type != kRecord_Handshake) return fail();
    uint8_t opened[64];
    const int n = Tls12OpenRecord(serverWriteKey, hs.keyLen, serverWriteIv, readSequence, kRecord_Handshake, 0x0303,
                                  body, len, opened, int(sizeof opened));
    if (n < 0) return fail();
    ++readSequence;
    hashLen = hs.TranscriptHash(hash);
    uint8_t expected[12];
    Tls12FinishedVerifyData(hs.hashKind, hs.master, "server finished", hash, hashLen, expected);
    static const uint8_t kFinishedHeader[] = {0x14, 0x00, 0x00, 0x0C};
    const bool match =
        n == 16 && memcmp(opened, kFinishedHeader, 4) == 0 && CtMemEqual(opened + 4, expected, 12);
    SecureZero(opened, sizeof opened);
    SecureZero(expected, sizeof expected);
    if (!match) return fail();
    tlsActive = true;
    readPos = 0;
    readAvail = 0;
    plaintext.Wipe();
    return true;
  }
  return fail();
}

}  // namespace velmo
