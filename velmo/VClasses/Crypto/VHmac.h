// HMAC (RFC 2104) over MD5, SHA-1, SHA-224, SHA-256 (64-byte blocks) and
// SHA-384, SHA-512, SHA-512/224, SHA-512/256 (128-byte blocks), as
// precomputed keys, streaming contexts and one-shots.
//
// Failures show as a false result from key and context setup and as a tag of
// zeros from Final, the one-shots and MacShort. A bad argument to Update
// poisons the context (alg 255): its Final writes zeros.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace velmo {

enum HmacAlg : uint8_t {
  HmacAlg_Md5 = 0,
  HmacAlg_Sha1 = 1,
  HmacAlg_Sha256 = 2,
  HmacAlg_Sha384 = 3,
  HmacAlg_Sha512 = 4,
  HmacAlg_Sha512_224 = 5,
  HmacAlg_Sha512_256 = 6,
  HmacAlg_Sha224 = 7,
  HmacAlg_Invalid = 255,
};

// Precomputed key of the 64-byte family: the chaining values after the
// inner (0x36) and outer (0x5C) padded key blocks, in the hash's state layout.
struct VHmacKey {
  uint8_t innerState[32];
  uint8_t outerState[32];
  HmacAlg alg;
  uint8_t tagBytes;

  // False for a null record; false with the record zeroed and alg 255 for an
  // alg outside 0, 1, 2, 7, keyLen < 0 or null keyData with keyLen > 0.
  [[nodiscard]] static bool Init(VHmacKey* key, HmacAlg alg, const void* keyData, int keyLen);
  // HMAC of a message of at most 55 bytes in two compressions; out receives
  // tagBytes bytes (zeros for a longer message). data and out may be the same
  // buffer.
  static void MacShort(const VHmacKey* key, const void* data, int len, void* out);
  static void Wipe(VHmacKey* key);

  [[nodiscard]] bool Init(HmacAlg a, const void* keyData, int keyLen) { return Init(this, a, keyData, keyLen); }
  void MacShort(const void* data, int len, void* out) const { MacShort(this, data, len, out); }
  void Wipe() { Wipe(this); }
};

// Precomputed key of the 128-byte family (host-order 64-bit words).
struct VHmac512Key {
  uint64_t innerState[8];
  uint64_t outerState[8];
  HmacAlg alg;
  uint8_t tagBytes;

  [[nodiscard]] static bool Init(VHmac512Key* key, HmacAlg alg, const void* keyData, int keyLen);
  // Messages of at most 111 bytes.
  static void MacShort(const VHmac512Key* key, const void* data, int len, void* out);
  static void Wipe(VHmac512Key* key);

  [[nodiscard]] bool Init(HmacAlg a, const void* keyData, int keyLen) { return Init(this, a, keyData, keyLen); }
  void MacShort(const void* data, int len, void* out) const { MacShort(this, data, len, out); }
  void Wipe() { Wipe(this); }
};

// Streaming HMAC, 64-byte family.
struct VHmacContext {
  uint8_t outerState[64];  // outer chaining value, then 32 zero bytes
  uint8_t innerState[32];
  uint8_t block[64];
  int used;
  uint64_t bitCount;  // bits absorbed by the inner hash, key block included
  HmacAlg alg;

  // Returns false (context zeroed, alg 255) when the key setup fails.
  [[nodiscard]] static bool Init(VHmacContext* ctx, HmacAlg alg, const void* keyData, int keyLen);
  [[nodiscard]] static bool InitFromKey(VHmacContext* ctx, const VHmacKey* key);
  static void Update(VHmacContext* ctx, const void* data, int len);
  // alg must be the context's and outLen its full tag length (16, 20, 28 or
  // 32); otherwise outLen bytes of out are zeroed and the context becomes
  // invalid. The context is wiped afterwards and must be initialised again.
  static void Final(VHmacContext* ctx, HmacAlg alg, void* out, int outLen);
  static void FinalSha1(VHmacContext* ctx, void* out);
  static void FinalSha256(VHmacContext* ctx, void* out);
  // Zeroes the record; the context is invalid afterwards.
  static void Wipe(VHmacContext* ctx);

