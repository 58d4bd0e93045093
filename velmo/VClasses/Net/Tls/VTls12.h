// Stateless client-side TLS 1.2 functions (RFC 5246) for ECDHE on P-256 or
// P-384 with AES-GCM records (RFC 5288, RFC 8422): the three messages the
// client sends, the four server messages it reads, the ServerKeyExchange
// signature check, the PRF key schedule and the record seal and open. The
// TLS 1.2 fallback of the TLS client and the RDP client's own handshake are
// built on them.
//
// The caller owns transcripts, sequence numbers, keys and buffers. Builders
// and record functions return a length or -1, parsers and checks a bool; the
// key-schedule functions write nothing unless every argument is valid (the
// callers zero their outputs first). Only the RSA check allocates. Every
// buffer that held a secret, a seed, a nonce or a tag is wiped.
//
// PRF hash kind: 1 is SHA-384, anything else SHA-256. Signature schemes are
// the RFC 8446 code points: high byte the hash (4, 5, 6 = SHA-256/384/512),
// low byte the signature (1 PKCS#1 v1.5, 3 ECDSA); 0x0804..0x0806 RSA-PSS.
#pragma once
#include <stdint.h>

namespace velmo {

// The four suites, in the order the ClientHello offers them.
enum : uint16_t {
  kTls12_EcdheEcdsaAes128GcmSha256 = 0xC02B,
  kTls12_EcdheRsaAes128GcmSha256 = 0xC02F,
  kTls12_EcdheEcdsaAes256GcmSha384 = 0xC02C,
  kTls12_EcdheRsaAes256GcmSha384 = 0xC030,
};

// The key record a driver keeps per connection.
struct VTls12Keys {
  uint8_t clientKey[32];
  uint8_t serverKey[32];
  uint8_t clientIv[4];
  uint8_t serverIv[4];
};

// --- Builders (whole handshake messages, 4-byte header included) ---------

// 85 + 2K bytes without a name, 94 + N + 2K with one; a null suite list or a
// count below 1 offers the four suites above.
[[nodiscard]] int Tls12BuildClientHello(const uint8_t clientRandom[32], const char* serverName, int nameLen,
                                        uint8_t* out, int outMax, const uint16_t* suites, int suiteCount);
[[nodiscard]] int Tls12BuildClientKeyExchange(const uint8_t* point, int pointLen, uint8_t* out, int outMax);
[[nodiscard]] int Tls12BuildFinished(const uint8_t verifyData[12], uint8_t* out, int outMax);

// --- Suites and key schedule ----------------------------------------------

[[nodiscard]] bool Tls12SuiteParams(uint16_t suite, int* keyLen, int* hashKind, bool* isEcdsa);
void Tls12Prf(int hashKind, const uint8_t* secret, int secretLen, const char* label, const uint8_t* seed,
              int seedLen, uint8_t* out, int outLen);
void Tls12PrfSha256(const uint8_t* secret, int secretLen, const char* label, const uint8_t* seed, int seedLen,
                    uint8_t* out, int outLen);
void Tls12PrfSha384(const uint8_t* secret, int secretLen, const char* label, const uint8_t* seed, int seedLen,
                    uint8_t* out, int outLen);
void Tls12PHashSha256(const uint8_t* secret, int secretLen, const uint8_t* labelAndSeed, int length, uint8_t* out,
                      int outLen);
void Tls12PHashSha384(const uint8_t* secret, int secretLen, const uint8_t* labelAndSeed, int length, uint8_t* out,
                      int outLen);
void Tls12MasterSecret(int hashKind, const uint8_t* preMaster, int preMasterLen, const uint8_t clientRandom[32],
                       const uint8_t serverRandom[32], uint8_t out[48]);
void Tls12KeyExpansion(int hashKind, int keyLen, const uint8_t masterSecret[48], const uint8_t clientRandom[32],
                       const uint8_t serverRandom[32], uint8_t* clientKey, uint8_t* serverKey, uint8_t* clientIv,
                       uint8_t* serverIv);
void Tls12FinishedVerifyData(int hashKind, const uint8_t masterSecret[48], const char* label,
                             const uint8_t* transcriptHash, int hashLen, uint8_t out[12]);

// --- Parsers (input: one handshake body after its 4-byte header) -------------

// Tls12ParseHandshakeHeader reads the head of a Certificate body: the
// certificate_list length and the first (leaf) certificate, which it gives.
[[nodiscard]] bool Tls12ParseHandshakeHeader(const uint8_t* certificateBody, int len, const uint8_t** leafCert,
                                             int* leafLen);
[[nodiscard]] bool Tls12ParseServerHello(const uint8_t* body, int len, uint8_t serverRandom[32], uint16_t* suite);
[[nodiscard]] bool Tls12ParseServerKeyExchange(const uint8_t* body, int len, uint16_t* namedCurve,
                                               const uint8_t** point, int* pointLen, uint16_t* scheme,
                                               const uint8_t** signature, int* signatureLen,
                                               const uint8_t** signedParams, int* signedParamsLen);
[[nodiscard]] bool Tls12ParseCertificateRequest(const uint8_t* body, int len, const uint8_t** certTypes,
                                                int* certTypeCount, const uint8_t** sigSchemes, int* sigSchemeCount);

// --- Signature check ------------------------------------------------------------

[[nodiscard]] int Tls12HashForScheme(uint8_t hashByte, const uint8_t* data, int len, uint8_t* out);
// signedData = clientRandom || serverRandom || signedParams (RFC 5246 §7.4.3).
[[nodiscard]] bool Tls12VerifyServerKeyExchange(uint16_t scheme, const uint8_t* leafCert, int leafLen,
                                                const uint8_t* signedData, int dataLen, const uint8_t* signature,
                                                int signatureLen);

// --- Records (body = explicit nonce 8 || ciphertext || tag 16) -----------------

[[nodiscard]] int Tls12SealRecord(const uint8_t* key, int keyLen, const uint8_t implicitIv[4], uint64_t sequence,
                                  uint8_t contentType, uint16_t version, const uint8_t* plaintext, int plaintextLen,
                                  uint8_t* out);
[[nodiscard]] int Tls12SealRecordAes128(const uint8_t key[16], const uint8_t implicitIv[4], uint64_t sequence,
                                        uint8_t contentType, uint16_t version, const uint8_t* plaintext,
                                        int plaintextLen, uint8_t* out);
[[nodiscard]] int Tls12OpenRecord(const uint8_t* key, int keyLen, const uint8_t implicitIv[4], uint64_t sequence,
                                  uint8_t contentType, uint16_t version, const uint8_t* body, int bodyLen, uint8_t* out,
                                  int outMax);
[[nodiscard]] int Tls12OpenRecordAes128(const uint8_t key[16], const uint8_t implicitIv[4], uint64_t sequence,
                                        uint8_t contentType, uint16_t version, const uint8_t* body, int bodyLen,
                                        uint8_t* out, int outMax);

}  // namespace velmo
