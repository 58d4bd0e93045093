// VSshClient above the transport: password authentication (RFC 4252), the
// message pump with the transport messages every wait must answer, and the
// one "session" channel with its subsystem and flow control (RFC 4254
// section 5). Every wait is bounded by a count of messages or passes, and
// every stream read by the caller's time-out.
#include <string.h>

#include "VByteReader.h"
#include "VCryptoCore.h"
#include "VSshClient.h"
#include "VSshConnection.h"
#include "VTcpStream.h"

namespace velmo {

namespace {

constexpr int kMessageBufferSize = 65536;
constexpr int kMaxTransportMessages = 256;  // per ReadMessage call
constexpr int kMaxAuthReplies = 16;         // 15 banners, then the answer
constexpr int kMaxOpenMessages = 10000;
constexpr int kMaxPasses = 100000;
constexpr uint32_t kLocalWindow = 2097152;   // 2 MiB
constexpr uint32_t kRefillAt = 1048576;      // top up once 1 MiB is used
constexpr uint32_t kMaxPacketOffered = 32768;
constexpr int kChannelBufferStart = 32768;
constexpr uint32_t kChannelBufferMax = 0x7fffffffu;

}  // namespace

// ---- user authentication ------------------------------------------------------------

bool VSshClient::Authenticate(uint32_t timeoutMs) {
  VBytes request = SshBuildServiceRequest("ssh-userauth");
  if (request.Size() == 0) return Fail(SshError_Auth);
  if (!SendPacket(request.Data(), int(request.Size()))) return false;
  if (messageBuffer.Size() < uint32_t(kMessageBufferSize) && !messageBuffer.Alloc(kMessageBufferSize))
    return Fail(SshError_Io);
  uint8_t* buf = messageBuffer.Data();
  int n = ReadMessage(buf, kMessageBufferSize, timeoutMs);
  if (n <= 0) return Fail(SshError_Auth);
  if (buf[0] != SshMsg_ServiceAccept) return Fail(SshError_Auth, "malformed reply");

  // The publickey step needs a user key; nothing in this program sets one,
  // so only the password is offered.
  if (password.IsEmpty()) return Fail(SshError_Auth, "no password");
  VBytes auth = SshBuildUserauthPassword(userName, password);
  if (auth.Size() == 0) return Fail(SshError_Auth);
  const bool sent = SendPacket(auth.Data(), int(auth.Size()));
  auth.Wipe();
  if (!sent) return false;
  for (int replies = 0; replies < kMaxAuthReplies; ++replies) {
    n = ReadMessage(buf, kMessageBufferSize, timeoutMs);
    if (n <= 0) return Fail(SshError_Auth);
    if (buf[0] == SshMsg_UserauthBanner) continue;
    if (buf[0] == SshMsg_UserauthSuccess) return true;
    // USERAUTH_FAILURE (partial success is not followed) or anything else.
    return Fail(SshError_Auth, buf[0] == SshMsg_UserauthFailure ? "authentication refused" : "malformed reply");
  }
  return Fail(SshError_Auth, "malformed reply");  // a 16th banner
}

// ---- the message pump ---------------------------------------------------------------

int VSshClient::ReadMessage(uint8_t* out, int capacity, uint32_t timeoutMs) {
  if (!out || capacity < 1) {
    Fail(SshError_Protocol);
    return -1;
  }
  for (int count = 0; count < kMaxTransportMessages; ++count) {
    const int n = ReadPacket(out, capacity, timeoutMs);
    if (n < 0) return -1;
    if (n == 0) {
      Fail(SshError_Protocol);
      return -1;
    }
    const uint8_t m = out[0];
    if (m == SshMsg_Ignore || m == SshMsg_Unimplemented || m == SshMsg_Debug) continue;
    if (m == SshMsg_Disconnect) {
      Fail(SshError_Protocol, "closed by the server");
      return -1;
    }
    if (m == SshMsg_GlobalRequest) {
      // byte 80, string name, boolean want-reply (RFC 4254 section 4).
      VByteReader r(out + 1, size_t(n - 1));
      const uint32_t nameLength = r.U32Be();
      r.Skip(nameLength);
      const uint8_t wantReply = r.U8();
      if (r.Failed()) {
        Fail(SshError_Protocol);
        return -1;
      }
      if (wantReply) {
        const uint8_t failure = SshMsg_RequestFailure;
        if (!SendPacket(&failure, 1)) return -1;
      }
      continue;
    }
    if (m == SshMsg_ChannelWindowAdjust) {
      uint32_t recipient = 0, bytes = 0;
      if (!SshParseWindowAdjust(out, n, &recipient, &bytes)) {
        Fail(SshError_Protocol);
        return -1;
      }
      if (recipient == localChannelId) {
        if (uint64_t(remoteWindow) + bytes > 0xffffffffull) {
          Fail(SshError_Protocol);
          return -1;
        }
        remoteWindow += bytes;
      }
      if (waitingForWindow) {
        out[0] = SshMsg_ChannelWindowAdjust;
        return 1;
      }
      continue;
    }
    if (m == SshMsg_KexInit && encrypted) {
      const int started = HandleKexInit(out, n, timeoutMs);
      if (started < 0) return -1;
      if (started == 1) {
        out[0] = SshMsg_NewKeys;
        return 1;
      }
      continue;
    }
    return n;
  }
  Fail(SshError_Protocol);
  return -1;
}

int VSshClient::PumpOnce(uint32_t timeoutMs) {
  if (messageBuffer.Size() < uint32_t(kMessageBufferSize) && !messageBuffer.Alloc(kMessageBufferSize)) {
    Fail(SshError_Io);
    return -1;
  }
  const int n = ReadMessage(messageBuffer.Data(), kMessageBufferSize, timeoutMs);
  if (n <= 0) return -1;
  const int r = DispatchMessage(messageBuffer.Data(), n);
  // A message that breaks a channel rule fails without a reason of its own.
  if (r < 0 && lastReason.IsEmpty()) Fail(SshError_Protocol, "malformed reply");
  return r;
}

int VSshClient::DispatchMessage(const uint8_t* payload, int length) {
  if (!payload || length < 1) return -1;
  const uint8_t m = payload[0];
  // WINDOW_ADJUST was applied by ReadMessage (what reaches here is its
  // one-byte wake-up); open replies belong to OpenSessionChannel.
  if (m <= SshMsg_ChannelWindowAdjust || m > SshMsg_ChannelFailure) return 0;
  // Every channel message starts with the recipient; only channel 0 exists.
  if (length < 5) return -1;
  const uint32_t recipient = LoadU32Be(payload + 1);
  if (recipient != localChannelId || !channelOpen) return 0;
  switch (m) {
    case SshMsg_ChannelData: {
      uint32_t rc = 0, dataLength = 0;
      const uint8_t* data = nullptr;
      if (!SshParseChannelData(payload, length, &rc, &data, &dataLength)) return -1;
      if (dataLength > localWindow) return -1;
      if (dataLength > 0 && !BufferChannelData(data, dataLength)) return -1;
      localWindow -= dataLength;
      if (!RefillWindow()) return -1;
      return dataLength > 0 ? 1 : 0;
    }
    case SshMsg_ChannelExtendedData: {
      // byte 95, u32 recipient, u32 type, string data, nothing after it.
      if (length < 13) return -1;
      VByteReader r(payload + 9, size_t(length - 9));
      const uint32_t dataLength = r.U32Be();
      if (!r.Skip(dataLength) || !r.Finished()) return -1;
      if (dataLength > localWindow) return -1;
      localWindow -= dataLength;  // stderr of the subsystem is not kept
      return RefillWindow() ? 0 : -1;
    }
    case SshMsg_ChannelEof:
      eofReceived = true;
      return 0;
    case SshMsg_ChannelClose:
      channelOpen = false;
      eofReceived = true;
      return 0;
    case SshMsg_ChannelRequest: {
      SshChannelRequest request;
      if (!SshParseChannelRequest(payload, length, &request)) return 0;
      if (request.wantReply) {
        // We serve no requests ("keepalive@openssh.com" included).
        VBytes failure = SshBuildChannelMessage(SshMsg_ChannelFailure, remoteChannelId);
        if (failure.Size() == 0 || !SendPacket(failure.Data(), int(failure.Size()))) return -1;
      }
      return 0;
    }
    case SshMsg_ChannelSuccess:
      requestReply = 1;
      return 0;
    case SshMsg_ChannelFailure:
      requestReply = 2;
      return 0;
    default:
      return 0;
  }
}

bool VSshClient::BufferChannelData(const uint8_t* data, uint32_t length) {
  if (length == 0) return true;
  if (channelDataRead > 0) {
    const int unread = channelDataFill - channelDataRead;
    if (unread > 0) memmove(channelData.Data(), channelData.Data() + channelDataRead, size_t(unread));
    channelDataFill = unread;
    channelDataRead = 0;
  }
  const uint64_t total = uint64_t(channelDataFill) + length;
  if (total > kChannelBufferMax) return false;
  if (total > channelData.Size()) {
    uint64_t size = channelData.Size() > 0 ? channelData.Size() : kChannelBufferStart;
    while (size < total) size *= 2;
    if (size > kChannelBufferMax) size = kChannelBufferMax;
    VBytes grown;
    if (!grown.Alloc(uint32_t(size))) return false;
    if (channelDataFill > 0) memcpy(grown.Data(), channelData.Data(), size_t(channelDataFill));
    channelData.Swap(grown);
  }
  memcpy(channelData.Data() + channelDataFill, data, length);
  channelDataFill += int(length);
  return true;
}

bool VSshClient::RefillWindow() {
  if (localWindow > kRefillAt || localWindow == kLocalWindow) return true;
  const uint32_t add = kLocalWindow - localWindow;
  if (connected && stream) {
    VBytes adjust = SshBuildWindowAdjust(remoteChannelId, add);
    if (adjust.Size() == 0 || !SendPacket(adjust.Data(), int(adjust.Size()))) return false;
    localWindow += add;
  }
  return true;
}

int VSshClient::RekeyIfDue(uint32_t timeoutMs) {
  if (!encrypted || rekeyState != 0) return 0;
  if (bytesSent < rekeyThreshold && bytesReceived < rekeyThreshold) return 0;
  if (!StartRekey()) return -1;
  for (int pumps = 0; pumps < kMaxPasses; ++pumps) {
    if (rekeyState == 0) return 1;
    if (PumpOnce(timeoutMs) < 0) return -1;
  }
  if (rekeyState == 0) return 1;
  Fail(SshError_Io);
  return -1;
}

// ---- the session channel --------------------------------------------------------------

bool VSshClient::OpenSessionChannel(uint32_t timeoutMs) {
  if (!connected) return Fail(SshError_ChannelNotReady);
  localWindow = kLocalWindow;
  localChannelId = 0;
  channelOpen = false;
  VBytes open = SshBuildChannelOpen("session", localChannelId, kLocalWindow, kMaxPacketOffered);
  if (open.Size() == 0 || !SendPacket(open.Data(), int(open.Size()))) return Fail(SshError_ChannelNotReady);
  if (messageBuffer.Size() < uint32_t(kMessageBufferSize) && !messageBuffer.Alloc(kMessageBufferSize))
    return Fail(SshError_ChannelNotReady);
  for (int count = 0; count < kMaxOpenMessages; ++count) {
    uint8_t* buf = messageBuffer.Data();
    const int n = ReadMessage(buf, kMessageBufferSize, timeoutMs);
    if (n <= 0) return Fail(SshError_ChannelNotReady);
    if (buf[0] == SshMsg_ChannelOpenConfirmation) {
      SshChannelOpenConfirmation c;
      if (!SshParseChannelOpenConfirmation(buf, n, &c) || c.recipient != localChannelId)
        return Fail(SshError_ChannelNotReady);
      remoteChannelId = c.sender;
      remoteWindow = c.window;
      // RFC 4254 section 5.1: our pieces never exceed what we offer to take.
      remoteMaxPacket = (c.maxPacket == 0 || c.maxPacket > kMaxPacketOffered) ? kMaxPacketOffered : c.maxPacket;
      channelOpen = true;
      eofReceived = false;
      requestReply = 0;
      channelData.Clear();
      channelDataFill = channelDataRead = 0;
      return true;
    }
    if (buf[0] == SshMsg_ChannelOpenFailure) return Fail(SshError_ChannelNotReady);
    if (DispatchMessage(buf, n) < 0) return Fail(SshError_ChannelNotReady);
  }
  return Fail(SshError_ChannelNotReady);
}

bool VSshClient::WaitRequestReply(uint32_t timeoutMs) {
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    if (requestReply == 1) return true;
    if (requestReply == 2 || !channelOpen) return false;
    if (PumpOnce(timeoutMs) < 0) return false;
  }
  return false;
}

