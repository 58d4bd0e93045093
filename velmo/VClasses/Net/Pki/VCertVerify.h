// Server certificate chains checked without the operating system: the parsed
// key of one certificate (VCertRecord), signatures by algorithm OID, the leaf
// and CA extension rules, the chain walk to one trust anchor, host-name
// matching against the subject alternative names (RFC 6125, no common-name
// fallback), the anchor store VTrustStore and the PEM decoder (RFC 7468).
//
// Certificates are DER bytes with a length; chains are parallel arrays of
// pointers and lengths, leaf first; now14 is the current UTC time as 14
// digits (see VX509.h). Nothing here logs; every check answers false (or -1).
//
// Chains are walked in the order given (no path building): certificate i + 1
// must have issued certificate i, and the last one must be signed by the
// anchor. Revocation is the OCSP code's business.
#pragma once
#include <stdint.h>

namespace velmo {

// The key of one certificate; a plain value, zeroed by the caller before Parse.
// Only the key that keyKind names is meaningful. NIST points are x || y
// without the 0x04 prefix.
struct VCertRecord {
  enum : int { Key_Ed25519 = 0, Key_P256 = 1, Key_Rsa = 2, Key_P384 = 3, Key_P521 = 4 };
  static constexpr int kMaxRsaModulus = 600;
  static constexpr int kMaxRsaExponent = 8;

  int keyKind;
  uint8_t ed25519Key[32];
  uint8_t p256Key[64];
  uint8_t rsaModulus[kMaxRsaModulus];
  int rsaModulusLen;
  uint8_t rsaExponent[kMaxRsaExponent];
  int rsaExponentLen;
  uint8_t p384Key[96];
  uint8_t p521Key[132];
  uint8_t hasSubjectHash;
  uint8_t subjectHash[32];  // SHA-256 of the whole subject Name element

