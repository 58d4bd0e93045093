// VSshClient: the SSH-2 client over a coroutine VTcpStream: packet I/O with
// read-ahead, the identification exchange, the first key exchange
// (curve25519-sha256 with strict kex) and re-exchanges, the host-key check
// against known_hosts text (VSshClient.cpp); password authentication
// (RFC 4252) and one "session" channel with a subsystem and flow control
// (RFC 4254) (VSshChannel.cpp).
//
// One client belongs to one coroutine of one VScheduler; every wait
// suspends that coroutine. Failures are reported by one SshError code.
#pragma once
#include <stdint.h>

#include "VBytes.h"
#include "VEventLoop.h"
#include "VSshKex.h"
#include "VSshPacket.h"
#include "VString.h"

// A system header of one build maps this name to a wide-character variant.
#ifdef DispatchMessage
#undef DispatchMessage
#endif

namespace velmo {

class VTcpStream;

enum SshError : int {
  SshError_None = 0,
  SshError_Connect = 1,
  SshError_Protocol = 2,
  SshError_KeyExchange = 3,
  SshError_HostKey = 4,
  SshError_Auth = 5,
  SshError_ChannelNotReady = 6,
  SshError_Io = 7,
};

// Private key for publickey authentication; nothing in this program loads one.
struct VSshUserKey {
  uint32_t type = 0;  // 0 none, 1 ssh-ed25519, 2 RSA, 3 ecdsa-sha2-nistp256
  uint8_t ed25519Signing[64] = {};
  uint8_t ed25519Public[32] = {};
  uint8_t p256Private[32] = {};
  uint8_t p256Public[64] = {};
  VBytes rsa[7];
  VString comment;
  void Wipe();
  ~VSshUserKey();
};

class VSshClient {
 public:
  explicit VSshClient(VEventLoop* loop);
  ~VSshClient();
  VSshClient(const VSshClient&) = delete;
  VSshClient& operator=(const VSshClient&) = delete;

  void SetUserName(const char* name);
  void SetPassword(const char* password);
  // Opens the TCP connection, runs the identification exchange and the
  // first key exchange and logs in; on failure the connection is reset and
  // GetLastError tells why. The time-out applies to every single read.
  [[nodiscard]] bool Connect(const char* host, uint16_t port, uint32_t timeoutMs);
  // Opens the session channel and starts a subsystem on it ("sftp").
  [[nodiscard]] bool StartSubsystem(const char* name, uint32_t timeoutMs);
  // Sends all of data within the peer's window; the length or -1.
  [[nodiscard]] int WriteChannelData(const uint8_t* data, int length, uint32_t timeoutMs);
  // The same for the bytes of head followed by those of data, sent without
  // joining them first; head length + length, or -1.
  [[nodiscard]] int WriteChannelData2(const uint8_t* head, int headLength, const uint8_t* data, int length, uint32_t timeoutMs);
  // Bytes read (> 0), 0 at the end of the channel, or -1.
  [[nodiscard]] int ReadChannelData(uint8_t* buffer, int capacity, uint32_t timeoutMs);
  // Closes the channel and says goodbye (DISCONNECT, reason 11) when keys
  // are in place, then Reset. No reply is awaited.
  void Disconnect();
  void Reset();
  SshError GetLastError() const { return lastError; }
  // Why the last failed call failed, in a few English words ("timed out",
  // "connection lost", "integrity check failed", "authentication refused",
  // "no common host-key algorithm", "malformed reply", ...): the reason
  // noted where the fault was found, else one that fits GetLastError.
  VString GetLastErrorText() const;
  // The last Connect saw a host-key signature that did not verify over the
  // exchange hash (RFC 4253 section 8): the key never proved itself.
  bool HostKeySignatureFailed() const { return signatureFailed; }

  // known_hosts: a file of 1 byte to 4 MiB, or text.
  [[nodiscard]] bool LoadKnownHostsFile(const char* path);
  void SetKnownHostsText(const char* text);
  // Skips the known_hosts check (the signature is still verified). Only
  // tests turn it on.
  void SetAcceptAnyHostKey(bool accept) { acceptAnyHostKey = accept; }
  VString GetHostKeyFingerprint() const { return hostKeyFingerprint; }

  // Packet I/O.
  [[nodiscard]] bool SendPacket(const uint8_t* payload, int length);
  // One payload given in pieces; sealed from the pieces when keys are in
  // place and no re-exchange runs.
  [[nodiscard]] bool SendPacketParts(const uint8_t* const* parts, const int* lengths, int count);
  // Between these two, channel data packets are sealed into one buffer and
  // written together (fewer system calls); anything else sent and every
  // wait for the peer writes them out first, so the order on the wire and
  // the progress of the exchange stay as without the batch.
  void BeginWriteBatch() { ++writeBatchDepth; }
  [[nodiscard]] bool EndWriteBatch();
  [[nodiscard]] bool FlushWriteBatch();
  [[nodiscard]] int ReadPacket(uint8_t* out, int capacity, uint32_t timeoutMs);
  [[nodiscard]] bool FillReceiveBuffer(int needed, uint32_t timeoutMs);
  void ConsumeReceiveBuffer(int count);

  // Key exchange steps.
  [[nodiscard]] bool ExchangeIdent(uint32_t timeoutMs);
  [[nodiscard]] bool RunKeyExchange(uint32_t timeoutMs);
  [[nodiscard]] bool StartRekey();
  // A KEXINIT received after the first exchange: runs the re-exchange and
  // flushes the send queue. 1 when the client had started it, 0 when the
  // server did, -1 on failure.
  [[nodiscard]] int HandleKexInit(const uint8_t* payload, int length, uint32_t timeoutMs);

