#include "VSftpClient.h"

#include <string.h>

#include "VByteReader.h"
#include "VOsLayer.h"
#include "VSshClient.h"

namespace velmo {

namespace {

constexpr uint32_t kMaxIncomingPacket = 1048576;  // 1 MiB
constexpr int kReceiveStart = 65536;
constexpr int kReceiveMax = 1114112;              // 1 MiB + 64 KiB
constexpr int kReadRoom = 32768;
constexpr int kWriteChunk = 32768;
// A WRITE request's bytes besides its handle and data: u32 length, byte 6,
// u32 id, u32 handle length, u64 offset, u32 data length
// (draft-ietf-secsh-filexfer-02 section 6.4).
constexpr int kWriteHeadBytes = 25;
constexpr int kMaxInFlightCap = 64;

constexpr uint32_t kAttrSize = 0x1;
constexpr uint32_t kAttrUidGid = 0x2;
constexpr uint32_t kAttrPermissions = 0x4;
constexpr uint32_t kAttrTimes = 0x8;
constexpr uint32_t kAttrExtended = 0x80000000u;

void PutString(VByteWriter& w, const void* data, uint32_t length) {
  w.PutU32Be(length);
  if (length > 0) w.Put(data, length);
}

void PutCString(VByteWriter& w, const char* s) { PutString(w, s, s ? uint32_t(strlen(s)) : 0); }

VBytes FrameWriter(VByteWriter& w) {
  if (w.HasError()) return VBytes();
  VBytes payload = w.Take();
  if (payload.Size() == 0) return VBytes();
  return SftpFramePacket(payload);
}

// The bytes after the type byte of a complete packet whose type is want;
// a failed reader otherwise.
VByteReader Body(const uint8_t* packet, int size, uint8_t want) {
  VByteReader failed(nullptr, 0);
  failed.Fail();
  if (!packet || size < 5) return failed;
  VByteReader r(packet, size_t(size));
  const uint32_t length = r.U32Be();
  if (length == 0 || !r.Has(length)) return failed;
  VByteReader body = r.Sub(length);
  if (body.U8() != want) return failed;
  return body;
}

VString ReadStringAsText(VByteReader& r) {
  const uint32_t n = r.U32Be();
  VByteView v = r.Bytes(n);
  if (r.Failed()) return VString();
  return VString(reinterpret_cast<const char*>(v.data), int(v.size));
}

}  // namespace

// ---- ATTRS ---------------------------------------------------------------------------

void VSftpAttrs::Encode(VByteWriter& w) const {
  // Extended pairs are never sent, so that bit is not written.
  const uint32_t f = flags & ~kAttrExtended;
  w.PutU32Be(f);
  if (f & kAttrSize) w.PutU64Be(size);
  if (f & kAttrUidGid) {
    w.PutU32Be(uid);
    w.PutU32Be(gid);
  }
  if (f & kAttrPermissions) w.PutU32Be(permissions);
  if (f & kAttrTimes) {
    w.PutU32Be(atime);
    w.PutU32Be(mtime);
  }
}

bool VSftpAttrs::Decode(const uint8_t* data, int length, int* consumed) {
  *this = VSftpAttrs();
  if (!data || length < 4) return false;
  VByteReader r(data, size_t(length));
  const uint32_t f = r.U32Be();
  if (f & kAttrSize) size = r.U64Be();
  if (f & kAttrUidGid) {
    uid = r.U32Be();
    gid = r.U32Be();
  }
  if (f & kAttrPermissions) permissions = r.U32Be();
  if (f & kAttrTimes) {
    atime = r.U32Be();
    mtime = r.U32Be();
  }
  if (f & kAttrExtended) {
    const uint32_t count = r.U32Be();
    // Each pair takes at least 8 bytes, so a hostile count ends with the data.
    for (uint32_t i = 0; i < count && r.Ok(); ++i) {
      r.Skip(r.U32Be());
      r.Skip(r.U32Be());
    }
  }
  if (r.Failed()) {
    *this = VSftpAttrs();
    return false;
  }
  flags = f;
  if (consumed) *consumed = int(r.Offset());
  return true;
}

// ---- builders ------------------------------------------------------------------------

VBytes SftpFramePacket(const VBytes& payload) {
  if (payload.Size() == 0 || payload.Size() > VBytes::kMaxSize - 4) return VBytes();
  VBytes out;
  if (!out.Alloc(payload.Size() + 4)) return VBytes();
  StoreU32Be(out.Data(), payload.Size());
  memcpy(out.Data() + 4, payload.Data(), payload.Size());
  return out;
}

VBytes SftpBuildInit(uint32_t version) {
  VByteWriter w;
  w.PutByte(SftpType_Init);
  w.PutU32Be(version);
  return FrameWriter(w);
}

VBytes SftpBuildOpen(uint32_t id, const char* path, uint32_t pflags, const VSftpAttrs& attrs) {
  VByteWriter w;
  w.PutByte(SftpType_Open);
  w.PutU32Be(id);
  PutCString(w, path);
  w.PutU32Be(pflags);
  attrs.Encode(w);
  return FrameWriter(w);
}

VBytes SftpBuildClose(uint32_t id, const VBytes& handle) {
  VByteWriter w;
  w.PutByte(SftpType_Close);
  w.PutU32Be(id);
  PutString(w, handle.Data(), handle.Size());
  return FrameWriter(w);
}

VBytes SftpBuildWrite(uint32_t id, const VBytes& handle, uint64_t offset, const uint8_t* data, int length) {
  if (length < 0 || (length > 0 && !data)) return VBytes();
  // Built framed in one pass: 4 + 1 + 4 + (4 + handle) + 8 + 4 + data.
  const uint64_t total = 25ull + handle.Size() + uint64_t(length);
  if (total > VBytes::kMaxSize) return VBytes();
  VBytes out;
  if (!out.Alloc(uint32_t(total))) return VBytes();
  uint8_t* p = out.Data();
  StoreU32Be(p, uint32_t(total - 4));
  p[4] = SftpType_Write;
  StoreU32Be(p + 5, id);
  StoreU32Be(p + 9, handle.Size());
  p += 13;
  if (handle.Size()) memcpy(p, handle.Data(), handle.Size());
  p += handle.Size();
  StoreU64Be(p, offset);
  StoreU32Be(p + 8, uint32_t(length));
  if (length > 0) memcpy(p + 12, data, size_t(length));
  return out;
}

VBytes SftpBuildPathRequest(uint8_t type, uint32_t id, const char* path) {
  VByteWriter w;
  w.PutByte(type);
  w.PutU32Be(id);
  PutCString(w, path);
  return FrameWriter(w);
}

VBytes SftpBuildRealPath(uint32_t id, const char* path) { return SftpBuildPathRequest(SftpType_RealPath, id, path); }
VBytes SftpBuildStat(uint32_t id, const char* path) { return SftpBuildPathRequest(SftpType_Stat, id, path); }
VBytes SftpBuildLStat(uint32_t id, const char* path) { return SftpBuildPathRequest(SftpType_LStat, id, path); }
VBytes SftpBuildRemove(uint32_t id, const char* path) { return SftpBuildPathRequest(SftpType_Remove, id, path); }

VBytes SftpBuildRename(uint32_t id, const char* from, const char* to) {
  VByteWriter w;
  w.PutByte(SftpType_Rename);
  w.PutU32Be(id);
  PutCString(w, from);
  PutCString(w, to);
  return FrameWriter(w);
}

VBytes SftpBuildPosixRename(uint32_t id, const char* from, const char* to) {
  VByteWriter w;
  w.PutByte(SftpType_Extended);
  w.PutU32Be(id);
  PutCString(w, kSftpPosixRename);
  PutCString(w, from);
  PutCString(w, to);
  return FrameWriter(w);
}

VBytes SftpBuildFSetStat(uint32_t id, const VBytes& handle, const VSftpAttrs& attrs) {
  VByteWriter w;
  w.PutByte(SftpType_FSetStat);
  w.PutU32Be(id);
  PutString(w, handle.Data(), handle.Size());
  attrs.Encode(w);
  return FrameWriter(w);
}

// ---- parsers -------------------------------------------------------------------------

int SftpPacketType(const uint8_t* packet, int size) {
  if (!packet || size < 5) return -1;
  const uint32_t length = LoadU32Be(packet);
  if (length == 0 || uint64_t(length) + 4 > uint64_t(size)) return -1;
  return packet[4];
}

bool SftpParseVersion(const uint8_t* packet, int size, uint32_t* version) {
  VByteReader r = Body(packet, size, SftpType_Version);
  if (!r.Has(4)) return false;
  const uint32_t v = r.U32Be();  // extension pairs after it are ignored
  if (version) *version = v;
  return true;
}

bool SftpVersionHasExtension(const uint8_t* packet, int size, const char* name) {
  VByteReader r = Body(packet, size, SftpType_Version);
  if (!r.Has(4) || !name) return false;
  (void)r.U32Be();
  const size_t nameLength = strlen(name);
  bool found = false;
  while (r.Ok() && r.Remaining() > 0) {
    const uint32_t n = r.U32Be();
    VByteView extension = r.Bytes(n);
    r.Skip(r.U32Be());  // its data
    if (r.Ok() && extension.size == nameLength && memcmp(extension.data, name, nameLength) == 0) found = true;
  }
  return r.Ok() && found;
}

bool SftpParseStatus(const uint8_t* packet, int size, SftpStatus* out) {
  VByteReader r = Body(packet, size, SftpType_Status);
  if (!r.Has(8)) return false;
  SftpStatus s;
  s.id = r.U32Be();
  s.code = r.U32Be();
  // The message is optional in practice (some servers stop after the code).
  if (r.Remaining() > 3) {
    VByteReader m = r;
    VString text = ReadStringAsText(m);
    if (m.Ok()) s.message = text;
  }
  if (out) *out = s;
  return true;
}

bool SftpParseHandle(const uint8_t* packet, int size, uint32_t* id, VBytes* handle) {
  VByteReader r = Body(packet, size, SftpType_Handle);
  if (!r.Has(8)) return false;
  const uint32_t i = r.U32Be();
  const uint32_t n = r.U32Be();
  VByteView v = r.Bytes(n);
  if (r.Failed()) return false;
  if (id) *id = i;
  if (handle) *handle = VBytes(v.data, uint32_t(v.size));
  return true;
}

bool SftpParseName(const uint8_t* packet, int size, uint32_t* id, SftpNameEntry* entries, int maxEntries,
                   int* count) {
  VByteReader r = Body(packet, size, SftpType_Name);
  if (!r.Has(8) || maxEntries < 0) return false;
  const uint32_t i = r.U32Be();
  const uint32_t n = r.U32Be();
  if (n > uint32_t(maxEntries)) return false;
  for (uint32_t k = 0; k < n; ++k) {
    SftpNameEntry e;
    e.filename = ReadStringAsText(r);
    e.longname = ReadStringAsText(r);
    if (r.Failed()) return false;
    VByteView rest = r.Peek(r.Remaining());
    int used = 0;
    if (!e.attrs.Decode(rest.data, int(rest.size), &used)) return false;
    r.Skip(uint64_t(used));
    if (entries) entries[k] = e;
  }
  if (r.Failed()) return false;
  if (id) *id = i;
  if (count) *count = int(n);
  return true;
}

bool SftpParseAttrs(const uint8_t* packet, int size, uint32_t* id, VSftpAttrs* attrs) {
  VByteReader r = Body(packet, size, SftpType_Attrs);
  if (!r.Has(4)) return false;
  const uint32_t i = r.U32Be();
  VByteView rest = r.Peek(r.Remaining());
  VSftpAttrs a;
  if (!a.Decode(rest.data, int(rest.size), nullptr)) return false;
  if (id) *id = i;
  if (attrs) *attrs = a;
  return true;
}

// ---- requests in flight ----------------------------------------------------------------

void VSftpWriteWindow::NoteRoundTrip(int64_t ns) {
  if (ns > 0 && (minRttNs == 0 || ns < minRttNs)) minRttNs = ns;
}

void VSftpWriteWindow::Begin(int leastCount, int mostCount, int64_t nowNs) {
  least = leastCount;
  most = mostCount;
  delivered = 0;
  deliveredNs = nowNs;
  deliveredSentNs = nowNs;
  roundEndDelivered = 0;
  round = 0;
  for (double& r : roundRate) r = 0;
  Recount();
}

VSftpWriteWindow::Sent VSftpWriteWindow::OnSend(int64_t nowNs) const {
  Sent s;
  s.sentNs = nowNs;
  s.deliveredAtSend = delivered;
  s.deliveredNsAtSend = deliveredNs;
  s.firstSentNs = deliveredSentNs;
  return s;
}

void VSftpWriteWindow::OnConfirmed(const Sent& s, int bytes, int64_t nowNs) {
  delivered += bytes;
  if (nowNs <= 0 || s.sentNs <= 0) return;
  deliveredNs = nowNs;
  deliveredSentNs = s.sentNs;
  NoteRoundTrip(nowNs - s.sentNs);
  // A round trip ends with the reply to the first request sent after the
  // previous one ended.
  if (s.deliveredAtSend >= roundEndDelivered) {
    ++round;
    roundEndDelivered = delivered;
    roundRate[round % kRateRounds] = 0;
  }
  // The bytes confirmed since the request was sent, over the longer of the
  // time they took to be confirmed and the time they took to be sent:
  // replies that arrive bunched (read from a buffer after a pause) cannot
  // claim a rate the requests were never sent at.
  const int64_t acked = nowNs - s.deliveredNsAtSend, sentSpan = s.sentNs - s.firstSentNs;
  const int64_t span = acked > sentSpan ? acked : sentSpan;
  if (span > 0) {
    const double rate = double(delivered - s.deliveredAtSend) * 1e9 / double(span);
    double& slot = roundRate[round % kRateRounds];
    if (rate > slot) slot = rate;
  }
  Recount();
}

double VSftpWriteWindow::DeliveryRate() const {
  double best = 0;
  for (double r : roundRate)
    if (r > best) best = r;
  return best;
}

void VSftpWriteWindow::Recount() {
  const double inTransit = DeliveryRate() * double(minRttNs) / 1e9;
  const double want = (inTransit + double(kServerQueueBytes)) / kRequestBytes;
  // Compared as a double first: a rate from a nonsense clock stays in range.
  int n = want >= double(most) ? most : int(want);
  if (n < most && double(n) < want) ++n;
  if (n < least) n = least;
  count = n;
}

// ---- client --------------------------------------------------------------------------

VSftpClient::VSftpClient(VSshClient* client)
    : lastError(0),
      ssh(client),
      nextId(1),
      expectedId(0),
      answeredThrough(0),
      staleFirst(0),
      staleLast(0),
      staleLeft(0),
      expectInit(false),
      serverVersion(0),
      posixRename(false),
      leastInFlight(16),
      maxInFlight(16),
      receiveFill(0),
      packetLength(0) {}

void VSftpClient::SetInFlightRange(int least, int most) {
  auto clamp = [](int n) { return n < 1 ? 1 : n > kMaxInFlightCap ? kMaxInFlightCap : n; };
  leastInFlight = clamp(least);
  maxInFlight = clamp(most);
  if (leastInFlight > maxInFlight) leastInFlight = maxInFlight;
}

bool VSftpClient::Exchange(const VBytes& request, uint32_t timeoutMs) {
  const int64_t t0 = OsMonotonicNs();
  if (!SendPacket(request, timeoutMs) || !ReadPacket(timeoutMs)) return false;
  const int64_t t1 = OsMonotonicNs();
  if (t0 > 0 && t1 > t0) window.NoteRoundTrip(t1 - t0);
  return true;
}

void VSftpClient::NoteChannelFailure() {
  errorMessage = ssh ? ssh->GetLastErrorText() : VString();
  if (errorMessage.IsEmpty()) errorMessage = "connection lost";
}

bool VSftpClient::SendPacket(const VBytes& p, uint32_t timeoutMs) {
  if (!ssh || p.Size() < 5) {
    errorMessage = "request could not be built";
    return false;
  }
  if (p.Data()[4] == SftpType_Init) {
    expectInit = true;
  } else {
    expectInit = false;
    if (p.Size() > 8) expectedId = LoadU32Be(p.Data() + 5);
  }
  if (ssh->WriteChannelData(p.Data(), int(p.Size()), timeoutMs) == int(p.Size())) return true;
  NoteChannelFailure();
  return false;
}

bool VSftpClient::ReadPacket(uint32_t timeoutMs) {
  if (!ssh) {
    errorMessage = "connection lost";
    return false;
  }
  for (;;) {
    if (receiveFill >= 4) {
      const uint32_t length = LoadU32Be(receiveBuffer.Data());
      if (length < 1 || length > kMaxIncomingPacket) {
        errorMessage = "malformed reply";
        return false;
      }
      const int total = int(length) + 4;
      if (receiveFill >= total) {
        packet = VBytes(receiveBuffer.Data(), uint32_t(total));
        packetLength = total;
        if (receiveFill > total) memmove(receiveBuffer.Data(), receiveBuffer.Data() + total, size_t(receiveFill - total));
        receiveFill -= total;
        const uint8_t type = packet.Data()[4];
        if (expectInit) {
          if (type != SftpType_Version) {
            lastError = SftpStatus_BadMessage;
            errorMessage = "malformed reply";
            return false;
          }
          expectInit = false;
          return true;
        }
        if (type == SftpType_Version) {
          lastError = SftpStatus_BadMessage;
          errorMessage = "malformed reply";
          return false;
        }
        if (total < 9) {
          errorMessage = "malformed reply";
          return false;
        }
        const uint32_t id = LoadU32Be(packet.Data() + 5);
        if (id != expectedId) {
          if (staleLeft > 0 && id - staleFirst <= staleLast - staleFirst) {
            // Owed to a request given up on: dropped.
            --staleLeft;
            continue;
          }
          lastError = SftpStatus_BadMessage;
          errorMessage = "reply to another request";
          return false;
        }
        answeredThrough = id;
        return true;
      }
    }
    // Room for 32 KiB more: 64 KiB at first, doubling up to 1 MiB + 64 KiB.
    if (int(receiveBuffer.Size()) - receiveFill < kReadRoom) {
      int size = receiveBuffer.Size() > 0 ? int(receiveBuffer.Size()) : kReceiveStart;
      while (size - receiveFill < kReadRoom && size < kReceiveMax) size *= 2;
      if (size > kReceiveMax) size = kReceiveMax;
      if (size - receiveFill <= 0) {
        errorMessage = "malformed reply";
        return false;
      }
      if (size != int(receiveBuffer.Size())) {
        VBytes grown;
        if (!grown.Alloc(uint32_t(size))) {
          errorMessage = "out of memory";
          return false;
        }
        if (receiveFill > 0) memcpy(grown.Data(), receiveBuffer.Data(), size_t(receiveFill));
        receiveBuffer.Swap(grown);
      }
    }
    const int n = ssh->ReadChannelData(receiveBuffer.Data() + receiveFill, int(receiveBuffer.Size()) - receiveFill,
                                       timeoutMs);
    if (n <= 0) {
      // 0: the server ended the channel.
      if (n == 0) {
        errorMessage = "connection lost";
      } else {
        NoteChannelFailure();
      }
      return false;
    }
    receiveFill += n;
  }
}

void VSftpClient::ParseStatus() {
  SftpStatus s;
  if (SftpParseStatus(packet.Data(), packetLength, &s)) {
    lastError = s.code;
    errorMessage = s.message;
  } else {
    lastError = SftpStatus_BadMessage;
    errorMessage = "malformed reply";
  }
}

bool VSftpClient::WaitStatus(uint32_t timeoutMs) {
  if (!ReadPacket(timeoutMs)) {
    lastError = SftpStatus_ConnectionLost;
    return false;
  }
  if (SftpPacketType(packet.Data(), packetLength) != SftpType_Status) {
    lastError = SftpStatus_BadMessage;
    errorMessage = "malformed reply";
    return false;
  }
  ParseStatus();
  return lastError == SftpStatus_Ok;
}

bool VSftpClient::Init(uint32_t timeoutMs) {
  lastError = 0;
  if (!Exchange(SftpBuildInit(3), timeoutMs)) return false;
  uint32_t version = 0;
  if (!SftpParseVersion(packet.Data(), packetLength, &version)) {
    errorMessage = "malformed reply";
    return false;
  }
  serverVersion = version;
  posixRename = SftpVersionHasExtension(packet.Data(), packetLength, kSftpPosixRename);
  if (version > 2) return true;
  errorMessage = "unsupported version";
  return false;
}

bool VSftpClient::OpenForWrite(const char* path, VBytes* handle, uint32_t timeoutMs, uint32_t permissions) {
  VSftpAttrs attrs;
  attrs.flags = kAttrPermissions;
  attrs.permissions = permissions;
  return Open(path, kSftpOpenWriteFlags, attrs, handle, timeoutMs);
}

bool VSftpClient::Open(const char* path, uint32_t pflags, const VSftpAttrs& attrs, VBytes* handle,
                       uint32_t timeoutMs) {
  if (!Exchange(SftpBuildOpen(nextId++, path, pflags, attrs), timeoutMs)) return false;
  if (SftpPacketType(packet.Data(), packetLength) == SftpType_Handle) {
    VBytes h;
    if (!SftpParseHandle(packet.Data(), packetLength, nullptr, &h)) {
      errorMessage = "malformed reply";
      return false;
    }
    if (handle) *handle = h;
    lastError = 0;
    return true;
  }
  ParseStatus();
  return false;
}

bool VSftpClient::RealPath(const char* path, VString* out, uint32_t timeoutMs) {
  if (!Exchange(SftpBuildRealPath(nextId++, path), timeoutMs)) return false;
  const int type = SftpPacketType(packet.Data(), packetLength);
  if (type == SftpType_Status) {
    ParseStatus();
    return false;
  }
  SftpNameEntry entry;
  int count = 0;
  if (type != SftpType_Name || !SftpParseName(packet.Data(), packetLength, nullptr, &entry, 1, &count) ||
      count < 1) {
    errorMessage = "malformed reply";
    return false;
  }
  if (out) *out = entry.filename;
  lastError = 0;
  return true;
}

bool VSftpClient::Stat(const char* path, VSftpAttrs* out, uint32_t timeoutMs) {
  return StatRequest(SftpBuildStat(nextId++, path), out, timeoutMs);
}

bool VSftpClient::LStat(const char* path, VSftpAttrs* out, uint32_t timeoutMs) {
  return StatRequest(SftpBuildLStat(nextId++, path), out, timeoutMs);
}

bool VSftpClient::StatRequest(const VBytes& request, VSftpAttrs* out, uint32_t timeoutMs) {
  if (!Exchange(request, timeoutMs)) return false;
  return TakeAttrsReply(out);
}

bool VSftpClient::TakeAttrsReply(VSftpAttrs* out) {
  const int type = SftpPacketType(packet.Data(), packetLength);
  if (type == SftpType_Status) {
    ParseStatus();
    return false;
  }
  VSftpAttrs attrs;
  if (type != SftpType_Attrs || !SftpParseAttrs(packet.Data(), packetLength, nullptr, &attrs)) {
    errorMessage = "malformed reply";
    return false;
  }
  if (out) *out = attrs;
  lastError = 0;
  return true;
}

bool VSftpClient::Close(const VBytes& handle, uint32_t timeoutMs) {
  if (!SendPacket(SftpBuildClose(nextId++, handle), timeoutMs)) return false;
  return WaitStatus(timeoutMs);
}

bool VSftpClient::CloseThenLStat(const VBytes& handle, const char* path, VSftpAttrs* attrs, bool* described,
                                 uint32_t timeoutMs) {
  *described = false;
  const uint32_t closeId = nextId++;
  if (!SendPacket(SftpBuildClose(closeId, handle), timeoutMs)) return false;
  const uint32_t statId = nextId++;
  const bool statSent = SendPacket(SftpBuildLStat(statId, path), timeoutMs);
  expectedId = closeId;
  if (!WaitStatus(timeoutMs)) {
    if (statSent) AbandonPending();
    return false;
  }
  if (!statSent) {
    // The CLOSE went through; the check could not be asked.
    lastError = 0;
    return true;
  }
  expectedId = statId;
  lastError = 0;
  if (!ReadPacket(timeoutMs)) return true;
  *described = TakeAttrsReply(attrs);
  return true;
}

bool VSftpClient::Remove(const char* path, uint32_t timeoutMs) {
  if (!SendPacket(SftpBuildRemove(nextId++, path), timeoutMs)) return false;
  return WaitStatus(timeoutMs);
}

bool VSftpClient::Rename(const char* from, const char* to, uint32_t timeoutMs) {
  if (!SendPacket(SftpBuildRename(nextId++, from, to), timeoutMs)) return false;
  return WaitStatus(timeoutMs);
}

bool VSftpClient::PosixRename(const char* from, const char* to, uint32_t timeoutMs) {
  if (!posixRename) {
    lastError = SftpStatus_OpUnsupported;
    errorMessage = "posix-rename not offered";
    return false;
  }
  if (!SendPacket(SftpBuildPosixRename(nextId++, from, to), timeoutMs)) return false;
  return WaitStatus(timeoutMs);
}

bool VSftpClient::FSetStat(const VBytes& handle, const VSftpAttrs& attrs, uint32_t timeoutMs) {
  if (!SendPacket(SftpBuildFSetStat(nextId++, handle, attrs), timeoutMs)) return false;
  return WaitStatus(timeoutMs);
}

void VSftpClient::AbandonPending() {
  const uint32_t last = nextId - 1;
  if (last == answeredThrough) return;
  const uint32_t owed = last - answeredThrough;
  if (staleLeft > 0) {
    // Replies owed from an earlier abandonment stay expected.
    staleLeft += int(owed);
  } else {
    staleFirst = answeredThrough + 1;
    staleLeft = int(owed);
  }
  staleLast = last;
  answeredThrough = last;
}

bool VSftpClient::SendWrite(uint32_t id, const VBytes& handle, uint64_t offset, const uint8_t* data, int length,
                            uint32_t timeoutMs) {
  // The head (kWriteHeadBytes with the handle), then the data.
  constexpr int kHeadFixed = kWriteHeadBytes;
  constexpr int kHeadRoom = kHeadFixed + 256;
  if (!ssh || length < 0 || (length > 0 && !data) || handle.Size() > uint32_t(kHeadRoom - kHeadFixed)) {
    // A handle longer than any server hands out: the joined form.
    return SendPacket(SftpBuildWrite(id, handle, offset, data, length), timeoutMs);
  }
  uint8_t head[kHeadRoom];
  const int headLength = kHeadFixed + int(handle.Size());
  StoreU32Be(head, uint32_t(headLength - 4 + length));
  head[4] = SftpType_Write;
  StoreU32Be(head + 5, id);
  StoreU32Be(head + 9, handle.Size());
  if (handle.Size()) memcpy(head + 13, handle.Data(), handle.Size());
  StoreU64Be(head + 13 + handle.Size(), offset);
  StoreU32Be(head + 21 + handle.Size(), uint32_t(length));
  expectInit = false;
  expectedId = id;
  if (ssh->WriteChannelData2(head, headLength, data, length, timeoutMs) == headLength + length) return true;
  NoteChannelFailure();
  return false;
}

namespace {

const uint8_t* MemorySource(void* user, int64_t at, int) { return static_cast<const uint8_t*>(user) + at; }

}  // namespace

bool VSftpClient::Write(const VBytes& handle, uint64_t offset, const uint8_t* data, int64_t length,
                        uint32_t timeoutMs, SftpWriteProgress progress, void* progressUser) {
  if (length < 0 || (length > 0 && !data)) return false;
  return WriteFrom(handle, offset, length, &MemorySource, const_cast<uint8_t*>(data), timeoutMs, progress,
                   progressUser);
}

bool VSftpClient::WriteFrom(const VBytes& handle, uint64_t offset, int64_t length, SftpWriteSource source,
                            void* sourceUser, uint32_t timeoutMs, SftpWriteProgress progress, void* progressUser) {
  if (length < 0 || (length > 0 && !source) || !ssh) return false;
  writeStats = SftpWriteStats();
  if (length == 0) {
    lastError = 0;
    return true;
  }
  // One clock read per reply: the requests issued after it are stamped
  // with it too.
  int64_t nowNs = OsMonotonicNs();
  // No more requests than the channel window holds whole (63 of the 2 MiB
  // OpenSSH grants): the one past it would wait half-sent for a
  // WINDOW_ADJUST, and over a long link such waits held uploads up by
  // 0.3 to 0.7 s. Never fewer than the least count, though.
  const int64_t requestBytes = kWriteHeadBytes + int64_t(handle.Size()) + kWriteChunk;
  const int64_t whole = int64_t(ssh->GetRemoteWindow()) / requestBytes;
  int most = maxInFlight;
  if (whole < most) most = whole > leastInFlight ? int(whole) : leastInFlight;
  window.Begin(leastInFlight, most, nowNs);
  writeStats.leastWindow = writeStats.mostWindow = window.Count();
  int64_t inFlightSum = 0;
  int waits = 0;
  uint32_t ring[kMaxInFlightCap];
  int pieces[kMaxInFlightCap];
  VSftpWriteWindow::Sent sent[kMaxInFlightCap];
  int head = 0, outstanding = 0;
  int64_t issued = 0, confirmed = 0;
  bool failed = false, stopped = false, starved = false;
  uint32_t failCode = 0;
  VString failMessage;
  // The requests issued between two replies leave in one write.
  ssh->BeginWriteBatch();
  for (;;) {
    while (!failed && !stopped && issued < length && outstanding < window.Count()) {
      const int piece = int(length - issued < kWriteChunk ? length - issued : kWriteChunk);
      const uint8_t* bytes = source(sourceUser, issued, piece);
      if (!bytes) {
        starved = stopped = true;
        break;
      }
      const uint32_t id = nextId++;
      if (!SendWrite(id, handle, offset + uint64_t(issued), bytes, piece, timeoutMs)) {
        (void)ssh->EndWriteBatch();  // the send has failed already
        lastError = SftpStatus_ConnectionLost;
        return false;
      }
      const int slot = (head + outstanding) % kMaxInFlightCap;
      ring[slot] = id;
      pieces[slot] = piece;
      sent[slot] = window.OnSend(nowNs);
      ++outstanding;
      ++writeStats.requests;
      issued += piece;
    }
    if (outstanding == 0) break;
    if (outstanding > writeStats.mostInFlight) writeStats.mostInFlight = outstanding;
    inFlightSum += outstanding;
    ++waits;
    expectedId = ring[head];
    expectInit = false;
    const int piece = pieces[head];
    const VSftpWriteWindow::Sent sentAs = sent[head];
    head = (head + 1) % kMaxInFlightCap;
    --outstanding;
    const bool ok = WaitStatus(timeoutMs);
    nowNs = OsMonotonicNs();
    if (ok) {
      confirmed += piece;
      window.OnConfirmed(sentAs, piece, nowNs);
      if (window.Count() < writeStats.leastWindow) writeStats.leastWindow = window.Count();
      if (window.Count() > writeStats.mostWindow) writeStats.mostWindow = window.Count();
      if (progress && !failed && !stopped && !progress(progressUser, confirmed)) stopped = true;
    } else {
      if (!failed) {
        failed = true;
        failCode = lastError;
        failMessage = errorMessage;
      }
      if (lastError == SftpStatus_BadMessage || lastError == SftpStatus_ConnectionLost) break;
    }
  }
  // Every wait for a status wrote the batch out: this only closes it.
  (void)ssh->EndWriteBatch();
  writeStats.lastWindow = window.Count();
  writeStats.meanInFlight = waits ? double(inFlightSum) / waits : 0;
  writeStats.shortestRoundTripNs = window.ShortestRoundTripNs();
  writeStats.deliveryRate = window.DeliveryRate();
  if (!failed && stopped) {
    lastError = 0;
    errorMessage = starved ? "local read failed" : "cancelled";
    return false;
  }
  if (!failed) {
    lastError = 0;
    return true;
  }
  lastError = failCode;
  errorMessage = failMessage;
  return false;
}

}  // namespace velmo
