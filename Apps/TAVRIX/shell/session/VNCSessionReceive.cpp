// The RFB receive loop (RFC 6143 section 7.6) and the Hextile decoder, which
// reads its tiles straight from the socket.
#include "VByteReader.h"
#include "VLanguage.h"
#include "VLog.h"
#include "VNCSession.h"
#include "VNet.h"
#include "VOsLayer.h"
#include "VRfbEncodings.h"
#include "VRfbFileTransfer.h"
#include "VRfbMessages.h"
#include "VRuntime.h"
#include "VUnicode.h"

namespace tavrix {

using velmo::VMutexLocker;

namespace {

// Cut text is ISO 8859-1 by RFC 6143 (7.6.4), but many servers send UTF-8:
// well-formed UTF-8 is kept as it is, anything else is read as Latin-1.
VString CutTextToUtf8(const char* bytes, uint32_t length) {
  if (velmo::Utf8Validate(bytes, int64_t(length)) && velmo::memchr(bytes, 0, length) == nullptr)
    return VString(bytes, int(length));
  char* w = static_cast<char*>(velmo::malloc(size_t(length) * 2));
  if (!w) return VString(bytes, int(length));
  int n = 0;
  for (uint32_t i = 0; i < length; ++i) {
    const uint8_t c = uint8_t(bytes[i]);
    if (c < 0x80) {
      w[n++] = char(c);
    } else {
      w[n++] = char(0xc0 | (c >> 6));
      w[n++] = char(0x80 | (c & 0x3f));
    }
  }
  VString out(w, n);
  velmo::free(w);
  return out;
}

constexpr uint32_t kIdlePollMs = 200;
constexpr uint32_t kMaxCutText = 1048576;
constexpr uint32_t kMaxRawBytes = 67108864;
constexpr uint32_t kMaxZlibBytes = 67108864;
constexpr uint32_t kMaxRreSubrects = 262144;
constexpr int kMaxCursorSide = 1024;
constexpr uint32_t kMaxCursorPixelBytes = 16777216;
constexpr uint32_t kMaxCursorMaskBytes = 4194304;
constexpr uint32_t kPayloadStep = 1048576;

constexpr const char kCutTextTooLarge[] = "远端剪贴板内容过大 (超过 1 MiB)，未复制到本机";
constexpr const char kRectFailure[] = "远端帧缓冲矩形数据越界或解码失败";
constexpr const char kSizeFailure[] = "远端桌面尺寸超出安全上限或内存分配失败";

enum : int { kGoOn = 0, kStop = 1, kFailed = 2 };

bool RectInside(const velmo::VRemoteFramebuffer& fb, int x, int y, int w, int h) {
  if (fb.width <= 0 || fb.height <= 0 || fb.pixels.Size() == 0) return false;
  return x >= 0 && y >= 0 && w >= 0 && h >= 0 && int64_t(x) + w <= fb.width &&
         int64_t(y) + h <= fb.height;
}

}  // namespace

// Reads length bytes into m_payload at offset, keeping the bytes before it.
// The buffer grows with the data that actually arrives, so a length that a
// server only claims costs no memory.
bool VNCSession::ReadPayload(uint32_t offset, uint32_t length) {
  uint64_t end = uint64_t(offset) + length;
  if (end > velmo::VBytes::kMaxSize) return false;
  uint32_t have = offset;
  while (have < end) {
    uint64_t want = end;
    if (m_payload.Size() < end) {
      uint64_t target = have < kPayloadStep ? kPayloadStep : uint64_t(have) * 2;
      if (target < m_payload.Size()) target = m_payload.Size();
      if (target < want) want = target;
      if (m_payload.Size() < want && (!m_payload.Resize(uint32_t(want)) || m_payload.Size() < want))
        return false;
    }
    if (!m_payload.Unshare()) return false;
    if (!ReadBytes(m_payload.Data() + have, uint32_t(want) - have)) return false;
    have = uint32_t(want);
  }
  return true;
}

bool VNCSession::SendIncrementalRequest() {
  int32_t w, h;
  {
    VMutexLocker lock(&stateLock);
    w = status.framebufferWidth;
    h = status.framebufferHeight;
  }
  if (w < 1 || h < 1) return false;
  return SendMessage(velmo::RfbBuildFramebufferUpdateRequest(true, 0, 0, w, h));
}

bool VNCSession::ReceiveLoop() {
  for (;;) {
    if (IsCancelled()) return true;
    if (!InputOpen()) return false;
    // Bytes already buffered are a message that has begun: no wait.
    if (m_receiveStart == m_receiveEnd && !InputInMemory()) {
      velmo::SOCKET handle = socket.GetHandle();
      uint8_t ready = 0;
      int n = velmo::SocketsWaitReadable(&handle, 1, &ready, kIdlePollMs);
      if (n < 0) return false;
      if (n == 0) {
        if (IsCancelled()) return true;
        if (!SendIncrementalRequest()) return false;
        continue;
      }
    }
    uint8_t type;
    if (!ReadBytes(&type, 1)) return IsCancelled();
    AddReceived(1);
    switch (type) {
      case 0: {
        int r = ReadFramebufferUpdate();
        if (r != kGoOn) return false;
        break;
      }
      case 1: {  // SetColourMapEntries: never asked for, read and dropped
        uint8_t head[5];
        if (!ReadBytes(head, 5)) return false;
        velmo::VByteReader r(head, sizeof(head));
        r.Skip(3);  // padding, first colour
        uint32_t count = r.U16Be();
        if (count > 0 && !ReadPayload(0, count * 6)) return false;
        AddReceived(int64_t(count) * 6 + 5);
        break;
      }
      case 2:  // Bell
        break;
      case 3: {  // ServerCutText
        uint8_t head[7];
        if (!ReadBytes(head, 7)) return false;
        velmo::VByteReader r(head, sizeof(head));
        r.Skip(3);  // padding
        uint32_t length = r.U32Be();
        if (length > kMaxCutText) {
          // An ordinary copy on the remote desktop can be this large: the
          // text is read past in small pieces and dropped, the session goes on.
          if (!SkipBytes(length)) return false;
          AddReceived(int64_t(length) + 7);
          VLOG(velmo::Log_Warn, "rfb", "server clipboard text of %u bytes dropped (limit %u)", length,
               kMaxCutText);
          SetStatusLine(VString(velmo::Tr(kCutTextTooLarge)));
          NotifyChange();
          break;
        }
        if (length > 0) {
          if (!ReadPayload(0, length)) return false;
          const char* bytes = reinterpret_cast<const char*>(m_payload.Data());
          VString text = CutTextToUtf8(bytes, length);
          VMutexLocker lock(&stateLock);
          receivedText = text;
          receivedTextPending = true;
          status.bytesReceived += int64_t(length) + 7;
        }
        break;
      }
      case 7: {  // FileTransfer replies of the upload extension
        uint8_t header[12];
        header[0] = 7;
        if (!ReadBytes(header + 1, 11)) return false;
        uint8_t contentType = 0;
        uint32_t length = 0;
        if (!velmo::RfbParseFileTransferHeader(header, &contentType, nullptr, nullptr, &length)) return false;
        if (!SkipBytes(length)) return false;
        AddReceived(int64_t(length) + 11);
        // The server took the offer: the upload waiting for it may go on.
        if (contentType == 9) NoteFileTransferAccepted();
        break;
      }
      default:
        return false;
    }
  }
}

// Reads and drops length bytes through a small buffer.
bool VNCSession::SkipBytes(uint32_t length) {
  uint8_t buffer[16384];
  while (length > 0) {
    uint32_t n = length < sizeof(buffer) ? length : uint32_t(sizeof(buffer));
    if (!ReadBytes(buffer, n)) return false;
    length -= n;
  }
  return true;
}

int VNCSession::ReadFramebufferUpdate() {
  uint8_t head[3];
  if (!ReadBytes(head, 3)) return kStop;
  AddReceived(3);
  velmo::VByteReader hr(head, sizeof(head));
  hr.Skip(1);  // padding
  uint32_t count = hr.U16Be();
  m_updateDamage.Clear();
  int32_t lastEncoding = 0;
  int handled = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t raw[12];
    if (!ReadBytes(raw, sizeof(raw))) return kStop;
    AddReceived(12);
    velmo::VRfbRectHeader rect;
    (void)velmo::RfbParseRectHeader(raw, int(sizeof(raw)), &rect);  // 12 bytes: it cannot fail
    if (rect.encoding == velmo::RfbEncoding_LastRect) break;
    int r = ReadRectangle(rect, &handled, &lastEncoding);
    if (r != kGoOn) return r;
  }

