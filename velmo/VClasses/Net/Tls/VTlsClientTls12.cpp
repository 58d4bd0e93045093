// The TLS 1.2 handshake of VTlsClient (RFC 5246 with ECDHE of RFC 8422 and
// the AES-GCM suites of RFC 5288): the fallback that ConnectTo runs on a
// fresh TCP connection when a TLS 1.3 attempt failed before any ServerHello
// was accepted. It offers the four ECDHE AES-GCM suites, authenticates the
// server with the same policy as TLS 1.3, answers a CertificateRequest, and
// refuses a server random that carries the TLS 1.3 downgrade sentinel
// (RFC 8446 §4.1.3). No resumption, no renegotiation, no OCSP on this path.
//
// The messages, the PRF schedule and the record seal and open are the
// stateless functions of VTls12.h; this file is the driver: message order,
// transcript, checks and the plaintext records of the handshake.
#include "VByteReader.h"
#include "VCertVerify.h"
#include "VCryptoCore.h"
#include "VEnvSignal.h"
#include "VNistCurves.h"
#include "VOsLayer.h"
#include "VRsa.h"
#include "VRuntime.h"
#include "VTcpStream.h"
#include "VTls12.h"
#include "VTls13.h"
#include "VTlsClient.h"
#include "VTlsClientKey.h"
#include "VTlsKeyLog.h"
#include "VTlsRecordReader.h"
#include "VX509.h"

namespace velmo {

namespace {

constexpr int kMaxPlainRecord = 18432;
constexpr int kMaxFlightBuffered = 1030144;
constexpr int kMaxFlightRecords = 4096;
constexpr uint32_t kMaxHandshakeLen = 0xFFFFC;
constexpr int kMaxWarningAlerts = 4;
constexpr int kMaxClientChain = 1048576;

void WipeClear(VBytes* b) {
  b->Wipe();
  b->Clear();
}

uint32_t TimeLeft(uint64_t deadline, uint32_t timeoutMs) {
  if (timeoutMs == 0) return 0;
  uint64_t now = OsMonotonicMs();
  if (now >= deadline) return 1;  // the next read times out at once
  return uint32_t(deadline - now);
}

void PutU24(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 16);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v);
}

// Appends bytes to a growing buffer (doubling); false without memory.
bool Append(VBytes* b, int* fill, const uint8_t* data, int len) {
  if (len <= 0) return true;
  if (int(b->Size()) - *fill < len) {
    uint32_t cap = b->Size() ? b->Size() : 4096;
    while (int(cap) - *fill < len) cap *= 2;
    VBytes bigger(cap, false);
    if (bigger.Size() != cap) return false;
    if (*fill) CopyBytes(bigger.Data(), b->Data(), size_t(*fill));
    b->Wipe();
    b->Swap(bigger);
  }
  CopyBytes(b->Data() + *fill, data, size_t(len));
  *fill += len;
  return true;
}

void TranscriptHash(int hashKind, const uint8_t* data, int len, uint8_t out[48], int* outLen) {
  if (hashKind == 1) {
    Sha384DigestBytes(data, len, out);
    *outLen = 48;
  } else {
    Sha256Digest(data, len, out);
    *outLen = 32;
  }
}

bool IsWarningAlert(const uint8_t* body, int len) { return len == 2 && body[0] == 1 && body[1] != 0; }

}  // namespace

// --- Helpers shared with the fuzz target and the tests ------------------------------

int SplitTls12CertificateList(const uint8_t* body, int len, const uint8_t** ptrs, int* lens, int max) {
  if (!body || len < 7 || !ptrs || !lens || max < 1) return -1;
  VByteReader r(body, uint32_t(len));
  uint32_t listLen = r.U24Be();
  if (!r.Ok() || listLen == 0 || listLen != uint32_t(len - 3)) return -1;
  int count = 0;
  while (r.Remaining() > 0) {
    uint32_t n = r.U24Be();
    if (!r.Ok() || n == 0 || n > r.Remaining() || count >= max) return -1;
    ptrs[count] = body + r.Offset();
    lens[count] = int(n);
    count++;
    r.Skip(n);
  }
  return count;
}

