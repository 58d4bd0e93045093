// VRdpClient: the RDP client object and its byte channel. One blocking TCP
// socket carries the connection; once the X.224 negotiation selects TLS the
// client runs its own TLS 1.2 handshake (ECDHE on P-256 or P-384, AES-GCM,
// RFC 5246 / RFC 5288 / RFC 8422) over it, and from then on every byte goes
// through AES-GCM records. The channel has no lock and no thread: the owner
// serialises every call (reads and writes never overlap).
//
// Channel operations:
// - PeekByte: 1 with the next unread byte (not consumed), 0 when nothing
//   arrived within the time-out, -1 on a closed connection or a protocol
//   error. A time-out before the first byte of a record is not an error; a
//   time-out inside a record is.
// - ReadExact / Write: all bytes or false.
// - ReadPdu: one whole slow-path (TPKT) or fast-path PDU.
//
// The handshake refuses any server whose certificate does not match the host,
// is outside its validity or does not chain to a root the system trusts
// (self-signed servers included). Keys, the master secret, transcripts and
// buffers that held secrets are wiped on every path and by Close.
#pragma once
#include <stdint.h>

#include "VBytes.h"
#include "VNet.h"
#include "VSocket.h"
#include "VString.h"
#include "VTlsFailure.h"

namespace velmo {

class VRemoteFramebuffer;

// Result of VRdpClient::Poll.
enum RdpPollResult : int {
  RdpPoll_Error = -1,               // not connected, closed, ultimatum or server error info
  RdpPoll_Idle = 0,                 // nothing arrived within the time-out
  RdpPoll_Handled = 1,              // one PDU read, the framebuffer unchanged
  RdpPoll_FramebufferChanged = 2,   // one PDU read, at least one rectangle drawn
};

class VRdpClient {
 public:
  VRdpClient();
  ~VRdpClient();
  VRdpClient(const VRdpClient&) = delete;
  VRdpClient& operator=(const VRdpClient&) = delete;

  VTcpSocket socket;
  bool connected = false;   // Client Info PDU sent
  bool tlsActive = false;   // handshake complete: the channel uses records
  TlsFailure tlsFailure = TlsFailure_None;  // why the last TlsHandshake failed
  uint32_t selectedProtocol = 0;
  uint16_t userChannelId = 1007;
  uint16_t ioChannelId = 1003;
  uint32_t shareId = 0;
  uint16_t desktopWidth = 1280;
  uint16_t desktopHeight = 800;
  uint16_t colourDepth = 16;
  uint32_t tlsKeyLength = 16;
  uint8_t clientWriteKey[32] = {};
  uint8_t serverWriteKey[32] = {};
  uint8_t clientWriteIv[4] = {};
  uint8_t serverWriteIv[4] = {};
  uint64_t writeSequence = 0;
  uint64_t readSequence = 0;
  VBytes serverCertificate;  // DER of the server's leaf, kept for NLA
  VBytes plaintext;          // received bytes not yet consumed
  int32_t readPos = 0;
  int32_t readAvail = 0;
  bool skipCertificateCheck = false;  // nothing in the product sets it
  bool allowLegacySecurity = false;

  // Closes the socket, resets the connection fields and wipes the keys, the
  // certificate and the buffer; the object can connect again.
  void Close();
  // The one call another thread may make while the owner is inside Connect,
  // Poll or a send (one such caller at a time): shuts the connected socket
  // down in both directions, so a read or write blocked on a stalled server
  // returns at once and the owner fails. Set the cancel flag passed to
  // Connect first; a socket connected after that is dropped by Connect
  // itself. Nothing happens before the TCP connect has succeeded (the
  // cancel flag bounds that) or after Close.
  void Abort();

  // host: the server name as the user gave it (sent as SNI, matched against
  // the certificate). errorText may be null; it gets the English sentence of
  // the rule that failed, where there is one.
  [[nodiscard]] bool TlsHandshake(const char* host, int timeoutMs, VString* errorText);

  [[nodiscard]] int PeekByte(uint8_t* out, int timeoutMs);
  [[nodiscard]] bool ReadExact(void* buffer, int len, int timeoutMs);
  [[nodiscard]] bool Write(const void* data, int len, int timeoutMs);
  [[nodiscard]] bool ReadPdu(VBytes& out, bool* isFastPath, int timeoutMs);

  // CredSSP (MS-CSSP) with NTLMv2 (MS-NLMP) over the TLS channel; see
  // VRdpNla.h. Texts are UTF-8; domain may be empty.
  [[nodiscard]] bool AuthenticateNla(const char* host, const char* domain, const char* user, const char* password, int timeoutMs,
                       VString* errorText);

