// Constant-time check of ChaCha20, Poly1305 and Keccak under valgrind
// memcheck: keys and data are marked undefined, so a branch or a memory
// address that depends on them is reported. Outputs are marked defined before
// they are compared with results computed from the same, defined, inputs.
// Built without sanitizers by ChaChaCtValgrindTestLinux and run with
// `valgrind --error-exitcode=1`; prints "CT-OK" at the end.
#include <initializer_list>

#define CT_PROGRAM_VECTOR_PATHS
#include "CtProgramSupport.h"
#include "VChaCha20.h"
#include "VChaCha20Poly1305.h"
#include "VCryptoCore.h"
#include "VPoly1305.h"
#include "VSha3.h"

using namespace velmo;

static uint8_t key[32], nonce[12], data[2100], ref[2100], out[2100];

static void Fill() {
  for (int i = 0; i < 32; i++) key[i] = (uint8_t)(i * 7 + 1);
  for (int i = 0; i < 12; i++) nonce[i] = (uint8_t)(i + 100);
  for (int i = 0; i < 2100; i++) data[i] = (uint8_t)(i * 13 + 5);
}

typedef void (*XorFn)(const uint8_t*, const uint8_t*, uint32_t, const uint8_t*, int32_t, uint8_t*);

static void ChaCha() {
  const bool ssse3 = __builtin_cpu_supports("ssse3"), avx2 = __builtin_cpu_supports("avx2");
  const XorFn paths[] = {ChaCha20XorScalar, ssse3 ? ChaCha20XorSsse3 : nullptr,
                         avx2 ? ChaCha20XorAvx2 : nullptr};
  for (int len : {1, 64, 100, 256, 300, 512, 1000, 2100}) {
    Fill();
    ChaCha20XorScalar(key, nonce, 7, data, len, ref);
    for (XorFn fn : paths) {
      if (!fn) continue;
      SECRET(key, 32);
      SECRET(data, len);
      ::memset(out, 0, sizeof out);
      fn(key, nonce, 7, data, len, out);
      PUBLIC(out, len);
      CHECK(::memcmp(out, ref, len) == 0);
    }
    SECRET(key, 32);
    SECRET(data, len);
    CHECK(ChaCha20XorCore(key, nonce, 7, data, len, out));
    PUBLIC(out, len);
    CHECK(::memcmp(out, ref, len) == 0);
  }
  Fill();
  uint8_t block[64], blockRef[64];
  ChaCha20Block(key, nonce, 3, blockRef);
  SECRET(key, 32);
  ChaCha20Block(key, nonce, 3, block);
  PUBLIC(block, 64);
  CHECK(::memcmp(block, blockRef, 64) == 0);
}

static void Poly() {
  for (int len : {0, 15, 16, 100, 200, 1000, 2100}) {
    Fill();
    uint8_t tagRef[16], tag[16];
    Poly1305Mac(key, data, len, tagRef);
    // The streaming context: the portable block function, the AVX2 kernel
    // (200 bytes and more) and Final.
    SECRET(key, 32);
    SECRET(data, len);
    VPoly1305Context ctx;
    VPoly1305Context::Init(&ctx, key);
    VPoly1305Context::Update(&ctx, data, len);
    VPoly1305Context::Final(&ctx, tag);
    PUBLIC(tag, 16);
    CHECK(::memcmp(tag, tagRef, 16) == 0);
    // The block functions called directly.
    if (len >= 64) {
      VPoly1305Context a, b;
      PUBLIC(key, 32);
      VPoly1305Context::Init(&a, key);
      b = a;
      VPoly1305Context::Blocks(&a, data, 64, 1);
      uint8_t ta[16];
      VPoly1305Context::Final(&a, ta);
      if (__builtin_cpu_supports("avx2")) {
        SECRET(b.r, sizeof b.r);
        SECRET(b.h, sizeof b.h);
        SECRET(b.s, sizeof b.s);
        Poly1305Blocks4Avx2(b.h, &b, data, 1);
        uint8_t tb[16];
        VPoly1305Context::Final(&b, tb);
        PUBLIC(ta, 16);
        PUBLIC(tb, 16);
        CHECK(::memcmp(ta, tb, 16) == 0);
      }
    }
  }
  // The AEAD's sealing side.
  Fill();
  uint8_t tagRef[16], tag[16];
  ChaCha20Poly1305Seal(key, nonce, data, 13, data + 100, 777, ref, tagRef);
  SECRET(key, 32);
  SECRET(data, 2100);
  ChaCha20Poly1305Seal(key, nonce, data, 13, data + 100, 777, out, tag);
  PUBLIC(out, 777);
  PUBLIC(tag, 16);
  CHECK(::memcmp(out, ref, 777) == 0 && ::memcmp(tag, tagRef, 16) == 0);
}

static void Keccak() {
  VSha3Context ctx, refCtx;
  VSha3Context::Init(&refCtx, Sha3Variant_Sha3_256);
  for (int i = 0; i < 25; i++) refCtx.state[i] = 0x0123456789abcdefull * (uint64_t)(i + 1);
  ctx = refCtx;
  KeccakF1600(&refCtx);
  SECRET(ctx.state, sizeof ctx.state);
  KeccakF1600(&ctx);
  PUBLIC(ctx.state, sizeof ctx.state);
  CHECK(::memcmp(ctx.state, refCtx.state, sizeof ctx.state) == 0);
  Fill();
  uint8_t d[32], dRef[32];
  Sha3_256(data, 1000, dRef);
  SECRET(data, 1000);
  Sha3_256(data, 1000, d);
  PUBLIC(d, 32);
  CHECK(::memcmp(d, dRef, 32) == 0);
}

int main() {
  ChaCha();
  Poly();
  Keccak();
  if (failures) return 2;
  printf("CT-OK (vector paths:%s%s)\n", __builtin_cpu_supports("ssse3") ? " ssse3" : "", __builtin_cpu_supports("avx2") ? " avx2" : "");
  return 0;
}
