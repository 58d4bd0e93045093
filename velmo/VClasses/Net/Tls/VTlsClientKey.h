// TLS client authentication material: the private key record a client signs
// its CertificateVerify with, the choice of a signature scheme from the
// server's list, the signature per key kind, the ordering of a client chain
// given as concatenated DER certificates, and the client Certificate and
// CertificateVerify messages of TLS 1.3 (RFC 8446 §4.4.2, §4.4.3).
//
// How a key gets into the record is the owner's business (nothing here reads
// key files): RSA values are big-endian without a leading zero byte, EC
// points x || y without the 0x04 prefix, Ed25519 keys seed || public key.
#pragma once
#include <stdint.h>

#include "VBytes.h"

namespace velmo {

struct VTlsClientKey {
  // Key kinds (a numbering of its own, not VCertRecord's).
  enum : int { Kind_None = 0, Kind_Rsa = 1, Kind_P256 = 2, Kind_P384 = 3, Kind_Ed25519 = 4 };
  static constexpr int kMaxRsaBytes = 512;

  int keyKind;
  uint8_t rsaModulus[kMaxRsaBytes];
  int rsaModulusLen;
  uint8_t rsaPublicExponent[8];
  int rsaPublicExponentLen;
  uint8_t rsaPrivateExponent[kMaxRsaBytes];
  int rsaPrivateExponentLen;
  uint8_t ecPrivateKey[48];  // 32 bytes for P-256, 48 for P-384
  uint8_t ecPublicKey[96];   // x || y: 64 or 96 bytes
  uint8_t ed25519Key[64];    // seed || public key

  VTlsClientKey() { Wipe(this); }
  ~VTlsClientKey() { Wipe(this); }
  VTlsClientKey(const VTlsClientKey& other) { CopyFrom(this, &other); }
  VTlsClientKey& operator=(const VTlsClientKey& other) {
    CopyFrom(this, &other);
    return *this;
  }

  // Zeroes the whole record (keyKind 0).
  static void Wipe(VTlsClientKey* key);
  static void Free(VTlsClientKey* key) { Wipe(key); }
  static VTlsClientKey* CopyFrom(VTlsClientKey* dst, const VTlsClientKey* src);
  // The first scheme of the server's list (big-endian pairs) the key can
  // sign with: RSA 0x0804..0x0806, P-256 0x0403, P-384 0x0503, Ed25519
  // 0x0807; 0 when none fits.
  static uint16_t ChooseScheme(const VTlsClientKey* key, const uint8_t* schemes, int count);
  // Signs data for the scheme into out: RSA-PSS (modulus length), DER ECDSA
  // (outMax at least 72 for P-256, 104 for P-384) or Ed25519 (64 bytes).
  [[nodiscard]] static bool SignCertificateVerify(const VTlsClientKey* key, uint16_t scheme, const uint8_t* data,
                                                  int dataLen, uint8_t* out, int outMax, int* sigLen);
  // True when the certificate's public key is the key's.
  [[nodiscard]] static bool MatchesCertificate(const uint8_t* cert, int len, const VTlsClientKey* key);
};

// Splits exactly concatenated DER SEQUENCEs (1..65536 bytes, at most
// min(max, 16) elements); pointers and lengths cover whole elements.
[[nodiscard]] int SplitDerCertificates(const uint8_t* data, int len, const uint8_t** ptrs, int* lens, int max);
// Orders a client chain leaf first (the leaf is the certificate matching
// the key, else one that issued no other); DER input only.
[[nodiscard]] bool ChainClientCertificates(const uint8_t* data, int len, const VTlsClientKey* key, VBytes* chain);
// 64 spaces, "TLS 1.3, client CertificateVerify", a zero byte, the hash.
[[nodiscard]] int Tls13ClientVerifyContent(const uint8_t* hash, int hashLen, uint8_t* out, int outMax);
// The client Certificate handshake message (type 11, header included); with
// count 0 an empty certificate list.
[[nodiscard]] int Tls13BuildClientCertificate(const uint8_t* context, int contextLen, const uint8_t* const* certs,
                                              const int* lens, int count, uint8_t* out, int outMax);
// The client Certificate message (count >= 1) and the CertificateVerify
// message (type 15) signed with the scheme over the client content of the
// transcript hash (32 or 48 bytes).
[[nodiscard]] bool Tls13BuildClientAuth(const uint8_t* context, int contextLen, const uint8_t* const* certs,
                                        const int* lens, int count, const VTlsClientKey* key, uint16_t scheme,
                                        const uint8_t* transcriptHash, int hashLen, uint8_t* certOut, int certOutMax,
                                        int* certLen, uint8_t* verifyOut, int verifyOutMax, int* verifyLen);

// The raw Ed25519 key of a certificate with an Ed25519 subject key or, failing
// that, found by scanning DER bytes for the id-Ed25519 identifier followed by
// its 33-byte BIT STRING (a SubjectPublicKeyInfo, a key file).
[[nodiscard]] bool ExtractEd25519PublicKey(const uint8_t* data, int len, uint8_t out[32]);

}  // namespace velmo