  updatesInWindow += 1;
  int64_t now = int64_t(velmo::VTime::TickMs());
  int32_t rate = -1;
  if (now - rateWindowStartMs >= 1000) {
    rate = int32_t(int64_t(updatesInWindow) * 1000 / (now - rateWindowStartMs));
    rateWindowStartMs = now;
    updatesInWindow = 0;
  }
  PublishUpdate(handled, lastEncoding, rate);
  // Without the next request no update comes: stop as the loop does.
  if (!SendIncrementalRequest()) return kStop;
  return kGoOn;
}

int VNCSession::ReadRectangle(const velmo::VRfbRectHeader& rect, int* handled,
                              int32_t* lastEncoding) {
  const int x = rect.x, y = rect.y, w = rect.width, h = rect.height;
  const int bpp = pixelFormat.BytesPerPixel();
  auto failRect = [this]() {
    Fail(kRectFailure);
    return kFailed;
  };

  if (rect.encoding == velmo::RfbEncoding_DesktopSize) {
    bool ok = SessionSizeAcceptable(w, h);
    if (ok) {
      VMutexLocker lock(&framebufferLock);
      ok = framebuffer.Resize(w, h);
    }
    if (!ok) {
      Fail(kSizeFailure);
      return kFailed;
    }
    m_updateDamage.MarkFull();
    VMutexLocker lock(&stateLock);
    status.framebufferWidth = w;
    status.framebufferHeight = h;
    *handled += 1;
    return kGoOn;
  }
  if (rect.encoding == velmo::RfbEncoding_RichCursor) {
    int r = ReadRichCursor(rect);
    if (r == kGoOn) *handled += 1;
    return r;
  }

  *lastEncoding = rect.encoding;
  switch (rect.encoding) {
    case velmo::RfbEncoding_Raw: {
      if (w == 0 || h == 0) break;
      {
        VMutexLocker lock(&framebufferLock);
        if (!RectInside(framebuffer, x, y, w, h)) return failRect();
      }
      if (bpp < 1 || bpp > 4) return kStop;
      uint64_t n = uint64_t(bpp) * uint64_t(w) * uint64_t(h);
      if (n > kMaxRawBytes) return kStop;
      if (!ReadPayload(0, uint32_t(n))) return kStop;
      bool ok;
      {
        VMutexLocker lock(&framebufferLock);
        ok = velmo::RfbDecodeRaw(framebuffer, x, y, w, h, pixelFormat, m_payload.Data(), int(n));
      }
      if (!ok) return failRect();
      AddReceived(int64_t(n));
      break;
    }
    case velmo::RfbEncoding_CopyRect: {
      uint8_t src[4];
      if (!ReadBytes(src, 4)) return kStop;
      velmo::VByteReader r(src, sizeof(src));
      const int srcX = r.U16Be(), srcY = r.U16Be();
      bool ok;
      {
        VMutexLocker lock(&framebufferLock);
        ok = framebuffer.CopyRect(x, y, w, h, srcX, srcY);
      }
      if (!ok) return failRect();
      AddReceived(4);
      break;
    }
    case velmo::RfbEncoding_Rre: {
      if (bpp < 1 || bpp > 4) return kStop;
      uint32_t headLength = 4 + uint32_t(bpp);
      uint8_t head[8];
      if (!ReadBytes(head, headLength)) return kStop;
      uint32_t k = velmo::VByteReader(head, headLength).U32Be();
      if (k > kMaxRreSubrects) return kStop;
      if (m_payload.Size() < headLength && !m_payload.Resize(kPayloadStep)) return kStop;
      if (m_payload.Size() < headLength || !m_payload.Unshare()) return kStop;
      velmo::memcpy(m_payload.Data(), head, headLength);
      uint32_t body = k * (uint32_t(bpp) + 8);
      if (!ReadPayload(headLength, body)) return kStop;
      bool ok;
      {
        VMutexLocker lock(&framebufferLock);
        ok = velmo::RfbDecodeRre(framebuffer, x, y, w, h, pixelFormat, m_payload.Data(),
                                 int(headLength + body));
      }
      if (!ok) return failRect();
      AddReceived(int64_t(headLength) + body);
      break;
    }
    case velmo::RfbEncoding_Hextile:
      if (!ReadHextileRect(x, y, w, h)) return IsCancelled() ? kStop : failRect();
      break;
    case velmo::RfbEncoding_Zlib:
    case velmo::RfbEncoding_Zrle: {
      uint8_t len[4];
      if (!ReadBytes(len, 4)) return kStop;
      uint32_t n = velmo::VByteReader(len, sizeof(len)).U32Be();
      if (n < 1 || n > kMaxZlibBytes) return kStop;
      if (!ReadPayload(0, n)) return kStop;
#ifdef VELMO_TEST_HOOKS
      if (m_zrleCapture && rect.encoding == velmo::RfbEncoding_Zrle) {
        // The sink grows by doubling; its size is cut to what was written
        // when the capture ends.
        uint64_t need = uint64_t(m_zrleCaptureUsed) + 16 + n;
        uint64_t size = m_zrleCapture->Size();
        if (need > size) size = need > size * 2 ? need : size * 2;
        if (size <= velmo::VBytes::kMaxSize && m_zrleCapture->Resize(uint32_t(size)) &&
            m_zrleCapture->Unshare() && m_zrleCapture->Size() >= need) {
          uint8_t* d = m_zrleCapture->Data() + m_zrleCaptureUsed;
          velmo::RfbWriteRectHeader(d, x, y, w, h, rect.encoding);
          velmo::memcpy(d + 12, len, 4);
          velmo::memcpy(d + 16, m_payload.Data(), n);
          m_zrleCaptureUsed = uint32_t(need);
        }
      }
#endif
      bool ok;
      {
        VMutexLocker lock(&framebufferLock);
        ok = rect.encoding == velmo::RfbEncoding_Zlib
                 ? velmo::RfbDecodeZlib(framebuffer, x, y, w, h, pixelFormat, m_payload.Data(), int(n))
                 : velmo::RfbDecodeZrle(framebuffer, x, y, w, h, pixelFormat, m_payload.Data(), int(n));
      }
      if (!ok) return failRect();
      AddReceived(int64_t(n) + 4);
      break;
    }
    default:
      return kStop;
  }
  // The worker is the only writer of the framebuffer's size.
  m_updateDamage.Add(x, y, w, h, framebuffer.width, framebuffer.height);
  *handled += 1;
  return kGoOn;
}

