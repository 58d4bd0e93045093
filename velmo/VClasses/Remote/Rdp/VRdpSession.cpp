// The client side of the RDP connection sequence (MS-RDPBCGR 1.3.1.1), the
// dispatch of what the server sends afterwards, and the capability exchange.
#include <string.h>

#include "VByteReader.h"
#include "VRdpBitmap.h"
#include "VRdpClient.h"
#include "VRdpConnect.h"
#include "VRdpFraming.h"
#include "VRemoteFramebuffer.h"
#include "VRuntime.h"

namespace velmo {

namespace {

constexpr int kSendTimeoutMs = 5000;
constexpr int kRdpDeadPeerMs = 30000;
constexpr int kDemandActivePolls = 32;
// TPKT header (RFC 1006) and X.224 Data TPDU before an MCS PDU.
constexpr int kTpktX224Length = 7;
// Share Data Header compressedType (MS-RDPBCGR 2.2.8.1.1.1.2): the client
// announces no bulk compression, so a PDU whose type bits are not 0 is
// not one it can read.
constexpr uint8_t kCompressionTypeMask = 0x0F;
// MS-RDPBCGR 2.2.9.1.1.3.1.2 UPDATETYPE_BITMAP, 2.2.9.1.2.1
// FASTPATH_UPDATETYPE_BITMAP, 2.2.8.1.1.2.1 SEC_LICENSE_PKT and the
// licensing messages the client answers (MS-RDPELE 2.2.2: LICENSE_REQUEST,
// PLATFORM_CHALLENGE), 2.2.7.1.2 CAPSTYPE_BITMAP.
constexpr uint16_t kUpdateTypeBitmap = 0x0001;
constexpr int kFastPathUpdateBitmap = 0x1;
constexpr uint16_t kSecLicensePkt = 0x0080;
constexpr uint8_t kLicenseRequest = 0x01;
constexpr uint8_t kPlatformChallenge = 0x02;
constexpr uint16_t kCapsTypeBitmap = 0x0002;

void SetText(VString* errorText, const char* text) {
  if (errorText) *errorText = text;
}

// Sequentially consistent: read right after the socket is published, it
// pairs with Abort (see VRdpClient::Abort).
bool Cancelled(const uint8_t* cancelFlag) { return cancelFlag && __atomic_load_n(cancelFlag, __ATOMIC_SEQ_CST); }

bool NonEmpty(const char* text) { return text && *text; }

// A reader over an MCS confirm: past TPKT and X.224 Data when the PDU
// carries them.
VByteReader McsReader(const VBytes& pdu) {
  VByteReader r(pdu.Data(), pdu.Size());
  if (r.U8At(0) == kRdpTpktVersion && r.U8At(1) == 0) r.Skip(kTpktX224Length);
  return r;
}

// The first byte of an MCS PDU: its DomainMCSPDU choice in the top six bits.
constexpr uint8_t McsByte(uint8_t choice) { return uint8_t(choice << 2); }

}  // namespace

bool RdpJoinChannel(VRdpClient& client, uint16_t channelId, int timeoutMs, bool* isFastPath) {
  if (isFastPath) *isFastPath = false;
  uint8_t req[12] = {
      kRdpTpktVersion, 0x00, 0x00, 0x0C, 0x02, 0xF0, 0x80, McsByte(kRdpMcs_ChannelJoinRequest), 0, 0, 0, 0};
  const uint16_t initiator = client.userChannelId > 1000 ? uint16_t(client.userChannelId - kRdpUserIdBase) : 0;
  req[8] = uint8_t(initiator >> 8);
  req[9] = uint8_t(initiator);
  req[10] = uint8_t(channelId >> 8);
  req[11] = uint8_t(channelId);
  if (!client.Write(req, sizeof req, timeoutMs)) return false;
  VBytes pdu;
  bool fast = false;
  if (!client.ReadPdu(pdu, &fast, timeoutMs)) return false;
  if (isFastPath) *isFastPath = fast;
  if (pdu.Size() <= 12) return false;
  VByteReader r = McsReader(pdu);
  const uint8_t choice = r.U8() >> 2;
  const uint8_t result = r.U8();
  return r.Ok() && choice == kRdpMcs_ChannelJoinConfirm && result == kRdpMcsResult_Successful;
}

bool VRdpClient::Connect(const char* host, uint16_t port, const char* domain, const char* user, const char* password,
                         int width, int height, int colourDepth, VRemoteFramebuffer* framebuffer, VString* errorText,
                         int timeoutMs, const uint8_t* cancelFlag) {
  VString name, dom;
  RdpSplitDomainUser(user, domain, name, dom);
  const bool havePassword = NonEmpty(password);
  const uint32_t requested =
      (!name.IsEmpty() && havePassword) ? uint32_t(kRdpProtocol_Ssl | kRdpProtocol_Hybrid) : kRdpProtocol_Ssl;
  bool rejected = false;
  if (RunConnectionSequence(host, port, dom.Data(), name.Data(), password, width, height, colourDepth, framebuffer,
                            errorText, timeoutMs, cancelFlag, requested, &rejected))
    return true;
  if (!rejected) return false;
  if (allowLegacySecurity && !havePassword && !Cancelled(cancelFlag)) {
    if (errorText) errorText->Clear();
    return RunConnectionSequence(host, port, dom.Data(), name.Data(), "", width, height, colourDepth, framebuffer,
                                 errorText, timeoutMs, cancelFlag, kRdpProtocol_Rdp, &rejected);
  }
  SetText(errorText, "RDP server rejected TLS/NLA; legacy unencrypted RDP security is disabled");
  return false;
}

bool VRdpClient::RunConnectionSequence(const char* host, uint16_t port, const char* domain, const char* user,
                                       const char* password, int width, int height, int colourDepth,
                                       VRemoteFramebuffer* framebuffer, VString* errorText, int timeoutMs,
                                       const uint8_t* cancelFlag, uint32_t requestedProtocols,
                                       bool* rejectedByServer) {
  Close();
  __atomic_store_n(&m_aborted, uint8_t(0), __ATOMIC_SEQ_CST);
  if (rejectedByServer) *rejectedByServer = false;
  auto fail = [&](const char* text) {
    if (text) SetText(errorText, text);
    Close();
    return false;
  };

  desktopWidth = width < 640 ? 1280 : uint16_t((width > 0xFFFF ? 0xFFFF : width) & ~3);
  desktopHeight = height < 480 ? 800 : uint16_t(height > 0xFFFF ? 0xFFFF : height);
  colourDepth = (colourDepth == 15 || colourDepth == 16 || colourDepth == 24) ? colourDepth : 16;
  this->colourDepth = uint16_t(colourDepth);

  if (!socket.Connect(VString(host ? host : ""), port ? port : 3389, uint32_t(timeoutMs > 0 ? timeoutMs : 0),
                      cancelFlag))
    return fail("TCP connect to RDP port failed");
  // Published before the cancel check: an Abort that came earlier found no
  // socket, and then this check sees its cancel flag.
  PublishSocket();
  socket.SetNoDelay(true);
  // A server that vanishes (cable pulled, network changed) ends the
  // connection after half a minute rather than after the system's own
  // quarter of an hour.
  socket.SetDeadPeerTimeout(kRdpDeadPeerMs);
  if (Cancelled(cancelFlag)) return fail(nullptr);

  VBytes out, pdu;
  RdpBuildX224ConnectionRequest(requestedProtocols, user, out);
  if (!Write(out.Data(), int(out.Size()), timeoutMs)) return fail("X.224 Connection Request send failed");
  bool fast = false;
  if (!ReadPdu(pdu, &fast, timeoutMs) || fast) return fail("X.224 Connection Confirm receive failed");
  VRdpConnectionConfirm cc;
  (void)RdpParseConnectionConfirm(pdu.Data(), int(pdu.Size()), &cc);  // the verdict is in cc.valid
  if (!cc.valid || cc.negotiationFailed) {
    if (cc.negotiationFailed && cc.failureCode == kRdpNegFailure_SslNotAllowedByServer && rejectedByServer)
      *rejectedByServer = true;
    if (cc.negotiationFailed && cc.failureCode == kRdpNegFailure_HybridRequiredByServer)
      return fail((requestedProtocols & kRdpProtocol_Hybrid)
                      ? "RDP server requires Network Level Authentication (failure code 5) although it was offered"
                      : "Windows requires NLA (CredSSP): please fill in Username and Password");
    return fail("X.224 negotiation rejected by RDP server");
  }
  selectedProtocol = cc.selectedProtocol;
  if (selectedProtocol != kRdpProtocol_Rdp && selectedProtocol != kRdpProtocol_Ssl &&
      selectedProtocol != kRdpProtocol_Hybrid && selectedProtocol != kRdpProtocol_HybridEx)
    return fail("Unsupported RDP security protocol selected by server");
  // The server may choose only among the protocols asked for (MS-RDPBCGR
  // 3.3.5.3.1); standard security is judged below.
  if (selectedProtocol != kRdpProtocol_Rdp && (selectedProtocol & requestedProtocols) != selectedProtocol)
    return fail("X.224 negotiation failed: the RDP server selected a security protocol that was not requested");
  if (selectedProtocol == kRdpProtocol_Rdp) {
    if (NonEmpty(password) || !allowLegacySecurity)
      return fail("RDP server selected legacy unencrypted RDP security; refusing downgrade");
  } else {
    if (Cancelled(cancelFlag)) return fail(nullptr);
    if (!TlsHandshake(host, timeoutMs, errorText)) return fail(nullptr);
    if (selectedProtocol == kRdpProtocol_Hybrid || selectedProtocol == kRdpProtocol_HybridEx) {
      if (Cancelled(cancelFlag)) return fail(nullptr);
      if (!AuthenticateNla(host, domain, user, password, timeoutMs, errorText)) return fail(nullptr);
    }
    if (selectedProtocol == kRdpProtocol_HybridEx) {
      uint8_t result[4];
      if (!ReadExact(result, 4, timeoutMs) || result[0] || result[1] || result[2] || result[3])
        return fail("RDP Early User Authorization failed");
    }
  }
  if (Cancelled(cancelFlag)) return fail(nullptr);

  RdpBuildMcsConnectInitial(desktopWidth, desktopHeight, this->colourDepth, selectedProtocol, out);
  if (!Write(out.Data(), int(out.Size()), timeoutMs)) return fail(nullptr);
  if (!ReadPdu(pdu, &fast, timeoutMs)) return fail("MCS Connect-Response receive failed");
  VRdpConnectResponse response;
  if (!RdpParseMcsConnectResponse(pdu.Data(), int(pdu.Size()), &response))
    return fail("MCS Connect-Response parse failed");
  ioChannelId = response.ioChannelId;
  // Without TLS the only acceptable server is one that encrypts nothing: this
  // client has no Standard RDP Security (RC4) layer.
  if (selectedProtocol == kRdpProtocol_Rdp && response.haveSecurity && response.encryptionMethod != 0)
    return fail("RDP server requires Standard RDP Security encryption, which this client does not support");
  if (Cancelled(cancelFlag)) return fail(nullptr);

  static const uint8_t kErectDomain[] = {
      kRdpTpktVersion, 0x00, 0x00, 0x0C, 0x02, 0xF0, 0x80, McsByte(kRdpMcs_ErectDomainRequest), 0x01, 0x00, 0x01, 0x00};
  static const uint8_t kAttachUser[] = {
      kRdpTpktVersion, 0x00, 0x00, 0x08, 0x02, 0xF0, 0x80, McsByte(kRdpMcs_AttachUserRequest)};
  if (!Write(kErectDomain, sizeof kErectDomain, timeoutMs)) return fail(nullptr);
  if (!Write(kAttachUser, sizeof kAttachUser, timeoutMs)) return fail(nullptr);
  if (!ReadPdu(pdu, &fast, timeoutMs) || pdu.Size() < 11) return fail("MCS Attach User Confirm failed");
  {
    VByteReader r = McsReader(pdu);
    const uint8_t choice = r.U8() >> 2;
    const uint8_t result = r.U8();
    const uint16_t initiator = r.U16Be();
    if (!r.Ok() || choice != kRdpMcs_AttachUserConfirm || result != kRdpMcsResult_Successful)
      return fail("MCS Attach User Confirm failed");
    userChannelId = uint16_t(initiator + kRdpUserIdBase);
  }
  if (Cancelled(cancelFlag)) return fail(nullptr);
  if (!RdpJoinChannel(*this, userChannelId, timeoutMs, nullptr) || !RdpJoinChannel(*this, ioChannelId, timeoutMs, nullptr))
    return fail("MCS Channel Join failed");
  for (int i = 0; i < response.channelCount; ++i) {
    if (Cancelled(cancelFlag)) return fail(nullptr);
    // A static channel the server refuses is not needed; a connection that
    // broke fails the Client Info write below.
    (void)RdpJoinChannel(*this, response.channels[i], timeoutMs, nullptr);
  }

  RdpBuildClientInfo(userChannelId, domain, user, password, out);
  const bool sent = Write(out.Data(), int(out.Size()), timeoutMs);
  out.Wipe();
  if (!sent) return fail(nullptr);
  if (framebuffer) framebuffer->Resize(desktopWidth, desktopHeight);
  connected = true;

  for (int i = 0; i < kDemandActivePolls && shareId == 0; ++i) {
    if (Cancelled(cancelFlag)) return fail(nullptr);
    if (Poll(framebuffer, timeoutMs) < 0) {
      if (!errorText || errorText->IsEmpty())
        SetText(errorText, failureReason ? failureReason : "Disconnected during RDP Demand Active phase");
      return fail(nullptr);
    }
  }
  if (shareId == 0) return fail("Timed out waiting for RDP Demand Active PDU");
  if (connected && framebuffer && framebuffer->width > 0 && framebuffer->height > 0)
    (void)SendRefreshRect(uint16_t(framebuffer->width), uint16_t(framebuffer->height));  // a broken link shows at the next Poll
  return true;
}

bool VRdpClient::SendConfirmActive(uint16_t width, uint16_t height, uint16_t depth) {
  VBytes out;
  RdpBuildConfirmActive(shareId, userChannelId, width, height, depth, out);
  if (!Write(out.Data(), int(out.Size()), kSendTimeoutMs)) return false;
  VBytes data;
  RdpPutU16Le(data, 1);  // SYNCMSGTYPE_SYNC
  RdpPutU16Le(data, userChannelId);
  RdpBuildShareDataPdu(shareId, userChannelId, kRdpPduType2_Synchronize, data.Data(), int(data.Size()), out);
  if (!Write(out.Data(), int(out.Size()), kSendTimeoutMs)) return false;
  static const uint16_t kActions[2] = {4, 1};  // cooperate, request control
  for (uint16_t action : kActions) {
    data.Clear();
    RdpPutU16Le(data, action);
    RdpPutU16Le(data, 0);
    RdpPutU32Le(data, 0);
    RdpBuildShareDataPdu(shareId, userChannelId, kRdpPduType2_Control, data.Data(), int(data.Size()), out);
    if (!Write(out.Data(), int(out.Size()), kSendTimeoutMs)) return false;
  }
  data.Clear();
  RdpPutU16Le(data, 0);
  RdpPutU16Le(data, 0);
  RdpPutU16Le(data, 3);  // FONTLIST_FIRST | FONTLIST_LAST
  RdpPutU16Le(data, 50);
  RdpBuildShareDataPdu(shareId, userChannelId, kRdpPduType2_FontList, data.Data(), int(data.Size()), out);
  return Write(out.Data(), int(out.Size()), kSendTimeoutMs);
}

bool VRdpClient::SendRefreshRect(uint16_t width, uint16_t height) {
  if (!connected || shareId == 0 || width == 0 || height == 0) return false;
  VBytes data, out;
  RdpPutU8(data, 1);
  RdpPutU8(data, 0);
  RdpPutU8(data, 0);
  RdpPutU8(data, 0);
  RdpPutU16Le(data, 0);
  RdpPutU16Le(data, 0);
  RdpPutU16Le(data, uint16_t(width - 1));
  RdpPutU16Le(data, uint16_t(height - 1));
  RdpBuildShareDataPdu(shareId, userChannelId, kRdpPduType2_RefreshRect, data.Data(), int(data.Size()), out);
  return Write(out.Data(), int(out.Size()), kSendTimeoutMs);
}

namespace {

// The largest desktop a server may announce: 8192 on a side and 32 Mi
// pixels (128 MiB of framebuffer), the viewer's own limits. Anything larger
// would have the client allocate up to a gigabyte on the server's word.
constexpr uint32_t kMaxDesktopSide = 8192;
constexpr uint64_t kMaxDesktopPixels = 0x2000000;

// Demand Active (MS-RDPBCGR 2.2.1.13.1): share id, the server's bitmap
// capability, then the client's answer. False for a desktop over the limits
// (nothing resized, nothing answered).
bool HandleDemandActive(VRdpClient& client, const uint8_t* pdu, int totalLength, VRemoteFramebuffer* fb) {
  VByteReader r(pdu, size_t(totalLength));
  r.Skip(6);
  const uint32_t shareId = r.U32Le();
  uint16_t depth = 0, width = 0, height = 0;
  VByteReader head(pdu, size_t(totalLength));
  head.Skip(10);
  const uint16_t lengthSource = head.U16Le();
  if (18u + lengthSource <= uint32_t(totalLength)) {
    VByteReader caps(pdu, size_t(totalLength));
    caps.Skip(14u + lengthSource);
    const uint16_t count = caps.U16Le();
    caps.Skip(2);
    for (int i = 0; i < count && caps.Has(4); ++i) {
      VByteReader h(caps.Peek(4).data, 4);
      const uint16_t type = h.U16Le();
      const uint16_t len = h.U16Le();
      if (len < 4 || !caps.Has(len)) break;
      VByteReader set = caps.Sub(len);
      if (type == kCapsTypeBitmap && len >= 16) {
        set.Skip(4);
        depth = set.U16Le();
        set.Skip(6);
        width = set.U16Le();
        height = set.U16Le();
      }
    }
  }
  if (width > kMaxDesktopSide || height > kMaxDesktopSide || uint64_t(width) * height > kMaxDesktopPixels) {
    client.failureReason = "RDP server announced a desktop larger than 8192 x 8192 pixels";
    return false;
  }
  client.shareId = shareId;
  if (fb && width && height && (width != fb->width || height != fb->height)) fb->Resize(width, height);
  if (depth != 15 && depth != 16 && depth != 24) depth = client.colourDepth;
  if (!width) width = client.desktopWidth;
  if (!height) height = client.desktopHeight;
  // Without the Confirm Active the server never starts the session.
  return client.SendConfirmActive(width, height, depth);
}

// Appends to the fast-path fragment chain; false (chain dropped) past the
// limit or when memory runs out.
bool AppendFragment(VRdpClient& c, const uint8_t* data, uint32_t len) {
  if (uint64_t(c.fragmentLength) + len > VRdpClient::kMaxFragmentBytes) return false;
  const uint32_t need = c.fragmentLength + len;
  if (need > c.fragmentBuffer.Size() || c.fragmentBuffer.IsEmpty()) {
    uint32_t cap = c.fragmentBuffer.IsEmpty() ? 65536 : c.fragmentBuffer.Size();
    while (cap < need) cap *= 2;
    if (cap > VRdpClient::kMaxFragmentBytes) cap = VRdpClient::kMaxFragmentBytes;
    VBytes grown(cap, false);
    if (grown.Size() != cap) return false;
    if (c.fragmentLength) memcpy(grown.Data(), c.fragmentBuffer.Data(), c.fragmentLength);
    c.fragmentBuffer.Swap(grown);
  }
  if (len) memcpy(c.fragmentBuffer.Data() + c.fragmentLength, data, len);
  c.fragmentLength = need;
  return true;
}

void DropFragments(VRdpClient& c) {
  c.fragmentOpen = false;
  c.fragmentLength = 0;
  c.fragmentBuffer.Clear();
}

// Keeps one bitmap update for DrawKeptBitmaps; false (nothing kept) when
// the kept updates would pass kMaxFragmentBytes or memory runs out.
bool KeepBitmapUpdate(VRdpClient& c, const uint8_t* data, uint32_t len) {
  const uint64_t need = uint64_t(c.keptLength) + 4 + len;
  if (need > VRdpClient::kMaxFragmentBytes) return false;
  if (need > c.keptBitmaps.Size()) {
    uint32_t cap = c.keptBitmaps.Size() < 65536 ? 65536 : c.keptBitmaps.Size();
    while (cap < need) cap *= 2;
    if (cap > VRdpClient::kMaxFragmentBytes) cap = VRdpClient::kMaxFragmentBytes;
    VBytes grown(cap, false);
    if (grown.Size() != cap) return false;
    if (c.keptLength) memcpy(grown.Data(), c.keptBitmaps.Data(), c.keptLength);
    c.keptBitmaps.Swap(grown);
  }
  uint8_t* at = c.keptBitmaps.Data() + c.keptLength;
  StoreU32Le(at, len);
  if (len) memcpy(at + 4, data, len);
  c.keptLength = uint32_t(need);
  return true;
}

}  // namespace

int VRdpClient::PollKeepingBitmaps(VRemoteFramebuffer* framebuffer, int timeoutMs) {
  keepBitmaps = true;
  const int result = Poll(framebuffer, timeoutMs);
  keepBitmaps = false;
  return result;
}

int VRdpClient::DrawKeptBitmaps(VRemoteFramebuffer* framebuffer, const uint8_t* cancelFlag) {
  int drawnTotal = 0;
  VByteReader r(keptBitmaps.Data(), keptLength);
  while (r.Has(4) && !Cancelled(cancelFlag)) {
    const uint32_t len = r.U32Le();
    if (!r.Has(len)) break;
    const VByteView update = r.Bytes(len);
    int drawn = 0;
    // A malformed update draws what it can (counted in drawn); the session
    // goes on.
    if (framebuffer) (void)RdpDecodeBitmapUpdate(update.data, int(update.size), framebuffer, &drawn);
    drawnTotal += drawn;
  }
  keptLength = 0;
  // A large chain's buffer is not kept beyond its use.
  if (keptBitmaps.Size() > 65536) keptBitmaps.Clear();
  return drawnTotal ? RdpPoll_FramebufferChanged : RdpPoll_Handled;
}

int VRdpClient::Poll(VRemoteFramebuffer* framebuffer, int timeoutMs) {
  if (!connected) return RdpPoll_Error;
  uint8_t first;
  const int peek = PeekByte(&first, timeoutMs);
  if (peek == 0) return RdpPoll_Idle;
  if (peek < 0) return RdpPoll_Error;
  VBytes pdu;
  bool fast = false;
  if (!ReadPdu(pdu, &fast, kSendTimeoutMs)) return RdpPoll_Error;
  int drawnTotal = 0;
  auto draw = [&](const uint8_t* data, int len) {
    if (keepBitmaps) {
      KeepBitmapUpdate(*this, data, uint32_t(len));
      return;
    }
    int drawn = 0;
    if (framebuffer) (void)RdpDecodeBitmapUpdate(data, len, framebuffer, &drawn);  // as in DrawKeptBitmaps
    drawnTotal += drawn;
  };

  if (fast) {
    // TS_FP_UPDATE_PDU (MS-RDPBCGR 2.2.9.1.2): header byte, 1- or 2-byte
    // length, then updates.
    VByteReader r(pdu.Data(), pdu.Size());
    r.Skip(1);
    if (r.U8() & 0x80) r.Skip(1);
    while (r.Ok() && r.Has(3)) {
      const uint8_t header = r.U8();
      if (header & 0x80) r.Skip(1);  // compressionFlags
      const uint16_t size = r.U16Le();
      if (!r.Has(size)) break;
      VByteView data = r.Bytes(size);
      const int code = header & 0x0F;
      const int fragmentation = (header >> 4) & 3;
      if (code != kFastPathUpdateBitmap || (header & 0x80)) continue;
      switch (fragmentation) {
        case 0:  // FASTPATH_FRAGMENT_SINGLE
          draw(data.data, int(data.size));
          break;
        case 2:  // FIRST: a new chain replaces any unfinished one
          DropFragments(*this);
          fragmentOpen = AppendFragment(*this, data.data, uint32_t(data.size));
          if (!fragmentOpen) DropFragments(*this);
          break;
        case 3:  // NEXT
          if (!fragmentOpen || !AppendFragment(*this, data.data, uint32_t(data.size))) DropFragments(*this);
          break;
        default:  // LAST
          if (fragmentOpen && AppendFragment(*this, data.data, uint32_t(data.size)))
            draw(fragmentBuffer.Data(), int(fragmentLength));
          DropFragments(*this);
          break;
      }
    }
    return drawnTotal ? RdpPoll_FramebufferChanged : RdpPoll_Handled;
  }

  // TPKT, X.224 Data, then the MCS PDU; a Send Data Indication (T.125
  // PER) carries initiator, channel id, priority and segmentation, and a
  // one- or two-byte length before the payload.
  VByteReader mcs(pdu.Data(), pdu.Size());
  mcs.Skip(kTpktX224Length);
  const uint8_t mcsType = mcs.U8() >> 2;
  if (!mcs.Ok()) return RdpPoll_Handled;
  if (mcsType == kRdpMcs_DisconnectProviderUltimatum) return RdpPoll_Error;
  if (mcsType != kRdpMcs_SendDataIndication) return RdpPoll_Handled;
  mcs.Skip(5);
  if (mcs.U8() & 0x80) mcs.Skip(1);
  if (!mcs.Ok() || mcs.AtEnd()) return RdpPoll_Handled;
  const VByteView payloadView = mcs.Rest();
  const uint8_t* payload = payloadView.data;
  const int payloadLen = int(payloadView.size);

  if (shareId == 0 && payloadLen >= 8) {
    // A licensing PDU: basic security header with SEC_LICENSE_PKT, then a
    // preamble whose wMsgSize covers everything after the header.
    VByteReader lic(payload, size_t(payloadLen));
    const uint16_t flags = lic.U16Le();
    lic.Skip(2);
    const uint8_t msgType = lic.U8();
    lic.Skip(1);
    const uint16_t msgSize = lic.U16Le();
    if ((flags & kSecLicensePkt) && msgSize == payloadLen - 4) {
      if (msgType == kLicenseRequest || msgType == kPlatformChallenge) {
        VBytes reply;
        RdpBuildLicenseValidClient(userChannelId, reply);
        if (!Write(reply.Data(), int(reply.Size()), kSendTimeoutMs)) return RdpPoll_Error;
      }
      return RdpPoll_Handled;
    }
  }

  VByteReader r(payload, size_t(payloadLen));
  while (r.Has(6)) {
    VByteReader h(r.Peek(4).data, 4);
    const uint16_t totalLength = h.U16Le();
    const uint16_t pduType = h.U16Le();
    if (totalLength < 6 || !r.Has(totalLength)) break;
    VByteView share = r.Bytes(totalLength);
    switch (pduType & 0x0F) {
      case kRdpPduType_DemandActive:
        if (totalLength >= 20 && !HandleDemandActive(*this, share.data, totalLength, framebuffer))
          return RdpPoll_Error;
        break;
      case kRdpPduType_Data: {
        // Share Data Header (MS-RDPBCGR 2.2.8.1.1.1.2): after the Share
        // Control Header, shareId, pad1, streamId and uncompressedLength;
        // then pduType2, compressedType, compressedLength and the data.
        VByteReader d(share.data, share.size);
        d.Skip(14);
        const uint8_t pduType2 = d.U8();
        const uint8_t compressedType = d.U8();
        d.Skip(2);
        if (!d.Ok()) break;
        const VByteView body = d.Rest();
        VByteReader b(body);
        if (pduType2 == kRdpPduType2_Update) {
          // TS_UPDATE_BITMAP_PDU_DATA begins with its updateType.
          const uint16_t updateType = b.U16Le();
          if (b.Ok() && (compressedType & kCompressionTypeMask) == 0 && updateType == kUpdateTypeBitmap)
            draw(body.data, int(body.size));
        } else if (pduType2 == kRdpPduType2_SetErrorInfo) {
          // A non-zero errorInfo ends the session (MS-RDPBCGR 2.2.5.1.1).
          const uint32_t errorInfo = b.U32Le();
          if (b.Ok() && errorInfo != 0) return RdpPoll_Error;
        }
        break;
      }
      default:
        break;
    }
  }
  return drawnTotal ? RdpPoll_FramebufferChanged : RdpPoll_Handled;
}

}  // namespace velmo
