// AES with the AES-NI instructions: key expansions, the equivalent-inverse
// decryption schedule, single blocks and counter mode.
//
// Only functions marked VELMO_AESNI use the instructions; callers reach them
// after CpuHasAesNi(). All AES arithmetic is done by the instructions, so there
// are no table lookups and no data-dependent timing.
#include <immintrin.h>

#include "VAes.h"
#include "VCryptoCore.h"

#define VELMO_AESNI __attribute__((target("aes,pclmul,sse4.1")))

namespace velmo {

namespace {

inline bool RoundsOk(int rounds) { return rounds == 10 || rounds == 12 || rounds == 14; }

inline void Zero16(uint8_t* out) {
  for (int i = 0; i < 16; i++) out[i] = 0;
}

VELMO_AESNI inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128((const __m128i*)p); }
VELMO_AESNI inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128((__m128i*)p, v); }

// One key-expansion step for the 128-bit key and the even round keys of the
// 256-bit key: w' = w xor (w << 32) xor (w << 64) xor (w << 96) xor assist.
VELMO_AESNI inline __m128i Fold(__m128i k, __m128i assist) {
  k = _mm_xor_si128(k, _mm_slli_si128(k, 4));
  k = _mm_xor_si128(k, _mm_slli_si128(k, 4));
  k = _mm_xor_si128(k, _mm_slli_si128(k, 4));
  return _mm_xor_si128(k, assist);
}

template <int kRcon>
VELMO_AESNI inline __m128i Step128(__m128i k) {
  return Fold(k, _mm_shuffle_epi32(_mm_aeskeygenassist_si128(k, kRcon), 0xFF));
}

// 256-bit key, even round key: RotWord, SubWord and the constant of the last
// word of the previous (odd) round key.
template <int kRcon>
VELMO_AESNI inline __m128i Step256Even(__m128i even, __m128i odd) {
  return Fold(even, _mm_shuffle_epi32(_mm_aeskeygenassist_si128(odd, kRcon), 0xFF));
}

// 256-bit key, odd round key: SubWord only of the last word of the new even key.
VELMO_AESNI inline __m128i Step256Odd(__m128i odd, __m128i even) {
  return Fold(odd, _mm_shuffle_epi32(_mm_aeskeygenassist_si128(even, 0), 0xAA));
}

VELMO_AESNI inline __m128i EncryptOne(__m128i b, const uint8_t* sched, int rounds) {
  b = _mm_xor_si128(b, Load(sched));
  for (int r = 1; r < rounds; r++) b = _mm_aesenc_si128(b, Load(sched + 16 * r));
  return _mm_aesenclast_si128(b, Load(sched + 16 * rounds));
}

VELMO_AESNI inline __m128i DecryptOne(__m128i b, const uint8_t* dsched, int rounds) {
  b = _mm_xor_si128(b, Load(dsched));
  for (int r = 1; r < rounds; r++) b = _mm_aesdec_si128(b, Load(dsched + 16 * r));
  return _mm_aesdeclast_si128(b, Load(dsched + 16 * rounds));
}

// Counter blocks for the three step rules. The counter is kept in a vector
// register in the form where the step is a plain lane addition: byte-reversed
// for the big-endian rules (mode 0 then steps the low 32-bit lane, wrapping
// inside it as GCM requires; mode 1 the low 64-bit lane), as stored for the
// little-endian rule (its first 32-bit lane). Mode 1 carries into the high
// half only when the low 64 bits run over, which the batch functions check
// before taking the fast lane additions.
const uint8_t kReverse[16] = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};

template <int kMode>
struct CtrState {
  __m128i v;     // the counter in its addition form
  __m128i swap;  // byte reversal (modes 0 and 1)
};

template <int kMode>
VELMO_AESNI inline void CtrLoad(CtrState<kMode>& st, const uint8_t* c) {
  st.swap = Load(kReverse);
  st.v = kMode == AesCtr_Le32 ? Load(c) : _mm_shuffle_epi8(Load(c), st.swap);
}

template <int kMode>
VELMO_AESNI inline __m128i CtrOne(int64_t n) {
  return kMode == AesCtr_Be128 ? _mm_set_epi64x(0, n) : _mm_cvtsi32_si128((int)n);
}

template <int kMode>
VELMO_AESNI inline __m128i CtrAdd(__m128i v, __m128i n) {
  return kMode == AesCtr_Be128 ? _mm_add_epi64(v, n) : _mm_add_epi32(v, n);
}

