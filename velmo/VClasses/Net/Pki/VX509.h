// The DER entry points of certificates (VDer.h's Strict rule: ITU-T X.690
// DER, definite lengths only) and accessors for single fields of an X.509 v3
// certificate (RFC 5280) given as DER bytes.
//
// Contract:
// - Nothing is allocated and no tree is built: every accessor walks the
//   certificate again from its first byte and hands out pointers into the
//   caller's buffer, which must outlive them.
// - Lengths are signed 32-bit. Every function returns false (or -1) for a
//   null pointer, a non-positive length or any structural fault; outputs may
//   then be partly written and are not to be used.
// - DER headers: a tag byte whose low five bits are not all ones (no
//   high-tag-number form) and a length in short form or minimal long form
//   0x81..0x84 below 2^31, whose contents lie inside the bytes given.
// - Certificate walk: exactly one SEQUENCE covering the input, whose first
//   element (tbsCertificate) is a SEQUENCE. Fields of tbsCertificate are
//   numbered from 0 after the optional [0] version: 0 serialNumber,
//   1 signature, 2 issuer, 3 validity, 4 subject, 5 subjectPublicKeyInfo,
//   then the optional [1], [2] and [3] extensions.
// - Time text: 14 ASCII digits YYYYMMDDhhmmss in UTC, compared as text.
#pragma once
#include <stdint.h>