  // Connection-layer steps.
  [[nodiscard]] bool Authenticate(uint32_t timeoutMs);
  [[nodiscard]] bool OpenSessionChannel(uint32_t timeoutMs);
  // The next message a wait has to look at (transport messages handled);
  // its length, or -1.
  [[nodiscard]] int ReadMessage(uint8_t* out, int capacity, uint32_t timeoutMs);
  // 0 handled, 1 channel data arrived, -1 failure.
  [[nodiscard]] int PumpOnce(uint32_t timeoutMs);
  [[nodiscard]] int DispatchMessage(const uint8_t* payload, int length);
  [[nodiscard]] int ReadBuffered(uint8_t* buffer, int capacity);
  // 0 nothing due, 1 a re-exchange was run, -1 failure.
  [[nodiscard]] int RekeyIfDue(uint32_t timeoutMs);
  [[nodiscard]] bool WaitRequestReply(uint32_t timeoutMs);
  [[nodiscard]] bool BufferChannelData(const uint8_t* data, uint32_t length);
  [[nodiscard]] bool RefillWindow();

  // State readable by callers and tests.
  bool IsConnected() const { return connected; }
  bool IsChannelOpen() const { return channelOpen; }
  bool IsEofReceived() const { return eofReceived; }
  uint32_t GetRemoteWindow() const { return remoteWindow; }
  uint32_t GetLocalWindow() const { return localWindow; }
  uint32_t GetRemoteMaxPacket() const { return remoteMaxPacket; }
  uint64_t GetRekeyThreshold() const { return rekeyThreshold; }
  // Re-exchanges completed on this connection, by who started them.
  uint32_t GetRekeysByClient() const { return rekeysByClient; }
  uint32_t GetRekeysByServer() const { return rekeysByServer; }
#ifdef VELMO_TEST_HOOKS
  // Tests reach the re-exchange trigger without moving a gigabyte.
  void SetRekeyThresholdForTest(uint64_t bytes) { rekeyThreshold = bytes; }
  // Tests and fuzzers feed DispatchMessage without a server: an open
  // channel with the given windows.
  void OpenChannelForTest(uint32_t remoteId, uint32_t remoteWin, uint32_t maxPacket) {
    channelOpen = true;
    eofReceived = false;
    remoteChannelId = remoteId;
    remoteWindow = remoteWin;
    remoteMaxPacket = maxPacket;
    localWindow = 2097152;
    requestReply = 0;
  }
  int GetRequestReply() const { return requestReply; }
  // Connect stops after the first key exchange (transport tests).
  void SetTransportOnlyForTest(bool on) { transportOnly = on; }
#endif
  bool IsEncrypted() const { return encrypted; }
  bool IsStrictKex() const { return strictKex; }
  const VString& GetServerIdent() const { return serverIdent; }
  const VString& GetHostPattern() const { return hostPattern; }
  const uint8_t* GetSessionId() const { return sessionId; }
  uint32_t GetHostKeyAlgorithm() const { return hostKeyAlgorithm; }
  int GetRekeyState() const { return rekeyState; }
  const VSshPacketCipher& OutgoingCipher() const { return outCipher; }
  const VSshPacketCipher& IncomingCipher() const { return inCipher; }
  VTcpStream* Stream() const { return stream; }

 private:
  [[nodiscard]] bool KexCurve25519(const VSshKexInitLists& ours, const VSshKexInitLists& theirs, const VBytes& serverKexInit,
                     bool first, uint32_t timeoutMs);
  [[nodiscard]] int ReadKexPacket(uint8_t* out, int capacity, bool strict, uint32_t timeoutMs);
  [[nodiscard]] bool FlushSendQueue();
  bool Fail(SshError e, const char* reason = nullptr) {
    lastError = e;
    if (reason) lastReason = reason;
    return false;
  }

  VEventLoop* loop;
  VTcpStream* stream;
  SshError lastError;
  // Set where a fault is found; cleared when a public call starts.
  VString lastReason;
  bool signatureFailed = false;
  VString userName;
  VString password;
  VSshUserKey userKey;
  bool userKeySet;
  VString knownHostsText;
  bool knownHostsLoaded;
  bool acceptAnyHostKey;
  VString serverIdent;
  VString hostPattern;
  VString hostKeyFingerprint;
  bool waitingForWindow;
  // Packet layer.
  VBytes receiveBuffer;
  int receiveFill;
  uint32_t plainPacketsSent;
  uint32_t plainPacketsReceived;
  VSshPacketCipher outCipher;
  VSshPacketCipher inCipher;
  bool encrypted;
  // Key exchange.
  uint8_t sessionId[32];
  bool strictKex;
  VBytes hostKeyBlob;
  uint32_t hostKeyAlgorithm;
  uint64_t rekeyThreshold;
  uint64_t bytesSent;
  uint64_t bytesReceived;
  int rekeyState;
  VBytes ourKexInit;
  VBytes sendQueue;
  int sendQueueFill;
  // Channel.
  uint32_t localChannelId;
  uint32_t remoteChannelId;
  uint32_t remoteWindow;
  uint32_t localWindow;
  uint32_t remoteMaxPacket;
  bool channelOpen;
  bool eofReceived;
  VBytes channelData;
  int channelDataFill;
  int channelDataRead;
  int requestReply;
  bool connected;
  // The one buffer every wait reads messages into.
  VBytes messageBuffer;
  bool transportOnly = false;
  // The write batch: sealed packets not yet handed to the stream.
  VBytes writeBatch;
  int writeBatchFill = 0;
  int writeBatchDepth = 0;
  uint32_t rekeysByClient = 0;
  uint32_t rekeysByServer = 0;
};

}  // namespace velmo
