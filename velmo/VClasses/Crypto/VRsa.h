// RSA signatures: RSASSA-PKCS1-v1_5 (RFC 8017 8.2, 9.2) and RSASSA-PSS
// (RFC 8017 8.1, 9.1, MGF1 of B.2.1) over SHA-256, SHA-384 and SHA-512.
//
// Every entry point takes the whole message and hashes it itself. The key is
// a plain record: the caller starts both numbers empty, sets them with
// VBigNum::SetBytes, makes one call and releases both with VBigNum::Release.
// There is no CRT form, no blinding and no key generation; the private
// operation runs in constant time in the exponent (MontModExpSecret).
//
// k is the number of significant bytes of n; a signature is exactly k bytes.
// Signing functions zero-fill the k output bytes on any failure once their
// argument checks have passed; verification writes nothing outside its own
// buffers. Scratch copies of digests, encodings and exponents are wiped.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "VBigNum.h"

namespace velmo {

struct VRsaKey {
  VBigNum modulus;   // n
  VBigNum exponent;  // e for verification, d for signing
};

// Digest of a whole message into out (the standard digest bytes; callers give
// 64 bytes of room).
typedef void (*RsaDigestFn)(const void* data, int len, uint8_t* out);
void RsaSha256Hash(const void* data, int len, uint8_t* out);
void RsaSha384Hash(const void* data, int len, uint8_t* out);
void RsaSha512Hash(const void* data, int len, uint8_t* out);

// EMSA-PKCS1-v1_5: 00 01 FF.. 00 prefix digest over emLen bytes. False, with
// nothing written, for a null pointer, a negative length or emLen < T + 11.
[[nodiscard]] bool RsaPkcs1Pad(const uint8_t* prefix, int prefixLen, const uint8_t* digest, int digestLen, int emLen,
                 uint8_t* out);
[[nodiscard]] bool RsaPkcs1Sign(const VRsaKey* key, const void* msg, int msgLen, const uint8_t* prefix, int prefixLen,
                  int digestLen, RsaDigestFn digest, uint8_t* sigOut);
[[nodiscard]] bool RsaPkcs1Verify(const VRsaKey* key, const void* msg, int msgLen, const uint8_t* sig, int sigLen,
                    const uint8_t* prefix, int prefixLen, int digestLen, RsaDigestFn digest);

[[nodiscard]] bool RsaPkcs1Sha256Sign(const VRsaKey* key, const void* msg, int msgLen, uint8_t* sigOut);
[[nodiscard]] bool RsaPkcs1Sha384Sign(const VRsaKey* key, const void* msg, int msgLen, uint8_t* sigOut);
[[nodiscard]] bool RsaPkcs1Sha512Sign(const VRsaKey* key, const void* msg, int msgLen, uint8_t* sigOut);
[[nodiscard]] bool RsaPkcs1Sha256Verify(const VRsaKey* key, const void* msg, int msgLen, const uint8_t* sig, int sigLen);
[[nodiscard]] bool RsaPkcs1Sha384Verify(const VRsaKey* key, const void* msg, int msgLen, const uint8_t* sig, int sigLen);
[[nodiscard]] bool RsaPkcs1Sha512Verify(const VRsaKey* key, const void* msg, int msgLen, const uint8_t* sig, int sigLen);

// --- RSASSA-PSS ---------------------------------------------------------------
// Salt-length argument: >= 0 exact; -1 the hash length; -2 (verification
// only) any length, found from the 0x01 separator; -3 (signing only) the
// largest that fits, emLen - hLen - 2.
enum : int32_t { kPssSaltHashLen = -1, kPssSaltAuto = -2, kPssSaltMax = -3 };

// Digest of data; copies min(outLen, digest size) bytes when outLen > 0.
typedef void (*PssDigestFn)(const void* data, int len, uint8_t* out, int outLen);
void PssSha256Hash(const void* data, int len, uint8_t* out, int outLen);
void PssSha384Hash(const void* data, int len, uint8_t* out, int outLen);
void PssSha512Hash(const void* data, int len, uint8_t* out, int outLen);

// MGF1 with a 32-bit big-endian counter from 0. False for a null mask or
// maskLen <= 0 (nothing written); a null seed, negative seedLen or hLen <= 0
// zero-fills the mask and fails.
[[nodiscard]] bool Mgf1(PssDigestFn digest, int hLen, const uint8_t* seed, int seedLen, uint8_t* mask, int maskLen);
// maskedDB || H || 0xBC over emLen = ceil(emBits / 8) bytes.
[[nodiscard]] bool EmsaPssEncode(PssDigestFn digest, int hLen, const uint8_t* mHash, const uint8_t* salt, int saltLen,
                   int emBits, uint8_t* out);
[[nodiscard]] bool EmsaPssVerify(PssDigestFn digest, int hLen, const uint8_t* mHash, const uint8_t* em, int emLen, int emBits,
                   int saltLen);
[[nodiscard]] bool RsaPssSign(PssDigestFn digest, int hLen, const VRsaKey* key, const void* msg, int msgLen, uint8_t* sigOut,
                int saltLen);
[[nodiscard]] bool RsaPssSignCore(PssDigestFn digest, int hLen, const VRsaKey* key, const void* msg, int msgLen,
                    const uint8_t* salt, int saltLen, uint8_t* sigOut);
[[nodiscard]] bool RsaPssVerify(PssDigestFn digest, int hLen, const VRsaKey* key, const void* msg, int msgLen, const uint8_t* sig,
                  int sigLen, int saltLen);

[[nodiscard]] bool RsaPssSha256Sign(const VRsaKey* key, const void* msg, int msgLen, uint8_t* sigOut, int saltLen);
[[nodiscard]] bool RsaPssSha384Sign(const VRsaKey* key, const void* msg, int msgLen, uint8_t* sigOut, int saltLen);
[[nodiscard]] bool RsaPssSha512Sign(const VRsaKey* key, const void* msg, int msgLen, uint8_t* sigOut, int saltLen);
[[nodiscard]] bool RsaPssSha256Verify(const VRsaKey* key, const void* msg, int msgLen, const uint8_t* sig, int sigLen,
                        int saltLen);
[[nodiscard]] bool RsaPssSha384Verify(const VRsaKey* key, const void* msg, int msgLen, const uint8_t* sig, int sigLen,
                        int saltLen);
[[nodiscard]] bool RsaPssSha512Verify(const VRsaKey* key, const void* msg, int msgLen, const uint8_t* sig, int sigLen,
                        int saltLen);

}  // namespace velmo
