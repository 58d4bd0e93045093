// AES (FIPS 197) with 128-, 192- and 256-bit keys: a key context with single
// blocks and counter mode (SP 800-38A CTR), one-shot single-block functions,
// and the back-ends behind them: AES-NI, the stubs of the second hardware
// family, and a portable constant-time bitsliced implementation.
//
// Failures are reported by zeroed output blocks (block functions), by writing
// nothing (CTR) or by a false result (key setup); never by error codes.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace velmo {

// Implementation bound to a VAesContext at key setup.
enum AesImpl : uint8_t {
  AesImpl_None = 0,   // not keyed
  AesImpl_AesNi = 1,
  AesImpl_Alt = 2,    // second hardware family (never selected on x86-64)
  AesImpl_Soft = 3,   // constant-time bitsliced software
};

// Counter-step rules of the CTR functions (AesCtrIncrement).
enum AesCtrMode : int {
  AesCtr_Be32 = 0,   // last four bytes, big-endian, modulo 2^32 (GCM)
  AesCtr_Be128 = 1,  // whole block, big-endian 128-bit
  AesCtr_Le32 = 2,   // any other value: first four bytes, little-endian
};

// Caller-owned key context. Init -> SetKey -> blocks / CTR -> Wipe. A keyed
// context is only read by the block and CTR operations, so threads may share
// it as long as each has its own counter block.
struct alignas(16) VAesContext {
  uint8_t encKeys[240];         // AES-NI encryption schedule (up to 15 round keys)
  uint8_t decKeys[240];         // AES-NI equivalent-inverse decryption schedule
  uint32_t bitslicedKeys[120];  // software schedule: 15 round keys of 8 slices
  int32_t rounds;               // 10, 12 or 14; 0 when not keyed
  int32_t keyBytes;             // 16, 24 or 32
  uint8_t impl;                 // AesImpl
  uint8_t decryptReady;         // 1 when DecryptBlock can run

  // Zeroes the schedules and the four numbers.
  VAesContext* Init();
  // Clears, then keys with AES-NI when present, else the second family when
  // present, else software. False (context left cleared) for a null key or a
  // keyBytes other than 16, 24 or 32.
  [[nodiscard]] bool SetKey(const uint8_t* key, int keyBytes);
  // Software key setup only; same checks.
  [[nodiscard]] bool SetKeySoft(const uint8_t* key, int keyBytes);
  // One block. Nothing when out is null; out zeroed when in is null or the
  // context is not keyed (DecryptBlock also when decryptReady is 0).
  void EncryptBlock(const uint8_t* in, uint8_t* out) const;
  void DecryptBlock(const uint8_t* in, uint8_t* out) const;
  // CTR keystream XOR over len bytes; the counter advances once per 16 bytes
  // or part of 16 (128-bit or 32-bit big-endian step). Nothing at all (out
  // untouched, counter unchanged) when len <= 0, a pointer is null, the
  // context is not keyed or out partially overlaps in; out == in is allowed.
  void CtrXor128(uint8_t* counter, const uint8_t* in, int len, uint8_t* out) const;
  void CtrXor32(uint8_t* counter, const uint8_t* in, int len, uint8_t* out) const;
  // Zeroes all key material and the four numbers.
  void Clear();
  void Wipe();
};

// One-shot single blocks; the schedule lives on the stack and is wiped.
// Argument order: block, output, key. Nothing when out is null; out zeroed for
// a null in or key or a keyBytes other than 16, 24, 32.
void AesEncryptBlock(const uint8_t* in, uint8_t* out, const uint8_t* key, int keyBytes);
void AesDecryptBlock(const uint8_t* in, uint8_t* out, const uint8_t* key, int keyBytes);
void AesEncryptBlockSoft(const uint8_t* in, uint8_t* out, const uint8_t* key, int keyBytes);
void AesDecryptBlockSoft(const uint8_t* in, uint8_t* out, const uint8_t* key, int keyBytes);

// Advances a 16-byte counter block by one step of the given AesCtrMode.
void AesCtrIncrement(int mode, uint8_t* counter);

// ---- Portable bitsliced software ------------------------------------------
// Leaks nothing but lengths and round counts: no table lookups and no branch
// on key or data. Slices: 8 words; slice j holds bit j of byte i of the first block at bit i and
// of the second block at bit i + 16. All of these run in constant time.

