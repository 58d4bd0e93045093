// ChaCha20-Poly1305 AEAD (RFC 8439, section 2.8). The one-time Poly1305 key is
// the first half of keystream block 0; the data is encrypted from block 1.
#include "VChaCha20Poly1305.h"

#include "VChaCha20.h"
#include "VCryptoBytes.h"
#include "VCryptoCore.h"

namespace velmo {

namespace {

constexpr uint8_t kZeroPad[16] = {};

// True when out (len bytes) touches the key, the nonce, the additional data or
// the tag of the call.
bool TouchesParameters(const uint8_t* out, int32_t len, const uint8_t* key, const uint8_t* nonce,
                       const uint8_t* aad, int32_t aadLen, const uint8_t* tag) {
  return BuffersOverlap(out, (uint64_t)len, key, 32) ||
         BuffersOverlap(out, (uint64_t)len, nonce, 12) ||
         (aadLen > 0 && BuffersOverlap(out, (uint64_t)len, aad, (uint64_t)aadLen)) ||
         BuffersOverlap(out, (uint64_t)len, tag, 16);
}

}  // namespace

void ChaCha20Poly1305PolyKey(const uint8_t* key, const uint8_t* nonce, uint8_t out[32]) {
  if (!out) return;
  uint8_t block[64];
  ChaCha20Block(key, nonce, 0, block);
  for (int i = 0; i < 32; i++) out[i] = block[i];
  SecureZero(block, sizeof(block));
}

void ChaCha20Poly1305MacInput(VPoly1305Context* ctx, const uint8_t* aad, int32_t aadLen,
                              const uint8_t* ciphertext, int32_t ctLen) {
  VPoly1305Context::Update(ctx, aad, aadLen);
  if (aadLen > 0 && (aadLen & 15) != 0) VPoly1305Context::Update(ctx, kZeroPad, 16 - (aadLen & 15));
  VPoly1305Context::Update(ctx, ciphertext, ctLen);
  if (ctLen > 0 && (ctLen & 15) != 0) VPoly1305Context::Update(ctx, kZeroPad, 16 - (ctLen & 15));
  uint8_t lengths[16];
  StoreLE64(lengths, (uint64_t)(int64_t)aadLen);
  StoreLE64(lengths + 8, (uint64_t)(int64_t)ctLen);
  VPoly1305Context::Update(ctx, lengths, 16);
  SecureZero(lengths, sizeof(lengths));
}

void ChaCha20Poly1305Seal(const uint8_t* key, const uint8_t* nonce, const uint8_t* aad,
                          int32_t aadLen, const uint8_t* plaintext, int32_t ptLen,
                          uint8_t* ciphertextOut, uint8_t* tagOut) {
  if (!tagOut) return;
  bool ok = key && nonce && aadLen >= 0 && ptLen >= 0 && (aad || aadLen == 0);
  if (ok && ptLen > 0) {
    ok = plaintext && ciphertextOut &&
         !BuffersPartialOverlap(ciphertextOut, plaintext, (uint64_t)ptLen) &&
         !TouchesParameters(ciphertextOut, ptLen, key, nonce, aad, aadLen, tagOut);
  }
  if (!ok) {
    SecureZero(tagOut, 16);
    return;
  }
  uint8_t polyKey[32];
  ChaCha20Poly1305PolyKey(key, nonce, polyKey);
  if (ptLen > 0 && !ChaCha20XorCore(key, nonce, 1, plaintext, ptLen, ciphertextOut)) {
    SecureZero(polyKey, sizeof(polyKey));
    SecureZero(tagOut, 16);
    return;
  }
  VPoly1305Context ctx;
  VPoly1305Context::Init(&ctx, polyKey);
  ChaCha20Poly1305MacInput(&ctx, aad, aadLen, ciphertextOut, ptLen);
  VPoly1305Context::Final(&ctx, tagOut);
  VPoly1305Context::Wipe(&ctx);
  SecureZero(polyKey, sizeof(polyKey));
}

bool ChaCha20Poly1305Open(const uint8_t* key, const uint8_t* nonce, const uint8_t* aad,
                          int32_t aadLen, const uint8_t* ciphertext, int32_t ctLen,
                          const uint8_t* tag, uint8_t* plaintextOut) {
  if (!key || !nonce || !tag || aadLen < 0 || ctLen < 0 || (!aad && aadLen > 0) ||
      (ctLen > 0 && !ciphertext)) {
    if (plaintextOut && ctLen > 0) SecureZero(plaintextOut, (uint64_t)ctLen);
    return false;
  }
  if (ctLen > 0) {
    if (!plaintextOut) return false;
    if (BuffersPartialOverlap(plaintextOut, ciphertext, (uint64_t)ctLen) ||
        TouchesParameters(plaintextOut, ctLen, key, nonce, aad, aadLen, tag)) {
      // The ciphertext must survive a refused call, even in place.
      if (!BuffersOverlap(plaintextOut, (uint64_t)ctLen, ciphertext, (uint64_t)ctLen))
        SecureZero(plaintextOut, (uint64_t)ctLen);
      return false;
    }
  }
  uint8_t polyKey[32], expected[16];
  ChaCha20Poly1305PolyKey(key, nonce, polyKey);
  VPoly1305Context ctx;
  VPoly1305Context::Init(&ctx, polyKey);
  ChaCha20Poly1305MacInput(&ctx, aad, aadLen, ciphertext, ctLen);
  VPoly1305Context::Final(&ctx, expected);
  VPoly1305Context::Wipe(&ctx);
  SecureZero(polyKey, sizeof(polyKey));

  const bool match = Poly1305TagEqual(expected, tag, 16);
  SecureZero(expected, sizeof(expected));
  if (!match) {
    if (plaintextOut && ctLen > 0) SecureZero(plaintextOut, (uint64_t)ctLen);
    return false;
  }
  if (ctLen == 0) return true;
  if (!ChaCha20XorCore(key, nonce, 1, ciphertext, ctLen, plaintextOut)) {
    SecureZero(plaintextOut, (uint64_t)ctLen);
    return false;
  }
  return true;
}

}  // namespace velmo