namespace velmo {

// --- DER primitives ---------------------------------------------------------

// Header size (2 to 6) or -1; needs len >= 2 and the contents inside len.
[[nodiscard]] int DerReadHeader(const uint8_t* data, int len, uint8_t* tag, int* contentLen);
// Reads the element at *cursor inside [*cursor, end), returns its contents
// and moves *cursor past it.
[[nodiscard]] bool DerNextElement(const uint8_t** cursor, const uint8_t* end, uint8_t* tag, const uint8_t** contents,
                                  int* contentLen);
// True when the element at data is an OBJECT IDENTIFIER whose contents are
// exactly the oidLen bytes of oid; consumed (may be null) = header + contents.
[[nodiscard]] bool DerReadOid(const uint8_t* data, int len, const uint8_t* oid, int oidLen, int* consumed);
// An INTEGER with at least one content byte; one leading zero byte of a
// longer value is dropped, the rest (at most outMax bytes) copied to out.
// Returns the bytes consumed (header + contents) or -1.
[[nodiscard]] int DerReadUnsignedInteger(const uint8_t* data, int len, uint8_t* out, int outMax, int* outLen);

// --- Certificate fields -----------------------------------------------------

// The tbsCertificate element, header included.
[[nodiscard]] bool X509GetTbs(const uint8_t* cert, int len, const uint8_t** tbs, int* tbsLen);
// The index-th field of tbsCertificate after the optional version, header
// included; tag may be null.
[[nodiscard]] bool X509GetTbsField(const uint8_t* cert, int len, int index, const uint8_t** element, int* elementLen,
                                   uint8_t* tag);
// The whole Name element (a SEQUENCE), header included.
[[nodiscard]] bool X509GetIssuer(const uint8_t* cert, int len, const uint8_t** name, int* nameLen);
[[nodiscard]] bool X509GetSubject(const uint8_t* cert, int len, const uint8_t** name, int* nameLen);
// The INTEGER contents as stored (a leading zero byte is kept).
[[nodiscard]] bool X509GetSerialNumber(const uint8_t* cert, int len, const uint8_t** serial, int* serialLen);
// Field 5, a SEQUENCE, header included.
[[nodiscard]] bool X509GetSubjectPublicKeyInfo(const uint8_t* cert, int len, const uint8_t** spki, int* spkiLen);
// The subjectPublicKey BIT STRING contents after its (zero) unused-bits byte.
[[nodiscard]] bool X509GetPublicKeyBits(const uint8_t* cert, int len, const uint8_t** bits, int* bitsLen);
// The OID contents of signatureAlgorithm (identical to the inner signature
// field, byte for byte) and the signatureValue after its unused-bits byte.
[[nodiscard]] bool X509GetSignedParts(const uint8_t* cert, int len, const uint8_t** sigAlgOid, int* oidLen,
                                      const uint8_t** signature, int* signatureLen);
// The raw texts of notBefore and notAfter (UTCTime or GeneralizedTime).
[[nodiscard]] bool X509GetValidityTimes(const uint8_t* cert, int len, char* notBefore, int nbMax, int* nbLen,
                                        char* notAfter, int naMax, int* naLen, bool* nbIsGeneralized,
                                        bool* naIsGeneralized);
// UTCTime (YYMMDDhhmmss, YY < 50 is 20YY, RFC 5280 §4.1.2.5.1) or
// GeneralizedTime (YYYYMMDDhhmmss), each with an optional final 'Z', to the
// 14-digit time text. Fractions and offsets fail.
[[nodiscard]] bool X509NormalizeTime(const char* text, int len, bool isGeneralized, char out14[14]);
// notBefore <= now14 <= notAfter, both ends inclusive.
[[nodiscard]] bool X509CheckValidity(const uint8_t* cert, int len, const char* now14);
// The contents of the GeneralNames SEQUENCE of the first subjectAltName.
[[nodiscard]] bool X509GetSubjectAltNames(const uint8_t* cert, int len, const uint8_t** names, int* namesLen);

// --- Subject public keys (each takes only its exact form) --------------------

[[nodiscard]] bool X509ParseSubjectKeyEd25519(const uint8_t* cert, int len, uint8_t out[32]);
// x || y without the 0x04 prefix; compressed points are refused.
[[nodiscard]] bool X509ParseSubjectKeyP256(const uint8_t* cert, int len, uint8_t out[64]);
[[nodiscard]] bool X509ParseSubjectKeyP384(const uint8_t* cert, int len, uint8_t out[96]);
[[nodiscard]] bool X509ParseSubjectKeyP521(const uint8_t* cert, int len, uint8_t out[132]);
// rsaEncryption with NULL parameters; modulus and exponent big-endian with
// one leading zero byte removed.
[[nodiscard]] bool X509ParseSubjectKeyRsa(const uint8_t* cert, int len, uint8_t* modulusOut, int modulusMax,
                                          int* modulusLen, uint8_t* exponentOut, int exponentMax, int* exponentLen);

// --- Extension checks ---------------------------------------------------------

// keyUsage bits of the first byte (0x80 digitalSignature .. 0x01
// encipherOnly). resultWhenAbsent without extensions or without keyUsage; 1
// when keyUsage is present once, well formed, with every required bit; else 0.
[[nodiscard]] int X509CheckKeyUsage(const uint8_t* cert, int len, int requiredBits, int resultWhenAbsent);
// True when the first extKeyUsage lists the purpose OID (contents bytes).
[[nodiscard]] bool X509HasExtendedKeyUsage(const uint8_t* cert, int len, const uint8_t* purposeOid, int oidLen);
// True for a critical extension this system does not process, for malformed
// extensions, or for a certificate that cannot be walked.
[[nodiscard]] bool X509HasUnsupportedCriticalExtension(const uint8_t* cert, int len);

// --- Shared with the verification code ------------------------------------------

// One extension of a well-formed list.
struct VX509Extension {
  const uint8_t* oid;  // OID contents
  int oidLen;
  bool critical;
  const uint8_t* value;  // OCTET STRING contents
  int valueLen;
};

// The strict extension walk: [3] is the last element of tbsCertificate and
// holds exactly one SEQUENCE of Extensions, each OID, optional BOOLEAN
// (length 1, 0x00 or 0xFF) and an OCTET STRING ending it. Returns -1 when the
// certificate or the list is malformed, else the number of extensions (0 for
// none or an empty list), calling visit for each unless it is null; visit
// returns false to stop (the count so far is returned).
[[nodiscard]] int X509WalkExtensions(const uint8_t* cert, int len,
                                     bool (*visit)(const VX509Extension& ext, void* ctx), void* ctx);
// The eight extensions every certificate here may mark critical: subject and
// authority key identifiers, keyUsage, subjectAltName, basicConstraints,
// cRLDistributionPoints, certificatePolicies, extKeyUsage (2.5.29.x).
bool X509IsKnownCriticalExtension(const uint8_t* oid, int oidLen);
// keyUsage value well formed (RFC 5280 §4.2.1.3 as a DER BIT STRING of 1 or 2
// bytes); its first byte of bits is written to firstByte.
[[nodiscard]] bool X509ParseKeyUsageValue(const uint8_t* value, int valueLen, uint8_t* firstByte);

}  // namespace velmo
