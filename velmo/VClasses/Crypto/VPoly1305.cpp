// Poly1305 (RFC 8439, section 2.5): streaming context, the portable block
// function on 44/44/42-bit limbs with 64 x 64 -> 128-bit products, the masked
// final reduction, the one-shot MAC and the tag comparison. The context keeps
// r and h in radix 2^26 so that the AVX2 kernel (VPoly1305Avx2.cpp) and the
// portable code can take turns within one message.
#include "VPoly1305.h"

#include "VCryptoBytes.h"
#include "VCryptoCore.h"

namespace velmo {

namespace {

typedef unsigned __int128 U128;

constexpr uint32_t kMask26 = 0x3ffffff;
constexpr uint64_t kMask44 = 0xfffffffffffull;
constexpr uint64_t kMask42 = 0x3ffffffffffull;

void CopyIn(uint8_t* dst, const uint8_t* src, uint64_t n) {
  for (uint64_t i = 0; i < n; i++) dst[i] = src[i];
}

}  // namespace

void VPoly1305Context::Init(VPoly1305Context* ctx, const uint8_t* key) {
  if (!ctx) return;
  SecureZero(ctx, sizeof(*ctx));
  if (!key) {
    ctx->flags = kFlagError;
    return;
  }
  const uint32_t t0 = LoadLE32(key), t1 = LoadLE32(key + 4);
  const uint32_t t2 = LoadLE32(key + 8), t3 = LoadLE32(key + 12);
  // Clamping (r &= 0x0ffffffc0ffffffc0ffffffc0fffffff) folded into the split
  // into 26-bit limbs.
  ctx->r[0] = t0 & 0x3ffffff;
  ctx->r[1] = ((t0 >> 26) | (t1 << 6)) & 0x3ffff03;
  ctx->r[2] = ((t1 >> 20) | (t2 << 12)) & 0x3ffc0ff;
  ctx->r[3] = ((t2 >> 14) | (t3 << 18)) & 0x3f03fff;
  ctx->r[4] = (t3 >> 8) & 0x00fffff;
  for (int i = 0; i < 4; i++) ctx->s[i] = LoadLE32(key + 16 + 4 * i);
}

void VPoly1305Context::Blocks(VPoly1305Context* ctx, const uint8_t* data, uint64_t len,
                              uint32_t highBit) {
  if (!ctx || !data || len < 16) return;
  // r in 44/44/42 bits (r < 2^124 after clamping).
  const uint32_t* rl = ctx->r;
  const uint64_t rLow = (uint64_t)rl[0] + ((uint64_t)rl[1] << 26);   // bits 0..51
  const uint64_t r0 = rLow & kMask44;
  const uint64_t rMid = (rLow >> 44) + ((uint64_t)rl[2] << 8) + ((uint64_t)rl[3] << 34);
  const uint64_t r1 = rMid & kMask44;
  const uint64_t r2 = (rMid >> 44) + ((uint64_t)rl[4] << 16);
  // 2^132 = 4 * 2^130 = 20 modulo 2^130 - 5.
  const uint64_t s1 = r1 * 20, s2 = r2 * 20;

  // h in 44/44/42 bits; the 26-bit limbs may carry a little past 26 bits.
  const uint32_t* hl = ctx->h;
  uint64_t a = (uint64_t)hl[0] + ((uint64_t)hl[1] << 26);
  uint64_t h0 = a & kMask44;
  uint64_t b = (a >> 44) + ((uint64_t)hl[2] << 8) + ((uint64_t)hl[3] << 34);
  uint64_t h1 = b & kMask44;
  uint64_t d = (b >> 44) + ((uint64_t)hl[4] << 16);
  uint64_t h2 = d & kMask42;
  h0 += (d >> 42) * 5;
  h1 += h0 >> 44;
  h0 &= kMask44;

  const uint64_t hibit = highBit ? (1ull << 40) : 0;   // 2^128 = 2^40 * 2^88
  while (len >= 16) {
    const uint64_t t0 = LoadLE64(data), t1 = LoadLE64(data + 8);
    h0 += t0 & kMask44;
    h1 += ((t0 >> 44) | (t1 << 20)) & kMask44;
    h2 += ((t1 >> 24) & kMask42) | hibit;

    const U128 d0 = (U128)h0 * r0 + (U128)h1 * s2 + (U128)h2 * s1;
    U128 d1 = (U128)h0 * r1 + (U128)h1 * r0 + (U128)h2 * s2;
    U128 d2 = (U128)h0 * r2 + (U128)h1 * r1 + (U128)h2 * r0;

    uint64_t c = (uint64_t)(d0 >> 44);
    h0 = (uint64_t)d0 & kMask44;
    d1 += c;
    c = (uint64_t)(d1 >> 44);
    h1 = (uint64_t)d1 & kMask44;
    d2 += c;
    c = (uint64_t)(d2 >> 42);
    h2 = (uint64_t)d2 & kMask42;
    h0 += c * 5;
    c = h0 >> 44;
    h0 &= kMask44;
    h1 += c;

    data += 16;
    len -= 16;
  }

  // Back to 26-bit limbs (h1 may exceed 44 bits by a carry).
  uint64_t v = h0;
  ctx->h[0] = (uint32_t)(v & kMask26);
  v = (v >> 26) + (h1 << 18);
  ctx->h[1] = (uint32_t)(v & kMask26);
  v >>= 26;
  ctx->h[2] = (uint32_t)(v & kMask26);
  v = (v >> 26) + (h2 << 10);
  ctx->h[3] = (uint32_t)(v & kMask26);
  ctx->h[4] = (uint32_t)(v >> 26);
}

void VPoly1305Context::UpdateCore(VPoly1305Context* ctx, const uint8_t* data, uint64_t len) {
  if (!ctx) return;
  if (ctx->flags != 0) {
    ctx->flags |= kFlagError;
    return;
  }
  if (len == 0) return;
  if (!data) {
    ctx->flags |= kFlagError;
    return;
  }
  if (ctx->used < 0 || ctx->used > 15) ctx->used = 0;
  if (ctx->used > 0) {
    const uint64_t room = (uint64_t)(16 - ctx->used);
    const uint64_t take = len < room ? len : room;
    CopyIn(ctx->buffer + ctx->used, data, take);
    ctx->used += (int32_t)take;
    data += take;
    len -= take;
    if (ctx->used < 16) return;
    Blocks(ctx, ctx->buffer, 16, 1);
    ctx->used = 0;
  }
  uint64_t whole = len & ~(uint64_t)15;
  if (len >= 128 && CpuHasAvx2()) {
    const uint64_t done = Poly1305BlocksAvx2(ctx->h, ctx, data, whole & ~(uint64_t)63);
    data += done;
    len -= done;
    whole -= done;
  }
  if (whole > 0) {
    Blocks(ctx, data, whole, 1);
    data += whole;
    len -= whole;
  }
  if (len > 0) {
    CopyIn(ctx->buffer, data, len);
    ctx->used = (int32_t)len;
  }
}

void VPoly1305Context::Update(VPoly1305Context* ctx, const uint8_t* data, int32_t len) {
  if (!ctx) return;
  if (len < 0 || (!data && len > 0)) {
    ctx->flags |= kFlagError;
    return;
  }
  if (len == 0) return;
  UpdateCore(ctx, data, (uint64_t)len);
}

void VPoly1305Context::Final(VPoly1305Context* ctx, uint8_t* tag) {
  if (!tag) {
    if (ctx) Wipe(ctx);
    return;
  }
  if (!ctx) {
    SecureZero(tag, 16);
    return;
  }
  if (ctx->flags != 0) {
    SecureZero(tag, 16);
    Wipe(ctx);
    return;
  }
  if (ctx->used < 0 || ctx->used > 15) ctx->used = 0;
  if (ctx->used > 0) {
    ctx->buffer[ctx->used] = 1;
    for (int i = ctx->used + 1; i < 16; i++) ctx->buffer[i] = 0;
    ctx->flags = kFlagLastBlock;
    Blocks(ctx, ctx->buffer, 16, 0);
  }

  // Full carry of h.
  uint32_t h0 = ctx->h[0], h1 = ctx->h[1], h2 = ctx->h[2], h3 = ctx->h[3], h4 = ctx->h[4];
  uint32_t c = h1 >> 26; h1 &= kMask26;
  h2 += c; c = h2 >> 26; h2 &= kMask26;
  h3 += c; c = h3 >> 26; h3 &= kMask26;
  h4 += c; c = h4 >> 26; h4 &= kMask26;
  h0 += c * 5; c = h0 >> 26; h0 &= kMask26;
  h1 += c;

  // g = h + 5 - 2^130; keep g when that did not borrow, else h.
  uint32_t g0 = h0 + 5; c = g0 >> 26; g0 &= kMask26;
  uint32_t g1 = h1 + c; c = g1 >> 26; g1 &= kMask26;
  uint32_t g2 = h2 + c; c = g2 >> 26; g2 &= kMask26;
  uint32_t g3 = h3 + c; c = g3 >> 26; g3 &= kMask26;
  uint32_t g4 = h4 + c - (1u << 26);
  const uint32_t useG = (uint32_t)CtBarrierU32((g4 >> 31) - 1);   // all ones: no borrow
  const uint32_t useH = (uint32_t)CtBarrierU32(~useG);
  h0 = (h0 & useH) | (g0 & useG);
  h1 = (h1 & useH) | (g1 & useG);
  h2 = (h2 & useH) | (g2 & useG);
  h3 = (h3 & useH) | (g3 & useG);
  h4 = (h4 & useH) | (g4 & useG);

  // Pack into 128 bits (bits from 2^128 upwards drop out) and add s.
  uint64_t acc = (uint64_t)h0 + ((uint64_t)h1 << 26);
  uint32_t w0 = (uint32_t)acc;
  acc = (acc >> 32) + ((uint64_t)h2 << 20);
  uint32_t w1 = (uint32_t)acc;
  acc = (acc >> 32) + ((uint64_t)h3 << 14);
  uint32_t w2 = (uint32_t)acc;
  acc = (acc >> 32) + ((uint64_t)h4 << 8);
  uint32_t w3 = (uint32_t)acc;

  uint64_t f = (uint64_t)w0 + ctx->s[0];
  StoreLE32(tag, (uint32_t)f);
  f = (f >> 32) + w1 + ctx->s[1];
  StoreLE32(tag + 4, (uint32_t)f);
  f = (f >> 32) + w2 + ctx->s[2];
  StoreLE32(tag + 8, (uint32_t)f);
  f = (f >> 32) + w3 + ctx->s[3];
  StoreLE32(tag + 12, (uint32_t)f);

  Wipe(ctx);
}

void VPoly1305Context::Wipe(VPoly1305Context* ctx) {
  if (ctx) SecureZero(ctx, sizeof(*ctx));
}

void Poly1305Avx2Setup(uint32_t out[5], const uint32_t a[5], const uint32_t b[5]) {
  if (!out || !a || !b) return;
  const uint64_t a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3], a4 = a[4];
  const uint64_t b0 = b[0], b1 = b[1], b2 = b[2], b3 = b[3], b4 = b[4];
  const uint64_t s1 = b1 * 5, s2 = b2 * 5, s3 = b3 * 5, s4 = b4 * 5;
  uint64_t d0 = a0 * b0 + a1 * s4 + a2 * s3 + a3 * s2 + a4 * s1;
  uint64_t d1 = a0 * b1 + a1 * b0 + a2 * s4 + a3 * s3 + a4 * s2;
  uint64_t d2 = a0 * b2 + a1 * b1 + a2 * b0 + a3 * s4 + a4 * s3;
  uint64_t d3 = a0 * b3 + a1 * b2 + a2 * b1 + a3 * b0 + a4 * s4;
  uint64_t d4 = a0 * b4 + a1 * b3 + a2 * b2 + a3 * b1 + a4 * b0;
  uint64_t c = d0 >> 26; d0 &= kMask26;
  d1 += c; c = d1 >> 26; d1 &= kMask26;
  d2 += c; c = d2 >> 26; d2 &= kMask26;
  d3 += c; c = d3 >> 26; d3 &= kMask26;
  d4 += c; c = d4 >> 26; d4 &= kMask26;
  d0 += c * 5; c = d0 >> 26; d0 &= kMask26;
  d1 += c;
  out[0] = (uint32_t)d0;
  out[1] = (uint32_t)d1;
  out[2] = (uint32_t)d2;
  out[3] = (uint32_t)d3;
  out[4] = (uint32_t)d4;
}