// FIPS 197 key expansion into (rounds + 1) round keys of 8 slices, each key
// copied into both lanes. False (nothing written) for a null key or output or
// a keyBytes other than 16, 24, 32.
[[nodiscard]] bool AesExpandKeySoft(const uint8_t* key, int keyBytes, int* rounds, uint32_t* bitslicedKeys);
void AesBitslicedEncrypt(uint32_t* slices, int rounds, const uint32_t* bitslicedKeys);
void AesBitslicedDecrypt(uint32_t* slices, int rounds, const uint32_t* bitslicedKeys);
// The S-box and its inverse as Boolean circuits over the 8 slices (every bit
// position at once).
void AesBitslicedSubBytes(uint32_t* slices);
void AesBitslicedInvSubBytes(uint32_t* slices);
// Block bytes to slices and back; b may be null (upper lane zero / not written).
void AesBitslicePack(const uint8_t* a, const uint8_t* b, uint32_t* slices);
void AesBitsliceUnpack(const uint32_t* slices, uint8_t* a, uint8_t* b);
// CTR over the bitsliced schedule, two blocks per pass; no argument checks
// beyond len <= 0 (the context checks).
void AesCtrXorSoft(const uint32_t* bitslicedKeys, int rounds, uint8_t* counter, const uint8_t* in,
                   int len, uint8_t* out, int mode);

// ---- AES-NI ----------------------------------------------------------------
// Schedules are 240-byte areas: round key i is the FIPS 197 words w[4i..4i+3]
// as bytes in order; the bytes after the last round key are zero. Functions
// taking a round count accept only 10, 12 and 14. Call only when CpuHasAesNi().

void AesNi128EncryptBlock(const uint8_t* in, uint8_t* out, const uint8_t* key);
void AesNi192EncryptBlock(const uint8_t* in, uint8_t* out, const uint8_t* key);
void AesNi256EncryptBlock(const uint8_t* in, uint8_t* out, const uint8_t* key);
void AesNi128DecryptBlock(const uint8_t* in, uint8_t* out, const uint8_t* key);
void AesNi192DecryptBlock(const uint8_t* in, uint8_t* out, const uint8_t* key);
void AesNi256DecryptBlock(const uint8_t* in, uint8_t* out, const uint8_t* key);
// Zeroes the 240-byte sched, then writes the encryption schedule for 16, 24 or
// 32 key bytes (stays zero for a null key or another size); null sched: nothing.
void AesNiSetKey(const uint8_t* key, int keyBytes, uint8_t* sched);
void AesNiEncryptBlockSched(const uint8_t* sched, int rounds, const uint8_t* in, uint8_t* out);
void AesNiDecryptBlockSched(const uint8_t* decSched, int rounds, const uint8_t* in, uint8_t* out);
// Equivalent inverse cipher schedule (FIPS 197 5.3.5) in order of use.
void AesNiInverseKeySchedule(const uint8_t* encSched, int rounds, uint8_t* out);
void AesNiCtrXor128(const uint8_t* sched, int rounds, uint8_t* counter, const uint8_t* in, int len,
                    uint8_t* out);
void AesNiCtrXor32(const uint8_t* sched, int rounds, uint8_t* counter, const uint8_t* in, int len,
                   uint8_t* out);
// Eight blocks per step while 128 bytes remain, then four, then single blocks.
void AesNiCtrBlocks(const uint8_t* sched, int rounds, uint8_t* counter, const uint8_t* in, int len,
                    uint8_t* out, int mode);
// AES-256 CTR with the 128-bit step in one call (the SSH aes256-ctr cipher).
void AesNi256CtrXor(const uint8_t* key, uint8_t* counter, const uint8_t* in, int len, uint8_t* out);
// Bare expansions, no checks.
void AesNiExpandKey128(const uint8_t* key, uint8_t* out);
void AesNiExpandKey192(const uint8_t* key, uint8_t* out);
void AesNiExpandKey256(const uint8_t* key, uint8_t* out);

// ---- Second hardware family ------------------------------------------------
// Stubs: never selected (CpuHasAltAes is false on x86-64); each only zeroes its
// output.
void AltAesSetKey(const uint8_t* key, int keyBytes, VAesContext* ctx);
void AltAesBlock(const uint8_t* key, uint8_t* out);
void AltAesBlockSched(const VAesContext* ctx, int rounds, const uint8_t* in, uint8_t* out);
void AltAesCtrXor(const VAesContext* ctx, int rounds, uint8_t* counter, const uint8_t* in, int len,
                  uint8_t* out);
void AltAes256CtrXor(const uint8_t* key, uint8_t* counter, const uint8_t* in, int len, uint8_t* out);

}  // namespace velmo