template <int kMode>
VELMO_AESNI inline __m128i CtrBlock(const CtrState<kMode>& st, __m128i v) {
  return kMode == AesCtr_Le32 ? v : _mm_shuffle_epi8(v, st.swap);
}

// The next counter block, stepping with the full carry of mode 1.
template <int kMode>
VELMO_AESNI inline __m128i CtrNext(CtrState<kMode>& st) {
  const __m128i block = CtrBlock<kMode>(st, st.v);
  st.v = CtrAdd<kMode>(st.v, CtrOne<kMode>(1));
  if (kMode == AesCtr_Be128 && _mm_cvtsi128_si64(st.v) == 0) st.v = _mm_add_epi64(st.v, _mm_set_epi64x(1, 0));
  return block;
}

// True when n further steps need no carry out of the low 64-bit lane.
template <int kMode>
VELMO_AESNI inline bool CtrFast(const CtrState<kMode>& st, uint64_t n) {
  return kMode != AesCtr_Be128 || (uint64_t)_mm_cvtsi128_si64(st.v) <= ~(uint64_t)0 - n;
}

template <int kMode>
VELMO_AESNI inline void CtrStore(const CtrState<kMode>& st, uint8_t* c) {
  Store(c, CtrBlock<kMode>(st, st.v));
}

