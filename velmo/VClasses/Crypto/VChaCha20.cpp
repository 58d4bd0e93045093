// ChaCha20 (RFC 8439): the portable block function, the checked entry points
// and the dispatch between the portable, four-block SSSE3 and eight-block
// AVX2 paths (the SIMD kernels live in VChaCha20Simd.cpp).
#include "VChaCha20.h"

#include "VCryptoBytes.h"
#include "VCryptoCore.h"

namespace velmo {

namespace {

// "expand 32-byte k" as four little-endian words.
constexpr uint32_t kSigma0 = 0x61707865u;
constexpr uint32_t kSigma1 = 0x3320646eu;
constexpr uint32_t kSigma2 = 0x79622d32u;
constexpr uint32_t kSigma3 = 0x6b206574u;

#define VELMO_CHACHA_QR(a, b, c, d) \
  a += b; d ^= a; d = Rotl32(d, 16);  \
  c += d; b ^= c; b = Rotl32(b, 12);  \
  a += b; d ^= a; d = Rotl32(d, 8);   \
  c += d; b ^= c; b = Rotl32(b, 7)

// Outcome of the argument checks every path shares.
enum ChaChaCheck { ChaChaCheck_Go, ChaChaCheck_Empty, ChaChaCheck_Refused, ChaChaCheck_Range };

ChaChaCheck CheckXorArgs(const uint8_t* key, const uint8_t* nonce, uint32_t counter,
                         const uint8_t* in, int32_t len, uint8_t* out) {
  if (!key || !nonce || len < 0) return ChaChaCheck_Refused;
  if (len == 0) return ChaChaCheck_Empty;
  if (!in || !out || BuffersPartialOverlap(out, in, (uint64_t)len)) return ChaChaCheck_Refused;
  // The last block used must be at most 2^32 - 1: no wrap within one call.
  const uint64_t blocks = ((uint64_t)len + 63) / 64;
  if ((uint64_t)counter + blocks > 0x100000000ull) return ChaChaCheck_Range;
  return ChaChaCheck_Go;
}

// Applies the range verdict of the paths: wipe the output, encrypt nothing.
bool PathMayRun(ChaChaCheck check, int32_t len, uint8_t* out) {
  if (check == ChaChaCheck_Range) {
    SecureZero(out, (uint64_t)len);
    return false;
  }
  return check == ChaChaCheck_Go;
}

}  // namespace

void ChaCha20InitState(uint32_t state[16], const uint8_t* key, const uint8_t* nonce,
                       uint32_t counter) {
  if (!state) return;
  state[0] = kSigma0;
  state[1] = kSigma1;
  state[2] = kSigma2;
  state[3] = kSigma3;
  for (int i = 0; i < 8; i++) state[4 + i] = key ? LoadLE32(key + 4 * i) : 0;
  state[12] = counter;
  for (int i = 0; i < 3; i++) state[13 + i] = nonce ? LoadLE32(nonce + 4 * i) : 0;
}

void ChaCha20Rounds(const uint32_t state[16], uint32_t out[16]) {
  if (!state || !out) return;
  uint32_t x0 = state[0], x1 = state[1], x2 = state[2], x3 = state[3];
  uint32_t x4 = state[4], x5 = state[5], x6 = state[6], x7 = state[7];
  uint32_t x8 = state[8], x9 = state[9], x10 = state[10], x11 = state[11];
  uint32_t x12 = state[12], x13 = state[13], x14 = state[14], x15 = state[15];
  for (int i = 0; i < 10; i++) {
    VELMO_CHACHA_QR(x0, x4, x8, x12);
    VELMO_CHACHA_QR(x1, x5, x9, x13);
    VELMO_CHACHA_QR(x2, x6, x10, x14);
    VELMO_CHACHA_QR(x3, x7, x11, x15);
    VELMO_CHACHA_QR(x0, x5, x10, x15);
    VELMO_CHACHA_QR(x1, x6, x11, x12);
    VELMO_CHACHA_QR(x2, x7, x8, x13);
    VELMO_CHACHA_QR(x3, x4, x9, x14);
  }
  out[0] = x0 + state[0];
  out[1] = x1 + state[1];
  out[2] = x2 + state[2];
  out[3] = x3 + state[3];
  out[4] = x4 + state[4];
  out[5] = x5 + state[5];
  out[6] = x6 + state[6];
  out[7] = x7 + state[7];
  out[8] = x8 + state[8];
  out[9] = x9 + state[9];
  out[10] = x10 + state[10];
  out[11] = x11 + state[11];
  out[12] = x12 + state[12];
  out[13] = x13 + state[13];
  out[14] = x14 + state[14];
  out[15] = x15 + state[15];
}

// Single blocks from state word 12 onwards, as the portable path does; also the
// tail of the SIMD paths. The state's counter advances per block.
static void ChaCha20XorBlocksPortable(uint32_t state[16], const uint8_t* in, uint64_t len, uint8_t* out) {
  uint32_t words[16];
  uint8_t block[64];
  while (len > 0) {
    ChaCha20Rounds(state, words);
    for (int i = 0; i < 16; i++) StoreLE32(block + 4 * i, words[i]);
    const uint64_t n = len < 64 ? len : 64;
    if (n == 64) {
      for (int i = 0; i < 64; i += 8) StoreLE64(out + i, LoadLE64(in + i) ^ LoadLE64(block + i));
    } else {
      for (uint64_t i = 0; i < n; i++) out[i] = (uint8_t)(in[i] ^ block[i]);
    }
    state[12]++;
    in += n;
    out += n;
    len -= n;
  }
  SecureZero(words, sizeof(words));
  SecureZero(block, sizeof(block));
}

void ChaCha20Block(const uint8_t* key, const uint8_t* nonce, uint32_t counter, uint8_t* out) {
  if (!out) return;
  if (!key || !nonce) {
    SecureZero(out, 64);
    return;
  }
  uint32_t state[16], words[16];
  ChaCha20InitState(state, key, nonce, counter);
  ChaCha20Rounds(state, words);
  for (int i = 0; i < 16; i++) StoreLE32(out + 4 * i, words[i]);
  SecureZero(state, sizeof(state));
  SecureZero(words, sizeof(words));
}

void ChaCha20XorScalar(const uint8_t* key, const uint8_t* nonce, uint32_t counter,
                       const uint8_t* in, int32_t len, uint8_t* out) {
  if (!PathMayRun(CheckXorArgs(key, nonce, counter, in, len, out), len, out)) return;
  uint32_t state[16];
  ChaCha20InitState(state, key, nonce, counter);
  ChaCha20XorBlocksPortable(state, in, (uint64_t)len, out);
  SecureZero(state, sizeof(state));
}

void ChaCha20XorSsse3(const uint8_t* key, const uint8_t* nonce, uint32_t counter,
                      const uint8_t* in, int32_t len, uint8_t* out) {
  if (!PathMayRun(CheckXorArgs(key, nonce, counter, in, len, out), len, out)) return;
  uint32_t state[16];
  ChaCha20InitState(state, key, nonce, counter);
  uint64_t left = (uint64_t)len;
  while (left >= 256) {
    ChaCha20Blocks4Sse(state, state[12], in, out);
    state[12] += 4;
    in += 256;
    out += 256;
    left -= 256;
  }
  ChaCha20XorBlocksPortable(state, in, left, out);
  SecureZero(state, sizeof(state));
}

void ChaCha20XorAvx2(const uint8_t* key, const uint8_t* nonce, uint32_t counter,
                     const uint8_t* in, int32_t len, uint8_t* out) {
  if (!PathMayRun(CheckXorArgs(key, nonce, counter, in, len, out), len, out)) return;
  // Private copies of key and nonce, so the remainder can go through the
  // four-block path with the same arguments even when out overwrote them.
  uint8_t keyCopy[32], nonceCopy[12];
  for (int i = 0; i < 32; i++) keyCopy[i] = key[i];
  for (int i = 0; i < 12; i++) nonceCopy[i] = nonce[i];
  uint32_t state[16];
  ChaCha20InitState(state, keyCopy, nonceCopy, counter);
  uint64_t left = (uint64_t)len;
  const bool vl = CpuHasAvx512Vl();
  while (left >= 512) {
    if (vl)
      ChaCha20Blocks8Avx512Vl(state, state[12], in, out);
    else
      ChaCha20Blocks8Avx2(state, state[12], in, out);
    state[12] += 8;
    in += 512;
    out += 512;
    left -= 512;
  }
  if (left > 0) ChaCha20XorSsse3(keyCopy, nonceCopy, state[12], in, (int32_t)left, out);
  SecureZero(state, sizeof(state));
  SecureZero(keyCopy, sizeof(keyCopy));
  SecureZero(nonceCopy, sizeof(nonceCopy));
}

bool CpuHasAltChaCha20() { return false; }

void AltChaCha20Xor(const uint8_t* key, const uint8_t* nonce, uint32_t counter,
                    const uint8_t* in, int32_t len, uint8_t* out) {
  if (out && len > 0) SecureZero(out, (uint64_t)len);
}

bool ChaCha20XorCore(const uint8_t* key, const uint8_t* nonce, uint32_t counter,
                     const uint8_t* in, int32_t len, uint8_t* out) {
  switch (CheckXorArgs(key, nonce, counter, in, len, out)) {
    case ChaChaCheck_Refused: return false;
    case ChaChaCheck_Empty: return true;
    case ChaChaCheck_Range: SecureZero(out, (uint64_t)len); return false;
    case ChaChaCheck_Go: break;
  }
  if (len < 256) {
    ChaCha20XorScalar(key, nonce, counter, in, len, out);
  } else if (len >= 512 && CpuHasAvx2()) {
    ChaCha20XorAvx2(key, nonce, counter, in, len, out);
  } else if (CpuHasSsse3()) {
    ChaCha20XorSsse3(key, nonce, counter, in, len, out);
  } else if (CpuHasAltChaCha20()) {
    AltChaCha20Xor(key, nonce, counter, in, len, out);
  } else {
    ChaCha20XorScalar(key, nonce, counter, in, len, out);
  }
  return true;
}

void ChaCha20Xor(const uint8_t* key, const uint8_t* nonce, uint32_t counter, const uint8_t* in,
                 int32_t len, uint8_t* out) {
  if (len <= 0) return;
  // The void form: its contract (above the declaration) is what the core
  // does on each failure, and callers of this form check nothing.
  (void)ChaCha20XorCore(key, nonce, counter, in, len, out);
}

}  // namespace velmo