  [[nodiscard]] bool Init(HmacAlg a, const void* keyData, int keyLen) { return Init(this, a, keyData, keyLen); }
  [[nodiscard]] bool InitFromKey(const VHmacKey* key) { return InitFromKey(this, key); }
  void Update(const void* data, int len) { Update(this, data, len); }
  void Final(HmacAlg a, void* out, int outLen) { Final(this, a, out, outLen); }
  void FinalSha1(void* out) { FinalSha1(this, out); }
  void FinalSha256(void* out) { FinalSha256(this, out); }
  void Wipe() { Wipe(this); }
};

// Streaming HMAC, 128-byte family (tag lengths 28, 32, 48 or 64).
struct VHmac512Context {
  uint8_t outerState[128];  // eight host-order words, then 64 zero bytes
  uint64_t innerState[8];
  uint8_t block[128];
  int used;
  uint64_t bitCount;
  HmacAlg alg;

  [[nodiscard]] static bool Init(VHmac512Context* ctx, HmacAlg alg, const void* keyData, int keyLen);
  [[nodiscard]] static bool InitFromKey(VHmac512Context* ctx, const VHmac512Key* key);
  static void Update(VHmac512Context* ctx, const void* data, int len);
  static void Final(VHmac512Context* ctx, HmacAlg alg, void* out, int outLen);
  static void FinalSha384(VHmac512Context* ctx, void* out);
  static void FinalSha512(VHmac512Context* ctx, void* out);
  static void Wipe(VHmac512Context* ctx);

  [[nodiscard]] bool Init(HmacAlg a, const void* keyData, int keyLen) { return Init(this, a, keyData, keyLen); }
  [[nodiscard]] bool InitFromKey(const VHmac512Key* key) { return InitFromKey(this, key); }
  void Update(const void* data, int len) { Update(this, data, len); }
  void Final(HmacAlg a, void* out, int outLen) { Final(this, a, out, outLen); }
  void FinalSha384(void* out) { FinalSha384(this, out); }
  void FinalSha512(void* out) { FinalSha512(this, out); }
  void Wipe() { Wipe(this); }
};

// One-shots: nothing for a null out; zeros over the whole tag for bad key or
// message arguments.
void HmacMd5(const void* keyData, int keyLen, const void* message, int msgLen, void* out16);
void HmacSha1(const void* keyData, int keyLen, const void* message, int msgLen, void* out20);
void HmacSha256(const void* keyData, int keyLen, const void* message, int msgLen, void* out32);
void HmacSha384(const void* keyData, int keyLen, const void* message, int msgLen, void* out48);

// Building blocks of the engine.
[[nodiscard]] bool HmacAlgInfo(HmacAlg alg, uint8_t* tagBytes, uint8_t* stateWords, uint8_t initial[32]);
[[nodiscard]] bool Hmac512AlgInfo(HmacAlg alg, uint8_t* tagBytes, uint64_t initial[8]);
void HmacHashLongKey(HmacAlg alg, const void* key, uint64_t keyLen, uint8_t* out, int outLen);
void Hmac512HashLongKey(HmacAlg alg, const void* key, uint64_t keyLen, uint8_t* out, int outLen);
void HmacStoreDigest(HmacAlg alg, const uint8_t* state, uint8_t* out, int len);
void Hmac512StoreDigest(const uint64_t* words, uint8_t* out, int len);
void HmacStoreOuterState(VHmacContext* ctx, const uint8_t state[32]);
void Hmac512StoreOuterState(VHmac512Context* ctx, const uint64_t words[8]);
void Hmac512StateFromBytes(const VHmac512Context* ctx, uint64_t words[8]);
void HmacSha512Blocks(const void* data, uint64_t count, uint64_t words[8]);

}  // namespace velmo
