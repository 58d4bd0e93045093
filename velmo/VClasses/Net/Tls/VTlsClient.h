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
#include "VTcpStream.h"
#include "VTlsClientKey.h"
#include "VTlsFailure.h"

namespace velmo {

class VEventLoop;
class VTcpStream;
class VTlsTicketCache;

// errorCode holds a TransferError (VTcpStream.h).

// Server-authentication helpers over a TLS 1.3 Certificate body (no header).
// Walks the certificate_list, calling collector for each certificate (false
// from it, or a malformed entry, fails); bytes after the list are ignored.
[[nodiscard]] bool CertificateListWalk(const uint8_t* body, int len, bool (*collector)(const uint8_t*, int, void*),
                                       void* user);
// The OCSP response stapled to the first entry and the second certificate
// as its issuer (null and 0 when absent); false only when malformed.
[[nodiscard]] bool FindStapledOcspResponse(const uint8_t* body, int len, const uint8_t** response, int* responseLen,
                                           const uint8_t** issuer, int* issuerLen);
// The current UTC time as 14 digits YYYYMMDDhhmmss, no terminator.
void UtcNowCertTime(char out[14]);
// The server's encrypted flight in order: EncryptedExtensions, optional
// CertificateRequest, Certificate and CertificateVerify together or
// neither, then a Finished of hashLen bytes; other types are skipped.
// msgs/lens receive EE, CR, Certificate, CertificateVerify, Finished (null
// when absent); *end is the offset after the Finished.
[[nodiscard]] bool Tls13SplitServerFlight(const uint8_t* data, int len, int hashLen, const uint8_t** msgs, int* lens,
                                          int* end);
// A TLS 1.2 Certificate body (no header): needs len >= 7, a non-zero list
// length of exactly len - 3 and non-empty entries that fill it, at most max
// of them. The count, or -1.
[[nodiscard]] int SplitTls12CertificateList(const uint8_t* body, int len, const uint8_t** ptrs, int* lens, int max);
// The chain against the store's anchors for host at the current time; false
// for a null or empty store or no certificates.
[[nodiscard]] bool VerifyChainWithStore(const VTrustStore* store, const uint8_t* const* certs, const int* lens,
                                        int count, const char* host);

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
  [[nodiscard]] bool AddTrustAnchor(const uint8_t* data, int len);
  // Concatenated DER certificates (at most 16; PEM is refused) and the key
  // of one of them; the chain is ordered leaf first.
  [[nodiscard]] bool SetClientCertificate(const uint8_t* certs, int len, const VTlsClientKey* key);

  // --- Connecting (from a coroutine of the loop; single use) ---
  // TCP to host, TLS with host as server name.
  [[nodiscard]] bool Connect(const char* host, uint16_t port, uint32_t timeoutMs);
  // TCP to connectHost; serverName is the SNI, the name the certificate
  // must match and the ticket-cache key.
  [[nodiscard]] bool ConnectTo(const char* connectHost, uint16_t port, const char* serverName, uint32_t timeoutMs);
  // Through an HTTP CONNECT proxy; proxyAuthorization (null or empty: none)
  // is the whole Proxy-Authorization value, e.g. "Basic dXNlcjpwYXNz". A
  // proxy that does not answer 200 gives errorCode TransferError_Connect
  // (TransferError_TimedOut on a time-out).
  [[nodiscard]] bool ConnectViaHttpProxy(const char* host, uint16_t port, const char* proxyHost, uint16_t proxyPort,
                                         uint32_t timeoutMs, const char* proxyAuthorization);
  // Through a SOCKS4 (4a with remoteDns) or SOCKS5 proxy; a proxy that
  // refuses or answers badly leaves errorCode TransferError_None.
  [[nodiscard]] bool ConnectViaSocks4(const char* host, uint16_t port, const char* proxyHost, uint16_t proxyPort,
                                      const char* userId, bool remoteDns, uint32_t timeoutMs);
  [[nodiscard]] bool ConnectViaSocks5(const char* host, uint16_t port, const char* proxyHost, uint16_t proxyPort,
                                      const char* user, const char* password, uint32_t timeoutMs);

  // --- Data (after a connect) ---
  // Bytes read (> 0), 0 after the peer's close_notify, kTlsProtocolFailure
  // for a protocol violation, -1 for a bad call, a bad record or a stream that ended
  // without close_notify; other negative values are the stream's NetError.
  [[nodiscard]] int Read(void* buffer, int len, uint32_t timeoutMs);
  // len when every byte went out (records of at most 16384 bytes), else the
  // bytes sent before the failing record, or -1 when none were.
  [[nodiscard]] int Write(const void* data, int len);
  // Sends close_notify without waiting, releases the stream, wipes the
  // secrets. Safe to call repeatedly.
  void Close();

  // --- Handshake steps (TLS 1.3) ---
  [[nodiscard]] bool Handshake(const char* serverName, uint32_t timeoutMs);
  [[nodiscard]] bool SendClientHello(const char* serverName);
  [[nodiscard]] bool ReadServerHello(uint32_t timeoutMs);
  [[nodiscard]] bool ReadEncryptedFlight(uint32_t timeoutMs);
  [[nodiscard]] bool VerifyServer(const char* serverName);
  [[nodiscard]] bool SendClientFinished();
  void ResetHandshake();
  // True when no pins are set or the leaf's SPKI SHA-256 (base64) is one of
  // the ';'-separated entries.
  [[nodiscard]] bool CheckPinnedKeys(const uint8_t* leaf, int len) const;

