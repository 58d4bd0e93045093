// Streaming contexts and one-shot digests over the block routines.
#include "VHash.h"

#include "VCryptoBytes.h"
#include "VCryptoCore.h"
#include "VHashInternal.h"
#include "VRuntime.h"

namespace velmo {

namespace {

typedef void (*BlocksFn)(const void* data, uint64_t count, void* state);

enum LengthOrder { Length_LittleEndian, Length_BigEndian };

// Pads and finishes a 64-byte-block hash over data (whole blocks straight from
// the caller's buffer, the tail through a local double block).
void Digest64(const void* data, uint64_t len, void* state, BlocksFn blocks, LengthOrder order) {
  const uint8_t* p = (const uint8_t*)data;
  uint64_t whole = len / 64;
  if (whole) blocks(p, whole, state);
  uint64_t tail = len % 64;
  uint8_t buf[128];
  memset(buf, 0, sizeof buf);
  if (tail) memcpy(buf, p + whole * 64, (size_t)tail);
  buf[tail] = 0x80;
  uint64_t nblocks = tail < 56 ? 1 : 2;
  uint8_t* lenField = buf + nblocks * 64 - 8;
  if (order == Length_BigEndian)
    StoreBE64(lenField, len * 8);
  else
    StoreLE64(lenField, len * 8);
  blocks(buf, nblocks, state);
  SecureZero(buf, sizeof buf);
}

void Sha512BlocksAdapter(const void* data, uint64_t count, void* state) {
  Sha512Blocks(data, count, (uint64_t*)state);
}

}  // namespace

// ---- VSha256Context ----------------------------------------------------------

void Sha256EncodeBitLength(uint8_t* block, uint64_t bitCount) {
  if (!block) return;
  StoreBE64(block + 56, bitCount);
}

void VSha256Context::Init(VSha256Context* ctx) {
  if (!ctx) return;
  memcpy(ctx->state, kSha256InitBytes, 32);
  ctx->digestWords = 8;
  ctx->totalBytes = 0;
  ctx->compress = Sha256CompressBlock;
  ctx->encodeLength = Sha256EncodeBitLength;
  memset(ctx->block, 0, sizeof ctx->block);
  ctx->used = 0;
  ctx->finished = 0;
}

void VSha256Context::Update(VSha256Context* ctx, const void* data, int len) {
  if (len <= 0) return;
  UpdateCore(ctx, data, (uint64_t)len);
}

void VSha256Context::Compress(VSha256Context* ctx, const void* blocks, uint64_t count) {
  if (!ctx || !blocks || !count || !ctx->compress) return;
  // Known callbacks get the whole run at once so the hardware routine can keep
  // the state in registers.
  if (ctx->compress == Sha256CompressBlock) {
    Sha256Blocks(blocks, count, ctx);
  } else if (ctx->compress == Sha1CompressBlock) {
    Sha1Blocks(blocks, count, ctx);
  } else if (ctx->compress == Md5CompressBlock) {
    Md5Blocks(blocks, count, ctx);
  } else {
    const uint8_t* p = (const uint8_t*)blocks;
    for (uint64_t i = 0; i < count; i++) ctx->compress(p + i * 64, ctx);
  }
}

void VSha256Context::UpdateCore(VSha256Context* ctx, const void* data, uint64_t len) {
  if (!ctx || ctx->finished || !data || !len) return;
  const uint8_t* p = (const uint8_t*)data;
  if (ctx->used >= 64) ctx->used = 0;
  ctx->totalBytes += len;
  if (ctx->used > 0) {
    uint64_t room = 64 - ctx->used;
    if (len < room) {
      memcpy(ctx->block + ctx->used, p, (size_t)len);
      ctx->used += (uint32_t)len;
      return;
    }
    memcpy(ctx->block + ctx->used, p, (size_t)room);
    Compress(ctx, ctx->block, 1);
    ctx->used = 0;
    p += room;
    len -= room;
  }
  uint64_t whole = len / 64;
  if (whole) Compress(ctx, p, whole);
  uint64_t tail = len % 64;
  if (tail) memcpy(ctx->block, p + whole * 64, (size_t)tail);
  ctx->used = (uint32_t)tail;
}

void VSha256Context::Final(VSha256Context* ctx) {
  if (!ctx || ctx->finished) return;
  if (ctx->used >= 64) ctx->used = 0;
  if (ctx->digestWords > 8) ctx->digestWords = 8;
  uint32_t used = ctx->used;
  memset(ctx->block + used, 0, 64 - used);
  ctx->block[used] = 0x80;
  if (used > 55) {
    Compress(ctx, ctx->block, 1);
    memset(ctx->block, 0, 64);
  }
  if (ctx->encodeLength) ctx->encodeLength(ctx->block, ctx->totalBytes * 8);
  Compress(ctx, ctx->block, 1);
  SecureZero(ctx->block, sizeof ctx->block);
  ctx->used = 0;
  ctx->finished = 1;
}

void VSha256Context::Wipe(VSha256Context* ctx) {
  if (!ctx) return;
  SecureZero(ctx, sizeof *ctx);
  ctx->finished = 1;
}

// ---- VSha512Context ----------------------------------------------------------

void VSha512Context::InitWith(VSha512Context* ctx, const uint64_t initial[8], int digestWords, int outputBytes) {
  if (!ctx) return;
  if (initial)
    memcpy(ctx->state, initial, sizeof ctx->state);
  else
    memset(ctx->state, 0, sizeof ctx->state);
  ctx->bitCountLow = 0;
  ctx->bitCountHigh = 0;
  memset(ctx->block, 0, sizeof ctx->block);
  ctx->used = 0;
  ctx->digestWords = digestWords;
  ctx->outputBytes = outputBytes;
  ctx->finished = 0;
}

void VSha512Context::InitSha384(VSha512Context* ctx) { InitWith(ctx, kSha512And384Init + 8, 6, 48); }

void VSha512Context::InitSha512(VSha512Context* ctx) { InitWith(ctx, kSha512And384Init, 8, 64); }

void VSha512Context::Update(VSha512Context* ctx, const void* data, int len) {
  if (len <= 0) return;
  UpdateCore(ctx, data, (uint64_t)len);
}

void VSha512Context::UpdateCore(VSha512Context* ctx, const void* data, uint64_t len) {
  if (!ctx || ctx->finished || !data || !len) return;
  const uint8_t* p = (const uint8_t*)data;
  if (ctx->used >= 128) ctx->used = 0;
  uint64_t low = ctx->bitCountLow + len * 8;
  ctx->bitCountHigh += (len >> 61) + (low < ctx->bitCountLow ? 1 : 0);
  ctx->bitCountLow = low;
  if (ctx->used > 0) {
    uint64_t room = 128 - ctx->used;
    if (len < room) {
      memcpy(ctx->block + ctx->used, p, (size_t)len);
      ctx->used += (uint32_t)len;
      return;
    }
    memcpy(ctx->block + ctx->used, p, (size_t)room);
    Sha512Blocks(ctx->block, 1, ctx->state);
    ctx->used = 0;
    p += room;
    len -= room;
  }
  uint64_t whole = len / 128;
  if (whole) Sha512Blocks(p, whole, ctx->state);
  uint64_t tail = len % 128;
  if (tail) memcpy(ctx->block, p + whole * 128, (size_t)tail);
  ctx->used = (uint32_t)tail;
}

void VSha512Context::Final(VSha512Context* ctx) {
  if (!ctx || ctx->finished) return;
  if (ctx->used > 127) ctx->used = 0;
  uint32_t used = ctx->used;
  ctx->block[used] = 0x80;
  if (used + 1 > 112) {
    memset(ctx->block + used + 1, 0, 127 - used);
    Sha512Blocks(ctx->block, 1, ctx->state);
    memset(ctx->block, 0, 112);
  } else {
    memset(ctx->block + used + 1, 0, 111 - used);
  }
  StoreBE64(ctx->block + 112, ctx->bitCountHigh);
  StoreBE64(ctx->block + 120, ctx->bitCountLow);
  Sha512Blocks(ctx->block, 1, ctx->state);
  SecureZero(ctx->block, sizeof ctx->block);
  ctx->used = 0;
  ctx->finished = 1;
}

void VSha512Context::GetDigest(const VSha512Context* ctx, void* out, int len) {
  if (!out || len <= 0) return;
  if (!ctx) {
    memset(out, 0, (size_t)len);
    return;
  }
  int n = ctx->outputBytes > 0 ? ctx->outputBytes : 8 * ctx->digestWords;
  if (n < 0) n = 0;
  if (n > 64) n = 64;
  if (n > len) n = len;
  uint8_t tmp[64];
  for (int i = 0; i < 8; i++) StoreBE64(tmp + 8 * i, ctx->state[i]);
  memcpy(out, tmp, (size_t)n);
  if (len > n) memset((uint8_t*)out + n, 0, (size_t)(len - n));
  SecureZero(tmp, sizeof tmp);
}

void VSha512Context::Wipe(VSha512Context* ctx) {
  if (!ctx) return;
  SecureZero(ctx, sizeof *ctx);
  ctx->finished = 1;
}

// ---- MD4 ---------------------------------------------------------------------

void Md4Finish(VMd4Context* ctx, uint8_t out[16]) {
  if (!out) return;
  if (!ctx || ctx->finished) {
    memset(out, 0, 16);
    return;
  }
  uint32_t used = ctx->used < 64 ? ctx->used : 0;
  ctx->block[used] = 0x80;
  memset(ctx->block + used + 1, 0, 63 - used);
  if (used + 1 > 56) {
    Md4Blocks(ctx->block, 1, ctx->state);
    memset(ctx->block, 0, 64);
  }
  StoreLE64(ctx->block + 56, ctx->bitCount);
  Md4Blocks(ctx->block, 1, ctx->state);
  for (int i = 0; i < 4; i++) StoreLE32(out + 4 * i, ctx->state[i]);
  SecureZero(ctx, sizeof *ctx);
  ctx->finished = 1;
}

void Md4DigestCore(const void* data, uint64_t len, uint8_t out[16]) {
  if (!out) return;
  if (!data && len) {
    memset(out, 0, 16);
    return;
  }
  VMd4Context ctx;
  memcpy(ctx.state, kMdInit, 16);  // host (little-endian) words are the state bytes
  ctx.bitCount = len * 8;
  ctx.used = 0;
  ctx.finished = 0;
  uint64_t whole = len / 64;
  if (whole) Md4Blocks(data, whole, ctx.state);
  ctx.used = (uint32_t)(len % 64);
  if (ctx.used) memcpy(ctx.block, (const uint8_t*)data + whole * 64, ctx.used);
  Md4Finish(&ctx, out);
}

void Md4Digest(const void* data, int len, uint8_t out[16]) {
  if (!out) return;
  if (len < 0) {
    memset(out, 0, 16);
    return;
  }
  Md4DigestCore(data, (uint64_t)len, out);
}

// ---- MD5, SHA-1, SHA-256 -------------------------------------------------------

void Md5DigestCore(const void* data, uint64_t len, uint8_t out[16]) {
  if (!out) return;
  if (!data && len) {
    memset(out, 0, 16);
    return;
  }
  uint8_t state[16];
  for (int i = 0; i < 4; i++) StoreLE32(state + 4 * i, kMdInit[i]);
  Digest64(data, len, state, Md5Blocks, Length_LittleEndian);
  memcpy(out, state, 16);
  SecureZero(state, sizeof state);
}

void Md5Digest(const void* data, uint64_t len, uint8_t out[16]) { Md5DigestCore(data, len, out); }

void Sha1DigestCore(const void* data, uint64_t len, uint8_t out[20]) {
  if (!out) return;
  if (!data && len) {
    memset(out, 0, 20);
    return;
  }
  uint8_t state[20];
  for (int i = 0; i < 5; i++) StoreBE32(state + 4 * i, kMdInit[i]);
  Digest64(data, len, state, Sha1Blocks, Length_BigEndian);
  memcpy(out, state, 20);
  SecureZero(state, sizeof state);
}

void Sha1Digest(const void* data, int len, uint8_t out[20]) {
  if (!out) return;
  if (len < 0) {
    memset(out, 0, 20);
    return;
  }
  Sha1DigestCore(data, (uint64_t)len, out);
}

void Sha256DigestIv(const void* data, uint64_t len, uint8_t out[32], const uint8_t initial[32]) {
  if (!out) return;
  if ((!data && len) || !initial) {
    memset(out, 0, 32);
    return;
  }
  uint8_t state[32];
  memcpy(state, initial, 32);
  Digest64(data, len, state, Sha256Blocks, Length_BigEndian);
  memcpy(out, state, 32);
  SecureZero(state, sizeof state);
}

void Sha256DigestRaw(const void* data, uint64_t len, uint8_t out[32]) {
  if (!out) return;
  uint8_t local[32];
  Sha256DigestIv(data, len, local, kSha256InitBytes);
  memcpy(out, local, 32);
  SecureZero(local, sizeof local);
}

void Sha256Digest(const void* data, int len, uint8_t out[32]) {
  if (!out) return;
  if (len < 0) {
    memset(out, 0, 32);
    return;
  }
  Sha256DigestRaw(data, (uint64_t)len, out);
}

void Sha256DigestWiped(const void* data, int len, uint8_t out[32]) {
  if (!out) return;
  uint8_t local[32];
  Sha256Digest(data, len, local);
  memcpy(out, local, 32);
  SecureZero(local, sizeof local);
}

// ---- SHA-384, SHA-512 ----------------------------------------------------------

void Sha512DigestIv(const void* data, uint64_t len, void* outWords, const uint64_t initial[8]) {
  if (!outWords) return;
  if ((!data && len) || !initial) {
    memset(outWords, 0, 64);
    return;
  }
  uint64_t state[8];
  memcpy(state, initial, sizeof state);
  const uint8_t* p = (const uint8_t*)data;
  uint64_t whole = len / 128;
  if (whole) Sha512Blocks(p, whole, state);
  uint64_t tail = len % 128;
  uint8_t buf[256];
  memset(buf, 0, sizeof buf);
  if (tail) memcpy(buf, p + whole * 128, (size_t)tail);
  buf[tail] = 0x80;
  uint64_t nblocks = tail < 112 ? 1 : 2;
  StoreBE64(buf + nblocks * 128 - 16, len >> 61);
  StoreBE64(buf + nblocks * 128 - 8, len * 8);
  Sha512BlocksAdapter(buf, nblocks, state);
  memcpy(outWords, state, 64);
  SecureZero(state, sizeof state);
  SecureZero(buf, sizeof buf);
}

void Sha384DigestCore(const void* data, uint64_t len, void* outWords) {
  if (!outWords) return;
  uint64_t local[8];
  Sha512DigestIv(data, len, local, kSha512And384Init + 8);
  memcpy(outWords, local, 48);
  SecureZero(local, sizeof local);
}

void Sha384Digest(const void* data, int len, void* outWords) {
  if (!outWords) return;
  if (len < 0) {
    memset(outWords, 0, 48);
    return;
  }
  Sha384DigestCore(data, (uint64_t)len, outWords);
}

void Sha512Digest(const void* data, int len, void* outWords) {
  if (!outWords) return;
  if (len < 0) {
    memset(outWords, 0, 64);
    return;
  }
  Sha512DigestIv(data, (uint64_t)len, outWords, kSha512And384Init);
}

void Sha384DigestBytes(const void* data, int len, uint8_t out[48]) {
  if (!out) return;
  uint64_t words[6];
  Sha384Digest(data, len, words);
  for (int i = 0; i < 6; i++) StoreBE64(out + 8 * i, words[i]);
  SecureZero(words, sizeof words);
}

void Sha512DigestBytes(const void* data, int len, uint8_t out[64]) {
  if (!out) return;
  uint64_t words[8];
  Sha512Digest(data, len, words);
  for (int i = 0; i < 8; i++) StoreBE64(out + 8 * i, words[i]);
  SecureZero(words, sizeof words);
}

}  // namespace velmo