  // Takes the subject hash (when the subject Name is longer than 2 bytes) and
  // the first key form that parses: Ed25519, P-256, P-384, P-521, RSA.
  [[nodiscard]] static bool Parse(const uint8_t* cert, int len, VCertRecord* out);
};

// --- Signatures ----------------------------------------------------------------
// Algorithms (RFC 5758, RFC 8017, RFC 8410): ecdsa-with-SHA256/384/512 under
// any of the three curves, sha256/384/512WithRSAEncryption (PKCS#1 v1.5) and
// Ed25519. SHA-1, RSASSA-PSS and Ed448 are refused.

// The certificate's signature over its tbsCertificate under the issuer's key.
[[nodiscard]] bool X509VerifySignedBy(const uint8_t* cert, int len, const VCertRecord* issuer);
// The same with the certificate's algorithm Ed25519 and a raw 32-byte key.
[[nodiscard]] bool X509VerifyEd25519SignedBy(const uint8_t* cert, int len, const uint8_t key[32]);
// A DER ECDSA-Sig-Value over a digest (fitted to the curve size) under the
// record's P-256, P-384 or P-521 key.
[[nodiscard]] bool X509VerifyEcdsaDigest(const VCertRecord* record, const uint8_t* digest, int digestLen,
                                         const uint8_t* derSignature, int sigLen);
// Any signed data (an OCSP response) under the record's key by algorithm OID.
[[nodiscard]] bool X509VerifySignatureByOid(const VCertRecord* record, const uint8_t* oid, int oidLen,
                                            const uint8_t* data, int dataLen, const uint8_t* signature, int sigLen);
// RSA verification under the record's key: hashByte 4, 5, 6 for SHA-256,
// SHA-384, SHA-512; pss selects RSASSA-PSS with the salt as long as the hash.
[[nodiscard]] bool CertRecordRsaVerify(const VCertRecord* record, int hashByte, bool pss, const uint8_t* data,
                                       int dataLen, const uint8_t* signature, int sigLen);
// The digest of data by hash byte (4, 5, 6: SHA-256, SHA-384, SHA-512, the
// TLS HashAlgorithm numbers of RFC 5246 §7.4.1.4.1) into out; its length, or
// 0 for another hash byte.
[[nodiscard]] int CertDigestByHashByte(int hashByte, const uint8_t* data, int len, uint8_t out[64]);
// Right-aligns src in dst (zeros in front), or copies the leftmost dstLen
// bytes of a longer src.
void LeftPad(uint8_t* dst, int dstLen, const uint8_t* src, int srcLen);

// --- Extension rules --------------------------------------------------------------

[[nodiscard]] bool X509CheckLeafExtensions(const uint8_t* leaf, int len, int chainLength);
// For the certificate that issued the one at position depth (0: the leaf's
// issuer); purpose is the last byte of the id-kp OID (1 serverAuth).
[[nodiscard]] bool X509CheckCaConstraints(const uint8_t* cert, int len, int depth, int purpose);

// --- Chain walks -------------------------------------------------------------------

[[nodiscard]] bool VerifyChainWithAnchor(const uint8_t* const* certs, const int* lens, int count,
                                         const VCertRecord* anchor, const char* host, int hostLen, const char* now14);
[[nodiscard]] bool VerifyChainWithEd25519Anchors(const uint8_t* const* certs, const int* lens, int count,
                                                 const uint8_t anchorKey[32], const char* host, int hostLen,
                                                 const char* now14);

// --- Host names --------------------------------------------------------------------

[[nodiscard]] bool X509MatchHostName(const uint8_t* cert, int len, const char* host, int hostLen);
// An IPv4 or IPv6 literal, optionally in square brackets; *outLen 4 or 16.
[[nodiscard]] bool ParseIpLiteral(const char* text, int len, uint8_t out[16], int* outLen);
[[nodiscard]] bool ParseIpv4Text(const char* text, int len, uint8_t out[4]);
[[nodiscard]] bool ParseIpv6Text(const char* text, int len, uint8_t out[16]);

// --- PEM ----------------------------------------------------------------------------

// The first PEM block's DER (length) or -1; with expectedLabel the block's
// label must equal it.
[[nodiscard]] int PemDecode(const char* text, int len, const char* expectedLabel, uint8_t* out, int outMax);
// 1 to 64 characters from ' ' to '~', none of them '-'.
[[nodiscard]] bool PemCheckLabel(const char* label, int len);

// --- Trust store ----------------------------------------------------------------------

struct VTrustStore {
  static constexpr int kMaxAnchors = 1024;

  VCertRecord* items = nullptr;
  int count = 0;
  int capacity = 0;

  static bool Reserve(VTrustStore* store, int n);
  static bool Add(VTrustStore* store, const VCertRecord* record);
  // Appends every parsable CERTIFICATE block; always true.
  static bool AddPemText(VTrustStore* store, const char* text, int len, int* added);
  // True when the file added at least one anchor.
  [[nodiscard]] static bool LoadPemFile(VTrustStore* store, const char* path, int* added);
  // The process-wide store, loaded on first use from the platform's CA
  // bundle files (none on Windows, where the system chain engine answers).
  static VTrustStore* GetSystemDefault();
  // True when the chain verifies to one of the anchors, tried in order.
  [[nodiscard]] static bool VerifyChain(const VTrustStore* store, const uint8_t* const* certs, const int* lens,
                                        int count, const char* host, int hostLen, const char* now14);
  static void Clear(VTrustStore* store);
};

// The CA bundle files the default store tries, in order (a platform list).
int TrustStoreBundlePaths(const char* const** paths);

#ifdef VELMO_TEST_HOOKS
// Test builds only: the default store holds exactly the anchors of this PEM
// text from now on; null forgets them, and the next GetSystemDefault loads
// the platform bundle again. Tests trust their own CA this way, never the
// machine's.
void TrustStoreTestSetDefaultPem(const char* text, int len);
#endif

}  // namespace velmo