bool VSshClient::StartSubsystem(const char* name, uint32_t timeoutMs) {
  lastReason.Clear();
  if (!connected || !name || !name[0]) return Fail(SshError_ChannelNotReady);
  if (!OpenSessionChannel(timeoutMs)) {
    channelOpen = false;
    return false;
  }
  requestReply = 0;
  VBytes request = SshBuildChannelRequestSubsystem(remoteChannelId, name);
  if (request.Size() == 0 || !SendPacket(request.Data(), int(request.Size())) || !WaitRequestReply(timeoutMs)) {
    channelOpen = false;
    return Fail(SshError_ChannelNotReady);
  }
  return true;
}

int VSshClient::WriteChannelData(const uint8_t* data, int length, uint32_t timeoutMs) {
  return WriteChannelData2(nullptr, 0, data, length, timeoutMs);
}

int VSshClient::WriteChannelData2(const uint8_t* head, int headLength, const uint8_t* data, int length,
                                  uint32_t timeoutMs) {
  lastReason.Clear();
  if ((!data && length > 0) || length < 0 || (!head && headLength > 0) || headLength < 0 ||
      headLength > 0x7fffffff - length)
    return -1;
  const int total = headLength + length;
  if (!channelOpen || remoteMaxPacket == 0) {
    Fail(SshError_ChannelNotReady);
    return -1;
  }
  int sent = 0;
  while (sent < total) {
    int pumps = 0;
    while (remoteWindow == 0) {
      if (++pumps > kMaxPasses) {
        Fail(SshError_Io);
        return -1;
      }
      waitingForWindow = true;
      const int r = PumpOnce(timeoutMs);
      waitingForWindow = false;
      if (!channelOpen) {
        Fail(SshError_ChannelNotReady);
        return -1;
      }
      if (r < 0) return -1;
    }
    const int rekeyed = RekeyIfDue(timeoutMs);
    if (rekeyed < 0) return -1;
    if (rekeyed > 0) {
      if (!channelOpen) {
        Fail(SshError_ChannelNotReady);
        return -1;
      }
      continue;
    }
    uint32_t piece = uint32_t(total - sent);
    if (piece > remoteWindow) piece = remoteWindow;
    if (piece > remoteMaxPacket) piece = remoteMaxPacket;
    // byte CHANNEL_DATA, u32 recipient, u32 length, then the piece, which
    // may begin in head and go on in data (RFC 4254 section 5.2).
    uint8_t message[9];
    message[0] = SshMsg_ChannelData;
    StoreU32Be(message + 1, remoteChannelId);
    StoreU32Be(message + 5, piece);
    const uint8_t* parts[3] = {message, nullptr, nullptr};
    int lengths[3] = {9, 0, 0};
    int count = 1;
    int at = sent;
    int left = int(piece);
    if (at < headLength) {
      const int n = headLength - at < left ? headLength - at : left;
      parts[count] = head + at;
      lengths[count++] = n;
      at += n;
      left -= n;
    }
    if (left > 0) {
      parts[count] = data + (at - headLength);
      lengths[count++] = left;
    }
    if (!SendPacketParts(parts, lengths, count)) return -1;
    remoteWindow -= piece;
    sent += int(piece);
  }
  return total;
}

int VSshClient::ReadBuffered(uint8_t* buffer, int capacity) {
  const int available = channelDataFill - channelDataRead;
  if (available <= 0 || !buffer || capacity <= 0) return 0;
  const int n = available < capacity ? available : capacity;
  memcpy(buffer, channelData.Data() + channelDataRead, size_t(n));
  channelDataRead += n;
  if (channelDataRead == channelDataFill) channelDataRead = channelDataFill = 0;
  return n;
}

int VSshClient::ReadChannelData(uint8_t* buffer, int capacity, uint32_t timeoutMs) {
  lastReason.Clear();
  if (!buffer || capacity <= 0) return -1;
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    const int n = ReadBuffered(buffer, capacity);
    if (n > 0) return n;
    if (eofReceived) return 0;
    const int rekeyed = RekeyIfDue(timeoutMs);
    if (rekeyed < 0) return -1;
    if (rekeyed > 0) continue;
    if (PumpOnce(timeoutMs) < 0) return -1;
  }
  Fail(SshError_Io);
  return -1;
}

}  // namespace velmo