// CTR over len > 0 bytes with an aligned copy of the round keys. Every
// block's input is read before its output is stored, so out == in works.
template <int kMode>
VELMO_AESNI void CtrCore(const uint8_t* rk, int rounds, uint8_t* counter, const uint8_t* in, size_t len,
                         uint8_t* out) {
  CtrState<kMode> st;
  CtrLoad<kMode>(st, counter);
  const __m128i k0 = Load(rk), kl = Load(rk + 16 * rounds);
  size_t pos = 0;
  while (len - pos >= 128) {
    __m128i b0, b1, b2, b3, b4, b5, b6, b7;
    if (CtrFast<kMode>(st, 8)) {
      const __m128i v = st.v;
      b0 = _mm_xor_si128(CtrBlock<kMode>(st, v), k0);
      b1 = _mm_xor_si128(CtrBlock<kMode>(st, CtrAdd<kMode>(v, CtrOne<kMode>(1))), k0);
      b2 = _mm_xor_si128(CtrBlock<kMode>(st, CtrAdd<kMode>(v, CtrOne<kMode>(2))), k0);
      b3 = _mm_xor_si128(CtrBlock<kMode>(st, CtrAdd<kMode>(v, CtrOne<kMode>(3))), k0);
      b4 = _mm_xor_si128(CtrBlock<kMode>(st, CtrAdd<kMode>(v, CtrOne<kMode>(4))), k0);
      b5 = _mm_xor_si128(CtrBlock<kMode>(st, CtrAdd<kMode>(v, CtrOne<kMode>(5))), k0);
      b6 = _mm_xor_si128(CtrBlock<kMode>(st, CtrAdd<kMode>(v, CtrOne<kMode>(6))), k0);
      b7 = _mm_xor_si128(CtrBlock<kMode>(st, CtrAdd<kMode>(v, CtrOne<kMode>(7))), k0);
      st.v = CtrAdd<kMode>(v, CtrOne<kMode>(8));
      if (kMode == AesCtr_Be128 && _mm_cvtsi128_si64(st.v) == 0) st.v = _mm_add_epi64(st.v, _mm_set_epi64x(1, 0));
    } else {
      b0 = _mm_xor_si128(CtrNext<kMode>(st), k0);
      b1 = _mm_xor_si128(CtrNext<kMode>(st), k0);
      b2 = _mm_xor_si128(CtrNext<kMode>(st), k0);
      b3 = _mm_xor_si128(CtrNext<kMode>(st), k0);
      b4 = _mm_xor_si128(CtrNext<kMode>(st), k0);
      b5 = _mm_xor_si128(CtrNext<kMode>(st), k0);
      b6 = _mm_xor_si128(CtrNext<kMode>(st), k0);
      b7 = _mm_xor_si128(CtrNext<kMode>(st), k0);
    }
    for (int r = 1; r < rounds; r++) {
      const __m128i k = _mm_load_si128((const __m128i*)(rk + 16 * r));
      b0 = _mm_aesenc_si128(b0, k);
      b1 = _mm_aesenc_si128(b1, k);
      b2 = _mm_aesenc_si128(b2, k);
      b3 = _mm_aesenc_si128(b3, k);
      b4 = _mm_aesenc_si128(b4, k);
      b5 = _mm_aesenc_si128(b5, k);
      b6 = _mm_aesenc_si128(b6, k);
      b7 = _mm_aesenc_si128(b7, k);
    }
    const uint8_t* src = in + pos;
    uint8_t* dst = out + pos;
    Store(dst, _mm_xor_si128(_mm_aesenclast_si128(b0, kl), Load(src)));
    Store(dst + 16, _mm_xor_si128(_mm_aesenclast_si128(b1, kl), Load(src + 16)));
    Store(dst + 32, _mm_xor_si128(_mm_aesenclast_si128(b2, kl), Load(src + 32)));
    Store(dst + 48, _mm_xor_si128(_mm_aesenclast_si128(b3, kl), Load(src + 48)));
    Store(dst + 64, _mm_xor_si128(_mm_aesenclast_si128(b4, kl), Load(src + 64)));
    Store(dst + 80, _mm_xor_si128(_mm_aesenclast_si128(b5, kl), Load(src + 80)));
    Store(dst + 96, _mm_xor_si128(_mm_aesenclast_si128(b6, kl), Load(src + 96)));
    Store(dst + 112, _mm_xor_si128(_mm_aesenclast_si128(b7, kl), Load(src + 112)));
    pos += 128;
  }
  if (len - pos >= 64) {
    __m128i b0 = _mm_xor_si128(CtrNext<kMode>(st), k0);
    __m128i b1 = _mm_xor_si128(CtrNext<kMode>(st), k0);
    __m128i b2 = _mm_xor_si128(CtrNext<kMode>(st), k0);
    __m128i b3 = _mm_xor_si128(CtrNext<kMode>(st), k0);
    for (int r = 1; r < rounds; r++) {
      const __m128i k = _mm_load_si128((const __m128i*)(rk + 16 * r));
      b0 = _mm_aesenc_si128(b0, k);
      b1 = _mm_aesenc_si128(b1, k);
      b2 = _mm_aesenc_si128(b2, k);
      b3 = _mm_aesenc_si128(b3, k);
    }
    const uint8_t* src = in + pos;
    uint8_t* dst = out + pos;
    Store(dst, _mm_xor_si128(_mm_aesenclast_si128(b0, kl), Load(src)));
    Store(dst + 16, _mm_xor_si128(_mm_aesenclast_si128(b1, kl), Load(src + 16)));
    Store(dst + 32, _mm_xor_si128(_mm_aesenclast_si128(b2, kl), Load(src + 32)));
    Store(dst + 48, _mm_xor_si128(_mm_aesenclast_si128(b3, kl), Load(src + 48)));
    pos += 64;
  }
  alignas(16) uint8_t ks[16];
  while (pos < len) {
    const __m128i b = EncryptOne(CtrNext<kMode>(st), rk, rounds);
    if (len - pos >= 16) {
      Store(out + pos, _mm_xor_si128(b, Load(in + pos)));
      pos += 16;
    } else {
      // A final partial block still consumes a whole counter value.
      _mm_store_si128((__m128i*)ks, b);
      for (size_t i = 0; pos + i < len; i++) out[pos + i] = in[pos + i] ^ ks[i];
      pos = len;
    }
  }
  SecureZero(ks, sizeof ks);
  CtrStore<kMode>(st, counter);
}

}  // namespace

// ---- Key expansion ---------------------------------------------------------

VELMO_AESNI void AesNiExpandKey128(const uint8_t* key, uint8_t* out) {
  __m128i k = Load(key);
  Store(out, k);
  k = Step128<0x01>(k); Store(out + 16, k);
  k = Step128<0x02>(k); Store(out + 32, k);
  k = Step128<0x04>(k); Store(out + 48, k);
  k = Step128<0x08>(k); Store(out + 64, k);
  k = Step128<0x10>(k); Store(out + 80, k);
  k = Step128<0x20>(k); Store(out + 96, k);
  k = Step128<0x40>(k); Store(out + 112, k);
  k = Step128<0x80>(k); Store(out + 128, k);
  k = Step128<0x1B>(k); Store(out + 144, k);
  k = Step128<0x36>(k); Store(out + 160, k);
}

