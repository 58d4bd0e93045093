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

void KeccakF1600State(uint64_t st[25]) {
  if (!st) return;
  uint64_t a[25];
#pragma GCC unroll 25
  for (int i = 0; i < 25; i++) a[i] = st[i];
  for (int round = 0; round < 24; round++) {
    uint64_t c[5], d[5], b[25];
#pragma GCC unroll 5
    for (int x = 0; x < 5; x++) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
#pragma GCC unroll 5
    for (int x = 0; x < 5; x++) d[x] = c[(x + 4) % 5] ^ Rotl64(c[(x + 1) % 5], 1);
#pragma GCC unroll 25
    for (int i = 0; i < 25; i++) b[kKeccak.piDest[i]] = Rotl64(a[i] ^ d[i % 5], kKeccak.rho[i]);
#pragma GCC unroll 5
    for (int y = 0; y < 25; y += 5) {
#pragma GCC unroll 5
      for (int x = 0; x < 5; x++) {
        a[y + x] = b[y + x] ^ (~b[y + (x + 1) % 5] & b[y + (x + 2) % 5]);
      }
    }
    a[0] ^= kKeccak.roundConstants[round];
  }
#pragma GCC unroll 25
  for (int i = 0; i < 25; i++) st[i] = a[i];
}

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
