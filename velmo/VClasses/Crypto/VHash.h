// Message digests: MD4 (RFC 1320), MD5 (RFC 1321), SHA-1, SHA-256, SHA-384
// and SHA-512 (FIPS 180-4), as one-shot functions and streaming contexts.
//
// State layouts (callers read states directly):
// - MD4, MD5: four little-endian 32-bit words; the 16 state bytes are the digest.
// - SHA-1, SHA-256: the words stored big-endian; the 20 or 32 state bytes are
//   the digest.
// - SHA-384, SHA-512: eight 64-bit words in host order; write each word
//   big-endian to obtain the digest.
//
// Lengths: a negative length is a bad argument; null data with length 0 is the
// empty message. Bad arguments zero the output (or do nothing for a null
// output); no function reports an error otherwise.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "VBytes.h"

namespace velmo {

typedef void (*VHashCompressFn)(const void* block, void* state);
typedef void (*VHashEncodeLengthFn)(uint8_t* block, uint64_t bitCount);

// Streaming engine for hashes with 64-byte blocks, set up for SHA-256 by Init.
// Final writes no output: the digest is `state`, the first 32 bytes of the
// record.
struct VSha256Context {
  uint8_t state[32];
  int digestWords;
  uint64_t totalBytes;
  VHashCompressFn compress;           // called with the context (its first field is the state)
  VHashEncodeLengthFn encodeLength;   // null writes no length
  uint8_t block[64];
  uint32_t used;
  uint8_t finished;

  static void Init(VSha256Context* ctx);
  static void Update(VSha256Context* ctx, const void* data, int len);
  static void UpdateCore(VSha256Context* ctx, const void* data, uint64_t len);
  static void Final(VSha256Context* ctx);
  static void Compress(VSha256Context* ctx, const void* blocks, uint64_t count);
  static void Wipe(VSha256Context* ctx);

  void Init() { Init(this); }
  void Update(const void* data, int len) { Update(this, data, len); }
  void UpdateCore(const void* data, uint64_t len) { UpdateCore(this, data, len); }
  void Final() { Final(this); }
  void Compress(const void* blocks, uint64_t count) { Compress(this, blocks, count); }
  void Wipe() { Wipe(this); }
};

// Streaming SHA-384 and SHA-512. `state` keeps host-order words; GetDigest
// gives the digest bytes.
struct VSha512Context {
  uint64_t state[8];
  uint64_t bitCountLow;
  uint8_t block[128];
  uint32_t used;
  int digestWords;
  uint64_t bitCountHigh;
  uint8_t finished;
  int outputBytes;

  static void InitSha384(VSha512Context* ctx);
  static void InitSha512(VSha512Context* ctx);
  static void InitWith(VSha512Context* ctx, const uint64_t initial[8], int digestWords, int outputBytes);
  static void Update(VSha512Context* ctx, const void* data, int len);
  static void UpdateCore(VSha512Context* ctx, const void* data, uint64_t len);
  static void Final(VSha512Context* ctx);
  // Writes min(outputBytes, len) digest bytes (big-endian words) and zeroes
  // the rest of len; before Final it gives the current chaining value.
  static void GetDigest(const VSha512Context* ctx, void* out, int len);
  static void Wipe(VSha512Context* ctx);

  void InitSha384() { InitSha384(this); }
  void InitSha512() { InitSha512(this); }
  void Update(const void* data, int len) { Update(this, data, len); }
  void UpdateCore(const void* data, uint64_t len) { UpdateCore(this, data, len); }
  void Final() { Final(this); }
  void GetDigest(void* out, int len) const { GetDigest(this, out, len); }
  void Wipe() { Wipe(this); }
};

// One block into the state layouts above; nothing when a pointer is null.
void Sha256CompressBlock(const void* block, void* state);
void Sha1CompressBlock(const void* block, void* state);
void Md5CompressBlock(const void* block, void* state);
// Writes the bit count big-endian into bytes 56..63 of the block.
void Sha256EncodeBitLength(uint8_t* block, uint64_t bitCount);

// Runs of whole blocks (64 bytes; 128 for SHA-512); nothing when a pointer is
// null or count is 0. SHA-1 and SHA-256 use the SHA extensions when present.
void Sha1Blocks(const void* data, uint64_t count, void* state);
void Sha256Blocks(const void* data, uint64_t count, void* state);
void Sha512Blocks(const void* data, uint64_t count, uint64_t state[8]);
void Md5Blocks(const void* data, uint64_t count, void* state);
void Md4Blocks(const void* data, uint64_t count, void* state);
void Sha1BlocksSoft(const void* data, uint64_t count, void* state);
void Sha256BlocksSoft(const void* data, uint64_t count, void* state);
void Sha512BlocksSoft(const void* data, uint64_t count, uint64_t state[8]);
// SHA extension paths; callers check CpuHasShaNi first.
void Sha1BlocksShaNi(const void* data, uint64_t count, void* state);
void Sha256BlocksShaNi(const void* data, uint64_t count, void* state);

// One-shots.
void Md4Digest(const void* data, int len, uint8_t out[16]);
void Md5Digest(const void* data, uint64_t len, uint8_t out[16]);
void Sha1Digest(const void* data, int len, uint8_t out[20]);
void Sha256Digest(const void* data, int len, uint8_t out[32]);
// Digests of a whole array as a new 16- or 32-byte array; an empty array when
// the result cannot be allocated.
VBytes Md5DigestBytes(const VBytes& data);
VBytes Sha256DigestBytes(const VBytes& data);
// The six (eight) state words in host order, not the digest bytes.
void Sha384Digest(const void* data, int len, void* outWords);
void Sha512Digest(const void* data, int len, void* outWords);
// The standard digest bytes of SHA-384 and SHA-512; bad arguments as
// Sha256Digest.
void Sha384DigestBytes(const void* data, int len, uint8_t out[48]);
void Sha512DigestBytes(const void* data, int len, uint8_t out[64]);
// Sha256Digest through a local buffer that is wiped before return.
void Sha256DigestWiped(const void* data, int len, uint8_t out[32]);

// Bodies behind the one-shots (unsigned lengths; same bad-argument rules).
struct VMd4Context {
  uint32_t state[4];
  uint64_t bitCount;
  uint8_t block[64];
  uint32_t used;
  uint8_t finished;
};
void Md4DigestCore(const void* data, uint64_t len, uint8_t out[16]);
// Pads, writes the digest, wipes the context and marks it finished; a null or
// finished context zeroes out.
void Md4Finish(VMd4Context* ctx, uint8_t out[16]);
void Md5DigestCore(const void* data, uint64_t len, uint8_t out[16]);
void Sha1DigestCore(const void* data, uint64_t len, uint8_t out[20]);
void Sha256DigestRaw(const void* data, uint64_t len, uint8_t out[32]);
void Sha256DigestIv(const void* data, uint64_t len, uint8_t out[32], const uint8_t initial[32]);
void Sha384DigestCore(const void* data, uint64_t len, void* outWords);
void Sha512DigestIv(const void* data, uint64_t len, void* outWords, const uint64_t initial[8]);

}  // namespace velmo
