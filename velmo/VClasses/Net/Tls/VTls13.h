// Stateless client-side TLS 1.3 functions (RFC 8446): builders and parsers of
// the handshake messages and extensions the client sends and reads, the
// hybrid X25519MLKEM768 key share (code point 0x11EC: an ML-KEM-768
// encapsulation key followed by an X25519 key), HKDF (RFC 5869) with the
// TLS 1.3 label format, the key schedule of RFC 8446 §7 for SHA-256 and
// SHA-384, the transcript hash, record protection (RFC 8446 §5.2) with
// AES-128-GCM, AES-256-GCM and ChaCha20-Poly1305, Finished values and the
// server CertificateVerify check.
//
// Contract:
// - Every function works on caller buffers and keeps no state. Builders
//   return a length or -1 and write nothing past outMax; parsers return a
//   bool and hand out pointers into their input.
// - Numbers on the wire are big-endian. A handshake message is a 1-byte
//   type, a u24 length and the body.
// - Functions that produce secrets wipe their outputs when they fail and
//   wipe every intermediate value before they return.
// - Hash lengths: 32 selects SHA-256, 48 SHA-384.
#pragma once
#include <stdint.h>

#include "VHash.h"

namespace velmo {

struct VCertRecord;

// Cipher suites (RFC 8446 §B.4).
enum : uint16_t {
  kTls13_Aes128GcmSha256 = 0x1301,
  kTls13_Aes256GcmSha384 = 0x1302,
  kTls13_ChaCha20Poly1305Sha256 = 0x1303,
};

// Key-share groups.
enum : uint16_t {
  kTlsGroup_X25519MlKem768 = 0x11EC,
  kTlsGroup_X25519 = 0x001D,
  kTlsGroup_Secp256r1 = 0x0017,
};

constexpr int kTls13HybridClientShare = 1216;  // ek (1184) || X25519 public (32)
constexpr int kTls13HybridServerShare = 1120;  // ciphertext (1088) || X25519 public (32)
constexpr int kTls13HybridSecret = 64;         // ML-KEM secret || X25519 secret
constexpr int kTls13MaxPlaintext = 16384;      // 2^14 (RFC 8446 §5.1)
constexpr int kTls13MaxCiphertext = 16640;     // 2^14 + 256 (RFC 8446 §5.2)

// --- Builders ----------------------------------------------------------------

// The complete ClientHello message (header included) as the handshake sends
// it: shares 0x11EC (when hybridShare is given), 0x001D and 0x0017 (an
// uncompressed P-256 point), supported_groups equal to them, the seven
// signature schemes, server_name when the name is not empty, then extras.
// A null suite list or a count below 1 offers 0x1301, 0x1302, 0x1303. A
// server name longer than 255 bytes fails (it cannot be sent whole, and a
// cut name would not be the name the certificate is checked against).
[[nodiscard]] int Tls13BuildKeyShares(const uint8_t x25519Private[32], const uint8_t p256Private[32],
                                      const uint8_t clientRandom[32], uint8_t* out, int outMax, const char* serverName,
                                      const uint8_t* extras, int extrasLen, const uint16_t* suites, int suiteCount,
                                      const uint8_t* hybridShare);
// The ClientHello body (no header); see the conditions in the source.
[[nodiscard]] int Tls13BuildClientHello(const uint8_t random[32], const uint16_t* suites, int suiteCount,
                                        const uint16_t* groups, const uint8_t* const* shares, const int* shareLens,
                                        int shareCount, const uint16_t* schemes, int schemeCount, uint8_t* out,
                                        int outMax, const char* serverName, int nameLen, const uint8_t* extras,
                                        int extrasLen);
[[nodiscard]] int Tls13BuildClientHelloTwoShares(const uint8_t random[32], const uint16_t* suites, int suiteCount,
                                                 uint16_t group1, const uint8_t* share1, int share1Len, uint16_t group2,
                                                 const uint8_t* share2, int share2Len, const uint16_t* schemes,
                                                 int schemeCount, uint8_t* out, int outMax, const char* serverName,
                                                 int nameLen, const uint8_t* extras, int extrasLen);
[[nodiscard]] int Tls13BuildHandshakeHeader(uint8_t type, uint32_t length, uint8_t* out);
// application_layer_protocol_negotiation (RFC 7301 §3.1).
[[nodiscard]] int Tls13BuildAlpnExtension(const char* const* names, const int* lengths, int count, uint8_t* out,
                                          int outMax);
// status_request for OCSP (RFC 6066 §8), always 9 bytes.
[[nodiscard]] int Tls13BuildStatusRequest(uint8_t* out, int outMax);
[[nodiscard]] int Tls13BuildPskModes(const uint8_t* modes, int count, uint8_t* out, int outMax);
// pre_shared_key (RFC 8446 §4.2.11) with zero-filled binders; bindersOffset
// is the offset of the first binder's length byte from the extension start.
[[nodiscard]] int Tls13BuildPreSharedKey(const uint8_t* const* identities, const int* identityLens,
                                         const uint32_t* obfuscatedAges, int count, int binderLen, uint8_t* out,
                                         int outMax, int* bindersOffset);
// Certificate body (no header), every entry without extensions.
[[nodiscard]] int Tls13BuildCertificate(const uint8_t* context, int contextLen, const uint8_t* const* certs,
                                        const int* lens, int count, uint8_t* out, int outMax);
// CertificateVerify body: u16 scheme, u16 length, signature.
[[nodiscard]] int Tls13BuildCertificateVerify(uint16_t scheme, const uint8_t* signature, int len, uint8_t* out,
                                              int outMax);

// --- Parsers (bodies after the 4-byte header unless said otherwise) ------------

[[nodiscard]] bool Tls13ParseHandshakeHeader(const uint8_t* data, int len, uint8_t* type, uint32_t* length);
// True only for supported_versions 0x0304 and a key share of at least one
// byte; a HelloRetryRequest (a key_share holding only a group) fails.
[[nodiscard]] bool Tls13ParseServerHello(const uint8_t* body, int len, uint8_t random[32], uint16_t* suite,
                                         uint16_t* group, uint8_t* share, int shareMax, int* shareLen,
                                         uint16_t* version);
[[nodiscard]] bool Tls13FindServerHelloExtension(const uint8_t* body, int len, uint16_t type, const uint8_t** data,
                                                 int* dataLen);
[[nodiscard]] bool Tls13FindExtension(const uint8_t* extensions, int len, uint16_t type, const uint8_t** data,
                                      int* dataLen);
// The first protocol name of an ALPN extension's data.
[[nodiscard]] bool Tls13ParseAlpnExtension(const uint8_t* data, int len, const uint8_t** name, int* nameLen);
// schemes points at big-endian pairs; schemeCount pairs.
[[nodiscard]] bool Tls13ParseCertificateRequest(const uint8_t* body, int len, const uint8_t** context, int* contextLen,
                                                const uint8_t** schemes, int* schemeCount);
// CertificateStatus data (RFC 6066 §8): the OCSP response.
[[nodiscard]] bool Tls13ParseCertificateStatus(const uint8_t* data, int len, const uint8_t** response,
                                               int* responseLen);
[[nodiscard]] bool Tls13ParseKeyUpdate(const uint8_t* body, int len, uint8_t* request);
[[nodiscard]] bool Tls13ParseNewSessionTicket(const uint8_t* body, int len, uint32_t* lifetime, uint32_t* ageAdd,
                                              const uint8_t** nonce, int* nonceLen, const uint8_t** ticket,
                                              int* ticketLen);

// --- Hybrid key share ------------------------------------------------------------

[[nodiscard]] bool Tls13HybridKeyShare(const uint8_t x25519Private[32], const uint8_t seedD[32],
                                       const uint8_t seedZ[32], uint8_t share[1216], uint8_t decapsulationKey[2400]);
// False when the X25519 part yields all zeros (a low-order point).
[[nodiscard]] bool Tls13HybridSharedSecret(const uint8_t serverShare[1120], const uint8_t x25519Private[32],
                                           const uint8_t decapsulationKey[2400], uint8_t out[64]);

// --- HKDF with TLS 1.3 labels ----------------------------------------------------

// HkdfLabel (RFC 8446 §7.1) for a label of 1..249 bytes and a context of
// 0..255: 10 + label + context bytes (at most 514).
[[nodiscard]] int Tls13BuildHkdfLabel(uint16_t outLength, const char* label, const uint8_t* context, int contextLen,
                                      uint8_t* out);
// HKDF-Expand (RFC 5869 §2.3); kind and hashLen must be HmacAlg_Sha256 / 32
// (HmacAlg_Sha384 / 48 for the twin). Bytes written or 0 (output wiped).
[[nodiscard]] int Tls13HkdfExpandSha256(int kind, int hashLen, const uint8_t* prk, const uint8_t* info, int infoLen,
                                        uint8_t* out, int outLen);
[[nodiscard]] int Tls13HkdfExpandSha384(int kind, int hashLen, const uint8_t* prk, const uint8_t* info, int infoLen,
                                        uint8_t* out, int outLen);
[[nodiscard]] int Tls13ExpandLabelSha256(const uint8_t secret[32], const char* label, const uint8_t* context,
                                         int contextLen, uint8_t* out, int outLen);
[[nodiscard]] int Tls13ExpandLabelSha384(const uint8_t secret[48], const char* label, const uint8_t* context,
                                         int contextLen, uint8_t* out, int outLen);
// HKDF-Extract; a salt length of 0 is hash-length zero bytes.
[[nodiscard]] bool Tls13HkdfExtractSha256(const uint8_t* salt, int saltLen, const uint8_t* ikm, int ikmLen,
                                          uint8_t out[32]);
[[nodiscard]] bool Tls13HkdfExtractSha384(const uint8_t* salt, int saltLen, const uint8_t* ikm, int ikmLen,
                                          uint8_t out[48]);

// --- Key schedule (RFC 8446 §7.1) -----------------------------------------------
// A null transcript hash is the hash of the empty string. A null PSK is
// hash-length zero bytes.

[[nodiscard]] bool Tls13EarlySecretSha256(const uint8_t* psk, int pskLen, uint8_t out[32]);
[[nodiscard]] bool Tls13EarlySecretSha384(const uint8_t* psk, int pskLen, uint8_t out[48]);
[[nodiscard]] bool Tls13HandshakeSecretSha256(const uint8_t early[32], const uint8_t* shared, int sharedLen,
                                              uint8_t out[32]);
[[nodiscard]] bool Tls13HandshakeSecretSha384(const uint8_t early[48], const uint8_t* shared, int sharedLen,
                                              uint8_t out[48]);
[[nodiscard]] bool Tls13MasterSecretSha256(const uint8_t handshake[32], uint8_t out[32]);
[[nodiscard]] bool Tls13MasterSecretSha384(const uint8_t handshake[48], uint8_t out[48]);
[[nodiscard]] bool Tls13DeriveSecretSha256(const uint8_t secret[32], const char* label, const uint8_t* transcriptHash,
                                           uint8_t out[32]);
[[nodiscard]] bool Tls13DeriveSecretSha384(const uint8_t secret[48], const char* label, const uint8_t* transcriptHash,
                                           uint8_t out[48]);
[[nodiscard]] bool Tls13TrafficKeyIvSha256(const uint8_t secret[32], int keyLen, uint8_t* key, uint8_t iv[12]);
[[nodiscard]] bool Tls13TrafficKeyIvSha384(const uint8_t secret[48], int keyLen, uint8_t* key, uint8_t iv[12]);
[[nodiscard]] bool Tls13FinishedKey(const uint8_t* secret, int hashLen, uint8_t* out);
[[nodiscard]] bool Tls13FinishedVerifyDataSha256(const uint8_t trafficSecret[32], const uint8_t hash[32],
                                                 uint8_t out[32]);
[[nodiscard]] bool Tls13FinishedVerifyDataSha384(const uint8_t trafficSecret[48], const uint8_t hash[48],
                                                 uint8_t out[48]);
// Constant-time comparison; the received length must be exactly 32 (48).
[[nodiscard]] bool Tls13CheckFinishedSha256(const uint8_t trafficSecret[32], const uint8_t hash[32],
                                            const uint8_t* received, int receivedLen);
[[nodiscard]] bool Tls13CheckFinishedSha384(const uint8_t trafficSecret[48], const uint8_t hash[48],
                                            const uint8_t* received, int receivedLen);
[[nodiscard]] bool Tls13BinderKeySha256(const uint8_t early[32], uint8_t out[32]);
[[nodiscard]] bool Tls13BinderKeySha384(const uint8_t early[48], uint8_t out[48]);
[[nodiscard]] bool Tls13FinishedMacSha256(const uint8_t key[32], const uint8_t hash[32], uint8_t out[32]);
[[nodiscard]] bool Tls13FinishedMacSha384(const uint8_t key[48], const uint8_t hash[48], uint8_t out[48]);
[[nodiscard]] bool Tls13NextTrafficSecretSha256(const uint8_t secret[32], uint8_t out[32]);
[[nodiscard]] bool Tls13NextTrafficSecretSha384(const uint8_t secret[48], uint8_t out[48]);
[[nodiscard]] bool Tls13ResumptionMasterSecretSha256(const uint8_t master[32], const uint8_t hash[32], uint8_t out[32]);
[[nodiscard]] bool Tls13ResumptionMasterSecretSha384(const uint8_t master[48], const uint8_t hash[48], uint8_t out[48]);
[[nodiscard]] bool Tls13TicketPskSha256(const uint8_t resumptionMaster[32], const uint8_t* nonce, int nonceLen,
                                        uint8_t out[32]);
[[nodiscard]] bool Tls13TicketPskSha384(const uint8_t resumptionMaster[48], const uint8_t* nonce, int nonceLen,
                                        uint8_t out[48]);
[[nodiscard]] bool Tls13HelloHashSha256(const uint8_t* clientHello, int chLen, const uint8_t* serverHello, int shLen,
                                        uint8_t out[32]);
[[nodiscard]] bool Tls13HelloHashSha384(const uint8_t* clientHello, int chLen, const uint8_t* serverHello, int shLen,
                                        uint8_t out[48]);

// Suite parameters: hash length 32 or 48, key length 16 or 32.
[[nodiscard]] bool Tls13SuiteParams(uint16_t suite, int* hashLen, int* keyLen);

// From the stored ClientHello and ServerHello (headers included) to the
// handshake traffic secrets, keys and IVs. Secret buffers hold 48 bytes,
// key buffers 32. p256Private may be null when no P-256 share was offered,
// mlkemDecapsulationKey when no hybrid share was. Outputs are written only
// on success; on failure every secret output is wiped.
[[nodiscard]] bool Tls13DeriveHandshakeSecrets(const uint8_t* clientHello, int chLen, const uint8_t* serverHello,
                                               int shLen, const uint8_t x25519Private[32], const uint8_t* p256Private,
                                               uint16_t* suite, int* hashLen, int* keyLen, uint8_t* handshakeSecret,
                                               uint8_t* clientSecret, uint8_t* serverSecret, uint8_t* clientKey,
                                               uint8_t clientIv[12], uint8_t* serverKey, uint8_t serverIv[12],
                                               const uint8_t* psk, int pskLen, const uint8_t* mlkemDecapsulationKey);
// Master and application traffic secrets over the transcript hash through
// the server Finished; any failure wipes all seven outputs.
[[nodiscard]] bool Tls13DeriveApplicationSecrets(uint16_t suite, const uint8_t* handshakeSecret,
                                                 const uint8_t* transcriptHash, uint8_t* masterSecret,
                                                 uint8_t* clientSecret, uint8_t* serverSecret, uint8_t* clientKey,
                                                 uint8_t clientIv[12], uint8_t* serverKey, uint8_t serverIv[12]);

// A transcript hash computed afresh over stored messages: Init, Update with
// each message in handshake order, Digest once (32 or 48 bytes).
struct VTlsTranscript {
  VSha256Context sha256;
  VSha512Context sha384;
  int hashLen;
  static void Init(VTlsTranscript* t, int hashLen);
  static void Update(VTlsTranscript* t, const void* data, int len);
  static void Digest(VTlsTranscript* t, uint8_t* out);
  static void Wipe(VTlsTranscript* t);
};

// --- Records (RFC 8446 §5.2) ------------------------------------------------------
// A protected record: 23, 3, 3, u16 length, then the AEAD ciphertext of the
// content and its one-byte inner type, then the 16-byte tag. The header is
// the additional data; the nonce is the IV with the sequence number XORed
// into its last 8 bytes.

void Tls13RecordNonce(const uint8_t iv[12], uint64_t sequence, uint8_t out[12]);
// len 0..16384; out must hold len + 22 bytes and must not overlap data.
[[nodiscard]] bool Tls13SealRecordAesGcm(const uint8_t* key, int keyLen, const uint8_t iv[12], uint64_t sequence,
                                         uint8_t contentType, const uint8_t* data, int len, uint8_t* out, int outMax,
                                         int* outLen);
[[nodiscard]] bool Tls13SealRecordChaCha20Poly1305(const uint8_t key[32], const uint8_t iv[12], uint64_t sequence,
                                                   uint8_t contentType, const uint8_t* data, int len, uint8_t* out,
                                                   int outMax, int* outLen);
// record: header included, 22..16645 bytes. out must hold recordLen - 21
// bytes (the ciphertext length) and must not overlap the record; it receives
// the content, padding and inner type removed. Inner types 21, 22, 23 only;
// an all-zero plaintext fails.
[[nodiscard]] bool Tls13OpenRecordAesGcm(const uint8_t* key, int keyLen, const uint8_t iv[12], uint64_t sequence,
                                         const uint8_t* record, int recordLen, uint8_t* out, int outMax, int* outLen,
                                         uint8_t* contentType);
[[nodiscard]] bool Tls13OpenRecordChaCha20Poly1305(const uint8_t key[32], const uint8_t iv[12], uint64_t sequence,
                                                   const uint8_t* record, int recordLen, uint8_t* out, int outMax,
                                                   int* outLen, uint8_t* contentType);
// By suite: 0x1303 ChaCha20-Poly1305, 0x1302 AES-256-GCM, else AES-128-GCM.
// A sequence number of all ones fails (it may never be used, RFC 8446 §5.3).
[[nodiscard]] bool Tls13SealRecord(uint16_t suite, const uint8_t* key, const uint8_t iv[12], uint64_t sequence,
                                   uint8_t contentType, const uint8_t* data, int len, uint8_t* out, int outMax,
                                   int* outLen);
[[nodiscard]] bool Tls13OpenRecord(uint16_t suite, const uint8_t* key, const uint8_t iv[12], uint64_t sequence,
                                   const uint8_t* record, int recordLen, uint8_t* out, int outMax, int* outLen,
                                   uint8_t* contentType);

// --- CertificateVerify (RFC 8446 §4.4.3) -------------------------------------------

// 64 spaces, "TLS 1.3, server CertificateVerify", a zero byte, the hash.
[[nodiscard]] int Tls13BuildCertificateVerifyContent(const uint8_t* transcriptHash, int hashLen, uint8_t* out,
                                                     int outMax);
// One check per scheme; the ECDSA signatures are DER, the RSA-PSS ones raw.
[[nodiscard]] bool Tls13VerifyCertificateVerifyP256(const uint8_t key[64], const uint8_t* hash, int hashLen,
                                                    const uint8_t* sig, int sigLen);
[[nodiscard]] bool Tls13VerifyCertificateVerifyP384(const uint8_t key[96], const uint8_t* hash, int hashLen,
                                                    const uint8_t* sig, int sigLen);
[[nodiscard]] bool Tls13VerifyCertificateVerifyP521(const uint8_t key[132], const uint8_t* hash, int hashLen,
                                                    const uint8_t* sig, int sigLen);
// pssHashLen 32, 48 or 64 selects 0x0804, 0x0805 or 0x0806.
[[nodiscard]] bool Tls13VerifyCertificateVerifyRsaPss(int pssHashLen, const uint8_t* modulus, int modulusLen,
                                                      const uint8_t* exponent, int exponentLen, const uint8_t* hash,
                                                      int hashLen, const uint8_t* sig, int sigLen);
// The scheme's check with the key of a parsed certificate (0x0403, 0x0503,
// 0x0603, 0x0804..0x0806; the key kind must fit the scheme).
[[nodiscard]] bool Tls13VerifyServerCertificateVerify(uint16_t scheme, const VCertRecord* key, const uint8_t* hash,
                                                      int hashLen, const uint8_t* sig, int sigLen);

}  // namespace velmo