  // --- Connection sequence (MS-RDPBCGR 1.3.1.1) ---------------------------
  void SetAllowLegacySecurity(bool allow) { allowLegacySecurity = allow; }
  void SetSkipCertificateCheck(bool skip) { skipCertificateCheck = skip; }
  // Connects, authenticates and waits for activation (shareId non-zero).
  // user may be "DOMAIN\\name"; port 0 means 3389. cancelFlag (may be null)
  // is polled by the TCP connect and between the steps. On failure the
  // object is closed and errorText (may be null) holds the step's sentence.
  [[nodiscard]] bool Connect(const char* host, uint16_t port, const char* domain, const char* user, const char* password,
               int width, int height, int colourDepth, VRemoteFramebuffer* framebuffer, VString* errorText,
               int timeoutMs, const uint8_t* cancelFlag);
  // One attempt with fixed requested protocols; rejectedByServer is set when
  // the server refused TLS (negotiation failure code 2).
  [[nodiscard]] bool RunConnectionSequence(const char* host, uint16_t port, const char* domain, const char* user,
                             const char* password, int width, int height, int colourDepth,
                             VRemoteFramebuffer* framebuffer, VString* errorText, int timeoutMs,
                             const uint8_t* cancelFlag, uint32_t requestedProtocols, bool* rejectedByServer);

  // Reads and handles one PDU (licensing, Demand Active, bitmap updates,
  // error info, disconnect). Never sets error text; failureReason tells why
  // it gave RdpPoll_Error where the server broke a rule.
  [[nodiscard]] int Poll(VRemoteFramebuffer* framebuffer, int timeoutMs);
  // Poll, but the bitmap updates the PDU carries are kept instead of drawn
  // (RdpPoll_Handled), for DrawKeptBitmaps to decode without whatever lock
  // the caller holds around the channel.
  [[nodiscard]] int PollKeepingBitmaps(VRemoteFramebuffer* framebuffer, int timeoutMs);
  bool HasKeptBitmaps() const { return keptLength != 0; }
  // Decodes the kept updates into framebuffer and forgets them; stops
  // between updates once *cancelFlag (may be null) is set.
  // RdpPoll_FramebufferChanged when a rectangle was drawn, else
  // RdpPoll_Handled. Touches nothing but the kept updates and framebuffer.
  [[nodiscard]] int DrawKeptBitmaps(VRemoteFramebuffer* framebuffer, const uint8_t* cancelFlag);
  // Bytes the socket carried each way since the object was made, TLS and
  // framing included (any thread may read them).
  uint64_t BytesReceived() const { return __atomic_load_n(&m_bytesReceived, __ATOMIC_RELAXED); }
  uint64_t BytesSent() const { return __atomic_load_n(&m_bytesSent, __ATOMIC_RELAXED); }
  // An English sentence naming the rule a server broke when a read or Poll
  // failed for that reason, else null; cleared by Close.
  const char* failureReason = nullptr;
  // Confirm Active and the four finalization PDUs; false at the first failed
  // write.
  [[nodiscard]] bool SendConfirmActive(uint16_t width, uint16_t height, uint16_t colourDepth);
  // Asks for the area (0, 0)-(width - 1, height - 1) again; needs activation.
  [[nodiscard]] bool SendRefreshRect(uint16_t width, uint16_t height);

  // --- Input (VRdpInput.cpp) ------------------------------------------------
  // Both need activation (connected and a share id) and return false without
  // sending before it. One event per PDU, each written with a 5 s time-out.
  // SendKeysym: the events RdpKeysymToKeyEvents gives for an X11 keysym (a
  // scan code event when the US keyboard has a key for it, letters
  // unshifted; Pause's four events; else Unicode event(s) for characters);
  // true when written or when there is nothing to send.
  [[nodiscard]] bool SendKeysym(uint32_t keysym, bool down);
  // SendPointer: RFB masks (1 left, 2 middle, 4 right, 8 wheel up, 16 wheel
  // down); previousButtons is the mask of the last call. Wheel notches
  // first, then each changed button, else a move. False at the first
  // failed write.
  [[nodiscard]] bool SendPointer(uint16_t x, uint16_t y, int buttons, int previousButtons);
  // True once the connection sequence has sent Client Info (what the
  // session's senders check before calling in).
  bool IsConnected() const { return connected; }