VELMO_AESNI void AesNiExpandKey256(const uint8_t* key, uint8_t* out) {
  __m128i e = Load(key), o = Load(key + 16);
  Store(out, e);
  Store(out + 16, o);
  e = Step256Even<0x01>(e, o); Store(out + 32, e);
  o = Step256Odd(o, e);        Store(out + 48, o);
  e = Step256Even<0x02>(e, o); Store(out + 64, e);
  o = Step256Odd(o, e);        Store(out + 80, o);
  e = Step256Even<0x04>(e, o); Store(out + 96, e);
  o = Step256Odd(o, e);        Store(out + 112, o);
  e = Step256Even<0x08>(e, o); Store(out + 128, e);
  o = Step256Odd(o, e);        Store(out + 144, o);
  e = Step256Even<0x10>(e, o); Store(out + 160, e);
  o = Step256Odd(o, e);        Store(out + 176, o);
  e = Step256Even<0x20>(e, o); Store(out + 192, e);
  o = Step256Odd(o, e);        Store(out + 208, o);
  e = Step256Even<0x40>(e, o); Store(out + 224, e);
}

// 192-bit keys word by word over the 52 words of FIPS 197 5.2. SubWord is
// AESENCLAST of the word copied into all four columns with a zero round key
// (ShiftRows then only moves equal columns onto each other).
VELMO_AESNI void AesNiExpandKey192(const uint8_t* key, uint8_t* out) {
  uint32_t w[52];
  for (int i = 0; i < 6; i++) {
    w[i] = (uint32_t)key[4 * i] | (uint32_t)key[4 * i + 1] << 8 | (uint32_t)key[4 * i + 2] << 16 |
           (uint32_t)key[4 * i + 3] << 24;
  }
  uint32_t rcon = 1;
  const __m128i zero = _mm_setzero_si128();
  for (int i = 6; i < 52; i++) {
    uint32_t t = w[i - 1];
    if (i % 6 == 0) {
      uint32_t rot = (t >> 8) | (t << 24);
      t = (uint32_t)_mm_cvtsi128_si32(_mm_aesenclast_si128(_mm_set1_epi32((int)rot), zero)) ^ rcon;
      rot = 0;
      rcon = ((rcon << 1) ^ ((rcon >> 7) * 0x1B)) & 0xFF;
    }
    w[i] = w[i - 6] ^ t;
    t = 0;
  }
  for (int i = 0; i < 52; i++) {
    out[4 * i] = (uint8_t)w[i];
    out[4 * i + 1] = (uint8_t)(w[i] >> 8);
    out[4 * i + 2] = (uint8_t)(w[i] >> 16);
    out[4 * i + 3] = (uint8_t)(w[i] >> 24);
  }
  SecureZero(w, sizeof w);
}

static void ExpandBySize(const uint8_t* key, int keyBytes, uint8_t* out) {
  if (keyBytes == 16) AesNiExpandKey128(key, out);
  else if (keyBytes == 24) AesNiExpandKey192(key, out);
  else AesNiExpandKey256(key, out);
}

void AesNiSetKey(const uint8_t* key, int keyBytes, uint8_t* sched) {
  if (!sched) return;
  SecureZero(sched, 240);
  if (!key || (keyBytes != 16 && keyBytes != 24 && keyBytes != 32)) return;
  ExpandBySize(key, keyBytes, sched);
}

VELMO_AESNI void AesNiInverseKeySchedule(const uint8_t* enc, int rounds, uint8_t* out) {
  if (!out) return;
  SecureZero(out, 240);
  if (!enc || !RoundsOk(rounds)) return;
  Store(out, Load(enc + 16 * rounds));
  for (int i = 1; i < rounds; i++) Store(out + 16 * i, _mm_aesimc_si128(Load(enc + 16 * (rounds - i))));
  Store(out + 16 * rounds, Load(enc));
}

// ---- Single blocks ---------------------------------------------------------

VELMO_AESNI void AesNiEncryptBlockSched(const uint8_t* sched, int rounds, const uint8_t* in, uint8_t* out) {
  if (!out) return;
  if (!sched || !in || !RoundsOk(rounds)) {
    Zero16(out);
    return;
  }
  Store(out, EncryptOne(Load(in), sched, rounds));
}

