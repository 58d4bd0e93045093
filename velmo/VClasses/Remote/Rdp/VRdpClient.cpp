// VRdpClient: construction, Close and the byte channel (raw before the TLS
// handshake, AES-GCM records after it). The handshake is in VRdpTls.cpp,
// NLA in VRdpNla.cpp.
#include "VRdpClient.h"

#include "VByteReader.h"
#include "VCryptoCore.h"
#include "VNet.h"
#include "VOsLayer.h"
#include "VRdpFraming.h"
#include "VRuntime.h"
#include "VThread.h"
#include "VTls12.h"
#include "VTlsRecordReader.h"

namespace velmo {

namespace {

constexpr uint32_t kPlaintextCapacity = 65536;
constexpr int kMidRecordTimeoutMs = 5000;  // rest of a record or PDU once its first byte came
constexpr int kMaxRecordsPerPeek = 32;

}  // namespace

VRdpClient::VRdpClient() {}

VRdpClient::~VRdpClient() {
  Close();
  serverCertificate.Clear();
  plaintext.Clear();
  m_record.Wipe();
  m_record.Clear();
  m_cipherIn.Clear();
}

void VRdpClient::WipeKeys() {
  SecureZero(clientWriteKey, sizeof clientWriteKey);
  SecureZero(serverWriteKey, sizeof serverWriteKey);
  SecureZero(clientWriteIv, sizeof clientWriteIv);
  SecureZero(serverWriteIv, sizeof serverWriteIv);
}

// Abort and WithdrawSocket form a two-flag handshake (both sides store, then
// load the other's flag, all sequentially consistent): either Abort reads
// the handle before it is withdrawn, and then Close sees m_abortBusy and
// waits for the shutdown call to finish, or Abort reads no handle at all.
void VRdpClient::Abort() {
  __atomic_thread_fence(__ATOMIC_SEQ_CST);  // the caller's cancel flag before the handle is read
  __atomic_store_n(&m_aborted, uint8_t(1), __ATOMIC_SEQ_CST);
  __atomic_store_n(&m_abortBusy, 1, __ATOMIC_SEQ_CST);
  const SOCKET handle = __atomic_load_n(&m_abortHandle, __ATOMIC_SEQ_CST);
  if (handle != kInvalidSocket) SocketShutdownBoth(handle);
  __atomic_store_n(&m_abortBusy, 0, __ATOMIC_SEQ_CST);
}

void VRdpClient::PublishSocket() { __atomic_store_n(&m_abortHandle, socket.GetHandle(), __ATOMIC_SEQ_CST); }

void VRdpClient::WithdrawSocket() {
  if (__atomic_exchange_n(&m_abortHandle, kInvalidSocket, __ATOMIC_SEQ_CST) == kInvalidSocket) return;
  while (__atomic_load_n(&m_abortBusy, __ATOMIC_SEQ_CST)) VThread::Sleep(1);
}

void VRdpClient::Close() {
  WithdrawSocket();
  m_timeoutHandle = kInvalidSocket;
  m_appliedTimeout = -1;
  connected = false;
  tlsActive = false;
  socket.Close();
  userChannelId = 1007;
  ioChannelId = 1003;
  shareId = 0;
  fragmentBuffer.Clear();
  fragmentLength = 0;
  fragmentOpen = false;
  keptBitmaps.Clear();
  keptLength = 0;
  failureReason = nullptr;
  readPos = 0;
  readAvail = 0;
  writeSequence = 0;
  readSequence = 0;
  serverCertificate.Wipe();
  serverCertificate.Clear();
  plaintext.Wipe();
  plaintext.Clear();
  m_record.Wipe();
  m_cipherIn.Wipe();
  m_cipherPos = 0;
  m_cipherAvail = 0;
  WipeKeys();
}

bool VRdpClient::EnsureBuffers() {
  if (plaintext.Size() < kPlaintextCapacity) {
    VBytes fresh(kPlaintextCapacity);
    if (fresh.Size() != kPlaintextCapacity) return false;
    if (readAvail > 0) memcpy(fresh.Data(), plaintext.Data() + readPos, size_t(readAvail));
    readPos = 0;
    plaintext.Wipe();
    plaintext.Swap(fresh);
  }
  const uint32_t recordCapacity = kRecordHeader + kMaxRecordBody;
  if (m_record.Size() < recordCapacity) {
    VBytes fresh(recordCapacity);
    if (fresh.Size() != recordCapacity) return false;
    m_record.Swap(fresh);
  }
  if (m_cipherIn.Size() < 2 * recordCapacity) {
    VBytes fresh(2 * recordCapacity);
    if (fresh.Size() != 2 * recordCapacity) return false;
    m_cipherIn.Swap(fresh);
    m_cipherPos = 0;
    m_cipherAvail = 0;
  }
  return true;
}

// --- Raw socket --------------------------------------------------------------

// The time-out that applies to the next socket call. Setting it costs two
// system calls, so the value last applied to this handle is remembered and
// only a different one is set again.
void VRdpClient::ApplyTimeout(int timeoutMs) {
  if (socket.GetHandle() == m_timeoutHandle && timeoutMs == m_appliedTimeout) return;
  socket.SetTimeout(timeoutMs);
  m_timeoutHandle = socket.GetHandle();
  m_appliedTimeout = timeoutMs;
}

// Waits for the socket to become readable in slices of kAbortSliceMs, so
// that an Abort from another thread ends the wait within a slice even where
// its shutdown does not wake a blocked call (Windows). The clock is the
// nanosecond one, which test builds never freeze. 1 readable (data, end of
// stream or an error for the next recv to report), -2 time-out, -1 aborted
// or a failed wait. timeoutMs <= 0 waits without limit.
int VRdpClient::WaitReadableRaw(int timeoutMs) {
  const int64_t start = OsMonotonicNs();
  for (;;) {
    if (__atomic_load_n(&m_aborted, __ATOMIC_SEQ_CST)) return -1;
    int slice = kAbortSliceMs;
    if (timeoutMs > 0) {
      const int64_t left = int64_t(timeoutMs) - (OsMonotonicNs() - start) / 1000000;
      if (left <= 0) return -2;
      if (left < slice) slice = int(left);
    }
    const SOCKET handle = socket.GetHandle();
    uint8_t ready = 0;
    const int r = SocketsWaitReadable(&handle, 1, &ready, uint32_t(slice));
    if (r < 0) return -1;
    if (r > 0) return 1;
  }
}

int VRdpClient::ReadSomeRaw(void* buffer, int len, int timeoutMs) {
  if (!socket.IsOpen()) return 0;
  const int w = WaitReadableRaw(timeoutMs);
  if (w != 1) return w;
  ApplyTimeout(timeoutMs);  // bounds the recv itself should the data vanish
  int r = socket.ReadSome(buffer, len);
  if (r > 0) {
    __atomic_fetch_add(&m_bytesReceived, uint64_t(r), __ATOMIC_RELAXED);
    return r;
  }
  if (r == 0) return 0;
  return LastNetError() == NetError_TimedOut ? -2 : -1;
}

bool VRdpClient::ReadAllRaw(void* buffer, int len, int timeoutMs) {
  if (len <= 0) return true;
  uint8_t* p = static_cast<uint8_t*>(buffer);
  while (len > 0) {
    const int r = ReadSomeRaw(p, len, timeoutMs);
    if (r <= 0) return false;
    p += r;
    len -= r;
  }
  return true;
}

bool VRdpClient::WriteAllRaw(const void* data, int len, int timeoutMs) {
  if (len <= 0) return true;
  if (!socket.IsOpen()) return false;
  if (__atomic_load_n(&m_aborted, __ATOMIC_SEQ_CST)) return false;
  ApplyTimeout(timeoutMs);
  if (!socket.WriteAll(data, len)) return false;
  __atomic_fetch_add(&m_bytesSent, uint64_t(len), __ATOMIC_RELAXED);
  return true;
}

// --- Channel -------------------------------------------------------------------

// Makes need bytes of received records available at m_cipherPos, reading
// whatever the socket has (a later record may come along). The first read
// of a record uses firstTimeoutMs: 1 when the bytes are there, 0 when no
// byte of a new record came within it, -1 on a closed connection, an error
// or a time-out inside a record.
int VRdpClient::FillCipher(int need, int firstTimeoutMs) {
  const int capacity = int(m_cipherIn.Size());
  if (need > capacity) return -1;
  if (m_cipherPos + need > capacity) {
    memmove(m_cipherIn.Data(), m_cipherIn.Data() + m_cipherPos, size_t(m_cipherAvail));
    m_cipherPos = 0;
  }
  while (m_cipherAvail < need) {
    const bool first = m_cipherAvail == 0;
    uint8_t* end = m_cipherIn.Data() + m_cipherPos + m_cipherAvail;
    const int room = capacity - m_cipherPos - m_cipherAvail;
    const int r = ReadSomeRaw(end, room, first ? firstTimeoutMs : kMidRecordTimeoutMs);
    if (r > 0) {
      m_cipherAvail += r;
      continue;
    }
    return (r == -2 && first) ? 0 : -1;
  }
  return 1;
}

int VRdpClient::PeekByte(uint8_t* out, int timeoutMs) {
  if (readAvail > 0 && readPos >= 0 && uint32_t(readPos) < plaintext.Size()) {
    if (out) *out = plaintext.Data()[readPos];
    return 1;
  }
  readPos = 0;
  readAvail = 0;
  if (!EnsureBuffers()) return -1;
  if (!tlsActive) {
    uint8_t b = 0;
    int r = ReadSomeRaw(&b, 1, timeoutMs);
    if (r == 0 || r == -1) return -1;  // closed or reset
    if (r < 0) return 0;               // nothing within the time-out
    plaintext.Data()[0] = b;
    readAvail = 1;
    if (out) *out = b;
    return 1;
  }
  // The first byte of a record within the time-out; the rest of it, once
  // begun, within the mid-record time-out.
  struct Source {
    VRdpClient* client;
    int timeoutMs;
    int result;  // FillCipher's
  } source = {this, timeoutMs, 1};
  VTlsFill fill = [](void* owner, int need, bool body) -> const uint8_t* {
    Source* s = static_cast<Source*>(owner);
    VRdpClient* c = s->client;
    s->result = c->FillCipher(need, body ? kMidRecordTimeoutMs : s->timeoutMs);
    return s->result == 1 ? c->m_cipherIn.Data() + c->m_cipherPos : nullptr;
  };
  VTlsRecordReader reader(fill, &source);
  const VTlsRecordLimits limits = {1, kMaxRecordBody, -1, 0x0303, 0};
  for (int records = 0; records < kMaxRecordsPerPeek; ++records) {
    if (readSequence == ~uint64_t(0)) return -1;  // the sequence may not wrap (RFC 5246 §6.1)
    VTlsRecordHeader header;
    const uint8_t* record = nullptr;
    const TlsRecordRead read = reader.Next(limits, &header, &record);
    if (read == TlsRecordRead_NoHeader) return source.result <= 0 ? source.result : -1;
    if (read != TlsRecordRead_Ok) return -1;
    const uint8_t type = header.type;
    const int length = header.length;
    const uint8_t* body = record + kRecordHeader;
    m_cipherPos += kRecordHeader + length;
    m_cipherAvail -= kRecordHeader + length;
    if (m_cipherAvail == 0) m_cipherPos = 0;
    const int n = Tls12OpenRecord(serverWriteKey, int(tlsKeyLength), serverWriteIv, readSequence, type, 0x0303, body,
                                  length, plaintext.Data(), int(plaintext.Size()));
    if (n < 0) return -1;
    ++readSequence;
    if (type == TlsRecord_ApplicationData) {
      if (n == 0) continue;
      readPos = 0;
      readAvail = n;
      if (out) *out = plaintext.Data()[0];
      return 1;
    }
    if (type == TlsRecord_Alert && n == 2 && plaintext.Data()[0] == 1 && plaintext.Data()[1] != 0) continue;  // warning
    SecureZero(plaintext.Data(), size_t(n));
    return -1;  // fatal alert, close_notify, or a record type with no place here
  }
  return -1;
}

bool VRdpClient::ReadExact(void* buffer, int len, int timeoutMs) {
  if (len <= 0) return true;
  if (!buffer) return false;
  uint8_t* dst = static_cast<uint8_t*>(buffer);
  int done = 0;
  while (done < len) {
    if (readAvail > 0) {
      int take = readAvail < len - done ? readAvail : len - done;
      memcpy(dst + done, plaintext.Data() + readPos, size_t(take));
      readPos += take;
      readAvail -= take;
      done += take;
      if (readAvail == 0) readPos = 0;
      continue;
    }
    if (!tlsActive) return ReadAllRaw(dst + done, len - done, timeoutMs);
    if (PeekByte(nullptr, timeoutMs) != 1) return false;
  }
  return true;
}

bool VRdpClient::Write(const void* data, int len, int timeoutMs) {
  if (len < 1) return true;
  if (!data) return false;
  if (!tlsActive) return WriteAllRaw(data, len, timeoutMs);
  if (!EnsureBuffers()) return false;
  const uint8_t* src = static_cast<const uint8_t*>(data);
  uint8_t* rec = m_record.Data();
  while (len > 0) {
    if (writeSequence == ~uint64_t(0)) return false;
    const int piece = len < kMaxPlaintext ? len : kMaxPlaintext;
    const int sealed = Tls12SealRecord(clientWriteKey, int(tlsKeyLength), clientWriteIv, writeSequence,
                                       TlsRecord_ApplicationData, 0x0303, src, piece, rec + kRecordHeader);
    if (sealed < 0) return false;
    ++writeSequence;
    TlsStoreRecordHeader(rec, TlsRecord_ApplicationData, sealed);
    if (!WriteAllRaw(rec, kRecordHeader + sealed, timeoutMs)) return false;
    src += piece;
    len -= piece;
  }
  return true;
}

bool VRdpClient::ReadPdu(VBytes& out, bool* isFastPath, int timeoutMs) {
  out.Clear();
  if (isFastPath) *isFastPath = false;
  uint8_t first = 0;
  if (PeekByte(&first, timeoutMs) != 1) return false;
  uint8_t header[4];
  if (!ReadExact(header, 1, timeoutMs)) return false;
  int headerLen = 0;
  uint32_t total = 0;
  if (first == kRdpTpktVersion) {
    // TPKT (RFC 1006): version, reserved, 16-bit big-endian length with the header.
    if (!ReadExact(header + 1, 3, kMidRecordTimeoutMs)) return false;
    total = (uint32_t(header[2]) << 8) | header[3];
    headerLen = 4;
  } else {
    // Fast-path (MS-RDPBCGR 2.2.9.1.2): one or two length bytes, the top bit
    // of the first saying there are two.
    if (isFastPath) *isFastPath = true;
    if (!ReadExact(header + 1, 1, kMidRecordTimeoutMs)) return false;
    if (header[1] & 0x80) {
      if (!ReadExact(header + 2, 1, kMidRecordTimeoutMs)) return false;
      total = (uint32_t(header[1] & 0x7F) << 8) | header[2];
      headerLen = 3;
    } else {
      total = header[1];
      headerLen = 2;
    }
  }
  if (total < uint32_t(headerLen)) {
    failureReason = headerLen == 4 ? "RDP server sent a TPKT whose length is shorter than its header"
                                   : "RDP server sent a fast-path PDU whose length is shorter than its header";
    return false;
  }
  VBytes pdu(total);
  if (pdu.Size() != total) return false;
  memcpy(pdu.Data(), header, size_t(headerLen));
  out.Swap(pdu);
  return ReadExact(out.Data() + headerLen, int(total) - headerLen, kMidRecordTimeoutMs);
}

// --- Certificate time ------------------------------------------------------------

void RdpCertTimeFromFileTime(uint64_t fileTime, char out[14]) {
  if (!out) return;
  constexpr uint64_t kUnixEpochFileTime = 116444736000000000ull;  // 1970-01-01 in 100-ns units since 1601
  uint64_t seconds = fileTime > kUnixEpochFileTime ? (fileTime - kUnixEpochFileTime) / 10000000ull : 0;
  VCivilTime t;
  VTime::ToCivil(seconds, &t);
  const int fields[6] = {t.year, t.month, t.day, t.hour, t.minute, t.second};
  const int widths[6] = {4, 2, 2, 2, 2, 2};
  int pos = 0;
  for (int f = 0; f < 6; ++f) {
    int v = fields[f];
    for (int d = widths[f] - 1; d >= 0; --d) {
      out[pos + d] = char('0' + v % 10);
      v /= 10;
    }
    pos += widths[f];
  }
}

void RdpUtcNowCertTime(char out[14]) { RdpCertTimeFromFileTime(VTime::NowFileTime(), out); }

}  // namespace velmo