  // --- Handshake (TLS 1.2 fallback) ---
  // ECDHE with AES-GCM on a fresh stream. False with errorCode
  // TransferError_HandshakeFailed (the server random carries the TLS 1.3
  // downgrade sentinel), CertificateRejected, PinMismatch, or unchanged.
  [[nodiscard]] bool HandshakeTls12(const char* serverName, uint32_t timeoutMs);
  // One plaintext record (0..18432 bytes): header and body, both complete.
  [[nodiscard]] bool WritePlainRecord(uint8_t type, const uint8_t* data, int len);
  // The next whole record from the stream (body at most capacity bytes).
  [[nodiscard]] bool ReadPlainRecord(uint8_t* type, uint8_t* buffer, int capacity, int* len, uint32_t timeoutMs);
  [[nodiscard]] bool HandleKeyUpdate(const uint8_t* body, int len);
  // Reads from the stream until *fill >= need, each read taking as much as
  // the buffer has room for (at least 2048 bytes); false with the read's
  // result in *lastRead when the stream fails or ends.
  [[nodiscard]] static bool FillRecordBuffer(VTcpStream* stream, VBytes* buffer, int* fill, int need,
                                             uint32_t timeoutMs, int* lastRead);
  // One application-data record of 1..16384 bytes: len or -1.
  [[nodiscard]] int WriteRecord(const uint8_t* data, int len);
  // Seals one application-data record of 1..16384 bytes (header included)
  // into out under the current write keys: its size, or -1.
  [[nodiscard]] int SealApplicationRecord(const uint8_t* data, int len, uint8_t* out, int outMax);

  // --- Results ---
  const VString& GetAlpnProtocol() const { return selectedAlpn; }
  // The negotiated TLS 1.3 suite's name, "(未协商)" when there is none.
  const char* CipherSuiteName() const;

  // --- Records of the negotiated suite (0x1303 ChaCha20-Poly1305, 0x1302
  // AES-256-GCM, any other AES-128-GCM); a sequence number of all ones fails.
  [[nodiscard]] bool SealRecord(const uint8_t* key, const uint8_t iv[12], uint64_t sequence, uint8_t contentType,
                                const uint8_t* data, int len, uint8_t* out, int outMax, int* outLen) const;
  [[nodiscard]] bool OpenRecord(const uint8_t* key, const uint8_t iv[12], uint64_t sequence, const uint8_t* record,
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
  // Why the last handshake failed (TLS 1.2 after a fallback); beside
  // errorCode, which stays the code users see.
  TlsFailure failure = TlsFailure_None;
  VString localInterface;
  uint16_t localPort = 0;
  bool hasClientCertificate = false;
  VBytes clientChain;  // DER certificates, leaf first
  VTlsClientKey clientKey;
  VBytes certificateRequest;  // the server's CertificateRequest (header included)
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
  // Bytes from the stream not yet consumed: [recordStart, recordFill) of
  // recordBuffer. recordStart stays 0 during the handshake; the data path
  // moves it along the records of one large read.
  VBytes recordBuffer;
  int recordStart = 0;
  int recordFill = 0;
  VBytes sendBuffer;  // sealed records gathered for one stream write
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
  // Records reason in failure; false.
  bool Fail(TlsFailure reason) {
    failure = reason;
    return false;
  }
  void WipeSecrets();
  void WipeKeySchedule();
  void ConsumeRecord(int n);
  [[nodiscard]] bool ProcessPostHandshake(bool* protocolError);
  [[nodiscard]] int ReadTls12(uint8_t* out, int len, uint32_t timeoutMs);
  [[nodiscard]] bool PlaintextTarget(bool direct, uint8_t* out, int room, int recLen, uint8_t** p, int* pRoom);
  [[nodiscard]] int KeepPlaintext(uint8_t* out, int len, int n);
  // Data path: makes need bytes available from recordStart, reading as much
  // as the buffer holds per read.
  [[nodiscard]] bool FillData(int need, uint32_t timeoutMs, int* lastRead);
  void ConsumeData(int n);
  // The record reader's view of the stream (VTlsRecordReader.h). The
  // handshakes read through FillRecordBuffer into recordBuffer, each read
  // bounded by what is left of the deadline (deadline 0: by timeoutMs); the
  // data path reads through FillData and keeps the failed read's result.
  struct HandshakeSource {
    VTlsClient* client;
    uint32_t timeoutMs;
    uint64_t deadline;
    static const uint8_t* Fill(void* owner, int need, bool body);
  };
  struct DataSource {
    VTlsClient* client;
    uint32_t timeoutMs;
    int last;
    static const uint8_t* Fill(void* owner, int need, bool body);
  };
  // A stream on the loop (connected to the proxy when proxyHost is set).
  [[nodiscard]] bool BeginProxyConnect(const char* proxyHost, uint16_t proxyPort, uint32_t timeoutMs);
  // The TLS 1.3 handshake with host; a failure other than
  // CertificateRejected, PinMismatch or StrictStatus is HandshakeFailed.
  [[nodiscard]] bool FinishProxyConnect(uint32_t timeoutMs);
  [[nodiscard]] bool SealAndSend(uint8_t type, const uint8_t* data, int len, const uint8_t* key, const uint8_t* iv,
                                 uint64_t* seq);
  void DestroyStream();
};

}  // namespace velmo
