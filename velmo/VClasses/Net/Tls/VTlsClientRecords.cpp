// The data path of a connected VTlsClient: whole records from the stream,
// application data in and out, alerts, post-handshake messages (KeyUpdate,
// NewSessionTicket; RFC 8446 §4.6) and close_notify. See VTlsClient.h.
#include "VByteReader.h"
#include "VCryptoCore.h"
#include "VNet.h"
#include "VRuntime.h"
#include "VTcpStream.h"
#include "VTls12.h"
#include "VTls13.h"
#include "VTlsClient.h"
#include "VTlsRecordReader.h"

namespace velmo {

namespace {

constexpr int kMaxPostHandshake = 1048576;
constexpr uint32_t kMaxHandshakeBody = 0xFFFFC;
constexpr int kMaxTls12Record = 18432;
// The data path's receive buffer: several full records per read.
constexpr int kDataBuffer = 81920;
// Room a partial record at the end of that buffer must have behind it.
constexpr int kMaxRecordRoom = kTlsRecordHeaderLen + kMaxTls12Record + 2048;
// What the data path accepts in a record header.
constexpr VTlsRecordLimits kTls13DataLimits = {1, kTls13MaxCiphertext, -1, 0, 0};
constexpr VTlsRecordLimits kTls12DataLimits = {1, kMaxTls12Record, -1, 0, 0};
// A sealed record: header, 16384 bytes, the TLS 1.2 explicit nonce and tag
// (the larger overhead), and room for the TLS 1.3 content type.
constexpr int kSealedRecordMax = 5 + kTls13MaxPlaintext + 8 + 16 + 1;
constexpr int kSendBatch = 4;

void WipeClear(VBytes* b) {
  b->Wipe();
  b->Clear();
}

}  // namespace

bool VTlsClient::FillRecordBuffer(VTcpStream* s, VBytes* buffer, int* fill, int need, uint32_t timeoutMs,
                                  int* lastRead) {
  if (lastRead) *lastRead = 0;
  if (!s) return false;
  while (*fill < need) {
    int want = *fill + 2048 > need ? *fill + 2048 : need;
    if (int(buffer->Size()) < want) {
      uint32_t cap = buffer->Size() ? buffer->Size() * 2 : 4096;
      while (int(cap) < want) cap *= 2;
      VBytes bigger(cap, false);
      if (bigger.Size() != cap) return false;
      if (*fill) CopyBytes(bigger.Data(), buffer->Data(), size_t(*fill));
      buffer->Wipe();
      buffer->Swap(bigger);
    }
    // Whatever the stream has, up to the room left: bytes past this record
    // stay for the next one.
    int r = s->Read(reinterpret_cast<char*>(buffer->Data() + *fill), buffer->Size() - uint32_t(*fill), timeoutMs);
    if (r <= 0) {
      if (lastRead) *lastRead = r;
      return false;
    }
    *fill += r;
  }
  return true;
}

bool VTlsClient::FillData(int need, uint32_t timeoutMs, int* lastRead) {
  *lastRead = 0;
  if (recordFill - recordStart >= need) return true;
  if (!stream) return false;
  if (recordStart == recordFill) recordStart = recordFill = 0;
  int have = recordFill - recordStart;
  if (int(recordBuffer.Size()) < kDataBuffer) {
    VBytes bigger(uint32_t(kDataBuffer), false);
    if (bigger.Size() != uint32_t(kDataBuffer)) return false;
    if (have) CopyBytes(bigger.Data(), recordBuffer.Data() + recordStart, size_t(have));
    recordBuffer.Wipe();
    recordBuffer.Swap(bigger);
    recordStart = 0;
    recordFill = have;
  } else if (recordStart > 0 && int(recordBuffer.Size()) - recordStart < kMaxRecordRoom) {
    // Too little room behind the partial record for the rest of it and a
    // large read: move it to the front.
    memmove(recordBuffer.Data(), recordBuffer.Data() + recordStart, size_t(have));
    recordStart = 0;
    recordFill = have;
  }
  while (recordFill - recordStart < need) {
    int r = stream->Read(reinterpret_cast<char*>(recordBuffer.Data() + recordFill),
                         recordBuffer.Size() - uint32_t(recordFill), timeoutMs);
    if (r <= 0) {
      *lastRead = r;
      return false;
    }
    recordFill += r;
  }
  return true;
}

const uint8_t* VTlsClient::DataSource::Fill(void* owner, int need, bool) {
  DataSource* s = static_cast<DataSource*>(owner);
  VTlsClient* c = s->client;
  if (!c->FillData(need, s->timeoutMs, &s->last)) return nullptr;
  return c->recordBuffer.Data() + c->recordStart;
}

void VTlsClient::ConsumeData(int n) {
  recordStart += n;
  if (recordStart >= recordFill) recordStart = recordFill = 0;
}

int VTlsClient::SealApplicationRecord(const uint8_t* data, int len, uint8_t* out, int outMax) {
  if (!data || len < 1 || len > kTls13MaxPlaintext || !out) return -1;
  if (isTls12) {
    // RFC 5288 §3: the explicit nonce is the sequence number, which must
    // never wrap.
    if (tls12ClientSeq == ~uint64_t(0) || outMax < 5 + len + 24) return -1;
    int body = Tls12SealRecord(tls12ClientKey, tls12KeyLen, tls12ClientIv, tls12ClientSeq, TlsRecord_ApplicationData,
                               0x0303, data, len, out + kTlsRecordHeaderLen);
    if (body < 0) return -1;
    tls12ClientSeq++;
    TlsStoreRecordHeader(out, TlsRecord_ApplicationData, body);
    return kTlsRecordHeaderLen + body;
  }
  int n = 0;
  if (!SealRecord(clientAppKey, clientAppIv, clientAppSeq, TlsRecord_ApplicationData, data, len, out, outMax, &n))
    return -1;
  clientAppSeq++;
  return n;
}

int VTlsClient::WriteRecord(const uint8_t* data, int len) {
  if (!data || len < 1 || len > kTls13MaxPlaintext || !stream) return -1;
  uint8_t rec[kSealedRecordMax];
  int n = SealApplicationRecord(data, len, rec, int(sizeof rec));
  if (n < 0) return -1;
  int w = stream->Write(reinterpret_cast<const char*>(rec), uint32_t(n));
  return w == n ? len : -1;
}

int VTlsClient::Write(const void* data, int len) {
  if (!data || len < 1 || !connected || !stream || closed) return -1;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (len <= kTls13MaxPlaintext) return WriteRecord(p, len);
  // Up to kSendBatch records sealed back to back go out in one stream write.
  if (int(sendBuffer.Size()) < kSendBatch * kSealedRecordMax) {
    VBytes b(uint32_t(kSendBatch * kSealedRecordMax), false);
    if (b.Size() != uint32_t(kSendBatch * kSealedRecordMax)) return -1;
    sendBuffer.Swap(b);
  }
  int sent = 0;
  while (sent < len) {
    int packed = 0;
    int taken = 0;
    for (int k = 0; k < kSendBatch && sent + taken < len; k++) {
      int chunk = len - sent - taken > kTls13MaxPlaintext ? kTls13MaxPlaintext : len - sent - taken;
      int n = SealApplicationRecord(p + sent + taken, chunk, sendBuffer.Data() + packed,
                                    int(sendBuffer.Size()) - packed);
      if (n < 0) break;
      packed += n;
      taken += chunk;
    }
    if (packed == 0) return sent > 0 ? sent : -1;
    int w = stream->Write(reinterpret_cast<const char*>(sendBuffer.Data()), uint32_t(packed));
    if (w != packed) return sent > 0 ? sent : -1;
    sent += taken;
  }
  return len;
}

bool VTlsClient::HandleKeyUpdate(const uint8_t* body, int len) {
  uint8_t request = 0;
  if (!Tls13ParseKeyUpdate(body, len, &request) || request > 1) return false;
  uint8_t next[48];
  int keyLen = negotiatedSuite == kTls13_Aes128GcmSha256 ? 16 : 32;
  bool sha384 = negotiatedSuite == kTls13_Aes256GcmSha384;
  bool ok = sha384 ? Tls13NextTrafficSecretSha384(serverAppSecret, next) && Tls13TrafficKeyIvSha384(next, keyLen, serverAppKey, serverAppIv)
                   : Tls13NextTrafficSecretSha256(serverAppSecret, next) && Tls13TrafficKeyIvSha256(next, keyLen, serverAppKey, serverAppIv);
  if (ok) {
    CopyBytes(serverAppSecret, next, size_t(sha384 ? 48 : 32));
    serverAppSeq = 0;
  }
  if (ok && request == 1) {
    // Answer under the current keys, then move ours on (RFC 8446 §4.6.3).
    uint8_t reply[kTlsHandshakeHeaderLen + 1];
    TlsStoreHandshakeHeader(reply, TlsHandshake_KeyUpdate, 1);
    reply[kTlsHandshakeHeaderLen] = 0;  // update_not_requested
    ok = SealAndSend(TlsRecord_Handshake, reply, int(sizeof reply), clientAppKey, clientAppIv, &clientAppSeq);
    if (ok)
      ok = sha384 ? Tls13NextTrafficSecretSha384(clientAppSecret, next) && Tls13TrafficKeyIvSha384(next, keyLen, clientAppKey, clientAppIv)
                  : Tls13NextTrafficSecretSha256(clientAppSecret, next) && Tls13TrafficKeyIvSha256(next, keyLen, clientAppKey, clientAppIv);
    if (ok) {
      CopyBytes(clientAppSecret, next, size_t(sha384 ? 48 : 32));
      clientAppSeq = 0;
    }
  }
  SecureZero(next, sizeof next);
  return ok;
}

// Processes the complete messages at the front of postHandshakeBuffer; an
// incomplete tail stays. False (with *protocolError) for a bad message.
bool VTlsClient::ProcessPostHandshake(bool* protocolError) {
  *protocolError = false;
  int have = int(postHandshakeBuffer.Size());
  const uint8_t* d = postHandshakeBuffer.Data();
  VByteReader r(d, size_t(have));
  for (;;) {
    VTlsHandshakeMessage m;
    TlsMessageRead read = TlsReadHandshakeMessage(r, kMaxHandshakeBody, &m);
    if (read == TlsMessage_TooLong) {
      *protocolError = true;
      return false;
    }
    if (read != TlsMessage_Complete) break;
    if (m.type == TlsHandshake_NewSessionTicket) {
      HandleNewSessionTicket(m.message, m.Total());
    } else if (m.type == TlsHandshake_KeyUpdate) {
      if (!HandleKeyUpdate(m.Body(), int(m.length))) {
        *protocolError = true;
        return false;
      }
    } else {
      *protocolError = true;
      return false;
    }
  }
  int pos = int(r.Offset());
  if (pos > 0) {
    VBytes rest;
    if (pos < have) {
      VBytes tail(d + pos, uint32_t(have - pos));
      if (tail.Size() != uint32_t(have - pos)) return false;
      rest.Swap(tail);
    }
    WipeClear(&postHandshakeBuffer);
    postHandshakeBuffer.Swap(rest);
  }
  return true;
}

// Where a record of recLen bytes opens: straight into the caller's room when
// direct, else into plaintextBuffer, grown (the old one wiped) to recLen and
// otherwise reused. False when it cannot grow.
bool VTlsClient::PlaintextTarget(bool direct, uint8_t* out, int room, int recLen, uint8_t** p, int* pRoom) {
  if (direct) {
    *p = out;
    *pRoom = room;
    return true;
  }
  if (int(plaintextBuffer.Size()) < recLen) {
    VBytes bigger(uint32_t(recLen), false);
    if (bigger.Size() != uint32_t(recLen)) return false;
    WipeClear(&plaintextBuffer);
    plaintextBuffer.Swap(bigger);
  }
  *p = plaintextBuffer.Data();
  *pRoom = int(plaintextBuffer.Size());
  return true;
}

// The n plaintext bytes opened into plaintextBuffer: as many as fit go to out,
// the rest wait there for the next Read.
int VTlsClient::KeepPlaintext(uint8_t* out, int len, int n) {
  int give = n < len ? n : len;
  CopyBytes(out, plaintextBuffer.Data(), size_t(give));
  plaintextPos = give;
  plaintextEnd = n;
  if (plaintextPos == plaintextEnd) plaintextPos = plaintextEnd = 0;
  return give;
}

// One call gives the plaintext of consecutive application-data records: the
// first is waited for; later ones join only when they are already buffered
// and fit whole into what is left of the caller's buffer, where they are
// decrypted directly. Any other record ends the call untouched (its sequence
// number not taken) and is handled by the next one.
int VTlsClient::Read(void* buffer, int len, uint32_t timeoutMs) {
  if (!buffer || len < 1 || !connected || !stream || closed) return -1;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  if (plaintextPos < plaintextEnd) {
    int n = plaintextEnd - plaintextPos < len ? plaintextEnd - plaintextPos : len;
    CopyBytes(out, plaintextBuffer.Data() + plaintextPos, size_t(n));
    plaintextPos += n;
    if (plaintextPos == plaintextEnd) plaintextPos = plaintextEnd = 0;
    return n;
  }
  if (isTls12) return ReadTls12(out, len, timeoutMs);
  DataSource source = {this, timeoutMs, 0};
  VTlsRecordReader reader(&DataSource::Fill, &source);
  int got = 0;
  for (;;) {
    VTlsRecordHeader h;
    if (got > 0 && (!VTlsRecordReader::Buffered(recordBuffer.Data() + recordStart, recordFill - recordStart, &h) ||
                    len - got < h.length - 16))
      return got;
    const uint8_t* record = nullptr;
    TlsRecordRead read = reader.Next(kTls13DataLimits, &h, &record);
    if (read == TlsRecordRead_BadHeader) return got > 0 ? got : -1;
    if (read != TlsRecordRead_Ok) return source.last < 0 ? source.last : -1;
    int recLen = h.length;
    // Straight into the caller's buffer when the whole inner plaintext fits.
    bool direct = len - got >= recLen - 16;
    uint8_t* p = nullptr;
    int room = 0;
    if (!PlaintextTarget(direct, out + got, len - got, recLen, &p, &room)) return -1;
    int n = 0;
    uint8_t type = 0;
    if (!OpenRecord(serverAppKey, serverAppIv, serverAppSeq, record, kTlsRecordHeaderLen + recLen, p, room, &n,
                    &type))
      return got > 0 ? got : -1;
    if (got > 0 && type != TlsRecord_ApplicationData) {
      SecureZero(p, size_t(n));
      return got;
    }
    serverAppSeq++;
    ConsumeData(kTlsRecordHeaderLen + recLen);
    if (type == TlsRecord_Alert) {
      bool canceled = n == 2 && p[1] == 90;
      bool closeNotify = n == 2 && p[1] == 0;
      SecureZero(p, size_t(n));
      if (canceled) continue;  // user_canceled
      closed = true;
      return closeNotify ? 0 : kTlsProtocolFailure;
    }
    if (type == TlsRecord_ApplicationData) {
      if (postHandshakeBuffer.Size() > 0) {
        SecureZero(p, size_t(n));
        return kTlsProtocolFailure;
      }
      if (n == 0) continue;
      if (direct) {
        got += n;
        continue;
      }
      return KeepPlaintext(out, len, n);
    }
    if (type != TlsRecord_Handshake) {
      SecureZero(p, size_t(n));
      return kTlsProtocolFailure;
    }
    int old = int(postHandshakeBuffer.Size());
    if (old + n > kMaxPostHandshake) {
      SecureZero(p, size_t(n));
      return kTlsProtocolFailure;
    }
    VBytes joined(uint32_t(old + n), false);
    if (joined.Size() != uint32_t(old + n)) {
      SecureZero(p, size_t(n));
      return -1;
    }
    if (old) CopyBytes(joined.Data(), postHandshakeBuffer.Data(), size_t(old));
    CopyBytes(joined.Data() + old, p, size_t(n));
    SecureZero(p, size_t(n));
    WipeClear(&postHandshakeBuffer);
    postHandshakeBuffer.Swap(joined);
    bool protocolError = false;
    if (!ProcessPostHandshake(&protocolError)) return protocolError ? kTlsProtocolFailure : -1;
  }
}

int VTlsClient::ReadTls12(uint8_t* out, int len, uint32_t timeoutMs) {
  DataSource source = {this, timeoutMs, 0};
  VTlsRecordReader reader(&DataSource::Fill, &source);
  int got = 0;
  for (;;) {
    VTlsRecordHeader h;
    if (got > 0 && (!VTlsRecordReader::Buffered(recordBuffer.Data() + recordStart, recordFill - recordStart, &h) ||
                    h.type != TlsRecord_ApplicationData || len - got < h.length - 24))
      return got;
    const uint8_t* record = nullptr;
    TlsRecordRead read = reader.Next(kTls12DataLimits, &h, &record);
    if (read == TlsRecordRead_BadHeader) return got > 0 ? got : -1;
    if (read != TlsRecordRead_Ok) return source.last < 0 ? source.last : -1;
    uint8_t type = h.type;
    int recLen = h.length;
    bool direct = recLen >= 24 && len - got >= recLen - 24;
    uint8_t* p = nullptr;
    int room = 0;
    if (!PlaintextTarget(direct, out + got, len - got, recLen, &p, &room)) return -1;
    if (tls12ServerSeq == ~uint64_t(0)) return got > 0 ? got : -1;
    int n = Tls12OpenRecord(tls12ServerKey, tls12KeyLen, tls12ServerIv, tls12ServerSeq, type, 0x0303,
                            record + kTlsRecordHeaderLen, recLen, p, room);
    if (n < 0 && got > 0) return got;  // the bad record stays and fails the next call
    ConsumeData(kTlsRecordHeaderLen + recLen);
    if (n < 0) return -1;
    tls12ServerSeq++;
    if (type == TlsRecord_Alert) {
      bool warning = n == 2 && p[0] == 1 && p[1] != 0;
      bool closeNotify = n == 2 && p[0] == 1 && p[1] == 0;
      SecureZero(p, size_t(n));
      if (warning) continue;  // a warning other than close_notify
      closed = true;
      return closeNotify ? 0 : kTlsProtocolFailure;
    }
    if (type == TlsRecord_ApplicationData) {
      if (n == 0) continue;
      if (direct) {
        got += n;
        continue;
      }
      return KeepPlaintext(out, len, n);
    }
    // Anything else, a HelloRequest asking to renegotiate included, is
    // dropped: this client never renegotiates (RFC 5246 §7.4.1.1 lets it
    // ignore the request).
    SecureZero(p, size_t(n));
  }
}

void VTlsClient::Close() {
  bool wasClosed = closed;
  closed = true;
  if (stream) {
    if (connected && !wasClosed && isTls12) {
      const uint8_t alert[2] = {1, 0};
      uint8_t rec[kTlsRecordHeaderLen + 2 + 24];
      if (tls12ClientSeq != ~uint64_t(0) &&
          Tls12SealRecord(tls12ClientKey, tls12KeyLen, tls12ClientIv, tls12ClientSeq, TlsRecord_Alert, 0x0303, alert,
                          2, rec + kTlsRecordHeaderLen) == 26) {
        tls12ClientSeq++;
        TlsStoreRecordHeader(rec, TlsRecord_Alert, 26);
        (void)stream->SendOrQueue(reinterpret_cast<const char*>(rec), int(sizeof rec));  // best effort on close
      }
    } else if (connected && !wasClosed) {
      const uint8_t alert[2] = {1, 0};
      uint8_t out[2 + 22];
      int n = 0;
      if (SealRecord(clientAppKey, clientAppIv, clientAppSeq, TlsRecord_Alert, alert, 2, out, int(sizeof out), &n)) {
        clientAppSeq++;
        (void)stream->SendOrQueue(reinterpret_cast<const char*>(out), n);  // best effort on close
      }
    }
    DestroyStream();
  }
  // The handshake's results stay readable after the close.
  int status = ocspStatus;
  bool resumed = pskAccepted;
  ResetHandshake();
  ocspStatus = status;
  pskAccepted = resumed;
}

}  // namespace velmo
