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
#include "VTlsFailure.h"
#include "VTlsRecordReader.h"
#include "VX509.h"

namespace velmo {

namespace {

constexpr int kMaxFlightMessages = 64;
constexpr int kMaxWarningAlertsInRow = 64;
constexpr uint32_t kMaxReassembly = 0x40000;
constexpr int kMaxFinishRecords = 64;

// During the handshake a record of any type and version carries 1..18432
// bytes.
constexpr VTlsRecordLimits kHandshakeRecordLimits = {1, 18432, -1, 0, 0};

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

bool VRdpClient::TlsFail(TlsFailure reason, VString* errorText, const char* text) {
  tlsFailure = reason;
  if (errorText && text) *errorText = text;
  return false;
}

bool VRdpClient::ReadHandshakeRecord(uint8_t* type, uint8_t** body, int* len, int timeoutMs) {
  // Exactly the record's bytes into m_record: what follows the server's
  // Finished belongs to the data path.
  struct Source {
    VRdpClient* client;
    int timeoutMs;
    int have;
  } source = {this, timeoutMs, 0};
  VTlsFill fill = [](void* owner, int need, bool) -> const uint8_t* {
    Source* s = static_cast<Source*>(owner);
    if (need > int(s->client->m_record.Size())) return nullptr;
    if (!s->client->ReadAllRaw(s->client->m_record.Data() + s->have, need - s->have, s->timeoutMs)) return nullptr;
    s->have = need;
    return s->client->m_record.Data();
  };
  VTlsRecordReader reader(fill, &source);
  VTlsRecordHeader header;
  const uint8_t* record = nullptr;
  const TlsRecordRead read = reader.Next(kHandshakeRecordLimits, &header, &record);
  if (read != TlsRecordRead_Ok)
    return TlsFail(read == TlsRecordRead_BadHeader ? TlsFailure_RecordHeader : TlsFailure_Receive);
  *type = header.type;
  *body = m_record.Data() + kRecordHeader;
  *len = header.length;
  return true;
}

bool VRdpClient::SendRecord(uint8_t type, const uint8_t* data, int len, int timeoutMs) {
  if (len < 1 || len > kMaxPlaintext) return false;
  uint8_t* rec = m_record.Data();
  TlsStoreRecordHeader(rec, type, len);
  memmove(rec + kRecordHeader, data, size_t(len));
  return WriteAllRaw(rec, kRecordHeader + len, timeoutMs);
}

bool VRdpClient::TlsHandshake(const char* host, int timeoutMs, VString* errorText) {
  tlsActive = false;
  tlsFailure = TlsFailure_None;
  readPos = 0;
  readAvail = 0;
  writeSequence = 0;
  readSequence = 0;
  if (!EnsureBuffers()) return TlsFail(TlsFailure_Local);
  m_cipherPos = 0;
  m_cipherAvail = 0;
  HandshakeState hs;
  const int hostLen = StrLenOrZero(host);

  // 1-3. ClientHello with the four suites, both transcripts started.
  if (!RandomFill(hs.clientRandom, 32)) return TlsFail(TlsFailure_Local);
  uint8_t hello[600];
  const int helloLen = Tls12BuildClientHello(hs.clientRandom, host, hostLen, hello, int(sizeof hello), nullptr, 0);
  if (helloLen < 0) return TlsFail(TlsFailure_Local);
  hs.AddTranscript(hello, helloLen);
  if (!SendRecord(TlsRecord_Handshake, hello, helloLen, timeoutMs)) {
    return TlsFail(TlsFailure_Send, errorText, "TLS 1.2 ClientHello send failed");
  }

  // 4. The server flight.
  VTlsHandshakeReassembler flight;
  int alertsInRow = 0;
  // Appends the next handshake record's payload, skipping warning alerts.
  auto pullRecord = [&]() -> bool {
    for (;;) {
      uint8_t type = 0;
      uint8_t* body = nullptr;
      int len = 0;
      if (!ReadHandshakeRecord(&type, &body, &len, timeoutMs)) return false;
      if (type == TlsRecord_Alert) {
        if (!IsWarningAlert(body, len) || body[1] == 0 || ++alertsInRow > kMaxWarningAlertsInRow)
          return TlsFail(TlsFailure_Alert);
        continue;
      }
      if (type != TlsRecord_Handshake) return TlsFail(TlsFailure_RecordType);
      alertsInRow = 0;
      if (uint64_t(flight.Buffered()) + uint32_t(len) > kMaxReassembly) return TlsFail(TlsFailure_TooMuch);
      return flight.Append(body, len) || TlsFail(TlsFailure_Local);
    }
  };

  FlightState state = Flight_ExpectServerHello;
  for (int messages = 0; state != Flight_Done; ++messages) {
    if (messages == kMaxFlightMessages) return TlsFail(TlsFailure_TooMuch);
    VTlsHandshakeMessage message;
    TlsMessageRead read;
    while ((read = flight.Next(kMaxReassembly, &message)) == TlsMessage_NeedHeader) {
      if (!pullRecord()) {
        if (errorText) *errorText = "TLS 1.2 ServerHello receive failed";
        return false;
      }
    }
    if (read == TlsMessage_TooLong) return TlsFail(TlsFailure_MessageLength);
    while (read == TlsMessage_NeedBody) {
      if (!pullRecord()) return false;
      read = flight.Next(kMaxReassembly, &message);
    }
    const uint8_t* body = message.Body();
    const int len = int(message.length);

    switch (message.type) {
      case TlsHandshake_ServerHello: {
        if (state != Flight_ExpectServerHello) return TlsFail(TlsFailure_MessageOrder);
        uint16_t suite = 0;
        if (!Tls12ParseServerHello(body, len, hs.serverRandom, &suite)) return TlsFail(TlsFailure_Malformed);
        if (!Tls12SuiteParams(suite, &hs.keyLen, &hs.hashKind, &hs.ecdsaSuite)) return TlsFail(TlsFailure_Parameters);
        state = Flight_ExpectCertificate;
        break;
      }
      case TlsHandshake_Certificate: {
        if (state != Flight_ExpectCertificate) return TlsFail(TlsFailure_MessageOrder);
        const uint8_t* certs[kRdpMaxServerCertificates];
        int lens[kRdpMaxServerCertificates];
        int count = 0;
        if (!RdpParseCertificateList(body, len, certs, lens, &count)) return TlsFail(TlsFailure_Malformed);
        hs.certificateBody = VBytes(body, uint32_t(len));
        VBytes leaf(certs[0], uint32_t(lens[0]));
        if (hs.certificateBody.Size() != uint32_t(len) || leaf.Size() != uint32_t(lens[0]))
          return TlsFail(TlsFailure_Local);
        serverCertificate.Wipe();
        serverCertificate.Swap(leaf);
        state = Flight_ExpectKeyExchange;
        break;
      }
      case TlsHandshake_ServerKeyExchange: {
        if (state != Flight_ExpectKeyExchange) return TlsFail(TlsFailure_MessageOrder);
        if (!RdpCheckServerKeyExchange(body, len, hs.ecdsaSuite, serverCertificate.Data(),
                                       int(serverCertificate.Size()), hs.clientRandom, hs.serverRandom,
                                       &hs.namedCurve, hs.point, &hs.pointLen))
          return TlsFail(TlsFailure_Signature);
        state = Flight_AfterKeyExchange;
        break;
      }
      case TlsHandshake_CertificateRequest:
        // The client answers with an empty certificate list (RFC 5246 §7.4.6).
        if (state == Flight_ExpectServerHello) return TlsFail(TlsFailure_MessageOrder);
        hs.certificateRequested = true;
        state = Flight_AfterRequest;
        break;
      case TlsHandshake_ServerHelloDone:
        if (state == Flight_ExpectServerHello) return TlsFail(TlsFailure_MessageOrder);
        state = Flight_Done;
        break;
      default:
        return TlsFail(TlsFailure_MessageOrder);
    }
    hs.AddTranscript(message.message, message.Total());
    flight.DropTaken();
  }
  flight.Wipe();
  if (serverCertificate.Size() == 0 || hs.pointLen < 2) return TlsFail(TlsFailure_MessageOrder);

  // 5. Certificate policy.
  if (!skipCertificateCheck) {
    if (hostLen == 0) {
      return TlsFail(TlsFailure_Certificate, errorText, "TLS certificate verification requires non-empty hostname");
    }
    if (!X509MatchHostName(serverCertificate.Data(), int(serverCertificate.Size()), host, hostLen)) {
      return TlsFail(TlsFailure_Certificate, errorText, "TLS server certificate hostname mismatch");
    }
    char now[14];
    RdpUtcNowCertTime(now);
    if (!X509CheckValidity(serverCertificate.Data(), int(serverCertificate.Size()), now)) {
      return TlsFail(TlsFailure_Certificate, errorText, "TLS server certificate expired or not yet valid");
    }
    const uint8_t* certs[kRdpMaxServerCertificates];
    int lens[kRdpMaxServerCertificates];
    int count = 0;
    if (!RdpParseCertificateList(hs.certificateBody.Data(), int(hs.certificateBody.Size()), certs, lens, &count))
      return TlsFail(TlsFailure_Malformed);
    int verdict = OsVerifyCertificateChain(certs, lens, count, host);
    if (verdict < 0) {
      // No chain engine on this platform: the default trust store answers.
      verdict = VTrustStore::VerifyChain(VTrustStore::GetSystemDefault(), certs, lens, count, host, hostLen, now)
                    ? 1
                    : 0;
    }
    if (verdict != 1) {
      return TlsFail(TlsFailure_Certificate, errorText, "TLS server certificate untrusted by system roots");
    }
  }

  // 6. ECDHE: 24 is secp384r1, anything else is taken as secp256r1.
  const bool p384 = hs.namedCurve == 24;
  const int scalarLen = p384 ? 48 : 32;
  const int pointLen = 1 + 2 * scalarLen;
  if (hs.pointLen != pointLen || hs.point[0] != 0x04) return TlsFail(TlsFailure_Parameters);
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
    return TlsFail(TlsFailure_KeyExchange);
  }
  pub[0] = 0x04;

