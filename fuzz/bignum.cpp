// Big numbers and exponentiation on arbitrary operands, checked against the
// identities they must satisfy: a = q b + r with |r| < |b| and r taking a's
// sign, (a - b) + b = a, a x b / b = a, and the three exponentiation paths
// (constant-time, public-exponent and generic) giving the same value; then
// Diffie-Hellman on the same bytes as hostile peer values.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "VBigNum.h"
#include "VBytes.h"
#include "VDiffieHellman.h"
#include "VModExp.h"

using namespace velmo;

namespace {

struct Reader {
  const uint8_t* p;
  size_t n;
  // A piece of at most max bytes, its length taken from the next byte.
  std::vector<uint8_t> Take(size_t max) {
    if (!n) return {};
    size_t len = *p % (max + 1);
    p++, n--;
    if (len > n) len = n;
    std::vector<uint8_t> v(p, p + len);
    p += len, n -= len;
    return v;
  }
};

VBigNum Num(const std::vector<uint8_t>& v, bool negative) {
  VBigNum b;
  const uint8_t zero = 0;
  VBigNum::SetBytes(&b, v.empty() ? &zero : v.data(), v.empty() ? 1 : (uint32_t)v.size());
  if (negative && VBigNum::BitLength(&b) > 0) b.block->negative = 1;
  return b;
}

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Reader r{data + 1, size - 1};
  const uint8_t flags = data[0];
  std::vector<uint8_t> av = r.Take(200), bv = r.Take(120), mv = r.Take(80), ev = r.Take(24);
  VBigNum a = Num(av, flags & 1), b = Num(bv, flags & 2);

  // Division identity.
  if (VBigNum::BitLength(&b) > 0) {
    VBigNum rem, q, back;
    VBigNum::Copy(&rem, &a);
    VBigNum::DivMod(&rem, &b, &q);
    Check(VBigNum::CompareMagnitude(&rem, &b) < 0);
    Check(VBigNum::BitLength(&rem) == 0 || VBigNum::IsNegative(&rem) == VBigNum::IsNegative(&a));
    VBigNum::Copy(&back, &q);
    VBigNum::Mul(&back, &b);
    // back + rem, with full signs: back - (-rem).
    VBigNum negRem;
    VBigNum::Copy(&negRem, &rem);
    if (VBigNum::BitLength(&negRem) > 0) negRem.block->negative ^= 1;
    Check(VBigNum::Sub(&back, &negRem));
    Check(VBigNum::Compare(&back, &a) == 0);
    // a x b / b = a
    VBigNum prod;
    VBigNum::Copy(&prod, &a);
    VBigNum::Mul(&prod, &b);
    VBigNum::DivMod(&prod, &b, &prod);
    Check(VBigNum::Compare(&prod, &a) == 0);
    for (VBigNum* x : {&rem, &q, &back, &negRem, &prod}) VBigNum::Release(x);
  }
  // (a - b) + b = a
  VBigNum d;
  VBigNum::Copy(&d, &a);
  Check(VBigNum::Sub(&d, &b));
  VBigNum nb;
  VBigNum::Copy(&nb, &b);
  if (VBigNum::BitLength(&nb) > 0) nb.block->negative ^= 1;
  Check(VBigNum::Sub(&d, &nb));
  Check(VBigNum::Compare(&d, &a) == 0);

  // Exponentiation paths agree for odd moduli.
  if (!mv.empty() && (mv.back() & 1)) {
    std::vector<uint8_t> o1(mv.size()), o2(mv.size());
    Check(MontModExpSecret(av.data(), (uint32_t)av.size(), ev.data(), (uint32_t)ev.size(), mv.data(),
                           (uint32_t)mv.size(), o1.data()));
    Check(MontModExpPublic(av.data(), (uint32_t)av.size(), ev.data(), (uint32_t)ev.size(), mv.data(),
                           (uint32_t)mv.size(), o2.data()));
    Check(o1 == o2);
    if (ev.size() <= 4) {
      VBigNum base = Num(av, false), e = Num(ev, false), m = Num(mv, false), g;
      VBigNum::ModExpGeneric(&base, &e, &m, &g);
      VBigNum want;
      VBigNum::SetBytes(&want, o1.data(), (uint32_t)o1.size());
      Check(VBigNum::Compare(&g, &want) == 0);
      for (VBigNum* x : {&base, &e, &m, &g, &want}) VBigNum::Release(x);
    }
  }

  // Hostile peer values: any result is p's length or empty.
  if (!mv.empty()) {
    VBytes p(mv.data(), (uint32_t)mv.size()), y(bv.data(), (uint32_t)bv.size()),
        x(ev.data(), (uint32_t)ev.size());
    VBytes s = DhSharedSecret(p, y, x);
    size_t sig = mv.size();
    for (size_t i = 0; i < mv.size() && mv[i] == 0; i++) sig--;
    Check(s.IsEmpty() || s.Size() == sig);
  }
  for (VBigNum* x : {&a, &b, &d, &nb}) VBigNum::Release(x);
  return 0;
}
