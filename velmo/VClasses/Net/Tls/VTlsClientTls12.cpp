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

uint32_t U24(const uint8_t* p) { return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]; }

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
  if (!stream || len < 0 || len > kMaxPlainRecord || (len > 0 && !data)) return false;
  // Header and body go out in one write: two small segments would meet
  // Nagle's algorithm and the peer's delayed ACK on every flight.
  VBytes rec(uint32_t(5 + len), false);
  if (rec.Size() != uint32_t(5 + len)) return false;
  uint8_t* p = rec.Data();
  p[0] = type;
  p[1] = 3;
  p[2] = 3;
  p[3] = uint8_t(len >> 8);
  p[4] = uint8_t(len);
  if (len > 0) CopyBytes(p + 5, data, size_t(len));
  bool ok = stream->Write(reinterpret_cast<const char*>(p), uint32_t(5 + len)) == 5 + len;
  rec.Wipe();
  return ok;
}

bool VTlsClient::ReadPlainRecord(uint8_t* type, uint8_t* buffer, int capacity, int* len, uint32_t timeoutMs) {
  *len = 0;
  if (!stream || !buffer || capacity < 0) return false;
  if (!FillRecordBuffer(stream, &recordBuffer, &recordFill, 5, timeoutMs, nullptr)) return false;
  const uint8_t* h = recordBuffer.Data();
  int n = (h[3] << 8) | h[4];
  if (n > kMaxPlainRecord || n > capacity) return false;
  if (!FillRecordBuffer(stream, &recordBuffer, &recordFill, 5 + n, timeoutMs, nullptr)) return false;
  *type = recordBuffer.Data()[0];
  if (n > 0) CopyBytes(buffer, recordBuffer.Data() + 5, size_t(n));
  *len = n;
  ConsumeRecord(5 + n);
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
  if (!stream) return false;
  int nameLen = serverName ? int(strlen(serverName)) : 0;

  // 1-2. Client random and ClientHello.
  if (!OsRandomFill(clientRandom, 32)) return false;
  uint8_t hello[600];
  int helloLen = Tls12BuildClientHello(clientRandom, serverName, nameLen, hello, int(sizeof hello), nullptr, 0);
  if (helloLen < 1) return false;
  if (!WritePlainRecord(22, hello, helloLen)) return false;

  // The transcript: every handshake message in order, kept whole because
  // the client CertificateVerify signs the messages, not their hash.
  VBytes transcript;
  int tFill = 0;
  if (!Append(&transcript, &tFill, hello, helloLen)) return false;

  Tls12Flight f;
  memset(f.serverRandom, 0, sizeof f.serverRandom);
  VBytes flight;
  int have = 0, pos = 0;
  bool done = false;
  WipeClear(&certificateMsg);
  for (int records = 0; !done; records++) {
    if (records >= kMaxFlightRecords || have > kMaxFlightBuffered) return false;
    if (int(flight.Size()) < have + kMaxPlainRecord) {
      uint32_t cap = uint32_t(have + kMaxPlainRecord);
      if (cap < 2 * flight.Size()) cap = 2 * flight.Size();
      VBytes bigger(cap, false);
      if (bigger.Size() != cap) return false;
      if (have) CopyBytes(bigger.Data(), flight.Data(), size_t(have));
      flight.Swap(bigger);
    }
    uint8_t type = 0;
    int n = 0;
    if (!ReadPlainRecord(&type, flight.Data() + have, kMaxPlainRecord, &n, TimeLeft(deadline, timeoutMs)))
      return false;
    if (type == 21) {
      if (!IsWarningAlert(flight.Data() + have, n)) return false;
      continue;
    }
    if (type != 22) return false;
    have += n;
    // Every complete message, in order.
    while (!done && have - pos >= 4) {
      const uint8_t* m = flight.Data() + pos;
      uint32_t bodyLen = U24(m + 1);
      if (bodyLen > kMaxHandshakeLen - uint32_t(pos)) return false;
      if (uint32_t(have - pos - 4) < bodyLen) break;
      const uint8_t* body = m + 4;
      int bl = int(bodyLen);
      switch (m[0]) {
        case 2: {  // ServerHello
          if (f.haveHello) return false;
          if (!Tls12ParseServerHello(body, bl, f.serverRandom, &f.suite)) return false;
          // RFC 8446 §4.1.3: a TLS 1.3 server that answers a lower version
          // marks its random; seeing the mark means someone removed our
          // TLS 1.3 offer on the way.
          static const uint8_t kSentinel[7] = {'D', 'O', 'W', 'N', 'G', 'R', 'D'};
          if (memcmp(f.serverRandom + 24, kSentinel, 7) == 0 &&
              (f.serverRandom[31] == 0x01 || f.serverRandom[31] == 0x00)) {
            errorCode = TransferError_HandshakeFailed;
            return false;
          }
          if (!Tls12SuiteParams(f.suite, &f.keyLen, &f.hashKind, &f.isEcdsa)) return false;
          tls12KeyLen = f.keyLen;
          f.haveHello = true;
          break;
        }
        case 11: {  // Certificate
          if (!f.haveHello || f.haveCertificate || f.haveKeyExchange || f.haveRequest) return false;
          const uint8_t* leaf = nullptr;
          int leafLen = 0;
          if (!Tls12ParseHandshakeHeader(body, bl, &leaf, &leafLen)) return false;
          VBytes copy(m, bodyLen + 4);
          if (copy.Size() != bodyLen + 4) return false;
          certificateMsg.Swap(copy);
          f.haveCertificate = true;
          break;
        }
        case 12: {  // ServerKeyExchange
          if (!f.haveCertificate || f.haveKeyExchange || f.haveRequest) return false;
          const uint8_t *point = nullptr, *sig = nullptr, *params = nullptr;
          int pointLen = 0, sigLen = 0, paramsLen = 0;
          if (!Tls12ParseServerKeyExchange(body, bl, &f.curve, &point, &pointLen, &f.skeScheme, &sig, &sigLen,
                                           &params, &paramsLen))
            return false;
          if (!((f.curve == 23 && pointLen == 65) || (f.curve == 24 && pointLen == 97)) || point[0] != 4 ||
              paramsLen > int(sizeof f.signedParams) || sigLen < 1 || sigLen > int(sizeof f.skeSignature))
            return false;
          CopyBytes(f.serverPoint, point, size_t(pointLen));
          f.serverPointLen = pointLen;
          CopyBytes(f.skeSignature, sig, size_t(sigLen));
          f.skeSignatureLen = sigLen;
          CopyBytes(f.signedParams, params, size_t(paramsLen));
          f.signedParamsLen = paramsLen;
          f.haveKeyExchange = true;
          break;
        }
        case 13: {  // CertificateRequest
          if (!f.haveKeyExchange || f.haveRequest) return false;
          const uint8_t *types = nullptr, *schemes = nullptr;
          int typeCount = 0, schemeCount = 0;
          if (!Tls12ParseCertificateRequest(body, bl, &types, &typeCount, &schemes, &schemeCount)) return false;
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
        case 14:  // ServerHelloDone
          if (bl != 0 || !f.haveKeyExchange) return false;
          done = true;
          break;
        default:
          return false;
      }
      pos += bl + 4;
    }
  }
  // The server waits for us now; nothing may follow its ServerHelloDone.
  if (pos != have) return false;
  f.doneEnd = pos;
  if (!Append(&transcript, &tFill, flight.Data(), f.doneEnd)) return false;
  flight.Wipe();

  // 4. The server's key and its signature.
  int coord = f.curve == 23 ? 32 : 48;
  if (f.serverPointLen != 2 * coord + 1 || !f.haveCertificate || certificateMsg.Size() < 4) return false;
  const uint8_t* certBody = certificateMsg.Data() + 4;
  int certBodyLen = int(certificateMsg.Size()) - 4;
  const uint8_t* leaf = nullptr;
  int leafLen = 0;
  if (!Tls12ParseHandshakeHeader(certBody, certBodyLen, &leaf, &leafLen)) return false;
  if (!CheckPinnedKeys(leaf, leafLen)) {
    errorCode = TransferError_PinMismatch;
    return false;
  }
  bool ecdsaScheme = (f.skeScheme & 0xFF) == 3;
  if (ecdsaScheme != f.isEcdsa) return false;
  {
    uint8_t signedData[64 + sizeof f.signedParams];
    CopyBytes(signedData, clientRandom, 32);
    CopyBytes(signedData + 32, f.serverRandom, 32);
    CopyBytes(signedData + 64, f.signedParams, size_t(f.signedParamsLen));
    if (!Tls12VerifyServerKeyExchange(f.skeScheme, leaf, leafLen, signedData, 64 + f.signedParamsLen,
                                      f.skeSignature, f.skeSignatureLen))
      return false;
  }

  // 5. Certificate policy.
  if (!noVerify) {
    if (nameLen == 0) return false;
    char now[15] = {};
    UtcNowCertTime(now);
    if (!X509MatchHostName(leaf, leafLen, serverName, nameLen) || !X509CheckValidity(leaf, leafLen, now)) {
      errorCode = TransferError_CertificateRejected;
      return false;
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
        return false;
      }
    }
    if (haveCustom) {
      int count = SplitTls12CertificateList(certBody, certBodyLen, certs, lens, 16);
      if (count < 1 || !VerifyChainWithStore(&customStore, certs, lens, count, serverName)) {
        errorCode = TransferError_CertificateRejected;
        return false;
      }
    } else if (noSource && useSystemTrust) {
      int count = SplitTls12CertificateList(certBody, certBodyLen, certs, lens, 16);
      int os = count > 0 ? OsVerifyCertificateChain(certs, lens, count, serverName) : 0;
      if (os < 0) os = VerifyChainWithStore(VTrustStore::GetSystemDefault(), certs, lens, count, serverName) ? 1 : 0;
      if (os == 0) {
        errorCode = TransferError_CertificateRejected;
        return false;
      }
    } else if (noSource) {
      errorCode = TransferError_CertificateRejected;
      return false;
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
    return false;
  }
  memset(master, 0, sizeof master);
  Tls12MasterSecret(f.hashKind, shared, coord, clientRandom, f.serverRandom, master);
  SecureZero(shared, sizeof shared);
  KeyLogWrite("CLIENT_RANDOM", clientRandom, master, 48);
  Tls12KeyExpansion(f.hashKind, f.keyLen, master, clientRandom, f.serverRandom, tls12ClientKey, tls12ServerKey,
                    tls12ClientIv, tls12ServerIv);

  // 7. Our flight.
  uint8_t hash[48], verify[12], finished[16];
  int hLen = 0;
  auto fail = [&]() {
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
      if (clientChain.Size() > uint32_t(kMaxClientChain)) return fail();
      count = SplitDerCertificates(clientChain.Data(), int(clientChain.Size()), certs, lens, 16);
      if (count < 1) {
        count = 0;
        scheme = 0;  // an empty Certificate and no CertificateVerify
      }
    }
    int total = 0;
    for (int i = 0; i < count; i++) total += lens[i] + 3;
    VBytes msg(uint32_t(7 + total), false);
    if (msg.Size() != uint32_t(7 + total)) return fail();
    uint8_t* p = msg.Data();
    p[0] = 11;
    PutU24(p + 1, uint32_t(3 + total));
    PutU24(p + 4, uint32_t(total));
    int at = 7;
    for (int i = 0; i < count; i++) {
      PutU24(p + at, uint32_t(lens[i]));
      CopyBytes(p + at + 3, certs[i], size_t(lens[i]));
      at += lens[i] + 3;
    }
    if (!Append(&transcript, &tFill, p, 7 + total)) return fail();
    for (int off = 0; off < 7 + total; off += 16384) {
      int chunk = 7 + total - off < 16384 ? 7 + total - off : 16384;
      if (!WritePlainRecord(22, p + off, chunk)) return fail();
    }
  }
  {
    uint8_t point[97], cke[102];
    point[0] = 4;
    CopyBytes(point + 1, pub, size_t(2 * coord));
    int n = Tls12BuildClientKeyExchange(point, 2 * coord + 1, cke, int(sizeof cke));
    if (n < 1 || !Append(&transcript, &tFill, cke, n) || !WritePlainRecord(22, cke, n)) return fail();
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
      return fail();
    }
    uint8_t cv[8 + 512];
    cv[0] = 15;
    PutU24(cv + 1, uint32_t(sigLen + 4));
    cv[4] = uint8_t(scheme >> 8);
    cv[5] = uint8_t(scheme);
    cv[6] = uint8_t(sigLen >> 8);
    cv[7] = uint8_t(sigLen);
    CopyBytes(cv + 8, sig, size_t(sigLen));
    SecureZero(sig, sizeof sig);
    if (!Append(&transcript, &tFill, cv, 8 + sigLen) || !WritePlainRecord(22, cv, 8 + sigLen)) return fail();
  }
  const uint8_t ccs = 1;
  if (!WritePlainRecord(20, &ccs, 1)) return fail();
  TranscriptHash(f.hashKind, transcript.Data(), tFill, hash, &hLen);
  memset(verify, 0, sizeof verify);
  Tls12FinishedVerifyData(f.hashKind, master, "client finished", hash, hLen, verify);
  if (Tls12BuildFinished(verify, finished, int(sizeof finished)) != 16) return fail();
  {
    uint8_t sealed[16 + 24];
    if (Tls12SealRecord(tls12ClientKey, f.keyLen, tls12ClientIv, 0, 22, 0x0303, finished, 16, sealed) != 40 ||
        !WritePlainRecord(22, sealed, 40))
      return fail();
  }
  if (!Append(&transcript, &tFill, finished, 16)) return fail();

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
      if (type == 21 && IsWarningAlert(rec, n) && ++warnings <= kMaxWarningAlerts) continue;
      if (type != 20 || n != 1 || rec[0] != 1) return fail();
      ccsSeen = true;
      continue;
    }
    if (type == 21) {
      if (n > 88) return fail();
      int m = Tls12OpenRecord(tls12ServerKey, f.keyLen, tls12ServerIv, readSeq, 21, 0x0303, rec, n, plain,
                              int(sizeof plain));
      if (m < 0) return fail();
      readSeq++;
      if (IsWarningAlert(plain, m) && ++warnings <= kMaxWarningAlerts) continue;
      return fail();
    }
    if (type != 22 || n != 40) return fail();
    int m = Tls12OpenRecord(tls12ServerKey, f.keyLen, tls12ServerIv, readSeq, 22, 0x0303, rec, n, plain,
                            int(sizeof plain));
    if (m != 16 || plain[0] != 20 || plain[1] != 0 || plain[2] != 0 || plain[3] != 12 ||
        !CtMemEqual(plain + 4, verify, 12)) {
      SecureZero(plain, sizeof plain);
      return fail();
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