  // 7. Master secret and record keys.
  Tls12MasterSecret(hs.hashKind, preMaster, scalarLen, hs.clientRandom, hs.serverRandom, hs.master);
  SecureZero(preMaster, sizeof preMaster);
  WipeKeys();
  Tls12KeyExpansion(hs.hashKind, hs.keyLen, hs.master, hs.clientRandom, hs.serverRandom, clientWriteKey,
                    serverWriteKey, clientWriteIv, serverWriteIv);
  tlsKeyLength = uint32_t(hs.keyLen);

  auto fail = [&](TlsFailure reason) {
    WipeKeys();
    writeSequence = 0;
    readSequence = 0;
    return TlsFail(reason);
  };
  // A failure already recorded (by ReadHandshakeRecord) stays.
  auto failAsIs = [&]() {
    WipeKeys();
    writeSequence = 0;
    readSequence = 0;
    return false;
  };

  // 8. An empty client Certificate when one was asked for.
  if (hs.certificateRequested) {
    uint8_t emptyCertificate[kTlsHandshakeHeaderLen + 3] = {};  // a certificate_list of length 0
    TlsStoreHandshakeHeader(emptyCertificate, TlsHandshake_Certificate, 3);
    if (!SendRecord(TlsRecord_Handshake, emptyCertificate, int(sizeof emptyCertificate), timeoutMs))
      return fail(TlsFailure_Send);
    hs.AddTranscript(emptyCertificate, int(sizeof emptyCertificate));
  }