VELMO_AESNI void AesNiDecryptBlockSched(const uint8_t* dsched, int rounds, const uint8_t* in, uint8_t* out) {
  if (!out) return;
  if (!dsched || !in || !RoundsOk(rounds)) {
    Zero16(out);
    return;
  }
  Store(out, DecryptOne(Load(in), dsched, rounds));
}

static void OneShotEncrypt(const uint8_t* in, uint8_t* out, const uint8_t* key, int keyBytes) {
  if (!out) return;
  if (!in || !key) {
    Zero16(out);
    return;
  }
  alignas(16) uint8_t sched[240];
  ExpandBySize(key, keyBytes, sched);
  AesNiEncryptBlockSched(sched, keyBytes / 4 + 6, in, out);
  SecureZero(sched, sizeof sched);
}

static void OneShotDecrypt(const uint8_t* in, uint8_t* out, const uint8_t* key, int keyBytes) {
  if (!out) return;
  if (!in || !key) {
    Zero16(out);
    return;
  }
  alignas(16) uint8_t sched[240];
  alignas(16) uint8_t dsched[240];
  ExpandBySize(key, keyBytes, sched);
  AesNiInverseKeySchedule(sched, keyBytes / 4 + 6, dsched);
  AesNiDecryptBlockSched(dsched, keyBytes / 4 + 6, in, out);
  SecureZero(sched, sizeof sched);
  SecureZero(dsched, sizeof dsched);
}

void AesNi128EncryptBlock(const uint8_t* in, uint8_t* out, const uint8_t* key) { OneShotEncrypt(in, out, key, 16); }
void AesNi192EncryptBlock(const uint8_t* in, uint8_t* out, const uint8_t* key) { OneShotEncrypt(in, out, key, 24); }
void AesNi256EncryptBlock(const uint8_t* in, uint8_t* out, const uint8_t* key) { OneShotEncrypt(in, out, key, 32); }
void AesNi128DecryptBlock(const uint8_t* in, uint8_t* out, const uint8_t* key) { OneShotDecrypt(in, out, key, 16); }
void AesNi192DecryptBlock(const uint8_t* in, uint8_t* out, const uint8_t* key) { OneShotDecrypt(in, out, key, 24); }
void AesNi256DecryptBlock(const uint8_t* in, uint8_t* out, const uint8_t* key) { OneShotDecrypt(in, out, key, 32); }

// ---- Counter mode ----------------------------------------------------------

void AesNiCtrBlocks(const uint8_t* sched, int rounds, uint8_t* counter, const uint8_t* in, int len,
                    uint8_t* out, int mode) {
  if (len < 1 || !sched || !counter || !in || !out || !RoundsOk(rounds)) return;
  if (BuffersPartialOverlap(out, in, (uint64_t)len)) return;
  alignas(16) uint8_t rk[240];
  for (int i = 0; i < 16 * (rounds + 1); i++) rk[i] = sched[i];
  if (mode == AesCtr_Be32) CtrCore<AesCtr_Be32>(rk, rounds, counter, in, (size_t)len, out);
  else if (mode == AesCtr_Be128) CtrCore<AesCtr_Be128>(rk, rounds, counter, in, (size_t)len, out);
  else CtrCore<AesCtr_Le32>(rk, rounds, counter, in, (size_t)len, out);
  SecureZero(rk, sizeof rk);
}

void AesNiCtrXor128(const uint8_t* sched, int rounds, uint8_t* counter, const uint8_t* in, int len,
                    uint8_t* out) {
  AesNiCtrBlocks(sched, rounds, counter, in, len, out, AesCtr_Be128);
}

void AesNiCtrXor32(const uint8_t* sched, int rounds, uint8_t* counter, const uint8_t* in, int len,
                   uint8_t* out) {
  AesNiCtrBlocks(sched, rounds, counter, in, len, out, AesCtr_Be32);
}

void AesNi256CtrXor(const uint8_t* key, uint8_t* counter, const uint8_t* in, int len, uint8_t* out) {
  if (len <= 0 || !key || !counter || !in || !out) return;
  if (BuffersPartialOverlap(out, in, (uint64_t)len)) return;
  alignas(16) uint8_t sched[240];
  AesNiExpandKey256(key, sched);
  AesNiCtrBlocks(sched, 14, counter, in, len, out, AesCtr_Be128);
  SecureZero(sched, sizeof sched);
}

}  // namespace velmo