bool VerifyChainWithStore(const VTrustStore* store, const uint8_t* const* certs, const int* lens, int count,
                          const char* host) {
  if (!store || store->count < 1 || count < 1 || !certs || !lens) return false;
  char now[15] = {};
  UtcNowCertTime(now);
  return VTrustStore::VerifyChain(store, certs, lens, count, host, host ? int(strlen(host)) : 0, now);
}

// --- Plaintext records ------------------------------------------------------------------

bool VTlsClient::WritePlainRecord(uint8_t type, const uint8_t* data, int len) {
  if (!stream || len < 0 || len > kMaxPlainRecord || (len > 0 && !data)) return Fail(TlsFailure_Local);
  // Header and body go out in one write: two small segments would meet
  // Nagle's algorithm and the peer's delayed ACK on every flight.
  const int total = kTlsRecordHeaderLen + len;
  VBytes rec(uint32_t(total), false);
  if (rec.Size() != uint32_t(total)) return Fail(TlsFailure_Local);
  uint8_t* p = rec.Data();
  TlsStoreRecordHeader(p, type, len);
  if (len > 0) CopyBytes(p + kTlsRecordHeaderLen, data, size_t(len));
  bool ok = stream->Write(reinterpret_cast<const char*>(p), uint32_t(total)) == total;
  rec.Wipe();
  return ok || Fail(TlsFailure_Send);
}

bool VTlsClient::ReadPlainRecord(uint8_t* type, uint8_t* buffer, int capacity, int* len, uint32_t timeoutMs) {
  *len = 0;
  if (!stream || !buffer || capacity < 0) return Fail(TlsFailure_Local);
  HandshakeSource source = {this, timeoutMs, 0};
  VTlsRecordReader reader(&HandshakeSource::Fill, &source);
  const VTlsRecordLimits limits = {0, capacity < kMaxPlainRecord ? capacity : kMaxPlainRecord, -1, 0, 0};
  VTlsRecordHeader h;
  const uint8_t* record = nullptr;
  TlsRecordRead read = reader.Next(limits, &h, &record);
  if (read != TlsRecordRead_Ok)
    return Fail(read == TlsRecordRead_BadHeader ? TlsFailure_RecordHeader : TlsFailure_Receive);
  *type = h.type;
  if (h.length > 0) CopyBytes(buffer, record + kTlsRecordHeaderLen, size_t(h.length));
  *len = h.length;
  ConsumeRecord(kTlsRecordHeaderLen + h.length);
  return true;
}

// --- The handshake ---------------------------------------------------------------------

namespace {

// What the server's flight told us (pointers refer to copies the caller keeps).
struct Tls12Flight {
  uint8_t serverRandom[32];
  uint16_t suite = 0;
  int keyLen = 0;
  int hashKind = 0;
  bool isEcdsa = false;
  bool haveHello = false;
  bool haveCertificate = false;
  bool haveKeyExchange = false;
  bool haveRequest = false;
  uint16_t curve = 0;
  uint8_t serverPoint[97];
  int serverPointLen = 0;
  uint16_t skeScheme = 0;
  uint8_t skeSignature[256];
  int skeSignatureLen = 0;
  uint8_t signedParams[600];
  int signedParamsLen = 0;
  uint16_t clientScheme = 0;
  int doneEnd = 0;  // offset after the ServerHelloDone in the flight buffer
};

}  // namespace

