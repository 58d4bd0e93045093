// VTlsClient: the state of one client-side TLS connection (a TLS 1.3 client
// with a TLS 1.2 fallback) and the settings its owner gives it before a
// connect: cipher suites, ALPN names, verification flags, pinned keys, trust
// anchors, the client certificate and the shared ticket cache. After a
// handshake it answers which ALPN name and which suite were agreed.
//
// Every secret field is zeroed at construction and wiped by the destructor.
// Verification stays on unless the owner calls SetNoVerify(true); nothing
// reads it from the environment or a file.
#pragma once
#include <stdint.h>

#include "VBytes.h"
#include "VCertVerify.h"
#include "VString.h"
#include "VTlsClientKey.h"

namespace velmo {

class VEventLoop;
class VTcpStream;
class VTlsTicketCache;

// Transfer failure codes kept in errorCode (0: none).
enum TransferError : int {
  TransferError_None = 0,
  TransferError_UnsupportedProtocol = 1,
  TransferError_ResolveFailed = 6,
  TransferError_ConnectFailed = 7,
  TransferError_PartialBody = 18,
  TransferError_TimedOut = 28,
  TransferError_HandshakeFailed = 35,
  TransferError_BindFailed = 45,
  TransferError_SendFailed = 55,
  TransferError_ReceiveFailed = 56,
  TransferError_CertificateRejected = 60,
  TransferError_PinMismatch = 90,
  TransferError_StrictStatus = 91,
};

class VTlsClient {
 public:
  static constexpr int kMaxAlpn = 4;

  explicit VTlsClient(VEventLoop* loop);
  ~VTlsClient();
  VTlsClient(const VTlsClient&) = delete;
  VTlsClient& operator=(const VTlsClient&) = delete;

  // --- Settings (before connecting) ---
  // Keeps 0x1301, 0x1302, 0x1303 in the order given, each at its first
  // occurrence; false, list unchanged, when none of them is there.
  bool SetCipherSuites(const uint16_t* suites, int count);
  // The first four entries' non-null names, in order.
  void SetAlpnProtocols(const char* const* names, int count);
  void SetNoVerify(bool on) { noVerify = on; }
  void SetUseSystemTrust(bool on) { useSystemTrust = on; }
  // ';'-separated base64 SHA-256 hashes of accepted SubjectPublicKeyInfos.
  void SetPinnedKeys(const char* text) { pinnedKeys.Set(text); }
  // PEM text (every certificate block), one DER certificate, or a raw
  // Ed25519 key found in DER bytes.
  bool AddTrustAnchor(const uint8_t* data, int len);
  // Concatenated DER certificates (at most 16; PEM is refused) and the key
  // of one of them; the chain is ordered leaf first.
  bool SetClientCertificate(const uint8_t* certs, int len, const VTlsClientKey* key);

  // --- Results ---
  const VString& GetAlpnProtocol() const { return selectedAlpn; }
  // The negotiated TLS 1.3 suite's name, "(未协商)" when there is none.
  const char* CipherSuiteName() const;

  // --- Records of the negotiated suite (0x1303 ChaCha20-Poly1305, 0x1302
  // AES-256-GCM, any other AES-128-GCM); a sequence number of all ones fails.
  bool SealRecord(const uint8_t* key, const uint8_t iv[12], uint64_t sequence, uint8_t contentType,
                  const uint8_t* data, int len, uint8_t* out, int outMax, int* outLen) const;
  bool OpenRecord(const uint8_t* key, const uint8_t iv[12], uint64_t sequence, const uint8_t* record,
                  int recordLen, uint8_t* out, int outMax, int* outLen, uint8_t* contentType) const;

  // --- Post-handshake ---
  // A NewSessionTicket message (header included) received on an
  // established TLS 1.3 connection: stored in the ticket cache under host
  // and port with the PSK derived from the resumption master secret.
  // Nothing is stored when verification is off: resuming skips every
  // certificate check, so a ticket earned without them must never let a
  // verifying connection sharing the cache resume.
  void HandleNewSessionTicket(const uint8_t* message, int len);

#ifdef VELMO_TEST_HOOKS
  // Test builds only: the state an established connection holds before
  // HandleNewSessionTicket (resumption master secret, hash length, suite).
  void TestSeedResumption(const uint8_t* resumptionMaster, int hashLen, uint16_t suite);
#endif