int VNCSession::ReadRichCursor(const velmo::VRfbRectHeader& rect) {
  const int w = rect.width, h = rect.height;
  if (w > kMaxCursorSide || h > kMaxCursorSide) {
    Fail(kRectFailure);
    return kFailed;
  }
  const int bpp = pixelFormat.BytesPerPixel();
  if (bpp < 1 || bpp > 4) return kStop;
  uint32_t p = uint32_t(w) * uint32_t(h) * uint32_t(bpp);
  uint32_t m = uint32_t((w + 7) / 8) * uint32_t(h);
  if (p > kMaxCursorPixelBytes || m > kMaxCursorMaskBytes) return kStop;
  if (p > 0 && !ReadPayload(0, p)) return kStop;
  if (m > 0 && !ReadPayload(p, m)) return kStop;
  bool ok;
  {
    VMutexLocker lock(&framebufferLock);
    const uint8_t* data = m_payload.Data();
    ok = velmo::RfbDecodeRichCursor(framebuffer, rect.x, rect.y, w, h, pixelFormat, data, int(p),
                                    data + p, int(m));
  }
  if (!ok) {
    Fail(kRectFailure);
    return kFailed;
  }
  VMutexLocker lock(&stateLock);
  status.cursorVersion += 1;
  status.bytesReceived += int64_t(p) + m;
  return kGoOn;
}