bool VTlsClient::HandshakeTls12(const char* serverName, uint32_t timeoutMs) {
  uint64_t deadline = OsMonotonicMs() + timeoutMs;
  failure = TlsFailure_None;
  if (!stream) return Fail(TlsFailure_Send);
  int nameLen = serverName ? int(strlen(serverName)) : 0;

  // 1-2. Client random and ClientHello.
  if (!OsRandomFill(clientRandom, 32)) return Fail(TlsFailure_Local);
  uint8_t hello[600];
  int helloLen = Tls12BuildClientHello(clientRandom, serverName, nameLen, hello, int(sizeof hello), nullptr, 0);
  if (helloLen < 1) return Fail(TlsFailure_Local);
  if (!WritePlainRecord(TlsRecord_Handshake, hello, helloLen)) return false;

  // The transcript: every handshake message in order, kept whole because
  // the client CertificateVerify signs the messages, not their hash.
  VBytes transcript;
  int tFill = 0;
  if (!Append(&transcript, &tFill, hello, helloLen)) return Fail(TlsFailure_Local);

  Tls12Flight f;
  memset(f.serverRandom, 0, sizeof f.serverRandom);
  VTlsHandshakeReassembler flight;
  VBytes record(uint32_t(kMaxPlainRecord), false);
  if (record.Size() != uint32_t(kMaxPlainRecord)) return Fail(TlsFailure_Local);
  bool done = false;
  WipeClear(&certificateMsg);
  for (int records = 0; !done; records++) {
    if (records >= kMaxFlightRecords || flight.Buffered() > kMaxFlightBuffered) return Fail(TlsFailure_TooMuch);
    uint8_t type = 0;
    int n = 0;
    if (!ReadPlainRecord(&type, record.Data(), kMaxPlainRecord, &n, TimeLeft(deadline, timeoutMs))) return false;
    if (type == TlsRecord_Alert) {
      if (!IsWarningAlert(record.Data(), n)) return Fail(TlsFailure_Alert);
      continue;
    }
    if (type != TlsRecord_Handshake) return Fail(TlsFailure_RecordType);
    if (!flight.Append(record.Data(), n)) return Fail(TlsFailure_Local);
    // Every complete message, in order; together they may not state more
    // than kMaxHandshakeLen bytes past the flight's start.
    while (!done) {
      VTlsHandshakeMessage m;
      TlsMessageRead read = flight.Next(kMaxHandshakeLen - uint32_t(flight.Taken()), &m);
      if (read == TlsMessage_TooLong) return Fail(TlsFailure_MessageLength);
      if (read != TlsMessage_Complete) break;
      const uint8_t* body = m.Body();
      int bl = int(m.length);
      switch (m.type) {
        case TlsHandshake_ServerHello: {
          if (f.haveHello) return Fail(TlsFailure_MessageOrder);
          if (!Tls12ParseServerHello(body, bl, f.serverRandom, &f.suite)) return Fail(TlsFailure_Malformed);
          // RFC 8446 §4.1.3: a TLS 1.3 server that answers a lower version
          // marks its random; seeing the mark means someone removed our
          // TLS 1.3 offer on the way.
          static const uint8_t kSentinel[7] = {'D', 'O', 'W', 'N', 'G', 'R', 'D'};
          if (memcmp(f.serverRandom + 24, kSentinel, 7) == 0 &&
              (f.serverRandom[31] == 0x01 || f.serverRandom[31] == 0x00)) {
            errorCode = TransferError_HandshakeFailed;
            return Fail(TlsFailure_Downgrade);
          }
          if (!Tls12SuiteParams(f.suite, &f.keyLen, &f.hashKind, &f.isEcdsa)) return Fail(TlsFailure_Parameters);
          tls12KeyLen = f.keyLen;
          f.haveHello = true;
          break;
        }
        case TlsHandshake_Certificate: {
          if (!f.haveHello || f.haveCertificate || f.haveKeyExchange || f.haveRequest)
            return Fail(TlsFailure_MessageOrder);
          const uint8_t* leaf = nullptr;
          int leafLen = 0;
          if (!Tls12ParseHandshakeHeader(body, bl, &leaf, &leafLen)) return Fail(TlsFailure_Malformed);
          VBytes copy(m.message, uint32_t(m.Total()));
          if (copy.Size() != uint32_t(m.Total())) return Fail(TlsFailure_Local);
          certificateMsg.Swap(copy);
          f.haveCertificate = true;
          break;
        }
        case TlsHandshake_ServerKeyExchange: {
          if (!f.haveCertificate || f.haveKeyExchange || f.haveRequest) return Fail(TlsFailure_MessageOrder);
          const uint8_t *point = nullptr, *sig = nullptr, *params = nullptr;
          int pointLen = 0, sigLen = 0, paramsLen = 0;
          if (!Tls12ParseServerKeyExchange(body, bl, &f.curve, &point, &pointLen, &f.skeScheme, &sig, &sigLen,
                                           &params, &paramsLen))
            return Fail(TlsFailure_Malformed);
          if (!((f.curve == 23 && pointLen == 65) || (f.curve == 24 && pointLen == 97)) || point[0] != 4 ||
              paramsLen > int(sizeof f.signedParams) || sigLen < 1 || sigLen > int(sizeof f.skeSignature))
            return Fail(TlsFailure_Parameters);
          CopyBytes(f.serverPoint, point, size_t(pointLen));
          f.serverPointLen = pointLen;
          CopyBytes(f.skeSignature, sig, size_t(sigLen));
          f.skeSignatureLen = sigLen;
          CopyBytes(f.signedParams, params, size_t(paramsLen));
          f.signedParamsLen = paramsLen;
          f.haveKeyExchange = true;
          break;
        }
        case TlsHandshake_CertificateRequest: {
          if (!f.haveKeyExchange || f.haveRequest) return Fail(TlsFailure_MessageOrder);
          const uint8_t *types = nullptr, *schemes = nullptr;
          int typeCount = 0, schemeCount = 0;
          if (!Tls12ParseCertificateRequest(body, bl, &types, &typeCount, &schemes, &schemeCount))
            return Fail(TlsFailure_Malformed);
          f.haveRequest = true;
          bool rsaKey = clientKey.keyKind == VTlsClientKey::Kind_Rsa;
          uint8_t wantType = rsaKey ? 1 : 64;  // rsa_sign, ecdsa_sign
          bool listed = false;
          for (int i = 0; i < typeCount; i++) listed = listed || types[i] == wantType;
          if (listed && hasClientCertificate) {
            f.clientScheme = VTlsClientKey::ChooseScheme(&clientKey, schemes, schemeCount);
            if (f.clientScheme == 0 && rsaKey) {
              for (int i = 0; i < schemeCount && f.clientScheme == 0; i++) {
                uint8_t hashByte = schemes[2 * i], sigByte = schemes[2 * i + 1];
                if (sigByte == 1 && hashByte >= 4 && hashByte <= 6) f.clientScheme = uint16_t(hashByte << 8 | 1);
              }
            }
          }
          break;
        }
        case TlsHandshake_ServerHelloDone:
          if (!f.haveKeyExchange) return Fail(TlsFailure_MessageOrder);
          if (bl != 0) return Fail(TlsFailure_Malformed);
          done = true;
          break;
        default:
          return Fail(TlsFailure_MessageOrder);
      }
    }
  }
  // The server waits for us now; nothing may follow its ServerHelloDone.
  if (flight.Taken() != flight.Buffered()) return Fail(TlsFailure_MessageOrder);
  f.doneEnd = flight.Taken();
  if (!Append(&transcript, &tFill, flight.Data(), f.doneEnd)) return Fail(TlsFailure_Local);
  flight.Wipe();
  record.Wipe();

  // 4. The server's key and its signature.
  int coord = f.curve == 23 ? 32 : 48;
  if (f.serverPointLen != 2 * coord + 1 || !f.haveCertificate || certificateMsg.Size() < 4)
    return Fail(TlsFailure_MessageOrder);
  const uint8_t* certBody = certificateMsg.Data() + 4;
  int certBodyLen = int(certificateMsg.Size()) - 4;
  const uint8_t* leaf = nullptr;
  int leafLen = 0;
  if (!Tls12ParseHandshakeHeader(certBody, certBodyLen, &leaf, &leafLen)) return Fail(TlsFailure_Malformed);
  if (!CheckPinnedKeys(leaf, leafLen)) {
    errorCode = TransferError_PinMismatch;
    return Fail(TlsFailure_Pin);
  }
  bool ecdsaScheme = (f.skeScheme & 0xFF) == 3;
  if (ecdsaScheme != f.isEcdsa) return Fail(TlsFailure_Parameters);
  {
    uint8_t signedData[64 + sizeof f.signedParams];
    CopyBytes(signedData, clientRandom, 32);
    CopyBytes(signedData + 32, f.serverRandom, 32);
    CopyBytes(signedData + 64, f.signedParams, size_t(f.signedParamsLen));
    if (!Tls12VerifyServerKeyExchange(f.skeScheme, leaf, leafLen, signedData, 64 + f.signedParamsLen,
                                      f.skeSignature, f.skeSignatureLen))
      return Fail(TlsFailure_Signature);
  }

  // 5. Certificate policy.
  if (!noVerify) {
    if (nameLen == 0) return Fail(TlsFailure_Certificate);
    char now[15] = {};
    UtcNowCertTime(now);
    if (!X509MatchHostName(leaf, leafLen, serverName, nameLen) || !X509CheckValidity(leaf, leafLen, now)) {
      errorCode = TransferError_CertificateRejected;
      return Fail(TlsFailure_Certificate);
    }
    const uint8_t* certs[16];
    int lens[16];
    bool haveCustom = customStore.count > 0;
    bool noSource = rawAnchorCount == 0 && !haveCustom && pinnedKeys.IsEmpty();
    if (rawAnchorCount > 0) {
      int count = SplitTls12CertificateList(certBody, certBodyLen, certs, lens, 16);
      bool any = false;
      for (int i = 0; count > 0 && i < rawAnchorCount && !any; i++)
        any = VerifyChainWithEd25519Anchors(certs, lens, count, rawAnchors.Data() + 32 * i, serverName, nameLen,
                                            now);
      if (!any) {
        errorCode = TransferError_CertificateRejected;
        return Fail(TlsFailure_Certificate);
      }
    }
    if (haveCustom) {
      int count = SplitTls12CertificateList(certBody, certBodyLen, certs, lens, 16);
      if (count < 1 || !VerifyChainWithStore(&customStore, certs, lens, count, serverName)) {
        errorCode = TransferError_CertificateRejected;
        return Fail(TlsFailure_Certificate);
      }
    } else if (noSource && useSystemTrust) {
      int count = SplitTls12CertificateList(certBody, certBodyLen, certs, lens, 16);
      int os = count > 0 ? OsVerifyCertificateChain(certs, lens, count, serverName) : 0;
      if (os < 0) os = VerifyChainWithStore(VTrustStore::GetSystemDefault(), certs, lens, count, serverName) ? 1 : 0;
      if (os == 0) {
        errorCode = TransferError_CertificateRejected;
        return Fail(TlsFailure_Certificate);
      }
    } else if (noSource) {
      errorCode = TransferError_CertificateRejected;
      return Fail(TlsFailure_Certificate);
    }
  }

  // 6. ECDHE on the server's curve, master secret, key block.
  uint8_t priv[48], pub[96], shared[48], master[48];
  bool ok = false;
  for (int i = 0; i < 8 && !ok; i++) {
    if (!OsRandomFill(priv, size_t(coord))) break;
    ok = coord == 32 ? P256PublicKey(priv, pub) : P384PublicKey(priv, pub);
  }
  if (ok) ok = coord == 32 ? P256Ecdh(priv, f.serverPoint + 1, shared) : P384Ecdh(priv, f.serverPoint + 1, shared);
  SecureZero(priv, sizeof priv);
  if (!ok) {
    SecureZero(shared, sizeof shared);
    return Fail(TlsFailure_KeyExchange);
  }
  memset(master, 0, sizeof master);
  Tls12MasterSecret(f.hashKind, shared, coord, clientRandom, f.serverRandom, master);
  SecureZero(shared, sizeof shared);
  (void)KeyLogWrite("CLIENT_RANDOM", clientRandom, master, 48);  // a debugging aid: a failed line stops nothing
  Tls12KeyExpansion(f.hashKind, f.keyLen, master, clientRandom, f.serverRandom, tls12ClientKey, tls12ServerKey,
                    tls12ClientIv, tls12ServerIv);

  // 7. Our flight.
  uint8_t hash[48], verify[12], finished[16];
  int hLen = 0;
  // reason None keeps the one a called step recorded.
  auto fail = [&](TlsFailure reason = TlsFailure_None) {
    if (reason != TlsFailure_None) failure = reason;
    SecureZero(master, sizeof master);
    SecureZero(hash, sizeof hash);
    SecureZero(verify, sizeof verify);
    SecureZero(finished, sizeof finished);
    transcript.Wipe();
    return false;
  };
  uint16_t scheme = f.clientScheme;
  if (f.haveRequest) {
    const uint8_t* certs[16];
    int lens[16];
    int count = 0;
    if (scheme != 0) {
      if (clientChain.Size() > uint32_t(kMaxClientChain)) return fail(TlsFailure_Local);
      count = SplitDerCertificates(clientChain.Data(), int(clientChain.Size()), certs, lens, 16);
      if (count < 1) {
        count = 0;
        scheme = 0;  // an empty Certificate and no CertificateVerify
      }
    }
    int total = 0;
    for (int i = 0; i < count; i++) total += lens[i] + 3;
    VBytes msg(uint32_t(7 + total), false);
    if (msg.Size() != uint32_t(7 + total)) return fail(TlsFailure_Local);
    uint8_t* p = msg.Data();
    TlsStoreHandshakeHeader(p, TlsHandshake_Certificate, uint32_t(3 + total));
    PutU24(p + 4, uint32_t(total));
    int at = 7;
    for (int i = 0; i < count; i++) {
      PutU24(p + at, uint32_t(lens[i]));
      CopyBytes(p + at + 3, certs[i], size_t(lens[i]));
      at += lens[i] + 3;
    }
    if (!Append(&transcript, &tFill, p, 7 + total)) return fail(TlsFailure_Local);
    for (int off = 0; off < 7 + total; off += 16384) {
      int chunk = 7 + total - off < 16384 ? 7 + total - off : 16384;
      if (!WritePlainRecord(TlsRecord_Handshake, p + off, chunk)) return fail();
    }
  }
  {
    uint8_t point[97], cke[102];
    point[0] = 4;
    CopyBytes(point + 1, pub, size_t(2 * coord));
    int n = Tls12BuildClientKeyExchange(point, 2 * coord + 1, cke, int(sizeof cke));
    if (n < 1 || !Append(&transcript, &tFill, cke, n)) return fail(TlsFailure_Local);
    if (!WritePlainRecord(TlsRecord_Handshake, cke, n)) return fail();
  }
  if (f.haveRequest && scheme != 0) {
    uint8_t sig[512];
    int sigLen = 0;
    bool signedOk = false;
    if ((scheme & 0xFF) == 1) {
      // RSASSA-PKCS1-v1_5, the TLS 1.2 form (RFC 5246 §7.4.8).
      int k = clientKey.rsaModulusLen;
      VRsaKey rsa = {};
      if (clientKey.keyKind == VTlsClientKey::Kind_Rsa && k >= 1 && k <= int(sizeof sig) &&
          clientKey.rsaPrivateExponentLen >= 1 && clientKey.rsaPrivateExponentLen <= VTlsClientKey::kMaxRsaBytes &&
          VBigNum::SetBytes(&rsa.modulus, clientKey.rsaModulus, uint32_t(k)) &&
          VBigNum::SetBytes(&rsa.exponent, clientKey.rsaPrivateExponent, uint32_t(clientKey.rsaPrivateExponentLen))) {
        uint8_t hashByte = uint8_t(scheme >> 8);
        if (hashByte == 4) signedOk = RsaPkcs1Sha256Sign(&rsa, transcript.Data(), tFill, sig);
        else if (hashByte == 5) signedOk = RsaPkcs1Sha384Sign(&rsa, transcript.Data(), tFill, sig);
        else if (hashByte == 6) signedOk = RsaPkcs1Sha512Sign(&rsa, transcript.Data(), tFill, sig);
        sigLen = k;
      }
      VBigNum::Clear(&rsa.modulus);
      VBigNum::Clear(&rsa.exponent);
    } else {
      signedOk = VTlsClientKey::SignCertificateVerify(&clientKey, scheme, transcript.Data(), tFill, sig,
                                                      int(sizeof sig), &sigLen);
    }
    if (!signedOk || sigLen < 1 || sigLen > int(sizeof sig)) {
      SecureZero(sig, sizeof sig);
      return fail(TlsFailure_Local);
    }
    uint8_t cv[8 + 512];
    TlsStoreHandshakeHeader(cv, TlsHandshake_CertificateVerify, uint32_t(sigLen + 4));
    cv[4] = uint8_t(scheme >> 8);
    cv[5] = uint8_t(scheme);
    cv[6] = uint8_t(sigLen >> 8);
    cv[7] = uint8_t(sigLen);
    CopyBytes(cv + 8, sig, size_t(sigLen));
    SecureZero(sig, sizeof sig);
    if (!Append(&transcript, &tFill, cv, 8 + sigLen)) return fail(TlsFailure_Local);
    if (!WritePlainRecord(TlsRecord_Handshake, cv, 8 + sigLen)) return fail();
  }
  const uint8_t ccs = 1;
  if (!WritePlainRecord(TlsRecord_ChangeCipherSpec, &ccs, 1)) return fail();
  TranscriptHash(f.hashKind, transcript.Data(), tFill, hash, &hLen);
  memset(verify, 0, sizeof verify);
  Tls12FinishedVerifyData(f.hashKind, master, "client finished", hash, hLen, verify);
  if (Tls12BuildFinished(verify, finished, int(sizeof finished)) != 16) return fail(TlsFailure_Local);
  {
    uint8_t sealed[16 + 24];
    if (Tls12SealRecord(tls12ClientKey, f.keyLen, tls12ClientIv, 0, TlsRecord_Handshake, 0x0303, finished, 16,
                        sealed) != 40)
      return fail(TlsFailure_Local);
    if (!WritePlainRecord(TlsRecord_Handshake, sealed, 40)) return fail();
  }
  if (!Append(&transcript, &tFill, finished, 16)) return fail(TlsFailure_Local);

  // 8. The server's ChangeCipherSpec and Finished.
  TranscriptHash(f.hashKind, transcript.Data(), tFill, hash, &hLen);
  Tls12FinishedVerifyData(f.hashKind, master, "server finished", hash, hLen, verify);
  uint8_t rec[2048], plain[2048];
  int warnings = 0;
  bool ccsSeen = false;
  uint64_t readSeq = 0;
  for (;;) {
    uint8_t type = 0;
    int n = 0;
    if (!ReadPlainRecord(&type, rec, int(sizeof rec), &n, TimeLeft(deadline, timeoutMs))) return fail();
    if (!ccsSeen) {
      if (type == TlsRecord_Alert && IsWarningAlert(rec, n) && ++warnings <= kMaxWarningAlerts) continue;
      if (type != TlsRecord_ChangeCipherSpec)
        return fail(type == TlsRecord_Alert ? TlsFailure_Alert : TlsFailure_RecordType);
      if (n != 1 || rec[0] != 1) return fail(TlsFailure_Malformed);
      ccsSeen = true;
      continue;
    }
    if (type == TlsRecord_Alert) {
      if (n > 88) return fail(TlsFailure_Malformed);
      int m = Tls12OpenRecord(tls12ServerKey, f.keyLen, tls12ServerIv, readSeq, TlsRecord_Alert, 0x0303, rec, n, plain,
                              int(sizeof plain));
      if (m < 0) return fail(TlsFailure_Decrypt);
      readSeq++;
      if (IsWarningAlert(plain, m) && ++warnings <= kMaxWarningAlerts) continue;
      return fail(TlsFailure_Alert);
    }
    if (type != TlsRecord_Handshake) return fail(TlsFailure_RecordType);
    if (n != 40) return fail(TlsFailure_Malformed);
    int m = Tls12OpenRecord(tls12ServerKey, f.keyLen, tls12ServerIv, readSeq, TlsRecord_Handshake, 0x0303, rec, n,
                            plain, int(sizeof plain));
    VTlsHandshakeMessage fin;
    VByteReader opened(plain, size_t(m < 0 ? 0 : m));
    if (m != 16 || TlsReadHandshakeMessage(opened, 12, &fin) != TlsMessage_Complete ||
        fin.type != TlsHandshake_Finished || fin.length != 12 || !CtMemEqual(fin.Body(), verify, 12)) {
      SecureZero(plain, sizeof plain);
      return fail(m < 0 ? TlsFailure_Decrypt : TlsFailure_Finished);
    }
    SecureZero(plain, sizeof plain);
    readSeq++;
    break;
  }

  // 9. Application records continue both sequences.
  tls12ClientSeq = 1;
  tls12ServerSeq = readSeq;
  SecureZero(master, sizeof master);
  SecureZero(hash, sizeof hash);
  SecureZero(verify, sizeof verify);
  SecureZero(finished, sizeof finished);
  transcript.Wipe();
  return true;
}

}  // namespace velmo
