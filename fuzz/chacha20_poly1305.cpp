// ChaCha20-Poly1305, Poly1305 and SHA-3 on arbitrary input: Open of hostile
// records never accepts a forged tag and leaves zeros; Seal then Open gives
// the text back; the portable, SSSE3 and AVX2 ChaCha20 paths agree; Poly1305
// and the SHA-3 sponge give the same result whichever way the input is split.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "VChaCha20.h"
#include "VChaCha20Poly1305.h"
#include "VCryptoCore.h"
#include "VPoly1305.h"
#include "VSha3.h"

using namespace velmo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 32 + 12 + 16 + 2) return 0;
  const uint8_t* key = data;
  const uint8_t* nonce = data + 32;
  const uint8_t* tag = data + 44;
  const size_t aadLen = data[60] % 64;
  const uint8_t split = data[61];
  const uint8_t* rest = data + 62;
  size_t restLen = size - 62;
  if (aadLen > restLen) return 0;
  const uint8_t* aad = rest;
  const uint8_t* text = rest + aadLen;
  const int32_t textLen = (int32_t)(restLen - aadLen);

  // Open of the given record: accepted only when the tag is genuine.
  std::vector<uint8_t> out(textLen + 1, 0xEE);
  const bool opened = ChaCha20Poly1305Open(key, nonce, aad, (int32_t)aadLen, text, textLen, tag, out.data());
  std::vector<uint8_t> sealedCt(textLen + 1), sealedTag(16);
  std::vector<uint8_t> plain(textLen + 1);
  if (opened) {
    // A genuine tag: sealing the plaintext must reproduce the record.
    ChaCha20Poly1305Seal(key, nonce, aad, (int32_t)aadLen, out.data(), textLen, sealedCt.data(), sealedTag.data());
    if (memcmp(sealedCt.data(), text, textLen) != 0 || memcmp(sealedTag.data(), tag, 16) != 0) abort();
  } else {
    for (int32_t i = 0; i < textLen; i++) {
      if (out[i] != 0) abort();
    }
  }
  if (out[textLen] != 0xEE) abort();

  // Seal then Open round trip.
  ChaCha20Poly1305Seal(key, nonce, aad, (int32_t)aadLen, text, textLen, sealedCt.data(), sealedTag.data());
  if (!ChaCha20Poly1305Open(key, nonce, aad, (int32_t)aadLen, sealedCt.data(), textLen, sealedTag.data(), plain.data()))
    abort();
  if (memcmp(plain.data(), text, textLen) != 0) abort();

  // The ChaCha20 paths agree (counter from the input, within range).
  const uint32_t blocks = (uint32_t)((textLen + 63) / 64);
  uint32_t counter;
  memcpy(&counter, tag, 4);
  if ((uint64_t)counter + blocks > 0x100000000ull) counter = (uint32_t)(0x100000000ull - blocks);
  std::vector<uint8_t> a(textLen + 1), b(textLen + 1), c(textLen + 1);
  ChaCha20XorScalar(key, nonce, counter, text, textLen, a.data());
  if (CpuHasSsse3()) {
    ChaCha20XorSsse3(key, nonce, counter, text, textLen, b.data());
    if (memcmp(a.data(), b.data(), textLen) != 0) abort();
  }
  if (CpuHasAvx2()) {
    ChaCha20XorAvx2(key, nonce, counter, text, textLen, c.data());
    if (memcmp(a.data(), c.data(), textLen) != 0) abort();
  }

  // Poly1305 and SHA-3 in two pieces equal one piece.
  const int32_t cut = textLen ? (int32_t)(split * 37u % (uint32_t)(textLen + 1)) : 0;
  uint8_t t1[16], t2[16];
  Poly1305Mac(key, text, textLen, t1);
  VPoly1305Context ctx;
  VPoly1305Context::Init(&ctx, key);
  VPoly1305Context::Update(&ctx, text, cut);
  VPoly1305Context::Update(&ctx, text + cut, textLen - cut);
  VPoly1305Context::Final(&ctx, t2);
  if (memcmp(t1, t2, 16) != 0) abort();

  uint8_t d1[64], d2[64];
  Shake256(text, textLen, d1, 64);
  VSha3Context sha;
  VSha3Context::Init(&sha, Sha3Variant_Shake256);
  VSha3Context::Absorb(&sha, text, cut);
  VSha3Context::Absorb(&sha, text + cut, textLen - cut);
  VSha3Context::Squeeze(&sha, d2, 1 + split % 63);
  VSha3Context::Squeeze(&sha, d2 + 1 + split % 63, 63 - split % 63);
  if (memcmp(d1, d2, 64) != 0) abort();
  return 0;
}
