// HMAC engine over the one-block compression routines of the digests.
#include "VHmac.h"

#include "VCryptoBytes.h"
#include "VCryptoCore.h"
#include "VHash.h"
#include "VHashInternal.h"
#include "VRuntime.h"

namespace velmo {

namespace {

bool Is64Family(int alg) { return alg == HmacAlg_Md5 || alg == HmacAlg_Sha1 || alg == HmacAlg_Sha256 || alg == HmacAlg_Sha224; }
bool Is128Family(int alg) { return alg >= HmacAlg_Sha384 && alg <= HmacAlg_Sha512_256; }

int TagBytes(int alg) {
  switch (alg) {
    case HmacAlg_Md5: return 16;
    case HmacAlg_Sha1: return 20;
    case HmacAlg_Sha256: return 32;
    case HmacAlg_Sha224: return 28;
    case HmacAlg_Sha384: return 48;
    case HmacAlg_Sha512: return 64;
    case HmacAlg_Sha512_224: return 28;
    case HmacAlg_Sha512_256: return 32;
  }
  return 0;
}

// The one-block routine of a 64-byte-family alg: 0 MD5, 1 SHA-1, else SHA-256.
void Compress64(int alg, const uint8_t* block, uint8_t* state) {
  if (alg == HmacAlg_Md5)
    Md5CompressBlock(block, state);
  else if (alg == HmacAlg_Sha1)
    Sha1CompressBlock(block, state);
  else
    Sha256CompressBlock(block, state);
}

// Writes a bit count into bytes 56..63 (little-endian for MD5).
void PutLength64(int alg, uint8_t* block, uint64_t bits) {
  if (alg == HmacAlg_Md5)
    StoreLE64(block + 56, bits);
  else
    StoreBE64(block + 56, bits);
}

}  // namespace

// ---- Building blocks -------------------------------------------------------------

bool HmacAlgInfo(HmacAlg alg, uint8_t* tagBytes, uint8_t* stateWords, uint8_t initial[32]) {
  if (initial) memset(initial, 0, 32);
  uint8_t tag = 0, words = 0;
  switch (alg) {
    case HmacAlg_Md5:
      tag = 16, words = 4;
      if (initial)
        for (int i = 0; i < 4; i++) StoreLE32(initial + 4 * i, kMdInit[i]);
      break;
    case HmacAlg_Sha1:
      tag = 20, words = 5;
      if (initial)
        for (int i = 0; i < 5; i++) StoreBE32(initial + 4 * i, kMdInit[i]);
      break;
    case HmacAlg_Sha256:
      tag = 32, words = 8;
      if (initial) memcpy(initial, kSha256InitBytes, 32);
      break;
    case HmacAlg_Sha224:
      tag = 28, words = 8;
      if (initial)
        for (int i = 0; i < 8; i++) StoreBE32(initial + 4 * i, kSha224Init[i]);
      break;
    default:
      return false;
  }
  if (tagBytes) *tagBytes = tag;
  if (stateWords) *stateWords = words;
  return true;
}

bool Hmac512AlgInfo(HmacAlg alg, uint8_t* tagBytes, uint64_t initial[8]) {
  const uint64_t* iv;
  switch (alg) {
    case HmacAlg_Sha384: iv = kSha512And384Init + 8; break;
    case HmacAlg_Sha512: iv = kSha512And384Init; break;
    case HmacAlg_Sha512_224: iv = kSha512_224Init; break;
    case HmacAlg_Sha512_256: iv = kSha512_256Init; break;
    default: return false;
  }
  if (tagBytes) *tagBytes = (uint8_t)TagBytes(alg);
  if (initial) memcpy(initial, iv, 64);
  return true;
}

void HmacHashLongKey(HmacAlg alg, const void* key, uint64_t keyLen, uint8_t* out, int outLen) {
  if (!out || outLen <= 0) return;
  if (outLen > 32) outLen = 32;
  uint8_t digest[32];
  switch (alg) {
    case HmacAlg_Md5: Md5DigestCore(key, keyLen, digest); break;
    case HmacAlg_Sha1: Sha1DigestCore(key, keyLen, digest); break;
    default: {
      uint8_t iv[32];
      // SHA-256 is always known: the fallback cannot fail.
      if (!HmacAlgInfo(alg, nullptr, nullptr, iv)) (void)HmacAlgInfo(HmacAlg_Sha256, nullptr, nullptr, iv);
      Sha256DigestIv(key, keyLen, digest, iv);
      break;
    }
  }
  memcpy(out, digest, (size_t)outLen);
  SecureZero(digest, sizeof digest);
}

void Hmac512HashLongKey(HmacAlg alg, const void* key, uint64_t keyLen, uint8_t* out, int outLen) {
  if (!out || outLen <= 0) return;
  if (outLen > 64) outLen = 64;
  uint64_t iv[8], words[8];
  // SHA-512 is always known: the fallback cannot fail.
  if (!Hmac512AlgInfo(alg, nullptr, iv)) (void)Hmac512AlgInfo(HmacAlg_Sha512, nullptr, iv);
  Sha512DigestIv(key, keyLen, words, iv);
  Hmac512StoreDigest(words, out, outLen);
  SecureZero(words, sizeof words);
}

void HmacStoreDigest(HmacAlg alg, const uint8_t* state, uint8_t* out, int len) {
  // The states are stored in digest byte order already.
  if (!state || !out || len <= 0) return;
  if (len > 32) len = 32;
  memcpy(out, state, (size_t)(len / 4) * 4);
}

void Hmac512StoreDigest(const uint64_t* words, uint8_t* out, int len) {
  if (!words || !out || len <= 0) return;
  if (len > 64) len = 64;
  int n = len / 8;
  for (int i = 0; i < n; i++) StoreBE64(out + 8 * i, words[i]);
  if (len % 8 == 4 && n < 8) StoreBE32(out + 8 * n, (uint32_t)(words[n] >> 32));
}

void HmacStoreOuterState(VHmacContext* ctx, const uint8_t state[32]) {
  memcpy(ctx->outerState, state, 32);
  memset(ctx->outerState + 32, 0, 32);
}

void Hmac512StoreOuterState(VHmac512Context* ctx, const uint64_t words[8]) {
  memcpy(ctx->outerState, words, 64);
  memset(ctx->outerState + 64, 0, 64);
}

void Hmac512StateFromBytes(const VHmac512Context* ctx, uint64_t words[8]) { memcpy(words, ctx->outerState, 64); }

// The hash library's compression (its schedule is wiped after each call).
void HmacSha512Blocks(const void* data, uint64_t count, uint64_t words[8]) {
  if (!data || !words || !count) return;
  Sha512Blocks(data, count, words);
}

// ---- Keys --------------------------------------------------------------------------

bool VHmacKey::Init(VHmacKey* key, HmacAlg alg, const void* keyData, int keyLen) {
  if (!key) return false;
  uint8_t tag = 0, initial[32];
  if (keyLen < 0 || (!keyData && keyLen > 0) || !Is64Family(alg) || !HmacAlgInfo(alg, &tag, nullptr, initial)) {
    Wipe(key);
    return false;
  }
  uint8_t k0[64], pad[64];
  memset(k0, 0, sizeof k0);
  if (keyLen > 64)
    HmacHashLongKey(alg, keyData, (uint64_t)keyLen, k0, tag);
  else if (keyLen > 0)
    memcpy(k0, keyData, (size_t)keyLen);
  memcpy(key->innerState, initial, 32);
  memcpy(key->outerState, initial, 32);
  for (int i = 0; i < 64; i++) pad[i] = (uint8_t)(k0[i] ^ 0x36);
  Compress64(alg, pad, key->innerState);
  for (int i = 0; i < 64; i++) pad[i] = (uint8_t)(k0[i] ^ 0x5C);
  Compress64(alg, pad, key->outerState);
  key->alg = alg;
  key->tagBytes = tag;
  SecureZero(k0, sizeof k0);
  SecureZero(pad, sizeof pad);
  return true;
}

void VHmacKey::Wipe(VHmacKey* key) {
  if (!key) return;
  SecureZero(key, sizeof *key);
  key->alg = HmacAlg_Invalid;
}

void VHmacKey::MacShort(const VHmacKey* key, const void* data, int len, void* out) {
  if (!out || !key || key->alg == HmacAlg_Invalid) return;
  int alg = key->alg, tag = key->tagBytes;
  if (!Is64Family(alg) || tag == 0 || tag > 32) return;
  if (len < 0 || len > 55 || (!data && len > 0)) {
    SecureZero(out, (uint64_t)tag);
    return;
  }
  uint8_t state[32], block[64];
  memset(block, 0, sizeof block);
  if (len) memcpy(block, data, (size_t)len);
  block[len] = 0x80;
  PutLength64(alg, block, (uint64_t)(64 + len) * 8);
  memcpy(state, key->innerState, 32);
  Compress64(alg, block, state);
  memset(block, 0, sizeof block);
  memcpy(block, state, (size_t)tag);
  block[tag] = 0x80;
  PutLength64(alg, block, (uint64_t)(64 + tag) * 8);
  memcpy(state, key->outerState, 32);
  Compress64(alg, block, state);
  memcpy(out, state, (size_t)tag);
  SecureZero(state, sizeof state);
  SecureZero(block, sizeof block);
}

bool VHmac512Key::Init(VHmac512Key* key, HmacAlg alg, const void* keyData, int keyLen) {
  if (!key) return false;
  uint8_t tag = 0;
  uint64_t initial[8];
  if (keyLen < 0 || (!keyData && keyLen > 0) || !Is128Family(alg) || !Hmac512AlgInfo(alg, &tag, initial)) {
    Wipe(key);
    return false;
  }
  uint8_t k0[128], pad[128];
  memset(k0, 0, sizeof k0);
  if (keyLen > 128)
    Hmac512HashLongKey(alg, keyData, (uint64_t)keyLen, k0, tag);
  else if (keyLen > 0)
    memcpy(k0, keyData, (size_t)keyLen);
  memcpy(key->innerState, initial, 64);
  memcpy(key->outerState, initial, 64);
  for (int i = 0; i < 128; i++) pad[i] = (uint8_t)(k0[i] ^ 0x36);
  HmacSha512Blocks(pad, 1, key->innerState);
  for (int i = 0; i < 128; i++) pad[i] = (uint8_t)(k0[i] ^ 0x5C);
  HmacSha512Blocks(pad, 1, key->outerState);
  key->alg = alg;
  key->tagBytes = tag;
  SecureZero(k0, sizeof k0);
  SecureZero(pad, sizeof pad);
  return true;
}

void VHmac512Key::Wipe(VHmac512Key* key) {
  if (!key) return;
  SecureZero(key, sizeof *key);
  key->alg = HmacAlg_Invalid;
}

void VHmac512Key::MacShort(const VHmac512Key* key, const void* data, int len, void* out) {
  if (!out || !key || key->alg == HmacAlg_Invalid) return;
  int tag = key->tagBytes;
  if (!Is128Family(key->alg) || tag == 0 || tag > 64) return;
  if (len < 0 || len > 111 || (!data && len > 0)) {
    SecureZero(out, (uint64_t)tag);
    return;
  }
  uint64_t state[8];
  uint8_t block[128];
  memset(block, 0, sizeof block);
  if (len) memcpy(block, data, (size_t)len);
  block[len] = 0x80;
  StoreBE64(block + 120, (uint64_t)(128 + len) * 8);
  memcpy(state, key->innerState, 64);
  HmacSha512Blocks(block, 1, state);
  memset(block, 0, sizeof block);
  Hmac512StoreDigest(state, block, tag);
  block[tag] = 0x80;
  StoreBE64(block + 120, (uint64_t)(128 + tag) * 8);
  memcpy(state, key->outerState, 64);
  HmacSha512Blocks(block, 1, state);
  Hmac512StoreDigest(state, block, tag);
  memcpy(out, block, (size_t)tag);
  SecureZero(state, sizeof state);
  SecureZero(block, sizeof block);
}

// ---- Streaming, 64-byte family ---------------------------------------------------

bool VHmacContext::InitFromKey(VHmacContext* ctx, const VHmacKey* key) {
  if (!ctx) return false;
  if (!key || !Is64Family(key->alg)) {
    Wipe(ctx);
    return false;
  }
  HmacStoreOuterState(ctx, key->outerState);
  memcpy(ctx->innerState, key->innerState, 32);
  memset(ctx->block, 0, sizeof ctx->block);
  ctx->used = 0;
  ctx->bitCount = 512;
  ctx->alg = key->alg;
  return true;
}

bool VHmacContext::Init(VHmacContext* ctx, HmacAlg alg, const void* keyData, int keyLen) {
  if (!ctx) return false;
  VHmacKey key;
  bool ok = VHmacKey::Init(&key, alg, keyData, keyLen) && InitFromKey(ctx, &key);
  if (!ok) Wipe(ctx);
  VHmacKey::Wipe(&key);
  return ok;
}

void VHmacContext::Update(VHmacContext* ctx, const void* data, int len) {
  if (!ctx || ctx->alg == HmacAlg_Invalid || len == 0) return;
  if (len < 0 || !data) {
    ctx->alg = HmacAlg_Invalid;
    return;
  }
  const uint8_t* p = (const uint8_t*)data;
  uint32_t n = (uint32_t)len;
  ctx->bitCount += (uint64_t)n * 8;
  if (ctx->used < 0 || ctx->used > 63) ctx->used = 0;
  if (ctx->used > 0) {
    uint32_t room = 64 - (uint32_t)ctx->used;
    if (n < room) {
      memcpy(ctx->block + ctx->used, p, n);
      ctx->used += (int)n;
      return;
    }
    memcpy(ctx->block + ctx->used, p, room);
    Compress64(ctx->alg, ctx->block, ctx->innerState);
    ctx->used = 0;
    p += room;
    n -= room;
  }
  for (; n >= 64; n -= 64, p += 64) Compress64(ctx->alg, p, ctx->innerState);
  if (n) memcpy(ctx->block, p, n);
  ctx->used = (int)n;
}

void VHmacContext::Final(VHmacContext* ctx, HmacAlg alg, void* out, int outLen) {
  if (!out || outLen <= 0) return;
  if (!ctx) {
    memset(out, 0, (size_t)outLen);
    return;
  }
  // A wrong alg (every poisoned or failed context has 255) or a length that is
  // not the alg's tag length is refused.
  if (alg != ctx->alg || !Is64Family(alg) || outLen != TagBytes(alg)) {
    SecureZero(out, (uint64_t)outLen);
    Wipe(ctx);
    return;
  }
  int used = (ctx->used >= 0 && ctx->used <= 63) ? ctx->used : 0;
  ctx->block[used] = 0x80;
  memset(ctx->block + used + 1, 0, (size_t)(63 - used));
  if (used + 1 > 56) {
    Compress64(alg, ctx->block, ctx->innerState);
    memset(ctx->block, 0, 64);
  }
  PutLength64(alg, ctx->block, ctx->bitCount);
  Compress64(alg, ctx->block, ctx->innerState);
  uint8_t outer[64], state[32];
  memset(outer, 0, sizeof outer);
  HmacStoreDigest(alg, ctx->innerState, outer, outLen);
  outer[outLen] = 0x80;
  PutLength64(alg, outer, (uint64_t)(64 + outLen) * 8);
  memcpy(state, ctx->outerState, 32);
  Compress64(alg, outer, state);
  HmacStoreDigest(alg, state, (uint8_t*)out, outLen);
  SecureZero(outer, sizeof outer);
  SecureZero(state, sizeof state);
  Wipe(ctx);
}

void VHmacContext::FinalSha1(VHmacContext* ctx, void* out) { Final(ctx, HmacAlg_Sha1, out, 20); }

void VHmacContext::FinalSha256(VHmacContext* ctx, void* out) { Final(ctx, HmacAlg_Sha256, out, 32); }

void VHmacContext::Wipe(VHmacContext* ctx) {
  if (!ctx) return;
  SecureZero(ctx, sizeof *ctx);
  // A zeroed alg would read as MD5; a wiped context is invalid instead.
  ctx->alg = HmacAlg_Invalid;
}

// ---- Streaming, 128-byte family --------------------------------------------------

bool VHmac512Context::InitFromKey(VHmac512Context* ctx, const VHmac512Key* key) {
  if (!ctx) return false;
  if (!key || !Is128Family(key->alg)) {
    Wipe(ctx);
    return false;
  }
  Hmac512StoreOuterState(ctx, key->outerState);
  memcpy(ctx->innerState, key->innerState, 64);
  memset(ctx->block, 0, sizeof ctx->block);
  ctx->used = 0;
  ctx->bitCount = 1024;
  ctx->alg = key->alg;
  return true;
}

bool VHmac512Context::Init(VHmac512Context* ctx, HmacAlg alg, const void* keyData, int keyLen) {
  if (!ctx) return false;
  VHmac512Key key;
  bool ok = VHmac512Key::Init(&key, alg, keyData, keyLen) && InitFromKey(ctx, &key);
  if (!ok) Wipe(ctx);
  VHmac512Key::Wipe(&key);
  return ok;
}

void VHmac512Context::Update(VHmac512Context* ctx, const void* data, int len) {
  if (!ctx || ctx->alg == HmacAlg_Invalid || len == 0) return;
  if (len < 0 || !data) {
    ctx->alg = HmacAlg_Invalid;
    return;
  }
  const uint8_t* p = (const uint8_t*)data;
  uint32_t n = (uint32_t)len;
  ctx->bitCount += (uint64_t)n * 8;
  if (ctx->used < 0 || ctx->used > 127) ctx->used = 0;
  if (ctx->used > 0) {
    uint32_t room = 128 - (uint32_t)ctx->used;
    if (n < room) {
      memcpy(ctx->block + ctx->used, p, n);
      ctx->used += (int)n;
      return;
    }
    memcpy(ctx->block + ctx->used, p, room);
    HmacSha512Blocks(ctx->block, 1, ctx->innerState);
    ctx->used = 0;
    p += room;
    n -= room;
  }
  if (n >= 128) HmacSha512Blocks(p, n / 128, ctx->innerState);
  p += (n / 128) * 128;
  n %= 128;
  if (n) memcpy(ctx->block, p, n);
  ctx->used = (int)n;
}

void VHmac512Context::Final(VHmac512Context* ctx, HmacAlg alg, void* out, int outLen) {
  if (!out || outLen <= 0) return;
  if (!ctx) {
    memset(out, 0, (size_t)outLen);
    return;
  }
  if (alg != ctx->alg || !Is128Family(alg) || outLen != TagBytes(alg)) {
    SecureZero(out, (uint64_t)outLen);
    Wipe(ctx);
    return;
  }
  int used = (ctx->used >= 0 && ctx->used <= 127) ? ctx->used : 0;
  ctx->block[used] = 0x80;
  memset(ctx->block + used + 1, 0, (size_t)(127 - used));
  if (used + 1 > 112) {
    HmacSha512Blocks(ctx->block, 1, ctx->innerState);
    memset(ctx->block, 0, 128);
  }
  StoreBE64(ctx->block + 120, ctx->bitCount);
  HmacSha512Blocks(ctx->block, 1, ctx->innerState);
  uint8_t outer[128];
  uint64_t state[8];
  memset(outer, 0, sizeof outer);
  Hmac512StoreDigest(ctx->innerState, outer, outLen);
  outer[outLen] = 0x80;
  StoreBE64(outer + 120, (uint64_t)(128 + outLen) * 8);
  Hmac512StateFromBytes(ctx, state);
  HmacSha512Blocks(outer, 1, state);
  Hmac512StoreDigest(state, outer, outLen);
  memcpy(out, outer, (size_t)outLen);
  SecureZero(outer, sizeof outer);
  SecureZero(state, sizeof state);
  Wipe(ctx);
}

void VHmac512Context::FinalSha384(VHmac512Context* ctx, void* out) { Final(ctx, HmacAlg_Sha384, out, 48); }

void VHmac512Context::FinalSha512(VHmac512Context* ctx, void* out) { Final(ctx, HmacAlg_Sha512, out, 64); }

void VHmac512Context::Wipe(VHmac512Context* ctx) {
  if (!ctx) return;
  SecureZero(ctx, sizeof *ctx);
  ctx->alg = HmacAlg_Invalid;
}

// ---- One-shots -----------------------------------------------------------------------

namespace {
void OneShot64(HmacAlg alg, int tag, const void* key, int keyLen, const void* msg, int msgLen, void* out) {
  if (!out) return;
  VHmacContext ctx;
  if (!VHmacContext::Init(&ctx, alg, key, keyLen)) {
    SecureZero(out, (uint64_t)tag);
  } else {
    VHmacContext::Update(&ctx, msg, msgLen);
    VHmacContext::Final(&ctx, alg, out, tag);
  }
  VHmacContext::Wipe(&ctx);
}
}  // namespace

void HmacMd5(const void* keyData, int keyLen, const void* message, int msgLen, void* out16) {
  OneShot64(HmacAlg_Md5, 16, keyData, keyLen, message, msgLen, out16);
}

void HmacSha1(const void* keyData, int keyLen, const void* message, int msgLen, void* out20) {
  OneShot64(HmacAlg_Sha1, 20, keyData, keyLen, message, msgLen, out20);
}

void HmacSha256(const void* keyData, int keyLen, const void* message, int msgLen, void* out32) {
  OneShot64(HmacAlg_Sha256, 32, keyData, keyLen, message, msgLen, out32);
}

void HmacSha384(const void* keyData, int keyLen, const void* message, int msgLen, void* out48) {
  if (!out48) return;
  VHmac512Context ctx;
  if (!VHmac512Context::Init(&ctx, HmacAlg_Sha384, keyData, keyLen)) {
    SecureZero(out48, 48);
  } else {
    VHmac512Context::Update(&ctx, message, msgLen);
    VHmac512Context::Final(&ctx, HmacAlg_Sha384, out48, 48);
  }
  VHmac512Context::Wipe(&ctx);
}

}  // namespace velmo