uint64_t Poly1305BlocksAvx2(uint32_t h[5], const VPoly1305Context* ctx, const uint8_t* data,
                            uint64_t len) {
  if (!h || !ctx || !data || len < 64 || !CpuHasAvx2()) return 0;
  return Poly1305Blocks4Avx2(h, ctx, data, len / 64);
}

void Poly1305MacCore(const uint8_t* key, const uint8_t* message, uint64_t len, uint8_t* tag) {
  if (!tag) return;
  VPoly1305Context ctx;
  VPoly1305Context::Init(&ctx, key);
  if (len != 0) VPoly1305Context::UpdateCore(&ctx, message, len);
  VPoly1305Context::Final(&ctx, tag);
  VPoly1305Context::Wipe(&ctx);
}

void Poly1305Mac(const uint8_t* key, const uint8_t* message, int32_t len, uint8_t* tag) {
  if (!tag) return;
  if (!key || len < 0 || (!message && len > 0)) {
    SecureZero(tag, 16);
    return;
  }
  Poly1305MacCore(key, message, (uint64_t)len, tag);
}

bool Poly1305TagEqual(const uint8_t* a, const uint8_t* b, int32_t len) {
  if (!a || !b || len <= 0) return false;
  return CtMemEqual(a, b, len);
}

}  // namespace velmo
