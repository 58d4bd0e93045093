// VByteReader driven by a random script of reads over a random buffer,
// checked against a plain model of the cursor: no read returns bytes past the
// end, the first failure is sticky with its offset, and sub-readers stay
// inside their parent's bytes.
//
// Input: one byte n, then n script bytes, then the buffer itself.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include "VByteReader.h"

namespace {

struct Model {
  uint64_t size = 0;
  uint64_t pos = 0;
  bool failed = false;
  uint64_t errorOffset = 0;
  // Mirrors a read of n bytes; true when it succeeds.
  bool Take(uint64_t n) {
    if (failed) return false;
    if (n > size - pos) {
      failed = true;
      errorOffset = pos;
      return false;
    }
    pos += n;
    return true;
  }
};

void Check(bool ok) {
  if (!ok) abort();
}

void CheckState(const velmo::VByteReader& r, const Model& m) {
  Check(r.Failed() == m.failed);
  Check(r.Offset() == m.pos);
  Check(r.Remaining() == (m.failed ? 0 : m.size - m.pos));
  if (m.failed) Check(r.ErrorOffset() == m.errorOffset);
  Check(r.Finished() == (!m.failed && m.pos == m.size));
}

// A count from the script: mostly small, sometimes near 2^32 or 2^64.
uint64_t Count(uint8_t op, uint8_t arg) {
  switch (op >> 6) {
    case 0:
    case 1: return arg & 31;
    case 2: return 0xFFFFFFFFull + (arg & 7) - 3;
    default: return ~uint64_t(0) - (arg & 15);
  }
}

bool Inside(const uint8_t* p, uint64_t n, const uint8_t* base, uint64_t size) {
  return p >= base && uint64_t(p - base) <= size && n <= size - uint64_t(p - base);
}

// Runs the script from *step on reader r (with its model), recursing into
// sub-readers up to a small depth. Reads go through a checked view of the
// bytes so that a returned value is compared with the model's own bytes.
void Run(velmo::VByteReader& r, Model& m, const uint8_t* base, const uint8_t* script, size_t len,
         size_t* step, int depth) {
  while (*step + 1 < len) {
    const uint8_t op = script[(*step)++];
    const uint8_t arg = script[(*step)++];
    const uint64_t at = m.pos;
    uint64_t width = 0;
    uint64_t got = 0, want = 0;
    switch (op & 15) {
      case 0: width = 1; got = r.U8(); break;
      case 1: width = 2; got = r.U16Be(); break;
      case 2: width = 3; got = r.U24Be(); break;
      case 3: width = 4; got = r.U32Be(); break;
      case 4: width = 8; got = r.U64Be(); break;
      case 5: width = 2; got = r.U16Le(); break;
      case 6: width = 4; got = r.U32Le(); break;
      case 7: width = 8; got = r.U64Le(); break;
      case 8: {
        const uint64_t n = Count(op, arg);
        velmo::VByteView v = r.Bytes(n);
        if (m.Take(n)) {
          Check(v.size == n && (n == 0 || v.data == base + at));
        } else {
          Check(v.data == nullptr && v.size == 0);
        }
        CheckState(r, m);
        continue;
      }
      case 9: {
        const uint64_t n = Count(op, arg);
        Check(r.Skip(n) == m.Take(n));
        CheckState(r, m);
        continue;
      }
      case 10: {
        const uint64_t n = Count(op, arg);
        velmo::VByteView v = r.Peek(n);
        const bool fits = !m.failed && n <= m.size - m.pos;
        Check(fits ? v.size == n && Inside(v.data, n, base, m.size) : v.size == 0);
        CheckState(r, m);
        continue;
      }
      case 11: {
        const uint64_t n = Count(op, arg);
        uint8_t dst[32];
        memset(dst, 0xEE, sizeof dst);
        const bool ok = n <= sizeof dst ? r.CopyTo(dst, n) : r.Skip(n);
        Check(ok == m.Take(n));
        if (ok && n <= sizeof dst && n) Check(memcmp(dst, base + at, n) == 0);
        CheckState(r, m);
        continue;
      }
      case 12: {
        const uint64_t n = Count(op, arg);
        velmo::VByteReader sub = r.Sub(n);
        const bool ok = m.Take(n);
        Check(sub.Failed() == !ok);
        CheckState(r, m);
        if (ok && depth < 4) {
          Model sm;
          sm.size = n;
          Run(sub, sm, base + at, script, len, step, depth + 1);
        }
        continue;
      }
      case 13: {
        velmo::VByteView v = r.Rest();
        const uint64_t n = m.failed ? 0 : m.size - m.pos;
        m.Take(n);
        Check(v.size == n);
        CheckState(r, m);
        continue;
      }
      case 14:
        if (depth > 0) return;  // back to the parent
        continue;
      default:
        r.Fail();
        if (!m.failed) {
          m.failed = true;
          m.errorOffset = m.pos;
        }
        CheckState(r, m);
        continue;
    }
    // Fixed-width reads: the value is the model's bytes in the named order.
    if (m.Take(width)) {
      const bool little = (op & 15) >= 5;
      for (uint64_t i = 0; i < width; ++i) {
        const uint64_t b = base[at + (little ? width - 1 - i : i)];
        want = (want << 8) | b;
      }
    }
    Check(got == want);
    CheckState(r, m);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t n = data[0];
  if (n > size - 1) n = size - 1;
  const uint8_t* script = data + 1;
  const size_t bufSize = size - 1 - n;
  // An exact-size heap copy so that a read past the end is caught.
  uint8_t* buf = static_cast<uint8_t*>(malloc(bufSize ? bufSize : 1));
  if (bufSize) memcpy(buf, data + 1 + n, bufSize);
  velmo::VByteReader r(buf, bufSize);
  Model m;
  m.size = bufSize;
  size_t step = 0;
  Run(r, m, buf, script, n, &step, 0);
  free(buf);
  return 0;
}
