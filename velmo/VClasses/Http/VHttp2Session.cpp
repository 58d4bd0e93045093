// VHttp2Session: frame parsing and checking, stream states, flow control,
// header blocks over HPACK, and the frame builders.
#include "VHttp2Session.h"

#include <new>
#include <stdlib.h>
#include <string.h>

#include "VByteReader.h"

namespace velmo {

namespace {

const char kClientPreface[] = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";  // RFC 9113 section 3.4
constexpr int64_t kMaxWindow = 0x7FFFFFFF;

void WipeFree(uint8_t* p, size_t n) {
  if (!p) return;
  volatile uint8_t* v = p;
  for (size_t i = 0; i < n; ++i) v[i] = 0;
  free(p);
}

}  // namespace

// ---- Frame builders ----

VBytes Http2BuildFrame(uint8_t type, uint8_t flags, int32_t streamId, const uint8_t* payload, uint32_t length) {
  if (length > 16777215u || streamId < 0 || (length && !payload)) return VBytes();
  VBytes frame;
  if (!frame.Alloc(9 + length)) return VBytes();
  uint8_t* p = frame.Data();
  p[0] = uint8_t(length >> 16);
  p[1] = uint8_t(length >> 8);
  p[2] = uint8_t(length);
  p[3] = type;
  p[4] = flags;
  StoreU32Be(p + 5, uint32_t(streamId) & 0x7FFFFFFFu);
  if (length) memcpy(p + 9, payload, length);
  return frame;
}

VBytes Http2BuildGoAway(int32_t lastStreamId, int32_t errorCode, const uint8_t* debug, uint32_t debugLength) {
  if (debugLength > 16777207u || lastStreamId < 0 || (debugLength && !debug)) return VBytes();
  VBytes frame;
  if (!frame.Alloc(17 + debugLength)) return VBytes();
  uint8_t* p = frame.Data();
  uint32_t length = 8 + debugLength;
  p[0] = uint8_t(length >> 16);
  p[1] = uint8_t(length >> 8);
  p[2] = uint8_t(length);
  p[3] = Http2Frame_GoAway;
  p[4] = 0;
  StoreU32Be(p + 5, 0);
  StoreU32Be(p + 9, uint32_t(lastStreamId) & 0x7FFFFFFFu);
  StoreU32Be(p + 13, uint32_t(errorCode));
  if (debugLength) memcpy(p + 17, debug, debugLength);
  return frame;
}

VBytes Http2BuildPing(const uint8_t data[8], uint8_t flags) {
  if (!data) return VBytes();
  return Http2BuildFrame(Http2Frame_Ping, flags, 0, data, 8);
}

VBytes Http2BuildRstStream(int32_t streamId, int32_t errorCode) {
  if (streamId <= 0) return VBytes();
  uint8_t payload[4];
  StoreU32Be(payload, uint32_t(errorCode));
  return Http2BuildFrame(Http2Frame_RstStream, 0, streamId, payload, 4);
}

VBytes Http2BuildSettings(const uint32_t* entries, uint32_t count, bool ack) {
  if (ack) return Http2BuildFrame(Http2Frame_Settings, kHttp2FlagAck, 0, nullptr, 0);
  if (count > 2796202u || (count && !entries)) return VBytes();  // 6 * count must fit 24 bits
  uint32_t length = count * 6;
  uint8_t* payload = length ? static_cast<uint8_t*>(malloc(length)) : nullptr;
  if (length && !payload) return VBytes();
  for (uint32_t i = 0; i < count; ++i) {
    StoreU16Be(payload + i * 6, uint16_t(entries[2 * i]));
    StoreU32Be(payload + i * 6 + 2, entries[2 * i + 1]);
  }
  VBytes frame = Http2BuildFrame(Http2Frame_Settings, 0, 0, payload, length);
  free(payload);
  return frame;
}

VBytes Http2BuildWindowUpdate(int32_t streamId, uint32_t increment) {
  if (streamId < 0) return VBytes();
  uint8_t payload[4];
  StoreU32Be(payload, increment & 0x7FFFFFFFu);
  return Http2BuildFrame(Http2Frame_WindowUpdate, 0, streamId, payload, 4);
}

VBytes Http2BuildContinuation(int32_t streamId, const uint8_t* fragment, uint32_t length, bool endHeaders) {
  if (streamId <= 0) return VBytes();
  return Http2BuildFrame(Http2Frame_Continuation, endHeaders ? kHttp2FlagEndHeaders : 0, streamId, fragment, length);
}

// ---- Session ----

VHttp2Session::VHttp2Session() {}

VHttp2Session::~VHttp2Session() {
  free(m_in);
  WipeFree(m_block, m_blockCapacity);
  delete[] m_out;
  while (m_eventHead) {
    VHttp2Event* e = m_eventHead;
    m_eventHead = e->next;
    delete e;
  }
  while (m_spareEvents) {
    VHttp2Event* e = m_spareEvents;
    m_spareEvents = e->next;
    delete e;
  }
}

VHttp2Event* VHttp2Session::NewEvent() {
  VHttp2Event* e = m_spareEvents;
  if (e) {
    m_spareEvents = e->next;
    --m_spareCount;
    e->next = nullptr;
    return e;
  }
  return new (std::nothrow) VHttp2Event;
}

void VHttp2Session::StartClient() {
  isClient = true;
  nextStreamId = 1;
  PushOutput(VBytes(kClientPreface, 24));
  SendSettings();
  prefaceDone = true;
}

void VHttp2Session::SendSettings() {
  // Only the window and the stream limit are announced; the header table,
  // push and frame size stay at the defaults of RFC 9113 section 6.5.2.
  const uint32_t entries[] = {Http2Setting_InitialWindowSize, 65535, Http2Setting_MaxConcurrentStreams, 16};
  PushOutput(Http2BuildSettings(entries, 2, false));
}

void VHttp2Session::PushOutput(VBytes frame) {
  if (frame.IsEmpty()) return;
  if (!m_out) {
    m_out = new (std::nothrow) VBytes[kHttp2MaxQueuedFrames];
    if (!m_out) {
      closed = true;
      return;
    }
  }
  if (m_outCount >= kHttp2MaxQueuedFrames) {
    // A peer that makes us answer faster than we can send (PING or SETTINGS
    // floods) loses the connection.
    closed = true;
    return;
  }
  m_out[(m_outHead + m_outCount) % kHttp2MaxQueuedFrames] = static_cast<VBytes&&>(frame);
  ++m_outCount;
}

VBytes VHttp2Session::TakeOutput() {
  if (!m_outCount) return VBytes();
  VBytes frame;
  frame.Swap(m_out[m_outHead]);
  m_outHead = (m_outHead + 1) % kHttp2MaxQueuedFrames;
  --m_outCount;
  return frame;
}

VHttp2Event* VHttp2Session::PushEvent(int32_t kind, int32_t streamId, bool endStream, int32_t code) {
  VHttp2Event* e = NewEvent();
  if (!e) return nullptr;
  e->headerCount = 0;
  e->kind = kind;
  e->streamId = streamId;
  e->endStream = endStream;
  e->code = code;
  if (m_eventTail)
    m_eventTail->next = e;
  else
    m_eventHead = e;
  m_eventTail = e;
  ++m_eventCount;
  return e;
}

bool VHttp2Session::PopEvent(VHttp2Event& out) {
  VHttp2Event* e = m_eventHead;
  if (!e) return false;
  m_eventHead = e->next;
  if (!m_eventHead) m_eventTail = nullptr;
  --m_eventCount;
  out.kind = e->kind;
  out.streamId = e->streamId;
  out.data.Swap(e->data);
  out.headerCount = e->headerCount;
  for (int i = 0; i < e->headerCount; ++i) {
    out.headers[i].name.Swap(e->headers[i].name);
    out.headers[i].value.Swap(e->headers[i].value);
    out.headers[i].neverIndexed = e->headers[i].neverIndexed;
  }
  out.endStream = e->endStream;
  out.code = e->code;
  out.next = nullptr;
  // e now holds what out held before: released, then kept for reuse.
  e->data.Clear();
  for (int i = 0; i < e->headerCount; ++i) {
    e->headers[i].name.Release();
    e->headers[i].value.Release();
  }
  e->headerCount = 0;
  constexpr int kSpareEvents = 8;
  if (m_spareCount < kSpareEvents) {
    e->next = m_spareEvents;
    m_spareEvents = e;
    ++m_spareCount;
  } else {
    delete e;
  }
  return true;
}

int VHttp2Session::ActiveStreamCount() const {
  int n = 0;
  for (const VHttp2StreamSlot& s : streams)
    if (s.inUse && s.state != Http2Stream_Closed) ++n;
  return n;
}

const VHttp2StreamSlot* VHttp2Session::FindSlot(int32_t streamId) const {
  for (const VHttp2StreamSlot& s : streams)
    if (s.inUse && s.streamId == streamId) return &s;
  return nullptr;
}

VHttp2StreamSlot* VHttp2Session::Slot(int32_t streamId) {
  for (VHttp2StreamSlot& s : streams)
    if (s.inUse && s.streamId == streamId) return &s;
  return nullptr;
}

VHttp2StreamSlot* VHttp2Session::OpenSlot(int32_t streamId) {
  VHttp2StreamSlot* slot = nullptr;
  for (VHttp2StreamSlot& s : streams)
    if (!s.inUse) {
      slot = &s;
      break;
    }
  if (!slot)
    for (VHttp2StreamSlot& s : streams)
      if (s.state == Http2Stream_Closed) {
        slot = &s;
        break;
      }
  if (!slot) return nullptr;
  slot->streamId = streamId;
  slot->state = Http2Stream_Idle;
  slot->sendWindow = peerInitialWindow;
  slot->recvWindow = 65535;
  slot->inUse = true;
  slot->resetByUs = false;
  return slot;
}

void VHttp2Session::SendGoAway(int32_t errorCode, const char* debugText) {
  // The first GOAWAY carries the reason; later failures add nothing.
  if (m_goAwaySent) {
    closed = true;
    return;
  }
  int32_t last = 0;
  for (const VHttp2StreamSlot& s : streams)
    if (s.inUse && s.streamId > last) last = s.streamId;
  uint32_t n = debugText ? uint32_t(strlen(debugText)) : 0;
  PushOutput(Http2BuildGoAway(last, errorCode, reinterpret_cast<const uint8_t*>(debugText), n));
  m_goAwaySent = true;
  closed = true;
}

void VHttp2Session::ConnectionError(int32_t code, const char* text) { SendGoAway(code, text); }

void VHttp2Session::SendRstStream(int32_t streamId, int32_t errorCode) {
  if (streamId <= 0) return;
  PushOutput(Http2BuildRstStream(streamId, errorCode));
  if (VHttp2StreamSlot* s = Slot(streamId)) {
    s->state = Http2Stream_Closed;
    s->resetByUs = true;
  }
}

void VHttp2Session::ResetBlock() {
  m_blockStream = 0;
  m_blockKind = 0;
  m_blockPromised = 0;
  m_blockLength = 0;
  m_blockContinuations = 0;
  m_blockEndStream = false;
  m_blockOverflow = false;
  m_blockClosesStream = false;
  m_blockDiscard = false;
}

// ---- Input ----

bool VHttp2Session::Feed(const uint8_t* bytes, size_t n) {
  if (closed) return false;
  if (n == 0) return true;
  if (!bytes) return false;
  size_t buffered = m_inLength - m_inOffset;
  if (n > kHttp2MaxInput || buffered + n > kHttp2MaxInput) {
    ConnectionError(Http2Error_FlowControl, "input buffer limit");
    return false;
  }
  if (m_inCapacity - m_inLength < n) {
    if (m_inCapacity >= buffered + n) {
      memmove(m_in, m_in + m_inOffset, buffered);
    } else {
      size_t cap = m_inCapacity ? m_inCapacity : 1024;
      while (cap < buffered + n) cap *= 2;
      uint8_t* grown = static_cast<uint8_t*>(malloc(cap));
      if (!grown) return false;
      if (buffered) memcpy(grown, m_in + m_inOffset, buffered);
      free(m_in);
      m_in = grown;
      m_inCapacity = cap;
    }
    m_inLength = buffered;
    m_inOffset = 0;
  }
  memcpy(m_in + m_inLength, bytes, n);
  m_inLength += n;

  if (!isClient && !prefaceDone) {
    if (m_inLength - m_inOffset < 24) return true;
    if (memcmp(m_in + m_inOffset, kClientPreface, 24) != 0) return false;
    SendSettings();
    prefaceDone = true;
    m_inOffset += 24;
  }

  while (m_inLength - m_inOffset > 8) {
    VByteReader r(m_in + m_inOffset, m_inLength - m_inOffset);
    uint32_t length = r.U24Be();
    uint8_t type = r.U8();
    uint8_t flags = r.U8();
    int32_t streamId = int32_t(r.U32Be() & 0x7FFFFFFFu);
    if (length > kHttp2DefaultFrameSize) {  // we announce no larger SETTINGS_MAX_FRAME_SIZE
      ConnectionError(Http2Error_FrameSize, "frame larger than 16384 bytes");
      return false;
    }
    if (!r.Has(length)) break;
    const uint8_t* payload = r.Ptr(length);
    if (!HandleFrame(type, flags, streamId, payload, length)) return false;
    m_inOffset += 9 + length;
  }
  if (m_inOffset == m_inLength) m_inOffset = m_inLength = 0;
  return true;
}

bool VHttp2Session::HandleFrame(uint8_t type, uint8_t flags, int32_t streamId, const uint8_t* payload,
                                uint32_t length) {
  if (m_blockStream && (type != Http2Frame_Continuation || streamId != m_blockStream)) return false;
  switch (type) {
    case Http2Frame_Data:
      return HandleData(flags, streamId, payload, length);
    case Http2Frame_Headers:
      return HandleHeaders(flags, streamId, payload, length);
    case Http2Frame_Priority: {
      if (streamId == 0 || length != 5) return false;
      return int32_t(LoadU32Be(payload) & 0x7FFFFFFFu) != streamId;
    }
    case Http2Frame_RstStream: {
      if (streamId == 0 || length != 4) return false;
      if (++rstCount > kHttp2MaxRstStreams) {
        ConnectionError(Http2Error_EnhanceYourCalm, "rapid RST_STREAM flood");
        return false;
      }
      VHttp2StreamSlot* s = Slot(streamId);
      if (s) {
        bool wasClosed = s->state == Http2Stream_Closed;
        s->state = Http2Stream_Closed;
        if (!wasClosed || !s->resetByUs) PushEvent(Http2Event_StreamClosed, streamId, false, int32_t(LoadU32Be(payload)));
      }
      return true;
    }
    case Http2Frame_Settings:
      return HandleSettings(flags, streamId, payload, length);
    case Http2Frame_PushPromise:
      return HandlePushPromise(flags, streamId, payload, length);
    case Http2Frame_Ping: {
      if (streamId != 0 || length != 8) return false;
      if (!(flags & kHttp2FlagAck)) PushOutput(Http2BuildPing(payload, kHttp2FlagAck));
      return true;
    }
    case Http2Frame_GoAway: {
      if (streamId != 0 || length < 8) return false;
      PushEvent(Http2Event_GoAway, int32_t(LoadU32Be(payload) & 0x7FFFFFFFu), false, int32_t(LoadU32Be(payload + 4)));
      closed = true;
      return true;
    }
    case Http2Frame_WindowUpdate:
      return HandleWindowUpdate(streamId, payload, length);
    case Http2Frame_Continuation:
      return HandleContinuation(flags, streamId, payload, length);
    default:
      return true;  // unknown types are ignored (RFC 9113 section 5.5)
  }
}

void VHttp2Session::ReplenishWindows(VHttp2StreamSlot* slot) {
  if (recvWindow <= 32767) {
    PushOutput(Http2BuildWindowUpdate(0, uint32_t(65535 - recvWindow)));
    recvWindow = 65535;
  }
  if (slot && slot->state != Http2Stream_HalfClosedRemote && slot->state != Http2Stream_Closed &&
      slot->recvWindow <= 32767) {
    PushOutput(Http2BuildWindowUpdate(slot->streamId, uint32_t(65535 - slot->recvWindow)));
    slot->recvWindow = 65535;
  }
}

bool VHttp2Session::HandleData(uint8_t flags, int32_t streamId, const uint8_t* payload, uint32_t length) {
  if (streamId == 0) return false;
  VHttp2StreamSlot* s = Slot(streamId);
  if (!s) return false;
  VByteReader r(payload, length);
  uint32_t pad = 0;
  if (flags & kHttp2FlagPadded) {
    pad = r.U8();
    if (r.Failed() || pad >= length) return false;  // RFC 9113 section 6.1
  }
  uint32_t dataLength = uint32_t(r.Remaining()) - pad;
  const uint8_t* data = r.Ptr(dataLength);
  if (s->state == Http2Stream_Idle) {
    ConnectionError(Http2Error_Protocol, "DATA on idle stream");
    return false;
  }
  if (s->state == Http2Stream_HalfClosedRemote) {
    SendRstStream(streamId, Http2Error_StreamClosed);
    return false;
  }
  if (s->state == Http2Stream_Closed) {
    // Frames in flight on a stream we closed still count against the
    // connection window (RFC 9113 section 6.9); without this the peer's
    // window would shrink for good.
    if (int64_t(length) > recvWindow) return false;
    recvWindow -= length;
    ReplenishWindows(nullptr);
    return true;
  }
  if (int64_t(length) > recvWindow || int64_t(length) > s->recvWindow) return false;
  recvWindow -= length;
  s->recvWindow -= length;
  bool end = (flags & kHttp2FlagEndStream) != 0;
  VHttp2Event* e = PushEvent(Http2Event_Data, streamId, end, 0);
  if (!e) return false;
  if (dataLength) {
    e->data = VBytes(data, dataLength);
    if (e->data.IsEmpty()) return false;
  }
  if (end) {
    if (s->state == Http2Stream_HalfClosedLocal) {
      s->state = Http2Stream_Closed;
      PushEvent(Http2Event_StreamClosed, streamId, false, 0);
    } else {
      s->state = Http2Stream_HalfClosedRemote;
    }
  }
  ReplenishWindows(s);
  return true;
}

bool VHttp2Session::DecodeBlockEvent(int32_t kind, int32_t streamId, const uint8_t* block, size_t length,
                                     bool endStream, int32_t code, bool discard) {
  VHttp2Event* e = new (std::nothrow) VHttp2Event;
  if (!e) return false;
  int count = 0;
  bool ok = HpackDecodeBlock(decoderTable, block, length, e->headers, kHttp2MaxFields, &count);
  if (!ok || discard) {
    for (int i = 0; i < count; ++i) {
      e->headers[i].name.Release();
      e->headers[i].value.Release();
    }
    e->headerCount = 0;
    e->next = m_spareEvents;  // back to the spares
    m_spareEvents = e;
    ++m_spareCount;
    return ok;
  }
  e->kind = kind;
  e->streamId = streamId;
  e->headerCount = count;
  e->endStream = endStream;
  e->code = code;
  if (m_eventTail)
    m_eventTail->next = e;
  else
    m_eventHead = e;
  m_eventTail = e;
  ++m_eventCount;
  return true;
}

bool VHttp2Session::HandleHeaders(uint8_t flags, int32_t streamId, const uint8_t* payload, uint32_t length) {
  if (streamId == 0) return false;
  VByteReader r(payload, length);
  uint32_t pad = 0;
  if (flags & kHttp2FlagPadded) {
    pad = r.U8();
    if (r.Failed()) return false;
  }
  if (flags & kHttp2FlagPriority) {
    uint32_t dependency = r.U32Be() & 0x7FFFFFFFu;
    (void)r.U8();  // weight: priorities are not used
    if (r.Failed() || int32_t(dependency) == streamId) return false;
  }
  if (pad > r.Remaining()) return false;
  uint32_t fragmentLength = uint32_t(r.Remaining()) - pad;
  const uint8_t* fragment = r.Ptr(fragmentLength);
  VHttp2StreamSlot* s = Slot(streamId);
  if (!s) s = OpenSlot(streamId);
  if (!s) return false;
  bool end = (flags & kHttp2FlagEndStream) != 0;
  bool discard = false;
  bool closes = false;
  if (s->state == Http2Stream_Closed && s->resetByUs) {
    discard = true;  // in flight when we reset it: decode for HPACK, drop
  } else if (s->state == Http2Stream_HalfClosedRemote || s->state == Http2Stream_Closed) {
    ConnectionError(Http2Error_StreamClosed, "HEADERS on closed stream");
    return false;
  } else {
    if (s->state == Http2Stream_Idle) s->state = Http2Stream_Open;
    if (end) {
      if (s->state == Http2Stream_HalfClosedLocal) {
        s->state = Http2Stream_Closed;
        closes = true;
      } else {
        s->state = Http2Stream_HalfClosedRemote;
      }
    }
  }
  if (flags & kHttp2FlagEndHeaders) {
    if (!DecodeBlockEvent(Http2Event_Headers, streamId, fragment, fragmentLength, end, 0, discard)) return false;
    if (closes) PushEvent(Http2Event_StreamClosed, streamId, false, 0);
    return true;
  }
  if (fragmentLength > kHttp2MaxHeaderBlock) return false;
  if (m_blockCapacity < fragmentLength || !m_block) {
    size_t cap = fragmentLength < 1024 ? 1024 : fragmentLength;
    uint8_t* b = static_cast<uint8_t*>(malloc(cap));
    if (!b) return false;
    WipeFree(m_block, m_blockCapacity);
    m_block = b;
    m_blockCapacity = cap;
  }
  ResetBlock();
  if (fragmentLength) memcpy(m_block, fragment, fragmentLength);
  m_blockLength = fragmentLength;
  m_blockStream = streamId;
  m_blockKind = Http2Event_Headers;
  m_blockEndStream = end;
  m_blockClosesStream = closes;
  m_blockDiscard = discard;
  return true;
}

bool VHttp2Session::HandlePushPromise(uint8_t flags, int32_t streamId, const uint8_t* payload, uint32_t length) {
  if (streamId == 0) return false;
  VByteReader r(payload, length);
  uint32_t pad = 0;
  if (flags & kHttp2FlagPadded) {
    pad = r.U8();
    if (r.Failed()) return false;
  }
  int32_t promised = int32_t(r.U32Be() & 0x7FFFFFFFu);
  if (r.Failed() || promised == 0 || (promised & 1)) return false;
  if (pad > r.Remaining()) return false;
  uint32_t fragmentLength = uint32_t(r.Remaining()) - pad;
  const uint8_t* fragment = r.Ptr(fragmentLength);
  VHttp2StreamSlot* p = Slot(promised);
  if (!p) p = OpenSlot(promised);
  if (!p) return false;
  p->state = Http2Stream_HalfClosedLocal;
  if (flags & kHttp2FlagEndHeaders)
    return DecodeBlockEvent(Http2Event_PushPromise, streamId, fragment, fragmentLength, false, promised, false);
  if (fragmentLength > kHttp2MaxHeaderBlock) return false;
  ResetBlock();
  if (m_blockCapacity < fragmentLength || !m_block) {
    size_t cap = fragmentLength < 1024 ? 1024 : fragmentLength;
    uint8_t* b = static_cast<uint8_t*>(malloc(cap));
    if (b) {
      WipeFree(m_block, m_blockCapacity);
      m_block = b;
      m_blockCapacity = cap;
    } else {
      m_blockOverflow = true;
    }
  }
  if (!m_blockOverflow && fragmentLength) memcpy(m_block, fragment, fragmentLength);
  m_blockLength = m_blockOverflow ? 0 : fragmentLength;
  m_blockStream = streamId;
  m_blockKind = Http2Event_PushPromise;
  m_blockPromised = promised;
  return true;
}

bool VHttp2Session::HandleContinuation(uint8_t flags, int32_t streamId, const uint8_t* payload, uint32_t length) {
  if (!m_blockStream || streamId != m_blockStream) return false;
  if (++m_blockContinuations > kHttp2MaxContinuations) {
    ConnectionError(Http2Error_EnhanceYourCalm, "excessive CONTINUATION frames");
    return false;
  }
  if (m_blockLength + length > kHttp2MaxHeaderBlock) return false;
  if (!m_blockOverflow && length) {
    if (m_blockCapacity - m_blockLength < length) {
      size_t cap = m_blockCapacity ? m_blockCapacity : 1024;
      while (cap < m_blockLength + length) cap *= 2;
      uint8_t* b = static_cast<uint8_t*>(malloc(cap));
      if (!b) {
        m_blockOverflow = true;
      } else {
        if (m_blockLength) memcpy(b, m_block, m_blockLength);
        WipeFree(m_block, m_blockCapacity);
        m_block = b;
        m_blockCapacity = cap;
      }
    }
    if (!m_blockOverflow) {
      memcpy(m_block + m_blockLength, payload, length);
      m_blockLength += length;
    }
  }
  if (!(flags & kHttp2FlagEndHeaders)) return true;
  if (m_blockOverflow) return false;
  int32_t kind = m_blockKind;
  int32_t stream = m_blockStream;
  int32_t promised = m_blockPromised;
  bool end = m_blockEndStream;
  bool closes = m_blockClosesStream;
  bool discard = m_blockDiscard;
  size_t blockLength = m_blockLength;
  ResetBlock();
  if (!DecodeBlockEvent(kind, stream, m_block, blockLength, end, kind == Http2Event_PushPromise ? promised : 0,
                        discard))
    return false;
  if (closes) PushEvent(Http2Event_StreamClosed, stream, false, 0);
  return true;
}

bool VHttp2Session::HandleSettings(uint8_t flags, int32_t streamId, const uint8_t* payload, uint32_t length) {
  if (streamId != 0) return false;
  if (flags & kHttp2FlagAck) return length == 0;
  if (length % 6) return false;
  VByteReader r(payload, length);
  while (!r.AtEnd()) {
    uint16_t id = r.U16Be();
    uint32_t value = r.U32Be();
    switch (id) {
      case Http2Setting_InitialWindowSize: {
        if (value > uint32_t(kMaxWindow)) {
          // RFC 9113 section 6.5.2: a flow-control error.
          ConnectionError(Http2Error_FlowControl, "initial window above 2^31-1");
          return false;
        }
        int64_t delta = int64_t(value) - peerInitialWindow;
        peerInitialWindow = int32_t(value);
        for (VHttp2StreamSlot& s : streams) {
          if (!s.inUse || s.state == Http2Stream_Closed) continue;
          int64_t w = s.sendWindow + delta;
          if (w > kMaxWindow || w < -int64_t(0x80000000)) {
            ConnectionError(Http2Error_FlowControl, "window overflow");
            return false;
          }
          s.sendWindow = w;
        }
        break;
      }
      case Http2Setting_MaxFrameSize:
        if (value < 16384 || value > 16777215) return false;
        peerMaxFrameSize = int32_t(value);
        break;
      case Http2Setting_HeaderTableSize:
        HpackEncoderPeerTableSize(encoderTable, value);
        break;
      case Http2Setting_MaxConcurrentStreams:
        peerMaxStreams = value > uint32_t(kMaxWindow) ? int32_t(kMaxWindow) : int32_t(value);
        break;
      default:
        break;
    }
  }
  if (r.Failed()) return false;
  settingsReceived = true;
  PushOutput(Http2BuildSettings(nullptr, 0, true));
  return true;
}

bool VHttp2Session::HandleWindowUpdate(int32_t streamId, const uint8_t* payload, uint32_t length) {
  if (length != 4) return false;
  uint32_t increment = LoadU32Be(payload) & 0x7FFFFFFFu;
  if (increment == 0) return false;
  if (streamId == 0) {
    if (sendWindow + increment > kMaxWindow) {
      ConnectionError(Http2Error_FlowControl, "window overflow");
      return false;
    }
    sendWindow += increment;
    return true;
  }
  VHttp2StreamSlot* s = Slot(streamId);
  if (!s || s->state == Http2Stream_Closed) return true;
  if (s->sendWindow + increment <= kMaxWindow) {
    s->sendWindow += increment;
    return true;
  }
  SendRstStream(streamId, Http2Error_FlowControl);
  PushEvent(Http2Event_StreamClosed, streamId, false, Http2Error_FlowControl);
  return true;
}

// ---- Output ----

int32_t VHttp2Session::SubmitRequest(const VHttp2Field* fields, int count, bool endStream) {
  if (!isClient || closed || count < 0 || (count && !fields)) return 0;
  if (ActiveStreamCount() >= peerMaxStreams || nextStreamId <= 0) return 0;
  VHttp2StreamSlot* s = OpenSlot(nextStreamId);
  if (!s) return 0;
  int32_t id = nextStreamId;
  s->state = endStream ? Http2Stream_HalfClosedLocal : Http2Stream_Open;
  if (!SendHeaders(id, fields, count, endStream)) {
    s->inUse = false;  // nothing went out: the id is not used
    return 0;
  }
  nextStreamId = id <= 0x7FFFFFFF - 2 ? id + 2 : -1;
  return id;
}

bool VHttp2Session::SendHeaders(int32_t streamId, const VHttp2Field* fields, int count, bool endStream) {
  // The buffer is sized for the largest encoding of the list before anything
  // is encoded: a literal with a new name costs at most 16 bytes beside the
  // two strings, and the size updates at most 12. The encoder table is thus
  // never changed for a block that is not sent.
  uint64_t bound = 12;
  for (int i = 0; i < count; ++i) {
    if (!fields[i].name || !fields[i].value) return false;
    bound += 16 + strlen(fields[i].name) + strlen(fields[i].value);
  }
  size_t capacity = 1024;
  while (capacity < bound && capacity <= (16u << 20)) capacity *= 2;
  if (bound > (16u << 20)) return false;
  uint8_t* buf = static_cast<uint8_t*>(malloc(capacity));
  if (!buf) return false;
  size_t pos = 0;
  bool ok = HpackEncodeSizeUpdate(encoderTable, buf, capacity, pos);
  for (int i = 0; ok && i < count; ++i) {
    const char* name = fields[i].name;
    int nameLength = int(strlen(name));
    bool indexable = !fields[i].sensitive && !HpackIsSensitiveName(name, nameLength);
    ok = HpackEncodeHeader(encoderTable, name, nameLength, fields[i].value, int(strlen(fields[i].value)), indexable,
                           buf, capacity, pos);
  }
  if (!ok) {
    WipeFree(buf, capacity);
    return false;
  }
  size_t frameSize = peerMaxFrameSize > int32_t(kHttp2DefaultFrameSize) ? size_t(peerMaxFrameSize)
                                                                        : kHttp2DefaultFrameSize;
  uint8_t endFlag = endStream ? kHttp2FlagEndStream : 0;
  if (pos <= frameSize) {
    PushOutput(Http2BuildFrame(Http2Frame_Headers, uint8_t(endFlag | kHttp2FlagEndHeaders), streamId, buf,
                               uint32_t(pos)));
  } else {
    PushOutput(Http2BuildFrame(Http2Frame_Headers, endFlag, streamId, buf, uint32_t(frameSize)));
    size_t off = frameSize;
    while (off < pos) {
      size_t n = pos - off < frameSize ? pos - off : frameSize;
      PushOutput(Http2BuildContinuation(streamId, buf + off, uint32_t(n), off + n == pos));
      off += n;
    }
  }
  WipeFree(buf, capacity);
  return true;
}

int64_t VHttp2Session::SendData(int32_t streamId, const uint8_t* data, int64_t n, bool endStream) {
  VHttp2StreamSlot* s = Slot(streamId);
  if (!s || closed || n < 0 || (n && !data)) return 0;
  if (s->state != Http2Stream_Open && s->state != Http2Stream_HalfClosedRemote) return 0;
  int64_t amount = n;
  if (n == 0 && endStream) {
    PushOutput(Http2BuildFrame(Http2Frame_Data, kHttp2FlagEndStream, streamId, nullptr, 0));
  } else {
    if (amount > s->sendWindow) amount = s->sendWindow;
    if (amount > sendWindow) amount = sendWindow;
    if (amount < 0) amount = 0;
    size_t frameSize = peerMaxFrameSize > int32_t(kHttp2DefaultFrameSize) ? size_t(peerMaxFrameSize)
                                                                          : kHttp2DefaultFrameSize;
    int64_t off = 0;
    while (off < amount) {
      int64_t chunk = amount - off < int64_t(frameSize) ? amount - off : int64_t(frameSize);
      bool last = off + chunk == amount;
      uint8_t flags = (last && endStream && amount == n) ? kHttp2FlagEndStream : 0;
      PushOutput(Http2BuildFrame(Http2Frame_Data, flags, streamId, data + off, uint32_t(chunk)));
      off += chunk;
    }
    s->sendWindow -= amount;
    sendWindow -= amount;
  }
  if (endStream && amount == n) {
    s->state = s->state == Http2Stream_HalfClosedRemote ? Http2Stream_Closed : Http2Stream_HalfClosedLocal;
  }
  return amount;
}

}  // namespace velmo
