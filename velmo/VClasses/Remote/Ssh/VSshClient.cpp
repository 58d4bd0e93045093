#include "VSshClient.h"

#include <stdio.h>
#include <string.h>

#include "VCryptoCore.h"
#include "VCurve25519.h"
#include "VFile.h"
#include "VOsLayer.h"
#include "VSshConnection.h"
#include "VSshHostKey.h"
#include "VTcpStream.h"

namespace velmo {

namespace {

constexpr int kReceiveBufferStart = 8192;
constexpr int kReceiveBufferMax = 65600;   // largest packet read plus slack
constexpr int kMaxWirePacketLength = 65536;
constexpr int kSendQueueCapacity = 65536;
constexpr int kKexBufferSize = 65536;
constexpr int kMaxSkippedMessages = 256;
constexpr int kMaxIdentLines = 64;
constexpr int kMaxIdentFills = 4095;
constexpr int kMaxIdentLength = 511;
constexpr int kKnownHostsMax = 4194304;
constexpr int kWriteBatchBytes = 262144;  // a few SFTP requests of 32 KiB

constexpr uint8_t kMsgDisconnect = 1;
constexpr uint8_t kMsgIgnore = 2;
constexpr uint8_t kMsgUnimplemented = 3;
constexpr uint8_t kMsgDebug = 4;
constexpr uint8_t kMsgKexInit = 20;
constexpr uint8_t kMsgNewKeys = 21;
constexpr uint8_t kMsgKexEcdhReply = 31;

bool IsSkippable(uint8_t m) { return m == kMsgIgnore || m == kMsgUnimplemented || m == kMsgDebug; }

// Secrets of one exchange, wiped on every way out.
struct KexSecrets {
  uint8_t privateKey[32];
  uint8_t k[32];
  uint8_t h[32];
  SshDerivedKeys keys;
  KexSecrets() {
    memset(this, 0, sizeof *this);
  }
  ~KexSecrets() { SecureZero(this, sizeof *this); }
};

}  // namespace

void VSshUserKey::Wipe() {
  type = 0;
  SecureZero(ed25519Signing, sizeof ed25519Signing);
  SecureZero(ed25519Public, sizeof ed25519Public);
  SecureZero(p256Private, sizeof p256Private);
  SecureZero(p256Public, sizeof p256Public);
  for (VBytes& b : rsa) {
    b.Wipe();
    b.Clear();
  }
  comment.Clear();
}

VSshUserKey::~VSshUserKey() { Wipe(); }

VSshClient::VSshClient(VEventLoop* eventLoop)
    : loop(eventLoop),
      stream(nullptr),
      lastError(SshError_None),
      userKeySet(false),
      knownHostsLoaded(false),
      acceptAnyHostKey(false),
      waitingForWindow(false),
      receiveFill(0),
      plainPacketsSent(0),
      plainPacketsReceived(0),
      encrypted(false),
      strictKex(false),
      hostKeyAlgorithm(0),
      rekeyThreshold(1073741824ull),
      bytesSent(0),
      bytesReceived(0),
      rekeyState(0),
      sendQueueFill(0),
      localChannelId(0),
      remoteChannelId(0),
      remoteWindow(0),
      localWindow(0),
      remoteMaxPacket(32768),
      channelOpen(false),
      eofReceived(false),
      channelDataFill(0),
      channelDataRead(0),
      requestReply(0),
      connected(false) {
  memset(sessionId, 0, sizeof sessionId);
}

VSshClient::~VSshClient() {
  Reset();
  password.Wipe();
  userKey.Wipe();
}

void VSshClient::SetUserName(const char* name) { userName = name ? name : ""; }

void VSshClient::SetPassword(const char* text) {
  password.Wipe();
  password = text ? text : "";
}

void VSshClient::Disconnect() {
  if (stream && encrypted) {
    const SshError saved = lastError;
    if (channelOpen) {
      VBytes eof = SshBuildChannelEof(remoteChannelId);
      VBytes close = SshBuildChannelClose(remoteChannelId);
      // Best effort, like the DISCONNECT below.
      if (eof.Size()) (void)SendPacket(eof.Data(), int(eof.Size()));
      if (close.Size()) (void)SendPacket(close.Data(), int(close.Size()));
    }
    // byte 1, u32 SSH_DISCONNECT_BY_APPLICATION, string "bye", string "".
    static const uint8_t kBye[] = {kMsgDisconnect, 0, 0, 0, 11, 0, 0, 0, 3, 'b', 'y', 'e', 0, 0, 0, 0};
    (void)SendPacket(kBye, sizeof kBye);  // best effort: the connection closes anyway
    lastError = saved;
  }
  Reset();
}

void VSshClient::Reset() {
  if (stream) {
    stream->Close();
    stream->Destroy();
    delete stream;
    stream = nullptr;
  }
  outCipher.Wipe();
  inCipher.Wipe();
  writeBatch.Clear();
  writeBatchFill = 0;
  writeBatchDepth = 0;
  SecureZero(sessionId, sizeof sessionId);
  receiveBuffer.Wipe();
  receiveBuffer.Clear();
  receiveFill = 0;
  sendQueue.Wipe();
  sendQueue.Clear();
  sendQueueFill = 0;
  ourKexInit.Clear();
  hostKeyBlob.Clear();
  channelData.Wipe();
  channelData.Clear();
  channelDataFill = channelDataRead = 0;
  messageBuffer.Wipe();
  messageBuffer.Clear();
  connected = false;
  channelOpen = false;
  eofReceived = false;
  encrypted = false;
  waitingForWindow = false;
  rekeyState = 0;
  requestReply = 0;
}

// ---- known_hosts ----------------------------------------------------------------

bool VSshClient::LoadKnownHostsFile(const char* path) {
  knownHostsLoaded = false;
  if (!path || !path[0]) return false;
  VFile file;
  if (!file.OpenRead(VString(path))) return false;
  const uint64_t size = file.Size();
  if (size < 1 || size > uint64_t(kKnownHostsMax)) return false;
  int status = 0;
  VBytes data = file.ReadBytes(int(size), &status);
  if (status != int(size) || data.Size() != uint32_t(size)) return false;
  knownHostsText = VString(reinterpret_cast<const char*>(data.Data()), int(data.Size()));
  knownHostsLoaded = true;
  return true;
}

void VSshClient::SetKnownHostsText(const char* text) {
  knownHostsText = text ? text : "";
  knownHostsLoaded = !knownHostsText.IsEmpty();
}

// ---- connection -------------------------------------------------------------------

VString VSshClient::GetLastErrorText() const {
  if (!lastReason.IsEmpty()) return lastReason;
  switch (lastError) {
    case SshError_None: return VString();
    case SshError_Connect: return VString("TCP connect failed");
    case SshError_Protocol: return VString("malformed reply");
    case SshError_KeyExchange: return VString("key exchange failed");
    case SshError_HostKey: return VString("host key not trusted");
    case SshError_Auth: return VString("authentication refused");
    case SshError_ChannelNotReady: return VString("channel refused");
    case SshError_Io: return VString("connection lost");
  }
  return VString();
}

bool VSshClient::Connect(const char* host, uint16_t port, uint32_t timeoutMs) {
  lastError = SshError_None;
  lastReason.Clear();
  signatureFailed = false;
  if (!loop || !host || !host[0]) return false;
  if (userName.IsEmpty()) return Fail(SshError_Auth, "no user name");
  Reset();
  strictKex = false;
  rekeysByClient = rekeysByServer = 0;
  bytesSent = bytesReceived = 0;
  plainPacketsSent = plainPacketsReceived = 0;
  if (port == 22) {
    hostPattern = host;
  } else {
    char buf[300];
    snprintf(buf, sizeof buf, "[%s]:%u", host, unsigned(port));
    hostPattern = buf;
  }
  stream = new VTcpStream();
  stream->Init(loop);
  if (!stream->Connect(host, port, timeoutMs)) {
    const bool timedOut = stream->errorKind == TransferError_TimedOut;
    Reset();
    return Fail(SshError_Connect, timedOut ? "timed out" : "TCP connect failed");
  }
  // A request-reply exchange (one SFTP WRITE of 32 KiB, then its STATUS)
  // must not wait for Nagle's algorithm to meet the server's delayed ACK:
  // about 40 ms per request otherwise.
  stream->SetNoDelay(true);
  receiveFill = 0;
  if (!ExchangeIdent(timeoutMs) || !RunKeyExchange(timeoutMs)) {
    Reset();
    return false;
  }
  if (transportOnly) return true;
  if (!Authenticate(timeoutMs)) {
    Reset();
    return false;
  }
  connected = true;
  return true;
}

// ---- packet I/O -------------------------------------------------------------------

bool VSshClient::FillReceiveBuffer(int needed, uint32_t timeoutMs) {
  if (needed > kReceiveBufferMax) return Fail(SshError_Protocol, "malformed reply");
  if (needed <= receiveFill) return true;
  if (!stream) return Fail(SshError_Io, "connection lost");
  // Whatever waits in the write batch may be what the peer needs before it
  // answers.
  if (writeBatchFill > 0 && !FlushWriteBatch()) return false;
  if (int(receiveBuffer.Size()) < needed) {
    int size = receiveBuffer.Size() > 0 ? int(receiveBuffer.Size()) : kReceiveBufferStart;
    while (size < needed) size *= 2;
    VBytes grown;
    if (!grown.Alloc(uint32_t(size))) return Fail(SshError_Io, "out of memory");
    if (receiveFill > 0) memcpy(grown.Data(), receiveBuffer.Data(), size_t(receiveFill));
    receiveBuffer.Wipe();
    receiveBuffer.Swap(grown);
  }
  while (receiveFill < needed) {
    const int n = stream->Read(reinterpret_cast<char*>(receiveBuffer.Data()) + receiveFill,
                               receiveBuffer.Size() - uint32_t(receiveFill), timeoutMs);
    // -2: nothing arrived within the time-out; 0 or -1: the peer closed or
    // the socket failed.
    if (n < 1) return Fail(SshError_Io, n == -2 ? "timed out" : "connection lost");
    receiveFill += n;
  }
  return true;
}

void VSshClient::ConsumeReceiveBuffer(int count) {
  if (count <= 0) return;
  if (count >= receiveFill) {
    receiveFill = 0;
    return;
  }
  memmove(receiveBuffer.Data(), receiveBuffer.Data() + count, size_t(receiveFill - count));
  receiveFill -= count;
}

bool VSshClient::FlushWriteBatch() {
  const int fill = writeBatchFill;
  writeBatchFill = 0;
  if (fill == 0) return true;
  if (!stream) return Fail(SshError_Io, "connection lost");
  if (stream->Write(reinterpret_cast<const char*>(writeBatch.Data()), uint32_t(fill)) != fill)
    return Fail(SshError_Io, "connection lost");
  bytesSent += uint64_t(fill);
  return true;
}

bool VSshClient::EndWriteBatch() {
  if (writeBatchDepth > 0) --writeBatchDepth;
  return writeBatchDepth > 0 || FlushWriteBatch();
}

bool VSshClient::SendPacket(const uint8_t* payload, int length) {
  if (!stream) return Fail(SshError_Io, "connection lost");
  if (writeBatchFill > 0 && !FlushWriteBatch()) return false;
  uint8_t paddingByte = 0;
  if (!OsRandomFill(&paddingByte, 1)) paddingByte = 0x5A;
  if (!encrypted) {
    VBytes packet = SshFramePlainPacket(payload, length, 8, paddingByte);
    if (packet.Size() == 0) return false;
    if (stream->Write(reinterpret_cast<const char*>(packet.Data()), packet.Size()) != int(packet.Size()))
      return Fail(SshError_Io, "connection lost");
    ++plainPacketsSent;
    return true;
  }
  if ((rekeyState == 1 || rekeyState == 2) && (length < 1 || !payload || payload[0] < 1 || payload[0] > 49)) {
    // Connection-layer messages wait for the new keys (RFC 4253 section 7.1).
    if (length < 0 || int64_t(sendQueueFill) + length + 4 > kSendQueueCapacity) return Fail(SshError_Protocol);
    if (sendQueue.Size() < uint32_t(kSendQueueCapacity) && !sendQueue.Alloc(kSendQueueCapacity))
      return Fail(SshError_Protocol);
    StoreU32Be(sendQueue.Data() + sendQueueFill, uint32_t(length));
    if (length > 0) memcpy(sendQueue.Data() + sendQueueFill + 4, payload, size_t(length));
    sendQueueFill += length + 4;
    return true;
  }
  VBytes packet = outCipher.Seal(payload, length, paddingByte);
  if (packet.Size() == 0) return Fail(SshError_Protocol);
  if (stream->Write(reinterpret_cast<const char*>(packet.Data()), packet.Size()) != int(packet.Size()))
    return Fail(SshError_Io, "connection lost");
  bytesSent += packet.Size();
  return true;
}

bool VSshClient::SendPacketParts(const uint8_t* const* parts, const int* lengths, int count) {
  if (!stream) return Fail(SshError_Io, "connection lost");
  if (!encrypted || rekeyState == 1 || rekeyState == 2) {
    // Rare: join the pieces and take the ordinary way (framing or queue).
    VByteWriter w;
    for (int i = 0; i < count; ++i) w.Put(parts[i], uint32_t(lengths[i]));
    if (w.HasError()) return Fail(SshError_Protocol);
    VBytes joined = w.Take();
    return SendPacket(joined.Data(), int(joined.Size()));
  }
  uint8_t paddingByte = 0;
  if (!OsRandomFill(&paddingByte, 1)) paddingByte = 0x5A;
  int length = 0;
  for (int i = 0; i < count; ++i) length += lengths[i] > 0 ? lengths[i] : 0;
  const int size = outCipher.SealedSize(length);
  if (writeBatchDepth > 0 && size > 0 && size <= kWriteBatchBytes) {
    if (writeBatch.Size() < uint32_t(kWriteBatchBytes) && !writeBatch.Alloc(kWriteBatchBytes))
      return Fail(SshError_Io, "out of memory");
    if (writeBatchFill + size > kWriteBatchBytes && !FlushWriteBatch()) return false;
    const int n = outCipher.SealPartsInto(parts, lengths, count, paddingByte, writeBatch.Data() + writeBatchFill,
                                          kWriteBatchBytes - writeBatchFill);
    if (n < 0) return Fail(SshError_Protocol);
    writeBatchFill += n;
    return true;
  }
  VBytes packet = outCipher.SealParts(parts, lengths, count, paddingByte);
  if (packet.Size() == 0) return Fail(SshError_Protocol);
  if (stream->Write(reinterpret_cast<const char*>(packet.Data()), packet.Size()) != int(packet.Size()))
    return Fail(SshError_Io, "connection lost");
  bytesSent += packet.Size();
  return true;
}

int VSshClient::ReadPacket(uint8_t* out, int capacity, uint32_t timeoutMs) {
  if (encrypted) {
    const int lengthBlock = inCipher.LengthBlockSize();
    if (!FillReceiveBuffer(lengthBlock, timeoutMs)) return -1;
    const int length = inCipher.DecryptLength(receiveBuffer.Data(), lengthBlock);
    // Under protection a length out of range is a damaged packet.
    if (length < 8 || length > kMaxWirePacketLength) {
      Fail(SshError_Protocol, "integrity check failed");
      return -1;
    }
    const int total = length + 4 + inCipher.TagSize();
    if (!FillReceiveBuffer(total, timeoutMs)) return -1;
    const int n = inCipher.Open(receiveBuffer.Data(), total, out, capacity);
    ConsumeReceiveBuffer(total);
    bytesReceived += uint64_t(total);
    if (n < 0) {
      Fail(SshError_Protocol, "integrity check failed");
      return -1;
    }
    return n;
  }
  if (!FillReceiveBuffer(4, timeoutMs)) return -1;
  const uint8_t* p = receiveBuffer.Data();
  const uint32_t length = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
  if (length < 8 || length > uint32_t(kMaxWirePacketLength)) {
    Fail(SshError_Protocol, "malformed reply");
    return -1;
  }
  const int total = int(length) + 4;
  if (!FillReceiveBuffer(total, timeoutMs)) return -1;
  const int n = SshUnframePlainPacketInto(receiveBuffer.Data(), total, out, capacity);
  ConsumeReceiveBuffer(total);
  ++plainPacketsReceived;
  if (n < 0) {
    Fail(SshError_Protocol, "malformed reply");
    return -1;
  }
  return n;
}

// ---- identification ---------------------------------------------------------------

bool VSshClient::ExchangeIdent(uint32_t timeoutMs) {
  if (!stream) return Fail(SshError_Io, "connection lost");
  VString line(SshClientIdent());
  line.Append("\r\n");
  if (stream->Write(line.Data(), uint32_t(line.Length())) != line.Length())
    return Fail(SshError_Io, "connection lost");
  for (int lines = 0; lines < kMaxIdentLines; ++lines) {
    // A line ends only at CR LF (RFC 4253 section 4.2).
    int scanned = 0;
    int end = -1;
    int fills = 0;
    for (;;) {
      const uint8_t* b = receiveBuffer.Data();
      for (int i = scanned; i + 1 < receiveFill; ++i) {
        if (b[i] == '\r' && b[i + 1] == '\n') {
          end = i;
          break;
        }
      }
      if (end >= 0) break;
      scanned = receiveFill > 0 ? receiveFill - 1 : 0;
      if (++fills > kMaxIdentFills) return Fail(SshError_Protocol, "malformed reply");
      if (!FillReceiveBuffer(receiveFill + 1, timeoutMs)) return false;
    }
    const int keep = end < kMaxIdentLength ? end : kMaxIdentLength;
    VString text(reinterpret_cast<const char*>(receiveBuffer.Data()), keep);
    ConsumeReceiveBuffer(end + 2);
    VString ident = SshParseIdentLine(text);
    if (!ident.IsEmpty()) {
      serverIdent = ident;
      return true;
    }
  }
  return Fail(SshError_Protocol, "malformed reply");
}

// ---- key exchange -------------------------------------------------------------------

bool VSshClient::RunKeyExchange(uint32_t timeoutMs) {
  uint8_t cookie[16];
  if (!OsRandomFill(cookie, 16)) return Fail(SshError_KeyExchange);
  VSshKexInitLists ours;
  ours.SetDefaults();
  ours.kex.Append(",");
  ours.kex.Append(kSshStrictKexClient);
  ourKexInit = SshBuildKexInit(cookie, ours);
  if (ourKexInit.Size() == 0) return Fail(SshError_KeyExchange);
  if (!SendPacket(ourKexInit.Data(), int(ourKexInit.Size()))) return false;

  VBytes buffer;
  if (!buffer.Alloc(kKexBufferSize)) return Fail(SshError_KeyExchange);
  int skipped = 0;
  int n = 0;
  for (;;) {
    n = ReadPacket(buffer.Data(), kKexBufferSize, timeoutMs);
    if (n < 0) return Fail(SshError_KeyExchange);
    if (n == 0) return Fail(SshError_KeyExchange, "malformed reply");
    const uint8_t m = buffer.Data()[0];
    if (IsSkippable(m)) {
      if (++skipped > kMaxSkippedMessages) return Fail(SshError_KeyExchange, "malformed reply");
      continue;
    }
    if (m == kMsgDisconnect) return Fail(SshError_Protocol, "closed by the server");
    if (m != kMsgKexInit) return Fail(SshError_KeyExchange, "malformed reply");
    break;
  }
  VBytes serverKexInit(buffer.Data(), uint32_t(n));
  VSshKexInitLists theirs;
  if (!SshParseKexInit(serverKexInit.Data(), n, &theirs, nullptr))
    return Fail(SshError_KeyExchange, "malformed reply");
  // Strict kex: the server's KEXINIT must be its first packet.
  strictKex = SshNameListContains(ours.kex, kSshStrictKexClient) &&
              SshNameListContains(theirs.kex, kSshStrictKexServer);
  if (strictKex && skipped > 0) return Fail(SshError_KeyExchange, "malformed reply");
  return KexCurve25519(ours, theirs, serverKexInit, true, timeoutMs);
}

int VSshClient::ReadKexPacket(uint8_t* out, int capacity, bool strict, uint32_t timeoutMs) {
  for (int skipped = 0; skipped <= kMaxSkippedMessages; ++skipped) {
    const int n = ReadPacket(out, capacity, timeoutMs);
    if (n < 0) return -1;
    if (n == 0) {
      Fail(SshError_Protocol, "malformed reply");
      return -1;
    }
    if (out[0] == kMsgDisconnect) {
      Fail(SshError_Protocol, "closed by the server");
      return -1;
    }
    if (!strict && IsSkippable(out[0])) continue;
    return n;
  }
  Fail(SshError_Protocol, "malformed reply");
  return -1;
}

bool VSshClient::KexCurve25519(const VSshKexInitLists& ours, const VSshKexInitLists& theirs,
                               const VBytes& serverKexInit, bool first, uint32_t timeoutMs) {
  const VString kexName = SshNegotiateAlgorithm(ours.kex, theirs.kex);
  const VString hostKeyName = SshNegotiateAlgorithm(ours.hostKey, theirs.hostKey);
  const VString encCs = SshNegotiateAlgorithm(ours.encryptionCs, theirs.encryptionCs);
  const VString encSc = SshNegotiateAlgorithm(ours.encryptionSc, theirs.encryptionSc);
  if (kexName.IsEmpty()) return Fail(SshError_KeyExchange, "no common key-exchange method");
  if (hostKeyName.IsEmpty()) return Fail(SshError_KeyExchange, "no common host-key algorithm");
  if (encCs.IsEmpty() || encSc.IsEmpty()) return Fail(SshError_KeyExchange, "no common cipher");
  if (strcmp(encCs.Data(), encSc.Data()) != 0) return Fail(SshError_KeyExchange, "no common cipher");
  const uint32_t cipher = SshCipherId(encCs.Data());
  const uint32_t hostKeyAlg = SshHostKeyAlgorithmId(hostKeyName.Data());
  if (cipher == 0) return Fail(SshError_KeyExchange, "no common cipher");
  if (hostKeyAlg == 0) return Fail(SshError_KeyExchange, "no common host-key algorithm");
  uint32_t mac = 0;
  if (SshCipherNeedsMac(cipher)) {
    const VString macCs = SshNegotiateAlgorithm(ours.macCs, theirs.macCs);
    const VString macSc = SshNegotiateAlgorithm(ours.macSc, theirs.macSc);
    mac = SshMacId(macCs.Data());
    if (mac == 0 || SshMacId(macSc.Data()) != mac) return Fail(SshError_KeyExchange, "no common MAC");
  }
  if (strcmp(kexName.Data(), "curve25519-sha256") != 0 && strcmp(kexName.Data(), "curve25519-sha256@libssh.org") != 0)
    return Fail(SshError_KeyExchange, "no common key-exchange method");
  hostKeyAlgorithm = hostKeyAlg;

  KexSecrets s;
  if (!OsRandomFill(s.privateKey, 32)) return Fail(SshError_KeyExchange);
  uint8_t qc[32];
  X25519PublicKey(s.privateKey, qc);
  VBytes init = SshBuildKexEcdhInit(qc);
  if (init.Size() == 0) return Fail(SshError_KeyExchange);
  if (!SendPacket(init.Data(), int(init.Size()))) return false;

  VBytes buffer;
  if (!buffer.Alloc(kKexBufferSize)) return Fail(SshError_KeyExchange);
  const bool strictRead = first && strictKex;
  int n = ReadKexPacket(buffer.Data(), kKexBufferSize, strictRead, timeoutMs);
  if (n <= 0) return Fail(SshError_KeyExchange);
  if (buffer.Data()[0] != kMsgKexEcdhReply) return Fail(SshError_KeyExchange, "malformed reply");
  VBytes ks, sigBlob;
  uint8_t qs[32];
  if (!SshParseKexEcdhReply(buffer.Data(), n, &ks, qs, &sigBlob))
    return Fail(SshError_KeyExchange, "malformed reply");

  const bool shared = X25519SharedSecret(s.privateKey, qs, s.k);
  SecureZero(s.privateKey, sizeof s.privateKey);
  if (!shared || CtIsZero(s.k, 32)) return Fail(SshError_KeyExchange, "malformed reply");

  SshExchangeHash(VString(SshClientIdent()), serverIdent, ourKexInit, serverKexInit, ks, qc,
                  qs, s.k, s.h);

  if (first) {
    hostKeyFingerprint = SshHostKeyFingerprint(ks.Data(), int(ks.Size()));
    if (!SshVerifyHostKeySignature(ks.Data(), int(ks.Size()), s.h, 32, sigBlob.Data(), int(sigBlob.Size()),
                                   hostKeyAlg)) {
      signatureFailed = true;
      return Fail(SshError_HostKey, "host-key signature check failed");
    }
    hostKeyBlob = ks;
    if (!acceptAnyHostKey) {
      if (!knownHostsLoaded || !SshKnownHostsMatch(knownHostsText.Data(), knownHostsText.Length(),
                                                   hostPattern.Data(), ks.Data(), int(ks.Size())))
        return Fail(SshError_HostKey, "host key not in known_hosts");
    }
    memcpy(sessionId, s.h, 32);
  } else {
    if (ks.Size() != hostKeyBlob.Size() || memcmp(ks.Data(), hostKeyBlob.Data(), ks.Size()) != 0 ||
        !SshVerifyHostKeySignature(ks.Data(), int(ks.Size()), s.h, 32, sigBlob.Data(), int(sigBlob.Size()),
                                   hostKeyAlg))
      return Fail(SshError_HostKey, "host key changed in a re-exchange");
  }

  const uint8_t newKeys = kMsgNewKeys;
  if (!SendPacket(&newKeys, 1)) return false;
  n = ReadKexPacket(buffer.Data(), kKexBufferSize, strictRead, timeoutMs);
  if (n <= 0) return Fail(SshError_KeyExchange);
  if (buffer.Data()[0] != kMsgNewKeys) return Fail(SshError_KeyExchange, "malformed reply");

  if (!SshDeriveKeys(s.k, s.h, sessionId, SshCipherIvSize(cipher), SshCipherKeySize(cipher), SshMacKeySize(mac),
                     &s.keys))
    return Fail(SshError_KeyExchange);
  SecureZero(s.k, sizeof s.k);
  SecureZero(s.h, sizeof s.h);

  uint32_t seqOut, seqIn;
  if (strictKex) {
    // Strict kex resets both sequence numbers at every NEWKEYS.
    seqOut = seqIn = 0;
  } else if (first) {
    seqOut = plainPacketsSent;
    seqIn = plainPacketsReceived;
  } else {
    seqOut = outCipher.GetSequence();
    seqIn = inCipher.GetSequence();
  }
  const int ivLen = s.keys.ivLength, keyLen = s.keys.keyLength, macLen = s.keys.macKeyLength;
  if (!outCipher.Install(cipher, s.keys.slot[2], keyLen, s.keys.slot[0], ivLen, seqOut, mac, s.keys.slot[4], macLen) ||
      !inCipher.Install(cipher, s.keys.slot[3], keyLen, s.keys.slot[1], ivLen, seqIn, mac, s.keys.slot[5], macLen)) {
    outCipher.Wipe();
    inCipher.Wipe();
    encrypted = false;
    return Fail(SshError_KeyExchange);
  }
  s.keys.Wipe();
  encrypted = true;
  bytesSent = bytesReceived = 0;
  return true;
}

bool VSshClient::StartRekey() {
  uint8_t cookie[16];
  if (!OsRandomFill(cookie, 16)) return Fail(SshError_KeyExchange);
  VSshKexInitLists lists;
  lists.SetDefaults();
  ourKexInit = SshBuildKexInit(cookie, lists);
  if (ourKexInit.Size() == 0) return Fail(SshError_KeyExchange);
  rekeyState = 1;
  return SendPacket(ourKexInit.Data(), int(ourKexInit.Size()));
}

int VSshClient::HandleKexInit(const uint8_t* payload, int length, uint32_t timeoutMs) {
  if (rekeyState == 2) {
    Fail(SshError_Protocol);
    return -1;
  }
  const bool startedByUs = rekeyState == 1;
  if (rekeyState == 0 && !StartRekey()) return -1;
  rekeyState = 2;
  VSshKexInitLists ours, theirs;
  if (!payload || length <= 0 || !SshParseKexInit(ourKexInit.Data(), int(ourKexInit.Size()), &ours, nullptr) ||
      !SshParseKexInit(payload, length, &theirs, nullptr)) {
    rekeyState = 0;
    Fail(SshError_KeyExchange);
    return -1;
  }
  const bool savedWaiting = waitingForWindow;
  waitingForWindow = false;
  const bool ok = KexCurve25519(ours, theirs, VBytes(payload, uint32_t(length)), false, timeoutMs);
  waitingForWindow = savedWaiting;
  rekeyState = 0;
  if (!ok || !FlushSendQueue()) return -1;
  ++(startedByUs ? rekeysByClient : rekeysByServer);
  return startedByUs ? 1 : 0;
}

bool VSshClient::FlushSendQueue() {
  const int fill = sendQueueFill;
  sendQueueFill = 0;
  if (fill == 0) return true;
  VBytes queued(sendQueue.Data(), uint32_t(fill));
  VByteReader r(queued.Data(), size_t(fill));
  while (!r.AtEnd()) {
    const uint32_t n = r.U32Be();
    if (r.Failed() || (n & 0x80000000u) || n == 0 || !r.Has(n)) return Fail(SshError_Protocol);
    const uint8_t* p = r.Ptr(n);
    if (!SendPacket(p, int(n))) return false;
  }
  return true;
}

}  // namespace velmo
