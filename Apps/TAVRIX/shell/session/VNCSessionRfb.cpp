// The session worker and the RFB client handshake (RFC 6143 section 7.1 to
// 7.3, with the RFB 3.3 and 3.7 variants and Apple's 3.889 banner).
#include "VByteReader.h"
#include "VLanguage.h"
#include "VNCSession.h"
#include "VOsLayer.h"
#include "VRfbAuth.h"
#include "VRfbMessages.h"
#include "VRuntime.h"

namespace tavrix {

using velmo::Tr;
using velmo::VMutexLocker;

namespace {

constexpr uint32_t kConnectTimeoutMs = 4000;
constexpr int kRecvBufferBytes = 2097152;
constexpr int kSessionTimeoutMs = 30000;
constexpr int kDeadPeerMs = 30000;
constexpr int kMaxSide = 8192;
constexpr int64_t kMaxPixels = 33554432;
constexpr uint32_t kMaxReasonLength = 4096;
constexpr uint32_t kMaxDesktopNameLength = 65536;
constexpr uint32_t kReceiveChunk = 65536;

constexpr int32_t kEncodings[] = {
    velmo::RfbEncoding_Zrle,       velmo::RfbEncoding_Zlib,       velmo::RfbEncoding_CopyRect,
    velmo::RfbEncoding_Hextile,    velmo::RfbEncoding_Rre,        velmo::RfbEncoding_Raw,
    velmo::RfbEncoding_RichCursor, velmo::RfbEncoding_DesktopSize,
};

}  // namespace

// A framebuffer size the session accepts.
bool SessionSizeAcceptable(int64_t width, int64_t height) {
  return width >= 1 && height >= 1 && width <= kMaxSide && height <= kMaxSide &&
         width * height <= kMaxPixels;
}

// Exactly length bytes: first what the receive buffer holds, then from the
// socket. Reads shorter than the buffer refill it with whatever the socket
// has ready; longer ones go straight into place.
bool VNCSession::ReadBytes(void* buffer, uint32_t length) {
  if (!buffer || length == 0) return false;
#ifdef VELMO_TEST_HOOKS
  if (m_testInputActive) return m_testInput.CopyTo(buffer, length);
#endif
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint32_t have = m_receiveEnd - m_receiveStart;
  if (have > 0) {
    uint32_t n = have < length ? have : length;
    velmo::memcpy(out, m_receiveBuffer.Data() + m_receiveStart, n);
    m_receiveStart += n;
    if (n == length) return true;
    out += n;
    length -= n;
  }
  m_receiveStart = m_receiveEnd = 0;
  if (length >= kReceiveChunk) return socket.ReadExact(out, length);
  if (m_receiveBuffer.Size() < kReceiveChunk &&
      (!m_receiveBuffer.Alloc(kReceiveChunk) || m_receiveBuffer.Size() < kReceiveChunk))
    return socket.ReadExact(out, length);
  while (length > 0) {
    int got = socket.ReadSome(m_receiveBuffer.Data(), int(kReceiveChunk));
    if (got <= 0) return false;
    uint32_t n = uint32_t(got) < length ? uint32_t(got) : length;
    velmo::memcpy(out, m_receiveBuffer.Data(), n);
    out += n;
    length -= n;
    m_receiveStart = n;
    m_receiveEnd = uint32_t(got);
  }
  return true;
}

void VNCSession::RunWorker() {
  VNCConnectRequest own;
  {
    VMutexLocker lock(&stateLock);
    own = request;
  }
  auto wipeStored = [this]() {
    VMutexLocker lock(&stateLock);
    request.WipePassword();
  };
  if (own.authMode == AuthMode_Rdp || (own.authMode == AuthMode_Auto && own.port == 3389)) {
    RunRdp(own);
    wipeStored();
    own.WipePassword();
    return;
  }
  m_receiveStart = m_receiveEnd = 0;
  if (!socket.Connect(own.host, uint16_t(own.port), kConnectTimeoutMs, &cancelRequested)) {
    wipeStored();
    if (!IsCancelled()) {
      // A mistyped name sends the user to the name, not to the server or
      // the firewall.
      VString text(Tr(socket.HostNotResolved() ? "无法解析主机名: " : "连接超时或被拒绝: "));
      text.Append(own.host);
      FailText(text);
    }
    return;
  }
  if (IsCancelled()) {
    wipeStored();
    CloseSocket();
    return;
  }
  socket.SetNoDelay(true);
  socket.SetRecvBufferSize(kRecvBufferBytes);
  // The receive loop asks for an update whenever the server has been silent
  // for a moment, so a host that vanished (cable pulled, network changed)
  // leaves data unacknowledged: the system ends the connection after this
  // long instead of after its own quarter of an hour, and reconnection
  // begins.
  socket.SetDeadPeerTimeout(kDeadPeerMs);
  RunRfb(own);
}

bool VNCSession::InputOpen() const {
#ifdef VELMO_TEST_HOOKS
  if (m_testInputActive) return true;
#endif
  return socket.IsOpen();
}

bool VNCSession::InputInMemory() const {
#ifdef VELMO_TEST_HOOKS
  return m_testInputActive;
#else
  return false;
#endif
}

void VNCSession::RunRfb(VNCConnectRequest& own) {
  auto wipeStored = [this]() {
    VMutexLocker lock(&stateLock);
    request.WipePassword();
  };
  velmo::VRfbServerInit init;
  if (!RfbHandshake(init)) {
    wipeStored();
    CloseSocket();
    return;
  }
  own.WipePassword();

  if (own.colorDepth == 16)
    pixelFormat.SetRgb565();
  else
    pixelFormat.SetTrueColour32(24);

  int w = init.framebufferWidth, h = init.framebufferHeight;
  bool sized = SessionSizeAcceptable(w, h);
  if (sized) {
    VMutexLocker lock(&framebufferLock);
    sized = framebuffer.Reset(w, h);
    // A new picture: no earlier update's damage describes it.
    for (DamageEntry& e : damageHistory) e.used = false;
  }
  if (!sized) {
    wipeStored();
    CloseSocket();
    Fail("远端桌面尺寸超出安全上限或内存分配失败");
    return;
  }

  // A request that did not go out leaves the stream cut mid-message: the
  // session then ends the way a closed connection does.
  bool sent = SendMessage(velmo::RfbBuildSetPixelFormat(pixelFormat));
  const int32_t* encodings = kEncodings;
  int encodingCount = int(sizeof(kEncodings) / sizeof(kEncodings[0]));
#ifdef VELMO_TEST_HOOKS
  if (m_testEncodingCount > 0) {
    encodings = m_testEncodings;
    encodingCount = m_testEncodingCount;
  }
#endif
  sent = sent && SendMessage(velmo::RfbBuildSetEncodings(encodings, encodingCount)) &&
         SendMessage(velmo::RfbBuildFramebufferUpdateRequest(false, 0, 0, w, h));

  {
    VMutexLocker lock(&stateLock);
    status.desktopName = init.desktopName.IsEmpty() ? own.host : init.desktopName;
    status.framebufferWidth = w;
    status.framebufferHeight = h;
    status.state = Session_Connected;
    VString text(Tr("已连接 · "));
    text.Append(status.desktopName);
    text.Append(" (");
    text.Append(status.isApple ? "macOS Screen Sharing" : "RFB Server");
    text.Append(")");
    status.statusText = text;
  }
  NotifyChange();

  socket.SetTimeout(kSessionTimeoutMs);
  if (sent) ReceiveLoop();

  wipeStored();
  CloseSocket();
  if (IsCancelled()) return;
  {
    VMutexLocker lock(&stateLock);
    if (status.state == Session_Failed) return;
    status.state = Session_Idle;
    status.statusText = Tr("远端主机已关闭连接");
    status.statusLine.Clear();
  }
  NotifyChange();
}

#ifdef VELMO_TEST_HOOKS
void VNCSession::RunOverBytesForTest(const VNCConnectRequest& req, const uint8_t* data, size_t size) {
  {
    VMutexLocker lock(&stateLock);
    request = req;
    status.Reset();
    status.state = Session_Connecting;
  }
  m_testInput = velmo::VByteReader(data, size);
  m_testInputActive = true;
  m_receiveStart = m_receiveEnd = 0;
  VNCConnectRequest own(req);
  RunRfb(own);
  m_testInputActive = false;
}
#endif

// The reason string of a refusal (RFC 6143 section 7.1.2); message keeps the
// fallback unless the server gives 1..4096 readable bytes.
bool VNCSession::ReadSecurityReason(const char* fallback, VString& message) {
  message = Tr(fallback);
  uint8_t len[4];
  if (!ReadBytes(len, 4)) return false;
  uint32_t n = velmo::VByteReader(len, sizeof(len)).U32Be();
  if (n < 1 || n > kMaxReasonLength) return false;
  char text[kMaxReasonLength];
  if (!ReadBytes(text, n)) return false;
  message = VString(text, int(n));
  return true;
}

bool VNCSession::RfbHandshake(velmo::VRfbServerInit& serverInit) {
  // A failure caused by the user's own cancel leaves the status to
  // Disconnect.
  auto fail = [this](const char* message) {
    if (!IsCancelled()) Fail(message);
    return false;
  };
  auto failText = [this](const VString& text) {
    if (!IsCancelled()) FailText(text);
    return false;
  };

  SetState(Session_ReadingVersion, VString(Tr("正在读取服务端 RFB 版本...")));

  uint8_t banner[12];
  if (!ReadBytes(banner, 12)) return fail("未能读取 RFB 协议头 (目标端口可能不是 VNC 服务)");
  AddReceived(12);
  int major = 0, minor = 0;
  bool isApple = false;
  if (!velmo::RfbParseVersion(banner, 12, &major, &minor, &isApple)) return fail("非法的 RFB 协议版本头");
  {
    VMutexLocker lock(&stateLock);
    status.protocolText.Clear();
    status.protocolText.Format("RFB %d.%d%s", major, minor, isApple ? " (Apple)" : "");
    status.isApple = isApple;
  }
  int reply = velmo::RfbChooseMinorVersion(major, minor);
  if (!SendMessage(velmo::RfbBuildVersion(3, reply))) return fail("发送客户端 RFB 版本失败");

  int32_t authMode;
  bool haveUser, havePassword;
  {
    VMutexLocker lock(&stateLock);
    authMode = request.authMode;
    haveUser = !request.username.IsEmpty();
    havePassword = !request.password.IsEmpty();
  }

  int type = 0;
  VString message;
  if (reply == 3) {
    uint8_t b[4];
    if (!ReadBytes(b, 4)) return fail("读取 RFB 3.3 安全类型失败");
    AddReceived(4);
    uint32_t t = velmo::VByteReader(b, sizeof(b)).U32Be();
    if (t == 0) {
      (void)ReadSecurityReason("服务端拒绝连接 (RFB 3.3 Security=0)", message);  // else the fallback stands
      return failText(message);
    }
    if (t >= 256) return fail("服务端返回非法的 RFB 3.3 安全类型");
    if (authMode != AuthMode_Auto && uint32_t(authMode & 0xFF) != t)
      return fail("服务端未提供所要求的安全认证类型，已拒绝降级连接");
    type = int(t);
  } else {
    uint8_t count;
    if (!ReadBytes(&count, 1)) return fail("读取安全类型数量失败");
    if (count == 0) {
      (void)ReadSecurityReason("服务端拒绝握手", message);  // else the fallback stands
      return failText(message);
    }
    uint8_t types[255];
    if (!ReadBytes(types, count)) return fail("读取安全类型列表失败");
    AddReceived(int64_t(count) + 1);
    if (authMode == AuthMode_Auto) {
      type = velmo::RfbChooseSecurityType(types, count, haveUser, havePassword);
      if (type == 0) return fail("服务端要求不受支持的安全认证类型");
    } else {
      for (int i = 0; i < count && type == 0; ++i)
        if (types[i] == uint8_t(authMode & 0xFF)) type = types[i];
      if (type == 0) return fail("服务端未提供所要求的安全认证类型，已拒绝降级连接");
    }
    uint8_t chosen = uint8_t(type);
    if (!SendRaw(&chosen, 1)) return fail("发送选定的安全类型失败");
  }

  VNCConnectRequest own;
  {
    VMutexLocker lock(&stateLock);
    status.securityType = uint8_t(type);
    status.state = Session_Authenticating;
    VString text(Tr("正在认证: "));
    text.Append(velmo::RfbSecurityTypeName(type));
    text.Append("...");
    status.statusText = text;
    status.statusLine.Clear();
    own = request;
  }

  if (type == velmo::RfbSecurity_VncAuth) {
    uint8_t challenge[16];
    if (!ReadBytes(challenge, 16)) return fail("读取 VNC 16B 认证挑战失败");
    uint8_t response[16];
    bool ok = velmo::RfbVncAuthResponse(challenge, own.password, response) && SendRaw(response, 16);
    velmo::memset(response, 0, sizeof(response));
    own.WipePassword();
    if (!ok) return fail("发送 VNC DES 认证响应失败");
  } else if (type == velmo::RfbSecurity_AppleDh) {
    uint8_t head[4];
    if (!ReadBytes(head, 4)) return fail("读取 macOS ARD DH 参数头失败");
    velmo::VByteReader r(head, sizeof(head));
    uint16_t generator = r.U16Be();
    int keyLength = r.U16Be();
    if (keyLength < 16 || keyLength > 1024) return fail("非法的 macOS ARD DH 密钥长度");
    uint8_t prime[1024], serverKey[1024];
    if (!ReadBytes(prime, uint32_t(keyLength)) || !ReadBytes(serverKey, uint32_t(keyLength)))
      return fail("读取 macOS ARD DH 素数或公钥失败");
    uint8_t credentials[128];
    VBytes clientKey;
    bool ok = velmo::RfbArdClientResponse(generator, prime, keyLength, serverKey, own.username,
                                          own.password, credentials, clientKey);
    own.WipePassword();
    if (!ok || clientKey.Size() != uint32_t(keyLength)) {
      velmo::memset(credentials, 0, sizeof(credentials));
      return fail("计算 macOS ARD DH-AES 认证响应失败");
    }
    ok = SendRaw(credentials, 128);
    velmo::memset(credentials, 0, sizeof(credentials));
    if (!ok || !SendRaw(clientKey.Data(), keyLength)) return fail("发送 macOS ARD 认证响应失败");
  } else if (type != velmo::RfbSecurity_None) {
    return fail("未实现的安全认证类型");
  }
  own.WipePassword();

  // SecurityResult (RFC 6143 section 7.1.3); RFB 3.3 and 3.7 send none for
  // security type None.
  if (!(reply < 8 && type == velmo::RfbSecurity_None)) {
    uint8_t result[4];
    if (!ReadBytes(result, 4)) return fail("读取安全认证结果失败 (请检查用户名或密码)");
    if (velmo::VByteReader(result, sizeof(result)).U32Be() != 0) {
      VString text(Tr("认证失败: 用户名或密码错误"));
      if (reply == 8) {
        VString reason;
        if (ReadSecurityReason("认证失败: 用户名或密码错误", reason)) {
          text = Tr("认证失败: ");
          text.Append(reason);
        }
      }
      return failText(text);
    }
  }

  if (!SendMessage(velmo::RfbBuildClientInit(own.shared != 0))) return fail("发送 ClientInit 失败");

  uint8_t head[24];
  if (!ReadBytes(head, 24)) return fail("读取 ServerInit 失败");
  velmo::VByteReader r(head, sizeof(head));
  r.Skip(20);  // size and pixel format, parsed below with the name
  uint32_t nameLength = r.U32Be();
  if (nameLength > kMaxDesktopNameLength) return fail("ServerInit 桌面名称长度越界");
  VBytes whole;
  if (!whole.Alloc(24 + nameLength)) return fail("分配 ServerInit 缓冲区失败");
  velmo::memcpy(whole.Data(), head, 24);
  if (nameLength > 0 && !ReadBytes(whole.Data() + 24, nameLength))
    return fail("读取 ServerInit 桌面名称失败");
  if (!velmo::RfbParseServerInit(whole.Data(), int(whole.Size()), &serverInit, nullptr))
    return fail("解析 ServerInit 失败");
  return true;
}

}  // namespace tavrix