  // Fast-path update fragments (MS-RDPBCGR 2.2.9.1.2.1) are collected here
  // from FIRST to LAST; at most kMaxFragmentBytes.
  enum : uint32_t { kMaxFragmentBytes = 16u << 20 };
  VBytes fragmentBuffer;      // capacity grows by doubling; fragmentLength used
  uint32_t fragmentLength = 0;
  bool fragmentOpen = false;
  // Bitmap updates PollKeepingBitmaps read and DrawKeptBitmaps has not
  // decoded yet: each a 32-bit length and the update's bytes.
  VBytes keptBitmaps;
  uint32_t keptLength = 0;
  bool keepBitmaps = false;

 private:
  enum : int { kRecordHeader = 5, kMaxRecordBody = 18432, kMaxPlaintext = 16384 };
  bool EnsureBuffers();
  void WipeKeys();
  void ApplyTimeout(int timeoutMs);
  // Raw socket helpers: each applies its time-out first.
  enum : int { kAbortSliceMs = 50 };
  [[nodiscard]] int WaitReadableRaw(int timeoutMs);
  [[nodiscard]] int ReadSomeRaw(void* buffer, int len, int timeoutMs);  // >0, 0 closed, -1 error, -2 time-out
  [[nodiscard]] bool ReadAllRaw(void* buffer, int len, int timeoutMs);
  [[nodiscard]] bool WriteAllRaw(const void* data, int len, int timeoutMs);
  [[nodiscard]] int FillCipher(int need, int firstTimeoutMs);
  // Handshake pieces (VRdpTls.cpp).
  [[nodiscard]] bool ReadHandshakeRecord(uint8_t* type, uint8_t** body, int* len, int timeoutMs);
  [[nodiscard]] bool SendRecord(uint8_t type, const uint8_t* data, int len, int timeoutMs);
  // Records reason in tlsFailure and text (when both are given) in
  // *errorText; false.
  bool TlsFail(TlsFailure reason, VString* errorText = nullptr, const char* text = nullptr);

  VBytes m_record;    // one handshake record in or one sealed record out
  VBytes m_cipherIn;  // records received after the handshake, not yet opened
  int m_cipherPos = 0;
  int m_cipherAvail = 0;
  SOCKET m_timeoutHandle = kInvalidSocket;  // the handle m_appliedTimeout was set on
  // Abort's view of the socket: the handle is published once the TCP connect
  // succeeds and withdrawn before the socket closes. Close waits while an
  // Abort is between reading the handle and its shutdown call (m_abortBusy),
  // so a shutdown never reaches a handle number the system has reused.
  SOCKET m_abortHandle = kInvalidSocket;
  int m_abortBusy = 0;
  // Set by Abort until the next connection sequence starts: reads wait in
  // slices and fail at the next one, writes fail before they block. (On
  // Windows a shutdown does not reliably wake a blocked recv.)
  uint8_t m_aborted = 0;
  void PublishSocket();
  void WithdrawSocket();
  int m_appliedTimeout = -1;
  uint64_t m_bytesReceived = 0;
  uint64_t m_bytesSent = 0;
};

// The current UTC time as "YYYYMMDDhhmmss" (14 digits, no terminator), the
// form certificate validity is compared in.
void RdpUtcNowCertTime(char out[14]);
// The same for a time given in 100-ns units since 1601-01-01 UTC; times
// before 1970 count as 1970-01-01 00:00:00.
void RdpCertTimeFromFileTime(uint64_t fileTime, char out[14]);

// --- Server flight checks (the handshake's parsers of outside data) ---------

enum : int { kRdpMaxServerCertificates = 16 };
// A Certificate message body (RFC 5246 §7.4.2): 1 to 16 certificates, each
// non-empty, the list consumed exactly. Pointers go into body.
[[nodiscard]] bool RdpParseCertificateList(const uint8_t* body, int len, const uint8_t** certs, int* lens, int* count);
// A ServerKeyExchange body for an ECDHE suite: named-curve parameters with a
// point of 1 to 97 bytes, a signature whose family matches the suite and
// which verifies under the leaf's key over both randoms and the parameters.
[[nodiscard]] bool RdpCheckServerKeyExchange(const uint8_t* body, int len, bool ecdsaSuite, const uint8_t* leaf,
                                             int leafLen, const uint8_t clientRandom[32],
                                             const uint8_t serverRandom[32], uint16_t* namedCurve, uint8_t point[97],
                                             int* pointLen);

// Sends a Channel Join Request and reads its confirm: true for a confirm
// with result success. isFastPath (may be null) tells what arrived.
[[nodiscard]] bool RdpJoinChannel(VRdpClient& client, uint16_t channelId, int timeoutMs, bool* isFastPath);

}  // namespace velmo