// Hextile (RFC 6143 section 7.7.4): 16 x 16 tiles, each read from the socket
// as its subencoding byte and subrectangle count reveal its size, into a
// buffer that holds the largest tile any field can announce, then drawn by
// the bytes-level decoder.
bool VNCSession::ReadHextileRect(int x, int y, int width, int height) {
  if (x < 0 || y < 0 || width < 0 || height < 0) return false;
  if (width == 0 || height == 0) return true;
  {
    VMutexLocker lock(&framebufferLock);
    if (!RectInside(framebuffer, x, y, width, height)) return false;
  }
  const int b = pixelFormat.BytesPerPixel();
  if (b < 1 || b > 4) return false;
  velmo::VRfbHextileColours colours;
  uint8_t tile[velmo::kRfbHextileMaxTileBytes];
  for (int ty = 0; ty < height; ty += 16) {
    const int th = height - ty < 16 ? height - ty : 16;
    for (int tx = 0; tx < width; tx += 16) {
      const int tw = width - tx < 16 ? width - tx : 16;
      int have = 0, need = 1;
      while (have < need) {
        if (need > int(sizeof(tile))) return false;
        if (!ReadBytes(tile + have, uint32_t(need - have))) return false;
        AddReceived(need - have);
        have = need;
        need = velmo::RfbHextileTileLength(tile, have, tw, th, b);
        if (need < 0) return false;
      }
      VMutexLocker lock(&framebufferLock);
      if (!velmo::RfbDecodeHextileTile(framebuffer, x + tx, y + ty, tw, th, pixelFormat, tile, have,
                                       colours))
        return false;
    }
  }
  return true;
}

}  // namespace tavrix
