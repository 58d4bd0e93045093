// Constant-time check of the portable AES and GHASH under valgrind memcheck:
// keys and data are marked undefined, so any branch or memory address that
// depends on them is reported as a use of an uninitialised value. Results are
// marked defined before they are checked. Built without sanitizers by
// AesCtValgrindTestLinux and run with `valgrind --error-exitcode=1`; prints
// "CT-OK" at the end.

#include "CtProgramSupport.h"
#include "VAes.h"
#include "VAesGcm.h"
#include "VCryptoCore.h"

using namespace velmo;

static void Fill(uint8_t* p, int n, int seed) {
  for (int i = 0; i < n; i++) p[i] = (uint8_t)(i * 29 + seed * 7 + 1);
}

static void KeyScheduleAndBlocks() {
  for (int kb = 16; kb <= 32; kb += 8) {
    uint8_t key[32], in[16], enc[16], dec[16];
    Fill(key, kb, kb);
    Fill(in, 16, 3);
    SECRET(key, sizeof key);
    SECRET(in, sizeof in);
    uint32_t sched[120];
    int rounds = 0;
    CHECK(AesExpandKeySoft(key, kb, &rounds, sched));
    CHECK(rounds == kb / 4 + 6);
    VAesContext ctx;
    ctx.Init();
    CHECK(ctx.SetKeySoft(key, kb));
    ctx.EncryptBlock(in, enc);
    ctx.DecryptBlock(enc, dec);
    PUBLIC(dec, 16);
    uint8_t inCopy[16];
    Fill(inCopy, 16, 3);
    CHECK(::memcmp(dec, inCopy, 16) == 0);
    // One-shots through the dispatch (software here).
    uint8_t enc2[16];
    AesEncryptBlock(in, enc2, key, kb);
    PUBLIC(enc, 16);
    PUBLIC(enc2, 16);
    CHECK(::memcmp(enc, enc2, 16) == 0);
    ctx.Clear();
  }
}

static void CounterMode() {
  uint8_t key[32], data[100], out[100], back[100];
  Fill(key, 32, 9);
  Fill(data, 100, 4);
  SECRET(key, sizeof key);
  SECRET(data, sizeof data);
  uint32_t sched[120];
  int rounds = 0;
  CHECK(AesExpandKeySoft(key, 32, &rounds, sched));
  for (int mode = 0; mode < 3; mode++) {
    uint8_t ctr[16] = {0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xFF, 0xFF, 0xFF, 0xFE};
    uint8_t ctr2[16];
    ::memcpy(ctr2, ctr, 16);
    AesCtrXorSoft(sched, rounds, ctr, data, 100, out, mode);
    AesCtrXorSoft(sched, rounds, ctr2, out, 100, back, mode);
    PUBLIC(back, 100);
    uint8_t expect[100];
    Fill(expect, 100, 4);
    CHECK(::memcmp(back, expect, 100) == 0);
  }
}

static void Ghash() {
  uint8_t x[16], h[16], out[16], out2[16];
  Fill(x, 16, 11);
  Fill(h, 16, 12);
  SECRET(x, sizeof x);
  SECRET(h, sizeof h);
  GhashMulSoft(x, h, out);
  GhashMulSoft(h, x, out2);
  PUBLIC(out, 16);
  PUBLIC(out2, 16);
  CHECK(::memcmp(out, out2, 16) == 0);
  CHECK(Clmul32Soft(0xFFFFFFFFu, 0xFFFFFFFFu) == 0x5555555555555555ull);
  uint32_t a = 0x12345678u, b = 0x9ABCDEF0u;
  SECRET(&a, sizeof a);
  SECRET(&b, sizeof b);
  uint64_t p = Clmul32Soft(a, b);
  PUBLIC(&p, sizeof p);
  CHECK(p == Clmul32Soft(0x12345678u, 0x9ABCDEF0u));
}

static void GcmSeal() {
  uint8_t key[16], iv[12], aad[20], pt[60], ct[60], tag[16];
  Fill(key, 16, 1);
  Fill(iv, 12, 2);
  Fill(aad, 20, 3);
  Fill(pt, 60, 5);
  SECRET(key, sizeof key);
  SECRET(pt, sizeof pt);
  SECRET(aad, sizeof aad);
  bool ok = AesGcmSeal(key, 16, iv, 12, aad, 20, pt, 60, ct, tag);
  PUBLIC(&ok, sizeof ok);
  CHECK(ok);
  // Authentication outcome is public: open with the result marked defined.
  PUBLIC(ct, sizeof ct);
  PUBLIC(tag, sizeof tag);
  PUBLIC(key, sizeof key);
  PUBLIC(aad, sizeof aad);
  uint8_t back[60], expect[60];
  CHECK(AesGcmOpen(key, 16, iv, 12, aad, 20, ct, 60, tag, back));
  Fill(expect, 60, 5);
  CHECK(::memcmp(back, expect, 60) == 0);
}

int main() {
  KeyScheduleAndBlocks();
  CounterMode();
  Ghash();
  GcmSeal();
  if (failures) {
    fprintf(stderr, "%d checks failed\n", failures);
    return 1;
  }
  printf("CT-OK\n");
  return 0;
}
