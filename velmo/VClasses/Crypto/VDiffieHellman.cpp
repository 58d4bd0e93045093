// Finite-field Diffie-Hellman over VBigNum and its constant-time
// exponentiation; the checks run in a fixed order and a failed one skips the
// exponentiation.
#include "VDiffieHellman.h"

#include "VBigNum.h"

namespace velmo {

namespace {

// The numbers of one computation; all are released (wiped) on every path.
struct DhNumbers {
  VBigNum p, b, x, one, pm1, result;

  ~DhNumbers() {
    VBigNum::Release(&p);
    VBigNum::Release(&b);
    VBigNum::Release(&x);
    VBigNum::Release(&one);
    VBigNum::Release(&pm1);
    VBigNum::Release(&result);
  }

  // Steps shared by both operations: load, then refuse negative numbers and
  // an even p.
  bool Load(const VBytes& pBytes, const VBytes& bBytes, const VBytes& xBytes) {
    if (pBytes.Size() == 0 || bBytes.Size() == 0 || xBytes.Size() == 0) return false;
    VBigNum::SetBytes(&p, pBytes.Data(), pBytes.Size());
    VBigNum::SetBytes(&b, bBytes.Data(), bBytes.Size());
    VBigNum::SetBytes(&x, xBytes.Data(), xBytes.Size());
    if (VBigNum::IsEmpty(&p) || VBigNum::IsEmpty(&b) || VBigNum::IsEmpty(&x)) return false;
    if (VBigNum::IsNegative(&p) || VBigNum::IsNegative(&b) || VBigNum::IsNegative(&x)) return false;
    return VBigNum::IsOdd(&p);
  }

  // pm1 = p - 1, requiring pm1 > 1.
  bool MakePMinus1() {
    if (!VBigNum::Assign(&pm1, &p) || !VBigNum::Sub(&pm1, &one)) return false;
    return VBigNum::Compare(&pm1, &one) > 0;
  }

  // The result right-aligned in p's significant length.
  VBytes Output() {
    int len = VBigNum::ByteLength(&p);
    if (VBigNum::IsEmpty(&result) || len <= 0) return VBytes();
    VBytes out((uint32_t)len);
    if (out.Size() != (uint32_t)len) return VBytes();
    VBigNum::ExportAndRelease(&result, out.Data(), len);
    return out;
  }
};

}  // namespace

VBytes DhPublicValue(const VBytes& p, const VBytes& g, const VBytes& x) {
  DhNumbers n;
  if (!n.Load(p, g, x)) return VBytes();
  if (!VBigNum::InitWord(&n.one, 1) || !n.MakePMinus1()) return VBytes();
  if (VBigNum::Compare(&n.b, &n.one) <= 0 || VBigNum::Compare(&n.b, &n.pm1) >= 0) return VBytes();
  if (VBigNum::Compare(&n.x, &n.one) <= 0) return VBytes();
  VBigNum::ModExp(&n.b, &n.x, &n.p, &n.result);
  return n.Output();
}

VBytes DhSharedSecret(const VBytes& p, const VBytes& y, const VBytes& x) {
  DhNumbers n;
  if (!n.Load(p, y, x)) return VBytes();
  if (!VBigNum::InitWord(&n.one, 1)) return VBytes();
  if (VBigNum::Compare(&n.b, &n.one) <= 0 || VBigNum::Compare(&n.x, &n.one) <= 0) return VBytes();
  if (!n.MakePMinus1() || VBigNum::Compare(&n.b, &n.pm1) >= 0) return VBytes();
  VBigNum::ModExp(&n.b, &n.x, &n.p, &n.result);
  if (VBigNum::Compare(&n.result, &n.one) <= 0) return VBytes();
  return n.Output();
}

}  // namespace velmo
