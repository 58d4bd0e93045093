// SSH server host keys: key and signature blobs for ssh-ed25519,
// ecdsa-sha2-nistp256 and RSA with rsa-sha2-256 / rsa-sha2-512 (RFC 8332),
// verification of the server's signature over the exchange hash, "SHA256:"
// fingerprints and OpenSSH known_hosts text (host patterns, negation,
// hashed "|1|" entries and the "@revoked" marker).
//
// Every parser refuses a blob that does not end exactly after its last field.
#pragma once
#include <stdint.h>

#include "VBytes.h"
#include "VString.h"

namespace velmo {

enum SshHostKeyType : uint32_t {
  SshHostKeyType_None = 0,
  SshHostKeyType_Ed25519 = 1,
  SshHostKeyType_EcdsaP256 = 2,
  SshHostKeyType_Rsa = 3,
};

// Negotiated host-key (signature) algorithm ids.
enum SshHostKeyAlg : uint32_t {
  SshHostKeyAlg_None = 0,
  SshHostKeyAlg_Ed25519 = 1,
  SshHostKeyAlg_EcdsaP256 = 2,
  SshHostKeyAlg_RsaSha256 = 3,
  SshHostKeyAlg_RsaSha512 = 4,
};

struct VSshHostKey {
  uint32_t type = SshHostKeyType_None;
  uint8_t ed25519[32] = {};
  uint8_t p256[64] = {};  // x then y
  VBytes rsaExponent;     // big-endian magnitudes without leading zeros
  VBytes rsaModulus;
  void Swap(VSshHostKey& other);
};

// "ssh-ed25519" 1, "ecdsa-sha2-nistp256" 2, "rsa-sha2-256" 3,
// "rsa-sha2-512" 4, anything else 0.
uint32_t SshHostKeyAlgorithmId(const char* name);

[[nodiscard]] bool SshParseHostKeyBlob(const uint8_t* blob, int length, VSshHostKey* out);
// The algorithm id and the signature (ECDSA: r then s as 32-byte values).
[[nodiscard]] bool SshParseSignatureBlob(const uint8_t* blob, int length, uint32_t* algorithm, VBytes* signature);
[[nodiscard]] bool SshVerifyHostKeySignature(const uint8_t* keyBlob, int keyLength, const uint8_t* h, int hLength,
                               const uint8_t* sigBlob, int sigLength, uint32_t algorithm);

// "SHA256:" and the unpadded base64 of SHA-256(blob); empty for an empty blob.
VString SshHostKeyFingerprint(const uint8_t* blob, int length);

// Whether known_hosts text accepts keyBlob for hostPattern (the host name
// for port 22, else "[host]:port"). Every line is scanned: a later
// "@revoked" line for the same key rejects.
[[nodiscard]] bool SshKnownHostsMatch(const char* text, int textLength, const char* hostPattern, const uint8_t* keyBlob,
                                      int keyLength);
// Whether a known_hosts hosts field (a "|1|salt|hash" entry or a comma list
// of patterns with "*", "?" and "!") names hostPattern; the key is not looked
// at. A matching negated pattern means no.
[[nodiscard]] bool SshKnownHostsFieldNames(const char* field, int length, const char* hostPattern);
// The key part of a known_hosts line: type token, base64 blob, comment.
[[nodiscard]] bool SshParseKnownHostsKey(const char* text, int length, uint32_t* type, VBytes* blob, VString* comment);

}  // namespace velmo
