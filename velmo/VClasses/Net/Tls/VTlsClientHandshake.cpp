// The connect operations and the TLS 1.3 client handshake (RFC 8446 §4) of
// VTlsClient: ClientHello with three key shares, ALPN, status_request and an
// optional ticket, the ServerHello, the encrypted server flight in its order,
// the server's certificate policy, the client's Certificate,
// CertificateVerify and Finished. See VTlsClient.h.
#include <new>

#include "VBase64.h"
#include "VByteReader.h"
#include "VCertVerify.h"
#include "VCryptoCore.h"
#include "VCurve25519.h"
#include "VEnvSignal.h"
#include "VHash.h"
#include "VNistCurves.h"
#include "VOcsp.h"
#include "VOsLayer.h"
#include "VRuntime.h"
#include "VTcpStream.h"
#include "VTls13.h"
#include "VTlsClient.h"
#include "VTlsClientKey.h"
#include "VTlsKeyLog.h"
#include "VTlsRecordReader.h"
#include "VTlsTicketCache.h"
#include "VX509.h"

namespace velmo {

namespace {

constexpr int kMaxServerHelloRecords = 512;
constexpr int kMaxHelloBytes = 65536;
constexpr int kMaxFlightRecords = 4096;
constexpr int kMaxFlightBytes = 1048576;
// What the handshake accepts in a record header: a plaintext ServerHello
// record, then in the encrypted flight ChangeCipherSpec and alerts of at
// most 16384 bytes and protected records.
constexpr VTlsRecordLimits kServerHelloLimits = {1, 16384, -1, 0, 0};
constexpr VTlsRecordLimits kEncryptedFlightLimits = {
    1, kTls13MaxCiphertext, 16384, 0,
    TlsRecordTypeBit(TlsRecord_ChangeCipherSpec) | TlsRecordTypeBit(TlsRecord_Alert) |
        TlsRecordTypeBit(TlsRecord_ApplicationData)};

void WipeClear(VBytes* b) {
  b->Wipe();
  b->Clear();
}

bool CopyInto(VBytes* dst, const uint8_t* data, int len) {
  WipeClear(dst);
  if (len <= 0) return true;
  VBytes b(data, uint32_t(len));
  if (b.Size() != uint32_t(len)) return false;
  dst->Swap(b);
  return true;
}

uint32_t TimeLeft(uint64_t deadline, uint32_t timeoutMs) {
  if (timeoutMs == 0) return 0;
  uint64_t now = OsMonotonicMs();
  if (now >= deadline) return 1;  // the next read times out at once
  return uint32_t(deadline - now);
}

// Sticky-failure reads of the reader, as bools.
bool RdU8(VByteReader& r, uint8_t* v) {
  *v = r.U8();
  return r.Ok();
}
bool RdU16(VByteReader& r, uint16_t* v) {
  *v = r.U16Be();
  return r.Ok();
}
bool RdU24(VByteReader& r, uint32_t* v) {
  *v = r.U24Be();
  return r.Ok();
}

void HashMessages(int hashLen, const VBytes* const* msgs, int count, uint8_t* out) {
  VTlsTranscript t;
  VTlsTranscript::Init(&t, hashLen);
  for (int i = 0; i < count; i++)
    if (msgs[i]->Size() > 0) VTlsTranscript::Update(&t, msgs[i]->Data(), int(msgs[i]->Size()));
  VTlsTranscript::Digest(&t, out);
  VTlsTranscript::Wipe(&t);
}

struct CertArray {
  const uint8_t* certs[16];
  int lens[16];
  int count;
  int max;
};

}  // namespace

// Walks the TLS 1.3 certificate_list: context, u24 list, entries of u24
// certificate, certificate, u16 extensions. Bytes after the list are ignored.
bool CertificateListWalk(const uint8_t* body, int len, bool (*collector)(const uint8_t*, int, void*), void* user) {
  if (!body || len < 1) return false;
  VByteReader r(body, uint32_t(len));
  uint8_t c = 0;
  uint32_t listLen = 0;
  if (!RdU8(r, &c) || !r.Skip(c) || !RdU24(r, &listLen) || listLen > r.Remaining()) return false;
  VByteReader list(body + r.Offset(), listLen);
  while (list.Remaining() > 0) {
    uint32_t n = 0;
    uint16_t extLen = 0;
    if (!RdU24(list, &n) || n == 0 || n > list.Remaining()) return false;
    const uint8_t* cert = body + r.Offset() + list.Offset();
    if (collector && !collector(cert, int(n), user)) return false;
    if (!list.Skip(n) || !RdU16(list, &extLen) || !list.Skip(extLen)) return false;
  }
  return true;
}

bool CollectChainCertificate(const uint8_t* cert, int len, void* user) {
  CertArray* a = static_cast<CertArray*>(user);
  if (a->count >= a->max) return false;
  a->certs[a->count] = cert;
  a->lens[a->count] = len;
  a->count++;
  return true;
}

// The OCSP response stapled to the first entry and the second entry's
// certificate as its issuer; zero outputs when absent, false when malformed.
bool FindStapledOcspResponse(const uint8_t* body, int len, const uint8_t** response, int* responseLen,
                             const uint8_t** issuer, int* issuerLen) {
  *response = nullptr;
  *responseLen = 0;
  *issuer = nullptr;
  *issuerLen = 0;
  if (!body || len < 1) return false;
  VByteReader r(body, uint32_t(len));
  uint8_t c = 0;
  uint32_t listLen = 0;
  if (!RdU8(r, &c) || !r.Skip(c) || !RdU24(r, &listLen) || listLen > r.Remaining()) return false;
  const uint8_t* base = body + r.Offset();
  VByteReader list(base, listLen);
  for (int entry = 0; entry < 2 && list.Remaining() > 0; entry++) {
    uint32_t n = 0;
    uint16_t extLen = 0;
    if (!RdU24(list, &n) || n == 0 || n > list.Remaining()) return false;
    const uint8_t* cert = base + list.Offset();
    if (!list.Skip(n) || !RdU16(list, &extLen) || extLen > list.Remaining()) return false;
    const uint8_t* ext = base + list.Offset();
    list.Skip(extLen);
    if (entry == 1) {
      *issuer = cert;
      *issuerLen = int(n);
      break;
    }
    VByteReader e(ext, extLen);
    while (e.Remaining() > 0 && !*response) {
      uint16_t type = 0, dl = 0;
      if (!RdU16(e, &type) || !RdU16(e, &dl) || dl > e.Remaining()) return false;
      const uint8_t* d = ext + e.Offset();
      e.Skip(dl);
      const uint8_t* resp = nullptr;
      int respLen = 0;
      if (type == 5 && Tls13ParseCertificateStatus(d, dl, &resp, &respLen)) {
        *response = resp;
        *responseLen = respLen;
      }
    }
  }
  return true;
}

// The current UTC time as 14 digits YYYYMMDDhhmmss (no terminator).
void UtcNowCertTime(char out[14]) {
  uint64_t ft = VTime::NowFileTime();
  const uint64_t kEpoch = 116444736000000000ull;  // 1970-01-01 in 100-ns units since 1601
  uint64_t seconds = ft > kEpoch ? (ft - kEpoch) / 10000000ull : 0;
  VCivilTime t{};
  VTime::ToCivil(seconds, &t);
  int fields[6] = {t.year, t.month, t.day, t.hour, t.minute, t.second};
  int widths[6] = {4, 2, 2, 2, 2, 2};
  int pos = 0;
  for (int i = 0; i < 6; i++) {
    int v = fields[i] < 0 ? 0 : fields[i];
    for (int d = widths[i] - 1; d >= 0; d--) {
      out[pos + d] = char('0' + v % 10);
      v /= 10;
    }
    pos += widths[i];
  }
}

// --- Connecting -------------------------------------------------------------------

void VTlsClient::DestroyStream() {
  if (!stream) return;
  stream->Close();
  stream->Destroy();
  delete stream;
  stream = nullptr;
}

bool VTlsClient::Connect(const char* h, uint16_t p, uint32_t timeoutMs) { return ConnectTo(h, p, h, timeoutMs); }

bool VTlsClient::ConnectTo(const char* connectHost, uint16_t p, const char* serverName, uint32_t timeoutMs) {
  if (serverName) host.Set(serverName);
  port = p;
  if (!connectHost || !serverName || !loop || connected || stream || closed) return false;
  errorCode = TransferError_None;
  failure = TlsFailure_None;
  resolveMs = 0;
  connectMs = 0;
  uint64_t start = OsMonotonicMs();
  stream = new (std::nothrow) VTcpStream();
  if (!stream) return false;
  stream->Init(loop);
  stream->localInterface = localInterface;
  stream->localPort = localPort;
  if (!stream->Connect(connectHost, p, timeoutMs)) {
    errorCode = stream->errorKind;
    DestroyStream();
    return false;
  }
  resolveMs = uint32_t(stream->resolveMs);
  connectMs = uint32_t(OsMonotonicMs() - start);
  uint32_t left = timeoutMs == 0 ? 0 : (connectMs >= timeoutMs ? 1 : timeoutMs - connectMs);
  if (Handshake(serverName, left)) {
    connected = true;
    return true;
  }
  int c = errorCode;
  bool final = c == TransferError_CertificateRejected || c == TransferError_PinMismatch ||
               c == TransferError_StrictStatus || serverHelloSeen || strict;
  if (!final) {
    // The server did not take our TLS 1.3 offer before any ServerHello was
    // accepted: try TLS 1.2 once on a new connection. A TLS 1.3 server
    // seen through a downgrading middlebox marks its TLS 1.2 random, and
    // HandshakeTls12 refuses it.
    DestroyStream();
    ResetHandshake();
    stream = new (std::nothrow) VTcpStream();
    if (!stream) return false;
    stream->Init(loop);
    stream->localInterface = localInterface;
    stream->localPort = localPort;
    uint64_t again = OsMonotonicMs();
    if (!stream->Connect(connectHost, p, timeoutMs)) {
      errorCode = stream->errorKind;
      DestroyStream();
      return false;
    }
    uint32_t spent = uint32_t(OsMonotonicMs() - again);
    left = timeoutMs == 0 ? 0 : (spent >= timeoutMs ? 1 : timeoutMs - spent);
    if (HandshakeTls12(serverName, left)) {
      isTls12 = true;
      connected = true;
      return true;
    }
    c = errorCode;
  }
  if (strict && c == 0) c = TransferError_StrictStatus;
  if (c != TransferError_CertificateRejected && c != TransferError_PinMismatch && c != TransferError_StrictStatus)
    c = TransferError_HandshakeFailed;
  errorCode = c;
  negotiatedSuite = 0;  // nothing was agreed: the suite name says so
  DestroyStream();
  ResetHandshake();
  return false;
}

// --- Handshake ----------------------------------------------------------------------

void VTlsClient::ResetHandshake() {
  ocspStatus = -1;
  resumptionReady = false;
  pskOffered = false;
  pskAccepted = false;
  WipeKeySchedule();
  WipeClear(&recordBuffer);
  recordStart = 0;
  recordFill = 0;
  WipeClear(&sendBuffer);
  WipeClear(&encryptedExtensionsMsg);
  WipeClear(&certificateRequest);
  WipeClear(&certificateMsg);
  WipeClear(&certificateVerifyMsg);
  WipeClear(&serverFinishedMsg);
  WipeClear(&postHandshakeBuffer);
  WipeClear(&plaintextBuffer);
  plaintextPos = 0;
  plaintextEnd = 0;
  clientHandshakeSeq = serverHandshakeSeq = clientAppSeq = serverAppSeq = 0;
}

bool VTlsClient::Handshake(const char* serverName, uint32_t timeoutMs) {
  uint64_t deadline = OsMonotonicMs() + timeoutMs;
  serverHelloSeen = false;
  failure = TlsFailure_None;
  if (!OsRandomFill(x25519Private, 32)) return Fail(TlsFailure_Local);
  bool p256Ok = false;
  uint8_t pub[64];
  for (int i = 0; i < 8 && !p256Ok; i++) {
    if (!OsRandomFill(p256Private, 32)) return Fail(TlsFailure_Local);
    p256Ok = P256PublicKey(p256Private, pub);
  }
  if (!p256Ok) return Fail(TlsFailure_Local);
  if (!OsRandomFill(clientRandom, 32)) return Fail(TlsFailure_Local);
  if (!SendClientHello(serverName)) return false;
  if (!ReadServerHello(TimeLeft(deadline, timeoutMs))) return false;
  serverHelloSeen = true;
  if (!ReadEncryptedFlight(TimeLeft(deadline, timeoutMs))) return false;
  if (!VerifyServer(serverName)) {
    if (errorCode != TransferError_PinMismatch && errorCode != TransferError_StrictStatus)
      errorCode = TransferError_CertificateRejected;
    return false;
  }
  return SendClientFinished();
}

bool VTlsClient::SendClientHello(const char* serverName) {
  if (!stream) return Fail(TlsFailure_Send);
  constexpr int kExtMax = 4416;
  uint8_t* ext = static_cast<uint8_t*>(velmo::malloc(kExtMax));
  if (!ext) return Fail(TlsFailure_Local);
  int extLen = 0;
  if (alpnCount > 0) {
    const char* names[kMaxAlpn];
    int lens[kMaxAlpn];
    for (int i = 0; i < alpnCount; i++) {
      names[i] = alpnProtocols[i].Data();
      lens[i] = alpnProtocols[i].Length();
    }
    int n = Tls13BuildAlpnExtension(names, lens, alpnCount, ext, 64);
    if (n > 0) extLen += n;
  }
  int n = Tls13BuildStatusRequest(ext + extLen, kExtMax - extLen);
  if (n > 0) extLen += n;

  pskOffered = false;
  pskLen = 0;
  int bindersOffset = -1, pskExtStart = 0;
  if (pinnedKeys.IsEmpty() && !strict && ticketCache) {
    VTlsTicketEntry entry;
    uint64_t now = OsMonotonicMs();
    if (ticketCache->Take(host.Data(), port, now, &entry) && (entry.secretLen == 32 || entry.secretLen == 48) &&
        entry.ticket.Size() > 0) {
      uint8_t mode = 1;
      int m = Tls13BuildPskModes(&mode, 1, ext + extLen, kExtMax - extLen);
      if (m > 0) {
        const uint8_t* id = entry.ticket.Data();
        int idLen = int(entry.ticket.Size());
        uint32_t age = uint32_t(entry.ageAdd + uint32_t(now - entry.storedMs));
        int off = 0;
        int k = Tls13BuildPreSharedKey(&id, &idLen, &age, 1, entry.secretLen, ext + extLen + m,
                                       kExtMax - extLen - m, &off);
        if (k > 0) {
          pskExtStart = extLen + m;
          bindersOffset = off;
          extLen += m + k;
          pskOffered = true;
          CopyBytes(psk, entry.secret, size_t(entry.secretLen));
          pskLen = entry.secretLen;
        }
      }
    }
    VTlsTicketEntry::Clear(&entry);
  }

  hybridOffered = false;
  uint8_t* hybridShare = nullptr;
  if (hybridKeyShare) {
    uint8_t seeds[64];
    hybridShare = static_cast<uint8_t*>(velmo::malloc(kTls13HybridClientShare));
    if (hybridShare && OsRandomFill(seeds, 64) &&
        Tls13HybridKeyShare(x25519Private, seeds, seeds + 32, hybridShare, mlkemDecapsulationKey))
      hybridOffered = true;
    SecureZero(seeds, sizeof seeds);
  }

  int bufMax = kExtMax + 3077 + 5;
  uint8_t* buf = static_cast<uint8_t*>(velmo::malloc(size_t(bufMax)));
  bool ok = false;
  int msgLen = -1;
  if (buf)
    msgLen = Tls13BuildKeyShares(x25519Private, p256Private, clientRandom, buf + 5, bufMax - 5, serverName, ext,
                                 extLen, cipherSuites, cipherSuiteCount, hybridOffered ? hybridShare : nullptr);
  if (msgLen > 0 && msgLen <= 0xFFFF) {
    ok = true;
    if (pskOffered) {
      // The extension block is the last thing in the message, so the
      // binder (after its length byte) sits at a fixed distance from its
      // end; the hash covers everything before the binders list and its
      // u16 length (RFC 8446 §4.2.11.2).
      int binderPos = msgLen - (extLen - pskExtStart - bindersOffset);
      uint8_t early[48], binderKey[48], hash[48], binder[48];
      VTlsTranscript t;
      VTlsTranscript::Init(&t, pskLen);
      VTlsTranscript::Update(&t, buf + 5, binderPos - 2);
      VTlsTranscript::Digest(&t, hash);
      VTlsTranscript::Wipe(&t);
      if (pskLen == 32)
        ok = Tls13EarlySecretSha256(psk, 32, early) && Tls13BinderKeySha256(early, binderKey) &&
             Tls13FinishedMacSha256(binderKey, hash, binder);
      else
        ok = Tls13EarlySecretSha384(psk, 48, early) && Tls13BinderKeySha384(early, binderKey) &&
             Tls13FinishedMacSha384(binderKey, hash, binder);
      if (ok) CopyBytes(buf + 5 + binderPos + 1, binder, size_t(pskLen));
      SecureZero(early, sizeof early);
      SecureZero(binderKey, sizeof binderKey);
      SecureZero(hash, sizeof hash);
      SecureZero(binder, sizeof binder);
    }
    if (ok) {
      TlsStoreRecordHeader(buf, TlsRecord_Handshake, msgLen);
      ok = CopyInto(&clientHelloMsg, buf + 5, msgLen);
      if (ok) {
        ok = stream->Write(reinterpret_cast<const char*>(buf), uint32_t(msgLen + 5)) == msgLen + 5;
        if (!ok) Fail(TlsFailure_Send);
      }
    }
  }
  if (!ok && failure == TlsFailure_None) Fail(TlsFailure_Local);
  if (buf) {
    SecureZero(buf, size_t(bufMax));
    velmo::free(buf);
  }
  if (hybridShare) velmo::free(hybridShare);
  SecureZero(ext, kExtMax);
  velmo::free(ext);
  return ok;
}

void VTlsClient::ConsumeRecord(int n) {
  if (n >= recordFill) {
    recordFill = 0;
    return;
  }
  memmove(recordBuffer.Data(), recordBuffer.Data() + n, size_t(recordFill - n));
  recordFill -= n;
}

const uint8_t* VTlsClient::HandshakeSource::Fill(void* owner, int need, bool) {
  HandshakeSource* s = static_cast<HandshakeSource*>(owner);
  VTlsClient* c = s->client;
  uint32_t timeoutMs = s->deadline ? TimeLeft(s->deadline, s->timeoutMs) : s->timeoutMs;
  if (!FillRecordBuffer(c->stream, &c->recordBuffer, &c->recordFill, need, timeoutMs, nullptr)) return nullptr;
  return c->recordBuffer.Data();
}

bool VTlsClient::ReadServerHello(uint32_t timeoutMs) {
  uint64_t deadline = OsMonotonicMs() + timeoutMs;
  HandshakeSource source = {this, timeoutMs, deadline};
  VTlsRecordReader reader(&HandshakeSource::Fill, &source);
  VTlsHandshakeReassembler hello;
  for (int records = 0; records < kMaxServerHelloRecords; records++) {
    VTlsRecordHeader h;
    const uint8_t* record = nullptr;
    TlsRecordRead read = reader.Next(kServerHelloLimits, &h, &record);
    if (read != TlsRecordRead_Ok)
      return Fail(read == TlsRecordRead_BadHeader ? TlsFailure_RecordHeader : TlsFailure_Receive);
    int len = h.length;
    const uint8_t* body = record + kTlsRecordHeaderLen;
    if (h.type == TlsRecord_Alert) {
      bool warning = len == 2 && body[0] == 1 && body[1] != 0;
      ConsumeRecord(kTlsRecordHeaderLen + len);
      if (!warning) return Fail(TlsFailure_Alert);
      continue;
    }
    if (h.type != TlsRecord_Handshake) return Fail(TlsFailure_RecordType);
    if (hello.Buffered() + len > kMaxHelloBytes) return Fail(TlsFailure_TooMuch);
    if (!hello.Append(body, len)) return Fail(TlsFailure_Local);
    ConsumeRecord(kTlsRecordHeaderLen + len);
    VTlsHandshakeMessage m;
    TlsMessageRead message = hello.Next(kTlsMaxHandshakeField, &m);
    if (message == TlsMessage_NeedHeader) continue;
    if (m.type != TlsHandshake_ServerHello) return Fail(TlsFailure_MessageOrder);
    if (m.length < 1 || m.length > 65532) return Fail(TlsFailure_MessageLength);
    if (message == TlsMessage_NeedBody) continue;
    if (hello.Buffered() != m.Total()) return Fail(TlsFailure_MessageOrder);
    uint32_t msgLen = m.length;
    const uint8_t* sh = m.message;
    const uint8_t* shBody = m.Body();
    // We send an empty legacy_session_id, so the echo must be empty and the
    // suite one we offered (RFC 8446 §4.1.3).
    VByteReader r(shBody, msgLen);
    uint8_t sidLen = 0;
    uint16_t suite = 0;
    if (!r.Skip(34) || !RdU8(r, &sidLen) || !RdU16(r, &suite)) return Fail(TlsFailure_Malformed);
    if (sidLen != 0) return Fail(TlsFailure_Parameters);
    bool offered = false;
    for (int i = 0; i < cipherSuiteCount; i++) offered = offered || cipherSuites[i] == suite;
    if (!offered) return Fail(TlsFailure_Parameters);
    pskAccepted = false;
    if (pskOffered) {
      const uint8_t* d = nullptr;
      int dl = 0;
      if (Tls13FindServerHelloExtension(shBody, int(msgLen), 41, &d, &dl) && dl == 2 && d[0] == 0 && d[1] == 0)
        pskAccepted = true;
    }
    int keyLen = 0;
    uint16_t negotiated = 0;
    int hl = 0;
    if (!Tls13DeriveHandshakeSecrets(clientHelloMsg.Data(), int(clientHelloMsg.Size()), sh, int(msgLen + 4),
                                     x25519Private, p256Private, &negotiated, &hl, &keyLen, handshakeSecret,
                                     clientHandshakeSecret, serverHandshakeSecret, clientHandshakeKey,
                                     clientHandshakeIv, serverHandshakeKey, serverHandshakeIv,
                                     pskAccepted ? psk : nullptr, pskAccepted ? pskLen : 0,
                                     hybridOffered ? mlkemDecapsulationKey : nullptr))
      return Fail(TlsFailure_KeyExchange);
    negotiatedSuite = negotiated;
    hashLen = hl;
    if (KeyLogEnabled()) {
      // The key log is a debugging aid: a line it cannot write does not stop the handshake.
      (void)KeyLogWrite("CLIENT_HANDSHAKE_TRAFFIC_SECRET", clientRandom, clientHandshakeSecret, hashLen);
      (void)KeyLogWrite("SERVER_HANDSHAKE_TRAFFIC_SECRET", clientRandom, serverHandshakeSecret, hashLen);
    }
    if (hashLen != 32 && hashLen != 48) return Fail(TlsFailure_KeyExchange);
    if (pskAccepted && pskLen != hashLen) return Fail(TlsFailure_Parameters);
    return CopyInto(&serverHelloMsg, sh, int(msgLen + 4)) || Fail(TlsFailure_Local);
  }
  return Fail(TlsFailure_TooMuch);
}

// Checks the order of the server's encrypted flight (EncryptedExtensions,
// optional CertificateRequest, optional Certificate and CertificateVerify,
// Finished) and hands out the messages; other types are skipped. *end is the
// offset just after the Finished.
bool Tls13SplitServerFlight(const uint8_t* data, int len, int hashLen, const uint8_t** msgs, int* lens, int* end) {
  for (int i = 0; i < 5; i++) {
    msgs[i] = nullptr;
    lens[i] = 0;
  }
  if (!data || len < 0) return false;
  VByteReader r(data, size_t(len));
  for (;;) {
    VTlsHandshakeMessage message;
    TlsMessageRead read = TlsReadHandshakeMessage(r, kTlsMaxHandshakeField, &message);
    if (read != TlsMessage_Complete) return false;
    const uint8_t* m = message.message;
    int total = message.Total();
    int slot = -1;
    switch (message.type) {
      case TlsHandshake_EncryptedExtensions:
        if (msgs[0]) return false;
        slot = 0;
        break;
      case TlsHandshake_CertificateRequest:
        if (!msgs[0] || msgs[1] || msgs[2] || msgs[3]) return false;
        slot = 1;
        break;
      case TlsHandshake_Certificate:
        if (!msgs[0] || msgs[2] || msgs[3]) return false;
        slot = 2;
        break;
      case TlsHandshake_CertificateVerify:
        if (!msgs[2] || msgs[3]) return false;
        slot = 3;
        break;
      case TlsHandshake_Finished:
        if (!msgs[0] || (msgs[2] != nullptr) != (msgs[3] != nullptr) || int(message.length) != hashLen) return false;
        msgs[4] = m;
        lens[4] = total;
        *end = int(r.Offset());
        return true;
      default:
        break;
    }
    if (slot >= 0) {
      msgs[slot] = m;
      lens[slot] = total;
    }
  }
}

bool VTlsClient::ReadEncryptedFlight(uint32_t timeoutMs) {
  uint64_t deadline = OsMonotonicMs() + timeoutMs;
  WipeClear(&certificateRequest);
  HandshakeSource source = {this, timeoutMs, deadline};
  VTlsRecordReader reader(&HandshakeSource::Fill, &source);
  VTlsHandshakeReassembler flight;
  VBytes plain(kTls13MaxCiphertext, false);
  if (plain.Size() != uint32_t(kTls13MaxCiphertext)) return Fail(TlsFailure_Local);
  bool ok = false;
  TlsFailure reason = TlsFailure_TooMuch;  // when the loop runs out of records
  bool finished = false;
  for (int records = 0; records < kMaxFlightRecords;) {
    VTlsRecordHeader h;
    const uint8_t* record = nullptr;
    TlsRecordRead read = reader.Next(kEncryptedFlightLimits, &h, &record);
    if (read != TlsRecordRead_Ok) {
      reason = read == TlsRecordRead_BadHeader ? TlsFailure_RecordHeader : TlsFailure_Receive;
      break;
    }
    int len = h.length;
    if (h.type == TlsRecord_ChangeCipherSpec) {
      ConsumeRecord(kTlsRecordHeaderLen + len);
      continue;
    }
    if (h.type == TlsRecord_Alert) {
      const uint8_t* b = record + kTlsRecordHeaderLen;
      bool warning = len == 2 && b[0] == 1 && b[1] != 0;
      ConsumeRecord(kTlsRecordHeaderLen + len);
      if (!warning) {
        reason = TlsFailure_Alert;
        break;
      }
      continue;
    }
    records++;
    int outLen = 0;
    uint8_t inner = 0;
    bool opened = OpenRecord(serverHandshakeKey, serverHandshakeIv, serverHandshakeSeq, record,
                             kTlsRecordHeaderLen + len, plain.Data(), int(plain.Size()), &outLen, &inner);
    ConsumeRecord(kTlsRecordHeaderLen + len);
    if (!opened) {
      reason = TlsFailure_Decrypt;
      break;
    }
    serverHandshakeSeq++;
    if (inner == TlsRecord_Alert) {
      bool canceled = outLen == 2 && plain.Data()[1] == 90;
      SecureZero(plain.Data(), size_t(outLen));
      if (!canceled) {
        reason = TlsFailure_Alert;
        break;
      }
      continue;
    }
    if (inner != TlsRecord_Handshake) {
      reason = TlsFailure_RecordType;
      break;
    }
    if (flight.Buffered() + outLen > kMaxFlightBytes) {
      reason = TlsFailure_TooMuch;
      break;
    }
    bool appended = flight.Append(plain.Data(), outLen);
    SecureZero(plain.Data(), size_t(outLen));
    if (!appended) {
      reason = TlsFailure_Local;
      break;
    }

    // Is a Finished complete yet?
    VTlsHandshakeMessage m;
    while (!finished && flight.Next(kTlsMaxHandshakeField, &m) == TlsMessage_Complete)
      finished = m.type == TlsHandshake_Finished;
    if (!finished) continue;

    const uint8_t* msgs[5];
    int lens[5];
    int end = 0;
    int have = flight.Buffered();
    reason = TlsFailure_MessageOrder;
    if (!Tls13SplitServerFlight(flight.Data(), have, hashLen, msgs, lens, &end)) break;
    reason = TlsFailure_Local;
    if (!CopyInto(&encryptedExtensionsMsg, msgs[0], lens[0]) ||
        !CopyInto(&certificateRequest, msgs[1], lens[1]) || !CopyInto(&certificateMsg, msgs[2], lens[2]) ||
        !CopyInto(&certificateVerifyMsg, msgs[3], lens[3]) || !CopyInto(&serverFinishedMsg, msgs[4], lens[4]))
      break;
    reason = TlsFailure_Malformed;
    // ALPN (RFC 7301 §3.1): one name, one of ours.
    selectedAlpn.Set("");
    if (alpnCount > 0 && lens[0] >= 6) {
      VByteReader ee(msgs[0] + 4, uint32_t(lens[0] - 4));
      uint16_t extTotal = 0;
      if (!RdU16(ee, &extTotal) || extTotal > ee.Remaining()) break;
      const uint8_t* d = nullptr;
      int dl = 0;
      if (Tls13FindExtension(msgs[0] + 6, extTotal, 16, &d, &dl)) {
        const uint8_t* name = nullptr;
        int nameLen = 0;
        if (!Tls13ParseAlpnExtension(d, dl, &name, &nameLen) || nameLen < 1 || nameLen > 255 || dl != nameLen + 3)
          break;
        int match = -1;
        for (int i = 0; i < alpnCount; i++)
          if (alpnProtocols[i].Length() == nameLen && memcmp(alpnProtocols[i].Data(), name, size_t(nameLen)) == 0)
            match = i;
        if (match < 0) {
          reason = TlsFailure_Parameters;
          break;
        }
        selectedAlpn = alpnProtocols[match];
      }
    }
    // The server Finished over CH..CertificateVerify.
    uint8_t hash[48];
    const VBytes* parts[] = {&clientHelloMsg, &serverHelloMsg, &encryptedExtensionsMsg, &certificateRequest,
                             &certificateMsg, &certificateVerifyMsg};
    HashMessages(hashLen, parts, 6, hash);
    const uint8_t* fin = msgs[4] + 4;
    bool good = hashLen == 32 ? Tls13CheckFinishedSha256(serverHandshakeSecret, hash, fin, hashLen)
                              : Tls13CheckFinishedSha384(serverHandshakeSecret, hash, fin, hashLen);
    SecureZero(hash, sizeof hash);
    if (!good) {
      reason = TlsFailure_Finished;
      break;
    }
    WipeClear(&postHandshakeBuffer);
    reason = TlsFailure_Local;
    if (end < have && !CopyInto(&postHandshakeBuffer, flight.Data() + end, have - end)) break;
    ok = true;
    break;
  }
  flight.Wipe();
  plain.Wipe();
  return ok || Fail(reason);
}

bool VTlsClient::CheckPinnedKeys(const uint8_t* leaf, int len) const {
  if (pinnedKeys.IsEmpty()) return true;
  const uint8_t* spki = nullptr;
  int spkiLen = 0;
  if (!X509GetSubjectPublicKeyInfo(leaf, len, &spki, &spkiLen)) return false;
  uint8_t digest[32];
  Sha256Digest(spki, spkiLen, digest);
  char b64[44];
  Base64EncodeTo(digest, 32, b64);
  const char* p = pinnedKeys.Data();
  int total = pinnedKeys.Length();
  int start = 0;
  for (int i = 0; i <= total; i++) {
    if (i == total || p[i] == ';') {
      if (i - start == 44 && memcmp(p + start, b64, 44) == 0) return true;
      start = i + 1;
    }
  }
  return false;
}

bool VTlsClient::VerifyServer(const char* serverName) {
  if (pskAccepted)
    return (pinnedKeys.IsEmpty() && !strict) || Fail(pinnedKeys.IsEmpty() ? TlsFailure_Ocsp : TlsFailure_Pin);
  if (certificateMsg.Size() == 0 || certificateVerifyMsg.Size() == 0) {
    if (!pinnedKeys.IsEmpty()) {
      errorCode = TransferError_PinMismatch;
      return Fail(TlsFailure_Pin);
    }
    return noVerify || Fail(TlsFailure_Certificate);
  }
  const uint8_t* body = certificateMsg.Data() + 4;
  int bodyLen = int(certificateMsg.Size()) - 4;
  VByteReader r(body, uint32_t(bodyLen));
  uint8_t c = 0;
  uint32_t listLen = 0, leafLen = 0;
  if (!RdU8(r, &c) || !r.Skip(c) || !RdU24(r, &listLen) || listLen > r.Remaining() || listLen < 3 ||
      !RdU24(r, &leafLen) || leafLen == 0 || leafLen > r.Remaining())
    return Fail(TlsFailure_Malformed);
  const uint8_t* leaf = body + r.Offset();
  if (!CheckPinnedKeys(leaf, int(leafLen))) {
    errorCode = TransferError_PinMismatch;
    return Fail(TlsFailure_Pin);
  }
  // CertificateVerify (RFC 8446 §4.4.3) over CH..Certificate.
  VByteReader cv(certificateVerifyMsg.Data() + 4, certificateVerifyMsg.Size() - 4);
  uint16_t scheme = 0, sigLen = 0;
  if (!RdU16(cv, &scheme) || !RdU16(cv, &sigLen) || sigLen > cv.Remaining()) return Fail(TlsFailure_Malformed);
  const uint8_t* sig = certificateVerifyMsg.Data() + 8;
  uint8_t hash[48];
  const VBytes* parts[] = {&clientHelloMsg, &serverHelloMsg, &encryptedExtensionsMsg, &certificateRequest,
                           &certificateMsg};
  HashMessages(hashLen, parts, 5, hash);
  bool sigOk = false;
  if (scheme == 0x0807) {
    uint8_t content[200];
    int n = Tls13BuildCertificateVerifyContent(hash, hashLen, content, sizeof content);
    uint8_t key[32];
    sigOk = sigLen == 64 && n > 0 && X509ParseSubjectKeyEd25519(leaf, int(leafLen), key) &&
            Ed25519Verify(key, content, n, sig);
  } else if (scheme == 0x0403 || scheme == 0x0503 || scheme == 0x0603 || scheme == 0x0804 || scheme == 0x0805 ||
             scheme == 0x0806) {
    VCertRecord* rec = static_cast<VCertRecord*>(velmo::calloc(1, sizeof(VCertRecord)));
    if (rec) {
      bool keyOk = false;
      if (scheme == 0x0403) {
        rec->keyKind = VCertRecord::Key_P256;
        keyOk = X509ParseSubjectKeyP256(leaf, int(leafLen), rec->p256Key);
      } else if (scheme == 0x0503) {
        rec->keyKind = VCertRecord::Key_P384;
        keyOk = X509ParseSubjectKeyP384(leaf, int(leafLen), rec->p384Key);
      } else if (scheme == 0x0603) {
        rec->keyKind = VCertRecord::Key_P521;
        keyOk = X509ParseSubjectKeyP521(leaf, int(leafLen), rec->p521Key);
      } else {
        rec->keyKind = VCertRecord::Key_Rsa;
        keyOk = X509ParseSubjectKeyRsa(leaf, int(leafLen), rec->rsaModulus, 512, &rec->rsaModulusLen,
                                       rec->rsaExponent, VCertRecord::kMaxRsaExponent, &rec->rsaExponentLen);
      }
      sigOk = keyOk && Tls13VerifyServerCertificateVerify(scheme, rec, hash, hashLen, sig, sigLen);
      velmo::free(rec);
    }
  }
  SecureZero(hash, sizeof hash);
  if (!sigOk) return Fail(TlsFailure_Signature);

  char now[15] = {};
  UtcNowCertTime(now);
  if (!noVerify) {
    int nameLen = serverName ? int(strlen(serverName)) : 0;
    if (nameLen == 0 || !X509MatchHostName(leaf, int(leafLen), serverName, nameLen) ||
        !X509CheckValidity(leaf, int(leafLen), now))
      return Fail(TlsFailure_Certificate);
    bool haveCustom = customStore.count > 0;
    if (rawAnchorCount > 0) {
      CertArray a{};
      a.max = 8;
      if (!CertificateListWalk(body, bodyLen, CollectChainCertificate, &a) || a.count == 0)
        return Fail(TlsFailure_Malformed);
      bool any = false;
      for (int i = 0; i < rawAnchorCount && !any; i++)
        any = VerifyChainWithEd25519Anchors(a.certs, a.lens, a.count, rawAnchors.Data() + 32 * i, serverName,
                                            nameLen, now);
      if (!any) return Fail(TlsFailure_Certificate);
    }
    if (haveCustom) {
      CertArray a{};
      a.max = 16;
      if (!CertificateListWalk(body, bodyLen, CollectChainCertificate, &a) || a.count == 0 ||
          !VTrustStore::VerifyChain(&customStore, a.certs, a.lens, a.count, serverName, nameLen, now)) {
        errorCode = TransferError_CertificateRejected;
        return Fail(TlsFailure_Certificate);
      }
    }
    bool noSource = rawAnchorCount == 0 && !haveCustom && pinnedKeys.IsEmpty();
    if (noSource && useSystemTrust) {
      CertArray a{};
      a.max = 16;
      if (!CertificateListWalk(body, bodyLen, CollectChainCertificate, &a) || a.count == 0) {
        errorCode = TransferError_CertificateRejected;
        return Fail(TlsFailure_Certificate);
      }
      int os = OsVerifyCertificateChain(a.certs, a.lens, a.count, serverName);
      if (os == 0) {
        errorCode = TransferError_CertificateRejected;
        return Fail(TlsFailure_Certificate);
      }
      if (os < 0) {
        VTrustStore* store = VTrustStore::GetSystemDefault();
        if (!store || store->count == 0 ||
            !VTrustStore::VerifyChain(store, a.certs, a.lens, a.count, serverName, nameLen, now)) {
          errorCode = TransferError_CertificateRejected;
          return Fail(TlsFailure_Certificate);
        }
      }
    } else if (noSource) {
      errorCode = TransferError_CertificateRejected;
      return Fail(TlsFailure_Certificate);
    }
  }
  // The stapled OCSP response (RFC 6066 §8), checked even without
  // verification: a revoked certificate is never accepted.
  const uint8_t* resp = nullptr;
  const uint8_t* issuer = nullptr;
  int respLen = 0, issuerLen = 0;
  if (!FindStapledOcspResponse(body, bodyLen, &resp, &respLen, &issuer, &issuerLen))
    return Fail(TlsFailure_Malformed);
  if (!resp) {
    ocspStatus = -1;
  } else if (!issuer) {
    ocspStatus = 3;
  } else {
    int status = 0;
    ocspStatus = OcspVerifyResponse(resp, respLen, leaf, int(leafLen), issuer, issuerLen, now, &status) ? status : 3;
  }
  if (ocspStatus == 1) {
    errorCode = TransferError_CertificateRejected;
    return Fail(TlsFailure_Ocsp);
  }
  if (strict && ocspStatus != 0) {
    errorCode = TransferError_StrictStatus;
    return Fail(TlsFailure_Ocsp);
  }
  return true;
}

bool VTlsClient::SealAndSend(uint8_t type, const uint8_t* data, int len, const uint8_t* key, const uint8_t* iv,
                             uint64_t* seq) {
  VBytes out(uint32_t(len + 22), false);
  if (out.Size() != uint32_t(len + 22)) return Fail(TlsFailure_Local);
  int n = 0;
  bool ok = SealRecord(key, iv, *seq, type, data, len, out.Data(), int(out.Size()), &n);
  if (!ok) Fail(TlsFailure_Local);
  if (ok) {
    (*seq)++;
    ok = stream && stream->Write(reinterpret_cast<const char*>(out.Data()), uint32_t(n)) == n;
    if (!ok) Fail(TlsFailure_Send);
  }
  out.Wipe();
  return ok;
}

bool VTlsClient::SendClientFinished() {
  uint8_t hash[48], master[48];
  const VBytes* parts[] = {&clientHelloMsg,     &serverHelloMsg,       &encryptedExtensionsMsg,
                           &certificateRequest, &certificateMsg,       &certificateVerifyMsg,
                           &serverFinishedMsg};
  HashMessages(hashLen, parts, 7, hash);
  bool ok = Tls13DeriveApplicationSecrets(negotiatedSuite, handshakeSecret, hash, master, clientAppSecret,
                                          serverAppSecret, clientAppKey, clientAppIv, serverAppKey, serverAppIv) ||
            Fail(TlsFailure_KeyExchange);
  if (ok && KeyLogEnabled()) {
    // The key log is a debugging aid: a line it cannot write does not stop the handshake.
    (void)KeyLogWrite("CLIENT_TRAFFIC_SECRET_0", clientRandom, clientAppSecret, hashLen);
    (void)KeyLogWrite("SERVER_TRAFFIC_SECRET_0", clientRandom, serverAppSecret, hashLen);
  }
  VBytes certMsg, verifyMsg;
  if (ok && certificateRequest.Size() > 0) {
    const uint8_t* ctx = nullptr;
    const uint8_t* schemes = nullptr;
    int ctxLen = 0, schemeCount = 0;
    ok = Tls13ParseCertificateRequest(certificateRequest.Data() + 4, int(certificateRequest.Size()) - 4, &ctx,
                                      &ctxLen, &schemes, &schemeCount) ||
         Fail(TlsFailure_Malformed);
    uint16_t scheme = 0;
    if (ok && hasClientCertificate) scheme = VTlsClientKey::ChooseScheme(&clientKey, schemes, schemeCount);
    int certMax = int(clientChain.Size()) + 512;
    ok = ok && certMsg.Alloc(uint32_t(certMax)) && verifyMsg.Alloc(1024);
    if (ok && scheme == 0) {
      int n = Tls13BuildClientCertificate(ctx, ctxLen, nullptr, nullptr, 0, certMsg.Data(), certMax);
      ok = n > 0 && certMsg.Truncate(uint32_t(n));
      verifyMsg.Clear();
    } else if (ok) {
      const uint8_t* certs[16];
      int lens[16];
      int count = SplitDerCertificates(clientChain.Data(), int(clientChain.Size()), certs, lens, 16);
      int certLen = 0, verifyLen = 0;
      certLen = count > 0 ? Tls13BuildClientCertificate(ctx, ctxLen, certs, lens, count, certMsg.Data(), certMax) : -1;
      ok = certLen > 0;
      if (ok) {
        certMsg.Truncate(uint32_t(certLen));
        const VBytes* withCert[] = {&clientHelloMsg,     &serverHelloMsg, &encryptedExtensionsMsg,
                                    &certificateRequest, &certificateMsg, &certificateVerifyMsg,
                                    &serverFinishedMsg,  &certMsg};
        uint8_t h2[48];
        HashMessages(hashLen, withCert, 8, h2);
        VBytes again;
        ok = again.Alloc(uint32_t(certMax)) &&
             Tls13BuildClientAuth(ctx, ctxLen, certs, lens, count, &clientKey, scheme, h2, hashLen, again.Data(),
                                  certMax, &certLen, verifyMsg.Data(), 1024, &verifyLen) &&
             verifyMsg.Truncate(uint32_t(verifyLen));
        SecureZero(h2, sizeof h2);
      }
    }
  }
  // Client Finished over the transcript through the server Finished plus our
  // Certificate and CertificateVerify.
  uint8_t fin[4 + 48];
  if (ok) {
    const VBytes* withAuth[] = {&clientHelloMsg,     &serverHelloMsg, &encryptedExtensionsMsg,
                                &certificateRequest, &certificateMsg, &certificateVerifyMsg,
                                &serverFinishedMsg,  &certMsg,        &verifyMsg};
    HashMessages(hashLen, withAuth, 9, hash);
    TlsStoreHandshakeHeader(fin, TlsHandshake_Finished, uint32_t(hashLen));
    ok = hashLen == 32 ? Tls13FinishedVerifyDataSha256(clientHandshakeSecret, hash, fin + 4)
                       : Tls13FinishedVerifyDataSha384(clientHandshakeSecret, hash, fin + 4);
  }
  if (ok) {
    VBytes finMsg(fin, uint32_t(4 + hashLen));
    const VBytes* all[] = {&clientHelloMsg,     &serverHelloMsg, &encryptedExtensionsMsg,
                           &certificateRequest, &certificateMsg, &certificateVerifyMsg,
                           &serverFinishedMsg,  &certMsg,        &verifyMsg,
                           &finMsg};
    HashMessages(hashLen, all, 10, hash);
    resumptionReady = hashLen == 32 ? Tls13ResumptionMasterSecretSha256(master, hash, resumptionMasterSecret)
                                    : Tls13ResumptionMasterSecretSha384(master, hash, resumptionMasterSecret);
    bool protocolError = false;
    ok = ProcessPostHandshake(&protocolError) && !protocolError;
    if (!ok) Fail(protocolError ? TlsFailure_MessageOrder : TlsFailure_Local);
  }
  // The client flight under the handshake keys.
  if (ok && certMsg.Size() > 0) {
    for (uint32_t off = 0; ok && off < certMsg.Size(); off += 16384) {
      uint32_t n = certMsg.Size() - off < 16384 ? certMsg.Size() - off : 16384;
      ok = SealAndSend(TlsRecord_Handshake, certMsg.Data() + off, int(n), clientHandshakeKey, clientHandshakeIv,
                       &clientHandshakeSeq);
    }
    if (ok && verifyMsg.Size() > 0)
      ok = SealAndSend(TlsRecord_Handshake, verifyMsg.Data(), int(verifyMsg.Size()), clientHandshakeKey,
                       clientHandshakeIv, &clientHandshakeSeq);
  }
  if (ok)
    ok = SealAndSend(TlsRecord_Handshake, fin, kTlsHandshakeHeaderLen + hashLen, clientHandshakeKey, clientHandshakeIv,
                     &clientHandshakeSeq);
  SecureZero(fin, sizeof fin);
  SecureZero(hash, sizeof hash);
  SecureZero(master, sizeof master);
  certMsg.Wipe();
  verifyMsg.Wipe();
  return ok || failure != TlsFailure_None || Fail(TlsFailure_Local);
}

}  // namespace velmo