  // --- The record (fields used by the connect, handshake and data parts) ---
  VEventLoop* loop;
  VTcpStream* stream = nullptr;  // owned
  bool connected = false;
  bool serverHelloSeen = false;
  int errorCode = 0;  // TransferError
  VString localInterface;
  uint16_t localPort = 0;
  bool hasClientCertificate = false;
  VBytes clientChain;  // DER certificates, leaf first
  VTlsClientKey clientKey;
  VBytes certificateRequest;
  VTlsTicketCache* ticketCache = nullptr;  // not owned; null disables resumption
  uint8_t resumptionMasterSecret[48];
  bool resumptionReady = false;
  VString host;  // server name: SNI, host check and ticket key
  uint16_t port = 0;
  bool pskOffered = false;
  bool pskAccepted = false;
  uint8_t psk[48];
  int pskLen = 0;
  bool strict = false;
  int ocspStatus = -1;  // -1 none, 0 good, 1 revoked, 2 unknown, 3 unverifiable
  bool noVerify = false;
  bool useSystemTrust = true;
  VString pinnedKeys;
  bool closed = false;
  bool isTls12 = false;
  uint32_t resolveMs = 0;
  uint32_t connectMs = 0;
  // TLS 1.2 record state.
  uint8_t tls12ClientKey[32];
  uint8_t tls12ServerKey[32];
  uint8_t tls12ClientIv[4];
  uint8_t tls12ServerIv[4];
  int tls12KeyLen = 16;
  uint64_t tls12ClientSeq = 0;
  uint64_t tls12ServerSeq = 0;
  // Ephemeral keys of the current attempt.
  uint8_t x25519Private[32];
  uint8_t p256Private[32];
  uint8_t mlkemDecapsulationKey[2400];
  bool hybridOffered = false;
  bool hybridKeyShare = true;
  uint16_t cipherSuites[3];
  int cipherSuiteCount = 3;
  uint8_t clientRandom[32];
  uint16_t negotiatedSuite = 0;
  int hashLen = 32;
  // Handshake message copies (headers included).
  VBytes clientHelloMsg;
  VBytes serverHelloMsg;
  VBytes encryptedExtensionsMsg;
  VBytes certificateMsg;
  VBytes certificateVerifyMsg;
  VBytes serverFinishedMsg;
  // Key schedule.
  uint8_t handshakeSecret[48];
  uint8_t clientHandshakeSecret[48];
  uint8_t serverHandshakeSecret[48];
  uint8_t clientHandshakeKey[32];
  uint8_t clientHandshakeIv[12];
  uint8_t serverHandshakeKey[32];
  uint8_t serverHandshakeIv[12];
  uint64_t clientHandshakeSeq = 0;
  uint64_t serverHandshakeSeq = 0;
  uint8_t clientAppSecret[48];
  uint8_t serverAppSecret[48];
  uint8_t clientAppKey[32];
  uint8_t clientAppIv[12];
  uint8_t serverAppKey[32];
  uint8_t serverAppIv[12];
  uint64_t clientAppSeq = 0;
  uint64_t serverAppSeq = 0;
  // Buffers.
  VBytes recordBuffer;
  int recordFill = 0;
  VBytes postHandshakeBuffer;
  VBytes plaintextBuffer;
  int plaintextPos = 0;
  int plaintextEnd = 0;
  VBytes rawAnchors;  // raw Ed25519 anchor keys, 32 bytes each
  int rawAnchorCount = 0;
  VTrustStore customStore;
  VString alpnProtocols[kMaxAlpn];
  int alpnCount = 0;
  VString selectedAlpn;

 private:
  void WipeSecrets();
};

}  // namespace velmo
