// The DER reader on arbitrary bytes under each rule: every element it hands
// out lies inside its parent, a refused read leaves the cursor where it was,
// the rules nest (what Strict reads Lenient reads the same, and what Lenient
// reads LenientAnyTag reads the same), a Strict header is exactly what the
// writer writes for its tag and length, and X.509's and OCSP's own header
// readers agree with their rules.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "VDer.h"
#include "VOcsp.h"
#include "VX509.h"

namespace {

using velmo::VByteView;
using velmo::VDerElement;
using velmo::VDerReader;
using velmo::VDerRule;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void Inside(VByteView v, const uint8_t* begin, const uint8_t* end) {
  Check(v.size == 0 || (v.data >= begin && v.data + v.size <= end));
}

// Walks every element under rule, down to depth 32; returns the count or -1.
int Walk(VDerReader r, int depth) {
  VByteView all = r.Unread();
  const uint8_t* end = all.data + all.size;
  int count = 0;
  while (!r.AtEnd()) {
    size_t before = r.Offset();
    VDerElement e;
    if (!r.ReadAnyElement(&e)) {
      Check(r.Offset() == before);
      return -1;
    }
    Inside(e.whole, all.data, end);
    Inside(e.contents, e.whole.data, e.whole.data + e.whole.size);
    Check(e.contents.data + e.contents.size == e.whole.data + e.whole.size);
    Check(r.Offset() == before + e.whole.size);
    if (r.Rule() == VDerRule::Strict) {
      uint8_t h[velmo::kDerMaxHeader];
      int n = velmo::DerPutHeader(h, e.tag, static_cast<uint32_t>(e.contents.size));
      Check(static_cast<size_t>(n) == e.whole.size - e.contents.size && memcmp(h, e.whole.data, size_t(n)) == 0);
    }
    ++count;
    // The typed helpers on a copy: they either succeed inside the element or
    // leave the copy untouched.
    VDerReader c = VDerReader(e.whole, r.Rule());
    VByteView v;
    bool b = false;
    if (c.ReadUnsignedInteger(&v)) Inside(v, e.contents.data, e.contents.data + e.contents.size);
    else Check(c.Offset() == 0);
    if (c.ReadBitStringBytes(&v)) Inside(v, e.contents.data, e.contents.data + e.contents.size);
    if (c.ReadBoolean(&b)) Check(e.contents.size == 1);
    VDerReader inner;
    if (c.ReadExplicit(e.tag, 0x30, &inner)) Inside(inner.Unread(), e.contents.data, e.contents.data + e.contents.size);
    if ((e.tag & 0x20) && depth < 32) {
      int k = Walk(VDerReader(e.contents, r.Rule()), depth + 1);
      if (k < 0) return -1;
      count += k;
    }
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  int strict = Walk(VDerReader(data, size, VDerRule::Strict), 0);
  int lenient = Walk(VDerReader(data, size, VDerRule::Lenient), 0);
  int anyTag = Walk(VDerReader(data, size, VDerRule::LenientAnyTag), 0);
  if (strict >= 0) Check(lenient == strict);
  if (lenient >= 0) Check(anyTag == lenient);

  // The first header under each rule against the callers' own readers.
  const int n = static_cast<int>(size);
  uint8_t tag = 0;
  int len = 0;
  velmo::VByteReader r(data, size);
  uint32_t hl = 0;
  bool ok = velmo::DerReadHeaderAt(r, VDerRule::Strict, &tag, &hl);
  int h = velmo::DerReadHeader(data, n, &tag, &len);
  Check(h == (ok && r.Has(hl) ? static_cast<int>(r.Offset()) : -1));
  velmo::VByteReader r2(data, size);
  ok = velmo::DerReadHeaderAt(r2, VDerRule::Lenient, &tag, &hl);
  h = velmo::OcspReadHeader(data, n, &tag, &len);
  Check(h == (ok ? static_cast<int>(r2.Offset()) : -1));
  if (ok) Check(static_cast<uint32_t>(len) == hl);
  return 0;
}
