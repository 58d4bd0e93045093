// Constant-time check of the curve code under valgrind memcheck: scalars and
// field elements are marked undefined, so a branch or a memory address that
// depends on them is reported. Covers the X25519 ladder, the Ed25519 fixed-
// base multiplication, the scalar reductions mod L, the P-256 and P-384
// fixed-window multiplications, the field and scalar inversions and the
// Montgomery product. Prints "CT-OK" at the end.

#include "CtProgramSupport.h"
#include "VCryptoCore.h"
#include "VCurve25519.h"
#include "VNistCurves.h"

using namespace velmo;

int main() {
  uint8_t scalar[64], u[32] = {9}, out[32];
  for (int i = 0; i < 64; i++) scalar[i] = (uint8_t)(i * 29 + 7);

  SECRET(scalar, 32);
  X25519ScalarMult(scalar, u, out);
  PUBLIC(out, 32);

  Ge25519 p;
  SECRET(scalar, 32);
  Ge25519ScalarMultBase(&p, scalar);
  PUBLIC(&p, sizeof p);

  uint8_t wide[64];
  ::memcpy(wide, scalar, 64);
  SECRET(wide, 64);
  Sc25519Reduce(wide);
  PUBLIC(wide, 64);
  int64_t limbs[64];
  for (int i = 0; i < 64; i++) limbs[i] = (int64_t)scalar[i % 32] * 3000;
  SECRET(limbs, sizeof limbs);
  Sc25519ReduceLimbs(out, limbs);
  PUBLIC(out, 32);

  Fe25519 fe = {123456789, 987654321, 55555, 1, 77}, inv;
  SECRET(fe, sizeof fe);
  Fe25519Invert(inv, fe);
  PUBLIC(inv, sizeof inv);

  const NistCurveConstants<8>& c = P256Constants();
  uint32_t k[8], x[8], y[8];
  for (int i = 0; i < 8; i++) k[i] = 0x9e3779b9u * (uint32_t)(i + 1);
  k[7] &= 0x7fffffff;
  P256Point P;
  SECRET(k, sizeof k);
  P256ScalarMult(&P, k, c.gxR, c.gyR);
  PUBLIC(&P, sizeof P);

  ::memcpy(x, c.gxR, sizeof x);
  SECRET(x, sizeof x);
  P256FieldInvert(y, x, c.pm2);
  PUBLIC(y, sizeof y);
  ::memcpy(x, k, sizeof x);
  SECRET(x, sizeof x);
  P256ScalarInvert(y, x);
  PUBLIC(y, sizeof y);
  ::memcpy(x, c.gxR, sizeof x);
  ::memcpy(y, c.gyR, sizeof y);
  SECRET(x, sizeof x);
  SECRET(y, sizeof y);
  P256MontMul(x, x, y, c.p, c.mp);
  PUBLIC(x, sizeof x);

  const NistCurveConstants<12>& c4 = P384Constants();
  uint32_t k4[12];
  for (int i = 0; i < 12; i++) k4[i] = 0x7f4a7c15u * (uint32_t)(i + 3);
  k4[11] &= 0x7fffffff;
  P384Point P4;
  SECRET(k4, sizeof k4);
  P384ScalarMult(&P4, k4, c4.gxR, c4.gyR);
  PUBLIC(&P4, sizeof P4);
  uint32_t x4[12], y4[12];
  ::memcpy(x4, k4, sizeof x4);
  SECRET(x4, sizeof x4);
  P384ScalarInvert(y4, x4);
  PUBLIC(y4, sizeof y4);

  printf("CT-OK\n");
  return 0;
}