  // 9. ClientKeyExchange.
  uint8_t cke[4 + 1 + 97];
  const int ckeLen = Tls12BuildClientKeyExchange(pub, pointLen, cke, int(sizeof cke));
  if (ckeLen < 0) return fail(TlsFailure_Local);
  if (!SendRecord(TlsRecord_Handshake, cke, ckeLen, timeoutMs)) return fail(TlsFailure_Send);
  hs.AddTranscript(cke, ckeLen);

  // 10. ChangeCipherSpec.
  static const uint8_t kCcs[] = {0x01};
  if (!SendRecord(TlsRecord_ChangeCipherSpec, kCcs, 1, timeoutMs)) return fail(TlsFailure_Send);

  // 11. Client Finished, the first sealed record (sequence 0).
  uint8_t hash[48], verify[12], finished[16];
  int hashLen = hs.TranscriptHash(hash);
  Tls12FinishedVerifyData(hs.hashKind, hs.master, "client finished", hash, hashLen, verify);
  if (Tls12BuildFinished(verify, finished, int(sizeof finished)) != 16) return fail(TlsFailure_Local);
  {
    uint8_t* rec = m_record.Data();
    const int sealed = Tls12SealRecord(clientWriteKey, hs.keyLen, clientWriteIv, 0, TlsRecord_Handshake, 0x0303,
                                       finished, 16, rec + kRecordHeader);
    if (sealed < 0) return fail(TlsFailure_Local);
    TlsStoreRecordHeader(rec, TlsRecord_Handshake, sealed);
    if (!WriteAllRaw(rec, kRecordHeader + sealed, timeoutMs)) return fail(TlsFailure_Send);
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
    if (!ReadHandshakeRecord(&type, &body, &len, timeoutMs)) return failAsIs();
    if (!sawCcs) {
      if (type == TlsRecord_Alert && IsWarningAlert(body, len)) continue;
      if (type == TlsRecord_Handshake) {
        hs.AddTranscript(body, len);  // a NewSessionTicket, for one
        continue;
      }
      if (type != TlsRecord_ChangeCipherSpec)
        return fail(type == TlsRecord_Alert ? TlsFailure_Alert : TlsFailure_RecordType);
      if (len != 1 || body[0] != 0x01) return fail(TlsFailure_Malformed);
      sawCcs = true;
      continue;
    }
    if (type != TlsRecord_Handshake) return fail(type == TlsRecord_Alert ? TlsFailure_Alert : TlsFailure_RecordType);
    uint8_t opened[64];
    const int n = Tls12OpenRecord(serverWriteKey, hs.keyLen, serverWriteIv, readSequence, TlsRecord_Handshake, 0x0303,
                                  body, len, opened, int(sizeof opened));
    if (n < 0) return fail(TlsFailure_Decrypt);
    ++readSequence;
    hashLen = hs.TranscriptHash(hash);
    uint8_t expected[12];
    Tls12FinishedVerifyData(hs.hashKind, hs.master, "server finished", hash, hashLen, expected);
    VByteReader plain(opened, size_t(n));
    VTlsHandshakeMessage finishedMessage;
    const bool match = n == 16 && TlsReadHandshakeMessage(plain, 12, &finishedMessage) == TlsMessage_Complete &&
                       finishedMessage.type == TlsHandshake_Finished && finishedMessage.length == 12 &&
                       CtMemEqual(finishedMessage.Body(), expected, 12);
    SecureZero(opened, sizeof opened);
    SecureZero(expected, sizeof expected);
    if (!match) return fail(TlsFailure_Finished);
    tlsActive = true;
    readPos = 0;
    readAvail = 0;
    plaintext.Wipe();
    return true;
  }
  return fail(TlsFailure_TooMuch);
}

}  // namespace velmo
