// Keccak-f[1600] and the sponge of FIPS 202.
#include "VSha3.h"

#include "VCryptoBytes.h"
#include "VCryptoCore.h"

namespace velmo {

namespace {

// The round constants and rotation offsets, derived from their definitions in
// FIPS 202 (the LFSR rc(t) of Algorithm 5 and the walk of Algorithm 2).
struct KeccakTables {
  uint64_t roundConstants[24];
  int rho[25];     // rotation of lane x + 5y
  int piDest[25];  // pi moves lane (x, y) to (y, 2x + 3y)
};

constexpr bool KeccakRc(int t) {
  if (t % 255 == 0) return true;
  uint32_t r = 1;   // bit i holds R[i]
  for (int i = 1; i <= t % 255; i++) {
    r <<= 1;
    if (r & 0x100) r ^= 0x171;   // R[0], R[4], R[5], R[6] ^= R[8]; drop R[8]
  }
  return (r & 1) != 0;
}

constexpr KeccakTables MakeKeccakTables() {
  KeccakTables t{};
  for (int round = 0; round < 24; round++) {
    uint64_t rc = 0;
    for (int j = 0; j <= 6; j++) {
      if (KeccakRc(j + 7 * round)) rc |= 1ull << ((1 << j) - 1);
    }
    t.roundConstants[round] = rc;
  }
  t.rho[0] = 0;
  int x = 1, y = 0;
  for (int step = 0; step < 24; step++) {
    t.rho[x + 5 * y] = ((step + 1) * (step + 2) / 2) % 64;
    const int nx = y, ny = (2 * x + 3 * y) % 5;
    x = nx;
    y = ny;
  }
  for (int yy = 0; yy < 5; yy++) {
    for (int xx = 0; xx < 5; xx++) t.piDest[xx + 5 * yy] = yy + 5 * ((2 * xx + 3 * yy) % 5);
  }
  return t;
}

constexpr KeccakTables kKeccak = MakeKeccakTables();
static_assert(kKeccak.roundConstants[0] == 1 && kKeccak.roundConstants[1] == 0x8082 &&
              kKeccak.rho[1] == 1 && kKeccak.rho[2] == 62, "Keccak constants");

inline uint64_t Rotl64(uint64_t v, int n) { return n == 0 ? v : (v << n) | (v >> (64 - n)); }

bool RateIsValid(int32_t rate) { return rate >= 8 && rate <= 168 && (rate & 7) == 0; }

void XorBlockIntoState(uint64_t state[25], const uint8_t* block, int32_t rate) {
  for (int i = 0; i < rate / 8; i++) state[i] ^= LoadLE64(block + 8 * i);
}

void StateToBytes(const uint64_t state[25], uint8_t* out, int32_t rate) {
  for (int i = 0; i < rate / 8; i++) StoreLE64(out + 8 * i, state[i]);
}

}  // namespace

// One round from the lanes P.. into the lanes Q..: theta, then rho and pi
// folded into the reads of each output row, chi on the row and iota. Lane
// (x, y) is the variable P##xy. The row-wise order keeps only five rotated
// lanes alive at a time.
//
// Six lanes ((1,0), (2,0), (3,1), (2,2), (2,3), (0,4)) are kept complemented
// during the rounds: with that representation chi needs eight NOTs per round
// instead of twenty-five, each row using AND or OR as the complements of its
// inputs and output require. The state is complemented on entry and back on
// exit, so the permutation itself is unchanged.
#define VELMO_KECCAK_ROUND(P, Q, rc) \
  { \
    const uint64_t c0 = P##00 ^ P##01 ^ P##02 ^ P##03 ^ P##04; \
    const uint64_t c1 = P##10 ^ P##11 ^ P##12 ^ P##13 ^ P##14; \
    const uint64_t c2 = P##20 ^ P##21 ^ P##22 ^ P##23 ^ P##24; \
    const uint64_t c3 = P##30 ^ P##31 ^ P##32 ^ P##33 ^ P##34; \
    const uint64_t c4 = P##40 ^ P##41 ^ P##42 ^ P##43 ^ P##44; \
    const uint64_t d0 = c4 ^ Rotl64(c1, 1); \
    const uint64_t d1 = c0 ^ Rotl64(c2, 1); \
    const uint64_t d2 = c1 ^ Rotl64(c3, 1); \
    const uint64_t d3 = c2 ^ Rotl64(c4, 1); \
    const uint64_t d4 = c3 ^ Rotl64(c0, 1); \
    const uint64_t b00 = Rotl64(P##00 ^ d0, kKeccak.rho[0 + 5 * 0]); \
    const uint64_t b10 = Rotl64(P##11 ^ d1, kKeccak.rho[1 + 5 * 1]); \
    const uint64_t b20 = Rotl64(P##22 ^ d2, kKeccak.rho[2 + 5 * 2]); \
    const uint64_t b30 = Rotl64(P##33 ^ d3, kKeccak.rho[3 + 5 * 3]); \
    const uint64_t b40 = Rotl64(P##44 ^ d4, kKeccak.rho[4 + 5 * 4]); \
    Q##00 = b00 ^ (b10 | b20); \
    Q##10 = b10 ^ (~b20 | b30); \
    Q##20 = b20 ^ (b30 & b40); \
    Q##30 = b30 ^ (b40 | b00); \
    Q##40 = b40 ^ (b00 & b10); \
    const uint64_t b01 = Rotl64(P##30 ^ d3, kKeccak.rho[3 + 5 * 0]); \
    const uint64_t b11 = Rotl64(P##41 ^ d4, kKeccak.rho[4 + 5 * 1]); \
    const uint64_t b21 = Rotl64(P##02 ^ d0, kKeccak.rho[0 + 5 * 2]); \
    const uint64_t b31 = Rotl64(P##13 ^ d1, kKeccak.rho[1 + 5 * 3]); \
    const uint64_t b41 = Rotl64(P##24 ^ d2, kKeccak.rho[2 + 5 * 4]); \
    Q##01 = b01 ^ (b11 | b21); \
    Q##11 = b11 ^ (b21 & b31); \
    Q##21 = b21 ^ (b31 | ~b41); \
    Q##31 = b31 ^ (b41 | b01); \
    Q##41 = b41 ^ (b01 & b11); \
    const uint64_t b02 = Rotl64(P##10 ^ d1, kKeccak.rho[1 + 5 * 0]); \
    const uint64_t b12 = Rotl64(P##21 ^ d2, kKeccak.rho[2 + 5 * 1]); \
    const uint64_t b22 = Rotl64(P##32 ^ d3, kKeccak.rho[3 + 5 * 2]); \
    const uint64_t b32 = Rotl64(P##43 ^ d4, kKeccak.rho[4 + 5 * 3]); \
    const uint64_t b42 = Rotl64(P##04 ^ d0, kKeccak.rho[0 + 5 * 4]); \
    Q##02 = b02 ^ (b12 | b22); \
    Q##12 = b12 ^ (b22 & b32); \
    Q##22 = b22 ^ (~b32 & b42); \
    Q##32 = b32 ^ ~(b42 | b02); \
    Q##42 = b42 ^ (b02 & b12); \
    const uint64_t b03 = Rotl64(P##40 ^ d4, kKeccak.rho[4 + 5 * 0]); \
    const uint64_t b13 = Rotl64(P##01 ^ d0, kKeccak.rho[0 + 5 * 1]); \
    const uint64_t b23 = Rotl64(P##12 ^ d1, kKeccak.rho[1 + 5 * 2]); \
    const uint64_t b33 = Rotl64(P##23 ^ d2, kKeccak.rho[2 + 5 * 3]); \
    const uint64_t b43 = Rotl64(P##34 ^ d3, kKeccak.rho[3 + 5 * 4]); \
    Q##03 = b03 ^ (b13 & b23); \
    Q##13 = b13 ^ (b23 | b33); \
    Q##23 = b23 ^ (~b33 | b43); \
    Q##33 = b33 ^ ~(b43 & b03); \
    Q##43 = b43 ^ (b03 | b13); \
    const uint64_t b04 = Rotl64(P##20 ^ d2, kKeccak.rho[2 + 5 * 0]); \
    const uint64_t b14 = Rotl64(P##31 ^ d3, kKeccak.rho[3 + 5 * 1]); \
    const uint64_t b24 = Rotl64(P##42 ^ d4, kKeccak.rho[4 + 5 * 2]); \
    const uint64_t b34 = Rotl64(P##03 ^ d0, kKeccak.rho[0 + 5 * 3]); \
    const uint64_t b44 = Rotl64(P##14 ^ d1, kKeccak.rho[1 + 5 * 4]); \
    Q##04 = b04 ^ (~b14 & b24); \
    Q##14 = b14 ^ ~(b24 | b34); \
    Q##24 = b24 ^ (b34 & b44); \
    Q##34 = b34 ^ (b44 | b04); \
    Q##44 = b44 ^ (b04 & b14); \
    Q##00 ^= (rc); \
  }


void KeccakF1600State(uint64_t st[25]) {
  if (!st) return;
  uint64_t a00 = st[0], a10 = ~st[1], a20 = ~st[2], a30 = st[3], a40 = st[4], a01 = st[5], a11 = st[6], a21 = st[7], a31 = ~st[8], a41 = st[9], a02 = st[10], a12 = st[11], a22 = ~st[12], a32 = st[13], a42 = st[14], a03 = st[15], a13 = st[16], a23 = ~st[17], a33 = st[18], a43 = st[19], a04 = ~st[20], a14 = st[21], a24 = st[22], a34 = st[23], a44 = st[24];
  uint64_t e00, e10, e20, e30, e40, e01, e11, e21, e31, e41, e02, e12, e22, e32, e42, e03, e13, e23, e33, e43, e04, e14, e24, e34, e44;
  for (int round = 0; round < 24; round += 2) {
    VELMO_KECCAK_ROUND(a, e, kKeccak.roundConstants[round]);
    VELMO_KECCAK_ROUND(e, a, kKeccak.roundConstants[round + 1]);
  }
  st[0] = a00;
  st[1] = ~a10;
  st[2] = ~a20;
  st[3] = a30;
  st[4] = a40;
  st[5] = a01;
  st[6] = a11;
  st[7] = a21;
  st[8] = ~a31;
  st[9] = a41;
  st[10] = a02;
  st[11] = a12;
  st[12] = ~a22;
  st[13] = a32;
  st[14] = a42;
  st[15] = a03;
  st[16] = a13;
  st[17] = ~a23;
  st[18] = a33;
  st[19] = a43;
  st[20] = ~a04;
  st[21] = a14;
  st[22] = a24;
  st[23] = a34;
  st[24] = a44;
}

#undef VELMO_KECCAK_ROUND

void KeccakF1600(VSha3Context* context) {
  if (context) KeccakF1600State(context->state);
}

void VSha3Context::Init(VSha3Context* context, int32_t variant) {
  if (!context) return;
  SecureZero(context->state, sizeof(context->state));
  SecureZero(context->block, sizeof(context->block));
  context->used = 0;
  struct Params { int32_t rate; uint8_t pad; int32_t output; };
  static constexpr Params kParams[8] = {
      {144, 0x06, 28}, {136, 0x06, 32}, {104, 0x06, 48}, {72, 0x06, 64},
      {168, 0x1F, 0},  {136, 0x1F, 0},  {136, 0x01, 32}, {72, 0x01, 64},
  };
  if (variant < 0 || variant > 7) {
    context->rateBytes = 0;
    context->padByte = 0;
    context->outputBytes = 0;
    context->phase = Phase_Unusable;
    return;
  }
  context->rateBytes = kParams[variant].rate;
  context->padByte = kParams[variant].pad;
  context->outputBytes = kParams[variant].output;
  context->phase = Phase_Absorbing;
}

void VSha3Context::AbsorbCore(VSha3Context* context, const void* data, uint64_t length) {
  if (!context || !data || length == 0) return;
  if (context->phase != Phase_Absorbing || !RateIsValid(context->rateBytes)) return;
  const int32_t rate = context->rateBytes;
  const uint8_t* p = (const uint8_t*)data;
  if (context->used < 0 || context->used >= rate) context->used = 0;
  if (context->used > 0) {
    const uint64_t room = (uint64_t)(rate - context->used);
    const uint64_t take = length < room ? length : room;
    for (uint64_t i = 0; i < take; i++) context->block[context->used + i] = p[i];
    context->used += (int32_t)take;
    p += take;
    length -= take;
    if (context->used < rate) return;
    XorBlockIntoState(context->state, context->block, rate);
    KeccakF1600State(context->state);
    context->used = 0;
  }
  while (length >= (uint64_t)rate) {
    XorBlockIntoState(context->state, p, rate);
    KeccakF1600State(context->state);
    p += rate;
    length -= (uint64_t)rate;
  }
  for (uint64_t i = 0; i < length; i++) context->block[i] = p[i];
  context->used = (int32_t)length;
}

void VSha3Context::Absorb(VSha3Context* context, const void* data, int32_t length) {
  if (length <= 0) return;
  AbsorbCore(context, data, (uint64_t)length);
}

void VSha3Context::SqueezeCore(VSha3Context* context, void* out, uint64_t length) {
  if (!out || length == 0) return;
  uint8_t* o = (uint8_t*)out;
  if (!context || !RateIsValid(context->rateBytes) || context->phase >= Phase_Finished) {
    SecureZero(o, length);
    return;
  }
  const int32_t rate = context->rateBytes;
  if (context->phase == Phase_Absorbing) {
    if (context->used < 0 || context->used >= rate) context->used = 0;
    for (int32_t i = context->used; i < rate; i++) context->block[i] = 0;
    context->block[context->used] ^= context->padByte;
    context->block[rate - 1] ^= 0x80;
    XorBlockIntoState(context->state, context->block, rate);
    KeccakF1600State(context->state);
    StateToBytes(context->state, context->block, rate);
    context->used = 0;
    context->phase = Phase_Squeezing;
  }
  if (context->used < 0 || context->used > rate) context->used = rate;
  while (length > 0) {
    if (context->used == rate) {
      KeccakF1600State(context->state);
      if (length >= (uint64_t)rate) {
        // A whole output block goes straight to the caller.
        StateToBytes(context->state, o, rate);
        o += rate;
        length -= (uint64_t)rate;
        continue;
      }
      StateToBytes(context->state, context->block, rate);
      context->used = 0;
    }
    const uint64_t avail = (uint64_t)(rate - context->used);
    const uint64_t take = length < avail ? length : avail;
    for (uint64_t i = 0; i < take; i++) o[i] = context->block[context->used + i];
    context->used += (int32_t)take;
    o += take;
    length -= take;
  }
}

void VSha3Context::Squeeze(VSha3Context* context, void* out, int32_t length) {
  if (!out || length <= 0) return;
  SqueezeCore(context, out, (uint64_t)length);
}

void VSha3Context::Final(VSha3Context* context, void* out, int32_t n) {
  if (!out || n <= 0) return;
  if (!context || !RateIsValid(context->rateBytes) || context->phase >= Phase_Finished) {
    SecureZero(out, (uint64_t)n);
    return;
  }
  if (context->outputBytes > 0 && context->outputBytes < n) {
    SecureZero((uint8_t*)out + context->outputBytes, (uint64_t)(n - context->outputBytes));
    n = context->outputBytes;
  }
  SqueezeCore(context, out, (uint64_t)n);
  SecureZero(context->state, sizeof(context->state));
  SecureZero(context->block, sizeof(context->block));
  context->used = 0;
  context->phase = Phase_Finished;
}

void VSha3Context::Wipe(VSha3Context* context) {
  if (!context) return;
  SecureZero(context, sizeof(*context));
  context->phase = Phase_Finished;
}

void KeccakSponge(int32_t rateBytes, uint8_t padByte, const void* data, uint64_t length, void* out,
                  uint64_t outLength) {
  if (!out || outLength == 0 || !RateIsValid(rateBytes)) return;
  if (!data && length > 0) {
    SecureZero(out, outLength);
    return;
  }
  uint64_t state[25] = {};
  uint8_t block[168];
  const uint8_t* p = (const uint8_t*)data;
  while (length >= (uint64_t)rateBytes) {
    XorBlockIntoState(state, p, rateBytes);
    KeccakF1600State(state);
    p += rateBytes;
    length -= (uint64_t)rateBytes;
  }
  for (uint64_t i = 0; i < length; i++) block[i] = p[i];
  for (int32_t i = (int32_t)length; i < rateBytes; i++) block[i] = 0;
  block[length] ^= padByte;
  block[rateBytes - 1] ^= 0x80;
  XorBlockIntoState(state, block, rateBytes);
  KeccakF1600State(state);

  uint8_t* o = (uint8_t*)out;
  const int lanes = rateBytes / 8;
  for (;;) {
    int lane = 0;
    while (lane < lanes && outLength >= 8) {
      StoreLE64(o, state[lane++]);
      o += 8;
      outLength -= 8;
    }
    if (outLength == 0) break;
    if (lane < lanes) {
      uint8_t scratch[8];
      StoreLE64(scratch, state[lane]);
      for (uint64_t i = 0; i < outLength; i++) o[i] = scratch[i];
      SecureZero(scratch, sizeof(scratch));
      break;
    }
    KeccakF1600State(state);
  }
  SecureZero(state, sizeof(state));
  SecureZero(block, sizeof(block));
}

void Sha3_256(const void* data, int32_t length, uint8_t out[32]) {
  if (!out) return;
  if (length < 0 || (!data && length > 0)) {
    SecureZero(out, 32);
    return;
  }
  KeccakSponge(136, 0x06, data, (uint64_t)length, out, 32);
}

void Sha3_512(const void* data, int32_t length, uint8_t out[64]) {
  if (!out) return;
  if (length < 0 || (!data && length > 0)) {
    SecureZero(out, 64);
    return;
  }
  KeccakSponge(72, 0x06, data, (uint64_t)length, out, 64);
}

void Shake256(const void* data, int32_t length, void* out, int32_t outLength) {
  if (!out || outLength <= 0) return;
  if (length < 0 || (!data && length > 0)) {
    SecureZero(out, (uint64_t)outLength);
    return;
  }
  KeccakSponge(136, 0x1F, data, (uint64_t)length, out, (uint64_t)outLength);
}

}  // namespace velmo
