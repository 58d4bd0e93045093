// The RDP session runner: what the session worker runs for a Windows host.
// The RDP client connects and decodes into a framebuffer of the runner's
// own; the session's framebuffer gets a copy under its lock after each
// change, so the UI thread never waits for a decode.
#include "VNCSession.h"

#include "VLanguage.h"
#include "VOsLayer.h"
#include "VRdpFraming.h"
#include "VRuntime.h"

namespace tavrix {

using velmo::Tr;
using velmo::VMutexLocker;

namespace {

constexpr int kDesktopWidth = 1280;
constexpr int kDesktopHeight = 800;
constexpr int kConnectTimeoutMs = 4000;
constexpr int kPollTimeoutMs = 20;
constexpr const char* kSizeFailure = "远端桌面尺寸超出安全上限或内存分配失败";

const char* ProtocolName(uint32_t selected) {
  switch (selected) {
    case velmo::kRdpProtocol_Hybrid:
    case velmo::kRdpProtocol_HybridEx:
      return "RDP (TLS 1.2 + NLA)";
    case velmo::kRdpProtocol_Ssl:
      return "RDP (TLS 1.2)";
    default:
      return "RDP (Standard)";
  }
}

// Copies the private pixels when both images have the same byte size.
void CopyPixels(velmo::VRemoteFramebuffer& to, const velmo::VRemoteFramebuffer& from) {
  if (to.pixels.Size() != from.pixels.Size() || from.pixels.Size() == 0) return;
  uint8_t* dst = to.MutablePixels();
  if (dst) velmo::memcpy(dst, from.pixels.Data(), from.pixels.Size());
}

}  // namespace

void VNCSession::RunRdp(VNCConnectRequest& own) {
  if (IsCancelled()) return;
  {
    VMutexLocker lock(&stateLock);
    status.state = Session_Connecting;
    VString text(Tr("正在建立 Windows RDP 安全连接: "));
    text.Append(own.host);
    status.statusText = text;
    status.statusLine.Clear();
  }
  // Legacy (unencrypted) RDP security only for a host saved with that
  // allowance and no password to protect; the certificate is always checked.
  const bool allowLegacy = own.allowUnencryptedRdp != 0 && own.password.IsEmpty();
  rdpClient.SetAllowLegacySecurity(allowLegacy);
  rdpClient.SetSkipCertificateCheck(false);

  velmo::VRemoteFramebuffer fb;
  VString error;
  // The traffic figures count every byte of this connection's socket, as
  // the RFB session counts its own.
  const uint64_t receivedBefore = rdpClient.BytesReceived(), sentBefore = rdpClient.BytesSent();
  auto countTraffic = [&]() {
    VMutexLocker lock(&stateLock);
    status.bytesReceived = int64_t(rdpClient.BytesReceived() - receivedBefore);
    status.bytesSent = int64_t(rdpClient.BytesSent() - sentBefore);
  };
  const int depth = own.colorDepth == 16 ? 16 : 24;
  // No lock during the connection sequence: the UI's senders stay away until
  // the state is connected, and Disconnect reaches the client through Abort.
  const bool ok = rdpClient.Connect(own.host.Data(), uint16_t(own.port), "", own.username.Data(), own.password.Data(),
                                    kDesktopWidth, kDesktopHeight, depth, &fb, &error, kConnectTimeoutMs,
                                    &cancelRequested);
  own.WipePassword();
  countTraffic();
  auto closeClient = [this]() {
    VMutexLocker lock(&socketLock);
    rdpClient.Close();
  };
  auto failWith = [this](const VString& text) {
    if (!IsCancelled()) SetState(Session_Failed, text);
  };
  if (!ok) {
    closeClient();
    if (rdpClient.socket.HostNotResolved()) {
      VString text(Tr("无法解析主机名: "));
      text.Append(own.host);
      failWith(text);
    } else if (error.IsEmpty()) {
      VString text(Tr("RDP 连接失败: "));
      text.Append(own.host);
      failWith(text);
    } else {
      failWith(error);
    }
    return;
  }
  const uint32_t selected = rdpClient.selectedProtocol;
  if (selected == velmo::kRdpProtocol_Rdp && !allowLegacy) {
    closeClient();
    failWith(VString(Tr("服务端拒绝 TLS/NLA 加密，已拦截明文 RDP 降级")));
    return;
  }

  int32_t width = fb.width, height = fb.height;
  bool sized = SessionSizeAcceptable(width, height);
  if (sized) {
    VMutexLocker lock(&framebufferLock);
    sized = framebuffer.Reset(width, height);
    // A new picture: no earlier update's damage describes it.
    for (DamageEntry& e : damageHistory) e.used = false;
    if (sized) CopyPixels(framebuffer, fb);
  }
  if (!sized) {
    closeClient();
    failWith(VString(Tr(kSizeFailure)));
    return;
  }
  {
    // Before the state turns connected, so no sender can have used it yet.
    VMutexLocker lock(&socketLock);
    rdpButtonMask = 0;
  }
  {
    VMutexLocker lock(&stateLock);
    status.isRdp = true;
    status.desktopName = own.host;
    status.protocolText = VString(ProtocolName(selected));
    status.securityType = uint8_t(selected);
    status.frameCount += 1;
    status.framebufferWidth = width;
    status.framebufferHeight = height;
    status.state = Session_Connected;
    VString text(Tr("已连接 · "));
    text.Append(own.host);
    text.Append(" (Windows RDP)");
    status.statusText = text;
  }
  NotifyChange();

  bool failed = false;
  const char* dropReason = nullptr;
  while (!IsCancelled()) {
    int result;
    {
      // Only the read holds the lock the UI's senders and Disconnect take;
      // the bitmaps it brought are decoded after it is released.
      VMutexLocker lock(&socketLock);
      if (IsCancelled() || !rdpClient.IsConnected()) break;
      result = rdpClient.PollKeepingBitmaps(&fb, kPollTimeoutMs);
      if (result < 0) dropReason = rdpClient.failureReason;
    }
    if (result < 0) break;
    if (result == velmo::RdpPoll_Idle) velmo::VThread::Sleep(1);
    if (rdpClient.HasKeptBitmaps() &&
        rdpClient.DrawKeptBitmaps(&fb, &cancelRequested) == velmo::RdpPoll_FramebufferChanged)
      result = velmo::RdpPoll_FramebufferChanged;
    countTraffic();
    const bool resized = fb.width != width || fb.height != height;
    if (result != velmo::RdpPoll_FramebufferChanged && !resized) continue;
    bool good = SessionSizeAcceptable(fb.width, fb.height);
    if (good) {
      VMutexLocker lock(&framebufferLock);
      if (resized) good = framebuffer.Resize(fb.width, fb.height);
      if (good) CopyPixels(framebuffer, fb);
    }
    if (!good) {
      failWith(VString(Tr(kSizeFailure)));
      failed = true;
      break;
    }
    width = fb.width;
    height = fb.height;
    updatesInWindow += 1;
    const int64_t now = int64_t(velmo::VTime::TickMs());
    int32_t rate = -1;
    if (now - rateWindowStartMs >= 1000) {
      rate = int32_t(int64_t(updatesInWindow) * 1000 / (now - rateWindowStartMs));
      rateWindowStartMs = now;
      updatesInWindow = 0;
    }
    {
      VMutexLocker lock(&stateLock);
      status.frameCount += 1;
      status.rectCount += 1;
      status.framebufferWidth = width;
      status.framebufferHeight = height;
      if (rate >= 0) status.updatesPerSecond = rate;
    }
    NotifyChange();
  }
  countTraffic();
  if (!IsCancelled() && !failed && GetState() != Session_Failed) {
    if (dropReason)
      SetState(Session_Failed, VString(dropReason));
    else
      SetState(Session_Idle, VString(Tr("远端 Windows 主机已断开连接")));
  }
  closeClient();
  error.Wipe();
}

}  // namespace tavrix
